/*
 * Builds disc and folder fixtures by running command-line image and archive tools, so the tests
 * read genuine formats. make_iso packs a folder tree into an image; make_raw loads such an image
 * whole and wraps each 2048-byte block in a larger raw sector. make_game_tree lays out plain files
 * and one archive, with no image involved.
 */
#include "tests/dos/files/cd_images.h"

#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace qln::test {
namespace fs = std::filesystem;

void make_iso(IsoTool tool, const fs::path& tree, const fs::path& image)
{
    if (tool == IsoTool::Xorriso)
        run_ok({"xorriso", "-report_about", "SORRY", "-abort_on", "FAILURE", "-outdev", image.string(), "-map", tree.string(), "/", "-commit"});
    else
        run_ok({"genisoimage", "-quiet", "-D", "-o", image.string(), tree.string()});
}

void make_raw(const fs::path& iso, RawLayout layout, const fs::path& raw)
{
    const std::vector<uint8_t> data = read_file(iso);
    // On a partial last sector this returns from make_raw only: the test is marked failed, the
    // caller carries on and no raw file is written.
    ASSERT_EQ(data.size() % 2048, 0u);
    const size_t sectors = data.size() / 2048;
    const size_t size = layout == RawLayout::Mode2_2336 ? 2336 : 2352;
    std::vector<uint8_t> out;
    out.reserve(sectors * size);
    for (size_t s = 0; s < sectors; ++s) {
        std::vector<uint8_t> sector(size, 0);
        size_t at = 0;
        if (layout != RawLayout::Mode2_2336) {
            sector[0] = 0;
            for (int i = 1; i <= 10; ++i)
                sector[i] = 0xFF;
            sector[11] = 0;
            // Header: minute, second, frame in BCD (two seconds of lead-in), mode.
            const size_t address = s + 150;
            // Sector 5000 has address 5150, which is 1 minute, 8 seconds and 50 frames, stored as
            // the bytes 01 08 50 in hexadecimal.
            auto bcd = [](size_t v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); };
            sector[12] = bcd(address / 75 / 60);
            sector[13] = bcd(address / 75 % 60);
            sector[14] = bcd(address % 75);
            sector[15] = layout == RawLayout::Mode1_2352 ? 1 : 2;
            at = 16;
        }
        // The data starts at 16 for Mode1_2352, at 24 for Mode2Form1_2352 and at 8 for Mode2_2336,
        // which has no sync or header.
        if (layout != RawLayout::Mode1_2352)
            at += 8; // Mode 2 subheader (zero: Form 1 data)
        std::copy(data.begin() + static_cast<std::ptrdiff_t>(s * 2048),
                  data.begin() + static_cast<std::ptrdiff_t>(s * 2048 + 2048), sector.begin() + static_cast<std::ptrdiff_t>(at));
        out.insert(out.end(), sector.begin(), sector.end());
    }
    write_file(raw, out);
}

void make_game_tree(const fs::path& folder)
{
    write_file(folder / "STTNG.OVL", std::string(5000, 'P'));
    write_file(folder / "data" / "BRIDGE.RM", "bridge room");
    write_file(folder / "data" / "STANDARD.PAL", std::string(768, '\x3f'));
    TempDir scratch;
    write_file(scratch / "ONE.DAT", std::string(3000, 'a'));
    write_file(scratch / "TWO.DAT", "two");
    // zip runs inside scratch so that the entries get bare names without folders.
    run_ok({"zip", "-q", "-X", (folder / "STTNG.ZIP").string(), "ONE.DAT", "TWO.DAT"}, scratch.path().string());
    write_file(folder / "STTNG.DIR", "an index");
}

} // namespace qln::test
