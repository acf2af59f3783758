// The hi-res 3D software rendering's cost: the stand-in game's space scene
// (a game folder, built to end after a few frames) runs with the capture
// taking over, then its last frame is rendered at scales 4 and 6 again and
// again; prints milliseconds per frame.
#include "tools/bench/standin_scene.h"

#include <chrono>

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
    for (int scale : {4, 6}) {
        qln::dos::Scene3D::Rectangle rect;
        const int runs = 20;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < runs; ++i)
            s->scene->render_software(s->scene->published(), scale, s->indices.data(), s->palette, overlay, rect);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        std::printf("hires3d_software_scale%d %.2f ms\n", scale, took.count() / runs);
    }
    return 0;
}
