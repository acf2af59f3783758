/*
 * Writes out the textures of each new scene generation and counts what was done for the closing
 * log lines. The draw list is a member, refilled for each dump.
 */
#include "app/texture_work.h"

namespace qln {

void TextureWork::dump_new(const dos::Scene3D& scene, const uint32_t* palette)
{
    if (scene.generation() == dumped_generation_ || !scene.build_draw_list(scene.published(), nullptr, list_))
        return;
    // Noted only once a list was built, so a failed build is tried again on the next call, but a
    // failed write is not.
    dumped_generation_ = scene.generation();
    if (const std::string problem = dump_.add(list_, palette); !problem.empty() && !dump_failed_) {
        dump_failed_ = true;
        log_("textures: could not write " + problem);
    }
}

std::vector<std::string> TextureWork::summary(const Settings& settings) const
{
    std::vector<std::string> lines;
    if (settings.dump_textures)
        lines.push_back("textures: " + std::to_string(dump_.written()) + " written to textures/dump");
    if (settings.replace_textures)
        lines.push_back("textures: " + std::to_string(pack_.loaded()) + " drawn from textures/replace");
    return lines;
}

} // namespace qln
