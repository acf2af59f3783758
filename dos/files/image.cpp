/*
 * Turns a CD image on the host into game entries and reads file bytes back out of it. add_image
 * follows a cue sheet to its data file, tries sector layouts until one shows a volume descriptor,
 * and lets the ISO walk add entries for the file records. Entries and ImageFile objects hold the
 * Image by shared pointer, so its stream closes when the last holder goes. The stream's position
 * is shared too, so read_sector seeks before it reads, while an ImageFile keeps its own position
 * and one cached sector.
 */
#include "dos/files/image.h"

#include "dos/files/iso9660.h"
#include "dos/files/le.h"
#include "dos/files/names.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

namespace qln::dos {
namespace fs = std::filesystem;

namespace {

struct Layout {
    uint32_t sector_size;
    uint32_t data_offset;
};

// Tried in this order after a cue sheet's own layout.
constexpr Layout known_layouts[] = {
    {2048, 0},  // user data only (MODE1/2048)
    {2352, 16}, // raw Mode 1: sync and header before the data
    {2352, 24}, // raw Mode 2 Form 1: sync, header and subheader
    {2336, 8},  // Mode 2 without sync and header
};

// ISO 9660 leaves sectors 0 to 15 to the system, so the volume descriptors start here.
constexpr uint32_t volume_descriptor_sector = 16;

} // namespace

GameFiles::Image::~Image()
{
    if (stream)
        std::fclose(stream);
}

bool GameFiles::Image::read_sector(uint32_t s, uint8_t* out)
{
    // The sum is done in 64 bits because a sector number times its size can pass 4 GB. Sector 16
    // of a raw Mode 1 image lies at 16 * 2352 + 16 = 37648.
    const int64_t offset = int64_t{s} * sector_size + data_offset;
    if (host_seek(stream, offset, SEEK_SET) != 0)
        return false;
    return std::fread(out, 1, logical_sector_size, stream) == logical_sector_size;
}

uint64_t GameFiles::Image::sectors_from(uint32_t s) const
{
    // The last sector needs only its data offset and 2048 data bytes, not the bytes that trail
    // them. With 2352-byte sectors and offset 16, a file of 4416 bytes leaves 2352 here and so
    // counts as 2 sectors.
    const int64_t usable = file_size - data_offset - logical_sector_size;
    if (usable < 0)
        return 0;
    const uint64_t total = static_cast<uint64_t>(usable) / sector_size + 1;
    return total > s ? total - s : 0;
}

uint64_t ImageFile::read(void* destination, uint64_t count)
{
    auto* out = static_cast<uint8_t*>(destination);
    uint64_t total = 0;
    while (total < count) {
        if (position_ >= size_)
            break;
        // Position 5000 falls in the third sector of the file (first_sector_ + 2) at byte 904, so
        // this round copies at most 1144 bytes.
        const uint32_t s = first_sector_ + static_cast<uint32_t>(position_ / logical_sector_size);
        if (s != cached_sector_) {
            if (!image_->read_sector(s, buffer_.data())) {
                // A failed read may have overwritten part of the buffer, so the sector it held
                // before must not be taken as cached. The caller gets the count copied so far.
                cached_sector_ = no_sector;
                break;
            }
            cached_sector_ = s;
        }
        const uint64_t in_sector = static_cast<uint64_t>(position_ % logical_sector_size);
        const uint64_t n = std::min({logical_sector_size - in_sector, count - total,
                                     static_cast<uint64_t>(size_ - position_)});
        std::memcpy(out + total, buffer_.data() + in_sector, n);
        position_ += static_cast<int64_t>(n);
        total += n;
    }
    return total;
}

int64_t ImageFile::seek(int64_t position)
{
    // A negative position becomes 0. One past the end is kept, and read then returns 0.
    position_ = std::max<int64_t>(position, 0);
    return position_;
}

bool is_cue_sheet(const fs::path& path)
{
    std::string head(512, '\0');
    auto file = DiskFile::open(path, "rb");
    if (!file)
        return false;
    head.resize(file->read(head.data(), head.size()));
    head = upper(std::move(head));
    return head.find("FILE") != std::string::npos && head.find("TRACK") != std::string::npos;
}

bool read_cue_sheet(const fs::path& cue, CueSheet& result)
{
    // This layout stands when the first TRACK line names none of the modes tested below, as with
    // MODE1/2352.
    result.sector_size = 2352;
    result.data_offset = 16;
    std::string name;
    bool track_seen = false;

    std::ifstream in(cue);
    std::string line;
    while (std::getline(in, line)) {
        // On a blank line the search gives npos, and min turns that into erasing the whole line.
        line.erase(0, std::min(line.size(), line.find_first_not_of(" \t")));
        const std::string u = upper(line);
        if (name.empty() && u.rfind("FILE", 0) == 0) {
            // Taking the first and last quote keeps spaces inside the name. Without quotes the
            // name ends at the next blank, so FILE GAME.BIN BINARY gives GAME.BIN.
            const auto first = line.find('"');
            const auto last = line.rfind('"');
            if (first != std::string::npos && last > first) {
                name = line.substr(first + 1, last - first - 1);
            } else {
                const auto start = line.find_first_not_of(" \t\r", 4);
                if (start != std::string::npos)
                    name = line.substr(start, line.find_first_of(" \t\r", start) - start);
            }
        } else if (!track_seen && u.rfind("TRACK", 0) == 0) {
            // Later tracks, often audio, must not change the layout of the data track.
            track_seen = true;
            if (u.find("MODE1/2048") != std::string::npos) {
                result.sector_size = 2048;
                result.data_offset = 0;
            } else if (u.find("MODE2/2352") != std::string::npos) {
                result.sector_size = 2352;
                result.data_offset = 24;
            } else if (u.find("MODE2/2336") != std::string::npos) {
                result.sector_size = 2336;
                result.data_offset = 8;
            }
        }
    }
    if (name.empty())
        return false;

    const fs::path folder = cue.parent_path();
    fs::path data = folder / from_utf8(name);
    // The name comes from the sheet: one the system cannot even look up
    // (too long, say) is simply not there.
    std::error_code missing;
    if (!fs::exists(data, missing)) {
        // A cue sheet written on a case-insensitive system may name GAME.BIN for game.bin.
        const std::string wanted = lower(name);
        std::error_code ec;
        for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end;
             it.increment(ec)) {
            if (lower(utf8(it->path().filename())) == wanted) {
                data = it->path();
                break;
            }
        }
        // A folder that cannot be listed leaves as an exception, unlike a name that is merely
        // absent, which returns false.
        if (ec)
            throw fs::filesystem_error("directory_iterator::operator++", ec);
    }
    result.data_path = data;
    std::error_code ec;
    return fs::exists(data, ec);
}

bool has_image_extension(const fs::path& path)
{
    const std::string name = utf8(path.filename());
    const auto dot = name.rfind('.');
    // A name whose only dot comes first, such as ".iso", counts as having no extension.
    if (dot == std::string::npos || dot == 0)
        return false;
    const std::string extension = lower(name.substr(dot));
    for (const char* known : {".cue", ".iso", ".bin", ".img", ".gog", ".inst", ".dat"})
        if (extension == known)
            return true;
    return false;
}

bool GameFiles::add_image(const fs::path& path, std::string& error)
{
    fs::path data = path;
    std::vector<Layout> layouts;
    if (is_cue_sheet(path)) {
        CueSheet cue;
        if (!read_cue_sheet(path, cue)) {
            error = "the cue sheet names a file that is not there";
            return false;
        }
        data = cue.data_path;
        // The sheet's layout is only the first guess: if no descriptor shows up under it, the
        // known layouts still get their turn.
        layouts.push_back({cue.sector_size, cue.data_offset});
    }
    layouts.insert(layouts.end(), std::begin(known_layouts), std::end(known_layouts));

    auto image = std::make_shared<Image>();
    image->stream = host_open(data, "rb");
    if (!image->stream) {
        error = "cannot open " + utf8(data);
        return false;
    }
    host_seek(image->stream, 0, SEEK_END);
    image->file_size = host_tell(image->stream);

    uint8_t descriptor[logical_sector_size];
    bool accepted = false;
    for (const Layout& layout : layouts) {
        image->sector_size = layout.sector_size;
        image->data_offset = layout.data_offset;
        // Type 1 with "CD001" marks the primary volume descriptor. The layout that passes stays
        // set in the image for all later reads.
        if (image->read_sector(volume_descriptor_sector, descriptor) && descriptor[0] == 1 &&
            std::memcmp(descriptor + 1, "CD001", 5) == 0) {
            accepted = true;
            break;
        }
    }
    if (!accepted) {
        error = "not a readable CD image";
        return false;
    }

    // The root directory's record is embedded at byte 156. Its extent and length are stored in
    // both byte orders, little-endian first, hence le32 at 2 and 10.
    const uint8_t* root = descriptor + 156;
    walk_iso_directory(*image, le32(root + 2), le32(root + 10),
                       [&](const std::string& key, uint32_t first_sector, uint32_t size) {
                           Entry entry;
                           entry.kind = Entry::Kind::Image;
                           entry.image = image;
                           entry.first_sector = first_sector;
                           entry.size = size;
                           add_entry(key, std::move(entry));
                       });
    return true;
}

} // namespace qln::dos
