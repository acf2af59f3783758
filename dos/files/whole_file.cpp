/*
 * Replaces a file's contents so that the target keeps its old bytes until the new ones are
 * complete. write_whole_file writes a ".part" file beside the target, forces it to disk, closes it
 * and then renames it over the target. The result is an empty string on success, otherwise the
 * target's name and a reason.
 */
#include "dos/files/whole_file.h"

#include "dos/files/file.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace qln::dos {
namespace fs = std::filesystem;

namespace {

#ifdef QLN_TEST_HOOKS
std::atomic<int64_t> fail_after{-1};
#endif

std::string reason(int error) { return error != 0 ? std::strerror(error) : "write failed"; }

// Flushes the stream's bytes to the disk itself, not only to the system.
bool reach_disk(std::FILE* stream)
{
    // Order matters: the system can sync only what has already left the stream's own buffer.
    if (std::fflush(stream) != 0)
        return false;
#ifdef _WIN32
    return _commit(_fileno(stream)) == 0;
#else
    return fsync(fileno(stream)) == 0;
#endif
}

bool put_in_place(const fs::path& from, const fs::path& to)
{
#ifdef _WIN32
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    if (std::rename(from.c_str(), to.c_str()) != 0)
        return false;
    // The rename itself reaches the disk with the folder's entry.
    const fs::path folder = to.parent_path().empty() ? fs::path(".") : to.parent_path();
    // By now the rename has happened, so failing to open or sync the folder is not reported.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
        fsync(dir);
        ::close(dir);
    }
    return true;
#endif
}

} // namespace

#ifdef QLN_TEST_HOOKS
void fail_whole_file_writes_after(int64_t bytes) { fail_after = bytes; }
#endif

std::string write_whole_file(const fs::path& target, std::span<const uint8_t> bytes)
{
    fs::path part = target;
    part += ".part";
    std::FILE* out = host_open(part, "wb");
    if (!out)
        return utf8(target) + ": " + reason(errno);
    size_t size = bytes.size();
    int error = 0;
#ifdef QLN_TEST_HOOKS
    // The window tests' full disk where they cannot mount a small one: while the named file is there.
    int64_t limit = fail_after;
    if (const char* full = std::getenv("QLN_TEST_FULL_DISK"); full && std::filesystem::exists(full))
        limit = 0;
    // A limit of 10 for 25 bytes writes 10 and then fails as a full disk would.
    if (limit >= 0 && static_cast<uint64_t>(limit) < size) {
        size = static_cast<size_t>(limit);
        error = ENOSPC;
    }
#endif
    bool good = std::fwrite(bytes.data(), 1, size, out) == size;
    if (!good)
        error = errno;
    good = good && error == 0 && reach_disk(out);
    if (!good && error == 0)
        error = errno;
    // The stream is closed on failure too, but an earlier error keeps its place in the message.
    if (std::fclose(out) != 0 && good) {
        good = false;
        error = errno;
    }
    if (good && !put_in_place(part, target)) {
        good = false;
        error = errno;
    }
    if (!good) {
        std::error_code ignored;
        // The error_code form keeps a failed cleanup from throwing and hiding the reason.
        fs::remove(part, ignored);
        return utf8(target) + ": " + reason(error);
    }
    return {};
}

} // namespace qln::dos
