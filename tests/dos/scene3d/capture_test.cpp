// The 3D capture on small pieces of game code: the version check, which
// polygons are captured, take-over, blend tables, precise positions,
// snapshots, frame ends and the depth fill.
#include "dos/scene3d/game_addresses.h"
#include "dos/scene3d/scene3d.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace qln::dos {
namespace {

using namespace machine;
using namespace scene3d;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t bias = Scene3D::load_bias;
constexpr uint32_t caller = 0x9000000, stack_top = 0x9100000, vertices = 0x9200000, texture = 0x9201000,
                   back = 0x9300000, depth = 0x9400000, record = 0x9202000;
constexpr uint32_t marker = bias + 0x21839C; // the game's frame-end variable; also "the game's code ran"

Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class NoHost : public Host {
    void interrupt(Cpu&, uint8_t) override {}
    uint32_t port_in(Cpu&, uint16_t, unsigned) override { return 0; }
    void port_out(Cpu&, uint16_t, unsigned, uint32_t) override {}
};

class Capture : public ::testing::Test {
protected:
    Capture()
    {
        for (uint32_t link : {polygon_function, projection, frame_end, projection_offset, back_buffer, viewport,
                              0x21839Cu, polygon_counter, colour_table, blend_tables, shade_table})
            memory.map(bias + link - 0x1000, 0x3000);
        memory.map(caller, 0x1000);
        memory.map(stack_top - 0x10000, 0x10000);
        memory.map(vertices, 0x3000);
        memory.map(back, Scene3D::screen_size);
        memory.map(depth, 640 * 480 * 4);
        // The game's three functions: their nine bytes, then enough to return.
        code(bias + polygon_function, Bytes{0x53, 0x56, 0x57, 0x83, 0xEC, 0x04, 0x8B, 0x5C, 0x24, 0x14} +
                                          Bytes{0xFF, 0x05} + le32(marker) + // inc dword [marker]
                                          Bytes{0x83, 0xC4, 0x04, 0x5F, 0x5E, 0x5B, 0xC3});
        code(bias + projection, Bytes{0x8B, 0x42, 0x04, 0x39, 0xE8, 0x7D, 0x0A, 0x80, 0x4A, 0x18, 0x01} + Bytes(6, 0x90) +
                                    Bytes{0xC3});
        code(bias + frame_end, Bytes{0x06, 0x55, 0x53, 0x56, 0x57, 0xC7, 0x05} + le32(marker) + le32(1) +
                                   Bytes{0x5F, 0x5E, 0x5B, 0x5D, 0x07, 0xC3});
        set32(screen_width, 640);
        set32(back_buffer, back);
        set32(viewport, back);
        set32(depth_buffer, depth);
        set32(depth_stride, 640);
        set32(depth_columns, 640);
        set32(depth_rows, 480);
        memory.write32(texture + 12, 8);
        memory.write32(texture + 16, 4);
        memory.write32(texture + 20, texture + 0x100);
    }

    void code(uint32_t at, const Bytes& bytes) { memory.write_block(at, bytes.data(), static_cast<uint32_t>(bytes.size())); }
    void set32(uint32_t link, uint32_t v) { memory.write32(bias + link, v); }
    uint32_t get32(uint32_t link) { return memory.read32(bias + link); }
    void vertex(uint32_t i, int32_t x, int32_t y, int32_t z)
    {
        const uint32_t at = vertices + 28 * i;
        memory.write32(at, static_cast<uint32_t>(x));
        memory.write32(at + 4, static_cast<uint32_t>(y));
        memory.write32(at + 8, static_cast<uint32_t>(z));
    }
    void run(const Bytes& bytes)
    {
        code(caller, bytes + Bytes{0xF4});
        cpu.eip = caller;
        cpu.regs[ESP] = stack_top;
        ASSERT_EQ(cpu.run(10000), RunResult::Halted) << cpu.error;
    }
    // The game calls its polygon function with V, T, K, N, L.
    void polygon(uint32_t kind, uint32_t count, uint32_t level = 0, uint32_t material = texture)
    {
        for (uint32_t i = 0; i < count; ++i)
            vertex(i, 10 + 20 * static_cast<int32_t>(i % 2), 10 + 20 * static_cast<int32_t>(i / 2), 100);
        call_polygon(kind, count, level, material);
    }
    // The same with the vertices as they are.
    void call_polygon(uint32_t kind, uint32_t count, uint32_t level = 0, uint32_t material = texture)
    {
        run(Bytes{0x68} + le32(level) + Bytes{0x68} + le32(count) + Bytes{0x68} + le32(kind) + Bytes{0x68} +
            le32(material) + Bytes{0x68} + le32(vertices) + Bytes{0xE8} + le32(bias + polygon_function - (caller + 30)) +
            Bytes{0x83, 0xC4, 0x14});
    }
    void end_frame() { run(Bytes{0xE8} + le32(bias + frame_end - (caller + 5))); }
    // The game projects a vertex record: its rounded position and z, then a, b and w.
    void project(int32_t sx, int32_t sy, int32_t z, float a, float b, float w)
    {
        memory.write32(record, static_cast<uint32_t>(sx));
        memory.write32(record + 4, static_cast<uint32_t>(sy));
        memory.write32(record + 8, static_cast<uint32_t>(z));
        memory.write32(record + 12, std::bit_cast<uint32_t>(a));
        memory.write32(record + 16, std::bit_cast<uint32_t>(b));
        memory.write32(record + 20, std::bit_cast<uint32_t>(w));
        run(Bytes{0xBA} + le32(record) + Bytes{0xE8} + le32(bias + projection - (caller + 10)));
    }

    Memory memory;
    NoHost host;
    Cpu cpu{memory, host};
    double now = 0; // game time, ms
    Scene3D scene{memory, [this] { return now; }};
};

TEST_F(Capture, AnyOtherBuildIsRefused)
{
    for (uint32_t address : {polygon_function, projection, frame_end})
        for (uint32_t offset = 0; offset < 9; ++offset) {
            SCOPED_TRACE(address + offset);
            const uint8_t kept = memory.read8(bias + address + offset);
            memory.write8(bias + address + offset, static_cast<uint8_t>(kept ^ 1));
            Scene3D other(memory);
            EXPECT_FALSE(other.attach(cpu, true));
            memory.write8(bias + address + offset, kept);
        }
    polygon(5, 4);
    EXPECT_EQ(memory.read32(marker), 1u) << "no hook: the game drew";
    Memory small;
    Scene3D elsewhere(small);
    EXPECT_FALSE(elsewhere.attach(cpu, true)) << "a program that does not reach the addresses";
    EXPECT_TRUE(scene.attach(cpu, true));
}

TEST_F(Capture, PolygonsTheCaptureDoesNotTakeAreLeftToTheGame)
{
    ASSERT_TRUE(scene.attach(cpu, true));
    struct Case {
        const char* name;
        uint32_t kind, count, level, width_gate, capture_gate;
    };
    const Case cases[] = {
        {"kind 9", 9, 4, 0, 640, 0},           {"two vertices", 5, 2, 0, 640, 0},
        {"65 vertices", 5, 65, 0, 640, 0},     {"blend level 16384", 5, 4, 16384, 640, 0},
        {"a screen 320 wide", 5, 4, 0, 320, 0}, {"the capture gate", 5, 4, 0, 640, 1},
    };
    uint32_t ran = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set32(screen_width, c.width_gate);
        set32(capture_gate, c.capture_gate);
        polygon(c.kind, c.count, c.level);
        EXPECT_EQ(memory.read32(marker), ++ran) << "the game's own code ran";
    }
    set32(screen_width, 640);
    set32(capture_gate, 0);
    end_frame();
    EXPECT_TRUE(scene.published().polygons.empty());
    EXPECT_EQ(scene.idle_frames(), 1);
}

TEST_F(Capture, TakeOverReturnsForTheGameAndCounts)
{
    ASSERT_TRUE(scene.attach(cpu, true));
    set32(polygon_counter, 41);
    polygon(5, 4, 0x4000 - 1); // the highest accepted level
    EXPECT_EQ(memory.read32(marker), 0u) << "the game's function did not run";
    EXPECT_EQ(get32(polygon_counter), 42u);
    EXPECT_EQ(cpu.regs[ESP], stack_top) << "returned and the caller removed the arguments";
    EXPECT_EQ(cpu.eip, caller + 34) << "past the caller's HLT";

    // Without take-over the polygon is captured and the game draws it too.
    Scene3D watching(memory);
    ASSERT_TRUE(watching.attach(cpu, false));
    polygon(5, 4);
    EXPECT_EQ(memory.read32(marker), 1u);
    EXPECT_EQ(get32(polygon_counter), 42u);
    end_frame();
    EXPECT_EQ(watching.published().polygons.size(), 1u);
}

TEST_F(Capture, BlendTablesSnapshotsAndFrameEnds)
{
    ASSERT_TRUE(scene.attach(cpu, true));
    polygon(7, 3, 255);
    polygon(7, 3, 256);
    polygon(7, 3, 32 << 8);
    set32(viewport, back + 640 * 10 + 20);
    polygon(5, 4);
    end_frame();
    const auto& p = scene.published().polygons;
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0].blend_a, 0u);
    EXPECT_EQ(p[0].blend_b, 0u);
    EXPECT_EQ(p[1].blend_a, bias + blend_tables + 512);
    EXPECT_EQ(p[1].blend_b, bias + blend_tables + 63 * 512);
    EXPECT_EQ(p[2].blend_a, p[2].blend_b) << "level 32: the same table both ways";
    EXPECT_EQ(p[0].snapshot, 0);
    EXPECT_EQ(p[2].snapshot, 0) << "same viewport, same snapshot";
    EXPECT_EQ(p[3].snapshot, 1) << "a new viewport, a new snapshot";
    EXPECT_EQ(p[3].texture_width, 8);
    EXPECT_EQ(p[3].texture, texture + 0x100);
    EXPECT_EQ(scene.published().screen.size(), Scene3D::screen_size);
    EXPECT_EQ(scene.idle_frames(), 0);

    // Seventeen viewports in one frame: the last ones share the sixteenth snapshot.
    for (uint32_t i = 0; i < 17; ++i) {
        set32(viewport, back + i);
        polygon(7, 3);
    }
    end_frame();
    EXPECT_EQ(scene.published().snapshots.size(), 16u);
    EXPECT_EQ(scene.published().polygons.back().snapshot, 15);

    // Frame ends without polygons keep the published frame; the eighth stops showing it.
    for (int i = 1; i <= 8; ++i) {
        EXPECT_TRUE(scene.showing()) << i;
        end_frame();
        EXPECT_EQ(scene.idle_frames(), i);
        EXPECT_EQ(scene.published().polygons.size(), 17u);
    }
    EXPECT_FALSE(scene.showing());
}

// A screen after a space scene that never ends a 3D frame: the last one
// stops showing after a quarter of a second of game time.
TEST_F(Capture, TheSceneGoesStaleInGameTime)
{
    ASSERT_TRUE(scene.attach(cpu, true));
    now = 1000;
    polygon(7, 3);
    end_frame();
    ASSERT_TRUE(scene.showing());
    now = 1000 + Scene3D::max_idle_ms - 1;
    EXPECT_TRUE(scene.showing());
    now = 1000 + Scene3D::max_idle_ms;
    EXPECT_FALSE(scene.showing()) << "no frame end for a quarter second";
    polygon(7, 3);
    end_frame();
    EXPECT_TRUE(scene.showing()) << "a new 3D frame shows again";
    scene.reset();
    EXPECT_FALSE(scene.showing());
}

// A game that draws the same frame again shows a still picture: no new generation.
TEST_F(Capture, TheSameFrameAgainIsNoNewGeneration)
{
    ASSERT_TRUE(scene.attach(cpu, true));
    polygon(7, 3);
    end_frame();
    const uint64_t first = scene.generation();
    polygon(7, 3);
    end_frame();
    EXPECT_EQ(scene.generation(), first);
    vertex(0, 11, 10, 100);
    call_polygon(7, 3);
    end_frame();
    EXPECT_EQ(scene.generation(), first + 1) << "a vertex moved";
    scene.reset();
    EXPECT_EQ(scene.generation(), first + 2) << "nothing shown any more";
}

// x = centre_x + (factor_x a / w + offset), y = centre_y + (factor_y b / w + offset),
// with every term distinct so that a swapped one moves the point away.
TEST_F(Capture, ProjectionArithmetic)
{
    ASSERT_TRUE(scene.attach(cpu, true));
    memory.write64(bias + projection_offset, std::bit_cast<uint64_t>(0.5));
    memory.write64(bias + factor_x, std::bit_cast<uint64_t>(2.0));
    memory.write64(bias + factor_y, std::bit_cast<uint64_t>(3.0));
    set32(centre_x, 100);
    set32(centre_y, 200);
    project(105, 155, 100, 5.0f, -30.0f, 2.0f);
    vertex(0, 105, 155, 100);
    vertex(1, 130, 155, 100);
    vertex(2, 105, 180, 100);
    call_polygon(7, 3);
    end_frame();
    const auto& v = scene.published().polygons.at(0).vertices;
    EXPECT_EQ(v[0].x, 105.5); // 100 + (2 x 5 / 2 + 0.5)
    EXPECT_EQ(v[0].y, 155.5); // 200 + (3 x -30 / 2 + 0.5)
}

TEST_F(Capture, PrecisePositionsWithinAPixel)
{
    ASSERT_TRUE(scene.attach(cpu, true));
    // The projection: x = a / w, y = b / w.
    memory.write64(bias + projection_offset, std::bit_cast<uint64_t>(0.0));
    memory.write64(bias + factor_x, std::bit_cast<uint64_t>(1.0));
    memory.write64(bias + factor_y, std::bit_cast<uint64_t>(1.0));
    set32(centre_x, 0);
    set32(centre_y, 0);
    // The polygon below has (10, 10, 100) and (30, 10, 100) as vertices 0 and 1.
    project(10, 10, 100, 10.4f, 9.25f, 1.0f);  // within a pixel: kept
    project(30, 10, 100, 31.5f, 10.0f, 1.0f);  // 1.5 pixels away: the integer position
    polygon(5, 3);
    end_frame();
    const auto& v = scene.published().polygons.at(0).vertices;
    EXPECT_NEAR(v[0].x, 10.4, 1e-6);
    EXPECT_NEAR(v[0].y, 9.25, 1e-6);
    EXPECT_EQ(v[1].x, 30.0);
    EXPECT_EQ(v[1].y, 10.0);
    EXPECT_EQ(v[2].x, 10.0) << "never projected";
}

TEST_F(Capture, DepthFillClearsRowsOnceAndNeverLowersAnEntry)
{
    ASSERT_TRUE(scene.attach(cpu, true));
    // Row 20 not yet cleared this frame: its old contents go. Row 21 was: its entries stay.
    for (uint32_t c = 0; c < 640; ++c) {
        memory.write32(depth + (20 * 640 + c) * 4, 7);
        memory.write32(depth + (21 * 640 + c) * 4, 0xFFFFFFFF);
    }
    memory.write8(bias + depth_row_flags + 21, 1);
    polygon(5, 4); // (10,10) (30,10) (10,30) (30,30) at z 100: depth 204800
    EXPECT_EQ(memory.read8(bias + depth_row_flags + 20), 1);
    EXPECT_EQ(memory.read32(depth + (20 * 640 + 5) * 4), 0u) << "cleared, outside the polygon";
    EXPECT_EQ(memory.read32(depth + (20 * 640 + 15) * 4), 204800u);
    EXPECT_EQ(memory.read32(depth + (21 * 640 + 15) * 4), 0xFFFFFFFFu) << "never lowered";
    EXPECT_EQ(memory.read32(depth + (21 * 640 + 5) * 4), 0xFFFFFFFFu) << "a cleared row is not cleared again";
    // A farther polygon over it leaves the nearer depth.
    for (uint32_t i = 0; i < 3; ++i)
        vertex(i, i == 1 ? 60 : 0, i == 2 ? 60 : 0, 50);
    run(Bytes{0x68} + le32(0) + Bytes{0x68} + le32(3) + Bytes{0x68} + le32(5) + Bytes{0x68} + le32(texture) +
        Bytes{0x68} + le32(vertices) + Bytes{0xE8} + le32(bias + polygon_function - (caller + 30)) +
        Bytes{0x83, 0xC4, 0x14});
    EXPECT_EQ(memory.read32(depth + (20 * 640 + 15) * 4), 204800u);
    EXPECT_EQ(memory.read32(depth + (20 * 640 + 5) * 4), 102400u);
}

// Kind 11's texel 0 is clear: the game's rasterizer leaves its depth alone there.
TEST_F(Capture, DepthFillSkipsClearTexelsOfKind11)
{
    ASSERT_TRUE(scene.attach(cpu, true));
    memory.write8(texture + 0x100, 0); // every vertex has (u, v) = (0, 0): all of it samples texel (0, 0)
    polygon(11, 4);
    EXPECT_EQ(memory.read32(depth + (20 * 640 + 15) * 4), 0u) << "clear texel: no depth";
    EXPECT_EQ(memory.read8(bias + depth_row_flags + 20), 1) << "the row is cleared all the same";
    memory.write8(texture + 0x100, 5);
    polygon(11, 4);
    EXPECT_EQ(memory.read32(depth + (20 * 640 + 15) * 4), 204800u);
    memory.write32(depth + (20 * 640 + 15) * 4, 0);
    memory.write8(texture + 0x100, 0);
    polygon(5, 4);
    EXPECT_EQ(memory.read32(depth + (20 * 640 + 15) * 4), 204800u) << "kind 5 has no clear texel";
}

} // namespace
} // namespace qln::dos
