/*
 * Fits the 4:3 picture into an output by integer arithmetic: 1366 x 768 gives 1024 x 768 at x 171,
 * or 640 x 480 in integer scaling.
 */
#include "present/scaling.h"

#include <algorithm>

namespace qln {

Placement place_picture(int w, int h, Scaling scaling)
{
    Placement p;
    const int k = std::min(w / 640, h / 480);
    if (scaling == Scaling::integer && k >= 1) {
        p.w = 640 * k;
        p.h = 480 * k;
    } else if (h * 4 < w * 3) {
        p.h = h;
        p.w = h * 4 / 3;
    } else {
        p.w = w;
        p.h = w * 3 / 4;
    }
    p.x = (w - p.w) / 2;
    p.y = (h - p.h) / 2;
    return p;
}

} // namespace qln
