/* The stand-in's space scene, drawn as the game draws its own: vertices
 * projected by the game's projection function, polygons handed one by one
 * to the game's polygon function (which rasterizes them into the 640 x 480
 * back buffer with the game's shade, blend and colour tables and its depth
 * buffer), 2D drawing over it, and the frame-end function that shows the
 * back buffer. */
#pragma once
#include "standin.h"

/* A vertex as the polygon function reads it: 28 bytes. */
struct game_vertex {
    int32_t sx, sy; /* screen position in the viewport */
    int32_t z;      /* depth: larger is nearer */
    int32_t unused;
    int32_t intensity; /* shade level x 4096; 16 is the colour itself */
    int32_t u, v;      /* 16.16 texel column and row */
};

/* What the projection function fills in for one vertex. */
struct projected {
    int32_t sx, sy, z;
    float a, b, w; /* x and y before the division by w */
    uint8_t flags; /* 1: above the viewport */
    uint8_t unused[3];
};

/* A texture: the material of kinds 5 and 11. */
struct texture {
    uint8_t unused[12];
    int32_t width, height; /* +12, +16 */
    const uint8_t* pixels; /* +20 */
};

/* The game's functions at their link addresses (space_code.c). */
void polygon_function(const struct game_vertex* vertices, uint32_t material, uint32_t kind, uint32_t count,
                      int32_t blend_level);
void project_vertex(struct projected* out, const float* point);
void frame_end(void);

/* The game's variables the capture reads (space_tables.c). */
extern double projection_offset, factor_x, factor_y;
extern int32_t centre_x, centre_y, screen_width, capture_gate;
extern uint32_t viewport, back_buffer;
extern uint8_t colour_table[0x1200];
extern uint16_t blend_tables[64][256];
extern uint8_t shade_table[33][256];
extern int32_t polygons_taken_over;
extern uint32_t depth_buffer;
extern int32_t depth_stride, depth_columns, depth_rows;
extern uint8_t depth_row_flags[480];
extern volatile uint32_t frame_shown;

/* The drawing window's size, the stand-in's own. */
extern int32_t viewport_width, viewport_height;

void make_tables(void);
void draw_polygon(const struct game_vertex* vertices, uint32_t material, uint32_t kind, uint32_t count,
                  int32_t blend_level);
void project(struct projected* out, const float* point);
void show_frame(void);

/* space.c: Escape, from the time this is called, ends the scene. */
void listen_for_escape(void);
void space_scene(int frames);
