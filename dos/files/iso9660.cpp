#include "dos/files/iso9660.h"

#include "dos/files/le.h"
#include "dos/files/names.h"

#include <algorithm>
#include <vector>

namespace qln::dos {
namespace {

constexpr int max_depth = 6;
constexpr uint32_t min_record_length = 34;
constexpr uint8_t directory_flag = 0x02;

std::string record_name(const uint8_t* identifier, uint32_t length)
{
    std::string name(reinterpret_cast<const char*>(identifier), length);
    if (auto semicolon = name.find(';'); semicolon != std::string::npos)
        name.resize(semicolon); // drop the version number
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    return lower(name);
}

struct Walk {
    GameFiles::Image& image;
    const IsoFileSink& add_file;
    // Two directories may share an extent, and both show its files. A
    // damaged image may point a directory back at itself or an ancestor:
    // that is not walked again, and the depth and the number of directories
    // walked keep the work bounded whatever the image says.
    std::vector<uint32_t> ancestors;
    int directories_left = 4096;

    void directory(uint32_t first_sector, uint32_t length, const std::string& prefix, int depth)
    {
        if (directories_left == 0 ||
            std::find(ancestors.begin(), ancestors.end(), first_sector) != ancestors.end())
            return;
        --directories_left;
        ancestors.push_back(first_sector);
        walk_records(first_sector, length, prefix, depth);
        ancestors.pop_back();
    }

    void walk_records(uint32_t first_sector, uint32_t length, const std::string& prefix, int depth)
    {
        const uint64_t sectors = (uint64_t{length} + logical_sector_size - 1) / logical_sector_size;
        // Never size a buffer beyond what the image file holds.
        if (sectors > image.sectors_from(first_sector))
            return;
        std::vector<uint8_t> buffer(sectors * logical_sector_size);
        for (uint64_t i = 0; i < sectors; ++i)
            if (!image.read_sector(static_cast<uint32_t>(first_sector + i), buffer.data() + i * logical_sector_size))
                return;
        if (length == 0)
            return;

        uint64_t p = 0;
        while (p < length) {
            const uint32_t record_length = buffer[p];
            if (record_length == 0) {
                p = p / logical_sector_size * logical_sector_size + logical_sector_size;
                continue;
            }
            if (p + record_length > buffer.size() || record_length < min_record_length)
                return;
            const uint8_t* record = buffer.data() + p;
            const uint32_t extent = le32(record + 2);
            const uint32_t data_length = le32(record + 10);
            const uint8_t flags = record[25];
            const uint32_t identifier_length = record[32];
            p += record_length;
            if (33 + identifier_length > record_length)
                return; // identifier runs past its record
            if (identifier_length == 1 && (record[33] == 0 || record[33] == 1))
                continue; // this directory and its parent
            const std::string key = prefix + record_name(record + 33, identifier_length);
            if (flags & directory_flag) {
                if (depth < max_depth)
                    directory(extent, data_length, key + "/", depth + 1);
            } else {
                add_file(key, extent, data_length);
            }
        }
    }
};

} // namespace

void walk_iso_directory(GameFiles::Image& image, uint32_t first_sector, uint32_t length, const IsoFileSink& add_file)
{
    Walk walk{image, add_file, {}, 4096};
    walk.directory(first_sector, length, "", 0);
}

} // namespace qln::dos
