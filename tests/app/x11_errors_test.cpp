// An X11 request about a window that is gone, as SDL's X11 code has sent
// one at exit: Quillon goes on (Xlib's own handler would end it).
#include "app/x11_errors.h"

#include <SDL3/SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace qln {
namespace {

TEST(X11Errors, ARequestAboutAGoneWindowIsForgiven)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs on a display (tests/support/with_display.sh)";
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    forgive_x11_errors_about_gone_windows();
    SDL_Window* window = SDL_CreateWindow("x11_errors_test", 64, 64, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    const SDL_PropertiesID properties = SDL_GetWindowProperties(window);
    void* display = SDL_GetPointerProperty(properties, SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr);
    // The number has to be read before the window is destroyed, because its properties go with it.
    const auto gone = static_cast<unsigned long>(SDL_GetNumberProperty(properties, SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
    ASSERT_NE(display, nullptr);
    ASSERT_NE(gone, 0u);
    SDL_DestroyWindow(window);

    // RTLD_NOLOAD opens nothing new: it gives a handle only if the library is already in the
    // process. The calls below therefore go through the copy in use there, and a null handle means
    // it was not loaded.
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(x11, nullptr);
    using Translate = int (*)(void*, unsigned long, unsigned long, int, int, int*, int*, unsigned long*);
    using Sync = int (*)(void*, int);
    using Root = unsigned long (*)(void*);
    // The functions are found by name and typed by hand, so no Xlib header is needed; Xlib's
    // window numbers are unsigned long.
    const auto translate = reinterpret_cast<Translate>(dlsym(x11, "XTranslateCoordinates"));
    const auto sync = reinterpret_cast<Sync>(dlsym(x11, "XSync"));
    const auto root = reinterpret_cast<Root>(dlsym(x11, "XDefaultRootWindow"));
    ASSERT_TRUE(translate && sync && root);
    int x = 0, y = 0;
    unsigned long child = 0;
    // This request has a reply, so Xlib waits for the server and meets the error inside the call.
    translate(display, gone, root(display), 1, 1, &x, &y, &child);
    // XSync waits until the server has dealt with all requests sent, so an error still on its way
    // arrives before SDL shuts down.
    sync(display, 0);
    dlclose(x11);
    SDL_Quit();
    SUCCEED() << "still running after the error";
}

} // namespace
} // namespace qln
