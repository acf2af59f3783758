// The hi-res 3D software rendering's cost: the stand-in game's space scene
// (a game folder, built to end after a few frames) runs with the capture
// taking over, then its last frame is rendered at scales 3, 4 and 6 again
// and again, and smoothed between its last two frames at scale 3 (each time
// at another moment, so that the polygons move); and, on frames made here,
// what pairing 2,000 polygons in eight like groups costs per frame; the
// scale-4 rendering with filtered textures; and a texture pack's lookups
// per frame. Prints milliseconds (microseconds for the lookups) per frame.
#include "present/png.h"
#include "present/texture_dump.h"
#include "present/texture_pack.h"
#include "tools/bench/standin_scene.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

using namespace qln;

namespace {

// Eight groups of 250 like squares spread over the screen, then each moved a
// little, frame after frame: the smooth-motion pairing at every frame end.
double match_2000_ms()
{
    using Polygon = dos::Scene3D::Polygon;
    using Frame = dos::Scene3D::CapturedFrame;
    uint32_t seed = 12345;
    const auto random = [&seed](int range) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<uint32_t>(range));
    };
    std::vector<std::array<double, 2>> places(2000);
    for (auto& p : places)
        p = {static_cast<double>(random(620)), static_cast<double>(random(460))};
    const auto make = [&](int step) {
        Frame f;
        f.back_buffer = 0x9300000;
        f.screen.assign(dos::Scene3D::screen_size, 0);
        f.snapshots.assign(1, std::vector<uint8_t>(dos::Scene3D::screen_size, 0));
        for (size_t k = 0; k < places.size(); ++k) {
            Polygon p;
            p.kind = 7;
            p.colour = static_cast<uint8_t>(k % 8);
            p.viewport = 0x9300000;
            p.snapshot = 0;
            const double x = places[k][0] + (step % 5) * 0.7, y = places[k][1] + (step % 3) * 0.9;
            for (const auto& [cx, cy] : {std::pair{x, y}, {x + 12, y}, {x + 12, y + 12}, {x, y + 12}}) {
                dos::Scene3D::Vertex v;
                v.x = cx;
                v.y = cy;
                v.sx = static_cast<int32_t>(cx);
                v.sy = static_cast<int32_t>(cy);
                v.z = 1000;
                p.vertices.push_back(v);
            }
            f.polygons.push_back(std::move(p));
        }
        return f;
    };
    machine::Memory memory;
    double now = 0;
    dos::Scene3D scene(memory, [&now] { return now; });
    scene.set_smooth(true);
    constexpr int frames = 200;
    std::vector<Frame> made;
    for (int i = 0; i < frames + 1; ++i)
        made.push_back(make(i));
    now = 0;
    scene.publish(std::move(made[0]));
    std::chrono::duration<double, std::milli> took{0};
    for (int i = 1; i <= frames; ++i) {
        now = i * 50.0;
        scene.publish(std::move(made[static_cast<size_t>(i)]));
        const auto start = std::chrono::steady_clock::now();
        scene.show_at(now + 25); // the pairing happens here, once per published frame
        took += std::chrono::steady_clock::now() - start;
        if (&scene.shown() == &scene.published())
            return -1;
    }
    return took.count() / frames;
}

// A frame's texture pack lookups for 200 textures of 64 x 64, each with a
// 256 x 256 picture in the pack: per texture the hash of its texels (as the
// renderers take it) and the pack's answer, once the pictures are read.
double replace_lookup_us(const std::filesystem::path& save)
{
    const std::filesystem::path folder = save / "bench-textures";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "replace");
    constexpr int count = 200;
    std::vector<std::vector<uint8_t>> textures(count, std::vector<uint8_t>(64 * 64));
    const std::vector<uint32_t> picture(256 * 256, 0xFF8040C0u);
    for (int t = 0; t < count; ++t) {
        for (size_t i = 0; i < textures[static_cast<size_t>(t)].size(); ++i)
            textures[static_cast<size_t>(t)][i] = static_cast<uint8_t>(i * 7 + static_cast<size_t>(t));
        const uint64_t hash = dos::Scene3D::texture_hash(textures[static_cast<size_t>(t)].data(), 64, 64);
        write_png(folder / "replace" / (texture_key(hash) + ".png"), picture, 256, 256);
    }
    TexturePack pack(folder);
    const auto frame = [&] {
        size_t found = 0;
        for (const auto& t : textures)
            found += pack.find(dos::Scene3D::texture_hash(t.data(), 64, 64)) != nullptr;
        return found;
    };
    if (frame() != count) // the pictures read
        return -1;
    constexpr int frames = 200;
    size_t found = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f)
        found += frame();
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    std::filesystem::remove_all(folder);
    return found == size_t{count} * frames ? took.count() / frames : -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: quillon-bench-scene3d STANDIN-FOLDER SAVE-FOLDER\n");
        return 2;
    }
    // The median of five rounds: the machines here are shared.
    std::vector<double> rounds;
    for (int round = 0; round < 5; ++round)
        rounds.push_back(match_2000_ms());
    std::sort(rounds.begin(), rounds.end());
    const double match = rounds[2];
    if (rounds.front() < 0) {
        std::fprintf(stderr, "quillon-bench-scene3d: the made frames are not smoothed\n");
        return 1;
    }
    std::printf("smooth3d_match_2000 %.3f ms\n", match);
    const auto s = qln::bench::run_standin_scene("quillon-bench-scene3d", argv[1], argv[2], 600000);
    if (!s)
        return 2;
    if (!s->scene->showing() || s->indices.size() != qln::dos::Scene3D::screen_size) {
        std::fprintf(stderr, "quillon-bench-scene3d: no 3D scene to render\n");
        return 1;
    }
    std::vector<uint32_t> overlay;
    struct Rendering {
        int scale;
        bool linear;
    };
    for (const Rendering r : {Rendering{3, false}, Rendering{4, false}, Rendering{6, false}, Rendering{4, true}}) {
        qln::dos::Scene3D::Rectangle rect;
        const qln::dos::Scene3D::TextureLook look{r.linear, {}};
        const int runs = 20;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < runs; ++i)
            s->scene->render_software(s->scene->published(), r.scale, s->indices.data(), s->palette, overlay, rect,
                                      look);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        std::printf("hires3d_software_scale%d%s %.2f ms\n", r.scale, r.linear ? "_linear" : "", took.count() / runs);
    }
    std::printf("texture_replace_lookup_us %.1f us\n", replace_lookup_us(argv[2]));
    dos::Scene3D& scene = *s->scene;
    scene.set_smooth(true);
    const int runs = 20;
    int blended = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) {
        scene.show_at(scene.published_at() + 5 + i % 20); // within the 34 ms between two frames
        blended += &scene.shown() != &scene.published();
        qln::dos::Scene3D::Rectangle rect;
        scene.render_software(scene.shown(), 3, s->indices.data(), s->palette, overlay, rect);
    }
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (blended != runs) {
        std::fprintf(stderr, "quillon-bench-scene3d: the last two frames are not smoothed\n");
        return 1;
    }
    std::printf("smooth3d_software_scale3 %.2f ms\n", took.count() / runs);
    return 0;
}
