// When the window is drawn again: only when something changed (the game's
// picture or palette, a new 3D frame, the 3D scene moving between the
// game's frames, the window itself), so that a still picture costs
// nothing; and how many pictures were presented, for the statistics.
#pragma once

#include <cstdint>

namespace qln {

class PresentScheduler {
public:
    // The window must be drawn again: it was resized, shown, switched, or
    // something over the picture changed.
    void redraw() { redraw_ = true; }

    struct Scene {
        bool on = false;        // the hi-res 3D is shown
        bool moved = false;     // drawn between the game's frames, at another moment than the last
        uint64_t generation = 0; // the scene's published frame
    };
    // Whether this turn presents.
    bool due(bool picture_changed, const Scene& scene) const
    {
        return redraw_ || picture_changed || (scene.on && scene.moved) || scene.on != shown_on_ ||
               (scene.on && scene.generation != shown_generation_);
    }
    // A present was made; smoothed: its 3D lay between two of the game's frames.
    void presented(const Scene& scene, bool smoothed)
    {
        redraw_ = false;
        shown_on_ = scene.on;
        shown_generation_ = scene.generation;
        ++presented_;
        smoothed_ += smoothed ? 1 : 0;
    }

    // The counts since the last call.
    struct Counts {
        int presented, smoothed;
    };
    Counts take_counts()
    {
        const Counts counts{presented_, smoothed_};
        presented_ = smoothed_ = 0;
        return counts;
    }

private:
    bool redraw_ = true;
    bool shown_on_ = false;
    uint64_t shown_generation_ = ~uint64_t{0};
    int presented_ = 0, smoothed_ = 0;
};

} // namespace qln
