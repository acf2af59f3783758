// A fresh folder per test, removed afterwards, with helpers to fill it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qln::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

// Creates the file with its folders.
void write_file(const std::filesystem::path& file, const std::string& content);
void write_file(const std::filesystem::path& file, const std::vector<uint8_t>& content);
std::vector<uint8_t> read_file(const std::filesystem::path& file);

} // namespace qln::test
