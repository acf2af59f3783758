// How the 640 x 480 picture fills the window: where it goes and how its
// pixels are enlarged. Plain arithmetic, shared by both presenters.
#pragma once

#include <string>

namespace qln {

enum class Scaling {
    sharp,   // the largest 4:3 area; each game pixel keeps its colour inside, only its edges blend
    nearest, // the largest 4:3 area, nearest-neighbour
    smooth,  // the largest 4:3 area, bilinear
    integer, // the largest whole multiple, centred, with black borders
};

inline constexpr struct {
    const char* name;
    Scaling scaling;
} scaling_names[] = {{"sharp", Scaling::sharp}, {"nearest", Scaling::nearest}, {"smooth", Scaling::smooth},
                     {"integer", Scaling::integer}};

// The setting's name ("sharp", "nearest", "smooth", "integer"); false for any other.
inline bool scaling_from_name(const std::string& name, Scaling& scaling)
{
    for (const auto& n : scaling_names)
        if (name == n.name) {
            scaling = n.scaling;
            return true;
        }
    return false;
}

// The picture's place in an output of w x h pixels, from the top left. The
// 4:3 area gives a spare row to the bottom margin; integer scaling falls
// back to it when not even one whole multiple fits.
struct Placement {
    int x = 0, y = 0, w = 0, h = 0;
};
Placement place_picture(int w, int h, Scaling scaling);

inline const char* scaling_name(Scaling scaling)
{
    for (const auto& n : scaling_names)
        if (n.scaling == scaling)
            return n.name;
    return "sharp";
}

} // namespace qln
