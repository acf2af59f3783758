/*
 * Asks the operating system directly whether Shift is down and keeps nothing between calls. On
 * Windows that is a single key-state call; elsewhere a display connection is opened, read and
 * closed within the call. A missing library, function or display counts as Shift not held.
 */
#include "app/shift_key.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>

#include <initializer_list>
#endif

namespace qln {

bool shift_held()
{
#ifdef _WIN32
    // The top bit of the 16-bit result means down now; the other bits are masked away.
    return (GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0;
#else
    // X11's keymap, when there is a display; the library is loaded only for this.
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (!x11)
        return false;
    using OpenDisplay = void* (*)(const char*);
    using QueryKeymap = int (*)(void*, char*);
    using KeysymToKeycode = unsigned char (*)(void*, unsigned long);
    using CloseDisplay = int (*)(void*);
    const auto open = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
    const auto query = reinterpret_cast<QueryKeymap>(dlsym(x11, "XQueryKeymap"));
    const auto to_keycode = reinterpret_cast<KeysymToKeycode>(dlsym(x11, "XKeysymToKeycode"));
    const auto close = reinterpret_cast<CloseDisplay>(dlsym(x11, "XCloseDisplay"));
    bool held = false;
    // All four are needed before a display is opened, so one that opens can also be closed.
    if (open && query && to_keycode && close) {
        if (void* display = open(nullptr)) {
            char keys[32] = {};
            query(display, keys);
            for (unsigned long keysym : {0xFFE1ul, 0xFFE2ul}) { // Shift_L, Shift_R
                const unsigned code = to_keycode(display, keysym);
                // The keymap has one bit per keycode, eight to a byte: keycode 50 is byte 6, bit
                // 2. Keycode 0 means the keyboard has no such key.
                if (code && (keys[code / 8] >> (code % 8)) & 1)
                    held = true;
            }
            close(display);
        }
    }
    dlclose(x11);
    return held;
#endif
}

} // namespace qln
