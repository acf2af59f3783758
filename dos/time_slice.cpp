// Time slices of one millisecond of game time: hardware interrupts, the
// processor in four quarters (idle while the game polls its clock), the
// Sound Blaster; the game-clock search and the title skip.
#include "dos/dos_machine.h"

#include <cstdio>
#include <cstring>

namespace qln::dos {
using namespace machine;

bool DosMachine::deliver_irq(unsigned irq)
{
    const Vector* program = program_vector(static_cast<uint8_t>(irq + 8));
    Vector handler = program ? *program : Vector{0, 0};
    if (handler.offset == 0) { // the BIOS's own handlers: the tick count, the key into its buffer
        if (irq == 0 && program_vector(0x1C)) // its INT 1Ch runs the program's tick hook: as guest code
            handler = {bios_timer_handler, 0x0008};
        else if (irq == 0)
            bios_tick();
        else if (irq == 1)
            bios_key(key_latch_);
        if (handler.offset == 0)
            return true;
    }
    if (!cpu.deliver_interrupt(handler.offset, handler.selector))
        return false;
    ++outside_events;
    return true;
}

// Steps 2 to 5 of a time slice: the interrupts that are pending, in the
// order a PC's interrupt controller gives them, as far as the guest takes
// them; true when one got in.
bool DosMachine::deliver_pending()
{
    bool delivered = false;
    try {
        // 2: the timer.
        if (tick_pending_ && deliver_irq(0)) {
            tick_pending_ = false;
            ++timer_ticks;
            cpu.watch_count = 0;
            delivered = true;
        }
        // 3: the keyboard, one byte per interrupt taken.
        if (!key_irq_pending_ && !key_queue_.empty()) {
            key_latch_ = key_queue_.front();
            key_queue_.pop_front();
            key_irq_pending_ = true;
        }
        if (key_irq_pending_ && deliver_irq(1)) {
            key_irq_pending_ = false;
            cpu.watch_count = 0;
            delivered = true;
        }
        // 4: the mouse.
        if (!mouse_events_.empty() && deliver_mouse_event(mouse_events_.front())) {
            mouse_events_.pop_front();
            delivered = true;
        }
        // 5: the Sound Blaster, unless masked at the interrupt controller.
        if (sb_irq_pending_ && !(pic_mask_ & (1u << SoundBlaster::irq)) && deliver_irq(SoundBlaster::irq)) {
            sb_irq_pending_ = false;
            cpu.watch_count = 0;
            delivered = true;
        }
    } catch (const PageFault& f) {
        // The guest's stack lies on no page: it cannot take the interrupt.
        char text[96];
        std::snprintf(text, sizeof text, "the game stopped: page fault at %08x (%s) while taking an interrupt",
                      f.address, f.write ? "write" : "read");
        stop(text);
        return false;
    }
    return delivered;
}

double DosMachine::run_for(double milliseconds, uint32_t instructions_per_ms)
{
    const double end = game_time_ + milliseconds;
    while (stop_message_.empty() && game_time_ < end) {
        // 1: the timer comes due.
        if (game_time_ >= next_tick_) {
            tick_pending_ = true;
            const double period = timer_divisor_ / 1193.182;
            next_tick_ += period;
            if (game_time_ > next_tick_)
                next_tick_ = game_time_ + period;
        }
        deliver_pending();
        // 6: four quarters. The processor stops for the rest of the step once
        // it reports anything but budget used up (HLT, an error, a stop), but
        // the card still plays the whole millisecond: otherwise a game that
        // halts while waiting would get its sound at a fraction of the rate.
        // Between the quarters the pending interrupts are tried again, as a
        // PC gives them as soon as the guest takes interrupts again (a 1 ms
        // timer handler would otherwise keep the keyboard out for good); one
        // that gets in wakes a halted processor.
        RunResult result = RunResult::Budget;
        for (int q = 0; q < 4; ++q) {
            if (q > 0 && (result == RunResult::Budget || result == RunResult::Halted) && (cpu.eflags & flag::IF) &&
                deliver_pending())
                result = RunResult::Budget;
            const bool polling = cpu.watch_count >= 8 && (cpu.eflags & flag::IF);
            if (!polling && result == RunResult::Budget && stop_message_.empty())
                result = cpu.run(instructions_per_ms / 4);
            if (sound_blaster.take_irq_acknowledged() && sb_irq_pending_) {
                sb_irq_pending_ = false;
                ++sb_irqs_withdrawn;
            }
            sound_blaster.advance(0.25);
            if (sound_blaster.take_irq_raised())
                sb_irq_pending_ = true;
        }
        // 7: the game-sound check.
        if (game_time_ >= next_sound_check_) {
            next_sound_check_ = game_time_ + 50;
            check_game_sounds();
        }
        if (result == RunResult::Error && cpu.error.rfind(machine::internal_error_prefix, 0) == 0)
            stop("Quillon stopped because of an internal error: " + cpu.error.substr(std::strlen(machine::internal_error_prefix)));
        else if (result == RunResult::Error)
            stop("the game stopped: " + cpu.error);
        if (cpu.eip == return_address)
            stop("the game ended");
        game_time_ += 1;
    }
    return game_time_;
}

uint32_t DosMachine::find_game_clock()
{
    const uint32_t from = 0x8000000, to = 0x80E0000;
    std::vector<uint8_t> b(to - from, 0);
    for (uint32_t page = from; page < to; page += 4096)
        if (memory.mapped(page))
            memory.read_block(page, b.data() + (page - from), 4096);
    const auto u32 = [&b](size_t at) {
        return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
    };
    static const uint8_t start[6] = {0x60, 0x1E, 0x66, 0x2E, 0x8E, 0x1D}; // PUSHAD; PUSH DS; MOV DS,CS:[...]
    for (size_t i = 0; i + 24 < b.size(); ++i) {
        if (std::memcmp(&b[i], start, 6) != 0 || b[i + 10] != 0x83 || b[i + 11] != 0x05 || b[i + 16] != 0x04 ||
            b[i + 17] != 0xFF || b[i + 18] != 0x05)
            continue;
        const uint32_t c = u32(i + 12);
        if (u32(i + 19) != c + 4)
            continue;
        game_clock_ = c; // ADD DWORD [c],4; INC DWORD [c+4]
        return c;
    }
    game_clock_ = 0;
    return 0xFFFFFFF0;
}

void DosMachine::install_title_skip()
{
    struct Expected {
        uint32_t offset;
        std::vector<uint8_t> bytes;
    };
    const Expected expected[] = {
        {0x13F10, {0xB8}},
        {0x13F3F, {0x83, 0xBD, 0x38, 0xFF, 0xFF, 0xFF, 0x0A}},
        {0x13F5B, {0x6A, 0x01, 0x8B, 0x45}},
        {0x13C73, {0x53, 0x56, 0x57, 0x55, 0x89, 0xE5}},
    };
    for (const Expected& e : expected)
        for (size_t k = 0; k < e.bytes.size(); ++k) {
            const uint32_t a = load_bias + e.offset + static_cast<uint32_t>(k);
            if (!memory.mapped(a) || memory.read8(a) != e.bytes[k])
                return; // another build of the program: no title skip
        }
    cpu.add_hook(0x8003F10, [this](Cpu&) { title_active_ = true; });
    cpu.add_hook(0x8003C73, [this](Cpu& c) {
        if (skipping_) { // return from this function at once
            c.eip = memory.read32(c.seg[SS].base + c.regs[ESP]);
            c.regs[ESP] += 4;
        }
    });
    cpu.add_hook(0x8003F3F, [this](Cpu& c) {
        if (skipping_) {
            skipping_ = false;
            title_active_ = false;
            c.eip = 0x8003F5B;
        }
    });
    cpu.add_hook(0x8003F5B, [this](Cpu&) {
        title_active_ = false;
        skipping_ = false;
    });
}

void DosMachine::request_title_skip()
{
    if (skipping_)
        return;
    skipping_ = true;
    static const uint8_t zeros[0x10000] = {};
    for (uint32_t at = video_memory; at < video_memory + 0x100000; at += 0x10000)
        memory.write_block(at, zeros, 0x10000);
}

} // namespace qln::dos
