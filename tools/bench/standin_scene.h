// For the hi-res 3D benchmarks: the stand-in game's space scene run with the
// capture taking over, up to a game time or its end, and its last frame.
#pragma once

#include "dos/dos_machine.h"
#include "dos/scene3d/scene3d.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace qln::bench {

struct StandinScene {
    std::unique_ptr<dos::DosMachine> machine;
    std::unique_ptr<dos::Scene3D> scene;
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> indices;
    uint32_t palette[256] = {};
    int width = 0, height = 0;
};

// Null (with the reason on standard error) when the folder is not the stand-in.
inline std::unique_ptr<StandinScene> run_standin_scene(const char* tool, const char* folder, const char* save,
                                                       double until_ms)
{
    std::string message;
    dos::DosMachine::Config config;
    config.files = dos::GameFiles::detect(dos::from_utf8(folder), message);
    config.save_dir = dos::from_utf8(save);
    if (!config.files) {
        std::fprintf(stderr, "%s: %s\n", tool, message.c_str());
        return nullptr;
    }
    auto s = std::make_unique<StandinScene>();
    s->machine = std::make_unique<dos::DosMachine>(std::move(config));
    s->machine->start();
    dos::DosMachine& machine = *s->machine;
    s->scene = std::make_unique<dos::Scene3D>(machine.memory, [&machine] { return machine.game_time(); });
    if (!s->scene->attach(s->machine->cpu, true)) {
        std::fprintf(stderr, "%s: not the stand-in game\n", tool);
        return nullptr;
    }
    while (s->machine->stop_message().empty() && s->machine->game_time() < until_ms)
        s->machine->run_for(1, 300000);
    s->machine->frame(s->pixels, s->width, s->height, &s->indices, s->palette);
    return s;
}

} // namespace qln::bench
