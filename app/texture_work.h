// The hi-res 3D's textures for the player: the look they are drawn with
// (filtered or not, from a texture pack or not) and, with textures=dump,
// each new 3D frame's textures written out once.
#pragma once

#include "app/settings.h"
#include "dos/scene3d/scene3d.h"
#include "present/texture_dump.h"
#include "present/texture_pack.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace qln {

class TextureWork {
public:
    // folder: the textures folder beside the program (dump/ and replace/ in it).
    TextureWork(const std::filesystem::path& folder, std::function<void(const std::string&)> log)
        : dump_(folder), pack_(folder, log), log_(std::move(log))
    {
    }

    // The look the settings ask for.
    dos::Scene3D::TextureLook look(const Settings& settings)
    {
        return pack_.look(settings.linear_textures, settings.replace_textures);
    }
    // The textures of the scene's newest frame not written yet; the first
    // failure is said once.
    void dump_new(const dos::Scene3D& scene, const uint32_t* palette);
    // What the run did with textures, for the log's last lines.
    std::vector<std::string> summary(const Settings& settings) const;

private:
    TextureDump dump_;
    TexturePack pack_;
    std::function<void(const std::string&)> log_;
    uint64_t dumped_generation_ = 0;
    dos::Scene3D::DrawList list_;
    bool dump_failed_ = false;
};

} // namespace qln
