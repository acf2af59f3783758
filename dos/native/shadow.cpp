/*
 * Runs native versions of game functions from hooks at their entries, either in place of the
 * game's code or after it as a check. For a check, the entry hook saves registers and pages, the
 * game's function runs, and the return hook runs the native one over the saved pages, so that both
 * start from the same memory; then results and written bytes are compared. One comparison is open
 * at a time, its state held in members until the return, a timeout or a cancel ends it. Native
 * writes land in a scratch buffer and reach guest memory only in Replace mode.
 */
#include "dos/native/shadow.h"

#include "dos/dos_machine.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace qln::dos {
using namespace machine;

namespace {

// Addresses in messages are game link addresses.
uint32_t link(uint32_t address) { return address - DosMachine::load_bias; }

// ESP right after the function returned to its caller.
uint32_t esp_after_return(uint32_t esp, const Signature& signature)
{
    // The return address takes 4 bytes; a callee that pops two arguments leaves ESP at esp + 12,
    // one that pops none at esp + 4.
    return esp + 4 + (signature.callee_pops ? 4 * signature.args : 0);
}

} // namespace

Shadow::Shadow(DosMachine& machine) : machine_(machine)
{
}

Shadow::~Shadow()
{
    // Memory must not keep a pointer to copies_ once it is gone; tracking set up by someone else
    // is left alone.
    if (machine_.memory.tracking() == &copies_)
        machine_.memory.track_writes(nullptr);
    // The return hook captures this, so it must not outlive the object.
    if (in_progress_)
        machine_.cpu.clear_return_hook();
}

void Shadow::add(uint32_t offset, std::string name, Signature signature, NativeFunction native, Mode mode)
{
    Entry& entry = functions_[offset];
    entry.name = std::move(name);
    entry.signature = signature;
    entry.native = std::move(native);
    entry.mode = mode;
    // The hook holds the offset, not the mode, so on_entry sees whatever mode a later add has set.
    if (mode != Mode::Off)
        machine_.cpu.add_hook(DosMachine::load_bias + offset, [this, offset](Cpu&) { on_entry(offset); });
}

NativeCall Shadow::call_at_entry(Guest& guest) const
{
    // Uses the saved registers, because by now the live ones hold what the game's function left in
    // them.
    NativeCall call;
    call.guest = &guest;
    call.esp = esp_;
    call.eax = eax_;
    call.edx = edx_;
    call.ebx = ebx_;
    call.ecx = ecx_;
    call.base = DosMachine::load_bias;
    return call;
}

void Shadow::on_entry(uint32_t offset)
{
    Entry& entry = functions_.at(offset);
    if (entry.mode == Mode::Off) // hooked by an earlier add, switched off since
        return;
    ++entry.calls;
    // The copies and the return hook exist once, so a call made inside an open comparison cannot
    // start its own.
    if (entry.mode == Mode::Replace)
        replace(entry);
    else if (in_progress_)
        ++entry.nested; // runs uncompared
    else
        begin_comparison(offset, entry);
}

// The native function runs instead of the game's; nothing of it is applied
// unless it finished and every byte it wrote can be written.
void Shadow::replace(Entry& entry)
{
    Cpu& cpu = machine_.cpu;
    Memory& memory = machine_.memory;
    ScratchGuest guest(memory, nullptr);
    NativeCall call;
    call.guest = &guest;
    call.esp = cpu.regs[ESP];
    call.eax = cpu.regs[EAX];
    call.edx = cpu.regs[EDX];
    call.ebx = cpu.regs[EBX];
    call.ecx = cpu.regs[ECX];
    call.base = DosMachine::load_bias;
    uint64_t result;
    try {
        result = entry.native(call);
    } catch (const NotHandled&) {
        // Nothing in the guest has changed yet, so returning here lets the game's function run
        // from its entry as usual.
        ++entry.not_handled;
        return;
    } catch (const PageFault&) {
        ++entry.not_handled;
        return;
    }
    // All addresses are checked before the first write. Finding an unmapped one halfway would
    // leave the game's function to run over partly changed memory.
    for (const auto& written : guest.writes())
        if (!memory.mapped(written.first)) {
            ++entry.not_handled;
            return;
        }
    // Read before the writes are applied, so that a native write to this stack slot cannot
    // redirect the return.
    const uint32_t return_address = memory.read32(cpu.seg[SS].base + cpu.regs[ESP]);
    for (const auto& [address, value] : guest.writes())
        memory.write8(address, value);
    // result counts the dwords returned: 0 leaves both registers alone, 1 sets EAX, 2 sets
    // EDX:EAX.
    if (entry.signature.result >= 1)
        cpu.regs[EAX] = static_cast<uint32_t>(result);
    if (entry.signature.result == 2)
        cpu.regs[EDX] = static_cast<uint32_t>(result >> 32);
    cpu.eip = return_address;
    cpu.regs[ESP] = esp_after_return(cpu.regs[ESP], entry.signature);
    ++entry.replaced;
}

void Shadow::begin_comparison(uint32_t offset, Entry& entry)
{
    Cpu& cpu = machine_.cpu;
    const uint32_t return_address = machine_.memory.read32(cpu.seg[SS].base + cpu.regs[ESP]);
    in_progress_ = true;
    offset_ = offset;
    esp_ = cpu.regs[ESP];
    eax_ = cpu.regs[EAX];
    edx_ = cpu.regs[EDX];
    ebx_ = cpu.regs[EBX];
    ecx_ = cpu.regs[ECX];
    // A changed count at the return shows that something outside the function happened during the
    // call.
    outside_events_ = machine_.outside_events;
    started_ = machine_.game_time();
    copies_.clear();
    // Copied now rather than on their first write: the pages the last call
    // wrote and the stack the call reads its arguments from.
    for (const uint32_t page : hot_pages_)
        copy_page(page);
    const uint32_t stack = cpu.seg[SS].base + esp_;
    // Covers 256 bytes below ESP up to the arguments. With stack at 0x1080 and two arguments that
    // is 0xF80 to 0x108C, so pages 0 and 1.
    for (uint32_t page = (stack - 256) >> 12; page <= (stack + 4 + 4 * entry.signature.args) >> 12; ++page)
        copy_page(page);
    machine_.memory.track_writes(&copies_);
    // Address and ESP both: a recursive inner return does not end the comparison.
    cpu.set_return_hook(return_address, esp_after_return(esp_, entry.signature),
                        [this, offset](Cpu&) { on_return(offset); });
}

void Shadow::copy_page(uint32_t page)
{
    const uint8_t* bytes = machine_.memory.page_table()[page & (page_count - 1)];
    // An existing copy is kept, since it holds the page as it was at entry; unmapped pages have
    // nothing to copy.
    if (!bytes || copies_.count(page))
        return;
    PageBuffer copy(new uint8_t[page_size]);
    std::memcpy(copy.get(), bytes, page_size);
    copies_.emplace(page, std::move(copy));
}

void Shadow::on_return(uint32_t offset)
{
    // From here copies_ is fixed: it holds the pages written during the call as they were at
    // entry.
    machine_.memory.track_writes(nullptr);
    in_progress_ = false;
    Entry& entry = functions_.at(offset);
    if (machine_.outside_events != outside_events_) {
        ++entry.outside_world; // I/O or an interrupt: the native function cannot see the same world
        copies_.clear();
        return;
    }
    ScratchGuest guest(machine_.memory, &copies_);
    NativeCall call = call_at_entry(guest);
    try {
        const uint64_t result = entry.native(call);
        compare(entry, result, guest);
    } catch (const NotHandled&) {
        ++entry.not_handled;
    } catch (const PageFault&) {
        // The game's function came back from the same call, so a fault in the native one counts as
        // a difference, unlike in replace().
        ++entry.different;
    }
    copies_.clear();
}

void Shadow::compare(Entry& entry, uint64_t native_result, ScratchGuest& guest)
{
    const Cpu& cpu = machine_.cpu;
    const Memory& memory = machine_.memory;
    const Signature& signature = entry.signature;
    std::vector<std::string> messages;
    char text[96];
    const auto say = [&](const char* format, auto... values) {
        std::snprintf(text, sizeof text, format, values...);
        messages.emplace_back(text);
    };

    if (signature.result >= 1 && cpu.regs[EAX] != static_cast<uint32_t>(native_result))
        say("returned %x, the original %x", static_cast<uint32_t>(native_result), cpu.regs[EAX]);
    if (signature.result == 2 && cpu.regs[EDX] != static_cast<uint32_t>(native_result >> 32))
        say("returned edx %x, the original %x", static_cast<uint32_t>(native_result >> 32), cpu.regs[EDX]);

    // The function's own stack frame, return address and arguments are not compared.
    const uint32_t window_low = esp_ >= 0x10000 ? esp_ - 0x10000 : 0;
    // With esp_ at 0x20000 and two arguments the window is 0x10000 up to, not including, 0x2000C.
    // 64 bits keep the sum from wrapping near the top of memory.
    const uint64_t window_high = uint64_t{esp_} + 4 + 4 * uint64_t{signature.args};
    const auto in_window = [&](uint32_t a) { return a >= window_low && a < window_high; };

    std::vector<uint32_t> pages;
    for (const auto& copy : copies_)
        pages.push_back(copy.first);
    // Sorted so that the messages come in address order.
    std::sort(pages.begin(), pages.end());
    std::unordered_set<uint32_t> game_changed;
    const ScratchGuest::Writes& native_writes = guest.writes();
    // Rebuilt at each comparison from the pages that really changed, for begin_comparison to copy
    // ahead next time.
    hot_pages_.clear();
    for (const uint32_t page : pages) {
        const uint8_t* before = copies_.at(page).get();
        const uint8_t* now = memory.page_table()[page];
        if (std::memcmp(before, now, page_size) == 0)
            continue;
        if (hot_pages_.size() < most_hot_pages)
            hot_pages_.push_back(page);
        for (uint32_t i = 0; i < page_size; ++i) {
            if (i % 8 == 0 && std::memcmp(now + i, before + i, 8) == 0) {
                // The loop's own ++i makes the eighth step, so i stays on a multiple of 8.
                i += 7; // eight bytes alike
                continue;
            }
            const uint32_t address = page << 12 | i;
            if (now[i] == before[i] || in_window(address))
                continue;
            // Remembered so that the pass over the native writes below does not report the same
            // byte twice.
            game_changed.insert(address);
            const auto native = native_writes.find(address);
            if (native == native_writes.end())
                say("%08x: original wrote %02x, native did not write", link(address), now[i]);
            else if (native->second != now[i])
                say("%08x: original wrote %02x, native %02x", link(address), now[i], native->second);
        }
    }

    // Second pass: bytes the native function wrote where the game's function changed nothing.
    std::vector<std::pair<uint32_t, uint8_t>> native_sorted(native_writes.begin(), native_writes.end());
    std::sort(native_sorted.begin(), native_sorted.end());
    for (const auto& [address, value] : native_sorted) {
        if (in_window(address) || game_changed.count(address))
            continue;
        uint8_t before;
        // A page without a copy was not written during the call, so its current bytes are still
        // those from entry.
        if (const auto copy = copies_.find(address >> 12); copy != copies_.end())
            before = copy->second[address & 0xFFF];
        else if (memory.mapped(address))
            before = memory.read8(address);
        else {
            say("%08x: native wrote %02x outside the game's memory", link(address), value);
            continue;
        }
        // Writing the value a byte already had is no difference, as the game's function may do the
        // same unseen.
        if (value != before)
            say("%08x: native wrote %02x, original left %02x", link(address), value, before);
    }

    if (messages.empty()) {
        ++entry.same;
        return;
    }
    ++entry.different;
    // The limit is on log lines alone; the counts above go on.
    if (!log || entry.reports >= max_reports)
        return;
    std::string line = "native " + entry.name + " differs from the original (args";
    // Four stack dwords are shown whatever the signature says. They come from entry memory unless
    // the native function wrote over them; ? marks an unmapped one.
    for (uint32_t k = 1; k <= 4; ++k) {
        try {
            std::snprintf(text, sizeof text, " %x", read32(guest, esp_ + 4 * k));
        } catch (const PageFault&) {
            std::snprintf(text, sizeof text, " ?");
        }
        line += text;
    }
    line += "): ";
    for (size_t i = 0; i < messages.size() && i < 6; ++i)
        line += (i ? "; " : "") + messages[i];
    // With nine messages the line shows six and ends in "(9 differences)".
    if (messages.size() > 6)
        line += "; ... (" + std::to_string(messages.size()) + " differences)";
    report_line(entry, line);
}

void Shadow::report_line(Entry& entry, const std::string& text)
{
    // Tested here too because check_timeout calls this without looking at the limit.
    if (!log || entry.reports >= max_reports)
        return;
    ++entry.reports;
    log(text);
}

void Shadow::check_timeout()
{
    // A function that never returns to its caller would otherwise keep in_progress_ set, and every
    // later hooked call to compare would count as nested.
    if (!in_progress_ || machine_.game_time() < started_ + timeout_ms)
        return;
    Entry& entry = functions_.at(offset_);
    ++entry.abandoned;
    report_line(entry, "native " + entry.name + ": the original did not return within 2 s of game time; that call is not compared");
    machine_.memory.track_writes(nullptr);
    machine_.cpu.clear_return_hook();
    copies_.clear();
    in_progress_ = false;
}

// Ends an open comparison without a verdict: the call stays in calls but joins no other count.
void Shadow::cancel()
{
    if (!in_progress_)
        return;
    machine_.memory.track_writes(nullptr);
    machine_.cpu.clear_return_hook();
    copies_.clear();
    in_progress_ = false;
}

std::string Shadow::report() const
{
    std::string lines;
    for (const auto& [offset, e] : functions_) {
        if (e.calls == 0)
            continue;
        char text[320];
        // Skipped is the sum of the four counts in brackets. Same, different, skipped and replaced
        // add up to calls, except for a comparison still open or cancelled.
        std::snprintf(text, sizeof text,
                      " (%x, %s): %" PRIu64 " calls, %" PRIu64 " same, %" PRIu64 " different, %" PRIu64
                      " skipped (outside world %" PRIu64 ", nested %" PRIu64 ", not handled %" PRIu64
                      ", abandoned %" PRIu64 "), %" PRIu64 " replaced\n",
                      offset, mode_name(e.mode), e.calls, e.same, e.different,
                      e.outside_world + e.nested + e.not_handled + e.abandoned, e.outside_world, e.nested,
                      e.not_handled, e.abandoned, e.replaced);
        // The name is joined outside the fixed buffer, so its length cannot cut off the numbers.
        lines += "native " + e.name + text;
    }
    return lines;
}

} // namespace qln::dos
