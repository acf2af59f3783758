// The window's picture taken at a present goes where it was asked for: a
// slot's thumbnail, the player's screenshot (said once it is written); the
// texture work's end-of-run lines say what it did.
#include "app/texture_work.h"
#include "app/window_pictures.h"

#include "app/menu.h"
#include "present/png.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace qln {
namespace {

// A presenter without a window. It answers a wanted screenshot with a flat 64 by 48 picture and
// does nothing for mouse mapping, scaling or overlay images, so the test can follow a picture from
// request to file without a display.
class TakesPictures : public Presenter {
public:
    void present(const std::vector<uint32_t>&, int, int, const std::vector<uint8_t>&, const uint32_t*, int,
                 const dos::Scene3D&) override
    {
        take();
    }
    // What a present does with a screenshot that is wanted: the window's pixels.
    void take()
    {
        // A request is served once: wanted is cleared as the pixels are filled in, so a later
        // present without a new request returns here.
        if (!screenshot.wanted)
            return;
        screenshot.wanted = false;
        screenshot.taken = true;
        screenshot.width = 64, screenshot.height = 48;
        // The pixel count has to match width times height. One colour everywhere lets the test
        // judge the PNG round trip by a single pixel.
        screenshot.pixels.assign(64 * 48, 0xFF204060u);
    }
    void map_mouse(float, float, float&, float&) override {}
    void set_scaling(Scaling) override {}
    void set_overlay_image(int, const uint32_t*, int, int) override {}
};

TEST(WindowPictures, EachPictureWhereItWasAskedFor)
{
    test::TempDir dir;
    TakesPictures presenter;
    std::vector<std::string> log;
    WindowPictures pictures(presenter, dir / "save", [&](const std::string& line) { log.push_back(line); });
    Menu menu(presenter);
    // The order matters: take() fills the screenshot first, then use_taken() passes it on to where
    // it was asked for.
    const auto present = [&] {
        presenter.take();
        pictures.use_taken(Scaling::sharp);
    };

    // is_empty() throws for a folder that does not exist, so the folder is made before the check.
    std::filesystem::create_directories(dir / "save"); // where the slot's state went first
    present();
    EXPECT_TRUE(std::filesystem::is_empty(dir / "save")) << "nothing asked, nothing written";

    pictures.want_thumbnail(2);
    present();
    EXPECT_TRUE(std::filesystem::exists(dir / "save/slot-2.png"));
    EXPECT_FALSE(std::filesystem::exists(dir / "save/screenshots"));

    pictures.want_screenshot();
    present();
    // The log line is said only once the file is written, so wait() has to come before report()
    // and before the PNG is read.
    pictures.wait();
    pictures.report(menu, 0);
    EXPECT_EQ(log, std::vector<std::string>{"screenshot: save/screenshots/screenshot-0001.png"});
    pictures.report(menu, 0);
    EXPECT_EQ(log.size(), 1u) << "said once";
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    ASSERT_TRUE(read_png(dir / "save/screenshots/screenshot-0001.png", pixels, w, h));
    EXPECT_EQ(w, 64);
    EXPECT_EQ(pixels.front(), 0xFF204060u);
}

TEST(TextureWork, SaysWhatTheRunDid)
{
    test::TempDir dir;
    std::vector<std::string> log;
    TextureWork textures(dir / "textures", [&](const std::string& line) { log.push_back(line); });
    Settings settings;
    EXPECT_TRUE(textures.summary(settings).empty());
    EXPECT_FALSE(textures.look(settings).replacement) << "no pack unless asked for";
    settings.dump_textures = settings.replace_textures = true;
    settings.linear_textures = false;
    // The same settings object was changed in between, so look() has to follow the settings at
    // each call.
    EXPECT_FALSE(textures.look(settings).linear);
    EXPECT_TRUE(textures.look(settings).replacement);
    EXPECT_EQ(textures.summary(settings), (std::vector<std::string>{"textures: 0 written to textures/dump",
                                                                    "textures: 0 drawn from textures/replace"}));
}

} // namespace
} // namespace qln
