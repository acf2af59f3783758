// Smooth 3D motion against the truth. The stand-in's space scene is a pure
// function of game time; built at 60 frames a second and shown as it is, it
// is what the scene looks like at each moment. Built at 15 frames a second
// and smoothed, each picture between two of its frames shows the scene one
// frame late: it is compared with the 60 frames' picture of the moment it
// shows, as is the 15 frames' picture that simply holds the last frame.
// Both presenters draw, in windows of 1280 x 960 (Mesa's OpenGL and SDL's
// renderer under Xvfb).
#include "dos/dos_machine.h"
#include "dos/files/game_files.h"
#include "dos/scene3d/scene3d.h"
#include "present/gl_presenter.h"
#include "present/sdl_presenter.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>

namespace qln {
namespace {

namespace fs = std::filesystem;

constexpr int window_width = 1280, window_height = 960, scale = 2;
constexpr uint8_t text_colour = 4 * 32 + 31; // "TARGET LOCKED", 2D over the 3D
constexpr int panel_top = 408;               // the status panel below it

// One build of the stand-in, run a millisecond of game time at a time.
struct StandinRun {
    StandinRun(const fs::path& game, const fs::path& save)
    {
        std::string message;
        dos::DosMachine::Config config;
        config.files = dos::GameFiles::detect(game, message);
        config.save_dir = save;
        if (!config.files)
            throw std::runtime_error(message);
        machine = std::make_unique<dos::DosMachine>(std::move(config));
        machine->start();
        dos::DosMachine& m = *machine;
        scene = std::make_unique<dos::Scene3D>(m.memory, [&m] { return m.game_time(); });
        if (!scene->attach(m.cpu, true))
            throw std::runtime_error("not the stand-in");
    }
    // True when a 3D frame ended in this millisecond.
    bool step()
    {
        machine->run_for(1, 300000);
        if (!scene->showing() || scene->published_at() == last)
            return false;
        last = scene->published_at();
        return true;
    }

    std::unique_ptr<dos::DosMachine> machine;
    std::unique_ptr<dos::Scene3D> scene;
    double last = -1;
};

using Picture = std::vector<uint32_t>;

// A presenter in a window of its own, asked for its picture.
struct Shown {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr; // OpenGL's own: SDL's renderer may make another current
    std::unique_ptr<Presenter> presenter;
    std::string name;

    Picture draw(StandinRun& run)
    {
        std::vector<uint32_t> pixels;
        std::vector<uint8_t> indices;
        uint32_t palette[256];
        int width = 0, height = 0;
        run.machine->frame(pixels, width, height, &indices, palette);
        run.scene->show_at(run.machine->game_time());
        if (context)
            SDL_GL_MakeCurrent(window, context);
        presenter->screenshot.wanted = true;
        presenter->present(pixels, width, height, indices, palette, -1, *run.scene);
        EXPECT_TRUE(presenter->screenshot.taken);
        EXPECT_EQ(presenter->screenshot.width, window_width);
        EXPECT_EQ(presenter->screenshot.height, window_height);
        presenter->screenshot.taken = false;
        return std::move(presenter->screenshot.pixels);
    }
};

// Red, green and blue differ by more than a glance would pass over.
bool noticeable(uint32_t a, uint32_t b)
{
    int sum = 0;
    for (int shift : {0, 8, 16})
        sum += std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF));
    return sum > 48;
}

class SmoothMotion : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs on a display (tests/support/with_display.sh)";
        ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
        dir = new test::TempDir;
        setenv("QLN_ELF2LE", QLN_ELF2LE, 1);
        setenv("QLN_GUEST_LIB", QLN_GUEST_LIB, 1);
        // The same 1.6 seconds of the scene at both rates.
        for (const auto& [fps, frames] : {std::pair{60, 96}, {15, 24}})
            test::run_ok({QLN_SOURCE_DIR "/scripts/standin", "-D", "STANDIN_FPS=" + std::to_string(fps), "-D",
                          "STANDIN_FRAMES=" + std::to_string(frames), (*dir / std::to_string(fps)).string()});
    }
    static void TearDownTestSuite()
    {
        delete dir;
        SDL_Quit();
    }

    void SetUp() override
    {
        auto gl = std::make_unique<GlPresenter>();
        GlPresenter::set_context_attributes();
        SDL_Window* gl_window = SDL_CreateWindow("smooth motion, OpenGL", window_width, window_height, SDL_WINDOW_OPENGL);
        ASSERT_NE(gl_window, nullptr) << SDL_GetError();
        ASSERT_TRUE(gl->setup(gl_window)) << gl->failure();
        shown.push_back({gl_window, SDL_GL_GetCurrentContext(), std::move(gl), "OpenGL"});
        auto sdl = std::make_unique<SdlPresenter>();
        SDL_Window* sdl_window = SDL_CreateWindow("smooth motion, SDL", window_width, window_height, 0);
        ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
        ASSERT_TRUE(sdl->setup(sdl_window)) << SDL_GetError();
        shown.push_back({sdl_window, nullptr, std::move(sdl), "SDL renderer"});
        SDL_PumpEvents();
    }
    void TearDown() override
    {
        for (Shown& s : shown) {
            if (auto* gl = dynamic_cast<GlPresenter*>(s.presenter.get()))
                gl->destroy();
            else if (auto* sdl = dynamic_cast<SdlPresenter*>(s.presenter.get()))
                sdl->destroy();
            SDL_DestroyWindow(s.window);
        }
    }

    static inline test::TempDir* dir = nullptr;
    std::vector<Shown> shown;
};

TEST_F(SmoothMotion, InBetweenPicturesFollowTheTruth)
{
    StandinRun truth(*dir / "60", *dir / "save60"), slow(*dir / "15", *dir / "save15");
    // What is waiting for its smoothed picture: per moment, per presenter,
    // the truth and the held frame; and the moments of the slow build's frames.
    struct Moment {
        std::vector<Picture> truth, held;
        std::vector<uint8_t> indices; // the 2D of the truth's picture
    };
    std::map<double, Moment> waiting;
    std::vector<double> slow_frames;
    struct Result {
        double at;
        size_t smoothed, held;
    };
    std::vector<std::vector<Result>> results(shown.size());

    for (int ms = 0; ms < 4000 && (truth.machine->stop_message().empty() || slow.machine->stop_message().empty());
         ++ms) {
        if (truth.machine->stop_message().empty() && truth.step()) {
            Moment& m = waiting[truth.last];
            for (Shown& s : shown)
                m.truth.push_back(s.draw(truth));
            std::vector<uint32_t> pixels;
            int w, h;
            uint32_t palette[256];
            truth.machine->frame(pixels, w, h, &m.indices, palette);
        }
        if (!slow.machine->stop_message().empty())
            continue;
        if (slow.step())
            slow_frames.push_back(slow.last);
        const double now = slow.machine->game_time();
        // Holding: the slow build's picture at the truth's moment, as it is.
        if (const auto found = waiting.find(now - 1); found != waiting.end() && found->second.held.empty()) {
            slow.scene->set_smooth(false);
            for (Shown& s : shown)
                found->second.held.push_back(s.draw(slow));
        }
        // Smoothed: the moment shown is as long before now as the last two frames are apart.
        if (slow_frames.size() < 2)
            continue;
        const double before = slow_frames[slow_frames.size() - 2], after = slow_frames.back();
        const double moment = before + (now - after);
        const auto found = waiting.find(moment);
        if (moment <= before || moment >= after || found == waiting.end() || found->second.held.empty())
            continue;
        slow.scene->set_smooth(true);
        for (size_t k = 0; k < shown.size(); ++k) {
            SCOPED_TRACE(shown[k].name + " at " + std::to_string(moment));
            const Picture smoothed = shown[k].draw(slow);
            const Picture& right = found->second.truth[k];
            const Picture& held = found->second.held[k];
            ASSERT_EQ(smoothed.size(), right.size());
            ASSERT_EQ(held.size(), right.size());
            Result r{moment, 0, 0};
            size_t wrong_2d = 0;
            for (size_t p = 0; p < right.size(); ++p) {
                const size_t x = p % window_width / scale, y = p / window_width / scale;
                const uint8_t index = found->second.indices.at(y * 640 + x);
                if (y >= panel_top || index == text_colour) { // the 2D: exactly the game's
                    wrong_2d += smoothed[p] != right[p];
                    continue;
                }
                r.smoothed += noticeable(smoothed[p], right[p]);
                r.held += noticeable(held[p], right[p]);
            }
            EXPECT_EQ(wrong_2d, 0u);
            results[k].push_back(r);
        }
        waiting.erase(waiting.begin(), std::next(found));
    }
    ASSERT_EQ(truth.machine->stop_message().rfind("the game ended", 0), 0u) << truth.machine->stop_message();
    ASSERT_EQ(slow.machine->stop_message().rfind("the game ended", 0), 0u) << slow.machine->stop_message();
    EXPECT_EQ(slow_frames.size(), 24u);

    for (size_t k = 0; k < shown.size(); ++k) {
        SCOPED_TRACE(shown[k].name);
        // Three moments between each two of the slow build's frames.
        EXPECT_GE(results[k].size(), 60u);
        size_t good = 0;
        double smoothed = 0, held = 0;
        for (const Result& r : results[k]) {
            EXPECT_GT(r.held, 1000u) << "the scene moves at " << r.at;
            good += 2 * r.smoothed <= r.held;
            smoothed += static_cast<double>(r.smoothed);
            held += static_cast<double>(r.held);
        }
        std::printf("%s: %zu of %zu smoothed pictures within half of holding's difference; on average %.0f pixels "
                    "differ against %.0f\n",
                    shown[k].name.c_str(), good, results[k].size(), smoothed / static_cast<double>(results[k].size()),
                    held / static_cast<double>(results[k].size()));
        EXPECT_GE(10 * good, 9 * results[k].size());
    }
}

} // namespace
} // namespace qln
