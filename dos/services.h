// The tables of the software-interrupt services: one family a file, each row
// a function number, what it does and the code that answers it. Both doors
// (an INT in protected mode, DPMI 0300h from real mode) look a call up here.
#pragma once

#include "dos/service_call.h"

#include <cstdint>
#include <span>

namespace qln::dos {

class DosMachine;

using Service = void (*)(DosMachine&, ServiceCall&);

struct ServiceRow {
    uint16_t function; // AH, or AX where the family is chosen by AX (VESA, the mouse)
    const char* what;
    Service run;
};

// INT 21h by AH.
std::span<const ServiceRow> dos_console_functions(); // dos_console.cpp
std::span<const ServiceRow> dos_file_functions();    // dos_files.cpp
std::span<const ServiceRow> dos_disk_functions();    // dos_disk.cpp
std::span<const ServiceRow> dos_system_functions();  // dos_system.cpp
std::span<const ServiceRow> dos_country_functions(); // dos_country.cpp
// INT 10h by AH, and VESA's 4Fh by AX (video_bios.cpp).
std::span<const ServiceRow> video_functions();
std::span<const ServiceRow> vesa_functions();
// INT 33h by AX (mouse_driver.cpp).
std::span<const ServiceRow> mouse_functions();
// INT 16h by AH (bios_keyboard.cpp), INT 1Ah by AH (bios_clock.cpp).
std::span<const ServiceRow> keyboard_functions();
std::span<const ServiceRow> clock_functions();

} // namespace qln::dos
