// CD images made by real tools, and the raw sector layouts derived from them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qln::test {

enum class IsoTool { Xorriso, Genisoimage };

// Makes a 2048-byte-sector ISO 9660 image of the folder tree.
void make_iso(IsoTool tool, const std::filesystem::path& tree, const std::filesystem::path& image);

enum class RawLayout { Mode1_2352, Mode2Form1_2352, Mode2_2336 };

// Rewrites a 2048-byte-sector image into a raw layout: sync and header,
// subheaders, and zeroed error-correction space around each sector's data.
void make_raw(const std::filesystem::path& iso, RawLayout layout, const std::filesystem::path& raw);

// A game-like tree: STTNG.OVL, STTNG.ZIP, STTNG.DIR and a few data files.
void make_game_tree(const std::filesystem::path& folder);

} // namespace qln::test
