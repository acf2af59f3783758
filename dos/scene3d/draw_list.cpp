// The captured frame as triangles, textures and a mask of the 2D pixels
// that stay on top, for the graphics card.
#include "dos/scene3d/frame_geometry.h"
#include "dos/scene3d/game_addresses.h"
#include "dos/scene3d/scene3d.h"

#include <map>

namespace qln::dos {
using namespace scene3d;

// Eight texels at a time, each step a multiply and a fold of the high bits
// down: the renderers hash every texture of every frame. The value names
// the files of texture packs, so it must never change.
uint64_t Scene3D::texture_hash(const uint8_t* pixels, int32_t width, int32_t height)
{
    constexpr uint64_t multiplier = 0x9E3779B97F4A7C15ull;
    // The size is part of the seed, so that the same bytes as 8 by 4 and as 4 by 8 texels start
    // from different values.
    uint64_t hash = (uint64_t{static_cast<uint32_t>(width)} << 32 | static_cast<uint32_t>(height)) ^ 0x14650FB0739D0383ull;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t word = 0;
        for (int k = 0; k < 8; ++k) // little-endian on every host
            word |= uint64_t{pixels[i + static_cast<size_t>(k)]} << (8 * k);
        hash = (hash ^ word) * multiplier;
        hash ^= hash >> 29;
    }
    // The last texels, seven at most, go in one by one: of ten texels, eight form one word above
    // and two are folded in here.
    for (; i < count; ++i) {
        hash = (hash ^ pixels[i]) * multiplier;
        hash ^= hash >> 29;
    }
    return hash;
}

// For each shade level and colour channel, the sum over the palette after the shade table's
// mapping, divided by the sum before it. A level whose mapped colours have half the red in total
// gives 0.5 for red.
Scene3D::ShadeLight Scene3D::shade_light(const uint8_t* shade, const uint32_t* palette)
{
    double base[3] = {};
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c)
            base[c] += palette[i] >> (16 - 8 * c) & 0xFF;
    ShadeLight light{};
    for (size_t level = 0; level < light.size(); ++level) {
        double sum[3] = {};
        for (size_t i = 0; i < 256; ++i)
            for (int c = 0; c < 3; ++c)
                sum[c] += palette[shade[level * 256 + i]] >> (16 - 8 * c) & 0xFF;
        // A channel that is zero in the whole palette has nothing to compare with and gets 1,
        // which avoids a division by zero.
        for (int c = 0; c < 3; ++c)
            light[level][static_cast<size_t>(c)] = base[c] > 0 ? static_cast<float>(sum[c] / base[c]) : 1.0f;
    }
    return light;
}

bool Scene3D::build_draw_list(const CapturedFrame& frame, const uint8_t* current, DrawList& out) const
{
    try {
        return make_draw_list(frame, current, out);
    } catch (const machine::PageFault& fault) {
        // Reading the game's memory can fault halfway, so the partly filled lists are emptied
        // before the fault is reported. The shade table and the mask may still hold data: on
        // false, the caller should not use them.
        out.triangles.clear();
        out.textures.clear();
        report_fault(fault);
        return false;
    }
}

bool Scene3D::make_draw_list(const CapturedFrame& frame, const uint8_t* current, DrawList& out) const
{
    out.triangles.clear();
    out.textures.clear();
    if (frame.polygons.empty() || frame.screen.size() != screen_size)
        return false;
    out.shade.resize(shade_size);
    memory_.read_block(load_bias + shade_table, out.shade.data(), shade_size);

    out.hidden.assign(screen_size, 0);
    // Any pixel that differs from the captured screen was drawn after the capture. Without a
    // current picture this step marks nothing.
    if (current)
        for (uint32_t p = 0; p < screen_size; ++p)
            out.hidden[p] = current[p] != frame.screen[p];
    if (take_over_) {
        // The game never drew the polygons: what changed within a viewport
        // since its snapshot is 2D drawing over the scene.
        std::vector<Box> boxes(frame.snapshots.size());
        // One box per snapshot grows around the corners of the polygons that belong to it, so that
        // only the area they span is compared. A negative snapshot number means none and must not
        // be used as an index.
        for (const Polygon& polygon : frame.polygons) {
            int ox, oy;
            if (!viewport_origin(frame, polygon, ox, oy) || polygon.snapshot < 0)
                continue;
            for (const Vertex& v : polygon.vertices)
                boxes[static_cast<size_t>(polygon.snapshot)].add(v, ox, oy);
        }
        for (size_t s = 0; s < boxes.size(); ++s) {
            Box box = boxes[s];
            // Corners can lie off the screen, so the box is clipped before its pixels are used as
            // indices.
            box.clip();
            for (int y = box.y0; y <= box.y1; ++y)
                for (int x = box.x0; x <= box.x1; ++x) {
                    const size_t p = static_cast<size_t>(y) * 640 + static_cast<size_t>(x);
                    if (frame.snapshots[s][p] != frame.screen[p])
                        out.hidden[p] = 1;
                }
        }
    }

    std::map<std::pair<uint32_t, int32_t>, int32_t> known; // (address, width) -> texture index
    for (const Polygon& polygon : frame.polygons) {
        int ox, oy;
        if (!viewport_origin(frame, polygon, ox, oy))
            continue;
        int32_t texture = -1;
        if (polygon.kind != 7) {
            const int32_t w = polygon.texture_width, h = polygon.texture_height;
            if (w < 1 || h < 1 || w > 1024 || h > 1024)
                continue;
            // The value offered is the index the next texture will get, taken before it is pushed.
            // The first polygon with a texture reads and hashes it, and later ones with the same
            // key find that index.
            const auto [found, added] = known.try_emplace({polygon.texture, w}, static_cast<int32_t>(out.textures.size()));
            if (added) {
                Texture t{0, w, h, std::vector<uint8_t>(static_cast<size_t>(w) * static_cast<size_t>(h))};
                memory_.read_block(polygon.texture, t.pixels.data(), static_cast<uint32_t>(t.pixels.size()));
                t.hash = texture_hash(t.pixels.data(), w, h);
                out.textures.push_back(std::move(t));
            }
            texture = found->second;
        }
        const float alpha = blend_alpha(polygon);
        // Places a corner on the screen by adding the viewport's origin, and turns fixed point
        // into floats: a u of 0x18000 becomes 1.5 texels, a z of 0x100000 becomes 1.0.
        const auto corner = [&](const Vertex& v) {
            return Triangle::Corner{static_cast<float>(v.x) + static_cast<float>(ox),
                                    static_cast<float>(v.y) + static_cast<float>(oy),
                                    static_cast<float>(v.z) * 0x1p-20f,
                                    static_cast<float>(v.intensity),
                                    static_cast<float>(v.u) * 0x1p-16f,
                                    static_cast<float>(v.v) * 0x1p-16f};
        };
        const auto& v = polygon.vertices;
        // Splits the polygon into a fan around its first corner: five corners give (0,1,2),
        // (0,2,3) and (0,3,4). Fewer than three give nothing.
        for (size_t i = 1; v.size() >= 3 && i + 1 < v.size(); ++i)
            out.triangles.push_back({{corner(v[0]), corner(v[i]), corner(v[i + 1])},
                                     texture,
                                     static_cast<uint8_t>(polygon.kind),
                                     polygon.colour,
                                     alpha});
    }
    return !out.triangles.empty();
}

} // namespace qln::dos
