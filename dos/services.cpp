// Software interrupts: the protected-mode INT, DPMI 0300h's simulated
// real-mode interrupt, and the one dispatch behind both. A function a
// service lacks is answered as the real one answers it, never by stopping
// the program: programs of the time ask for what may be there (long file
// names, code pages, Windows) and go on when it is not.
#include "dos/dos_machine.h"
#include "dos/services.h"

#include <cstdio>

namespace qln::dos {
using namespace machine;

namespace {

// A family's rows by function number, for a look-up in one step.
struct Table {
    std::array<Service, 256> run{};
};

Table make_table(std::initializer_list<std::span<const ServiceRow>> families)
{
    Table t;
    for (const auto& family : families)
        for (const ServiceRow& row : family)
            t.run[row.function & 0xFF] = row.run;
    return t;
}

const Table& dos_table()
{
    static const Table t = make_table({dos_console_functions(), dos_file_functions(), dos_disk_functions(),
                                       dos_system_functions(), dos_country_functions()});
    return t;
}

// The service that answers a call, or null when its family has no such function.
Service find(uint8_t vector, const ServiceCall& c)
{
    switch (vector) {
    case 0x21:
        return dos_table().run[c.ah()];
    case 0x10:
        if (c.ah() == 0x4F) {
            static const Table vesa = make_table({vesa_functions()});
            return vesa.run[c.al()];
        } else {
            static const Table video = make_table({video_functions()});
            return video.run[c.ah()];
        }
    case 0x33: {
        static const Table mouse = make_table({mouse_functions()});
        return c.ax() < 0x100 ? mouse.run[c.ax()] : nullptr;
    }
    case 0x16: {
        static const Table keyboard = make_table({keyboard_functions()});
        return keyboard.run[c.ah()];
    }
    case 0x1A: {
        static const Table clock = make_table({clock_functions()});
        return clock.run[c.ah()];
    }
    default:
        return nullptr;
    }
}

} // namespace

bool DosMachine::native_service(uint8_t vector)
{
    switch (vector) {
    case 0x10: case 0x11: case 0x12: case 0x16: case 0x1A: case 0x21: case 0x2F: case 0x31: case 0x33:
        return true;
    default:
        return false;
    }
}

const DosMachine::Vector* DosMachine::program_vector(uint8_t vector) const
{
    auto found = vectors_.find(vector);
    if (found == vectors_.end())
        found = vectors_.find(0x100 + vector);
    return found != vectors_.end() && found->second.offset != 0 ? &found->second : nullptr;
}

void DosMachine::serve(uint8_t vector, ServiceCall& c)
{
    if (const Service run = find(vector, c)) {
        run(*this, c);
        return;
    }
    switch (vector) {
    case 0x11: // equipment: an x87, a mouse, 80 x 25 colour, no diskette
        c.set_x(EAX, 0x0026);
        return;
    case 0x12: // conventional memory in KiB
        c.set_x(EAX, 640);
        return;
    case 0x2F: // the multiplex: nothing installed answers, so AL stays 0 (Windows, XMS, DPMI host...)
        return;
    default:
        not_provided(vector, c);
        return;
    }
}

void DosMachine::not_provided(uint8_t vector, ServiceCall& c)
{
    char text[128];
    if (vector == 0x21) {
        // MS-DOS 5 for a function it lacks: AL = 0, the rest as it came, so
        // a probe that sets the carry first (long names) sees it still set.
        std::snprintf(text, sizeof text, "DOS call AX=%04x is not provided: answered as MS-DOS 5 does", c.ax());
        c.set_low(EAX, 0);
        say_once(0x2100000u | c.ax(), text);
        return;
    }
    if (vector == 0x10 || vector == 0x33 || vector == 0x16 || vector == 0x1A) {
        std::snprintf(text, sizeof text, "%s call AX=%04x is not provided: nothing changed, as the %s does",
                      vector == 0x33 ? "mouse driver" : vector == 0x10 ? "video BIOS" : "BIOS", c.ax(),
                      vector == 0x33 ? "driver" : "BIOS");
        say_once(static_cast<uint32_t>(vector) << 16 | c.ax(), text);
        return;
    }
    // Any other vector: the BIOS's default handler, an IRET.
    std::snprintf(text, sizeof text, "interrupt %02x (AX=%04x) has no handler: it returns as the BIOS's IRET does",
                  vector, c.ax());
    say_once(0x1000000u | static_cast<uint32_t>(vector) << 8, text);
}

void DosMachine::say_once(uint32_t key, const std::string& text)
{
    if (config_.strict) {
        char where[32];
        std::snprintf(where, sizeof where, " (at %08x)", cpu.eip);
        stop("stopped: " + text + where);
        return;
    }
    if (!said_.insert(key).second)
        return;
    if (config_.log)
        config_.log(text);
}

void DosMachine::interrupt(Cpu& c, uint8_t vector)
{
    ++outside_events;
    const uint32_t ax = c.regs[EAX] & 0xFFFF;
    last_vector_ = vector;
    last_ax_ = static_cast<uint16_t>(ax);
    last_eip_ = c.eip;
    if (config_.trace && !(vector == 0x21 && (ax >> 8) == 0x2C) && vector != 0x33)
        std::fprintf(stderr, "int %02x ax=%04x bx=%08x cx=%08x dx=%08x eip=%08x\n", vector, ax, c.regs[EBX],
                     c.regs[ECX], c.regs[EDX], c.eip);
    if (vector == 0x08 || vector == 0x4B) // the timer and VDS, asked by INT: nothing to do, as the game counts on
        return;
    if (const Vector* handler = program_vector(vector); handler && !native_service(vector)) {
        // The program's own handler of a vector no service here answers
        // (the user timer tick 1Ch, its own software interrupts): the INT
        // goes there, as through a DOS extender's interrupt table.
        c.enter_interrupt(handler->offset, handler->selector);
        return;
    }
    switch (vector) {
    case 0x1C: // the user timer tick the BIOS's timer handler asks for: an IRET unless the program hooks it
        return;
    case 0x31:
        dpmi_call();
        return;
    case 0x21:
        if (ax == 0xFF00) { // the extender's own presence check (DOS/4G)
            c.regs[EAX] = 1;
            return;
        }
        break;
    default:
        break;
    }
    ServiceCall call = ServiceCall::protected_mode(c);
    serve(vector, call);
    answer(call);
}

bool DosMachine::answer(const ServiceCall& call)
{
    if (call.waiting()) {
        cpu.eip -= 2; // the INT (CD xx) again, after the machine's time has gone on
        cpu.halt();
        return false;
    }
    call.finish(cpu, memory);
    return true;
}

// DPMI 0300h: the real-mode interrupt BL with the registers of the call
// structure. The services of both doors answer it; any other vector goes to
// the real-mode vector table, where nothing but the BIOS's IRET can run.
void DosMachine::simulate_real_mode(uint32_t structure)
{
    const uint8_t vector = static_cast<uint8_t>(cpu.regs[EBX]);
    ServiceCall call = ServiceCall::real_mode(memory, structure);
    if (native_service(vector) && vector != 0x31) { // DPMI is protected mode's alone
        serve(vector, call);
    } else {
        char text[128];
        if (real_vectors_[vector] == bios_iret)
            std::snprintf(text, sizeof text, "real-mode interrupt %02x (AX=%04x) has no handler: it returns as the "
                          "BIOS's IRET does", vector, call.ax());
        else
            std::snprintf(text, sizeof text, "real-mode interrupt %02x (AX=%04x) goes to %04x:%04x, real-mode code "
                          "the machine cannot run: it returns at once", vector, call.ax(), real_vectors_[vector] >> 16,
                          real_vectors_[vector] & 0xFFFF);
        say_once(0x2000000u | static_cast<uint32_t>(vector) << 8, text);
    }
    if (answer(call))
        success();
}

// DPMI 0301h/0302h: a real-mode procedure at the structure's CS:IP. The
// machine has no real-mode processor; what it can answer is a procedure that
// is the entry of one of its own services.
void DosMachine::call_real_mode_procedure(uint32_t structure)
{
    const uint32_t target = static_cast<uint32_t>(memory.read16(structure + 44)) << 16 | memory.read16(structure + 42);
    char text[128];
    std::snprintf(text, sizeof text, "real-mode procedure %04x:%04x cannot run: the machine has no real-mode processor",
                  target >> 16, target & 0xFFFF);
    say_once(0x3000000u | (target & 0xFFFFFF), text);
    success();
}

} // namespace qln::dos
