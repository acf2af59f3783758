// quillon-run: runs a guest program or a game copy in the DOS machine
// without a window, for developers, tests and benchmarks.
#include "dos/dos_machine.h"
#include "dos/files/game_files.h"
#include "tools/png.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qln::dos::DosMachine;
using qln::dos::GameFiles;

int usage(const char* problem)
{
    if (problem)
        std::fprintf(stderr, "quillon-run: %s\n", problem);
    std::fprintf(stderr,
                 "usage: quillon-run [--data DIR]... [--save DIR] [--time MS] [--cpu N] [--key MS:CODE]...\n"
                 "                   [--mouse MS:X,Y,BUTTONS]... [--frame FILE.png] [--trace] [--log-opens]\n"
                 "                   PROGRAM-OR-GAME-PATH\n");
    return 2;
}

struct Event {
    double at;
    bool is_key;
    unsigned code;
    int x, y;
    unsigned buttons;
};

bool is_program(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    char magic[2] = {};
    in.read(magic, 2);
    return in && magic[0] == 'M' && magic[1] == 'Z';
}

} // namespace

int main(int argc, char** argv)
{
    DosMachine::Config config;
    config.save_dir = "save";
    config.title_skip = true;
    double time_limit = 60000;
    uint32_t cpu_speed = 30000;
    fs::path frame_file, target;
    std::vector<Event> events;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--data" || a == "--save" || a == "--time" || a == "--cpu" || a == "--key" || a == "--mouse" ||
            a == "--frame") {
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
            else if (a == "--key") {
                double at;
                unsigned code;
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
        } else if (a == "--trace") {
            config.trace = true;
        } else if (a == "--log-opens") {
            config.log_opens = true;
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
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });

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

    DosMachine machine(std::move(config));
    try {
        machine.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillon-run: The game could not be started: %s\n", e.what());
        return 2;
    }

    const auto started = std::chrono::steady_clock::now();
    size_t next = 0;
    std::vector<int16_t> sound;
    try {
        while (machine.stop_message().empty() && machine.game_time() < time_limit) {
            while (next < events.size() && events[next].at <= machine.game_time()) {
                const Event& e = events[next++];
                if (e.is_key)
                    machine.key(static_cast<uint8_t>(e.code));
                else
                    machine.mouse(e.x, e.y, e.buttons);
            }
            double until = time_limit;
            if (next < events.size())
                until = std::min(until, std::max(events[next].at, machine.game_time() + 1));
            machine.run_for(until - machine.game_time(), cpu_speed);
            // No speaker here: the card's samples are taken and dropped.
            int rate;
            sound.clear();
            machine.sound_blaster.take_audio(sound, rate);
        }
    } catch (const std::exception& e) {
        machine.stop(std::string("Quillon stopped because of an internal error: ") + e.what());
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;

    if (!frame_file.empty()) {
        std::vector<uint32_t> pixels;
        int width = 0, height = 0;
        machine.frame(pixels, width, height);
        if (!qln::write_png(frame_file, pixels, width, height))
            std::fprintf(stderr, "quillon-run: cannot write %s\n", qln::dos::utf8(frame_file).c_str());
    }
    std::fflush(stdout);
    if (machine.stop_message().empty())
        std::printf("running: time limit reached\n");
    else
        std::printf("stopped: %s\n", machine.stop_message().c_str());
    const uint64_t instructions = machine.cpu.instructions;
    std::printf("stats: game_time_ms=%.0f instructions=%" PRIu64 " host_seconds=%.3f minstr_per_s=%.1f\n",
                machine.game_time(), instructions, took.count(),
                took.count() > 0 ? instructions / took.count() / 1e6 : 0.0);
    const bool clean = machine.exit_code() == 0 || machine.stop_message() == "the game ended";
    return clean ? 0 : 1;
}
