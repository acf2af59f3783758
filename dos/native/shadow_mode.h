// How a native re-write of a game function runs: not at all, beside the
// game's own code with the results compared, or instead of it.
#pragma once

namespace qln::dos {

enum class ShadowMode : int { Off = 0, Shadow = 1, Replace = 2 };

} // namespace qln::dos
