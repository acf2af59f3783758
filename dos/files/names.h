#pragma once
// ASCII case folding for DOS file names. Deliberately not locale-aware: DOS
// names are compared byte for byte after folding A-Z only.
#include <string>
#include <string_view>

namespace qln::dos {

inline std::string upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

inline std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace qln::dos
