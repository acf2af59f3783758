// The CD's two archives: STTNGINS.ZIP's members become in-memory game files,
// and STTNG.DIR, the index of STTNG.ZIP the game expects, is made when missing.
#include "dos/files/game_files.h"
#include "dos/files/inflate.h"
#include "dos/files/le.h"
#include "dos/files/names.h"

#include <algorithm>
#include <cstring>

namespace qln::dos {
namespace {

constexpr uint8_t end_signature[4] = {0x50, 0x4B, 0x05, 0x06};
constexpr uint8_t central_signature[4] = {0x50, 0x4B, 0x01, 0x02};
constexpr uint8_t local_signature[4] = {0x50, 0x4B, 0x03, 0x04};
constexpr size_t end_record_size = 22;
constexpr size_t central_entry_size = 46;
constexpr size_t local_header_size = 30;
// An end record plus the longest possible comment, plus one.
constexpr int64_t directory_tail = 65558;

// Compares by subtraction so that no sum can wrap. With size 100, offset 90 and count 10 pass,
// count 11 fails, and offset 101 fails before size - offset could go below zero.
bool fits(uint64_t offset, uint64_t count, uint64_t size)
{
    return offset <= size && count <= size - offset;
}

} // namespace

// Walks the central directory and adds the members it can unpack. Damaged or unsupported members
// are passed over, so true means an end record was found, not that every member was added.
bool GameFiles::unpack_installer()
{
    auto found = entries_.find("sttngins.zip");
    if (found == entries_.end())
        return false;
    const std::vector<uint8_t> zip = read_entry(found->second);
    const uint64_t size = zip.size();

    if (size < 4)
        return false;
    // Only the archive comment may follow the end record, so the search runs backwards from the
    // last place a whole record fits: a 1000-byte archive is tried from offset 978 down to 0.
    size_t end = size >= end_record_size ? size - end_record_size : 0;
    for (;; --end) {
        if (end + 4 <= size && std::memcmp(zip.data() + end, end_signature, 4) == 0)
            break;
        if (end == 0)
            return false;
    }
    // The entry count and directory offset lie in the record's fixed part.
    if (!fits(end, end_record_size, size))
        return false;
    const unsigned count = le16(zip.data() + end + 10);
    uint64_t p = le32(zip.data() + end + 16);

    for (unsigned i = 0; i < count; ++i) {
        // A broken entry ends the walk, because the next one can be found only through this one's
        // lengths. Members added before it stay.
        if (!fits(p, central_entry_size, size) || std::memcmp(zip.data() + p, central_signature, 4) != 0)
            break;
        const uint8_t* entry = zip.data() + p;
        const unsigned method = le16(entry + 10);
        const uint32_t compressed = le32(entry + 20);
        const uint32_t uncompressed = le32(entry + 24);
        const unsigned name_length = le16(entry + 28);
        const unsigned extra_length = le16(entry + 30);
        const unsigned comment_length = le16(entry + 32);
        const uint32_t local = le32(entry + 42);
        const uint64_t next = p + central_entry_size + name_length + extra_length + comment_length;
        if (!fits(p + central_entry_size, name_length, size))
            break;
        std::string key(reinterpret_cast<const char*>(entry + central_entry_size), name_length);
        // Advancing before the local header is checked lets each continue below skip one member
        // without losing the place in the directory.
        p = next;

        if (!fits(local, local_header_size, size) || std::memcmp(zip.data() + local, local_signature, 4) != 0)
            continue;
        // The local header carries its own name and extra lengths, which may differ from the
        // directory's. A header at 1000 with lengths 8 and 4 puts the data at 1000 + 30 + 8 + 4 =
        // 1042.
        const uint64_t data = uint64_t{local} + local_header_size + le16(zip.data() + local + 26) +
                              le16(zip.data() + local + 28);
        if (!fits(data, compressed, size))
            continue;

        auto content = std::make_shared<std::vector<uint8_t>>();
        if (method == 0) {
            content->assign(zip.begin() + static_cast<std::ptrdiff_t>(data),
                            zip.begin() + static_cast<std::ptrdiff_t>(data + compressed));
        } else if (method == 8) {
            if (!inflate(zip.data() + data, compressed, *content, uncompressed))
                continue;
        } else {
            continue;
        }
        key = lower(key);
        Entry member;
        member.kind = Entry::Kind::InMemory;
        // The size has to be taken before content is moved away on the next line.
        member.size = static_cast<int64_t>(content->size());
        member.data = std::move(content);
        add_entry(key, std::move(member));
    }
    return true;
}

// The result is the end record without its signature (18 bytes), an 'S' and a zero, the central
// directory, then the whole end record. A directory of 100 bytes gives 20 + 100 + 22 = 142 bytes.
// An existing directory file is left alone.
bool GameFiles::make_directory_file(const std::string& directory_name, const std::string& zip_name)
{
    if (!exists(zip_name) || exists(directory_name))
        return false;
    auto zip = open(zip_name);
    if (!zip)
        return false;
    const int64_t n = zip->size();
    const int64_t t = std::min(n, directory_tail);
    if (t < static_cast<int64_t>(end_record_size))
        return false;
    std::vector<uint8_t> tail(static_cast<size_t>(t));
    zip->seek(n - t);
    if (zip->read(tail.data(), tail.size()) != tail.size())
        return false;

    for (int64_t at = t - static_cast<int64_t>(end_record_size); at >= 0; --at) {
        const uint8_t* record = tail.data() + at;
        if (std::memcmp(record, end_signature, 4) != 0)
            continue;
        const uint64_t d = le32(record + 12);
        const uint64_t o = le32(record + 16);
        // Bytes that merely look like a signature can describe a directory reaching past the end
        // of the file; the search then goes on towards the start.
        if (o + d > static_cast<uint64_t>(n))
            continue;

        auto dir = std::make_shared<std::vector<uint8_t>>(20 + d);
        std::copy(record + 4, record + end_record_size, dir->begin());
        (*dir)[18] = 'S';
        (*dir)[19] = 0;
        zip->seek(static_cast<int64_t>(o));
        if (zip->read(dir->data() + 20, d) != d)
            return false;
        // record points into tail, not into dir, so it stays valid when this insert reallocates
        // dir.
        dir->insert(dir->end(), record, record + end_record_size);

        Entry entry;
        entry.kind = Entry::Kind::InMemory;
        entry.size = static_cast<int64_t>(dir->size());
        entry.data = std::move(dir);
        entries_[normalize_name(directory_name)] = std::move(entry);
        return true;
    }
    return false;
}

} // namespace qln::dos
