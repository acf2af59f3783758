// The stand-in's space scene end to end: quillon-run draws its last frame
// at three times the size with the hi-res 3D over it, and the picture is
// compared with the game's own low-res drawing of the same frame.
#include "present/png.h"
#include "tests/dos/quillon_run.h"
#include "tests/support/run.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qln::test {
namespace {

namespace fs = std::filesystem;

constexpr int scale = 3, width = 640, height = 480;

// A picture as 8-bit RGB, read with ImageMagick.
struct Rgb {
    int w = 0, h = 0;
    std::vector<uint8_t> bytes;
    uint32_t at(int x, int y) const
    {
        const size_t i = 3 * (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x));
        return uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    }
};

Rgb read_picture(const fs::path& png, int w, int h)
{
    const fs::path raw = png.string() + ".rgb";
    run_ok({"convert", png.string(), "-depth", "8", "rgb:" + raw.string()});
    Rgb picture{w, h, read_file(raw)};
    EXPECT_EQ(picture.bytes.size(), static_cast<size_t>(3 * w * h)) << png;
    return picture;
}

// The stand-in built into dir with the given switches (scripts/standin -D).
void build_standin(const fs::path& dir, const std::vector<std::string>& defines)
{
    setenv("QLN_ELF2LE", QLN_ELF2LE, 1);
    setenv("QLN_GUEST_LIB", QLN_GUEST_LIB, 1);
    std::vector<std::string> command = {QLN_SOURCE_DIR "/scripts/standin"};
    for (const std::string& d : defines) {
        command.push_back("-D");
        command.push_back(d);
    }
    command.push_back(dir.string());
    run_ok(command);
}

class SpaceScene : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        // Three frames, then the program ends: every run shows the same last frame.
        build_standin(*dir / "game", {"STANDIN_FRAMES=3"});
        // The game's own sampling (nearest) to compare with its drawing; and filtered.
        const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
            {"game", {}},
            {"watching", {"--hires3d", "3", "--no-take-over", "--texture-filter", "nearest"}},
            {"take_over", {"--hires3d", "3", "--texture-filter", "nearest"}},
            {"linear", {"--hires3d", "3"}}};
        for (const auto& [name, options] : runs) {
            std::vector<std::string> arguments = {"--save", (*dir / "save").string(), "--frame",
                                                  (*dir / (name + ".png")).string()};
            arguments.insert(arguments.end(), options.begin(), options.end());
            arguments.push_back((*dir / "game").string());
            const MachineRun m = quillon_run(arguments);
            ASSERT_EQ(m.status, 0) << m.stopped;
            ASSERT_NE(m.console.find("space scene: 3 frames"), std::string::npos) << m.console;
        }
        game = new Rgb(read_picture(*dir / "game.png", width, height));
        watching = new Rgb(read_picture(*dir / "watching.png", width * scale, height * scale));
        take_over = new Rgb(read_picture(*dir / "take_over.png", width * scale, height * scale));
        linear = new Rgb(read_picture(*dir / "linear.png", width * scale, height * scale));
    }
    static void TearDownTestSuite()
    {
        delete game;
        delete watching;
        delete take_over;
        delete linear;
        delete dir;
    }

    // The hi-res pixel at the centre of a low-res pixel's block.
    static uint32_t centre(const Rgb& hires, int x, int y) { return hires.at(scale * x + scale / 2, scale * y + scale / 2); }
    // The game's picture changes colour within two pixels: the 3D's edges
    // move by up to half a pixel with the precise vertex positions, and
    // texel boundaries with them.
    static bool near_edge(int x, int y)
    {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const int xx = x + dx, yy = y + dy;
                if (xx >= 0 && yy >= 0 && xx < width && yy < height && game->at(xx, yy) != game->at(x, y))
                    return true;
            }
        return false;
    }
    // Low-res pixels where the hi-res picture disagrees with the game's away from an edge.
    static int disagreements(const Rgb& hires, bool (*skip)(int x, int y))
    {
        int count = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (!skip(x, y) && centre(hires, x, y) != game->at(x, y) && !near_edge(x, y))
                    ++count;
        return count;
    }
    // The crop equals the expected picture kept beside this test; on a
    // difference the actual crop is written to the build folder.
    static void expect_crop(const fs::path& hires_png, const std::string& name, int x, int y)
    {
        const fs::path crop = *dir / (name + ".png");
        run_ok({"convert", hires_png.string(), "-crop", "150x150+" + std::to_string(x) + "+" + std::to_string(y),
                "+repage", crop.string()});
        const fs::path expected = fs::path(QLN_SOURCE_DIR) / "tests/dos/scene3d/expected" / (name + ".png");
        if (read_picture(crop, 150, 150).bytes != read_picture(expected, 150, 150).bytes) {
            fs::create_directories(QLN_ACTUAL_DIR);
            fs::copy_file(crop, fs::path(QLN_ACTUAL_DIR) / (name + ".png"), fs::copy_options::overwrite_existing);
            ADD_FAILURE() << "the picture differs from " << expected << "; the actual one is in " << QLN_ACTUAL_DIR;
        }
    }

    static TempDir* dir;
    static Rgb *game, *watching, *take_over, *linear;
};

TempDir* SpaceScene::dir;
Rgb *SpaceScene::game, *SpaceScene::watching, *SpaceScene::take_over, *SpaceScene::linear;

TEST_F(SpaceScene, TakeOverDrawsTheThreeDWhereTheGameWouldAndKeepsTheTwoDOnTop)
{
    // The status panel, drawn over the grille, and the text line over the cube.
    for (int y = 408; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int j = 0; j < scale * scale; ++j)
                ASSERT_EQ(take_over->at(scale * x + j % scale, scale * y + j / scale), game->at(x, y))
                    << "panel pixel " << x << ", " << y;
    const uint32_t text = game->at(43, 251); // the T of TARGET LOCKED
    int text_pixels = 0;
    for (int y = 250; y < 271; ++y)
        for (int x = 40; x < 300; ++x)
            if (game->at(x, y) == text) {
                ++text_pixels;
                EXPECT_EQ(centre(*take_over, x, y), text) << x << ", " << y;
            }
    EXPECT_GT(text_pixels, 500);

    // Everywhere else the picture agrees with the game's own drawing but at
    // the edges; a few single-texel details (the cube's rivets) may land a
    // pixel over.
    EXPECT_LE(disagreements(*take_over, [](int, int) { return false; }), 12);
    // And it has the detail of three times the resolution.
    int detail = 0;
    for (int y = 0; y < height * scale; ++y)
        for (int x = 0; x < width * scale; ++x)
            detail += take_over->at(x, y) != game->at(x / scale, y / scale);
    EXPECT_GT(detail, 20000);
    expect_crop(*dir / "take_over.png", "take_over_grille_and_panel", 870, 1110);
}

// Filtered textures change the textured 3D only: the 2D panel, the text
// line over the cube and the stars are the same pixels as the game's own
// sampling gives.
TEST_F(SpaceScene, LinearFilteringChangesOnlyTheThreeD)
{
    int differ = 0;
    for (int y = 0; y < height * scale; ++y)
        for (int x = 0; x < width * scale; ++x) {
            if (linear->at(x, y) == take_over->at(x, y))
                continue;
            ++differ;
            ASSERT_LT(y, 408 * scale) << "the panel changed at " << x << ", " << y;
            ASSERT_GE(y, 16 * scale) << "the stars changed at " << x << ", " << y;
        }
    const uint32_t text = game->at(43, 251);
    for (int y = 250; y < 271; ++y)
        for (int x = 40; x < 300; ++x) {
            if (game->at(x, y) == text) {
                EXPECT_EQ(centre(*linear, x, y), text) << x << ", " << y;
            }
        }
    EXPECT_GT(differ, 10000) << "the textures are filtered";
}

TEST_F(SpaceScene, WithoutTakeOverTheGamesDrawingAndTheHiResAgree)
{
    // The game draws everything itself; the overlay cannot tell the 2D it
    // drew over its own polygons (the text line, the panel over the grille).
    const auto drawn_over = [](int x, int y) { return y >= 408 || (y >= 250 && y < 271 && x >= 40 && x < 300); };
    EXPECT_LE(disagreements(*watching, drawn_over), 12);
    for (int y = 0; y < 16; ++y) // stars, no 3D
        for (int x = 0; x < width; ++x)
            EXPECT_EQ(centre(*watching, x, y), game->at(x, y));
    expect_crop(*dir / "watching.png", "watching_octahedron", 1080, 480);
}

// A texture on no page (freed while its frame is still shown, or a bad
// pointer): the scene plays to its end, the picture is the game's own frame
// at four times the size, and one line says why.
TEST(SpaceSceneBadTexture, PlaysToItsEndWithTheGamesOwnPicture)
{
    TempDir dir;
    build_standin(dir / "game", {"STANDIN_FRAMES=3", "STANDIN_BAD_TEXTURE"});
    const MachineRun hires = quillon_run({"--save", (dir / "save").string(), "--frame", (dir / "hires.png").string(),
                                          "--hires3d", "4", (dir / "game").string()});
    ASSERT_EQ(hires.status, 0) << hires.stopped;
    EXPECT_NE(hires.console.find("space scene: 3 frames"), std::string::npos) << hires.console;
    // The texels it meets first lie somewhere on the texture's page.
    const auto note = hires.console.find("space combat 3D: a frame reads guest memory at 30000");
    ASSERT_NE(note, std::string::npos) << hires.console;
    EXPECT_EQ(hires.console.substr(note + 57), "which is on no page: the game's own picture is shown instead\n");
    const MachineRun own = quillon_run({"--save", (dir / "save").string(), "--frame", (dir / "own.png").string(),
                                        "--hires3d", "4", "--no-take-over", (dir / "game").string()});
    EXPECT_NE(own.stopped.find("page fault at 30000"), std::string::npos)
        << "the game's own rasterizer reads the texture: " << own.stopped;

    // Nothing redrawn: every 4 x 4 block is one low-res pixel of the game's
    // frame. The same build with its texture in place has the redrawn 3D's finer edges.
    const auto blocks_with_detail = [](const Rgb& picture) {
        int count = 0;
        for (int by = 0; by < height; ++by)
            for (int bx = 0; bx < width; ++bx) {
                bool uniform = true;
                for (int i = 0; i < 16 && uniform; ++i)
                    uniform = picture.at(4 * bx + i % 4, 4 * by + i / 4) == picture.at(4 * bx, 4 * by);
                count += !uniform;
            }
        return count;
    };
    EXPECT_EQ(blocks_with_detail(read_picture(dir / "hires.png", 4 * width, 4 * height)), 0);
    build_standin(dir / "good", {"STANDIN_FRAMES=3"});
    const MachineRun good = quillon_run({"--save", (dir / "save").string(), "--frame", (dir / "good.png").string(),
                                         "--hires3d", "4", (dir / "good").string()});
    ASSERT_EQ(good.status, 0);
    EXPECT_GT(blocks_with_detail(read_picture(dir / "good.png", 4 * width, 4 * height)), 1000);
}

// quillon-run --frame-at: the picture of the moment asked for, in the middle
// of a run (the same as a run that ends there), smoothed or not; a moment
// after the run's end gives no picture.
TEST(SpaceSceneFrameAt, PicturesOfChosenMoments)
{
    TempDir dir;
    build_standin(dir / "game", {"STANDIN_FPS=15", "STANDIN_FRAMES=10"});
    const std::string save = (dir / "save").string(), game = (dir / "game").string();
    const auto picture = [&](const char* name) { return read_file(dir / name); };
    // The scene runs from about 1 s of game time for two thirds of a second.
    const MachineRun at = quillon_run({"--save", save, "--hires3d", "2", "--frame-at", "1230:" + (dir / "at.png").string(),
                                       "--frame-at", "9000:" + (dir / "late.png").string(), game});
    EXPECT_LT(at.game_time_ms, 9000);
    ASSERT_EQ(at.status, 0) << at.stopped;
    EXPECT_FALSE(fs::exists(dir / "late.png"));
    const MachineRun ended = quillon_run({"--save", save, "--hires3d", "2", "--time", "1230", "--frame",
                                          (dir / "ended.png").string(), game});
    EXPECT_EQ(ended.game_time_ms, 1230);
    EXPECT_EQ(picture("at.png"), picture("ended.png"));
    const MachineRun smooth = quillon_run({"--save", save, "--hires3d", "2", "--smooth3d", "--frame-at",
                                           "1230:" + (dir / "smooth.png").string(), game});
    ASSERT_EQ(smooth.status, 0) << smooth.stopped;
    EXPECT_NE(picture("smooth.png"), picture("at.png")) << "one frame late, between two";
}

// textures=dump: each of the scene's textures once, named by its key, in
// the palette's colours, the grille (kind 11) clear where its texel is 0;
// a second run into the same folder writes nothing; a folder that cannot be
// made says so, and the game runs on.
TEST_F(SpaceScene, TexturesAreDumpedOnceEach)
{
    const fs::path folder = *dir / "textures";
    const auto run = [&](const fs::path& textures) {
        return quillon_run({"--save", (*dir / "save").string(), "--textures", "dump", "--textures-dir",
                            textures.string(), (*dir / "game").string()});
    };
    const MachineRun first = run(folder);
    ASSERT_EQ(first.status, 0) << first.stopped;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder / "dump"))
        files.push_back(entry.path());
    EXPECT_NE(first.console.find("textures: " + std::to_string(files.size()) + " written to " +
                                 (folder / "dump").string()),
              std::string::npos)
        << first.console;
    ASSERT_GE(files.size(), 2u) << "the panel and the grille at least";
    int grilles = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        EXPECT_EQ(file.stem().string().find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(file.stem().string().size(), 16u);
        std::vector<uint32_t> pixels;
        int w = 0, h = 0;
        ASSERT_TRUE(read_png(file, pixels, w, h));
        ASSERT_EQ(w, 64);
        ASSERT_EQ(h, 64);
        bool clear = false;
        for (const uint32_t p : pixels)
            clear |= (p >> 24) == 0;
        if (!clear)
            continue;
        ++grilles; // bars 4 texels wide every 16, clear between them
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const bool bar = x % 16 < 4 || y % 16 < 4;
                ASSERT_EQ(pixels[static_cast<size_t>(y * 64 + x)] >> 24, bar ? 0xFFu : 0u) << x << ", " << y;
            }
        EXPECT_NE(pixels[0] & 0xFFFFFF, 0u) << "a bar in the palette's colour";
    }
    EXPECT_EQ(grilles, 1);

    const MachineRun again = run(folder);
    EXPECT_NE(again.console.find("textures: 0 written to "), std::string::npos) << again.console;

    write_file(*dir / "not-a-folder", std::vector<uint8_t>{1});
    const MachineRun blocked = run(*dir / "not-a-folder");
    EXPECT_EQ(blocked.status, 0) << blocked.stopped;
    EXPECT_NE(blocked.console.find("textures: could not write "), std::string::npos) << blocked.console;
    EXPECT_NE(blocked.console.find("textures: 0 written to "), std::string::npos) << blocked.console;
}

// textures=replace: the cube's texture dumped, then replaced by a picture 4
// times its size in a colour the scene has nowhere else (magenta, made by
// ImageMagick). At hi-res 4x the cube shows it, lit by its faces' light, and
// nothing else changes; the grille's picture is broken, so the grille stays
// the game's own with one line saying so.
TEST_F(SpaceScene, APackPictureIsDrawnInPlaceOfItsTexture)
{
    const fs::path textures = *dir / "pack";
    const auto run = [&](const std::string& mode, const std::string& picture) {
        return quillon_run({"--save", (*dir / "save").string(), "--hires3d", "4", "--textures", mode,
                            "--textures-dir", textures.string(), "--frame", (*dir / picture).string(),
                            (*dir / "game").string()});
    };
    const MachineRun dumped = run("dump", "base.png");
    ASSERT_EQ(dumped.status, 0) << dumped.stopped;
    fs::create_directories(textures / "replace");
    std::string grille, panel;
    for (const auto& entry : fs::directory_iterator(textures / "dump")) {
        std::vector<uint32_t> pixels;
        int w = 0, h = 0;
        ASSERT_TRUE(read_png(entry.path(), pixels, w, h));
        bool clear = false;
        for (const uint32_t p : pixels)
            clear |= p >> 24 == 0;
        if (clear)
            grille = entry.path().filename().string();
        else if (pixels[64 * 8 + 8] != pixels[64 * 9 + 9]) // the panel's rivet at (8, 8)
            panel = entry.path().filename().string();
    }
    ASSERT_FALSE(grille.empty());
    ASSERT_FALSE(panel.empty());
    run_ok({"convert", "-size", "256x256", "xc:#FF00FF", "PNG24:" + (textures / "replace" / panel).string()});
    write_file(textures / "replace" / grille, std::string("not a picture"));

    const MachineRun replaced = run("replace", "replaced.png");
    ASSERT_EQ(replaced.status, 0) << replaced.stopped;
    EXPECT_NE(replaced.console.find("textures: 1 drawn from " + (textures / "replace").string()), std::string::npos)
        << replaced.console;
    const std::string broken = "textures: replace/" + grille + " is not drawn, the game's own texture is: ";
    const size_t said = replaced.console.find(broken);
    EXPECT_NE(said, std::string::npos) << replaced.console;
    EXPECT_EQ(replaced.console.find(broken, said + 1), std::string::npos) << "said once";

    const Rgb base = read_picture(*dir / "base.png", 4 * width, 4 * height);
    const Rgb after = read_picture(*dir / "replaced.png", 4 * width, 4 * height);
    const auto magenta = [](uint32_t p) { return (p >> 8 & 0xFF) < 16 && (p >> 16) > 48 && (p & 0xFF) > 48; };
    int shown = 0, changed = 0, before = 0;
    for (int y = 0; y < 4 * height; ++y)
        for (int x = 0; x < 4 * width; ++x) {
            before += magenta(base.at(x, y));
            if (after.at(x, y) == base.at(x, y))
                continue;
            ++changed;
            shown += magenta(after.at(x, y));
        }
    EXPECT_EQ(before, 0) << "the scene has no magenta of its own";
    EXPECT_GT(shown, 5000) << "the cube's faces at 4x";
    EXPECT_GE(shown, changed * 95 / 100) << "what changed is the replacement, but the cube's edges";
}

} // namespace
} // namespace qln::test
