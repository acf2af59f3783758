/*
 * Turns 0xAARRGGBB pixels into PNG bytes and back with the stb libraries, whose own file access is
 * switched off. Writing encodes in memory first and hands the finished bytes to one whole-file
 * write. Reading loads the file, checks its size and then the picture's header, and only then
 * unpacks it. The caller's pixels and dimensions change only when a read succeeds.
 */
#include "present/png.h"

#include "dos/files/file.h"
#include "dos/files/whole_file.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>
// Every PNG, whatever its colour type, depth or interlace; no other format.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb_image.h>

#include <algorithm>
#include <string>
#include <fstream>

namespace qln {

std::vector<uint8_t> encode_png(const std::vector<uint32_t>& pixels, int width, int height, bool alpha)
{
    const size_t channels = alpha ? 4 : 3;
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(width) * static_cast<size_t>(height) * channels);
    // Stops at the shorter of the two counts, so a short vector is never read past its end; the
    // byte count below then gives it away.
    for (size_t k = 0, n = static_cast<size_t>(width) * static_cast<size_t>(height); k < n && k < pixels.size(); ++k) {
        const uint32_t p = pixels[k];
        bytes.insert(bytes.end(), {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)});
        if (alpha)
            bytes.push_back(static_cast<uint8_t>(p >> 24));
    }
    std::vector<uint8_t> png;
    // A 2 x 2 RGB picture needs 12 bytes: three pixels give 9, and the result stays empty.
    if (width <= 0 || height <= 0 ||
        bytes.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * channels)
        return png;
    const auto append = [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<uint8_t>*>(context);
        const auto* written = static_cast<const uint8_t*>(data);
        out->insert(out->end(), written, written + size);
    };
    const int components = static_cast<int>(channels);
    // The last argument is the row stride in bytes; the rows are packed without padding. An empty
    // result is how write_png learns of a failure.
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

bool read_png(const std::filesystem::path& file, std::vector<uint32_t>& pixels, int& width, int& height,
              std::string* why)
{
    const auto refuse = [why](std::string reason) {
        if (why)
            *why = std::move(reason);
        return false;
    };
    // Opened at its end, so that tellg gives the size.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in)
        return refuse("it cannot be opened");
    const std::streamoff size = in.tellg();
    // The upper limit also keeps the size within the int that stb takes.
    if (size <= 0 || size > max_png_bytes)
        return refuse(size <= 0 ? "it is empty" : "it is larger than 256 MiB");
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size))
        return refuse("it cannot be read");
    // The size first, from the header alone: nothing is unpacked for a picture too large.
    int w = 0, h = 0, channels = 0;
    const int length = static_cast<int>(bytes.size());
    if (!stbi_info_from_memory(bytes.data(), length, &w, &h, &channels))
        return refuse(std::string("it is no PNG picture (") + stbi_failure_reason() + ")");
    if (w <= 0 || h <= 0 || w > max_png_side || h > max_png_side)
        return refuse("it is larger than " + std::to_string(max_png_side) + " pixels a side");
    // The 4 asks for RGBA whatever the file holds; channels still receives the file's own count.
    stbi_uc* rgba = stbi_load_from_memory(bytes.data(), length, &w, &h, &channels, 4);
    if (!rgba)
        return refuse(std::string("it is no PNG picture that can be read (") + stbi_failure_reason() + ")");
    pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (size_t k = 0; k < pixels.size(); ++k) {
        const stbi_uc* p = rgba + 4 * k;
        // stb's bytes run R, G, B, A: FF 10 20 80 becomes 0x80FF1020. The casts come before the
        // shifts because an opacity of 128 or more would overflow a signed int.
        pixels[k] = static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[0]) << 16 |
                    static_cast<uint32_t>(p[1]) << 8 | p[2];
    }
    stbi_image_free(rgba);
    width = w;
    height = h;
    return true;
}

} // namespace qln
