// The OpenGL presenter's cost: the stand-in game's space scene (a game
// folder built to hold its last frame) runs with the capture taking over,
// then its frame is presented again and again in a 1920 x 1440 window;
// prints milliseconds per presented frame. Needs a display with OpenGL.
#include "dos/dos_machine.h"
#include "dos/scene3d/scene3d.h"
#include "present/gl_presenter.h"

#include <SDL3/SDL.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: quillon-bench-gl STANDIN-FOLDER SAVE-FOLDER\n");
        return 2;
    }
    std::string message;
    qln::dos::DosMachine::Config config;
    config.files = qln::dos::GameFiles::detect(qln::dos::from_utf8(argv[1]), message);
    config.save_dir = qln::dos::from_utf8(argv[2]);
    if (!config.files) {
        std::fprintf(stderr, "quillon-bench-gl: %s\n", message.c_str());
        return 2;
    }
    qln::dos::DosMachine machine(std::move(config));
    machine.start();
    qln::dos::Scene3D scene(machine.memory);
    if (!scene.attach(machine.cpu, true))
        return 2;
    while (machine.game_time() < 1500 && machine.stop_message().empty())
        machine.run_for(1, 300000);
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> indices;
    uint32_t palette[256];
    int width, height;
    machine.frame(pixels, width, height, &indices, palette);

    if (!SDL_Init(SDL_INIT_VIDEO))
        return 1;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 1);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 4);
    SDL_Window* window = SDL_CreateWindow("quillon-bench-gl", 1920, 1440, SDL_WINDOW_OPENGL);
    qln::GlPresenter gl;
    if (!window || !gl.setup(window)) {
        std::fprintf(stderr, "quillon-bench-gl: %s\n", window ? gl.failure().c_str() : SDL_GetError());
        return 1;
    }
    SDL_GL_SetSwapInterval(0);
    gl.present(pixels, width, height, indices, palette, -1, scene); // textures reach the atlas once
    const int runs = 30;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i)
        gl.present(pixels, width, height, indices, palette, -1, scene);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::printf("gl_present_1920 %.2f ms\n", took.count() / runs);
    gl.destroy();
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
