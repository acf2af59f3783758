// The hi-res 3D software rendering's cost: the stand-in game's space scene
// (a game folder, built to end after a few frames) runs with the capture
// taking over, then its last frame is rendered at scales 4 and 6 again and
// again; prints milliseconds per frame.
#include "dos/dos_machine.h"
#include "dos/scene3d/scene3d.h"

#include <chrono>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: quillon-bench-scene3d STANDIN-FOLDER SAVE-FOLDER\n");
        return 2;
    }
    std::string message;
    qln::dos::DosMachine::Config config;
    config.files = qln::dos::GameFiles::detect(qln::dos::from_utf8(argv[1]), message);
    config.save_dir = qln::dos::from_utf8(argv[2]);
    if (!config.files) {
        std::fprintf(stderr, "quillon-bench-scene3d: %s\n", message.c_str());
        return 2;
    }
    qln::dos::DosMachine machine(std::move(config));
    machine.start();
    qln::dos::Scene3D scene(machine.memory);
    if (!scene.attach(machine.cpu, true)) {
        std::fprintf(stderr, "quillon-bench-scene3d: not the stand-in game\n");
        return 2;
    }
    while (machine.stop_message().empty() && machine.game_time() < 600000)
        machine.run_for(1, 300000);
    std::vector<uint32_t> pixels, overlay;
    std::vector<uint8_t> indices;
    uint32_t palette[256];
    int width, height;
    machine.frame(pixels, width, height, &indices, palette);
    if (!scene.showing() || indices.size() != qln::dos::Scene3D::screen_size) {
        std::fprintf(stderr, "quillon-bench-scene3d: no 3D scene to render\n");
        return 1;
    }
    for (int scale : {4, 6}) {
        qln::dos::Scene3D::Rectangle rect;
        const int runs = 20;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < runs; ++i)
            scene.render_software(scene.published(), scale, indices.data(), palette, overlay, rect);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        std::printf("hires3d_software_scale%d %.2f ms\n", scale, took.count() / runs);
    }
    return 0;
}
