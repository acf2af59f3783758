#include "present/png.h"

#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace qln {
namespace {

// A pattern with edges and gradients, so that ImageMagick's adaptive
// filtering picks every filter type somewhere.
uint32_t pattern(int x, int y)
{
    return static_cast<uint32_t>((x * 7) & 0xFF) << 16 | static_cast<uint32_t>((y * 11 + x) & 0xFF) << 8 |
           static_cast<uint32_t>((x * y) & 0xFF);
}

TEST(Png, ReadsWhatImageMagickWrites)
{
    constexpr int w = 37, h = 23;
    struct Case {
        const char* name;
        bool alpha;
    };
    for (const Case c : {Case{"rgb", false}, Case{"rgba", true}}) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // PAM carries an alpha channel; the alpha falls along each row.
        std::string pam = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) + "\nDEPTH " +
                          (c.alpha ? "4" : "3") + "\nMAXVAL 255\nTUPLTYPE " + (c.alpha ? "RGB_ALPHA" : "RGB") +
                          "\nENDHDR\n";
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t p = pattern(x, y);
                pam += static_cast<char>(p >> 16);
                pam += static_cast<char>(p >> 8);
                pam += static_cast<char>(p);
                if (c.alpha)
                    pam += static_cast<char>(255 - x * 6);
            }
        test::write_file(dir / "in.pam", pam);
        const std::string type = c.alpha ? "PNG32:" : "PNG24:";
        test::run_ok({"/usr/bin/convert", (dir / "in.pam").string(), "-define", "png:compression-filter=5",
                      "-define", "png:compression-level=9", type + (dir / "out.png").string()});
        std::vector<uint32_t> pixels;
        int width = 0, height = 0;
        ASSERT_TRUE(read_png(dir / "out.png", pixels, width, height));
        ASSERT_EQ(width, w);
        ASSERT_EQ(height, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t alpha = c.alpha ? static_cast<uint32_t>(255 - x * 6) : 255;
                ASSERT_EQ(pixels[static_cast<size_t>(y * w + x)], alpha << 24 | pattern(x, y)) << x << "," << y;
            }
    }
}

TEST(Png, ReadsBackItsOwnAndRefusesWhatItCannotRead)
{
    test::TempDir dir;
    std::vector<uint32_t> written(64 * 3);
    for (size_t k = 0; k < written.size(); ++k)
        written[k] = 0xFF000000u | static_cast<uint32_t>(k * 0x010203u);
    ASSERT_TRUE(write_png(dir / "own.png", written, 64, 3));
    std::vector<uint32_t> read;
    int w = 0, h = 0;
    ASSERT_TRUE(read_png(dir / "own.png", read, w, h));
    EXPECT_EQ(read, written);

    // Cut short, not a PNG, missing, and a palette picture.
    const std::vector<uint8_t> whole = test::read_file(dir / "own.png");
    test::write_file(dir / "short.png", std::vector<uint8_t>(whole.begin(), whole.begin() + 60));
    test::write_file(dir / "text.png", "not a picture");
    test::run_ok({"/usr/bin/convert", "-size", "4x4", "xc:red", "PNG8:" + (dir / "palette.png").string()});
    for (const char* name : {"short.png", "text.png", "missing.png", "palette.png"})
        EXPECT_FALSE(read_png(dir / name, read, w, h)) << name;
}

} // namespace
} // namespace qln
