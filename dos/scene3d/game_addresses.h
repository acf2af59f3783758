// Where the English 1.01a game program keeps what the 3D capture reads and
// writes: link addresses (the guest address is the load bias plus these).
#pragma once

#include <cstdint>

namespace qln::dos::scene3d {

// Code: the capture's hooks.
constexpr uint32_t polygon_function = 0x0BCD70; // entry: V, T, K, N, L on the stack
constexpr uint32_t projection = 0x0C88F7;       // inside the vertex projection, EDX at the record
constexpr uint32_t frame_end = 0x0343EE;        // entry of the frame-end function

// Projection: x = centre + factor * a / w + offset, likewise y.
constexpr uint32_t projection_offset = 0x1024CC; // f64
constexpr uint32_t factor_x = 0x211E74;          // f64
constexpr uint32_t factor_y = 0x211E7C;          // f64
constexpr uint32_t centre_x = 0x211ECC;          // i32
constexpr uint32_t centre_y = 0x211EC8;          // i32

// Polygons are captured only while the screen is 640 wide and this is 0.
constexpr uint32_t screen_width = 0x211F14;
constexpr uint32_t capture_gate = 0x211ED8;

constexpr uint32_t viewport = 0x2114AC;    // u32: the drawing window's top-left pixel
constexpr uint32_t back_buffer = 0x150350; // u32: the 640 x 480 back buffer

constexpr uint32_t colour_table = 0x23DB84; // bytes: kind-7 colours and blend sums index it
constexpr uint32_t blend_tables = 0x245F84; // 64 levels of 256 16-bit entries
constexpr uint32_t blend_tables_end = 0x24DF84;
constexpr uint32_t shade_table = 0x24E384;  // 33 rows of 256 palette indices
constexpr uint32_t shade_size = 33 * 256;

constexpr uint32_t polygon_counter = 0x2369B8; // i32: polygons taken over
constexpr uint32_t depth_buffer = 0x236F0C;    // u32: 32-bit entries, larger is nearer
constexpr uint32_t depth_stride = 0x211ED4;    // i32, in entries
constexpr uint32_t depth_columns = 0x211EEC;   // i32
constexpr uint32_t depth_rows = 0x211EE8;      // i32
constexpr uint32_t depth_row_flags = 0x236A14; // one byte per row: 0 = not cleared this frame

} // namespace qln::dos::scene3d
