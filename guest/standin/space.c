/* The space scene: stars, a textured cube, a flat-shaded octahedron, a
 * grille whose holes show what is behind it, a translucent shield, a second
 * drawing window with its own cube, and a status panel and a text line
 * drawn over part of the 3D. Every frame turns the objects a little; the
 * frames are paced by the game clock. Escape ends the scene.
 * STANDIN_FPS=N makes the scene a pure function of game time, drawn N times
 * a second: each frame shows the moment at which it is put on the screen,
 * and the 2D over it stays the same throughout (for comparing builds of
 * different rates). STANDIN_OPAQUE leaves the translucent shield out; STANDIN_HOLD shows the
 * last frame again and again until Escape; STANDIN_BAD_TEXTURE gives the
 * second window's cube a texture on no page (as a freed texture or a bad
 * pointer would), which only the game's own rasterizer would read. */
#include "space.h"

#include "../demo/font.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#define W 640
#define H 480

uint8_t* back_buffer_pixels(void);

static uint32_t depths[W * H];
static uint8_t panel_texels[64 * 64], grille_texels[64 * 64], small_texels[64 * 64];
static struct texture panel = {{0}, 64, 64, panel_texels}, grille = {{0}, 64, 64, grille_texels},
                      small = {{0}, 64, 64, small_texels};
static volatile int escape;

void on_key(void)
{
    if (inb(0x60) == 0x01)
        escape = 1;
    outb(0x20, 0x20);
}
QLN_INTERRUPT_HANDLER(key_interrupt, on_key);

void listen_for_escape(void) { qln_set_vector(9, key_interrupt); }

static void make_textures(void)
{
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const int edge = x < 3 || y < 3 || x > 60 || y > 60;
            const int rivet = (x % 16 == 8) && (y % 16 == 8);
            panel_texels[y * 64 + x] = (uint8_t)(edge ? 32 + 28 : rivet ? 31 : 20 + ((x / 16 + y / 16) % 2) * 4);
            const int bar = x % 16 < 4 || y % 16 < 4;
            grille_texels[y * 64 + x] = (uint8_t)(bar ? 7 * 32 + 20 + (x + y) % 8 : 0);
            small_texels[y * 64 + x] = (uint8_t)(3 * 32 + 12 + ((x ^ y) & 16 ? 12 : 0));
        }
}

struct object {
    float angle_x, angle_y;
    float at[3];
};

static void place(const struct object* o, const float in[3], float out[3])
{
    const float cy = (float)cos(o->angle_y), sy = (float)sin(o->angle_y), cx = (float)cos(o->angle_x),
                sx = (float)sin(o->angle_x);
    const float x1 = in[0] * cy + in[2] * sy, z1 = -in[0] * sy + in[2] * cy;
    const float y2 = in[1] * cx - z1 * sx, z2 = in[1] * sx + z1 * cx;
    out[0] = x1 + o->at[0];
    out[1] = y2 + o->at[1];
    out[2] = z2 + o->at[2];
}

/* One polygon: its corners projected by the game's projection, lit by their
 * height, skipped when it faces away; then the game's polygon function. */
static void polygon(const struct object* o, const float (*corners)[3], const int* order, int count, uint32_t material,
                    uint32_t kind, int32_t blend_level, int two_sided)
{
    static const int32_t uv[4][2] = {{0, 0}, {0x3FFFFF, 0}, {0x3FFFFF, 0x3FFFFF}, {0, 0x3FFFFF}};
    struct game_vertex v[8];
    for (int i = 0; i < count; ++i) {
        float p[3];
        place(o, corners[order[i]], p);
        struct projected out;
        project_vertex(&out, p);
        v[i].sx = out.sx;
        v[i].sy = out.sy;
        v[i].z = out.z;
        v[i].unused = 0;
        v[i].intensity = (int32_t)((14.0f + 6.0f * (1.5f - p[1]) - (float)i) * 4096);
        v[i].u = uv[i % 4][0];
        v[i].v = uv[i % 4][1];
    }
    const int32_t facing = (v[1].sx - v[0].sx) * (v[2].sy - v[0].sy) - (v[2].sx - v[0].sx) * (v[1].sy - v[0].sy);
    if (facing <= 0 && !two_sided)
        return;
    polygon_function(v, material, kind, (uint32_t)count, blend_level);
}

static const float cube[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                 {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
static const int cube_faces[6][4] = {{0, 1, 2, 3}, {5, 4, 7, 6}, {4, 0, 3, 7}, {1, 5, 6, 2}, {3, 2, 6, 7}, {4, 5, 1, 0}};
static const float octahedron[6][3] = {{1.1f, 0, 0}, {-1.1f, 0, 0}, {0, 1.1f, 0}, {0, -1.1f, 0}, {0, 0, 1.1f}, {0, 0, -1.1f}};
static const int octahedron_faces[8][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                                           {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
static const float square[4][3] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
static const int square_order[4] = {0, 1, 2, 3};

static void text(uint8_t* b, int x, int y, const char* s, uint8_t colour, int scale)
{
    for (; *s; ++s, x += 6 * scale) {
        const char* found = strchr(font_chars, *s);
        if (!found || *s == ' ')
            continue;
        const uint8_t* rows = font_rows[found - font_chars];
        for (int r = 0; r < 7 * scale; ++r)
            for (int c = 0; c < 5 * scale; ++c)
                if ((rows[r / scale] & (0x10 >> (c / scale))) && x + c < W && y + r < H)
                    b[(y + r) * W + x + c] = colour;
    }
}

static void fill(uint8_t* b, int x, int y, int w, int h, uint8_t colour)
{
    for (int r = y; r < y + h; ++r)
        memset(b + r * W + x, colour, (size_t)w);
}

static void begin_viewport(uint8_t* b, int x, int y, int w, int h, double factor)
{
    viewport = (uint32_t)(b + y * W + x);
    viewport_width = w;
    viewport_height = h;
    centre_x = w / 2;
    centre_y = h / 2;
    factor_x = factor;
    factor_y = -factor;
    memset(depth_row_flags, 0, sizeof depth_row_flags);
}

static float last_turn; /* of the frame drawn last */

/* The scene at frame (its number) and turn (how far the objects have turned). */
static void draw_frame(int frame, float turn)
{
    last_turn = turn;
    uint8_t* b = back_buffer_pixels();
    /* Stars. */
    memset(b, 0, W * H);
    uint32_t star = 7;
    for (int i = 0; i < 300; ++i) {
        star = star * 1664525u + 1013904223u;
        const int x = (int)((star >> 8) % W), y = (int)((star >> 20) % H);
        b[y * W + x] = (uint8_t)(16 + (star & 15));
    }

    begin_viewport(b, 0, 0, W, H, 320.0);
    const struct object box = {0.5f + turn * 0.6f, turn, {-1.5f, 0.3f, 7.0f}};
    for (int f = 0; f < 6; ++f)
        polygon(&box, cube, cube_faces[f], 4, (uint32_t)&panel, 5, 0, 0);
    const struct object gem = {turn * 0.8f, -turn * 1.3f, {1.8f, 0.5f, 8.0f}};
    for (int f = 0; f < 8; ++f)
        polygon(&gem, octahedron, octahedron_faces[f], 3, (uint32_t)(1 + f % 6) * 32 + 26, 7, 0, 0);
    const struct object bars = {0.35f, turn * 0.5f, {0.3f, -2.2f, 6.0f}};
    polygon(&bars, square, square_order, 4, (uint32_t)&grille, 11, 0, 1);
#ifndef STANDIN_OPAQUE
    const struct object shield = {0.1f, 0.4f, {-1.2f, 0.2f, 4.5f}};
    polygon(&shield, square, square_order, 4, 5 * 32 + 30, 7, 24 << 8, 1);
#endif

    /* The second window: its frame in 2D, then its own scene. */
    fill(b, 446, 14, 180, 136, 2 * 32 + 20);
    fill(b, 448, 16, 176, 132, 32 + 3);
    begin_viewport(b, 448, 16, 176, 132, 150.0);
    const struct object probe = {turn * 1.5f, turn * 0.9f, {0.0f, 0.0f, 5.0f}};
    for (int f = 0; f < 6; ++f)
        polygon(&probe, cube, cube_faces[f], 4, (uint32_t)&small, 5, 0, 0);

    /* 2D over the 3D: the status panel and a text line across the cube. */
    fill(b, 0, 408, W, 72, 32 + 4);
    fill(b, 0, 408, W, 2, 32 + 24);
    char line[64];
#ifdef STANDIN_FPS
    (void)frame;
    sprintf(line, "SHIELDS 100  PHASERS READY");
#else
    sprintf(line, "SHIELDS 100  PHASERS READY  FRAME %d", frame);
#endif
    text(b, 16, 428, line, 31, 2);
    text(b, 40, 250, "TARGET LOCKED", 4 * 32 + 31, 3);
}

#ifdef STANDIN_FPS
/* Frame k is shown at the first clock tick (4 units of half a millisecond)
 * at or after k / STANDIN_FPS seconds from the scene's start, and shows the
 * objects as they are at that tick: the same moment in every build. */
static int timed_frames(int frames)
{
    /* The scene starts on a whole half second of the clock, so that builds
     * whose work before it differs a little still start together. */
    const uint32_t start = (game_clock[0] + 999) / 1000 * 1000;
    while (game_clock[0] < start)
        ;
    int frame = 0;
    for (; frame < frames && !escape; ++frame) {
        const uint32_t after = (uint32_t)(((uint64_t)frame * 2000 + STANDIN_FPS - 1) / STANDIN_FPS);
        const uint32_t at = start + (after + 3) / 4 * 4;
        /* 0.07 of a turn every 34 ms, as the frames of the paced scene turn. */
        draw_frame(frame, 0.07f * (float)(at - start) / 68.0f);
        while (game_clock[0] < at)
            ;
        frame_end();
    }
    return frame;
}
#endif

void space_scene(int frames)
{
    uint32_t ax = 0x4F02, bx = 0x101;
    __asm__ volatile("int $0x10" : "+a"(ax), "+b"(bx) : : "ecx", "edx", "memory");
    make_tables();
    make_textures();
#ifdef STANDIN_BAD_TEXTURE
    small.pixels = (const uint8_t*)0x30000000;
#endif
    back_buffer = (uint32_t)back_buffer_pixels();
    depth_buffer = (uint32_t)depths;
    depth_stride = W;
    depth_columns = W;
    depth_rows = H;
    int frame = 0;
#ifdef STANDIN_FPS
    frame = timed_frames(frames);
#endif
    uint32_t next = game_clock[0];
    for (; frame < frames && !escape; ++frame) {
        draw_frame(frame, 0.07f * (float)frame);
        frame_end();
        next += 17 * 4; /* a frame every 34 ms */
        while (game_clock[0] < next)
            ;
    }
#ifdef STANDIN_HOLD
    /* The last frame again and again, the same picture until Escape; a
     * file in the save folder says so (for a test taking screenshots). */
    const int holding = dos_create("HOLDING.TXT");
    if (holding >= 0)
        dos_close(holding);
    while (frame > 0 && !escape) {
        draw_frame(frame - 1, last_turn);
        frame_end();
        next += 17 * 4;
        while (game_clock[0] < next)
            ;
    }
#endif
    printf("space scene: %d frames, %d polygons taken over\n", frame, (int)polygons_taken_over);
}
