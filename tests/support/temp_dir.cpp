/*
 * Makes a randomly named folder under the system's temporary path and deletes it with its contents
 * on destruction; the free functions write and read whole files as raw bytes.
 */
#include "tests/support/temp_dir.h"

#include <fstream>
#include <random>
#include <stdexcept>

namespace qln::test {
namespace fs = std::filesystem;

TempDir::TempDir()
{
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() / ("quillon-test-" + std::to_string(random()));
        // False means the name is already taken, so another number is tried.
        if (fs::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no temporary folder");
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Owner rights come back first, so a top folder left read-only can still be emptied.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void write_file(const fs::path& file, const std::string& content)
{
    write_file(file, std::vector<uint8_t>(content.begin(), content.end()));
}

void write_file(const fs::path& file, const std::vector<uint8_t>& content)
{
    if (file.has_parent_path())
        fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

std::vector<uint8_t> read_file(const fs::path& file)
{
    // A file that cannot be opened yields an empty vector.
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

} // namespace qln::test
