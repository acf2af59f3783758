// Where a captured polygon lies on the screen: its viewport's origin, and
// the box around a frame's polygons; and how opaque its blend makes it.
#pragma once

#include "dos/scene3d/game_addresses.h"
#include "dos/scene3d/scene3d.h"

#include <algorithm>
#include <cmath>

namespace qln::dos::scene3d {

// The viewport's origin in the 640 x 480 screen; false for a viewport before
// the back buffer, which nothing draws.
inline bool viewport_origin(const Scene3D::CapturedFrame& frame, const Scene3D::Polygon& polygon, int& ox, int& oy)
{
    const int64_t d = int64_t{polygon.viewport} - int64_t{frame.back_buffer};
    if (d < 0)
        return false;
    ox = static_cast<int>(d % 640);
    oy = static_cast<int>(d / 640);
    return true;
}

// The share of a translucent polygon's own colour, by which of the 64 blend
// levels its source table is; 1 for an opaque polygon.
inline float blend_alpha(const Scene3D::Polygon& polygon)
{
    return polygon.blend_b == 0
               ? 1.0f
               : static_cast<float>((polygon.blend_b - Scene3D::load_bias - blend_tables) >> 9) / 64.0f;
}

// A box of low-res pixels, widened by each vertex with a pixel's margin.
struct Box {
    int x0 = 640, y0 = 480, x1 = -1, y1 = -1;

    void add(const Scene3D::Vertex& v, int ox, int oy)
    {
        x0 = std::min(x0, ox - 1 + static_cast<int>(std::floor(v.x)));
        y0 = std::min(y0, oy - 1 + static_cast<int>(std::floor(v.y)));
        x1 = std::max(x1, ox + 1 + static_cast<int>(std::ceil(v.x)));
        y1 = std::max(y1, oy + 1 + static_cast<int>(std::ceil(v.y)));
    }
    void clip()
    {
        x0 = std::max(x0, 0);
        y0 = std::max(y0, 0);
        x1 = std::min(x1, 639);
        y1 = std::min(y1, 479);
    }
    bool empty() const { return x1 < x0 || y1 < y0; }
};

} // namespace qln::dos::scene3d
