// Files the player keeps (machine states, pictures, quillon.ini) are written
// whole or not at all: the bytes go to a file beside the target, reach the
// disk, and only then take the target's name. A failure at any step leaves
// the previous file as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace qln::dos {

// Returns why the file could not be written ("save/slot-1.state: No space
// left on device"), empty on success.
std::string write_whole_file(const std::filesystem::path& target, std::span<const uint8_t> bytes);
inline std::string write_whole_file(const std::filesystem::path& target, const std::string& text)
{
    return write_whole_file(target, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

#ifdef QLN_TEST_HOOKS
// Tests: the next writes fail after this many bytes reach the disk, as on a
// full one (negative: never).
void fail_whole_file_writes_after(int64_t bytes);
#endif

} // namespace qln::dos
