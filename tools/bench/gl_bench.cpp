// The OpenGL presenter's cost: the stand-in game's space scene (a game
// folder built to hold its last frame) runs with the capture taking over,
// then its frame is presented again and again in a 1920 x 1440 window; and
// with a scene that moves (a folder built to end after a few frames), the
// presents smoothed between its last two frames, each at another moment.
// Prints milliseconds per presented frame. Needs a display with OpenGL.
#include "present/gl_presenter.h"
#include "tools/bench/standin_scene.h"

#include <SDL3/SDL.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: quillon-bench-gl HELD-STANDIN-FOLDER SAVE-FOLDER MOVING-STANDIN-FOLDER\n");
        return 2;
    }
    const auto s = qln::bench::run_standin_scene("quillon-bench-gl", argv[1], argv[2], 1500);
    if (!s)
        return 2;
    if (!SDL_Init(SDL_INIT_VIDEO))
        return 1;
    qln::GlPresenter::set_context_attributes();
    SDL_Window* window = SDL_CreateWindow("quillon-bench-gl", 1920, 1440, SDL_WINDOW_OPENGL);
    qln::GlPresenter gl;
    if (!window || !gl.setup(window)) {
        std::fprintf(stderr, "quillon-bench-gl: %s\n", window ? gl.failure().c_str() : SDL_GetError());
        return 1;
    }
    SDL_GL_SetSwapInterval(0);
    const auto present = [&] { gl.present(s->pixels, s->width, s->height, s->indices, s->palette, -1, *s->scene); };
    present(); // textures reach the atlas once
    const int runs = 30;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i)
        present();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::printf("gl_present_1920 %.2f ms\n", took.count() / runs);

    const auto moving = qln::bench::run_standin_scene("quillon-bench-gl", argv[3], argv[2], 600000);
    if (!moving)
        return 2;
    qln::dos::Scene3D& scene = *moving->scene;
    scene.set_smooth(true);
    int blended = 0;
    const auto smooth_start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) {
        scene.show_at(scene.published_at() + 5 + i % 20); // within the 34 ms between two frames
        blended += &scene.shown() != &scene.published();
        gl.present(moving->pixels, moving->width, moving->height, moving->indices, moving->palette, -1, scene);
    }
    const std::chrono::duration<double, std::milli> smooth_took = std::chrono::steady_clock::now() - smooth_start;
    if (blended != runs) {
        std::fprintf(stderr, "quillon-bench-gl: the last two frames are not smoothed\n");
        return 1;
    }
    std::printf("gl_smooth3d_present_1920 %.2f ms\n", smooth_took.count() / runs);
    gl.destroy();
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
