/*
 * Writes the textures of a draw list as PNG files named by their hashes. Each texel index is
 * turned into a colour through the caller's palette. Hashes already handled are remembered across
 * calls, so a repeated texture costs one set lookup.
 */
#include "present/texture_dump.h"

#include "present/png.h"

#include <cstdio>
#include <system_error>
#include <vector>

namespace qln {

std::string texture_key(uint64_t hash)
{
    // Sixteen digits, padded with zeros, and the terminator: 0x2a gives 000000000000002a.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string TextureDump::add(const dos::Scene3D::DrawList& list, const uint32_t* palette)
{
    // A texture drawn by a kind-11 polygon has its texel 0 clear.
    std::vector<bool> clear_zero(list.textures.size(), false);
    for (const dos::Scene3D::Triangle& triangle : list.triangles)
        if (triangle.kind == 11 && triangle.texture >= 0 && static_cast<size_t>(triangle.texture) < clear_zero.size())
            clear_zero[static_cast<size_t>(triangle.texture)] = true;
    std::string problem;
    for (size_t t = 0; t < list.textures.size(); ++t) {
        const dos::Scene3D::Texture& texture = list.textures[t];
        if (!seen_.insert(texture.hash).second)
            continue;
        const std::filesystem::path file = folder() / (key(texture) + ".png");
        std::error_code error;
        if (std::filesystem::exists(file, error))
            continue;
        std::vector<uint32_t> pixels(texture.pixels.size());
        for (size_t k = 0; k < pixels.size(); ++k) {
            const uint8_t index = texture.pixels[k];
            // The palette's top byte is replaced by full opacity: 0x00102030 becomes 0xFF102030.
            pixels[k] = clear_zero[t] && index == 0 ? 0 : 0xFF000000u | (palette[index] & 0xFFFFFFu);
        }
        std::filesystem::create_directories(folder(), error);
        if (std::string why = write_png(file, pixels, texture.width, texture.height, true); !why.empty()) {
            seen_.erase(texture.hash); // tried again with a later frame
            // Only the first failure is reported; failed_ stays set, so the retries at later
            // frames are silent.
            if (!failed_)
                problem = why;
            failed_ = true;
            continue;
        }
        ++written_;
    }
    return problem;
}

} // namespace qln
