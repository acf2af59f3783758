// The captured frame rasterized at an integer scale with the game's own
// colour rules: shade table, transparent texel 0, blending through the
// game's tables, and the 2D picture kept on top.
#include "dos/scene3d/frame_geometry.h"
#include "dos/scene3d/game_addresses.h"
#include "dos/scene3d/scene3d.h"

#include <cmath>

namespace qln::dos {
using namespace scene3d;

namespace {

// The shade level of an interpolated intensity.
int shade_level(double intensity)
{
    // One level spans 4096 units of intensity, and adding 2048 first rounds to the nearest level:
    // 6143 gives 1, 6144 gives 2. The clamp leaves 33 levels, 0 to 32, which triangle() uses as
    // the row number in the shade table.
    const auto level = static_cast<int64_t>((intensity + 2048) / 4096);
    return static_cast<int>(std::clamp<int64_t>(level, 0, 32));
}

// Working state for one picture. The frame, memory, shade table and the index and coverage buffers
// are references, so they must outlive the Raster; the depth buffer is its own. Results build up
// across triangle() calls, since depth tests and blending read what earlier triangles left behind.
struct Raster {
    const Scene3D::CapturedFrame& frame;
    const machine::Memory& memory;
    const std::vector<uint8_t>& shade;
    bool take_over;
    int scale, x0, y0, width, height;
    std::vector<uint8_t>& index;    // palette index per hi-res pixel
    std::vector<uint8_t>& coverage; // 1 where the 3D drew
    std::vector<float> depth;

    // The destination looked up in table A, the source in table B.
    uint8_t blend(const Scene3D::Polygon& polygon, uint8_t source, uint8_t destination) const
    {
        // Table entries are 16 bits wide, hence the factor of 2. The cast wraps the sum at 65536
        // before it becomes an offset into the colour table.
        const auto sum = static_cast<uint16_t>(memory.read16(polygon.blend_a + 2u * destination) +
                                               memory.read16(polygon.blend_b + 2u * source));
        return memory.read8(Scene3D::load_bias + colour_table + sum);
    }

    void triangle(const Scene3D::Polygon& polygon, int ox, int oy, const Scene3D::Vertex* v[3])
    {
        // Vertices are moved from their viewport to the picture's corner and enlarged. With scale
        // 3, x = 10.5 and ox - x0 = 2, X is 31.5 + 6 = 37.5.
        double X[3], Y[3];
        for (int i = 0; i < 3; ++i) {
            X[i] = scale * v[i]->x + scale * (ox - x0);
            Y[i] = scale * v[i]->y + scale * (oy - y0);
        }
        // Twice the signed area. A triangle of almost no area covers nothing worth drawing and is
        // dropped; the sign depends on the winding, and both windings are drawn.
        const double area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
        if (std::fabs(area) < 1e-9)
            return;
        // The bounds are cut to the picture, which keeps the buffer indices below in range. A
        // triangle wholly outside gives an empty loop.
        const int left = std::max(0, static_cast<int>(std::floor(std::min({X[0], X[1], X[2]}))));
        const int right = std::min(width - 1, static_cast<int>(std::ceil(std::max({X[0], X[1], X[2]}))));
        const int top = std::max(0, static_cast<int>(std::floor(std::min({Y[0], Y[1], Y[2]}))));
        const int bottom = std::min(height - 1, static_cast<int>(std::ceil(std::max({Y[0], Y[1], Y[2]}))));
        const std::vector<uint8_t>* snapshot =
            polygon.snapshot >= 0 ? &frame.snapshots[static_cast<size_t>(polygon.snapshot)] : nullptr;
        for (int k = top; k <= bottom; ++k) {
            const double py = k + 0.5;
            for (int j = left; j <= right; ++j) {
                const double px = j + 0.5;
                // Each weight is twice the signed area of the triangle formed by the pixel centre
                // and the edge opposite that vertex. Inside, all three share the sign of the whole
                // area, so flipping them for a negative area lets one test serve both windings.
                double w2 = (X[0] - px) * (Y[1] - py) - (Y[0] - py) * (X[1] - px);
                double w0 = (Y[2] - py) * (X[1] - px) - (Y[1] - py) * (X[2] - px);
                double w1 = (Y[0] - py) * (X[2] - px) - (X[0] - px) * (Y[2] - py);
                if (area < 0) {
                    w0 = -w0;
                    w1 = -w1;
                    w2 = -w2;
                }
                const double sum = w0 + w1 + w2;
                // A weight of zero still counts as inside, so no gap opens along an edge shared by
                // two triangles. Writing the last test as !(sum > 0) also rejects NaN before the
                // division.
                if (w0 < 0 || w1 < 0 || w2 < 0 || !(sum > 0))
                    continue;
                w0 /= sum;
                w1 /= sum;
                w2 /= sum;
                const size_t at = static_cast<size_t>(k) * static_cast<size_t>(width) + static_cast<size_t>(j);
                // The larger z wins. The buffer starts at 0, so z must be positive to show, and on
                // a tie the earlier pixel stays, which keeps a shared edge of equal depth from
                // being blended twice.
                const auto r = static_cast<float>(v[0]->z * w0 + v[1]->z * w1 + v[2]->z * w2);
                if (!(r > depth[at]))
                    continue;
                const int level = shade_level(v[0]->intensity * w0 + v[1]->intensity * w1 + v[2]->intensity * w2);
                uint8_t colour;
                if (polygon.kind == 7) {
                    colour = shade[static_cast<size_t>(level) * 256 + polygon.colour];
                } else {
                    // Texture coordinates carry 16 fractional bits: 163840 is 2.5 and selects
                    // column 2. Values below 1 fall on row or column 0, so the offset never goes
                    // before the start of the texture.
                    const auto column = static_cast<int64_t>((v[0]->u * w0 + v[1]->u * w1 + v[2]->u * w2) * 0x1p-16);
                    const auto row = static_cast<int64_t>((v[0]->v * w0 + v[1]->v * w1 + v[2]->v * w2) * 0x1p-16);
                    const uint32_t texel_at =
                        polygon.texture +
                        (row >= 1 ? static_cast<uint32_t>(row) * static_cast<uint32_t>(polygon.texture_width) : 0) +
                        (column >= 1 ? static_cast<uint32_t>(column) : 0);
                    const uint8_t texel = memory.read8(texel_at);
                    // This skip must come before the depth write, or a transparent texel would
                    // hide what is drawn behind it later. Kind 11 also uses its texels unshaded.
                    if (polygon.kind == 11 && texel == 0)
                        continue;
                    colour = polygon.kind == 11 ? texel : shade[static_cast<size_t>(level) * 256 + texel];
                }
                // Depth is stored even if the check below rejects the pixel, so a polygon farther
                // back cannot fill the place where the nearer one is hidden by 2D.
                depth[at] = r;
                // The game pixel under this enlarged one, in rows of 640: with scale 3 and y0 =
                // 100, k = 7 falls in game row 102.
                const size_t low = static_cast<size_t>(k / scale + y0) * 640 + static_cast<size_t>(j / scale + x0);
                if (take_over && snapshot && (*snapshot)[low] != frame.screen[low])
                    continue; // 2D drawn over the scene since its viewport began
                // A zero blend_a marks an opaque polygon. Otherwise the colour mixes with what
                // index holds at this moment, background or earlier polygons, so the drawing order
                // matters.
                if (polygon.blend_a != 0)
                    colour = blend(polygon, colour, index[at]);
                index[at] = colour;
                coverage[at] = 1;
            }
        }
    }
};

} // namespace

bool Scene3D::render_software(const CapturedFrame& frame, int scale, const uint8_t* current, const uint32_t* palette,
                              std::vector<uint32_t>& pixels, Rectangle& rectangle) const
{
    // Guest memory is read throughout the work, so a page fault can surface midway. It is reported
    // and turned into false with pixels emptied, leaving no half-made picture.
    try {
        return rasterize(frame, scale, current, palette, pixels, rectangle);
    } catch (const machine::PageFault& fault) {
        pixels.clear();
        report_fault(fault);
        return false;
    }
}

bool Scene3D::rasterize(const CapturedFrame& frame, int scale, const uint8_t* current, const uint32_t* palette,
                        std::vector<uint32_t>& pixels, Rectangle& rectangle) const
{
    if (frame.polygons.empty() || frame.screen.size() != screen_size)
        return false;
    // The box gathers the vertices of each polygon whose viewport has an origin, so the output
    // covers just the part of the screen the scene can touch. Its corners are inclusive, hence the
    // + 1 in the sizes below.
    Box box;
    for (const Polygon& polygon : frame.polygons) {
        int ox, oy;
        if (viewport_origin(frame, polygon, ox, oy))
            for (const Vertex& v : polygon.vertices)
                box.add(v, ox, oy);
    }
    box.clip();
    if (box.empty())
        return false;
    rectangle = {box.x0, box.y0, box.x1 - box.x0 + 1, box.y1 - box.y0 + 1};
    const int width = rectangle.w * scale, height = rectangle.h * scale;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);

    // The background: the back buffer as it was before the scene's last
    // viewport began. Without take-over the game drew the polygons itself,
    // and the later snapshots hold its low-res drawing of them: translucent
    // polygons would then blend over themselves. The first snapshot, taken
    // before the first polygon, holds none of them.
    const std::vector<uint8_t>& background = frame.snapshots.empty() ? frame.screen
                                             : take_over_            ? frame.snapshots.back()
                                                                     : frame.snapshots.front();
    // Each game pixel of the background is repeated scale times across and down, giving blend() a
    // destination where no polygon has been drawn yet.
    std::vector<uint8_t> index(count), coverage(count, 0);
    for (int i = 0; i < height; ++i)
        for (int j = 0; j < width; ++j)
            index[static_cast<size_t>(i) * static_cast<size_t>(width) + static_cast<size_t>(j)] =
                background[static_cast<size_t>(i / scale + box.y0) * 640 + static_cast<size_t>(j / scale + box.x0)];
    std::vector<uint8_t> shade(shade_size);
    memory_.read_block(load_bias + shade_table, shade.data(), shade_size);

    Raster raster{frame, memory_, shade, take_over_, scale, box.x0, box.y0, width, height, index, coverage,
                  std::vector<float>(count, 0.0f)};
    for (const Polygon& polygon : frame.polygons) {
        int ox, oy;
        if (!viewport_origin(frame, polygon, ox, oy) || polygon.vertices.size() < 3)
            continue;
        // The polygon is split into a fan around vertex 0: five vertices give (0,1,2), (0,2,3) and
        // (0,3,4).
        for (size_t i = 1; i + 1 < polygon.vertices.size(); ++i) {
            const Vertex* v[3] = {&polygon.vertices[0], &polygon.vertices[i], &polygon.vertices[i + 1]};
            raster.triangle(polygon, ox, oy, v);
        }
    }

    pixels.assign(count, 0);
    for (int i = 0; i < height; ++i)
        for (int j = 0; j < width; ++j) {
            const size_t at = static_cast<size_t>(i) * static_cast<size_t>(width) + static_cast<size_t>(j);
            const size_t low = static_cast<size_t>(i / scale + box.y0) * 640 + static_cast<size_t>(j / scale + box.x0);
            // Pixels stay 0 where no polygon drew, and also where the current screen differs from
            // the captured one, since something was drawn there afterwards. A null current turns
            // the second check off.
            if (coverage[at] && (!current || current[low] == frame.screen[low]))
                pixels[at] = palette[index[at]];
        }
    return true;
}

} // namespace qln::dos
