// Whether Shift is held right now, asked of the operating system (there is
// no window, and no SDL keyboard state, when the program starts).
#pragma once

namespace qln {

bool shift_held();

} // namespace qln
