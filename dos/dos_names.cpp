/*
 * Decides which DOS names are devices and splits a path into parts that can become host folders
 * and files. device_named judges the last part alone, while path_parts tests each ordinary part
 * and gives up on the whole path at the first refusal. Both rest on device_of_part, so NUL.TXT
 * counts as a device in either.
 */
#include "dos/dos_names.h"

#include "dos/files/names.h"

#include <algorithm>

namespace qln::dos {

namespace {

// A part's name without extension and the spaces DOS pads it with.
std::string base_name(std::string_view part)
{
    // Cut at the first dot, so "con .txt" gives "CON " here and "CON" once the padding is gone.
    std::string base = upper(part.substr(0, part.find('.')));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    return base;
}

DosDevice device_of_part(std::string_view part)
{
    using D = DosDevice;
    const std::string base = base_name(part);
    const auto numbered = [&](const char* prefix) {
        // COM1 to COM9 match; COM0 and COM10 are ordinary names.
        return base.size() == 4 && base.rfind(prefix, 0) == 0 && base[3] >= '1' && base[3] <= '9';
    };
    if (base == "CON")
        return D::console;
    if (base == "NUL" || base == "CLOCK$")
        return D::null;
    if (base == "AUX" || numbered("COM"))
        return D::aux;
    if (base == "PRN" || numbered("LPT"))
        return D::printer;
    return D::none;
}

// What no DOS name holds; among them every character a Windows host refuses.
bool refused_character(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte >= 0x7F || std::string_view("\"*+,:;<=>?[]|").find(c) != std::string_view::npos;
}

// Not DOS's devices, but a Windows host's: refused as names all the same.
bool windows_console(std::string_view part)
{
    const std::string base = base_name(part);
    return base == "CONIN$" || base == "CONOUT$";
}

constexpr size_t longest_part = 255; // what NTFS and ext4 take

} // namespace

DosDevice device_named(std::string_view name)
{
    if (const auto slash = name.find_last_of("\\/"); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    if (name.size() > 1 && name[1] == ':')
        name.remove_prefix(2);
    return device_of_part(name);
}

std::optional<std::vector<std::string>> path_parts(std::string_view name)
{
    if (name.size() > 1 && name[1] == ':') {
        // Setting bit 20h lowers a letter: 'C' (43h) becomes 'c' (63h). The letter is then
        // dropped, so C:\A and D:\A give the same parts.
        const char drive = static_cast<char>(name[0] | 0x20);
        if (drive < 'a' || drive > 'z')
            return std::nullopt;
        name.remove_prefix(2);
    }
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("\\/", start);
        if (end == std::string_view::npos)
            end = name.size();
        std::string part(name.substr(start, end - start));
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        if (std::any_of(part.begin(), part.end(), refused_character))
            return std::nullopt;
        // Trimming comes after the ".." test: "..." does not climb a folder but shrinks to nothing
        // and is refused below.
        while (!part.empty() && (part.back() == '.' || part.back() == ' '))
            part.pop_back();
        if (part.empty() || part.size() > longest_part || device_of_part(part) != DosDevice::none ||
            windows_console(part))
            return std::nullopt;
        parts.push_back(std::move(part));
    }
    return parts;
}

} // namespace qln::dos
