/*
 * Holds the PNG reader and writer to ImageMagick in both directions and to each other. One test
 * has convert encode a computed pattern and compares what read_png returns; another has convert
 * decode what write_png wrote. Between them a round trip uses only our own code, followed by files
 * the reader must refuse. Pixels are 32-bit words with alpha in the top byte, then red, green and
 * blue. The tests need /usr/bin/convert, and their files live in a temporary directory.
 */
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
    // The channels wrap at 256 and the alpha byte stays 0 for the caller to fill. At (36, 22) red
    // is 252, green is 278 - 256 = 22 and blue is 792 - 768 = 24.
    return static_cast<uint32_t>((x * 7) & 0xFF) << 16 | static_cast<uint32_t>((y * 11 + x) & 0xFF) << 8 |
           static_cast<uint32_t>((x * y) & 0xFF);
}

TEST(Png, ReadsWhatImageMagickWrites)
{
    // The width also bounds the alpha ramp: 255 - 36 * 6 = 39 in the last column, so it never
    // drops below 0. A picture wider than 43 columns would wrap it.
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
                // The casts keep the low byte, which puts red, green and blue into the file in
                // that order.
                pam += static_cast<char>(p >> 16);
                pam += static_cast<char>(p >> 8);
                pam += static_cast<char>(p);
                if (c.alpha)
                    pam += static_cast<char>(255 - x * 6);
            }
        test::write_file(dir / "in.pam", pam);
        // The prefix fixes the colour type, with or without alpha; otherwise ImageMagick chooses
        // one by the picture's content.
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
                // A file without alpha must read as opaque. Where there is alpha, the colours are
                // expected unchanged, not multiplied by it.
                const uint32_t alpha = c.alpha ? static_cast<uint32_t>(255 - x * 6) : 255;
                ASSERT_EQ(pixels[static_cast<size_t>(y * w + x)], alpha << 24 | pattern(x, y)) << x << "," << y;
            }
    }
}

TEST(Png, ReadsBackItsOwnAndRefusesWhatItCannotRead)
{
    test::TempDir dir;
    // The largest step is 191 * 0x010203, which stays below 2^24, so the colour never runs into
    // the alpha byte.
    std::vector<uint32_t> written(64 * 3);
    for (size_t k = 0; k < written.size(); ++k)
        written[k] = 0xFF000000u | static_cast<uint32_t>(k * 0x010203u);
    ASSERT_EQ(write_png(dir / "own.png", written, 64, 3), "");
    std::vector<uint32_t> read;
    int w = 0, h = 0;
    ASSERT_TRUE(read_png(dir / "own.png", read, w, h));
    EXPECT_EQ(read, written);

    // Cut short, not a PNG, missing, and a palette picture.
    const std::vector<uint8_t> whole = test::read_file(dir / "own.png");
    // The signature and header chunk take 8 + 25 = 33 bytes, so the cut at 60 leaves the size
    // readable and breaks off in what follows.
    test::write_file(dir / "short.png", std::vector<uint8_t>(whole.begin(), whole.begin() + 60));
    test::write_file(dir / "text.png", "not a picture");
    test::run_ok({"/usr/bin/convert", "-size", "4x4", "xc:red", "PNG8:" + (dir / "palette.png").string()});
    for (const char* name : {"short.png", "text.png", "missing.png", "palette.png"})
        EXPECT_FALSE(read_png(dir / name, read, w, h)) << name;
}

// What we write, ImageMagick reads back pixel for pixel; and it is compressed.
TEST(Png, WritesWhatImageMagickReads)
{
    constexpr int w = 1920, h = 1080;
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels[static_cast<size_t>(y * w + x)] = 0xFF000000u | pattern(x / 8, y / 8);
    test::TempDir dir;
    ASSERT_EQ(write_png(dir / "big.png", pixels, w, h), "");
    const size_t size = std::filesystem::file_size(dir / "big.png");
    EXPECT_LT(size, pixels.size() * 3 / 10) << "a picture of flat areas takes a tenth of its raw size at most";
    const test::RunResult rgb = test::run({"/usr/bin/convert", (dir / "big.png").string(), "-depth", "8", "rgb:-"});
    // The size comes first because the loop below indexes the output without a check, and a failed
    // convert would leave it short.
    ASSERT_EQ(rgb.output.size(), pixels.size() * 3);
    for (size_t k = 0; k < pixels.size(); ++k) {
        // Bytes must be unsigned here: a negative char would spread its sign over the other
        // channels when widened.
        const auto* p = reinterpret_cast<const uint8_t*>(rgb.output.data()) + 3 * k;
        ASSERT_EQ(0xFF000000u | static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2], pixels[k])
            << k;
    }
    // One more row asks for 1920 pixels that aren't there. The writer must refuse before it
    // creates the file.
    EXPECT_NE(write_png(dir / "wrong.png", pixels, w, h + 1), "") << "more rows than pixels";
    EXPECT_FALSE(std::filesystem::exists(dir / "wrong.png"));
}

} // namespace
} // namespace qln
