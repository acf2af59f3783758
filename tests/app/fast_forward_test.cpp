// Fast-forward follows its hold while the game runs: each change said once,
// the let-go told to the loop, the target the set speed's.
#include "app/fast_forward.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qln {
namespace {

// Each step is one call of follow(), with game time starting at 1000 ms and moving 500 ms a step:
// step 1 turns on at 1.5 s, step 3 lets go at 2.5 s.
TEST(FastForward, OnWhileHeldAndTheGameRuns)
{
    std::vector<std::string> log, messages;
    const FastForward::Said said{[&](const std::string& l) { log.push_back(l); },
                                 [&](const std::string& m) { messages.push_back(m); }};
    FastForward fast;
    struct Step {
        bool held, game_runs;
        bool on, let_go;
    };
    // Being on takes both held and game_runs. The key stays down from step 1 to step 5, so step 3
    // ends it because the game stops running, and step 5 starts it again without a new press. Step
    // 4 is off as well, but let_go marks only the change.
    const Step steps[] = {
        {false, true, false, false}, {true, true, true, false},  {true, true, true, false},
        {true, false, false, true},  {true, false, false, false}, {true, true, true, false},
        {false, true, false, true},
    };
    double game_time = 1000;
    for (const Step& step : steps) {
        SCOPED_TRACE(game_time);
        EXPECT_EQ(fast.follow(step.held, step.game_runs, game_time, 4, said), step.let_go);
        EXPECT_EQ(fast.on(), step.on);
        game_time += 500;
    }
    EXPECT_EQ(log, (std::vector<std::string>{"fast-forward at 4x from game time 1.5 s",
                                             "fast-forward let go at game time 2.5 s",
                                             "fast-forward at 4x from game time 3.5 s",
                                             "fast-forward let go at game time 4.0 s"}));
    // Only turning on gives a message; letting go is just logged.
    EXPECT_EQ(messages, (std::vector<std::string>{"Fast-forward: 4x", "Fast-forward: 4x"}));
    FastForward max;
    // A speed of 0 sets no limit and has its own wording.
    max.follow(true, true, 0, 0, said);
    EXPECT_EQ(messages.back(), "Fast-forward: as fast as possible");
}

TEST(FastForward, TheHoldKeyByItsName)
{
    struct Case {
        const char* name;
        int code;
        bool problem;
    };
    // An unknown name falls back to the grave key, the code the first case also gives, so only the
    // problem text tells those two apart.
    const Case cases[] = {{"Grave", SDL_SCANCODE_GRAVE, false},
                          {"Tab", SDL_SCANCODE_TAB, false},
                          {"Right Ctrl", SDL_SCANCODE_RCTRL, false},
                          {"No Such Key", SDL_SCANCODE_GRAVE, true}};
    for (const Case& c : cases) {
        std::string problem;
        EXPECT_EQ(FastForward::hold_key(c.name, problem), c.code) << c.name;
        EXPECT_EQ(!problem.empty(), c.problem) << c.name;
    }
}

} // namespace
} // namespace qln
