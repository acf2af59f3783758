// The hi-res 3D software rendering's cost: the stand-in game's space scene
// (a game folder, built to end after a few frames) runs with the capture
// taking over, then its last frame is rendered at scales 3, 4 and 6 again
// and again, and smoothed between its last two frames at scale 3 (each time
// at another moment, so that the polygons move); prints milliseconds per frame.
#include "tools/bench/standin_scene.h"

#include <chrono>

using namespace qln;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: quillon-bench-scene3d STANDIN-FOLDER SAVE-FOLDER\n");
        return 2;
    }
    const auto s = qln::bench::run_standin_scene("quillon-bench-scene3d", argv[1], argv[2], 600000);
    if (!s)
        return 2;
    if (!s->scene->showing() || s->indices.size() != qln::dos::Scene3D::screen_size) {
        std::fprintf(stderr, "quillon-bench-scene3d: no 3D scene to render\n");
        return 1;
    }
    std::vector<uint32_t> overlay;
    for (int scale : {3, 4, 6}) {
        qln::dos::Scene3D::Rectangle rect;
        const int runs = 20;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < runs; ++i)
            s->scene->render_software(s->scene->published(), scale, s->indices.data(), s->palette, overlay, rect);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        std::printf("hires3d_software_scale%d %.2f ms\n", scale, took.count() / runs);
    }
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
