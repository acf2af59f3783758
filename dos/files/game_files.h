// The game's files as one read-only set of names, gathered from host folders,
// CD images and the members of the CD's installer archive.
#pragma once

#include "dos/files/file.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qln::dos {

// Backslashes to '/', drive and leading "./" and "/" dropped, ASCII lower case.
std::string normalize_name(std::string_view name);

class GameFiles {
public:
    struct Image;

    struct Entry {
        enum class Kind : uint32_t { Disk = 0, Image = 1, InMemory = 2 };
        Kind kind = Kind::Disk;
        std::filesystem::path host_path;                 // Disk
        std::shared_ptr<GameFiles::Image> image;         // Image
        uint32_t first_sector = 0;                       // Image
        std::shared_ptr<const std::vector<uint8_t>> data; // InMemory
        int64_t size = 0;                                // -1 when the host cannot tell
    };

    struct DirEntry {
        std::string name;
        int64_t size;
    };

    // Finds the game at a folder, drive root or CD image file. Null with the
    // reason in message when it is not there; otherwise message = description.
    static std::shared_ptr<GameFiles> detect(const std::filesystem::path& where, std::string& message);
    // A named program file (wins as sttng.ovl) plus data folders; no checks.
    static std::shared_ptr<GameFiles> from_program(const std::filesystem::path& program,
                                                   const std::vector<std::filesystem::path>& data_folders);

    bool exists(std::string_view name) const;
    // A new read-only file at position 0, or null.
    std::unique_ptr<File> open(std::string_view name) const;
    // Files directly inside dir, in key order.
    std::vector<DirEntry> list(std::string_view dir) const;
    // The whole game program; empty when missing or unreadable.
    std::vector<uint8_t> read_program() const;

    const std::string& description() const { return description_; }
    const std::map<std::string, Entry>& entries() const { return entries_; }

private:
    void add_folder(const std::filesystem::path& folder);
    bool add_image(const std::filesystem::path& path, std::string& error);
    bool unpack_installer();
    bool make_directory_file(const std::string& directory_name, const std::string& zip_name);
    std::vector<uint8_t> read_entry(const Entry& entry) const;
    // Adds the key unless an earlier source supplied it.
    bool add_entry(const std::string& key, Entry entry);

    std::map<std::string, Entry> entries_;
    std::string description_;
};

} // namespace qln::dos
