/* The space scene's variables at the game's link addresses, and its colour
 * tables. Palette: eight hues of 32 brightness levels (index = hue * 32 +
 * level; 0 is black). The shade table scales the level (row 16 is the
 * colour itself); translucent polygons add two blend-table entries that
 * index the colour table, which gives the heavier colour's hue and the
 * mixed brightness. */
#include "space.h"

QLN_AT(0x1024CC) double projection_offset;
QLN_AT(0x211E74) double factor_x;
QLN_AT(0x211E7C) double factor_y;
QLN_AT(0x211EC8) int32_t centre_y;
QLN_AT(0x211ECC) int32_t centre_x;
QLN_AT(0x211ED4) int32_t depth_stride;
QLN_AT(0x211ED8) int32_t capture_gate;
QLN_AT(0x211EE8) int32_t depth_rows;
QLN_AT(0x211EEC) int32_t depth_columns;
QLN_AT(0x211F14) int32_t screen_width = 640;
QLN_AT(0x2114AC) uint32_t viewport;
QLN_AT(0x150350) uint32_t back_buffer;
QLN_AT(0x21839C) volatile uint32_t frame_shown;
QLN_AT(0x2369B8) int32_t polygons_taken_over;
QLN_AT(0x236A14) uint8_t depth_row_flags[480];
QLN_AT(0x236F0C) uint32_t depth_buffer;
QLN_AT(0x23DB84) uint8_t colour_table[0x1200];
QLN_AT(0x245F84) uint16_t blend_tables[64][256];
QLN_AT(0x24E384) uint8_t shade_table[33][256];

static const uint8_t hues[8][3] = {{63, 63, 63}, {20, 36, 63}, {63, 18, 12}, {18, 56, 20},
                                   {63, 58, 16}, {16, 60, 60}, {58, 20, 58}, {63, 40, 10}};

void make_tables(void)
{
    outb(0x3C8, 0);
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c)
            outb(0x3C9, (uint8_t)(hues[i >> 5][c] * (i & 31) / 31));
    for (int r = 0; r <= 32; ++r)
        for (int i = 0; i < 256; ++i) {
            const int level = (i & 31) * r / 16;
            shade_table[r][i] = (uint8_t)((i & 0xE0) | (level > 31 ? 31 : level));
        }
    /* Kind-7 colour numbers 0 to 255 are palette indices. */
    for (int i = 0; i < 256; ++i)
        colour_table[i] = (uint8_t)i;
    /* Table m scales a colour's level by m / 64 and carries its hue: times
     * 64 from m = 32 on (the heavier side of a blend), times 512 below. */
    for (int m = 0; m < 64; ++m)
        for (int i = 0; i < 256; ++i)
            blend_tables[m][i] = (uint16_t)(128 + (i >> 5) * (m >= 32 ? 64 : 512) + ((i & 31) * m + 32) / 64);
    for (int light = 0; light < 8; ++light)
        for (int heavy = 0; heavy < 8; ++heavy)
            for (int level = 0; level < 64; ++level)
                colour_table[256 + light * 512 + heavy * 64 + level] =
                    (uint8_t)(heavy << 5 | (level > 31 ? 31 : level));
}
