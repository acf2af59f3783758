// The menu and its messages in a small window: what they say wraps inside
// the window, a reason is never cut at its edge.
#include "app/menu.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace qln {
namespace {

class NoPresenter : public Presenter {
public:
    void present(const std::vector<uint32_t>&, int, int, const std::vector<uint8_t>&, const uint32_t*, int,
                 const dos::Scene3D&) override
    {
    }
    void map_mouse(float x, float y, float& game_x, float& game_y) override { game_x = x, game_y = y; }
    void set_scaling(Scaling) override {}
    void set_overlay_image(int, const uint32_t*, int, int) override {}
};

SDL_Event key(SDL_Keycode code, bool down)
{
    SDL_Event e{};
    e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    e.key.key = code;
    e.key.down = down;
    return e;
}

// Every window drawn lies within the window's width, and what it holds
// (text included, at its full width) within the window.
void expect_inside(int width)
{
    for (ImGuiWindow* w : GImGui->Windows) {
        if (!w->Active)
            continue;
        SCOPED_TRACE(w->Name);
        EXPECT_GE(w->Pos.x, 0.0f);
        EXPECT_LE(w->Pos.x + w->Size.x, static_cast<float>(width));
        EXPECT_LE(w->ContentSizeIdeal.x, w->ContentRegionRect.GetWidth() + 1.0f);
    }
}

TEST(Menu, WhatItSaysWrapsInASmallWindow)
{
    constexpr int width = 400, height = 300;
    NoPresenter presenter;
    Menu menu(presenter);
    Settings settings;
    settings.problems = {"quillon.ini line 12: texture_filter=anisotropic is not a setting value (linear or nearest); "
                         "keeping linear"};
    uint64_t now = 1000;
    menu.message("Can't save the snapshot: /home/player/games/quillon/save/snapshot.state: No space left on device",
                 now);
    ASSERT_TRUE(menu.frame(width, height, now, settings, 0, false));
    expect_inside(width);

    // The menu's main page, then its Settings page (the fourth entry).
    menu.open({});
    for (int k = 0; k < 2; ++k)
        menu.frame(width, height, now += 16, settings, 3723000, false);
    expect_inside(width);
    for (SDL_Keycode code : {SDLK_DOWN, SDLK_DOWN, SDLK_DOWN, SDLK_RETURN}) {
        menu.input(key(code, true), 1);
        menu.frame(width, height, now += 16, settings, 3723000, false);
        menu.input(key(code, false), 1);
        menu.frame(width, height, now += 16, settings, 3723000, false);
    }
    for (int k = 0; k < 3; ++k) // the page settles: its scroll bar appears
        menu.frame(width, height, now += 16, settings, 3723000, false);
    ImGuiWindow* page = ImGui::FindWindowByName("Quillon - Settings###settings");
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->Active) << "the Settings page is shown";
    expect_inside(width);
}

} // namespace
} // namespace qln
