// Hand-made captured polygons for the output tests.
#pragma once

#include "dos/scene3d/scene3d.h"

namespace qln::dos::test {

// A square of two fan triangles at (x, y) of the given size and depth, full
// light (level 16), in the viewport at the given address; kinds 5 and 11
// spread the 4 x 4 texture at texture over the whole square.
inline Scene3D::Polygon square(int kind, double x, double y, double size, int32_t z, uint8_t colour, uint32_t viewport,
                               uint32_t texture)
{
    Scene3D::Polygon p;
    p.kind = kind;
    p.colour = colour;
    p.viewport = viewport;
    p.texture = texture;
    p.texture_width = p.texture_height = 4;
    const double corners[4][2] = {{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}};
    for (const auto& c : corners) {
        Scene3D::Vertex v;
        v.u = c[0] > x ? 4 << 16 : 0;
        v.v = c[1] > y ? 4 << 16 : 0;
        v.x = c[0];
        v.y = c[1];
        v.sx = static_cast<int32_t>(c[0]);
        v.sy = static_cast<int32_t>(c[1]);
        v.z = z;
        v.intensity = 16 * 4096;
        p.vertices.push_back(v);
    }
    return p;
}

} // namespace qln::dos::test
