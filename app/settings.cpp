#include "app/settings.h"

#include "dos/files/file.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>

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
    } else if (starts("renderer=")) {
        s.opengl = line != "renderer=sdl";
    } else if (starts("fullscreen=")) {
        s.fullscreen = line == "fullscreen=1";
    } else if (starts("volume=")) {
        s.volume = std::clamp(std::atoi(line.c_str() + 7), 0, 100);
    } else if (starts("gamepad_speed=")) {
        s.pad_speed = std::clamp(std::atoi(line.c_str() + 14), 1, 10);
    } else if (starts("smooth3d=")) {
        s.smooth3d = line == "smooth3d=on";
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

namespace {

bool whole_number(const std::string& value, long low, long high)
{
    if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long n = std::atol(value.c_str());
    return n >= low && n <= high;
}

bool one_of(const std::string& value, std::initializer_list<const char*> names)
{
    return std::any_of(names.begin(), names.end(), [&](const char* name) { return value == name; });
}

} // namespace

std::string setting_problem(const std::string& key, const std::string& value)
{
    bool good = false;
    if (key == "scaling")
        good = one_of(value, {"sharp", "nearest", "smooth", "integer"});
    else if (key == "hires3d")
        good = value == "auto" || value == "0" || whole_number(value, 2, 6);
    else if (key == "renderer")
        good = one_of(value, {"opengl", "sdl"});
    else if (key == "smooth3d")
        good = one_of(value, {"on", "off"});
    else if (key == "fullscreen" || key == "skip_title")
        good = one_of(value, {"0", "1"});
    else if (key == "volume")
        good = whole_number(value, 0, 100);
    else if (key == "gamepad_speed")
        good = whole_number(value, 1, 10);
    else if (key == "cpu")
        good = value == "auto" || whole_number(value, 5000, 500000);
    else if (key == "native")
        good = one_of(value, {"off", "shadow", "replace"});
    else
        return "unknown setting " + key;
    return good ? std::string() : "not a value for " + key + ": " + value;
}

std::string write_setting(const std::filesystem::path& file, Settings& settings, const std::string& key,
                          const std::string& value)
{
    if (std::string problem = setting_problem(key, value); !problem.empty())
        return problem;
    // The file as it is, line by line with each line's own ending.
    std::string text;
    {
        std::ifstream in(file, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, next - start));
        start = next;
    }
    const std::string line = key + "=" + value;
    const auto body = [](const std::string& l) {
        size_t n = l.size();
        while (n > 0 && (l[n - 1] == '\n' || l[n - 1] == '\r' || l[n - 1] == ' '))
            --n;
        return l.substr(0, n);
    };
    // "cpu=auto" and "cpu=30000" are one key; so are "native=" and the others only by their exact key.
    size_t found = lines.size();
    for (size_t k = 0; k < lines.size(); ++k)
        if (body(lines[k]).rfind(key + "=", 0) == 0)
            found = k;
    if (found < lines.size()) {
        const std::string& old = lines[found];
        const std::string ending = old.size() >= 2 && old.compare(old.size() - 2, 2, "\r\n") == 0 ? "\r\n"
                                   : !old.empty() && old.back() == '\n'                            ? "\n"
                                                                                                   : "";
        lines[found] = line + ending;
    } else {
        if (!lines.empty() && lines.back().back() != '\n')
            lines.back() += lines.back().find('\r') != std::string::npos ? "\r\n" : "\n";
        lines.push_back(line + "\n");
    }
    std::filesystem::path part = file;
    part += ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        for (const std::string& l : lines)
            out << l;
        out.flush();
        if (!out)
            return "cannot write " + dos::utf8(part);
    }
    std::error_code error;
    std::filesystem::rename(part, file, error);
    if (error) {
        std::filesystem::remove(part, error);
        return "cannot replace " + dos::utf8(file);
    }
    // The settings as the file now says: the key's value, and the line for a later rewrite.
    if (key == "cpu" && value == "auto")
        settings.cpu_auto = true;
    apply_setting(settings, line);
    bool replaced = false;
    for (auto it = settings.lines.rbegin(); it != settings.lines.rend(); ++it)
        if (it->rfind(key + "=", 0) == 0) {
            *it = line;
            replaced = true;
            break;
        }
    if (!replaced)
        settings.lines.push_back(line);
    return {};
}

} // namespace qln
