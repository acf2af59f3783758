// The byte streams behind DOS file handles: a host file, a file inside a CD
// image (image.h) or a file held in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qln::dos {

class File {
public:
    virtual ~File() = default;
    // Copies up to count bytes from the position and advances past them.
    virtual uint64_t read(void* destination, uint64_t count) = 0;
    // Read-only kinds keep this: nothing written.
    virtual uint64_t write(const void* source, uint64_t count);
    // Ends the file at its position, cutting it or lengthening it with
    // zeros; false for the read-only kinds and when the host refuses.
    virtual bool truncate() { return false; }
    // Puts what was written into the host's file (DOS's commit).
    virtual bool flush() { return true; }
    virtual int64_t seek(int64_t position) = 0;
    virtual int64_t tell() = 0;
    virtual int64_t size() = 0;
};

// A host file. seek returns the host call's result (0 on success).
class DiskFile final : public File {
public:
    // Opens path with a stdio mode ("rb", "r+b", "w+b"); null when the host
    // refuses. shared: other handles may write the same file, and each must
    // see the others' writes at once, as on DOS: nothing is buffered.
    static std::unique_ptr<DiskFile> open(const std::filesystem::path& path, const char* mode, bool shared = false);
    explicit DiskFile(std::FILE* stream) : stream_(stream) {}
    ~DiskFile() override;
    DiskFile(const DiskFile&) = delete;
    DiskFile& operator=(const DiskFile&) = delete;

    uint64_t read(void* destination, uint64_t count) override;
    uint64_t write(const void* source, uint64_t count) override;
    bool truncate() override;
    bool flush() override { return std::fflush(stream_) == 0; }
    int64_t seek(int64_t position) override;
    int64_t tell() override;
    int64_t size() override;

private:
    // stdio wants a seek between a read and a write on the same stream.
    void turn(bool writing);

    std::FILE* stream_;
    enum class Last : uint8_t { none, read, write } last_ = Last::none;
};

// A file whose whole content is held in memory, shared with the GameFiles entry.
class MemoryFile final : public File {
public:
    explicit MemoryFile(std::shared_ptr<const std::vector<uint8_t>> data) : data_(std::move(data)) {}

    uint64_t read(void* destination, uint64_t count) override;
    // Negative positions become 0; returns the new position.
    int64_t seek(int64_t position) override;
    int64_t tell() override { return position_; }
    int64_t size() override { return static_cast<int64_t>(data_->size()); }

private:
    std::shared_ptr<const std::vector<uint8_t>> data_;
    int64_t position_ = 0;
};

// Host paths as UTF-8 text and back.
std::string utf8(const std::filesystem::path& path);
std::filesystem::path from_utf8(const std::string& text);

// fopen for a host path in any encoding; null when the host refuses.
std::FILE* host_open(const std::filesystem::path& path, const char* mode);
// 64-bit stdio positioning that works the same on every host.
int host_seek(std::FILE* stream, int64_t offset, int whence);
int64_t host_tell(std::FILE* stream);

} // namespace qln::dos
