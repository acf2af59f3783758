// SDL's X11 code has been seen to send a request about a window that was
// already gone as Quillon ended (X_TranslateCoords, BadWindow): Xlib's
// default handler then turned a clean exit into a failed one. libX11 is
// reached through the copy SDL loaded, so Quillon itself needs no X11.
#include "app/x11_errors.h"

#if defined(__linux__)
#include "app/log.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdio>

namespace qln {
namespace {

using ErrorHandler = int (*)(Display*, XErrorEvent*);
ErrorHandler before = nullptr;

int on_x11_error(Display* display, XErrorEvent* error)
{
    if (error->error_code == BadWindow || error->error_code == BadDrawable) {
        char line[120];
        std::snprintf(line, sizeof line, "X11: request %u about window %lx, which is gone: ignored",
                      static_cast<unsigned>(error->request_code), static_cast<unsigned long>(error->resourceid));
        log_line(line);
        return 0;
    }
    return before ? before(display, error) : 0;
}

} // namespace

void forgive_x11_errors_about_gone_windows()
{
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!x11)
        return; // SDL uses no X11 here
    if (auto set = reinterpret_cast<ErrorHandler (*)(ErrorHandler)>(dlsym(x11, "XSetErrorHandler"))) {
        const ErrorHandler old = set(on_x11_error);
        if (old != on_x11_error)
            before = old;
    }
    dlclose(x11); // SDL keeps it loaded
}

} // namespace qln
#else
namespace qln {
void forgive_x11_errors_about_gone_windows() {}
} // namespace qln
#endif
