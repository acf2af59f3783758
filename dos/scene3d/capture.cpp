// The capture: the three hooks, the snapshots and the depth fill that
// take-over does in place of the game's rasterizer.
#include "dos/scene3d/game_addresses.h"
#include "dos/scene3d/scene3d.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

namespace qln::dos {
using namespace machine;
using namespace scene3d;

namespace {

// The nine bytes at each hook of the build Quillon knows.
struct Expected {
    // A link address: attach adds load_bias to it before it reads or hooks guest memory.
    uint32_t address;
    std::array<uint8_t, 9> bytes;
};
constexpr Expected expected[] = {
    {polygon_function, {0x53, 0x56, 0x57, 0x83, 0xEC, 0x04, 0x8B, 0x5C, 0x24}},
    {projection, {0x8B, 0x42, 0x04, 0x39, 0xE8, 0x7D, 0x0A, 0x80, 0x4A}},
    {frame_end, {0x06, 0x55, 0x53, 0x56, 0x57, 0xC7, 0x05, 0x9C, 0x83}},
};

float f32(const Memory& memory, uint32_t address) { return std::bit_cast<float>(memory.read32(address)); }
double f64(const Memory& memory, uint32_t address) { return std::bit_cast<double>(memory.read64(address)); }

} // namespace

bool Scene3D::attach(Cpu& cpu, bool take_over)
{
    // The hooks go in once. Adding them again would run each handler twice, and every polygon
    // would be captured twice.
    if (attached_) {
        take_over_ = take_over;
        return true;
    }
    // A program too small to reach these addresses is not the game either.
    for (const Expected& e : expected)
        for (uint32_t i = 0; i < e.bytes.size(); ++i)
            if (!memory_.mapped(load_bias + e.address + i) || memory_.read8(load_bias + e.address + i) != e.bytes[i])
                return false;
    // Nothing is set until all 27 bytes have matched, so a refused attach leaves the object as it
    // was.
    take_over_ = take_over;
    attached_ = true;
    // The hooks hold a bare this, so the object must stay alive and in place for as long as the
    // cpu can run them.
    cpu.add_hook(load_bias + polygon_function, [this](Cpu& c) { on_polygon(c); });
    cpu.add_hook(load_bias + projection, [this](Cpu& c) { on_projection(c); });
    cpu.add_hook(load_bias + frame_end, [this](Cpu& c) { on_frame_end(c); });
    return true;
}

// Remembers where the game projected a vertex, before it rounds the position.
void Scene3D::on_projection(Cpu& cpu)
{
    const uint32_t e = cpu.regs[EDX];
    const float a = f32(memory_, e + 12), b = f32(memory_, e + 16), w = f32(memory_, e + 20);
    if (w == 0)
        return;
    const double offset = f64(memory_, load_bias + projection_offset);
    const double fx = f64(memory_, load_bias + factor_x), fy = f64(memory_, load_bias + factor_y);
    const auto cx = static_cast<int32_t>(u32(centre_x)), cy = static_cast<int32_t>(u32(centre_y));
    // The key is the record's first three integers. on_polygon looks up a vertex by its own first
    // three, sx, sy and z, so both must be read in the same order.
    const auto key = std::make_tuple(static_cast<int32_t>(memory_.read32(e)), static_cast<int32_t>(memory_.read32(e + 4)),
                                     static_cast<int32_t>(memory_.read32(e + 8)));
    // Once the map is full, further vertices simply keep their rounded positions. on_frame_end
    // empties it.
    if (projections_.size() >= max_projections)
        return;
    const double reciprocal = 1.0 / w;
    // With centre 320, factor 500, a = 1, w = 4 and offset 0.25 this gives 320 + 125 + 0.25 =
    // 445.25. A later vertex with the same key replaces the earlier one.
    projections_[key] = {cx + (fx * a * reciprocal + offset), cy + (fy * b * reciprocal + offset)};
}

void Scene3D::take_snapshot(uint32_t viewport_address)
{
    // When the list is full nothing more is copied, and polygons of later viewports share the last
    // snapshot, because on_polygon takes the index from the list's size.
    if (capture_.snapshots.size() < max_snapshots) {
        std::vector<uint8_t> copy(screen_size);
        memory_.read_block(capture_.back_buffer, copy.data(), screen_size);
        capture_.snapshots.push_back(std::move(copy));
    }
    last_viewport_ = viewport_address;
}

void Scene3D::on_polygon(Cpu& cpu)
{
    // The hook sits on the function's entry, so the return address is at ESP and the five
    // arguments follow at 4 to 20.
    const uint32_t stack = cpu.seg[SS].base + cpu.regs[ESP];
    const uint32_t vertices = memory_.read32(stack + 4), material = memory_.read32(stack + 8);
    const uint32_t kind = memory_.read32(stack + 12) & 0x1F, count = memory_.read32(stack + 16);
    const auto level = static_cast<int32_t>(memory_.read32(stack + 20));
    // Returning with the registers untouched lets the game's function run, even during take-over.
    // The upper limit on level keeps the blend index below 64; the one on count bounds the
    // vertices read.
    if (level > 16383 || (kind != 5 && kind != 7 && kind != 11) || count < 3 || count > 64 || u32(screen_width) != 640 ||
        u32(capture_gate) != 0)
        return; // the game draws it

    Polygon polygon;
    polygon.kind = static_cast<int32_t>(kind);
    // Levels up to 255 leave both addresses 0, which means opaque. Level 4096 gives k = 16:
    // blend_a is table 16 from the start and blend_b is 16 tables before the end, table 48 of 64.
    if (level > 255) {
        const uint32_t k = static_cast<uint32_t>(level) >> 8;
        polygon.blend_a = load_bias + blend_tables + k * 512;
        polygon.blend_b = load_bias + blend_tables_end - k * 512;
    }
    polygon.viewport = u32(viewport);
    // A snapshot is taken whenever the viewport changes, so going from one to another and back
    // takes three. The back buffer's address is read only at the first polygon, and the snapshots
    // and the final screen all use it.
    if (capture_.polygons.empty()) {
        capture_.back_buffer = u32(back_buffer);
        take_snapshot(polygon.viewport);
    } else if (polygon.viewport != last_viewport_) {
        take_snapshot(polygon.viewport);
    }
    polygon.snapshot = static_cast<int32_t>(capture_.snapshots.size()) - 1;
    // For kind 7 material is a number whose low 15 bits index the colour table. For the other
    // kinds it is the guest address of a record holding the texture's size and address.
    if (kind == 7) {
        polygon.colour = memory_.read8(load_bias + colour_table + (material & 0x7FFF));
    } else {
        polygon.texture_width = static_cast<int32_t>(memory_.read32(material + 12));
        polygon.texture_height = static_cast<int32_t>(memory_.read32(material + 16));
        polygon.texture = memory_.read32(material + 20);
    }
    polygon.vertices.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = vertices + 28 * i;
        Vertex& v = polygon.vertices[i];
        v.sx = static_cast<int32_t>(memory_.read32(at));
        v.sy = static_cast<int32_t>(memory_.read32(at + 4));
        v.z = static_cast<int32_t>(memory_.read32(at + 8));
        v.intensity = static_cast<int32_t>(memory_.read32(at + 16));
        v.u = static_cast<int32_t>(memory_.read32(at + 20));
        v.v = static_cast<int32_t>(memory_.read32(at + 24));
        // The rounded position stands in when no projection matches.
        v.x = v.sx;
        v.y = v.sy;
        // The precise position, unless the game moved the vertex since it projected it.
        if (const auto p = projections_.find({v.sx, v.sy, v.z}); p != projections_.end() &&
                                                                  std::fabs(p->second.first - v.sx) <= 1 &&
                                                                  std::fabs(p->second.second - v.sy) <= 1) {
            v.x = p->second.first;
            v.y = p->second.second;
        }
    }
    capture_.polygons.push_back(std::move(polygon));

    // Without take-over the hook changes nothing in the machine, and the game's function goes on
    // to draw the polygon itself.
    if (take_over_) {
        write_depth(capture_.polygons.back());
        memory_.write32(load_bias + polygon_counter, u32(polygon_counter) + 1);
        cpu.eip = memory_.read32(stack); // return for the game: the caller removes the arguments
        cpu.regs[ESP] += 4;
    }
}

// The depth the game's rasterizer would have left, so that what the game
// draws later still hides behind the scene.
void Scene3D::write_depth(const Polygon& polygon)
{
    const uint32_t buffer = u32(depth_buffer);
    const auto stride = static_cast<int32_t>(u32(depth_stride)), columns = static_cast<int32_t>(u32(depth_columns)),
               rows = static_cast<int32_t>(u32(depth_rows));
    const auto& v = polygon.vertices;
    // Without a usable depth buffer the polygon stays captured, but no depth is written.
    if (buffer == 0 || stride <= 0 || columns <= 0 || rows <= 0 || v.size() < 3)
        return;
    // The polygon is cut into a fan around corner 0: five corners give the triangles 0-1-2, 0-2-3
    // and 0-3-4.
    for (size_t i = 1; i + 1 < v.size(); ++i) {
        const Vertex* t[3] = {&v[0], &v[i], &v[i + 1]};
        // The fill works from the game's integer positions, not from the precise x and y that the
        // redrawing uses.
        const double x0 = t[0]->sx, y0 = t[0]->sy, x1 = t[1]->sx, y1 = t[1]->sy, x2 = t[2]->sx, y2 = t[2]->sy;
        // Twice the signed area. Its sign tells the winding, and a triangle without area is
        // skipped because the weights below are divided by it.
        const double area = (y2 - y0) * (x1 - x0) - (y1 - y0) * (x2 - x0);
        if (std::fabs(area) < 1e-9)
            continue;
        // Clamping to the buffer keeps every write inside it. A triangle wholly outside gets an
        // empty range, and the loops do nothing.
        const int32_t top = std::max(0, std::min({t[0]->sy, t[1]->sy, t[2]->sy}));
        const int32_t bottom = std::min(rows - 1, std::max({t[0]->sy, t[1]->sy, t[2]->sy}));
        const int32_t left = std::max(0, std::min({t[0]->sx, t[1]->sx, t[2]->sx}));
        const int32_t right = std::min(columns - 1, std::max({t[0]->sx, t[1]->sx, t[2]->sx}));
        for (int32_t r = top; r <= bottom; ++r) {
            const uint32_t row = buffer + static_cast<uint32_t>(r) * static_cast<uint32_t>(stride) * 4;
            const uint32_t flag = load_bias + depth_row_flags + static_cast<uint32_t>(r);
            // A row whose flag is 0 still holds old depths, so it must be cleared before the
            // comparison below. All its columns are cleared, not just left to right, because the
            // flag speaks for the whole row.
            if (memory_.read8(flag) == 0) {
                memory_.write8(flag, 1);
                // The row cleared a block at a time: once per row and frame, the bulk of the fill's work.
                static constexpr uint8_t zeros[4096] = {};
                for (uint64_t done = 0, size = uint64_t{static_cast<uint32_t>(columns)} * 4; done < size;) {
                    const auto chunk = static_cast<uint32_t>(std::min<uint64_t>(size - done, sizeof zeros));
                    memory_.write_block(row + static_cast<uint32_t>(done), zeros, chunk);
                    done += chunk;
                }
            }
            const double py = r + 0.5;
            for (int32_t c = left; c <= right; ++c) {
                const double px = c + 0.5;
                // Each weight is twice the area of the triangle between the pixel's centre and the
                // edge opposite that corner. For corners (0,0), (4,0), (0,4) and pixel (0,0) they
                // are m0 = 12, m1 = 2 and m2 = 2, which add up to the area, 16.
                double m1 = (x2 - px) * (y0 - py) - (x0 - px) * (y2 - py);
                double m2 = (x0 - px) * (y1 - py) - (x1 - px) * (y0 - py);
                double m0 = (x1 - px) * (y2 - py) - (x2 - px) * (y1 - py);
                // Turning the signs for the other winding lets one test serve both. A weight of 0
                // counts as inside, so a centre on a shared edge is tried by both triangles.
                if (area < 0) {
                    m0 = -m0;
                    m1 = -m1;
                    m2 = -m2;
                }
                if (m0 < 0 || m1 < 0 || m2 < 0)
                    continue;
                const double q = m0 + m1 + m2;
                // A texel of 0 is a hole in kind 11 and must leave no depth, or it would hide what
                // lies behind it. u and v carry 16 fraction bits: 163840 / 65536 = 2.5, so column
                // 2.
                if (polygon.kind == 11) {
                    const auto cu = static_cast<int32_t>((t[0]->u * m0 + t[1]->u * m1 + t[2]->u * m2) / q / 65536);
                    const auto cv = static_cast<int32_t>((t[0]->v * m0 + t[1]->v * m1 + t[2]->v * m2) / q / 65536);
                    const uint32_t texel = polygon.texture +
                                           (cv >= 1 ? static_cast<uint32_t>(cv) * static_cast<uint32_t>(polygon.texture_width) : 0) +
                                           (cu >= 1 ? static_cast<uint32_t>(cu) : 0);
                    if (memory_.read8(texel) == 0)
                        continue;
                }
                // The step through int64_t keeps the conversion defined for a negative value,
                // which a direct cast from double to uint32_t would not.
                const auto depth = static_cast<uint32_t>(
                    static_cast<int64_t>((t[0]->z * m0 + t[1]->z * m1 + t[2]->z * m2) / q * 2048));
                const uint32_t entry = row + static_cast<uint32_t>(c) * 4;
                // Larger is nearer, so an entry only ever grows, and a cleared entry of 0 gives
                // way to any other depth.
                if (memory_.read32(entry) < depth)
                    memory_.write32(entry, depth);
            }
        }
    }
}

void Scene3D::on_frame_end(Cpu&)
{
    // A frame end without polygons publishes nothing: the last frame stays, and the count makes
    // showing() give it up at 8. The cap keeps the counter from overflowing.
    if (capture_.polygons.empty()) {
        idle_frames_ = std::min(idle_frames_ + 1, max_idle_frames);
    } else {
        capture_.screen.resize(screen_size);
        memory_.read_block(capture_.back_buffer, capture_.screen.data(), screen_size);
        publish(std::move(capture_));
        // A moved-from frame has no certain contents. The next on_polygon needs an empty polygon
        // list to see that a new frame begins.
        capture_ = CapturedFrame{};
    }
    // Cleared on idle frames too, so that a position from one frame is not given to a vertex of
    // the next.
    projections_.clear();
}

void Scene3D::publish(CapturedFrame frame)
{
    // The comparison must come before published_ is moved away. It covers the pictures as well as
    // the polygons, so a change in the 2D drawing alone also counts.
    moved_ = !(frame == published_);
    if (moved_)
        ++generation_;
    previous_ = std::move(published_);
    previous_at_ = published_at_;
    published_ = std::move(frame);
    published_at_ = game_time_ ? game_time_() : 0;
    // Counts repeated frames too, unlike generation_, so that show_at knows when its pairing of
    // polygons is out of date.
    ++publications_;
    blending_ = false; // what was blended belongs to the frames before
    idle_frames_ = 0;
}

void Scene3D::report_fault(const PageFault& fault) const
{
    // Without a log the flag stays unset, so a fault can still be reported once one is given.
    if (fault_reported_ || !log)
        return;
    fault_reported_ = true;
    char line[160];
    std::snprintf(line, sizeof line,
                  "space combat 3D: a frame reads guest memory at %08x, which is on no page: the game's own picture "
                  "is shown instead",
                  fault.address);
    log(line);
}

} // namespace qln::dos
