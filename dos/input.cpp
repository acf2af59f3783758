// Keyboard and mouse input from the application, and the delivery of mouse
// events to the game's handler.
#include "dos/dos_machine.h"

#include <algorithm>

namespace qln::dos {
using namespace machine;

void DosMachine::key(uint8_t scancode)
{
    // During the title no key reaches the queue. A press (bit 7 clear) asks to skip it; a release
    // is dropped.
    if (title_active_) {
        if (!(scancode & 0x80))
            request_title_skip();
        return;
    }
    key_queue_.push_back(scancode);
}

void DosMachine::mouse(int x, int y, unsigned buttons)
{
    x = std::clamp(x, 0, 639);
    y = std::clamp(y, 0, 479);
    // Scales 640 x 480 to the game's limits: with mouse_x_max_ at 319, x = 639 gives 320 * 639 /
    // 640 = 319.
    const int sx = (mouse_x_max_ + 1) * x / 640, sy = (mouse_y_max_ + 1) * y / 480;
    const unsigned went_down = buttons & ~mouse_buttons_, went_up = mouse_buttons_ & ~buttons;
    if (title_active_) {
        if (went_down & 3)
            request_title_skip();
        // Kept up to date during the title, so that the first event after it does not see a false
        // jump or button press.
        mouse_x_ = sx;
        mouse_y_ = sy;
        mouse_buttons_ = buttons;
        return;
    }
    const bool moved = sx != mouse_x_ || sy != mouse_y_;
    mouse_mickeys_x_ += sx - mouse_x_;
    mouse_mickeys_y_ += sy - mouse_y_;
    // Event bits: 1 moved, 2 left down, 4 left up, 8 right down, 0x10 right up. A move with a left
    // press gives 3.
    uint32_t mask = moved ? 1 : 0;
    ButtonRecord& left = button_records_[0];
    ButtonRecord& right = button_records_[1];
    if (went_down & 1) {
        ++left.presses;
        left.press_x = sx;
        left.press_y = sy;
        mask = moved ? 3 : 2;
    } else if (went_up & 1) {
        ++left.releases;
        left.release_x = sx;
        left.release_y = sy;
        mask = moved ? 5 : 4;
    }
    if (went_down & 2) {
        ++right.presses;
        right.press_x = sx;
        right.press_y = sy;
        mask |= 8;
    } else if (went_up & 2) {
        ++right.releases;
        right.release_x = sx;
        right.release_y = sy;
        mask |= 0x10;
    }
    mouse_x_ = sx;
    mouse_y_ = sy;
    mouse_buttons_ = buttons;
    if (mask == 0)
        return;
    // Nothing is lost, since the handler gets the position at delivery. Button events are queued
    // one by one.
    if (mask == 1 && !mouse_events_.empty() && mouse_events_.back() == 1)
        return; // one pending move is enough
    mouse_events_.push_back(mask);
}

bool DosMachine::deliver_mouse_event(uint32_t mask)
{
    // True means the event is finished with, even if no handler wants it; false means interrupts
    // are off and nothing was pushed.
    if (handler_offset_ == 0 || (mask & handler_mask_) == 0)
        return true;
    cpu.flags();
    if (!(cpu.eflags & flag::IF))
        return false;
    // A far call from 0x0008:0x3010 on top of a PUSHAD frame on top of an
    // interrupt frame; POPAD and IRETD at 0x3010 undo it.
    const uint32_t esp = cpu.regs[ESP];
    cpu.push32(cpu.eflags);
    cpu.push32(cpu.seg[CS].selector);
    cpu.push32(cpu.eip);
    for (unsigned r : {EAX, ECX, EDX, EBX})
        cpu.push32(cpu.regs[r]);
    // PUSHAD stores ESP as it was before its own pushes, here 12 below the start after the three
    // interrupt-frame dwords.
    cpu.push32(esp - 12);
    for (unsigned r : {EBP, ESI, EDI})
        cpu.push32(cpu.regs[r]);
    cpu.push32(0x0008);
    cpu.push32(mouse_return);
    // Holds back further events until IRETD restores the pushed flags.
    cpu.eflags &= ~flag::IF;
    cpu.regs[EAX] = mask;
    cpu.regs[EBX] = mouse_buttons_;
    cpu.regs[ECX] = static_cast<uint32_t>(mouse_x_);
    cpu.regs[EDX] = static_cast<uint32_t>(mouse_y_);
    cpu.regs[ESI] = 0;
    cpu.regs[EDI] = 0;
    cpu.watch_count = 0;
    cpu.load_segment(CS, handler_selector_);
    cpu.eip = handler_offset_;
    // Makes Shadow drop a comparison that this call interrupts.
    ++outside_events;
    return true;
}

} // namespace qln::dos
