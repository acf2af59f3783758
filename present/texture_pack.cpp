/*
 * Turns a texture's hash into a picture for the 3D redraws, reading the file on the first request
 * and answering from known_ afterwards. look() hands out a callback into find(), which does the
 * checks, the decoding and the counting. Refusals are remembered like successes, so a file added
 * later is not noticed.
 */
#include "present/texture_pack.h"

#include "present/png.h"
#include "present/texture_dump.h"

#include <system_error>

namespace qln {

const dos::Scene3D::Replacement* TexturePack::find(uint64_t hash)
{
    // The null entry goes in before the disk is touched, so every early return below leaves the
    // hash settled as having no picture.
    const auto [found, added] = known_.try_emplace(hash);
    if (!added)
        return found->second.get();
    const std::string name = texture_key(hash) + ".png";
    const std::filesystem::path file = folder() / name;
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(file, error);
    // A path whose status cannot be read counts as absent too, without a log line.
    if (!std::filesystem::exists(status))
        return nullptr; // not in the pack: the usual case, and no fault
    auto picture = std::make_unique<dos::Scene3D::Replacement>();
    int width = 0, height = 0;
    std::string problem;
    if (std::filesystem::is_directory(status))
        problem = "it is a folder, not a picture";
    else if (std::string why; !read_png(file, picture->pixels, width, height, &why))
        problem = why;
    else if (width > max_side || height > max_side)
        problem = "it is larger than " + std::to_string(max_side) + " pixels a side";
    else if (bytes_ + picture->pixels.size() * 4 > max_bytes) {
        problem = "the pack's pictures in use already take 1 GiB";
        if (full_)
            return nullptr; // said once
        // This silences later messages only: a smaller picture may still fit.
        full_ = true;
    }
    if (!problem.empty()) {
        if (log_)
            log_("textures: replace/" + name + " is not drawn, the game's own texture is: " + problem);
        return nullptr;
    }
    picture->width = width;
    picture->height = height;
    bytes_ += picture->pixels.size() * 4;
    ++loaded_;
    found->second = std::move(picture);
    return found->second.get();
}

dos::Scene3D::TextureLook TexturePack::look(bool linear, bool replace)
{
    if (!replace)
        return {linear, {}};
    // The callback holds this, so the pack must outlive the look.
    return {linear, [this](uint64_t hash) { return find(hash); }};
}

} // namespace qln
