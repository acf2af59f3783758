// CD images: the host data file with its sector layout, cue sheets, and the
// File kind that reads a file inside an image one logical sector at a time.
#pragma once

#include "dos/files/file.h"
#include "dos/files/game_files.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace qln::dos {

constexpr uint32_t logical_sector_size = 2048;

struct GameFiles::Image {
    std::FILE* stream = nullptr;
    uint32_t sector_size = 2048; // bytes per physical sector in the file
    uint32_t data_offset = 0;    // user data's offset inside a physical sector
    int64_t file_size = 0;       // bounds what a directory or file can really hold

    Image() = default;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image();

    // Reads logical sector s (2048 bytes); false when it is not all there.
    bool read_sector(uint32_t s, uint8_t* out);
    // Logical sectors the file holds from s on (0 when s lies past its end).
    uint64_t sectors_from(uint32_t s) const;
};

class ImageFile final : public File {
public:
    ImageFile(std::shared_ptr<GameFiles::Image> image, uint32_t first_sector, int64_t size)
        : image_(std::move(image)), first_sector_(first_sector), size_(size) {}

    uint64_t read(void* destination, uint64_t count) override;
    int64_t seek(int64_t position) override;
    int64_t tell() override { return position_; }
    int64_t size() override { return size_; }

private:
    static constexpr uint32_t no_sector = 0xFFFFFFFF;

    std::shared_ptr<GameFiles::Image> image_;
    uint32_t first_sector_;
    int64_t size_;
    int64_t position_ = 0;
    uint32_t cached_sector_ = no_sector;
    std::array<uint8_t, logical_sector_size> buffer_{};
};

// True when the first 512 bytes, upper-cased, hold both "FILE" and "TRACK".
bool is_cue_sheet(const std::filesystem::path& path);

struct CueSheet {
    std::filesystem::path data_path;
    uint32_t sector_size = 2352;
    uint32_t data_offset = 16;
};
// Reads the first FILE and TRACK lines; false without a data file that exists.
bool read_cue_sheet(const std::filesystem::path& cue, CueSheet& result);

// ".cue", ".iso", ".bin", ".img", ".gog", ".inst" or ".dat", any case.
bool has_image_extension(const std::filesystem::path& path);

} // namespace qln::dos
