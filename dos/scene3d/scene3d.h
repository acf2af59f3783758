// The game's 3D space scenes, captured polygon by polygon while the game
// draws them (through hooks in its polygon, projection and frame-end code),
// and redrawn at a higher resolution: as a draw list for the graphics card
// or by a software rasterizer at an integer scale.
#pragma once

#include "machine/cpu.h"
#include "machine/memory.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace qln::dos {

class Scene3D {
public:
    static constexpr uint32_t load_bias = 0x7FF0000;
    static constexpr uint32_t screen_size = 640 * 480;
    static constexpr size_t max_snapshots = 16;
    static constexpr size_t max_projections = 200000;
    static constexpr int max_idle_frames = 1000;

    struct Vertex {
        double x = 0, y = 0; // precise position in the viewport
        int32_t sx = 0, sy = 0, z = 0, intensity = 0, u = 0, v = 0;
        bool operator==(const Vertex&) const = default;
    };
    struct Polygon {
        int32_t kind = 0;                    // 5 textured and shaded, 7 flat and shaded, 11 textured, texel 0 clear
        uint32_t blend_a = 0, blend_b = 0;   // guest addresses of the blend tables; 0 when opaque
        uint32_t texture = 0;                // kinds 5 and 11
        int32_t texture_height = 0, texture_width = 0;
        uint8_t colour = 0;                  // kind 7
        uint32_t viewport = 0;               // guest address of the viewport's top-left pixel
        int32_t snapshot = -1;               // index into the frame's snapshots
        std::vector<Vertex> vertices;
        bool operator==(const Polygon&) const = default;
    };
    struct CapturedFrame {
        std::vector<Polygon> polygons;
        uint32_t back_buffer = 0;
        std::vector<std::vector<uint8_t>> snapshots; // the back buffer when a viewport began
        std::vector<uint8_t> screen;                 // the back buffer at the frame's end
        bool operator==(const CapturedFrame&) const = default;
    };

    // What the graphics card draws: triangles in the game's 640 x 480 space.
    struct Triangle {
        struct Corner {
            float x, y, z, intensity, u, v;
        };
        std::array<Corner, 3> corners;
        int32_t texture; // -1 for kind 7
        uint8_t kind, colour;
        float alpha;
    };
    struct Texture {
        uint64_t hash;
        int32_t width, height;
        std::vector<uint8_t> pixels;
    };
    struct DrawList {
        std::vector<Triangle> triangles;
        std::vector<Texture> textures;
        std::vector<uint8_t> hidden; // 1 where the 2D picture stays on top
        std::vector<uint8_t> shade;  // 33 rows of 256 palette indices
    };
    struct Rectangle {
        int x = 0, y = 0, w = 0, h = 0;
    };
    // A texture pack's picture, drawn in place of the game texture whose
    // hash names it: ARGB rows from the top (alpha 0 clear), any size.
    struct Replacement {
        int32_t width = 0, height = 0;
        std::vector<uint32_t> pixels;
        bool drawable() const
        {
            return width > 0 && height > 0 &&
                   pixels.size() == static_cast<size_t>(width) * static_cast<size_t>(height);
        }
    };
    // How the redraws sample textures.
    struct TextureLook {
        bool linear = false; // filtered between texels, after the game's colour rules
        // The texture pack's picture for a texture's hash, or null.
        std::function<const Replacement*(uint64_t hash)> replacement;
    };
    // The brightness each shade level gives a colour, per channel (red,
    // green, blue): what the level's row makes of the palette's colours,
    // against the colours themselves. A replacement is lit by it.
    using ShadeLight = std::array<std::array<float, 3>, 33>;
    static ShadeLight shade_light(const uint8_t* shade, const uint32_t* palette);
    // A texture's name in a pack: its texels, width and height, hashed.
    static uint64_t texture_hash(const uint8_t* pixels, int32_t width, int32_t height);

    // A published frame stops showing after this much game time without a
    // 3D frame end: the screen that follows a space scene may end none.
    static constexpr double max_idle_ms = 250;

    // game_time: the machine's game time in milliseconds; without it only
    // frame ends count against freshness.
    explicit Scene3D(machine::Memory& memory, std::function<double()> game_time = {})
        : memory_(memory), game_time_(std::move(game_time))
    {
    }

    // Told once per run why a frame could not be redrawn.
    std::function<void(const std::string&)> log;

    // Hooks the game's code after comparing its bytes at the three places;
    // false (nothing installed) for any other build of the game. Once
    // attached, a second call only sets take_over.
    bool attach(machine::Cpu& cpu, bool take_over);
    // Whether the game's own rasterizer is skipped for the captured polygons:
    // off, the game draws its 3D itself again from its next polygon on.
    void set_take_over(bool take_over) { take_over_ = take_over; }

    // Forgets every frame (the machine's state was replaced).
    void reset()
    {
        capture_ = {};
        published_ = {};
        previous_ = {};
        ++generation_;
        ++publications_;
        projections_.clear();
        idle_frames_ = 0;
        published_at_ = previous_at_ = 0;
        blending_ = moved_ = false;
    }

    const CapturedFrame& published() const { return published_; }
    // Counts the published frames that differ from the one before: a game
    // drawing the same frame again and again shows a still picture.
    uint64_t generation() const { return generation_; }
    int idle_frames() const { return idle_frames_; }
    bool take_over() const { return take_over_; }
    // The published frame is fresh enough to show: fewer than 8 frame ends
    // without polygons since, and less than max_idle_ms of game time.
    bool showing() const
    {
        return !published_.polygons.empty() && idle_frames_ < 8 &&
               (!game_time_ || game_time_() - published_at_ < max_idle_ms);
    }
    // Puts a frame up as if the game had just ended it.
    void publish(CapturedFrame frame);
    // The game time at which the published frame ended.
    double published_at() const { return published_at_; }

    // Smooth motion (smooth.cpp). While on, the scene is shown one game frame
    // late: between the ends of frames N-1 and N + 1, the polygons found in
    // both N-1 and N are drawn part of the way from where they were to where
    // they are, by the game time since N ended against the time between the
    // two; the others appear or go at the nearer of the two frames.
    void set_smooth(bool on)
    {
        smooth_ = on;
        blending_ = false;
    }
    bool smooth() const { return smooth_; }
    // Chooses the frame to show at this game time (the published one when
    // smoothing is off or has nothing to move between); true when it differs
    // from the one chosen before.
    bool show_at(double now);
    // What the outputs draw: the frame show_at chose.
    const CapturedFrame& shown() const { return blending_ ? blended_ : published_; }
    // Where smoothing stops looking for a polygon's partner: the mean distance
    // of their corners, in low-res pixels.
    static constexpr double max_match_distance = 64;

    // Both outputs read the frame's textures and the game's tables from guest
    // memory; where one lies on no page they give nothing (false) and the
    // game's own picture stays. current: the frame's 307200 palette indices,
    // or null.
    // draw_list.cpp: true when out has triangles.
    bool build_draw_list(const CapturedFrame& frame, const uint8_t* current, DrawList& out) const;
    // software.cpp: the scene at scale 2 to 6 as ARGB pixels (0 where
    // nothing 3D is drawn) over the low-res rectangle it covers.
    bool render_software(const CapturedFrame& frame, int scale, const uint8_t* current, const uint32_t* palette,
                         std::vector<uint32_t>& pixels, Rectangle& rectangle, const TextureLook& look) const;
    bool render_software(const CapturedFrame& frame, int scale, const uint8_t* current, const uint32_t* palette,
                         std::vector<uint32_t>& pixels, Rectangle& rectangle) const
    {
        return render_software(frame, scale, current, palette, pixels, rectangle, TextureLook());
    }

private:
    bool make_draw_list(const CapturedFrame& frame, const uint8_t* current, DrawList& out) const;
    bool rasterize(const CapturedFrame& frame, int scale, const uint8_t* current, const uint32_t* palette,
                   std::vector<uint32_t>& pixels, Rectangle& rectangle, const TextureLook& look) const;
    void report_fault(const machine::PageFault& fault) const;
    void on_projection(machine::Cpu& cpu);
    void on_polygon(machine::Cpu& cpu);
    void on_frame_end(machine::Cpu& cpu);
    void write_depth(const Polygon& polygon);
    void take_snapshot(uint32_t viewport);
    void match_frames();
    void blend(double weight);

    uint32_t u32(uint32_t link) const { return memory_.read32(load_bias + link); }

    machine::Memory& memory_;
    std::function<double()> game_time_;
    double published_at_ = 0;
    uint64_t generation_ = 0;
    mutable bool fault_reported_ = false;
    bool take_over_ = false;
    bool attached_ = false;
    CapturedFrame capture_, published_;
    // Smoothing: the frame before the published one, each frame's partner
    // in the other (-1: none) and the frame last built between them.
    CapturedFrame previous_, blended_;
    double previous_at_ = 0;
    bool smooth_ = false, blending_ = false;
    bool moved_ = false; // the published frame differs from the one before
    uint64_t publications_ = 0, matched_ = ~uint64_t{0}, shown_publication_ = ~uint64_t{0};
    double shown_weight_ = -1;
    std::vector<int32_t> partner_of_previous_, partner_of_published_;
    std::vector<int32_t> snapshot_of_previous_; // each previous polygon's snapshot in the published frame
    uint32_t last_viewport_ = 0;
    int idle_frames_ = 0;
    std::map<std::tuple<int32_t, int32_t, int32_t>, std::pair<double, double>> projections_;
};

} // namespace qln::dos
