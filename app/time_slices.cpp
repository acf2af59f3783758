/*
 * Runs the machine in short slices and, after each good one, publishes its registers and renews
 * the heartbeat that the watchdog reads. The loop ends at the target, on a stop message, on an
 * error or when host time runs out; the speed is tuned afterwards in every case.
 */
#include "app/time_slices.h"

#include "app/pacing.h"

#include <SDL3/SDL.h>

#include <cstdio>

namespace qln {

TimeSlices::Result TimeSlices::run(double& target, Settings& settings)
{
    Result result;
    const uint64_t start_ns = SDL_GetTicksNS();
    const double start_game_time = machine_.game_time();
    const uint64_t start_instructions = machine_.cpu.instructions;
    while (target > machine_.game_time() && machine_.stop_message().empty()) {
        try {
            machine_.run_for(1.0, static_cast<uint32_t>(settings.cpu_speed));
            shadow_.check_timeout();
        } catch (const std::exception& e) {
            result.error = std::string("Quillon stopped because of an internal error: ") + e.what();
            break;
        } catch (const machine::PageFault& f) { // not a std::exception: a guest access outside the processor
            char text[120];
            std::snprintf(text, sizeof text,
                          "Quillon stopped because of an internal error: guest memory at %08x is on no page", f.address);
            result.error = text;
            break;
        }
        guard_.publish(machine_);
        heartbeat_ = SDL_GetTicks();
        // Checked after a slice, so at least one runs however slow the host is.
        if (SDL_GetTicksNS() - start_ns > 30'000'000) {
            result.slow = true;
            // The missed time is not owed to the next turn: with a target of 1016 and 1009
            // reached, the target becomes 1009.
            target = machine_.game_time();
            break;
        }
    }
    settings.cpu_speed = tune_cpu_speed(settings.cpu_speed, settings.cpu_auto, machine_.game_time() - start_game_time,
                                        static_cast<double>(SDL_GetTicksNS() - start_ns) / 1e6,
                                        machine_.cpu.instructions - start_instructions);
    return result;
}

} // namespace qln
