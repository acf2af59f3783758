/*
 * Puts stdio streams and in-memory bytes behind the one File interface, with helpers that hide how
 * Windows and POSIX differ in positioning and opening. DiskFile sends its reads and writes through
 * turn, which uses last_ to decide whether the stream must be repositioned first; seek and size
 * reset last_ because they reposition it themselves. MemoryFile needs only its position and the
 * shared bytes.
 */
#include "dos/files/file.h"

#include <algorithm>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace qln::dos {

int host_seek(std::FILE* stream, int64_t offset, int whence)
{
#ifdef _WIN32
    return _fseeki64(stream, offset, whence);
#else
    return fseeko(stream, static_cast<off_t>(offset), whence);
#endif
}

int64_t host_tell(std::FILE* stream)
{
#ifdef _WIN32
    return _ftelli64(stream);
#else
    return ftello(stream);
#endif
}

uint64_t File::write(const void*, uint64_t)
{
    return 0;
}

std::string utf8(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path from_utf8(const std::string& text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::FILE* host_open(const std::filesystem::path& path, const char* mode)
{
#ifdef _WIN32
    std::wstring wide_mode(mode, mode + std::strlen(mode));
    return _wfopen(path.c_str(), wide_mode.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

std::unique_ptr<DiskFile> DiskFile::open(const std::filesystem::path& path, const char* mode, bool shared)
{
    std::FILE* stream = host_open(path, mode);
    if (!stream)
        return nullptr;
    // setvbuf must come before any other operation on the stream, so it directly follows the open.
    if (shared)
        std::setvbuf(stream, nullptr, _IONBF, 0);
    return std::make_unique<DiskFile>(stream);
}

void DiskFile::turn(bool writing)
{
    const Last now = writing ? Last::write : Last::read;
    // With last_ at none the stream is fresh or was just repositioned, so no seek is needed. For a
    // read after a write, seeking by 0 keeps the position and meets stdio's rule.
    if (last_ != now && last_ != Last::none)
        host_seek(stream_, 0, SEEK_CUR);
    last_ = now;
}

DiskFile::~DiskFile()
{
    if (stream_)
        std::fclose(stream_);
}

uint64_t DiskFile::read(void* destination, uint64_t count)
{
    turn(false);
    std::clearerr(stream_); // the end may have moved since: another handle wrote
    return std::fread(destination, 1, count, stream_);
}

uint64_t DiskFile::write(const void* source, uint64_t count)
{
    turn(true);
    return std::fwrite(source, 1, count, stream_);
}

bool DiskFile::truncate()
{
    const int64_t position = host_tell(stream_);
    // The resize works on the descriptor, beneath stdio's buffer, so buffered bytes must reach the
    // host first.
    if (position < 0 || std::fflush(stream_) != 0)
        return false;
#ifdef _WIN32
    return _chsize_s(_fileno(stream_), position) == 0;
#else
    return ftruncate(fileno(stream_), static_cast<off_t>(position)) == 0;
#endif
}

int64_t DiskFile::seek(int64_t position)
{
    last_ = Last::none;
    return host_seek(stream_, position, SEEK_SET);
}

int64_t DiskFile::tell()
{
    return host_tell(stream_);
}

int64_t DiskFile::size()
{
    last_ = Last::none;
    int64_t here = tell();
    host_seek(stream_, 0, SEEK_END);
    int64_t end = tell();
    host_seek(stream_, here, SEEK_SET);
    return end;
}

uint64_t MemoryFile::read(void* destination, uint64_t count)
{
    const auto n = static_cast<int64_t>(data_->size());
    if (position_ >= n)
        return 0;
    // With 10 bytes, position 8 and count 5, min(2, 5) copies 2. The check above keeps the
    // difference positive before the unsigned cast.
    const uint64_t copied = std::min<uint64_t>(static_cast<uint64_t>(n - position_), count);
    std::memcpy(destination, data_->data() + position_, copied);
    position_ += static_cast<int64_t>(copied);
    return copied;
}

int64_t MemoryFile::seek(int64_t position)
{
    // There is no upper limit: a position past the end is kept, and read returns 0 there.
    position_ = std::max<int64_t>(position, 0);
    return position_;
}

} // namespace qln::dos
