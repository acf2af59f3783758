/*
 * Checks the key table by passing SDL scancodes to pc_scan_code and comparing the PC scan codes
 * that come back. One table holds plain keys, extended keys and keys that must give zero.
 */
#include "app/key_table.h"

#include <SDL3/SDL_scancode.h>
#include <gtest/gtest.h>

namespace qln {
namespace {

TEST(KeyTable, ScanCodeSetOne)
{
    // A value above 0xFF marks an extended key: SDL_SCANCODE_RIGHT gives 0x14D, which stands for
    // the bytes E0 4D. That bit keeps keypad 1 (0x4F) and keypad Enter (0x11C) apart from their
    // extended or plain twins.
    const std::pair<int, uint16_t> cases[] = {
        {SDL_SCANCODE_A, 0x1E},       {SDL_SCANCODE_Z, 0x2C},      {SDL_SCANCODE_Q, 0x10},
        {SDL_SCANCODE_1, 0x02},       {SDL_SCANCODE_0, 0x0B},      {SDL_SCANCODE_RETURN, 0x1C},
        {SDL_SCANCODE_ESCAPE, 0x01},  {SDL_SCANCODE_SPACE, 0x39},  {SDL_SCANCODE_BACKSLASH, 0x2B},
        {SDL_SCANCODE_SEMICOLON, 0x27}, {SDL_SCANCODE_CAPSLOCK, 0x3A}, {SDL_SCANCODE_F1, 0x3B},
        {SDL_SCANCODE_F10, 0x44},     {SDL_SCANCODE_INSERT, 0x152}, {SDL_SCANCODE_RIGHT, 0x14D},
        {SDL_SCANCODE_UP, 0x148},     {SDL_SCANCODE_KP_DIVIDE, 0x135}, {SDL_SCANCODE_KP_ENTER, 0x11C},
        {SDL_SCANCODE_KP_1, 0x4F},    {SDL_SCANCODE_KP_PERIOD, 0x53}, {SDL_SCANCODE_LCTRL, 0x1D},
        {SDL_SCANCODE_LSHIFT, 0x2A},  {SDL_SCANCODE_RALT, 0x138},  {SDL_SCANCODE_RCTRL, 0x11D},
        {SDL_SCANCODE_F11, 0},        {SDL_SCANCODE_F12, 0},       {SDL_SCANCODE_PRINTSCREEN, 0},
        {SDL_SCANCODE_LGUI, 0},       {SDL_SCANCODE_NONUSBACKSLASH, 0},
    };
    // The scancode is printed on failure because the loop reports the same source line for every
    // pair.
    for (auto [sdl, pc] : cases)
        EXPECT_EQ(pc_scan_code(sdl), pc) << "SDL scancode " << sdl;
}

} // namespace
} // namespace qln
