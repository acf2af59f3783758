// The OpenGL presenter's cost: the stand-in game's space scene (a game
// folder built to hold its last frame) runs with the capture taking over,
// then its frame is presented again and again in a 1920 x 1440 window; and
// with a scene that moves (a folder built to end after a few frames), the
// presents smoothed between its last two frames, each at another moment;
// (with the game's own texture sampling, and filtered); and what Print
// Screen costs at 1920 x 1080: the present that reads the
// picture back, and the main loop handing it to the screenshot writer,
// whose thread encodes and writes it. Prints milliseconds per presented frame. Needs a display with OpenGL.
#include "app/screenshot_writer.h"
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
    // The game's own sampling, then textures filtered.
    for (const bool linear : {false, true}) {
        gl.texture_look.linear = linear;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < runs; ++i)
            present();
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        std::printf("gl_present_1920%s %.2f ms\n", linear ? "_linear" : "", took.count() / runs);
    }
    gl.texture_look.linear = false;

    // The same presents at 1920 x 1080, without and with a screenshot each.
    SDL_SetWindowSize(window, 1920, 1080);
    SDL_SyncWindow(window);
    present();
    const auto plain_start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i)
        present();
    const std::chrono::duration<double, std::milli> plain = std::chrono::steady_clock::now() - plain_start;
    {
        qln::ScreenshotWriter writer(std::filesystem::path(argv[2]) / "screenshots");
        const int shots = 10;
        std::chrono::duration<double, std::milli> shot{0}, hand_off{0};
        for (int i = 0; i < shots; ++i) {
            gl.screenshot.wanted = true;
            const auto start = std::chrono::steady_clock::now();
            present();
            const auto read = std::chrono::steady_clock::now();
            writer.save(std::move(gl.screenshot.pixels), gl.screenshot.width, gl.screenshot.height);
            const auto handed = std::chrono::steady_clock::now();
            shot += handed - start;
            hand_off += handed - read;
            gl.screenshot = {};
        }
        writer.wait();
        for (const auto& result : writer.take_results())
            if (!result.problem.empty()) {
                std::fprintf(stderr, "quillon-bench-gl: %s\n", result.problem.c_str());
                return 1;
            }
        // The main loop's own part, the picture in hand to the writer's
        // thread; and the present's reading of the picture back, which is
        // Mesa's software OpenGL's here.
        std::printf("screenshot_main_thread_ms %.3f ms\n", hand_off.count() / shots);
        std::printf("gl_screenshot_read_back_1080 %.2f ms\n", (shot - hand_off).count() / shots - plain.count() / runs);
    }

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
