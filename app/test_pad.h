// Test builds only (QLN_TEST_PAD): a virtual gamepad driven by a timed
// script, "MS:CONTROL=VALUE,..." from the main loop's start, so that the
// window tests play with a gamepad no machine here has.
#pragma once

#include <cstdint>
#include <string>

struct SDL_Joystick;

namespace qln {

class TestPad {
public:
    // Attaches the pad when the script is set and the build lets it in.
    explicit TestPad(uint64_t start_ms);
    ~TestPad();
    TestPad(const TestPad&) = delete;
    TestPad& operator=(const TestPad&) = delete;
    // Applies the entries that are due.
    void run(uint64_t now_ms);

private:
    SDL_Joystick* pad_ = nullptr;
    std::string script_;
    uint64_t start_ = 0;
};

} // namespace qln
