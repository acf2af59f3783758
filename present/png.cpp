#include "present/png.h"

#include "dos/files/inflate.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <fstream>
#include <iterator>

namespace qln {
namespace {

uint32_t crc32(const uint8_t* p, size_t n, uint32_t crc = 0)
{
    crc = ~crc;
    while (n--) {
        crc ^= *p++;
        for (int k = 0; k < 8; ++k)
            crc = crc >> 1 ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    put32(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, crc32(out.data() + start, out.size() - start));
}

} // namespace

bool write_png(const std::filesystem::path& file, const std::vector<uint32_t>& pixels, int width, int height)
{
    // Scanlines with filter byte 0, in a zlib stream of stored blocks.
    std::vector<uint8_t> raw;
    raw.reserve(static_cast<size_t>(height) * (1 + 3 * static_cast<size_t>(width)));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        for (int x = 0; x < width; ++x) {
            const uint32_t p = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
            raw.push_back(static_cast<uint8_t>(p >> 16));
            raw.push_back(static_cast<uint8_t>(p >> 8));
            raw.push_back(static_cast<uint8_t>(p));
        }
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    for (size_t at = 0; at < raw.size() || at == 0;) {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        z.push_back(at + n == raw.size() ? 1 : 0);
        z.push_back(static_cast<uint8_t>(n));
        z.push_back(static_cast<uint8_t>(n >> 8));
        z.push_back(static_cast<uint8_t>(~n));
        z.push_back(static_cast<uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        if (n == 0)
            break;
    }
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, b << 16 | a);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    put32(header, static_cast<uint32_t>(width));
    put32(header, static_cast<uint32_t>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8 bits, RGB
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", {});
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return static_cast<bool>(out);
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
