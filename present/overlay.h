// What is drawn over the game's picture: Dear ImGui's draw data (the menu and
// its messages), with images known to the presenter by number.
#pragma once

#include <imgui.h>

#include <cstdint>

namespace qln {

// Image numbers as Dear ImGui carries them: never null, so that "no image"
// stays distinct.
inline ImTextureID overlay_texture(int image) { return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(image) + 1); }
inline int overlay_image(ImTextureID texture) { return static_cast<int>(reinterpret_cast<intptr_t>(texture) - 1); }

// The font's image number; the others are the menu's to choose.
constexpr int overlay_font_image = 0;

} // namespace qln
