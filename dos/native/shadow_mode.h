// How a native re-write of a game function runs: not at all, beside the
// game's own code with the results compared, or instead of it.
#pragma once

namespace qln::dos {

enum class ShadowMode : int { Off = 0, Shadow = 1, Replace = 2 };

inline const char* mode_name(ShadowMode mode)
{
    switch (mode) {
    case ShadowMode::Shadow: return "shadow";
    case ShadowMode::Replace: return "replace";
    default: return "off";
    }
}

} // namespace qln::dos
