// The captured frame rasterized at an integer scale with the game's own
// colour rules: shade table, transparent texel 0, blending through the
// game's tables, and the 2D picture kept on top. Textures may be filtered
// (after those rules, on colours) or replaced by a texture pack's pictures.
#include "dos/scene3d/frame_geometry.h"
#include "dos/scene3d/game_addresses.h"
#include "dos/scene3d/scene3d.h"

#include <array>
#include <cmath>
#include <map>
#include <tuple>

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

// The four texels around (x, y), in texel units with centres at .5, clamped
// to a width x height picture, mixed by their share and opacity: colours
// from clear texels never bleed in. tap(column, row) gives a texel's ARGB.
// False where the mix is more clear than opaque.
template <typename Tap>
bool bilinear(double x, double y, int32_t width, int32_t height, const Tap& tap, uint32_t& out)
{
    const double sx = std::clamp(x - 0.5, -1.0, static_cast<double>(width));
    const double sy = std::clamp(y - 0.5, -1.0, static_cast<double>(height));
    const double left = std::floor(sx), top = std::floor(sy);
    const double fx = sx - left, fy = sy - top;
    const auto column = [&](double c) { return static_cast<int32_t>(std::clamp(c, 0.0, width - 1.0)); };
    const auto row = [&](double r) { return static_cast<int32_t>(std::clamp(r, 0.0, height - 1.0)); };
    const int32_t c[2] = {column(left), column(left + 1)}, r[2] = {row(top), row(top + 1)};
    const double share[2][2] = {{(1 - fx) * (1 - fy), fx * (1 - fy)}, {(1 - fx) * fy, fx * fy}};
    double opacity = 0, sum[3] = {};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            const uint32_t texel = tap(c[j], r[i]);
            const double a = share[i][j] * (texel >> 24) / 255.0;
            opacity += a;
            for (int k = 0; k < 3; ++k)
                sum[k] += a * (texel >> (16 - 8 * k) & 0xFF);
        }
    if (opacity < 0.5)
        return false;
    out = 0xFF000000u;
    for (int k = 0; k < 3; ++k) // rounded to nearest: the sums are never negative
        out |= static_cast<uint32_t>(std::min(255.0, sum[k] / opacity) + 0.5) << (16 - 8 * k);
    return true;
}

// Each channel of an ARGB colour times the light's, opaque.
uint32_t lit(uint32_t colour, const std::array<float, 3>& light)
{
    uint32_t out = 0xFF000000u;
    for (int k = 0; k < 3; ++k) {
        const float c = static_cast<float>(colour >> (16 - 8 * k) & 0xFF) * light[static_cast<size_t>(k)];
        out |= static_cast<uint32_t>(std::lround(std::min(255.0f, c))) << (16 - 8 * k);
    }
    return out;
}

// A share alpha of source over destination, per channel, opaque.
uint32_t mix(uint32_t source, uint32_t destination, float alpha)
{
    uint32_t out = 0xFF000000u;
    for (int k = 0; k < 3; ++k) {
        const int shift = 16 - 8 * k;
        const float c = alpha * static_cast<float>(source >> shift & 0xFF) +
                        (1 - alpha) * static_cast<float>(destination >> shift & 0xFF);
        out |= static_cast<uint32_t>(std::lround(c)) << shift;
    }
    return out;
}

struct Raster {
    const Scene3D::CapturedFrame& frame;
    const machine::Memory& memory;
    const std::vector<uint8_t>& shade;
    const uint32_t* palette;
    const Scene3D::TextureLook& look;
    const Scene3D::ShadeLight& light;
    bool take_over;
    int scale, x0, y0, width, height;
    std::vector<uint8_t>& index;    // palette index per hi-res pixel
    std::vector<uint32_t>& colour;  // ARGB per hi-res pixel, where covered
    std::vector<uint8_t>& coverage; // 1 where the 3D drew
    std::vector<float> depth;
    // The polygon's texture: its texels read once for the frame (null when
    // its size is no texture's), and its replacement from the pack.
    const uint8_t* texels = nullptr;
    const Scene3D::Replacement* replacement = nullptr;

    // The destination looked up in table A, the source in table B.
    uint8_t blend(const Scene3D::Polygon& polygon, uint8_t source, uint8_t destination) const
    {
        // Table entries are 16 bits wide, hence the factor of 2. The cast wraps the sum at 65536
        // before it becomes an offset into the colour table.
        const auto sum = static_cast<uint16_t>(memory.read16(polygon.blend_a + 2u * destination) +
                                               memory.read16(polygon.blend_b + 2u * source));
        return memory.read8(Scene3D::load_bias + colour_table + sum);
    }

    uint8_t texel(const Scene3D::Polygon& polygon, int64_t column, int64_t row) const
    {
        return memory.read8(polygon.texture +
                            (row >= 1 ? static_cast<uint32_t>(row) * static_cast<uint32_t>(polygon.texture_width) : 0) +
                            (column >= 1 ? static_cast<uint32_t>(column) : 0));
    }

    // The game's colour rules for one texel over destination index d: the
    // shade level (but kind 11), the blend, the palette; 0 (clear) for texel
    // 0 of kind 11.
    uint32_t game_colour(const Scene3D::Polygon& polygon, uint8_t t, int level, uint8_t d) const
    {
        if (polygon.kind == 11 && t == 0)
            return 0;
        uint8_t i = polygon.kind == 11 ? t : shade[static_cast<size_t>(level) * 256 + t];
        if (polygon.blend_a != 0)
            i = blend(polygon, i, d);
        return 0xFF000000u | (palette[i] & 0xFFFFFFu);
    }

    // A sampled texel at (u, v) in texel units, filtered or from the pack,
    // as it lands over pixel at; false where it is clear.
    bool sampled(const Scene3D::Polygon& polygon, double u, double v, int level, size_t at, uint32_t& out) const
    {
        if (!replacement) {
            const auto tap = [&](int32_t c, int32_t r) {
                const uint8_t t = texels ? texels[static_cast<size_t>(r) * static_cast<size_t>(polygon.texture_width) +
                                                  static_cast<size_t>(c)]
                                         : texel(polygon, c, r);
                return game_colour(polygon, t, level, index[at]);
            };
            return bilinear(u, v, polygon.texture_width, polygon.texture_height, tap, out);
        }
        const Scene3D::Replacement& picture = *replacement;
        const double x = u * picture.width / polygon.texture_width, y = v * picture.height / polygon.texture_height;
        const auto tap = [&](int32_t c, int32_t r) {
            return picture.pixels[static_cast<size_t>(r) * static_cast<size_t>(picture.width) + static_cast<size_t>(c)];
        };
        if (look.linear) {
            if (!bilinear(x, y, picture.width, picture.height, tap, out))
                return false;
        } else {
            out = tap(static_cast<int32_t>(std::clamp(std::floor(x), 0.0, picture.width - 1.0)),
                      static_cast<int32_t>(std::clamp(std::floor(y), 0.0, picture.height - 1.0)));
            if (out >> 24 < 0x80)
                return false;
        }
        if (polygon.kind != 11)
            out = lit(out, light[static_cast<size_t>(level)]);
        if (polygon.blend_a != 0)
            out = mix(out, coverage[at] ? colour[at] : palette[index[at]], blend_alpha(polygon));
        out |= 0xFF000000u;
        return true;
    }

    void triangle(const Scene3D::Polygon& polygon, int ox, int oy, const Scene3D::Vertex* v[3])
    {
        double X[3], Y[3];
        for (int i = 0; i < 3; ++i) {
            X[i] = scale * v[i]->x + scale * (ox - x0);
            Y[i] = scale * v[i]->y + scale * (oy - y0);
        }
        const double area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
        if (std::fabs(area) < 1e-9)
            return;
        const int left = std::max(0, static_cast<int>(std::floor(std::min({X[0], X[1], X[2]}))));
        const int right = std::min(width - 1, static_cast<int>(std::ceil(std::max({X[0], X[1], X[2]}))));
        const int top = std::max(0, static_cast<int>(std::floor(std::min({Y[0], Y[1], Y[2]}))));
        const int bottom = std::min(height - 1, static_cast<int>(std::ceil(std::max({Y[0], Y[1], Y[2]}))));
        const std::vector<uint8_t>* snapshot =
            polygon.snapshot >= 0 ? &frame.snapshots[static_cast<size_t>(polygon.snapshot)] : nullptr;
        // The game's own sampling: the texel the position falls in, as indices.
        const bool plain = polygon.kind == 7 || (!look.linear && !replacement) || polygon.texture_width < 1 ||
                           polygon.texture_height < 1;
        for (int k = top; k <= bottom; ++k) {
            const double py = k + 0.5;
            for (int j = left; j <= right; ++j) {
                const double px = j + 0.5;
                double w2 = (X[0] - px) * (Y[1] - py) - (Y[0] - py) * (X[1] - px);
                double w0 = (Y[2] - py) * (X[1] - px) - (Y[1] - py) * (X[2] - px);
                double w1 = (Y[0] - py) * (X[2] - px) - (X[0] - px) * (Y[2] - py);
                if (area < 0) {
                    w0 = -w0;
                    w1 = -w1;
                    w2 = -w2;
                }
                const double sum = w0 + w1 + w2;
                if (w0 < 0 || w1 < 0 || w2 < 0 || !(sum > 0))
                    continue;
                w0 /= sum;
                w1 /= sum;
                w2 /= sum;
                const size_t at = static_cast<size_t>(k) * static_cast<size_t>(width) + static_cast<size_t>(j);
                const auto r = static_cast<float>(v[0]->z * w0 + v[1]->z * w1 + v[2]->z * w2);
                if (!(r > depth[at]))
                    continue;
                const int level = shade_level(v[0]->intensity * w0 + v[1]->intensity * w1 + v[2]->intensity * w2);
                uint8_t chosen = 0;   // the palette index the game would draw
                bool indexed = true;  // whether it draws one here
                uint32_t filtered = 0;
                if (polygon.kind == 7) {
                    chosen = shade[static_cast<size_t>(level) * 256 + polygon.colour];
                } else {
                    const double u = (v[0]->u * w0 + v[1]->u * w1 + v[2]->u * w2) * 0x1p-16;
                    const double t = (v[0]->v * w0 + v[1]->v * w1 + v[2]->v * w2) * 0x1p-16;
                    const auto column = static_cast<int64_t>(u), row = static_cast<int64_t>(t);
                    const uint8_t texel_index =
                        texels && column >= 0 && row >= 0 && column < polygon.texture_width && row < polygon.texture_height
                            ? texels[static_cast<size_t>(row) * static_cast<size_t>(polygon.texture_width) +
                                     static_cast<size_t>(column)]
                            : texel(polygon, column, row);
                    indexed = !(polygon.kind == 11 && texel_index == 0);
                    if (plain && !indexed)
                        continue;
                    chosen = polygon.kind == 11 ? texel_index : shade[static_cast<size_t>(level) * 256 + texel_index];
                    if (!plain && !sampled(polygon, u, t, level, at, filtered))
                        continue;
                }
                depth[at] = r;
                const size_t low = static_cast<size_t>(k / scale + y0) * 640 + static_cast<size_t>(j / scale + x0);
                if (take_over && snapshot && (*snapshot)[low] != frame.screen[low])
                    continue; // 2D drawn over the scene since its viewport began
                if (indexed) {
                    if (polygon.blend_a != 0)
                        chosen = blend(polygon, chosen, index[at]);
                    index[at] = chosen;
                }
                colour[at] = plain ? palette[chosen] : filtered;
                coverage[at] = 1;
            }
        }
    }
};

} // namespace

bool Scene3D::render_software(const CapturedFrame& frame, int scale, const uint8_t* current, const uint32_t* palette,
                              std::vector<uint32_t>& pixels, Rectangle& rectangle, const TextureLook& look) const
{
    try {
        return rasterize(frame, scale, current, palette, pixels, rectangle, look);
    } catch (const machine::PageFault& fault) {
        pixels.clear();
        report_fault(fault);
        return false;
    }
}

bool Scene3D::rasterize(const CapturedFrame& frame, int scale, const uint8_t* current, const uint32_t* palette,
                        std::vector<uint32_t>& pixels, Rectangle& rectangle, const TextureLook& look) const
{
    if (frame.polygons.empty() || frame.screen.size() != screen_size)
        return false;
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
    std::vector<uint8_t> index(count), coverage(count, 0);
    for (int i = 0; i < height; ++i)
        for (int j = 0; j < width; ++j)
            index[static_cast<size_t>(i) * static_cast<size_t>(width) + static_cast<size_t>(j)] =
                background[static_cast<size_t>(i / scale + box.y0) * 640 + static_cast<size_t>(j / scale + box.x0)];
    std::vector<uint8_t> shade(shade_size);
    memory_.read_block(load_bias + shade_table, shade.data(), shade_size);

    const ShadeLight light = look.replacement ? shade_light(shade.data(), palette) : ShadeLight{};
    std::vector<uint32_t> colour(count);
    Raster raster{frame,  memory_, shade, palette, look,  light,    take_over_, scale,
                  box.x0, box.y0,  width, height,  index, colour,   coverage,   std::vector<float>(count, 0.0f)};
    // Filtered or replaced, each texture's texels are read once per frame,
    // and its replacement found by their hash.
    struct Sampled {
        std::vector<uint8_t> texels;
        const Replacement* replacement = nullptr;
    };
    std::map<std::tuple<uint32_t, int32_t, int32_t>, Sampled> textures;
    for (const Polygon& polygon : frame.polygons) {
        int ox, oy;
        if (!viewport_origin(frame, polygon, ox, oy) || polygon.vertices.size() < 3)
            continue;
        raster.texels = nullptr;
        raster.replacement = nullptr;
        const int32_t tw = polygon.texture_width, th = polygon.texture_height;
        if ((look.linear || look.replacement) && polygon.kind != 7 && tw >= 1 && th >= 1 && tw <= 1024 && th <= 1024) {
            const auto [found, added] = textures.try_emplace({polygon.texture, tw, th});
            Sampled& texture = found->second;
            if (added) {
                texture.texels.resize(static_cast<size_t>(tw) * static_cast<size_t>(th));
                memory_.read_block(polygon.texture, texture.texels.data(), static_cast<uint32_t>(texture.texels.size()));
                const Replacement* picture =
                    look.replacement ? look.replacement(texture_hash(texture.texels.data(), tw, th)) : nullptr;
                if (picture && picture->drawable())
                    texture.replacement = picture;
            }
            raster.texels = texture.texels.data();
            raster.replacement = texture.replacement;
        }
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
            if (coverage[at] && (!current || current[low] == frame.screen[low]))
                pixels[at] = colour[at];
        }
    return true;
}

} // namespace qln::dos
