/*
 * Logs the machine's registers and saves its state, on request or from a background thread that
 * notices a heartbeat standing still. The registers reach that thread as a copy under a small
 * mutex of its own, so a stall can be logged even while the machine lock is taken. Only saving
 * needs the machine lock, which the thread tries for twice with a time limit. Heartbeats are
 * compared with SDL_GetTicks, so they must come from that clock.
 */
#include "app/watchdog.h"

#include "app/log.h"

#include <SDL3/SDL.h>

#include <cstdio>

namespace qln {

void MachineGuard::publish(const dos::DosMachine& machine)
{
    Snapshot s;
    s.eip = machine.cpu.eip;
    s.eax = machine.cpu.regs[machine::EAX];
    s.ecx = machine.cpu.regs[machine::ECX];
    s.esi = machine.cpu.regs[machine::ESI];
    s.edi = machine.cpu.regs[machine::EDI];
    s.instructions = machine.cpu.instructions;
    s.last = machine.last_call();
    s.game_time = machine.game_time();
    // Taken only for the copy, once all values are gathered, so a reader hardly ever waits.
    std::lock_guard hold(snapshot_lock_);
    snapshot_ = s;
}

MachineGuard::Snapshot MachineGuard::read() const
{
    std::lock_guard hold(snapshot_lock_);
    return snapshot_;
}

std::string report_and_save(dos::DosMachine& machine, const std::filesystem::path& save_dir, const char* file_name,
                     const char* reason)
{
    const auto last = machine.last_call();
    const auto& r = machine.cpu.regs;
    char line[256];
    std::snprintf(line, sizeof line,
                  "%s: eip %08x, eax %08x ecx %08x esi %08x edi %08x; last call int %02x ax=%04x at %08x; game time %.1f s",
                  reason, machine.cpu.eip, r[machine::EAX], r[machine::ECX], r[machine::ESI], r[machine::EDI],
                  last.vector, last.ax, last.eip, machine.game_time() / 1000);
    log_line(line);
    // A failed save becomes a log line and the returned text; it does not throw further.
    try {
        machine.save_state(save_dir / file_name);
        log_line(std::string("saved the machine state to save/") + file_name);
        return {};
    } catch (const std::exception& e) {
        log_line(std::string("could not save the state: ") + e.what());
        return e.what();
    }
}

// The heartbeat, machine and guard are kept as references and must outlive the watchdog.
HangWatchdog::HangWatchdog(std::atomic<uint64_t>& heartbeat, dos::DosMachine& machine, MachineGuard& guard,
                           std::filesystem::path save_dir, uint64_t interval_ms, uint64_t limit_ms)
    : heartbeat_(heartbeat), machine_(machine), guard_(guard), save_dir_(std::move(save_dir)),
      interval_ms_(interval_ms), limit_ms_(limit_ms)
{
}

// Call it once: assigning over a thread still joinable ends the program, and stop_ is not cleared
// again.
void HangWatchdog::start()
{
    thread_ = std::thread([this] { run(); });
}

// Harmless before start and when repeated, as the destructor does. The join may wait out a sleep
// or a report in progress.
void HangWatchdog::stop()
{
    stop_.store(true);
    if (thread_.joinable())
        thread_.join();
}

void HangWatchdog::run()
{
    bool reported = false;
    while (!stop_.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms_));
        // Read before the clock: a beat arriving between the two reads could otherwise be later
        // than now, and the unsigned difference would become huge.
        const uint64_t beat = heartbeat_.load();
        const uint64_t now = SDL_GetTicks();
        const uint64_t stalled = now - beat;
        if (stalled < limit_ms_) {
            reported = false;
            continue;
        }
        // One report per stall; a fresh heartbeat arms it again.
        if (reported)
            continue;
        report(stalled);
        reported = true;
    }
}

void HangWatchdog::report(uint64_t stalled_ms)
{
    const MachineGuard::Snapshot s = guard_.read();
    char line[256];
    std::snprintf(line, sizeof line,
                  "HANG: no progress for %.1f s; eip %08x, %llu instructions, eax %08x ecx %08x esi %08x edi %08x; last "
                  "call int %02x ax=%04x at %08x; game time %.1f s",
                  stalled_ms / 1000.0, s.eip, static_cast<unsigned long long>(s.instructions), s.eax, s.ecx, s.esi,
                  s.edi, s.last.vector, s.last.ax, s.last.eip, s.game_time / 1000);
    log_line(line);

    // Deferred so that each attempt can time out: by default 500 ms, then 5 s after the stop
    // request.
    std::unique_lock hold(guard_.lock, std::defer_lock);
    if (!hold.try_lock_for(std::chrono::milliseconds(interval_ms_))) {
        // Stuck inside a time slice: the processor stops at its next instruction.
        machine_.cpu.stop();
        if (!hold.try_lock_for(std::chrono::milliseconds(limit_ms_))) {
            log_line("could not save the state: the emulation does not come to a stop");
            return;
        }
    }
    // An exception leaving the thread's function would end the program, so it is caught here.
    try {
        machine_.save_state(save_dir_ / "hang.state");
        log_line("saved the machine state to save/hang.state");
    } catch (const std::exception& e) {
        log_line(std::string("could not save the state: ") + e.what());
    }
}

} // namespace qln
