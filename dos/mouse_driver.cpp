// The mouse driver, INT 33h by AX, through both doors with one state. The
// position is in the driver's virtual screen (0..639 x 0..479 unless the
// program sets other limits); mickeys count the pointer's motion at the
// driver's default of 8 mickeys to 8 pixels.
#include "dos/dos_machine.h"
#include "dos/services.h"

#include <algorithm>

namespace qln::dos {
using namespace machine;

struct MouseDriver {
    static void reset(DosMachine& m, ServiceCall& c) // 00h, 21h: AX = FFFFh (there), BX = 2 buttons
    {
        m.mouse_shown_ = -1;
        c.answer(EAX, 0xFFFF);
        c.answer(EBX, 2);
    }

    static void show(DosMachine& m, ServiceCall&) { m.mouse_shown_ = std::min(m.mouse_shown_ + 1, 0); } // 01h
    static void hide(DosMachine& m, ServiceCall&) { --m.mouse_shown_; }                                   // 02h

    static void position(DosMachine& m, ServiceCall& c) // 03h: BX buttons, CX x, DX y
    {
        c.answer(EBX, m.mouse_buttons_);
        c.answer(ECX, static_cast<uint32_t>(m.mouse_x_));
        c.answer(EDX, static_cast<uint32_t>(m.mouse_y_));
    }

    static void move(DosMachine& m, ServiceCall& c) // 04h: CX, DX
    {
        m.mouse_x_ = c.x(ECX);
        m.mouse_y_ = c.x(EDX);
    }

    // 05h presses, 06h releases of button BX: AX buttons, BX count since the
    // last call, CX and DX where the last one was.
    static void button_data(DosMachine& m, ServiceCall& c)
    {
        DosMachine::ButtonRecord& b = m.button_records_[c.x(EBX) & 1];
        const bool presses = c.ax() == 5;
        c.answer(EAX, m.mouse_buttons_);
        c.answer(EBX, presses ? b.presses : b.releases);
        c.answer(ECX, static_cast<uint32_t>(presses ? b.press_x : b.release_x));
        c.answer(EDX, static_cast<uint32_t>(presses ? b.press_y : b.release_y));
        (presses ? b.presses : b.releases) = 0;
    }

    static void x_limits(DosMachine& m, ServiceCall& c) // 07h: CX, DX
    {
        m.mouse_x_min_ = std::min(c.x(ECX), c.x(EDX));
        m.mouse_x_max_ = std::max(c.x(ECX), c.x(EDX));
    }

    static void y_limits(DosMachine& m, ServiceCall& c) // 08h: CX, DX
    {
        m.mouse_y_min_ = std::min(c.x(ECX), c.x(EDX));
        m.mouse_y_max_ = std::max(c.x(ECX), c.x(EDX));
    }

    static void cursor_look(DosMachine&, ServiceCall&) {} // 09h, 0Ah: the game draws its own pointer

    static void motion(DosMachine& m, ServiceCall& c) // 0Bh: CX, DX mickeys since the last call
    {
        c.answer(ECX, static_cast<uint32_t>(static_cast<int16_t>(m.mouse_mickeys_x_)) & 0xFFFF);
        c.answer(EDX, static_cast<uint32_t>(static_cast<int16_t>(m.mouse_mickeys_y_)) & 0xFFFF);
        m.mouse_mickeys_x_ = m.mouse_mickeys_y_ = 0;
    }

    // 0Ch: the event handler, CX the events, ES:DX its address. From real
    // mode it is real-mode code, which the machine cannot run: no events go there.
    static void handler(DosMachine& m, ServiceCall& c)
    {
        if (c.real()) {
            m.say_once(0x33000C, "mouse handler set from real mode: real-mode code cannot run, no events go there");
            return;
        }
        m.handler_offset_ = c.get(EDX);
        m.handler_selector_ = c.segment(ES);
        m.handler_mask_ = c.x(ECX);
    }

    static void nothing(DosMachine&, ServiceCall&) {} // 0Dh, 0Eh light pen; 0Fh mickey ratio; 13h double speed

    static void set_sensitivity(DosMachine& m, ServiceCall& c) // 1Ah: BX, CX, DX
    {
        m.mouse_sensitivity_ = {c.x(EBX), c.x(ECX), c.x(EDX)};
    }

    static void get_sensitivity(DosMachine& m, ServiceCall& c) // 1Bh: BX, CX, DX
    {
        c.answer(EBX, m.mouse_sensitivity_[0]);
        c.answer(ECX, m.mouse_sensitivity_[1]);
        c.answer(EDX, m.mouse_sensitivity_[2]);
    }

    static void set_page(DosMachine& m, ServiceCall& c) { m.mouse_page_ = c.x(EBX); }    // 1Dh
    static void get_page(DosMachine& m, ServiceCall& c) { c.answer(EBX, m.mouse_page_); } // 1Eh

    static void version(DosMachine&, ServiceCall& c) // 24h: BX 6.26, CH type 4 (PS/2), CL interrupt 0
    {
        c.answer(EBX, 0x0626);
        c.set_x(ECX, 0x0400);
    }
};

std::span<const ServiceRow> mouse_functions()
{
    static constexpr ServiceRow rows[] = {
        {0x00, "reset", MouseDriver::reset},                   // AX = FFFFh, BX = 2
        {0x01, "show the pointer", MouseDriver::show},         //
        {0x02, "hide the pointer", MouseDriver::hide},         //
        {0x03, "position and buttons", MouseDriver::position}, // BX, CX, DX
        {0x04, "move the pointer", MouseDriver::move},         // CX, DX
        {0x05, "button presses", MouseDriver::button_data},    // AX, BX count, CX, DX
        {0x06, "button releases", MouseDriver::button_data},   // AX, BX count, CX, DX
        {0x07, "horizontal limits", MouseDriver::x_limits},    // CX, DX
        {0x08, "vertical limits", MouseDriver::y_limits},      // CX, DX
        {0x09, "graphics pointer shape", MouseDriver::cursor_look}, //
        {0x0A, "text pointer", MouseDriver::cursor_look},      //
        {0x0B, "motion counters", MouseDriver::motion},        // CX, DX mickeys
        {0x0C, "event handler", MouseDriver::handler},         // CX mask, ES:DX
        {0x0D, "light pen on", MouseDriver::nothing},          //
        {0x0E, "light pen off", MouseDriver::nothing},         //
        {0x0F, "mickeys to pixels", MouseDriver::nothing},     // CX, DX
        {0x13, "double-speed threshold", MouseDriver::nothing}, // DX
        {0x1A, "set sensitivity", MouseDriver::set_sensitivity}, // BX, CX, DX
        {0x1B, "get sensitivity", MouseDriver::get_sensitivity}, // BX, CX, DX
        {0x1D, "set the display page", MouseDriver::set_page}, // BX
        {0x1E, "get the display page", MouseDriver::get_page}, // BX
        {0x21, "software reset", MouseDriver::reset},          // AX = FFFFh, BX = 2
        {0x24, "driver version", MouseDriver::version},        // BX, CX
    };
    return rows;
}

} // namespace qln::dos
