/*
 * Each turn hand_over() moves the card's samples into an SDL stream as 16-bit stereo, and the
 * amount still waiting there tells target() how far the game may run. Ask paces() before target():
 * it is false without a stream, so the queue is then not asked. A change of the card's rate is
 * followed in frequency_, on which the byte and millisecond sums here rest.
 */
#include "app/audio_output.h"

#include <algorithm>

#include "app/log.h"
#include "app/pacing.h"

#include <SDL3/SDL.h>

#include <cstdlib>

namespace qln {

void AudioOutput::open()
{
#ifdef QLN_TEST_HOOKS
    if (const char* tap = std::getenv("QLN_TEST_SOUND_TAP"))
        tap_.open(tap, std::ios::binary | std::ios::trunc);
#endif
    const SDL_AudioSpec format = {SDL_AUDIO_S16LE, 2, frequency_};
    stream_ = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &format, nullptr, nullptr);
    if (!stream_) {
        log_line(std::string("no sound: ") + SDL_GetError());
        return;
    }
    // SDL opens a device stream paused, so nothing would play without this call.
    SDL_ResumeAudioStreamDevice(stream_);
}

void AudioOutput::close()
{
    if (stream_)
        SDL_DestroyAudioStream(stream_);
    stream_ = nullptr;
}

double AudioOutput::queued_ms() const
{
    // A stereo frame is 4 bytes (2 channels of 2 bytes): at 22050 Hz, 8820 queued bytes are 100
    // ms.
    return SDL_GetAudioStreamQueued(stream_) / (frequency_ * 4.0) * 1000;
}

bool AudioOutput::paces(double game_time) const
{
    // Pauses shorter than 500 ms of game time do not hand the pacing back to the wall clock. The
    // field starts at -1e9, so this is false until the first sound.
    return stream_ && game_time - last_audio_game_time_ < 500;
}

double AudioOutput::target(double game_time, int& nearly_dry) const
{
    const double queued = queued_ms();
    if (queued < 10)
        ++nearly_dry;
    return audio_target(game_time, queued);
}

void AudioOutput::hand_over(dos::DosMachine& machine, int& dropped)
{
    int rate = frequency_;
    samples_.clear();
    machine.sound_blaster.take_audio(samples_, rate);
    if (tap_.is_open())
        tap_.write(reinterpret_cast<const char*>(samples_.data()), static_cast<std::streamsize>(samples_.size() * 2));
    // Returning here leaves last_audio_game_time_ alone, so a silent card stops pacing the game
    // after 500 ms.
    if (!stream_ || samples_.empty())
        return;
    if (rate != frequency_) {
        frequency_ = rate;
        const SDL_AudioSpec format = {SDL_AUDIO_S16LE, 2, frequency_};
        SDL_SetAudioStreamFormat(stream_, &format, nullptr);
    }
    if (SDL_GetAudioStreamQueued(stream_) < frequency_ * 4)
        SDL_PutAudioStreamData(stream_, samples_.data(), static_cast<int>(samples_.size() * 2));
    else
        ++dropped; // a second is already queued: no growing delay
    // Set for a dropped block too: the game is still making sound, so the queue goes on pacing it.
    last_audio_game_time_ = machine.game_time();
}

void AudioOutput::pause(bool paused)
{
    if (!stream_)
        return;
    if (paused)
        SDL_PauseAudioStreamDevice(stream_);
    else
        SDL_ResumeAudioStreamDevice(stream_);
}

void AudioOutput::clear()
{
    if (stream_)
        SDL_ClearAudioStream(stream_);
}

void AudioOutput::set_volume(int percent)
{
    if (stream_)
        SDL_SetAudioStreamGain(stream_, static_cast<float>(std::clamp(percent, 0, 100)) / 100.0f);
}

} // namespace qln
