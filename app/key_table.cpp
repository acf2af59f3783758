#include "app/key_table.h"

namespace qln {

uint16_t pc_scan_code(int s)
{
    // A..Z in SDL order (4..29), as the US layout's make codes.
    static constexpr uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                            0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                            0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    // Return, Escape, Backspace, Tab, Space, Minus, Equals, [, ], Backslash (40..49)
    static constexpr uint8_t controls[10] = {0x1C, 0x01, 0x0E, 0x0F, 0x39, 0x0C, 0x0D, 0x1A, 0x1B, 0x2B};
    // Semicolon, Apostrophe, Grave, Comma, Period, Slash, Caps Lock (51..57)
    static constexpr uint8_t punctuation[7] = {0x27, 0x28, 0x29, 0x33, 0x34, 0x35, 0x3A};
    // Insert, Home, Page Up, Delete, End, Page Down, Right, Left, Down, Up (73..82)
    static constexpr uint16_t navigation[10] = {0x152, 0x147, 0x149, 0x153, 0x14F,
                                                0x151, 0x14D, 0x14B, 0x150, 0x148};
    // Keypad Divide, Multiply, Minus, Plus, Enter (84..88)
    static constexpr uint16_t keypad_operators[5] = {0x135, 0x37, 0x4A, 0x4E, 0x11C};
    // Keypad 1..9, 0, Period (89..99)
    static constexpr uint8_t keypad[11] = {0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49, 0x52, 0x53};
    // Left Ctrl, Shift, Alt (224..226); Right Ctrl, Shift, Alt (228..230)
    static constexpr uint16_t modifiers[7] = {0x1D, 0x2A, 0x38, 0, 0x11D, 0x36, 0x138};

    if (s >= 4 && s <= 29)
        return letters[s - 4];
    if (s >= 30 && s <= 39)
        return static_cast<uint16_t>(s - 28);
    if (s >= 40 && s <= 49)
        return controls[s - 40];
    if (s >= 51 && s <= 57)
        return punctuation[s - 51];
    if (s >= 58 && s <= 67)
        return static_cast<uint16_t>(s + 1);
    if (s >= 73 && s <= 82)
        return navigation[s - 73];
    if (s >= 84 && s <= 88)
        return keypad_operators[s - 84];
    if (s >= 89 && s <= 99)
        return keypad[s - 89];
    if (s >= 224 && s <= 230)
        return modifiers[s - 224];
    return 0;
}

} // namespace qln
