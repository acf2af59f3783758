// Native re-writes of game functions bound to the functions' entry points,
// each off, compared beside the game's own code (shadow) or run instead of
// it (replace). Shadow mode runs the game's function with its page writes
// tracked, then the native function over memory as it was before the call,
// and logs every difference in result and written bytes.
#pragma once

#include "dos/native/guest.h"
#include "dos/native/shadow_mode.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qln::dos {

class DosMachine;

// The calling shape of a game function.
struct Signature {
    uint32_t args = 0;        // 32-bit stack arguments after the return address
    uint32_t result = 1;      // 0 none, 1 EAX, 2 EDX:EAX
    bool callee_pops = false; // RET n
};

// The result's low half goes to EAX, the high half to EDX. Throws NotHandled
// (or lets a PageFault through) for a case it leaves to the game.
using NativeFunction = std::function<uint64_t(NativeCall&)>;

class Shadow {
public:
    using Mode = ShadowMode;

    struct Entry {
        std::string name;
        Signature signature;
        NativeFunction native;
        Mode mode = Mode::Off;
        uint64_t calls = 0, same = 0, different = 0, outside_world = 0, nested = 0, not_handled = 0, replaced = 0,
                 abandoned = 0;
        int reports = 0; // difference and time-out lines logged, at most 5
    };

    // A comparison that has waited this long for the game's function to
    // return is abandoned.
    static constexpr double timeout_ms = 2000;
    static constexpr int max_reports = 5;

    // The hooks it installs call back into it: it must outlive every later
    // run of the machine's processor.
    explicit Shadow(DosMachine& machine);
    ~Shadow();
    Shadow(const Shadow&) = delete;
    Shadow& operator=(const Shadow&) = delete;

    std::function<void(const std::string&)> log; // may be empty

    // Creates or overwrites the entry for a game offset (its counters stay);
    // any mode but off hooks the function's entry.
    void add(uint32_t offset, std::string name, Signature signature, NativeFunction native, Mode mode);
    // After every time slice: abandons a comparison the game never finished.
    void check_timeout();
    // Drops a comparison in progress without counting it (the machine's
    // state was replaced under it).
    void cancel();
    // One line per function called at least once, each ending in '\n'.
    std::string report() const;
    const std::map<uint32_t, Entry>& entries() const { return functions_; }

private:
    void on_entry(uint32_t offset);
    void replace(Entry& entry);
    void begin_comparison(uint32_t offset, Entry& entry);
    void on_return(uint32_t offset);
    void compare(Entry& entry, uint64_t native_result, ScratchGuest& guest);
    void copy_page(uint32_t page);
    void report_line(Entry& entry, const std::string& text);
    NativeCall call_at_entry(Guest& guest) const;

    DosMachine& machine_;
    std::map<uint32_t, Entry> functions_;

    // The call under comparison.
    bool in_progress_ = false;
    uint32_t offset_ = 0;
    uint32_t esp_ = 0, eax_ = 0, edx_ = 0, ebx_ = 0, ecx_ = 0;
    uint64_t outside_events_ = 0;
    double started_ = 0;
    machine::PageCopies copies_;
    // Pages the last comparison's function wrote: the next copies them as
    // it starts, which costs less than a fault on each one's first write.
    std::vector<uint32_t> hot_pages_;
    static constexpr size_t most_hot_pages = 16;
};

} // namespace qln::dos
