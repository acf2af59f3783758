// How DOS reads a file name: the folders of a path, the characters a name
// may hold, and the names that are devices wherever they stand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qln::dos {

enum class DosDevice : uint8_t { none, console, aux, printer, null };

// The device the last part of a name names (CON, NUL, AUX, PRN, COM1-9,
// LPT1-9, CLOCK$), whatever its folder and extension: none for a file.
DosDevice device_named(std::string_view name);

// The parts of a DOS path below the save folder: the drive letter, "." and
// empty parts dropped, ".." resolved but never above the save folder itself,
// trailing dots and spaces dropped as DOS drops them. Nothing when DOS would
// refuse the name (error 3): a colon past the drive, a wildcard or another
// character no DOS name holds, a control or non-ASCII character, a device
// name as a part, a part longer than a host allows.
std::optional<std::vector<std::string>> path_parts(std::string_view name);

} // namespace qln::dos
