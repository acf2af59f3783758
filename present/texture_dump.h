// The textures of the hi-res 3D written out for a texture pack: each distinct
// texture once, as textures/dump/<key>.png, in the colours of the palette in
// use at full brightness, texel 0 clear where a kind-11 polygon uses it.
#pragma once

#include "dos/scene3d/scene3d.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>

namespace qln {

// A texture's name in a pack: its hash (of texels, width and height) in hex.
std::string texture_key(uint64_t hash);

class TextureDump {
public:
    // folder: the textures folder; the files go into its dump folder.
    explicit TextureDump(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // Writes the list's textures not seen before (a file already there from
    // an earlier run is kept as it is). Returns why one could not be
    // written, once; empty otherwise.
    std::string add(const dos::Scene3D::DrawList& list, const uint32_t* palette);
    // Files this dump wrote.
    size_t written() const { return written_; }
    std::filesystem::path folder() const { return folder_ / "dump"; }

    static std::string key(const dos::Scene3D::Texture& texture) { return texture_key(texture.hash); }

private:
    std::filesystem::path folder_;
    std::unordered_set<uint64_t> seen_;
    size_t written_ = 0;
    bool failed_ = false;
};

} // namespace qln
