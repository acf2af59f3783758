// The ISO 9660 directory walk over a CD image's primary volume descriptor names.
#pragma once

#include "dos/files/image.h"

#include <cstdint>
#include <functional>
#include <string>

namespace qln::dos {

// Called for every file record: key (prefix + lower-cased name without
// version), first logical sector, byte length.
using IsoFileSink = std::function<void(const std::string& key, uint32_t first_sector, uint32_t size)>;

// Walks the directory at first_sector of the given byte length and all
// directories below it down to depth 6. Unreadable or malformed directories
// contribute what was read before the fault; nothing is reported.
void walk_iso_directory(GameFiles::Image& image, uint32_t first_sector, uint32_t length, const IsoFileSink& add_file);

} // namespace qln::dos
