/*
 * Checks the PNG reader and writer against ImageMagick and against each other. Pictures computed
 * from their coordinates go through convert and read_png, or through write_png and convert, and
 * must come back with the same pixels. Pixels are 32-bit values with alpha in the top byte, then
 * red, green and blue. Files that cannot be read, and a size that does not match the pixels, must
 * be refused with a reason. The tests need /usr/bin/convert and keep their files in temporary
 * folders.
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
    // Masking each channel to 8 bits keeps it out of its neighbour: pattern(2, 3) has red 14,
    // green 35 and blue 6, so 0x0E2306. The alpha byte stays 0 for the caller to fill.
    return static_cast<uint32_t>((x * 7) & 0xFF) << 16 | static_cast<uint32_t>((y * 11 + x) & 0xFF) << 8 |
           static_cast<uint32_t>((x * y) & 0xFF);
}

uint32_t grey(int x, int y)
{
    // Three equal channels mean that the conversion to greyscale loses nothing.
    const uint32_t v = static_cast<uint32_t>((x * 7 + y * 3) & 0xFF);
    return v << 16 | v << 8 | v;
}

// Every form a painting program, pngquant or an optimiser leaves: the
// pixels come back as they went in.
TEST(Png, ReadsWhatImageMagickWrites)
{
    // A width of 37 is no multiple of 8, so a row packed at one bit a pixel ends inside a byte. It
    // also keeps the alpha in range: the last column has 255 - 36 * 6 = 39.
    constexpr int w = 37, h = 23;
    struct Case {
        const char* name;
        std::vector<std::string> arguments; // ImageMagick's, before the output
        const char* type;                    // the output's PNG form
        uint32_t (*colour)(int x, int y);
        bool alpha;
    };
    // At most six colours, few enough for a palette to hold exactly. The largest, 5 * 0x2A1F33 =
    // 0xD29BFF, still fits in 24 bits.
    const auto few = [](int x, int y) { return static_cast<uint32_t>(((x / 5 + y / 4) % 6) * 0x2A1F33u) & 0xFFFFFFu; };
    const auto one = [](int, int) { return 0x336699u; };
    const auto black_white = [](int x, int y) { return (x + y) % 3 ? 0xFFFFFFu : 0u; };
    // The 16-bit forms are compared with the same 8-bit colours, so the reader has to bring their
    // samples back to 8 bits.
    const Case cases[] = {
        {"rgb", {}, "PNG24:", pattern, false},
        {"rgba", {}, "PNG32:", pattern, true},
        {"16-bit rgb", {"-depth", "16"}, "PNG48:", pattern, false},
        {"16-bit rgba", {"-depth", "16"}, "PNG64:", pattern, true},
        {"interlaced", {"-interlace", "PNG"}, "PNG24:", pattern, false},
        {"interlaced rgba", {"-interlace", "PNG"}, "PNG32:", pattern, true},
        {"grey", {"-type", "Grayscale"}, "PNG:", grey, false},
        {"grey and alpha", {"-type", "GrayscaleAlpha"}, "PNG:", grey, true},
        {"16-bit grey", {"-type", "Grayscale", "-depth", "16"}, "PNG:", grey, false},
        {"palette", {}, "PNG8:", few, false},
        {"one colour", {}, "PNG:", one, false},
        {"black and white", {"-type", "Bilevel"}, "PNG:", black_white, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so the output of an earlier one can never be read by
        // mistake.
        test::TempDir dir;
        // PAM carries an alpha channel; the alpha falls along each row.
        std::string pam = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) + "\nDEPTH " +
                          (c.alpha ? "4" : "3") + "\nMAXVAL 255\nTUPLTYPE " + (c.alpha ? "RGB_ALPHA" : "RGB") +
                          "\nENDHDR\n";
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t p = c.colour(x, y);
                // The casts keep the low byte, which writes red, green and blue in the order PAM
                // expects.
                pam += static_cast<char>(p >> 16);
                pam += static_cast<char>(p >> 8);
                pam += static_cast<char>(p);
                if (c.alpha)
                    pam += static_cast<char>(255 - x * 6);
            }
        test::write_file(dir / "in.pam", pam);
        std::vector<std::string> command = {"/usr/bin/convert", (dir / "in.pam").string(), "-define",
                                            "png:compression-filter=5", "-define", "png:compression-level=9"};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        // The prefix is joined to the path, as in PNG24: before the file name, and decides the
        // form that convert writes.
        command.push_back(c.type + (dir / "out.png").string());
        test::run_ok(command);
        std::vector<uint32_t> pixels;
        int width = 0, height = 0;
        std::string why;
        ASSERT_TRUE(read_png(dir / "out.png", pixels, width, height, &why)) << why;
        // The size has to be right before the loops below index the pixels by w and h.
        ASSERT_EQ(width, w);
        ASSERT_EQ(height, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t alpha = c.alpha ? static_cast<uint32_t>(255 - x * 6) : 255;
                // For pattern with alpha at (10, 2): alpha 195, red 70, green 32 and blue 20 make
                // 0xC3462014.
                ASSERT_EQ(pixels[static_cast<size_t>(y * w + x)], alpha << 24 | c.colour(x, y)) << x << "," << y;
            }
    }
}

TEST(Png, ReadsBackItsOwnAndRefusesWhatItCannotRead)
{
    test::TempDir dir;
    // 192 pixels, the last with colour 191 * 0x010203 = 0xC0803D, so the product never reaches the
    // alpha byte.
    std::vector<uint32_t> written(64 * 3);
    for (size_t k = 0; k < written.size(); ++k)
        written[k] = 0xFF000000u | static_cast<uint32_t>(k * 0x010203u);
    ASSERT_EQ(write_png(dir / "own.png", written, 64, 3), "");
    std::vector<uint32_t> read;
    int w = 0, h = 0;
    ASSERT_TRUE(read_png(dir / "own.png", read, w, h));
    EXPECT_EQ(read, written);

    // Cut short, not a PNG, empty, missing, another format, a folder, and
    // larger than 4096 pixels a side: refused, each with its reason.
    const std::vector<uint8_t> whole = test::read_file(dir / "own.png");
    // The signature and header chunk take 33 bytes, so the cut comes after a complete header. The
    // file must have at least 60 bytes for this range to be valid.
    test::write_file(dir / "short.png", std::vector<uint8_t>(whole.begin(), whole.begin() + 60));
    test::write_file(dir / "text.png", "not a picture");
    test::write_file(dir / "empty.png", "");
    std::filesystem::create_directories(dir / "folder.png");
    // The BMP prefix overrides the file's extension, which leaves a real bitmap under a PNG name.
    test::run_ok({"/usr/bin/convert", "-size", "4x4", "xc:red", "BMP:" + (dir / "bitmap.png").string()});
    test::run_ok({"/usr/bin/convert", "-size", "4097x1", "xc:red", "PNG8:" + (dir / "wide.png").string()});
    for (const char* name : {"short.png", "text.png", "empty.png", "missing.png", "folder.png", "bitmap.png", "wide.png"}) {
        // Declared anew for each name, so a reason left by the previous file cannot pass the
        // check.
        std::string why;
        EXPECT_FALSE(read_png(dir / name, read, w, h, &why)) << name;
        EXPECT_NE(why, "") << name;
    }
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
    // The limit is 2073600 * 3 / 10 = 622080 bytes, against 6220800 raw.
    EXPECT_LT(size, pixels.size() * 3 / 10) << "a picture of flat areas takes a tenth of its raw size at most";
    const test::RunResult rgb = test::run({"/usr/bin/convert", (dir / "big.png").string(), "-depth", "8", "rgb:-"});
    // Three bytes a pixel; this must hold before the loop below reads through the raw pointer.
    ASSERT_EQ(rgb.output.size(), pixels.size() * 3);
    for (size_t k = 0; k < pixels.size(); ++k) {
        // Read as unsigned bytes, because a negative char would spread its sign over the higher
        // channels.
        const auto* p = reinterpret_cast<const uint8_t*>(rgb.output.data()) + 3 * k;
        ASSERT_EQ(0xFF000000u | static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2], pixels[k])
            << k;
    }
    // Row 1081 would need 1920 pixels that the vector does not have. The refusal must also leave
    // no file behind.
    EXPECT_NE(write_png(dir / "wrong.png", pixels, w, h + 1), "") << "more rows than pixels";
    EXPECT_FALSE(std::filesystem::exists(dir / "wrong.png"));
}

} // namespace
} // namespace qln
