// A guest program drives the Sound Blaster as a game's driver does; every
// sample the card produces must be the waveform the program wrote.
#include "dos/dos_machine.h"

#include "tests/dos/guest_runner.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace qln::test {
namespace {

// Builds a guest program, runs it to its end and compares each value the card gave with a waveform
// computed here. Samples gather in one vector across short runs, and the rate is noted when a run
// yielded sound. The expected list follows the order of the guest's playback: 1000 mono frames,
// 800 stereo frames and 500 mono frames, 2300 in all.
TEST(SoundPrograms, SamplesAreTheWaveformsTheGuestWrote)
{
    TempDir dir;
    setenv("QLN_ELF2LE", QLN_ELF2LE, 1);
    setenv("QLN_GUEST_LIB", QLN_GUEST_LIB, 1);
    run_ok({QLN_SOURCE_DIR "/scripts/guest-cc", "-o", (dir / "sound.ovl").string(),
            QLN_SOURCE_DIR "/guest/tests/machine/sound.c"});
    dos::DosMachine::Config config;
    config.program = dir / "sound.ovl";
    config.save_dir = dir / "save";
    dos::DosMachine machine(std::move(config));
    machine.start();
    std::vector<int16_t> samples;
    std::vector<int> rates;
    testing::internal::CaptureStdout();
    // The game time bound ends the loop if the guest never stops; the check of the stop message
    // then fails.
    while (machine.stop_message().empty() && machine.game_time() < 5000) {
        machine.run_for(1, 30000);
        int rate = 0;
        const size_t before = samples.size();
        machine.sound_blaster.take_audio(samples, rate);
        // take_audio appends, so growth shows that this run made sound; silent stretches add no
        // rate.
        if (samples.size() > before)
            rates.push_back(rate);
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(machine.stop_message(), "the game ended (exit code 0). Game message: paused block done");
    EXPECT_EQ(printed, "reset answer aa\nDSP version 4.05\nsingle-cycle done after 1 interrupt\n"
                       "auto-init done after 5 interrupts\npaused block done\n");

    std::vector<int16_t> expected;
    const auto frame = [&expected](int left, int right) {
        expected.push_back(static_cast<int16_t>(left));
        expected.push_back(static_cast<int16_t>(right));
    };
    for (unsigned i = 0; i < 1000; ++i) { // 8-bit unsigned mono: v * 256 - 0x8000 on both sides
        // The cast wraps at 256: i = 37 gives 259, hence 3, and 3 * 256 - 32768 = -32000.
        const int v = static_cast<uint8_t>(i * 7) * 256 - 0x8000;
        frame(v, v);
    }
    for (int block = 0; block < 4; ++block) // four auto-init blocks of 200 stereo frames
        for (int f = 0; f < 200; ++f)
            frame(static_cast<int16_t>(f * 37 - 20000), static_cast<int16_t>(15000 - f * 91));
    for (unsigned i = 0; i < 500; ++i) {
        const int v = static_cast<uint8_t>(255 - i) * 256 - 0x8000;
        frame(v, v);
    }
    // Equal lengths come first, so that expected[i] stays in range below.
    ASSERT_EQ(samples.size(), expected.size());
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(samples[i], expected[i]) << "value " << i;
    ASSERT_FALSE(rates.empty());
    EXPECT_EQ(rates.front(), 8000);
    EXPECT_EQ(rates.back(), 10000);
}

} // namespace
} // namespace qln::test
