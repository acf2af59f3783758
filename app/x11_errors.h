// X11 protocol errors that must not end Quillon.
#pragma once

namespace qln {

// Xlib's own handler ends the process at any protocol error. Once SDL has
// opened its X11 display (after SDL_Init), errors about a window or drawable
// that is already gone are logged and forgotten instead; any other still
// goes to the handler before. Does nothing where SDL does not use X11.
void forgive_x11_errors_about_gone_windows();

} // namespace qln
