#include "present/png.h"

#include "dos/files/file.h"
#include "dos/files/inflate.h"
#include "dos/files/whole_file.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <fstream>
#include <iterator>

namespace qln {

std::vector<uint8_t> encode_png(const std::vector<uint32_t>& pixels, int width, int height, bool alpha)
{
    const size_t channels = alpha ? 4 : 3;
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(width) * static_cast<size_t>(height) * channels);
    for (size_t k = 0, n = static_cast<size_t>(width) * static_cast<size_t>(height); k < n && k < pixels.size(); ++k) {
        const uint32_t p = pixels[k];
        bytes.insert(bytes.end(), {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)});
        if (alpha)
            bytes.push_back(static_cast<uint8_t>(p >> 24));
    }
    std::vector<uint8_t> png;
    if (width <= 0 || height <= 0 ||
        bytes.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * channels)
        return png;
    const auto append = [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<uint8_t>*>(context);
        const auto* written = static_cast<const uint8_t*>(data);
        out->insert(out->end(), written, written + size);
    };
    const int components = static_cast<int>(channels);
    if (!stbi_write_png_to_func(append, &png, width, height, components, bytes.data(), width * components))
        png.clear();
    return png;
}

std::string write_png(const std::filesystem::path& file, const std::vector<uint32_t>& pixels, int width, int height,
                      bool alpha)
{
    const std::vector<uint8_t> png = encode_png(pixels, width, height, alpha);
    if (png.empty())
        return dos::utf8(file) + ": no picture to write";
    return dos::write_whole_file(file, png);
}

namespace {

uint32_t get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The PNG predictor: the one of left, up and upper left nearest to their sum.
uint8_t paeth(int a, int b, int c)
{
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

} // namespace

bool read_png(const std::filesystem::path& file, std::vector<uint32_t>& pixels, int& width, int& height)
{
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static constexpr uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() < 8 || !std::equal(signature, signature + 8, bytes.begin()))
        return false;
    uint32_t w = 0, h = 0;
    unsigned channels = 0;
    std::vector<uint8_t> z;
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const uint32_t length = get32(&bytes[at]);
        if (length > bytes.size() - at - 12)
            return false;
        const uint8_t* data = &bytes[at + 8];
        const std::string type(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
        if (type == "IHDR" && length >= 13) {
            w = get32(data);
            h = get32(data + 4);
            // 8 bits per sample, RGB or RGBA, the one compression and filter method, no interlace.
            if (data[8] != 8 || (data[9] != 2 && data[9] != 6) || data[10] || data[11] || data[12])
                return false;
            channels = data[9] == 6 ? 4 : 3;
        } else if (type == "IDAT") {
            z.insert(z.end(), data, data + length);
        } else if (type == "IEND") {
            break;
        }
        at += 12 + length;
    }
    if (channels == 0 || w == 0 || h == 0 || w > 4096 || h > 4096 || z.size() < 2)
        return false;
    const size_t row = 1 + static_cast<size_t>(w) * channels;
    std::vector<uint8_t> raw;
    if (!dos::inflate(z.data() + 2, z.size() - 2, raw, row * h)) // past the zlib header
        return false;
    std::vector<uint8_t> above(row, 0);
    pixels.resize(static_cast<size_t>(w) * h);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* line = &raw[y * row];
        const uint8_t filter = line[0];
        if (filter > 4)
            return false;
        for (size_t x = 1; x < row; ++x) {
            const int a = x > channels ? line[x - channels] : 0, b = above[x], c = x > channels ? above[x - channels] : 0;
            const int predicted = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : filter == 4 ? paeth(a, b, c) : 0;
            line[x] = static_cast<uint8_t>(line[x] + predicted);
        }
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* p = line + 1 + x * channels;
            const uint32_t alpha = channels == 4 ? p[3] : 0xFF;
            pixels[y * w + x] = alpha << 24 | static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
        }
        std::copy(line, line + row, above.begin());
    }
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

} // namespace qln
