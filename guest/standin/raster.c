/* The game's rasterizer: polygons as fans of triangles, each pixel whose
 * centre lies inside is tested against the depth buffer and coloured by the
 * game's rules (texel or colour, shaded by the interpolated intensity;
 * kind 11 leaves texel 0 clear; translucent polygons blend through the
 * blend tables). Also the projection and the frame's display. */
#include "space.h"

#include <math.h>
#include <string.h>

int32_t viewport_width = 640, viewport_height = 480;

static int clamp_level(double intensity)
{
    const int level = (int)((intensity + 2048) / 4096);
    return level < 0 ? 0 : level > 32 ? 32 : level;
}

/* Narrows [first, last] to the columns where m + step * (col - left) >= 0, give or take one. */
static int narrow(double m, double step, int left, int* first, int* last)
{
    if (step == 0)
        return m >= 0;
    const double zero = -m / step; /* the column offset where the edge crosses */
    if (step > 0) {
        const double from = left + floor(zero) - 1;
        if (from > *first)
            *first = from > *last ? *last + 1 : (int)from;
    } else {
        const double to = left + ceil(zero) + 1;
        if (to < *last)
            *last = to < *first ? *first - 1 : (int)to;
    }
    return *first <= *last;
}

static void triangle(const struct game_vertex* a, const struct game_vertex* b, const struct game_vertex* c,
                     uint32_t material, uint32_t kind, int32_t blend_level)
{
    const double x0 = a->sx, y0 = a->sy, x1 = b->sx, y1 = b->sy, x2 = c->sx, y2 = c->sy;
    const double area = (y2 - y0) * (x1 - x0) - (y1 - y0) * (x2 - x0);
    if (fabs(area) < 1e-9)
        return;
    int top = a->sy, bottom = a->sy, left = a->sx, right = a->sx;
    const struct game_vertex* others[2] = {b, c};
    for (int i = 0; i < 2; ++i) {
        top = others[i]->sy < top ? others[i]->sy : top;
        bottom = others[i]->sy > bottom ? others[i]->sy : bottom;
        left = others[i]->sx < left ? others[i]->sx : left;
        right = others[i]->sx > right ? others[i]->sx : right;
    }
    top = top < 0 ? 0 : top;
    left = left < 0 ? 0 : left;
    bottom = bottom >= viewport_height ? viewport_height - 1 : bottom;
    right = right >= viewport_width ? viewport_width - 1 : right;
    const struct texture* t = (const struct texture*)material;
    uint8_t* pixels = (uint8_t*)viewport;
    uint32_t* depths = (uint32_t*)depth_buffer;
    const uint16_t* under = blend_level > 255 ? blend_tables[blend_level >> 8] : 0;
    const uint16_t* over = blend_level > 255 ? blend_tables[64 - (blend_level >> 8)] : 0;
    /* The edge functions at a pixel centre, and their steps along a row. */
    const double sign = area < 0 ? -1 : 1, inverse = 1 / fabs(area);
    const double step0 = sign * (y1 - y2), step1 = sign * (y2 - y0), step2 = sign * (y0 - y1);
    for (int r = top; r <= bottom; ++r) {
        uint32_t* row = depths + r * depth_stride;
        if (!depth_row_flags[r]) {
            depth_row_flags[r] = 1;
            memset(row, 0, (size_t)depth_columns * 4);
        }
        const double py = r + 0.5, px = left + 0.5;
        double m0 = sign * ((x1 - px) * (y2 - py) - (x2 - px) * (y1 - py));
        double m1 = sign * ((x2 - px) * (y0 - py) - (x0 - px) * (y2 - py));
        double m2 = sign * ((x0 - px) * (y1 - py) - (x1 - px) * (y0 - py));
        /* The row's span inside all three edges, a pixel wider for safety:
         * the test below decides each pixel. */
        int first = left, last = right;
        if (!narrow(m0, step0, left, &first, &last) || !narrow(m1, step1, left, &first, &last) ||
            !narrow(m2, step2, left, &first, &last))
            continue;
        m0 += step0 * (first - left);
        m1 += step1 * (first - left);
        m2 += step2 * (first - left);
        for (int col = first; col <= last; ++col, m0 += step0, m1 += step1, m2 += step2) {
            if (m0 < 0 || m1 < 0 || m2 < 0)
                continue;
            const double w0 = m0 * inverse, w1 = m1 * inverse, w2 = m2 * inverse;
            const uint32_t depth = (uint32_t)(long long)((a->z * w0 + b->z * w1 + c->z * w2) * 2048);
            if (row[col] >= depth)
                continue;
            const int level = clamp_level(a->intensity * w0 + b->intensity * w1 + c->intensity * w2);
            uint8_t colour;
            if (kind == 7) {
                colour = shade_table[level][colour_table[material & 0x7FFF]];
            } else {
                const int cu = (int)((a->u * w0 + b->u * w1 + c->u * w2) / 65536);
                const int cv = (int)((a->v * w0 + b->v * w1 + c->v * w2) / 65536);
                const uint8_t texel = t->pixels[(cv >= 1 ? cv * t->width : 0) + (cu >= 1 ? cu : 0)];
                if (kind == 11 && texel == 0)
                    continue;
                colour = kind == 11 ? texel : shade_table[level][texel];
            }
            row[col] = depth;
            uint8_t* pixel = pixels + r * 640 + col;
            if (under)
                colour = colour_table[(uint16_t)(under[*pixel] + over[colour])];
            *pixel = colour;
        }
    }
}

void draw_polygon(const struct game_vertex* vertices, uint32_t material, uint32_t kind, uint32_t count,
                  int32_t blend_level)
{
    for (uint32_t i = 1; i + 1 < count; ++i)
        triangle(&vertices[0], &vertices[i], &vertices[i + 1], material, kind & 0x1F, blend_level);
}

/* point: x, y, z in the camera's space, z ahead. */
void project(struct projected* out, const float* point)
{
    out->a = point[0];
    out->b = point[1];
    out->w = point[2];
    const double reciprocal = 1.0 / out->w;
    const double x = centre_x + (factor_x * out->a * reciprocal + projection_offset);
    const double y = centre_y + (factor_y * out->b * reciprocal + projection_offset);
    out->sx = (int32_t)floor(x + 0.5);
    out->sy = (int32_t)floor(y + 0.5);
    out->z = (int32_t)(400000.0 * reciprocal);
    out->flags = 0;
}

/* The back buffer to the screen. */
static uint8_t* video;
static uint8_t back[640 * 480];

void show_frame(void)
{
    if (!video) {
        struct qln_regs map = {0x0800, 0xE000, 0, 0, 0, 0, 0};
        qln_int31(&map);
        video = (uint8_t*)((map.ebx & 0xFFFF) << 16 | (map.ecx & 0xFFFF));
    }
    memcpy(video, back, sizeof back);
}

uint8_t* back_buffer_pixels(void) { return back; }
