// quillon-run: runs a guest program or a game copy in the DOS machine
// without a window, for developers, tests and benchmarks.
#include "dos/dos_machine.h"
#include "dos/files/game_files.h"
#include "dos/native/native_table.h"
#include "dos/native/shadow.h"
#include "dos/scene3d/scene3d.h"
#include "tools/console_bytes.h"
#include "present/png.h"
#include "present/texture_dump.h"
#include "present/texture_pack.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qln::dos::DosMachine;
using qln::dos::GameFiles;

// Returns the exit code as well as printing, so a caller can refuse a command line with a single
// "return usage(...)". With a null problem only the summary is printed, which main uses when no
// path was given.
int usage(const char* problem)
{
    if (problem)
        std::fprintf(stderr, "quillon-run: %s\n", problem);
    std::fprintf(stderr,
                 "usage: quillon-run [--data DIR]... [--save DIR] [--time MS] [--cpu N] [--key MS:CODE]...\n"
                 "                   [--mouse MS:X,Y,BUTTONS]... [--frame FILE.png] [--trace] [--log-opens] [--strict]\n"
                 "                   [--native NAME=MODE]... [--hires3d N [--no-take-over] [--smooth3d]]\n"
                 "                   [--frame-at MS:FILE.png]... [--save-state MS:FILE]... [--resume FILE]\n"
                 "                   [--sound FILE.raw] [--date YYYY-MM-DD] [--texture-filter linear|nearest]\n"
                 "                   [--textures off|dump|replace|dump+replace [--textures-dir DIR]]\n"
                 "                   PROGRAM-OR-GAME-PATH [-- ARGUMENT...]\n");
    return 2;
}

// One timed input from --key or --mouse. is_key says which fields count: a key uses code, a mouse
// event uses x, y and buttons, and the unused ones are zero.
struct Event {
    // Milliseconds of game time, not of the host's clock.
    double at;
    bool is_key;
    unsigned code;
    int x, y;
    unsigned buttons;
};

// NAME=MODE: a native function's name or "*", and off, shadow or replace.
bool parse_native(const std::string& text, std::map<std::string, qln::dos::ShadowMode>& modes)
{
    using qln::dos::ShadowMode;
    // Only the first "=" splits the text, so anything after it, a second "=" included, belongs to
    // the mode and makes it unknown.
    const auto equals = text.find('=');
    if (equals == std::string::npos)
        return false;
    const std::string name = text.substr(0, equals), mode = text.substr(equals + 1);
    // "*" is accepted without a look at the table; other names must match a row exactly. modes
    // changes only when both halves are valid, and a later option for the same name replaces the
    // earlier one. "*" stays an entry of its own beside the named ones.
    bool known = name == "*";
    for (const qln::dos::NativeRow& row : qln::dos::native_table())
        known = known || name == row.name;
    if (!known)
        return false;
    if (mode == "off")
        modes[name] = ShadowMode::Off;
    else if (mode == "shadow")
        modes[name] = ShadowMode::Shadow;
    else if (mode == "replace")
        modes[name] = ShadowMode::Replace;
    else
        return false;
    return true;
}

// The frame as a window of hires3d times its size shows it: every pixel
// repeated, and the 3D scene over it at full resolution where it is fresh.
std::vector<uint32_t> hires_picture(const qln::dos::Scene3D& scene, int scale, const std::vector<uint32_t>& frame,
                                    int& width, int& height, const std::vector<uint8_t>& indices, const uint32_t* palette,
                                    const qln::dos::Scene3D::TextureLook& look)
{
    // For 640 x 480 at scale 3 the picture is 1920 x 1440. The integer division in the loop then
    // repeats pixels: output columns 6, 7 and 8 all read source column 2.
    const int w = width * scale, h = height * scale;
    std::vector<uint32_t> out(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
                frame[static_cast<size_t>(y / scale) * static_cast<size_t>(width) + static_cast<size_t>(x / scale)];
    std::vector<uint32_t> overlay;
    qln::dos::Scene3D::Rectangle rect;
    // The tests run from left to right, so the rendering happens only for a 640 x 480 frame with a
    // full set of palette indices and a scene that is showing. If one of them fails, the enlarged
    // frame is returned as it is.
    if (width == 640 && height == 480 && indices.size() == qln::dos::Scene3D::screen_size && scene.showing() &&
        scene.render_software(scene.shown(), scale, indices.data(), palette, overlay, rect, look)) {
        for (int y = 0; y < rect.h * scale; ++y)
            for (int x = 0; x < rect.w * scale; ++x) {
                // rect is in unscaled screen pixels, while the overlay holds just that rectangle
                // at full scale, with rows of rect.w * scale pixels. With rect.x = 10 and scale 3,
                // overlay column 0 lands in output column 30.
                const uint32_t pixel = overlay[static_cast<size_t>(y) * static_cast<size_t>(rect.w * scale) +
                                               static_cast<size_t>(x)];
                if (pixel >> 24) // alpha 0: nothing 3D here
                    out[static_cast<size_t>(rect.y * scale + y) * static_cast<size_t>(w) +
                        static_cast<size_t>(rect.x * scale + x)] = pixel;
            }
    }
    // width and height come in as the frame's size and go out as the picture's. They change only
    // here because the copy above uses width as the length of a source row and the 3D test needs
    // the unscaled size.
    width = w;
    height = h;
    return out;
}

// Tells a DOS executable by its two-byte signature. A file that cannot be opened, or is shorter
// than two bytes, leaves the stream failed and so counts as no program.
bool is_program(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    char magic[2] = {};
    in.read(magic, 2);
    return in && magic[0] == 'M' && magic[1] == 'Z';
}

} // namespace

// Parses the options, starts the machine, restores a state if asked, attaches the native functions
// and the 3D capture, runs to the time limit or the machine's stop, then reports. Returns 2 when
// the command line is refused or the machine cannot be started or resumed; after a run, the result
// is 0 or 1.
int main(int argc, char** argv)
{
    qln::stdout_as_bytes();
    DosMachine::Config config;
    config.save_dir = "save";
    config.title_skip = true;
    // Game time in milliseconds, so the default is one minute of the game however long the host
    // takes for it.
    double time_limit = 60000;
    uint32_t cpu_speed = 30000;
    fs::path frame_file, target;
    std::vector<Event> events;
    std::map<std::string, qln::dos::ShadowMode> native_modes;
    std::vector<std::pair<double, fs::path>> state_saves, pictures; // game time, file
    fs::path resume_file, sound_file;
    int hires3d = 0;
    bool take_over = true, smooth3d = false, dump_textures = false, replace_textures = false, linear_textures = true;
    // Empty means not given. The default is worked out only after all options are read, since a
    // later --save moves it: with the save folder "save" in /tmp/w it becomes /tmp/w/textures.
    fs::path textures_dir;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Steps i onto the value, so the outer loop does not read it again as an option. Whatever
        // word follows is taken, even one that begins with a dash; null means the command line
        // ended.
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--data" || a == "--save" || a == "--time" || a == "--cpu" || a == "--key" || a == "--mouse" ||
            a == "--frame" || a == "--native" || a == "--hires3d" || a == "--save-state" ||
            a == "--frame-at" || a == "--resume" || a == "--sound" || a == "--date" || a == "--textures" ||
            a == "--textures-dir" || a == "--texture-filter") {
            // Every option in the list above gets its value here. The branches below end in a
            // plain else that parses --mouse, so a new option put in the list needs a branch of
            // its own before that else.
            const char* v = value();
            if (!v)
                return usage(("missing value after " + a).c_str());
            if (a == "--data")
                config.data_folders.emplace_back(qln::dos::from_utf8(v));
            else if (a == "--save")
                config.save_dir = qln::dos::from_utf8(v);
            else if (a == "--time")
                time_limit = std::atof(v);
            else if (a == "--cpu")
                cpu_speed = static_cast<uint32_t>(std::max(1L, std::atol(v)));
            else if (a == "--frame")
                frame_file = qln::dos::from_utf8(v);
            else if (a == "--native") {
                if (!parse_native(v, native_modes))
                    return usage("--native takes NAME=MODE: a native function or *, and off, shadow or replace");
            } else if (a == "--resume") {
                resume_file = qln::dos::from_utf8(v);
            } else if (a == "--sound") {
                sound_file = qln::dos::from_utf8(v);
            } else if (a == "--textures") {
                const std::string mode = v;
                if (mode != "off" && mode != "dump" && mode != "replace" && mode != "dump+replace")
                    return usage("--textures takes off, dump, replace or dump+replace");
                dump_textures = mode == "dump" || mode == "dump+replace";
                replace_textures = mode == "replace" || mode == "dump+replace";
            } else if (a == "--texture-filter") {
                const std::string mode = v;
                if (mode != "linear" && mode != "nearest")
                    return usage("--texture-filter takes linear or nearest");
                linear_textures = mode == "linear";
            } else if (a == "--textures-dir") {
                textures_dir = qln::dos::from_utf8(v);
            } else if (a == "--date") {
                qln::dos::Date date;
                if (!qln::dos::parse_date(v, date))
                    return usage("--date takes YYYY-MM-DD, a day from 1980 to 2099");
                config.start_date = date;
            } else if (a == "--save-state" || a == "--frame-at") {
                char* end = nullptr;
                // strtod leaves end at the first character after the number. That must be a colon
                // with something behind it; further colons belong to the file name, so
                // "5000:C:\shot.png" gives 5000 and "C:\shot.png".
                const double at = std::strtod(v, &end);
                if (end == v || *end != ':' || !end[1])
                    return usage((a + " takes MS:FILE").c_str());
                (a == "--save-state" ? state_saves : pictures).emplace_back(at, qln::dos::from_utf8(end + 1));
            } else if (a == "--hires3d") {
                hires3d = std::atoi(v);
                if (hires3d != 0 && (hires3d < 2 || hires3d > 6))
                    return usage("--hires3d takes 0 or a scale from 2 to 6");
            }
            else if (a == "--key") {
                double at;
                unsigned code;
                // %i reads decimal, hexadecimal after 0x and octal after a leading 0, so 500:28
                // and 500:0x1C are the same key. A negative code becomes a large unsigned number
                // and fails the range check.
                if (std::sscanf(v, "%lf:%i", &at, &code) != 2 || code > 0xFF)
                    return usage("--key takes MS:CODE");
                events.push_back({at, true, code, 0, 0, 0});
            } else {
                double at;
                int x, y;
                unsigned buttons;
                if (std::sscanf(v, "%lf:%d,%d,%u", &at, &x, &y, &buttons) != 4)
                    return usage("--mouse takes MS:X,Y,BUTTONS");
                events.push_back({at, false, 0, x, y, buttons});
            }
        } else if (a == "--") {
            // The program's own arguments, as its command tail.
            for (++i; i < argc; ++i) {
                // A word with a space or tab is put in quotes again, because the shell has already
                // removed them. The words a and "b c" give a tail of eight characters, counting
                // the space before each word and the quotes, and all of these count towards the
                // limit below. This loop uses up the remaining arguments, so the outer one ends
                // too.
                const std::string word = argv[i];
                config.command_tail += " " + (word.find_first_of(" \t") == std::string::npos ? word : "\"" + word + "\"");
            }
            if (config.command_tail.size() > 126)
                return usage("the program's arguments are longer than DOS's 126 characters");
        } else if (a == "--no-take-over") {
            take_over = false;
        } else if (a == "--smooth3d") {
            smooth3d = true;
        } else if (a == "--trace") {
            config.trace = true;
        } else if (a == "--log-opens") {
            config.log_opens = true;
        } else if (a == "--strict") {
            config.strict = true;
        } else if (!a.empty() && a[0] == '-') {
            return usage(("unknown option " + a).c_str());
        } else if (target.empty()) {
            target = qln::dos::from_utf8(a);
        } else {
            return usage("only one program or game path");
        }
    }
    if (target.empty())
        return usage(nullptr);
    // The run loop looks only at the front entry of each list, so all three must be in time order.
    // The sort is stable so that entries for the same moment keep their order on the command line,
    // such as a key's press before its release.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
    for (auto* timed : {&state_saves, &pictures})
        std::stable_sort(timed->begin(), timed->end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    // With an error code, a path that does not exist gives false instead of an exception. It then
    // goes to GameFiles::detect, whose message tells the user what is wrong; so does a file
    // without the program signature.
    std::error_code ec;
    if (fs::is_regular_file(target, ec) && is_program(target)) {
        config.program = target;
    } else {
        std::string message;
        config.files = GameFiles::detect(target, message);
        if (!config.files) {
            std::fprintf(stderr, "quillon-run: %s\n", message.c_str());
            return 2;
        }
    }

    // Beside the save folder unless given.
    if (textures_dir.empty())
        textures_dir = fs::absolute(config.save_dir).parent_path() / "textures";
    // What the machine says goes to the standard error; the program's own
    // lines are on the standard output already.
    config.log = [](const std::string& line) {
        if (line.rfind("program: ", 0) != 0)
            std::fprintf(stderr, "quillon-run: %s\n", line.c_str());
    };
    // config is moved away here, so whatever depends on it, such as the textures folder taken from
    // save_dir, has to be worked out before this line.
    DosMachine machine(std::move(config));
    try {
        machine.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillon-run: The game could not be started: %s\n", e.what());
        return 2;
    }

    // A state file continues where it was written; its console text is shown again.
    if (!resume_file.empty()) {
        try {
            machine.restore_state(resume_file);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quillon-run: %s: %s\n", qln::dos::utf8(resume_file).c_str(), e.what());
            return 2;
        }
        // Written by its length rather than as a C string, so a zero byte in the guest's output
        // does not cut it short.
        std::fwrite(machine.console().data(), 1, machine.console().size(), stdout);
    }
    std::ofstream sound_out;
    if (!sound_file.empty())
        sound_out.open(sound_file, std::ios::binary | std::ios::trunc);

    // Native functions are written for one build of the game: its clock says which.
    qln::dos::Shadow shadow(machine);
    if (!native_modes.empty()) {
        if (machine.game_clock() == DosMachine::english_game_clock) {
            // Flushed at once, so that a line about a native function has already left the process
            // if the run breaks off right after it.
            shadow.log = [](const std::string& line) {
                std::fflush(stdout);
                std::printf("%s\n", line.c_str());
                std::fflush(stdout);
            };
            qln::dos::install_natives(shadow, native_modes);
        } else {
            std::printf("native functions: off (they are written for the English 1.01a program)\n");
        }
    }

    // Hi-res 3D: captured as the window would, drawn into --frame at the scale.
    qln::dos::Scene3D scene(machine.memory, [&machine] { return machine.game_time(); });
    std::string scene_note; // printed with the tool's own lines, after the program's output
    scene.log = [&scene_note](const std::string& text) { scene_note += text + "\n"; };
    // Dumping textures captures the scene too, leaving the drawing to the game unless hi-res is on.
    if ((hires3d != 0 || dump_textures) && !scene.attach(machine.cpu, hires3d != 0 && take_over)) {
        std::printf("space combat 3D: left to the game (this game version is not the one Quillon knows)\n");
        // Clearing both sends the rest of the run down the plain path: write_picture leaves out
        // the 3D rendering, dump_new_frame returns at once, and the closing lines about textures
        // are not printed.
        hires3d = 0;
        dump_textures = false;
    }
    qln::TextureDump texture_dump(textures_dir);
    // A picture of the pack that cannot be drawn is said with the tool's own lines.
    qln::TexturePack pack(textures_dir, [&scene_note](const std::string& text) { scene_note += text + "\n"; });
    const qln::dos::Scene3D::TextureLook look = pack.look(linear_textures, replace_textures);
    // Starting from the present generation means that dumping begins with the first frame
    // published after this point.
    uint64_t dumped_generation = scene.generation();
    qln::dos::Scene3D::DrawList draw_list;
    std::string dump_problem;
    // Each new frame's textures, in the palette of its moment.
    const auto dump_new_frame = [&] {
        if (!dump_textures || scene.generation() == dumped_generation)
            return;
        dumped_generation = scene.generation();
        std::vector<uint32_t> pixels;
        uint32_t palette[256] = {};
        int width = 0, height = 0;
        // Called for the palette alone; the pixels are dropped.
        machine.frame(pixels, width, height, nullptr, palette);
        // Built from published(), not shown(), so the dump follows the captured frames and not
        // what --smooth3d blends between them. Only the first write problem is kept, for the
        // report at the end.
        if (scene.build_draw_list(scene.published(), nullptr, draw_list))
            if (std::string why = texture_dump.add(draw_list, palette); !why.empty() && dump_problem.empty())
                dump_problem = why;
    };
    scene.set_smooth(smooth3d);

    // The picture the window would show now (hi-res 3D at the scale), into a PNG.
    const auto write_picture = [&](const fs::path& file) {
        std::vector<uint32_t> pixels;
        std::vector<uint8_t> indices;
        uint32_t palette[256] = {};
        int width = 0, height = 0;
        machine.frame(pixels, width, height, &indices, palette);
        if (hires3d != 0) {
            // hires_picture draws scene.shown(), so the moment has to be chosen first. It also
            // changes width and height to the enlarged size, which write_png then needs.
            scene.show_at(machine.game_time());
            pixels = hires_picture(scene, hires3d, pixels, width, height, indices, palette, look);
        }
        if (const std::string problem = qln::write_png(file, pixels, width, height); !problem.empty())
            std::fprintf(stderr, "quillon-run: cannot write %s\n", problem.c_str());
    };
    // A state file that cannot be written is said, and the run goes on.
    const auto save_state = [&machine](const fs::path& file) {
        try {
            machine.save_state(file);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quillon-run: could not save the state: %s\n", e.what());
        }
    };
    const auto started = std::chrono::steady_clock::now();
    // Positions in the three sorted lists. They only move forward, so each entry is handled at
    // most once, and the code after the loop picks up where the loop left off.
    size_t next = 0, next_save = 0, next_picture = 0;
    std::vector<int16_t> sound;
    try {
        // Input from before a resumed state's time was given before it was written.
        while (!resume_file.empty() && next < events.size() && events[next].at < machine.game_time())
            ++next;
        // Each pass handles what is due, works out the next moment of interest, runs the machine
        // up to it and collects the sound. A stop message from the machine ends the run at any
        // point.
        while (machine.stop_message().empty() && machine.game_time() < time_limit) {
            // A state is written before the input of its moment: queued input is not in it.
            while (next_save < state_saves.size() && state_saves[next_save].first <= machine.game_time())
                save_state(state_saves[next_save++].second);
            while (next_picture < pictures.size() && pictures[next_picture].first <= machine.game_time())
                write_picture(pictures[next_picture++].second);
            while (next < events.size() && events[next].at <= machine.game_time()) {
                const Event& e = events[next++];
                if (e.is_key)
                    machine.key(static_cast<uint8_t>(e.code));
                else
                    machine.mouse(e.x, e.y, e.buttons);
            }
            // The nearest of the time limit and the three lists' next entries. At game time 1000,
            // with a key at 1500 and a state at 1200, it is 1200. Each entry is moved to at least
            // 1 ms ahead, so a picture at 1000.4 gives 1001, unless the time limit comes sooner.
            double until = time_limit;
            if (next < events.size())
                until = std::min(until, std::max(events[next].at, machine.game_time() + 1));
            if (next_save < state_saves.size())
                until = std::min(until, std::max(state_saves[next_save].first, machine.game_time() + 1));
            if (next_picture < pictures.size())
                until = std::min(until, std::max(pictures[next_picture].first, machine.game_time() + 1));
            // One time slice at a time: the native layer looks after each.
            while (machine.stop_message().empty() && machine.game_time() < until) {
                // dump_new_frame sees only the latest published frame, so with longer slices a
                // frame could be replaced by the next before its textures are taken.
                machine.run_for(1, cpu_speed);
                shadow.check_timeout();
                dump_new_frame();
            }
            // No speaker here: the card's samples are taken and dropped (or kept in --sound).
            int rate;
            // Emptied before each take, so the write below adds only this pass's samples to the
            // file.
            sound.clear();
            machine.sound_blaster.take_audio(sound, rate);
            // The file is bare 16-bit samples in the host's byte order, without a header. The rate
            // is not stored, so whoever plays the file has to know it.
            if (sound_out.is_open())
                sound_out.write(reinterpret_cast<const char*>(sound.data()),
                                static_cast<std::streamsize>(sound.size() * sizeof(int16_t)));
        }
        // States and pictures due at the last moment of the run.
        while (next_save < state_saves.size() && state_saves[next_save].first <= machine.game_time())
            save_state(state_saves[next_save++].second);
        // With --time 5000 and a picture at 5000, the loop's condition fails before its own check
        // for due pictures, so that one is made here. Later ones stay in the list and are named
        // below.
        while (next_picture < pictures.size() && pictures[next_picture].first <= machine.game_time())
            write_picture(pictures[next_picture++].second);
    } catch (const std::exception& e) {
        // Recorded as the machine's stop message instead of leaving main, so the last picture, the
        // console's end and the statistics still follow, and the reason appears on the "stopped:"
        // line.
        machine.stop(std::string("Quillon stopped because of an internal error: ") + e.what());
    } catch (const qln::machine::PageFault& f) { // not a std::exception: a guest access outside the processor
        char text[120];
        std::snprintf(text, sizeof text, "Quillon stopped because of an internal error: guest memory at %08x is on no page",
                      f.address);
        machine.stop(text);
    }
    // Taken before the final picture and the report, so they do not count. Starting the machine
    // and restoring a state came before the clock started; pictures and states written during the
    // run are included.
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;

    // Made however the run ended, unlike the --frame-at pictures, because it is meant to show the
    // last moment.
    if (!frame_file.empty())
        write_picture(frame_file);
    // A picture asked for after the game ended is not made: it would show another moment.
    for (; next_picture < pictures.size(); ++next_picture)
        std::fprintf(stderr, "quillon-run: no picture for %s: the run ended at game time %.0f ms\n",
                     qln::dos::utf8(pictures[next_picture].second).c_str(), machine.game_time());
    // The program's last line, left open, ends before the tool's own lines.
    if (!machine.console().empty() && machine.console().back() != '\n')
        std::printf("\n");
    std::fflush(stdout);
    if (machine.stop_message().empty())
        std::printf("running: time limit reached\n");
    else
        std::printf("stopped: %s\n", machine.stop_message().c_str());
    std::printf("%s%s", scene_note.c_str(), shadow.report().c_str());
    if (dump_textures) {
        if (!dump_problem.empty())
            std::printf("textures: could not write %s\n", dump_problem.c_str());
        std::printf("textures: %zu written to %s\n", texture_dump.written(),
                    qln::dos::utf8(texture_dump.folder()).c_str());
    }
    // The pack's pictures reach the output only through the hi-res rendering, so without it there
    // is nothing to count.
    if (replace_textures && hires3d != 0)
        std::printf("textures: %zu drawn from %s\n", pack.loaded(), qln::dos::utf8(pack.folder()).c_str());
    const uint64_t instructions = machine.cpu.instructions;
    // 300,000,000 instructions in 2 host seconds print as 150.0. A measured time of zero prints
    // 0.0 instead of dividing by it.
    std::printf("stats: game_time_ms=%.0f instructions=%" PRIu64 " host_seconds=%.3f minstr_per_s=%.1f\n",
                machine.game_time(), instructions, took.count(),
                took.count() > 0 ? instructions / took.count() / 1e6 : 0.0);
    // The text is compared exactly, so rewording the machine's "the game ended" message would
    // change this tool's exit code. At the time limit there is no stop message, and exit_code()
    // alone decides.
    const bool clean = machine.exit_code() == 0 || machine.stop_message() == "the game ended";
    return clean ? 0 : 1;
}
