// State reports and the hang watchdog. The main thread holds the machine
// lock while it touches the machine (events, time slices, the frame) and
// publishes a small snapshot of the registers after every slice. A watchdog
// that finds the main loop stalled reports from that snapshot, then takes the
// lock to save a consistent hang.state: at once when the main thread is stuck
// outside the emulation (a modal box, the window system); when it is stuck
// inside a time slice, after asking the processor to stop at the next
// instruction. If even that does not free the lock, it saves nothing rather
// than a torn file.
#pragma once

#include "dos/dos_machine.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <mutex>
#include <thread>

namespace qln {

class MachineGuard {
public:
    struct Snapshot {
        uint32_t eip = 0, eax = 0, ecx = 0, esi = 0, edi = 0;
        uint64_t instructions = 0;
        dos::DosMachine::LastCall last{0, 0, 0};
        double game_time = 0;
    };

    // Held by the main thread while it uses the machine.
    std::timed_mutex lock;
    void publish(const dos::DosMachine& machine);
    Snapshot read() const;

private:
    mutable std::mutex snapshot_lock_;
    Snapshot snapshot_;
};

// Logs the machine's one-line description with the reason and saves the
// state into save_dir / file_name, whole or not at all. Call with the
// machine lock held. Returns why it could not be saved, empty when it was.
std::string report_and_save(dos::DosMachine& machine, const std::filesystem::path& save_dir, const char* file_name,
                     const char* reason);

class HangWatchdog {
public:
    HangWatchdog(std::atomic<uint64_t>& heartbeat, dos::DosMachine& machine, MachineGuard& guard,
                 std::filesystem::path save_dir, uint64_t interval_ms = 500, uint64_t limit_ms = 5000);
    ~HangWatchdog() { stop(); }
    void start();
    // Sets the stop flag and joins the thread.
    void stop();

private:
    void run();
    void report(uint64_t stalled_ms);

    std::atomic<uint64_t>& heartbeat_;
    dos::DosMachine& machine_;
    MachineGuard& guard_;
    std::filesystem::path save_dir_;
    uint64_t interval_ms_, limit_ms_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace qln
