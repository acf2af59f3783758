// SDL scancodes to PC keyboard scan codes (set 1). Codes with 0x100 are
// extended keys, sent as 0xE0 and then the low byte; 0 is not sent.
#pragma once

#include <cstdint>

namespace qln {

uint16_t pc_scan_code(int sdl_scancode);

} // namespace qln
