// The emulated card's sound on the default playback device through an SDL3
// audio stream; while the game makes sound, the queued amount paces the game.
#pragma once

#include "dos/dos_machine.h"

#include <fstream>
#include <vector>

struct SDL_AudioStream;

namespace qln {

class AudioOutput {
public:
    // Opens the stream; without a device it logs "no sound: " and stays silent.
    void open();
    void close();
    // Whether the sound paces the game at game time t.
    bool paces(double game_time) const;
    // The game time to reach this turn; counts turns with less than 10 ms queued.
    double target(double game_time, int& nearly_dry) const;
    // Takes the card's samples and puts them into the stream (or drops them
    // when a second is already queued, counting the turn).
    void hand_over(dos::DosMachine& machine, int& dropped);
    // While the menu is open the device stops, and the queued sound waits.
    void pause(bool paused);
    // Drops the sound queued for the device: another moment's sound (after Load) is not played on.
    void clear();
    // 0 to 100 per cent.
    void set_volume(int percent);

private:
    double queued_ms() const;

    SDL_AudioStream* stream_ = nullptr;
    int frequency_ = 22050;
    double last_audio_game_time_ = -1e9;
    std::vector<int16_t> samples_;
    // Test builds only (QLN_TEST_SOUND_TAP=FILE): every sample the card made, as
    // it came, whatever the device then played.
    std::ofstream tap_;
};

} // namespace qln
