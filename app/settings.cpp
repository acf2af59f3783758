/*
 * Turns quillon.ini into a Settings and writes single changes back into it. One table,
 * definitions, holds for each ordinary key how its text is taken and how the field is written out;
 * reading, the menu's checks, its writes and the README text go through it. read_settings hands
 * each line to apply_setting, which brings numbers into range and reports what it ignores.
 * write_setting is strict, changes the running Settings first and then replaces or adds one line
 * of the file. The keys game, program, data and native.NAME lie outside the table and are handled
 * in apply_setting.
 */
#include "app/settings.h"

#include "dos/files/file.h"
#include "dos/files/whole_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace qln {
namespace {

// The carriage return counts as a blank, so a line from a CRLF file loses it when its value is
// trimmed.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string trimmed(const std::string& text)
{
    size_t start = 0, end = text.size();
    while (start < end && blank(text[start]))
        ++start;
    // A text of blanks only arrives here with start == end and comes back empty.
    while (end > start && blank(text[end - 1]))
        --end;
    return text.substr(start, end - start);
}

// A line as NAME=VALUE, the blanks around each taken off, as people write
// them ("  volume = 50  "); false for a line without '='.
bool split_line(const std::string& line, std::string& key, std::string& value)
{
    // Splits at the first '=', so a value may hold more of them: "data=a=b" has the key "data" and
    // the value "a=b".
    const size_t equals = line.find('=');
    if (equals == std::string::npos)
        return false;
    key = trimmed(line.substr(0, equals));
    value = trimmed(line.substr(equals + 1));
    return true;
}

// What a message shows of a line: not all of a very long one.
std::string shortened(const std::string& text)
{
    // 57 characters and three dots make 60, so no result is longer than that.
    return text.size() <= 60 ? text : text.substr(0, 57) + "...";
}

// A decimal number with an optional minus, as a person writes one; false for anything else.
bool number(const std::string& value, long& n)
{
    // At most nine digits pass, so the value fits a 32-bit long and atol cannot overflow:
    // 999999999 is taken, 1000000000 refused, as are an empty text and a lone minus.
    const size_t digits = value.rfind('-', 0) == 0 ? 1 : 0;
    if (value.size() == digits || value.size() > digits + 9 ||
        value.find_first_not_of("0123456789", digits) != std::string::npos)
        return false;
    n = std::atol(value.c_str());
    return true;
}

// on/off in the usual spellings.
bool toggle(const std::string& value, bool& on)
{
    if (value == "on" || value == "1" || value == "true")
        on = true;
    else if (value == "off" || value == "0" || value == "false")
        on = false;
    else
        return false;
    return true;
}

// A setting that takes one of two words: yes sets the flag, no clears it.
bool either(const std::string& value, const char* yes, const char* no, bool& flag)
{
    if (value != yes && value != no)
        return false;
    // Reached only with one of the two words; a refused value leaves the flag as it was.
    flag = value == yes;
    return true;
}

dos::ShadowMode native_mode(const std::string& value, bool& good)
{
    // A bad word also comes back as Off, so a caller must look at good before it stores the mode.
    good = value == "off" || value == "shadow" || value == "replace";
    return value == "replace" ? dos::ShadowMode::Replace
           : value == "shadow" ? dos::ShadowMode::Shadow
                               : dos::ShadowMode::Off;
}

const char* native_name(dos::ShadowMode mode)
{
    return mode == dos::ShadowMode::Replace ? "replace" : mode == dos::ShadowMode::Shadow ? "shadow" : "off";
}

// In each pair the label comes first, then the value; the value must be one the key's take accepts
// when strict, or write_setting would refuse the choice.
constexpr SettingChoice scalings[] = {
    {"Sharp", "sharp"}, {"Nearest", "nearest"}, {"Smooth", "smooth"}, {"Whole multiples", "integer"}};
constexpr SettingChoice hires_scales[] = {{"Off", "0"}, {"Automatic", "auto"}, {"2x", "2"}, {"3x", "3"},
                                          {"4x", "4"},  {"5x", "5"},          {"6x", "6"}};
constexpr SettingChoice texture_filters[] = {{"Linear", "linear"}, {"Nearest (as the game)", "nearest"}};
constexpr SettingChoice renderers[] = {{"OpenGL", "opengl"}, {"SDL's renderer", "sdl"}};
constexpr SettingChoice fast_forward_speeds[] = {{"2x", "2"},  {"3x", "3"},   {"4x", "4"},
                                                 {"8x", "8"},  {"16x", "16"}, {"As fast as possible", "max"}};
constexpr SettingChoice native_modes[] = {
    {"Off", "off"}, {"Compare with the game's (shadow)", "shadow"}, {"Replace the game's", "replace"}};

// How a setting takes its value. strict, for the menu's writes: a number
// outside the range is refused rather than brought into it, as a line
// written by hand is, and "cpu=auto" turns the tuning back on.
struct Definition {
    const char* key;
    const char* accepted; // for messages and the README
    // Returns false for a bad value and must then leave s alone: refusal() prints the kept value
    // from the same Settings right after.
    bool (*take)(Settings& s, const std::string& value, bool strict);
    // Gives a text that take reads back to the same state, such as "0" for a hires3d that was set
    // with "off".
    std::string (*current)(const Settings& s); // as the menu writes it
    std::span<const SettingChoice> choices = {}; // what the menu offers as a list
};

// A number in [low, high]; out of range it is clamped when reading the file.
bool in_range(const std::string& value, long low, long high, bool strict, int32_t& out)
{
    // Read from the file, volume=150 becomes 100; from the menu it is refused and out keeps its
    // value.
    long n = 0;
    if (!number(value, n) || (strict && (n < low || n > high)))
        return false;
    out = static_cast<int32_t>(std::clamp(n, low, high));
    return true;
}

// The lambdas capture nothing, which lets them be plain function pointers. describe_settings lists
// the entries in this order, and a key must appear once, since definition() stops at the first
// match.
const Definition definitions[] = {
    {"cpu", "auto, or 5000 to 500000",
     [](Settings& s, const std::string& v, bool strict) {
         if (v == "auto") {
             // Automatic is the default; in the file a later "auto" does not undo an earlier number.
             if (strict)
                 s.cpu_auto = true;
             return true;
         }
         if (!in_range(v, 5000, 500000, strict, s.cpu_speed))
             return false;
         // Only an accepted number turns the tuning off, so a bad line leaves both fields as they
         // were.
         s.cpu_auto = false;
         return true;
     },
     [](const Settings& s) { return s.cpu_auto ? std::string("auto") : std::to_string(s.cpu_speed); }},
    {"skip_title", "on or off", [](Settings& s, const std::string& v, bool) { return toggle(v, s.skip_title); },
     [](const Settings& s) { return std::string(s.skip_title ? "on" : "off"); }},
    {"hires3d", "auto, off, or 2 to 6",
     [](Settings& s, const std::string& v, bool strict) {
         if (v == "auto" || v == "on" || v == "true") {
             // -1 is automatic, 0 is off, 2 to 6 is the factor. A line saying hires3d=-1 does not
             // give automatic, as the clamp below makes it 0.
             s.hires3d = -1;
             return true;
         }
         if (v == "off" || v == "false") {
             s.hires3d = 0;
             return true;
         }
         long n = 0;
         if (!number(v, n) || (strict && n != 0 && (n < 2 || n > 6)))
             return false;
         // From the file 9 becomes 6 and 1 passes through to be turned into 0; a strict 1 has been
         // refused already.
         n = std::clamp(n, 0L, 6L);
         s.hires3d = n == 1 ? 0 : static_cast<int32_t>(n); // 1 is the game's own size: off
         return true;
     },
     [](const Settings& s) { return s.hires3d < 0 ? std::string("auto") : std::to_string(s.hires3d); },
     hires_scales},
    {"smooth3d", "on or off", [](Settings& s, const std::string& v, bool) { return toggle(v, s.smooth3d); },
     [](const Settings& s) { return std::string(s.smooth3d ? "on" : "off"); }},
    {"scaling", "sharp, nearest, smooth or integer",
     [](Settings& s, const std::string& v, bool) { return scaling_from_name(v, s.scaling); },
     [](const Settings& s) { return std::string(scaling_name(s.scaling)); }, scalings},
    {"renderer", "opengl or sdl",
     [](Settings& s, const std::string& v, bool) { return either(v, "opengl", "sdl", s.opengl); },
     [](const Settings& s) { return std::string(s.opengl ? "opengl" : "sdl"); }, renderers},
    {"fullscreen", "on or off", [](Settings& s, const std::string& v, bool) { return toggle(v, s.fullscreen); },
     [](const Settings& s) { return std::string(s.fullscreen ? "on" : "off"); }},
    {"volume", "0 to 100",
     [](Settings& s, const std::string& v, bool strict) { return in_range(v, 0, 100, strict, s.volume); },
     [](const Settings& s) { return std::to_string(s.volume); }},
    {"gamepad_speed", "1 to 10",
     [](Settings& s, const std::string& v, bool strict) { return in_range(v, 1, 10, strict, s.pad_speed); },
     [](const Settings& s) { return std::to_string(s.pad_speed); }},
    {"texture_filter", "linear or nearest",
     [](Settings& s, const std::string& v, bool) { return either(v, "linear", "nearest", s.linear_textures); },
     [](const Settings& s) { return std::string(s.linear_textures ? "linear" : "nearest"); }, texture_filters},
    {"textures", "off, dump, replace or dump+replace",
     [](Settings& s, const std::string& v, bool) {
         if (v != "off" && v != "dump" && v != "replace" && v != "dump+replace")
             return false;
         // Two separate flags carry the four words: "dump+replace" sets both and "off" clears
         // both.
         s.dump_textures = v == "dump" || v == "dump+replace";
         s.replace_textures = v == "replace" || v == "dump+replace";
         return true;
     },
     [](const Settings& s) {
         return std::string(s.dump_textures && s.replace_textures ? "dump+replace"
                            : s.dump_textures                     ? "dump"
                            : s.replace_textures                  ? "replace"
                                                                  : "off");
     }},
    {"fast_forward", "2 to 16, or max",
     [](Settings& s, const std::string& v, bool strict) {
         if (v == "max") {
             // 0 is the stored form of "max". The range below starts at 2, so no number can
             // produce it: fast_forward=0 in the file gives 2.
             s.fast_forward = 0;
             return true;
         }
         return in_range(v, 2, 16, strict, s.fast_forward);
     },
     [](const Settings& s) { return s.fast_forward == 0 ? std::string("max") : std::to_string(s.fast_forward); },
     fast_forward_speeds},
    {"fast_forward_key", "`Grave` (the key left of 1), or the name SDL gives a key, such as `Tab` or `Right Ctrl`",
     [](Settings& s, const std::string& v, bool) {
         // Only the length is checked here, 1 to 32 bytes, not whether the name belongs to a key.
         if (v.empty() || v.size() > 32)
             return false;
         s.fast_forward_key = v;
         return true;
     },
     [](const Settings& s) { return s.fast_forward_key; }},
    {"native", "off, shadow or replace",
     [](Settings& s, const std::string& v, bool) {
         bool good = false;
         // This mode goes under "*", beside the entries that native.NAME lines make under their
         // own names, so setting one leaves the others as they are.
         const dos::ShadowMode mode = native_mode(v, good);
         if (good)
             s.native_modes["*"] = mode;
         return good;
     },
     [](const Settings& s) {
         const auto all = s.native_modes.find("*");
         return std::string(all == s.native_modes.end() ? "off" : native_name(all->second));
     },
     native_modes},
};

const Definition* definition(const std::string& key)
{
    // The result is null for game, program, data and native.NAME too, as they have no entry;
    // setting_problem therefore calls them unknown.
    for (const Definition& d : definitions)
        if (key == d.key)
            return &d;
    return nullptr;
}

std::string refusal(const Definition& d, const std::string& value, const Settings& kept)
{
    return std::string(d.key) + "=" + value + " is not a setting value (" + d.accepted + "); keeping " +
           d.current(kept);
}

// The file's bytes; false when it is there but cannot be read (why in `why`).
bool read_file(const std::filesystem::path& file, std::string& text, std::string& why)
{
    text.clear();
    std::error_code error;
    // A missing file is a success with empty text, which also lets edit_file create it. When
    // exists() itself fails, the open below is still tried, to learn the reason.
    if (!std::filesystem::exists(file, error) && !error)
        return true; // none yet: the defaults
    std::FILE* in = dos::host_open(file, "rb");
    if (!in) {
        why = std::strerror(errno);
        return false;
    }
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
        text.append(buffer, n);
    const bool failed = std::ferror(in) != 0;
    // Kept before fclose, which may change errno itself.
    const int reason = errno;
    std::fclose(in);
    if (failed)
        why = std::strerror(reason);
    return !failed;
}

// Sets KEY=VALUE in the file's text, keeping every other line as it is.
std::string edited(const std::string& text, const std::string& key, const std::string& value)
{
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        // Each piece keeps its own line end, so joining the pieces gives back the same bytes.
        lines.push_back(text.substr(start, next - start));
        start = next;
    }
    const std::string line = key + "=" + value;
    // "cpu=auto" and " cpu = 30000" are one key; "native." lines are keys of their own.
    size_t found = lines.size();
    // Runs on past a match, so of several lines with the key the last is rewritten, the one
    // apply_setting sees last. A commented-out "#volume=50" has the key "#volume" and does not
    // match.
    for (size_t k = 0; k < lines.size(); ++k) {
        std::string line_key, line_value;
        if (split_line(lines[k].substr(0, lines[k].find('\n')), line_key, line_value) && line_key == key)
            found = k;
    }
    // New lines end as the file's lines do.
    const bool crlf = text.find("\r\n") != std::string::npos;
    if (found < lines.size()) {
        const std::string& old = lines[found];
        // The replaced line keeps the end it had, even in a file that mixes them; a last line
        // without one stays without.
        const std::string ending = old.size() >= 2 && old.compare(old.size() - 2, 2, "\r\n") == 0 ? "\r\n"
                                   : !old.empty() && old.back() == '\n'                            ? "\n"
                                                                                                   : "";
        lines[found] = line + ending;
    } else {
        // Without this, adding volume=50 to a file that ends in "cpu=auto" would give
        // "cpu=autovolume=50". No piece is empty, so back() is valid.
        if (!lines.empty() && lines.back().back() != '\n')
            lines.back() += crlf ? "\r\n" : "\n";
        lines.push_back(line + (crlf ? "\r\n" : "\n"));
    }
    std::string out;
    for (const std::string& l : lines)
        out += l;
    return out;
}

std::string edit_file(const std::filesystem::path& file, const std::string& key, const std::string& value)
{
    std::string text, why;
    // Stops before any write: read_file may have left the text empty or cut short, and writing
    // that back would lose the player's other lines.
    if (!read_file(file, text, why))
        return "quillon.ini cannot be read (" + why + "), so it was left as it is";
    if (std::string problem = dos::write_whole_file(file, edited(text, key, value)); !problem.empty())
        return "cannot write " + problem;
    return {};
}

} // namespace

// Returns an empty string when the line was taken or holds nothing, else the message to show. A
// refused line leaves s unchanged.
std::string apply_setting(Settings& s, const std::string& line)
{
    // Serves the messages and the test for comments; key and value are split from the full line,
    // so a long path is not cut.
    const std::string shown = shortened(trimmed(line));
    if (shown.empty() || shown[0] == '#' || shown[0] == ';')
        return {}; // a blank line or a comment
    std::string key, value;
    if (!split_line(line, key, value)) {
        if (shown[0] == '[')
            return shown + " is no setting: quillon.ini has no sections; ignored";
        return shown + " is no setting (a line is name=value); ignored";
    }
    if (key == "game") {
        s.game = dos::from_utf8(value);
    } else if (key == "program") {
        s.program = dos::from_utf8(value);
    } else if (key == "data") {
        // Each data line adds a folder, in the file's order, while a later game or program line
        // replaces the earlier one.
        s.data_folders.push_back(dos::from_utf8(value));
    } else if (key.rfind("native.", 0) == 0) {
        // The prefix includes the dot, so plain "native" goes on to the table. "native.abc=shadow"
        // is stored under "abc", the text after the prefix's 7 characters.
        bool good = false;
        const dos::ShadowMode mode = native_mode(value, good);
        if (!good) {
            const auto it = s.native_modes.find(key.substr(7));
            return key + "=" + value + " is not a setting value (off, shadow or replace); keeping " +
                   (it == s.native_modes.end() ? "off" : native_name(it->second));
        }
        s.native_modes[key.substr(7)] = mode;
    } else if (const Definition* d = definition(key)) {
        if (!d->take(s, value, false))
            return refusal(*d, value, s);
    } else {
        return shortened(key) + " is no setting Quillon has; ignored";
    }
    return {};
}

Settings read_settings(const std::filesystem::path& file)
{
    Settings s;
    std::string text;
    // The reason lands in s.unreadable beside the defaults, so the caller can tell this from a
    // file that is merely absent.
    if (!read_file(file, text, s.unreadable))
        return s;
    int number = 0;
    for (size_t start = 0; start < text.size();) {
        // npos is the largest size_t, so min turns "no further newline" into the end of the text;
        // start then goes one past it and the loop ends.
        const size_t end = std::min(text.find('\n', start), text.size());
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Blank lines and comments count too, so the number agrees with what an editor shows.
        ++number;
        if (const std::string problem = apply_setting(s, line); !problem.empty())
            s.problems.push_back("quillon.ini line " + std::to_string(number) + ": " + problem);
    }
    return s;
}

std::span<const SettingChoice> setting_choices(const std::string& key)
{
    const Definition* d = definition(key);
    // The span is empty both for an unknown key and for one without a list, such as volume.
    return d ? d->choices : std::span<const SettingChoice>();
}

std::string setting_value(const Settings& settings, const std::string& key)
{
    const Definition* d = definition(key);
    return d ? d->current(settings) : std::string();
}

std::string setting_problem(const std::string& key, const std::string& value)
{
    const Definition* d = definition(key);
    if (!d)
        return "unknown setting " + key;
    // The value is tried on a throwaway Settings, by the same code that takes it later, so
    // checking leaves the settings in use alone.
    Settings scratch;
    return d->take(scratch, value, true) ? std::string() : key + "=" + value + " is not a setting value (" +
                                                               d->accepted + ")";
}

std::string write_setting(const std::filesystem::path& file, Settings& settings, const std::string& key,
                          const std::string& value)
{
    if (std::string problem = setting_problem(key, value); !problem.empty())
        return problem;
    // The pointer is not null and take succeeds, as setting_problem has just passed the same pair.
    // The change comes before the file is touched, so it holds for this run even when the write
    // fails. A returned message therefore does not by itself mean a refusal, and MenuActions::act
    // asks setting_problem separately.
    definition(key)->take(settings, value, true);
    return edit_file(file, key, value);
}

std::string save_game_place(const std::filesystem::path& file, const Settings& settings)
{
    // game has no entry in the table, so write_setting would refuse it. The path goes out as
    // UTF-8, which is how apply_setting reads it.
    return edit_file(file, "game", dos::utf8(settings.game));
}

std::string describe_settings()
{
    std::string text;
    // The defaults come from a fresh Settings through current, so the list follows the table and
    // the struct without a copy to keep in step.
    for (const Definition& d : definitions)
        text += std::string("- `") + d.key + "=` " + d.accepted + " (default `" + d.current(Settings{}) + "`)\n";
    return text;
}

} // namespace qln
