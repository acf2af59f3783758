#include "app/settings.h"

#include "dos/files/file.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace qln {

void apply_setting(Settings& s, const std::string& line)
{
    const auto starts = [&line](const char* prefix) { return line.rfind(prefix, 0) == 0; };
    if (starts("game=")) {
        s.game = dos::from_utf8(line.substr(5));
    } else if (starts("program=")) {
        s.program = dos::from_utf8(line.substr(8));
    } else if (starts("data=")) {
        s.data_folders.push_back(dos::from_utf8(line.substr(5)));
    } else if (starts("cpu=") && !starts("cpu=auto")) {
        s.cpu_speed = std::clamp(std::atoi(line.c_str() + 4), 5000, 500000);
        s.cpu_auto = false;
    } else if (starts("cpu=auto")) {
        // automatic tuning is the default; a later "cpu=auto" does not undo a number
    } else if (line == "skip_title=1") {
        s.skip_title = true;
    } else if (line == "skip_title=0") {
        s.skip_title = false;
    } else if (starts("native") && line.find('=') != std::string::npos) {
        const auto equals = line.find('=');
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        const dos::ShadowMode mode = value == "replace" ? dos::ShadowMode::Replace
                                     : value == "shadow" ? dos::ShadowMode::Shadow
                                                         : dos::ShadowMode::Off;
        if (key == "native")
            s.native_modes["*"] = mode;
        else if (key.rfind("native.", 0) == 0)
            s.native_modes[key.substr(7)] = mode;
    } else if (starts("scaling=")) {
        scaling_from_name(line.substr(8), s.scaling); // an unknown name keeps the default
    } else if (starts("hires3d=")) {
        const std::string value = line.substr(8);
        if (value == "auto") {
            s.hires3d = -1;
        } else {
            s.hires3d = std::clamp(std::atoi(value.c_str()), 0, 6);
            if (s.hires3d == 1)
                s.hires3d = 0;
        }
    }
}

Settings read_settings(const std::filesystem::path& file)
{
    Settings s;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        apply_setting(s, line);
        s.lines.push_back(line);
    }
    return s;
}

void rewrite_settings(const std::filesystem::path& file, const Settings& s)
{
    std::ofstream out(file);
    out << "game=" << dos::utf8(s.game) << '\n';
    for (const std::string& line : s.lines)
        if (line.rfind("game=", 0) != 0)
            out << line << '\n';
}

} // namespace qln
