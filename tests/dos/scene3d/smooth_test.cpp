// Smooth motion between two published frames made by hand: which polygons
// pair up, where the pairs are drawn at a game time, and when the published
// frame is shown as it is.
#include "dos/scene3d/scene3d.h"
#include "tests/dos/scene3d/square.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qln::dos {
namespace {

using Frame = Scene3D::CapturedFrame;
using Polygon = Scene3D::Polygon;

constexpr uint32_t back = 0x9300000, other_back = 0x9400000, texels = 0x9500000;

Polygon square(double x, double y, uint8_t colour, int32_t z = 1000, uint32_t buffer = back)
{
    return test::square(7, x, y, 20, z, colour, buffer, texels);
}

Frame frame(std::vector<Polygon> polygons, uint32_t buffer = back)
{
    Frame f;
    f.back_buffer = buffer;
    f.polygons = std::move(polygons);
    f.screen.assign(Scene3D::screen_size, 0);
    f.snapshots.assign(1, std::vector<uint8_t>(Scene3D::screen_size, 0));
    for (Polygon& p : f.polygons)
        p.snapshot = 0;
    return f;
}

class Smooth : public ::testing::Test {
protected:
    Smooth()
        : scene(memory, [this] { return now; })
    {
        scene.set_smooth(true);
    }
    // Frames published 100 ms apart: the first at 1000, the second at 1100.
    void publish_two(Frame before, Frame after)
    {
        now = 1000;
        scene.publish(std::move(before));
        now = 1100;
        scene.publish(std::move(after));
    }
    // The shown polygon of this colour, or null.
    const Polygon* shown(uint8_t colour) const
    {
        for (const Polygon& p : scene.shown().polygons)
            if (p.colour == colour)
                return &p;
        return nullptr;
    }

    double now = 0;
    machine::Memory memory;
    Scene3D scene;
};

TEST_F(Smooth, PairsAreDrawnPartOfTheWayByTheGameTime)
{
    Polygon moved = square(100, 100, 5, 2000);
    moved.vertices[0].intensity = 20 * 4096;
    publish_two(frame({square(60, 100, 5, 1000)}), frame({moved}));
    struct Case {
        double at, x, z; // game time, the first corner's x and depth shown
    };
    for (const Case c : {Case{1100, 60, 1000}, Case{1125, 70, 1250}, Case{1150, 80, 1500}, Case{1190, 96, 1900},
                         Case{1200, 100, 2000}, Case{1500, 100, 2000}}) {
        scene.show_at(c.at);
        const Polygon* p = shown(5);
        ASSERT_NE(p, nullptr) << c.at;
        EXPECT_DOUBLE_EQ(p->vertices[0].x, c.x) << c.at;
        EXPECT_EQ(p->vertices[0].sx, static_cast<int32_t>(c.x)) << c.at;
        EXPECT_DOUBLE_EQ(p->vertices[2].y, 120) << c.at;
        EXPECT_EQ(p->vertices[0].z, static_cast<int32_t>(c.z)) << c.at;
        EXPECT_EQ(p->vertices[0].intensity, std::lround(4096 * (16 + 4 * (c.x - 60) / 40))) << c.at;
        EXPECT_EQ(p->vertices[1].intensity, 16 * 4096) << c.at;
    }
    EXPECT_EQ(&scene.shown(), &scene.published()) << "at the next frame's time the published frame itself";
}

TEST_F(Smooth, UnpairedPolygonsShowAtTheNearerFrame)
{
    // 7 leaves, 8 arrives, 9 jumps further than a pair may move, 6 stays.
    publish_two(frame({square(10, 10, 7), square(300, 10, 9), square(200, 200, 6)}),
                frame({square(200, 200, 6), square(10, 300, 8), square(300, 200, 9)}));
    struct Case {
        double at;
        bool seven, eight;
        double nine_y;
    };
    for (const Case c : {Case{1100, true, false, 10}, Case{1149, true, false, 10}, Case{1150, false, true, 200},
                         Case{1199, false, true, 200}}) {
        scene.show_at(c.at);
        EXPECT_EQ(shown(7) != nullptr, c.seven) << c.at;
        EXPECT_EQ(shown(8) != nullptr, c.eight) << c.at;
        ASSERT_NE(shown(9), nullptr) << c.at;
        EXPECT_DOUBLE_EQ(shown(9)->vertices[0].y, c.nine_y) << c.at;
        ASSERT_NE(shown(6), nullptr) << c.at;
        EXPECT_EQ(scene.shown().polygons.size(), 3u) << c.at;
    }
    // In the drawing order of the nearer frame.
    scene.show_at(1120);
    EXPECT_EQ(scene.shown().polygons.front().colour, 7);
    scene.show_at(1180);
    EXPECT_EQ(scene.shown().polygons.front().colour, 6);
}

TEST_F(Smooth, PartnersAreTheNearestNotTheSameInOrder)
{
    // Two alike squares, drawn in the other order the second time; one of
    // a different kind, texture or window is never a partner.
    Polygon textured = square(400, 400, 3);
    textured.kind = 5;
    Polygon moved_window = square(400, 300, 3);
    moved_window.viewport = back + 640;
    publish_two(frame({square(100, 50, 4), square(100, 150, 4), textured}),
                frame({square(110, 160, 4), square(110, 40, 4), square(400, 400, 3), moved_window}));
    scene.show_at(1150);
    std::vector<double> ys;
    for (const Polygon& p : scene.shown().polygons)
        if (p.colour == 4)
            ys.push_back(p.vertices[0].y);
    EXPECT_EQ(ys, (std::vector<double>{155, 45}));
    size_t threes = 0;
    for (const Polygon& p : scene.shown().polygons)
        threes += p.colour == 3 && p.kind == 7;
    EXPECT_EQ(threes, 2u) << "drawn where the published frame has them, unmoved";
}

// A grid of like squares, far more than a quadratic pairing would weigh,
// one of them gone from the second frame: every other square moves by its
// own motion, none by its neighbour's.
TEST_F(Smooth, AGridOfLikeSquaresWithOneGoneMovesEachByItsOwnMotion)
{
    std::vector<Polygon> before, after;
    for (int row = 0; row < 30; ++row)
        for (int column = 0; column < 40; ++column) {
            const double x = 10 + column * 15, y = 10 + row * 15;
            before.push_back(square(x, y, 4));
            if (row * 40 + column != 417)
                after.push_back(square(x + 4, y + 2, 4));
        }
    publish_two(frame(before), frame(after));
    scene.show_at(1150);
    const std::vector<Polygon>& shown = scene.shown().polygons;
    ASSERT_EQ(shown.size(), after.size());
    for (size_t k = 0; k < shown.size(); ++k) {
        // Half way: two pixels right and one down from where it was.
        ASSERT_EQ(shown[k].vertices[0].x, after[k].vertices[0].x - 2) << k;
        ASSERT_EQ(shown[k].vertices[0].y, after[k].vertices[0].y - 1) << k;
    }
}

TEST_F(Smooth, ASwappedBackBufferKeepsThePairs)
{
    publish_two(frame({square(60, 100, 5, 1000, back)}, back), frame({square(100, 100, 5, 1000, other_back)}, other_back));
    scene.show_at(1150);
    ASSERT_NE(shown(5), nullptr);
    EXPECT_DOUBLE_EQ(shown(5)->vertices[0].x, 80);
    EXPECT_EQ(shown(5)->viewport, other_back);
    EXPECT_EQ(scene.shown().back_buffer, other_back);
}

TEST_F(Smooth, ThePublishedFrameWhenThereIsNothingToMoveBetween)
{
    // Off; frames too far apart in time; the first frame of a scene.
    const auto shows_published = [&](double at) {
        scene.show_at(at);
        return &scene.shown() == &scene.published();
    };
    publish_two(frame({square(60, 100, 5)}), frame({square(100, 100, 5)}));
    EXPECT_FALSE(shows_published(1150));
    scene.set_smooth(false);
    EXPECT_TRUE(shows_published(1150));
    scene.set_smooth(true);
    now = 1100 + Scene3D::max_idle_ms + 1;
    scene.publish(frame({square(120, 100, 5)}));
    EXPECT_TRUE(shows_published(now + 10));
    scene.reset();
    now = 5000;
    scene.publish(frame({square(120, 100, 5)}));
    EXPECT_TRUE(shows_published(5010));
}

TEST_F(Smooth, ShowAtSaysWhenThePictureMoves)
{
    publish_two(frame({square(60, 100, 5)}), frame({square(100, 100, 5)}));
    EXPECT_TRUE(scene.show_at(1110));
    EXPECT_FALSE(scene.show_at(1110));
    EXPECT_TRUE(scene.show_at(1111));
    EXPECT_TRUE(scene.show_at(1250));  // reaches the published frame
    EXPECT_FALSE(scene.show_at(1300)); // and stays there
    now = 1300;
    scene.publish(frame({square(120, 100, 5)}));
    EXPECT_TRUE(scene.show_at(1300)) << "a new frame";
    EXPECT_FALSE(scene.show_at(1300));
    // Drawn again as it was: shown at once, then nothing moves.
    now = 1350;
    scene.publish(frame({square(120, 100, 5)}));
    EXPECT_TRUE(scene.show_at(1350));
    now = 1400;
    scene.publish(frame({square(120, 100, 5)}));
    EXPECT_FALSE(scene.show_at(1400));
    EXPECT_FALSE(scene.show_at(1420));
    EXPECT_EQ(&scene.shown(), &scene.published());
}

} // namespace
} // namespace qln::dos
