// The fixture of the output tests: a frame made by hand over a back buffer,
// the game's tables mapped (level 16 of the shade table and above is the
// colour itself, below is colour 0) and a palette whose blue is the index.
#pragma once

#include "dos/scene3d/game_addresses.h"
#include "dos/scene3d/scene3d.h"
#include "tests/dos/scene3d/square.h"

#include <gtest/gtest.h>

namespace qln::dos::test {

using namespace machine;
using namespace scene3d;
using Frame = Scene3D::CapturedFrame;
using Polygon = Scene3D::Polygon;

constexpr uint32_t bias = Scene3D::load_bias;
constexpr uint32_t back = 0x9300000, texels = 0x9400000;

class NoHost : public Host {
    void interrupt(Cpu&, uint8_t) override {}
    uint32_t port_in(Cpu&, uint16_t, unsigned) override { return 0; }
    void port_out(Cpu&, uint16_t, unsigned, uint32_t) override {}
};

class Output : public ::testing::Test {
protected:
    Output()
    {
        memory.map(bias + colour_table, 0x13000);
        memory.map(texels, 0x10000);
        for (uint32_t r = 0; r <= 32; ++r) // level 16 is the colour itself, level 0 is colour 0
            for (uint32_t i = 0; i < 256; ++i)
                memory.write8(bias + shade_table + r * 256 + i, static_cast<uint8_t>(r >= 16 ? i : 0));
        for (uint32_t i = 0; i < 256; ++i)
            palette[i] = 0xFF000000u | i;
        frame.back_buffer = back;
        frame.screen.assign(Scene3D::screen_size, 1);
    }

    static Polygon square(int kind, double x, double y, double size, int32_t z, uint8_t colour = 9)
    {
        return dos::test::square(kind, x, y, size, z, colour, back, texels);
    }
    // The software rendering's colour of low-res pixel (x, y), sampled at its
    // block's centre; 0 where nothing 3D is drawn.
    uint32_t software(int x, int y, const uint8_t* current = nullptr, int scale = 3)
    {
        return software_at(scale * x + scale / 2, scale * y + scale / 2, scale, current);
    }
    // The software rendering's colour of hi-res pixel (x, y) at the scale.
    uint32_t software_at(int x, int y, int scale, const uint8_t* current = nullptr,
                         const Scene3D::TextureLook& look = Scene3D::TextureLook())
    {
        Scene3D::Rectangle r;
        if (!scene.render_software(frame, scale, current, palette, pixels, r, look))
            return 0xDEAD;
        x -= r.x * scale;
        y -= r.y * scale;
        if (x < 0 || y < 0 || x >= r.w * scale || y >= r.h * scale)
            return 0;
        return pixels[static_cast<size_t>(y) * static_cast<size_t>(r.w * scale) + static_cast<size_t>(x)];
    }
    // A scene with take-over: attached to code that carries the game's bytes.
    void take_over()
    {
        const uint8_t bytes[3][9] = {{0x53, 0x56, 0x57, 0x83, 0xEC, 0x04, 0x8B, 0x5C, 0x24},
                                     {0x8B, 0x42, 0x04, 0x39, 0xE8, 0x7D, 0x0A, 0x80, 0x4A},
                                     {0x06, 0x55, 0x53, 0x56, 0x57, 0xC7, 0x05, 0x9C, 0x83}};
        const uint32_t at[3] = {polygon_function, projection, frame_end};
        for (int i = 0; i < 3; ++i) {
            memory.map(bias + at[i], 9);
            memory.write_block(bias + at[i], bytes[i], 9);
        }
        ASSERT_TRUE(scene.attach(cpu, true));
    }

    Memory memory;
    NoHost host;
    Cpu cpu{memory, host};
    Scene3D scene{memory};
    Frame frame;
    uint32_t palette[256];
    std::vector<uint32_t> pixels;
    Scene3D::DrawList list;
};

} // namespace qln::dos::test
