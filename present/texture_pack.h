// A texture pack: pictures in textures/replace/<key>.png (the key as the
// dump names it), each drawn by the hi-res 3D in place of that texture.
// A picture is read when its texture is first drawn and kept by key.
#pragma once

#include "dos/scene3d/scene3d.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace qln {

class TexturePack {
public:
    // Pictures larger than this a side are refused: a pack is for pictures
    // a few times the game's 64 x 64, and every one kept costs memory.
    static constexpr int max_side = 2048;
    // What the pictures kept may take in all; past it the game's own are drawn.
    static constexpr size_t max_bytes = size_t{1} << 30;

    // folder: the textures folder; log: told once for each picture that
    // cannot be drawn.
    explicit TexturePack(std::filesystem::path folder, std::function<void(const std::string&)> log = {})
        : folder_(std::move(folder)), log_(std::move(log))
    {
    }

    // The picture for a texture's hash; null when the pack has none, or
    // none it can draw (the game's own texture is drawn then).
    const dos::Scene3D::Replacement* find(uint64_t hash);
    // The look the redraws take: filtered or not, and with this pack's
    // pictures when replace is set.
    dos::Scene3D::TextureLook look(bool linear, bool replace);
    // Pictures read and kept.
    size_t loaded() const { return loaded_; }
    std::filesystem::path folder() const { return folder_ / "replace"; }

private:
    std::filesystem::path folder_;
    std::function<void(const std::string&)> log_;
    std::unordered_map<uint64_t, std::unique_ptr<dos::Scene3D::Replacement>> known_; // null: none to draw
    size_t loaded_ = 0, bytes_ = 0;
    bool full_ = false;
};

} // namespace qln
