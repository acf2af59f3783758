/*
 * Draws the in-game menu and the short messages with Dear ImGui. frame() runs once a turn,
 * rebuilds the fonts when the window's scale changes, lays out the page in page_ and leaves the
 * draw data in presenter_.overlay for the present that follows. The pages change neither the game
 * nor the settings themselves: they ask for MenuActions, which the main loop collects with
 * take_actions(). Slot pictures are tied to their position in slots_, so uploading and drawing
 * have to use the same index.
 */
#include "app/menu.h"

#include "present/overlay.h"

#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h> // GetActiveID: which slider is held

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

namespace qln {

namespace {

// The slot pictures' image numbers follow the font's.
int slot_image(size_t k) { return overlay_font_image + 1 + static_cast<int>(k); }

// A widget's label where it fits: beside the widget, or, in a narrow
// window, wrapped on a line of its own above it. Returns the label the
// widget takes (hidden when it stands above).
const char* placed_label(const char* label, std::string& hidden)
{
    // The room left beside the widget. In a row 400 wide with a widget of 220 and a spacing of 4,
    // 176 is left: a label 150 wide stays beside it, one 200 wide goes above.
    const float beside = ImGui::GetContentRegionAvail().x - ImGui::CalcItemWidth() - ImGui::GetStyle().ItemInnerSpacing.x;
    if (ImGui::CalcTextSize(label, nullptr, true).x <= beside)
        return label;
    ImGui::TextWrapped("%s", label);
    // Text after "##" is not drawn but still gives the widget its ID. The caller owns the string,
    // because the returned pointer has to outlive this function.
    hidden = std::string("##") + label;
    return hidden.c_str();
}

// A combo over a setting's values; returns the chosen value when the player changed it.
const char* choose(const char* shown, const Settings& settings, const char* key)
{
    std::string hidden;
    const char* label = placed_label(shown, hidden);
    const std::span<const SettingChoice> choices = setting_choices(key);
    const std::string value = setting_value(settings, key);
    size_t current = 0; // the first, for a value the list does not have
    for (size_t k = 0; k < choices.size(); ++k)
        if (value == choices[k].value)
            current = k;
    const char* chosen = nullptr;
    // The test for an empty list comes first, since choices[current] would read past its end.
    if (!choices.empty() && ImGui::BeginCombo(label, choices[current].label)) {
        for (size_t k = 0; k < choices.size(); ++k) {
            // Picking the value already set returns null, so the caller does not write the setting
            // again.
            if (ImGui::Selectable(choices[k].label, k == current) && k != current)
                chosen = choices[k].value;
            if (k == current) // the keyboard and the gamepad start from the value it has
                ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    return chosen;
}

} // namespace

Menu::Menu(Presenter& presenter) : presenter_(presenter)
{
    // The program's one Dear ImGui context: current from here on.
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr; // nothing written beside the program
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    // Dear ImGui ignores gamepad navigation unless this backend flag is set beside the config flag
    // above.
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    io.MouseDrawCursor = true; // the window's own pointer is hidden over the game
    ImGui::StyleColorsDark();
}

Menu::~Menu()
{
    // The overlay points into the context's draw data, so it has to be dropped before the context
    // goes.
    presenter_.overlay = nullptr;
    ImGui::DestroyContext(context_);
}

// Draws the font anew at the wanted size instead of stretching its image, then uploads it. The
// size is rounded to whole pixels: a scale of 1.5 gives 19.5, which becomes 20.
void Menu::build_fonts(float scale)
{
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    ImFontConfig config;
    config.SizePixels = std::round(13.0f * scale);
    io.Fonts->AddFontDefault(&config);
    unsigned char* rgba = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&rgba, &w, &h);
    std::vector<uint32_t> argb(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (size_t k = 0; k < argb.size(); ++k) {
        const unsigned char* p = rgba + 4 * k;
        // Dear ImGui gives bytes in the order R, G, B, A; the overlay image takes one number with
        // alpha on top. The bytes 11 22 33 44 (hex) become 0x44112233.
        argb[k] = static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[0]) << 16 |
                  static_cast<uint32_t>(p[1]) << 8 | p[2];
    }
    presenter_.set_overlay_image(overlay_font_image, argb.data(), w, h);
    io.Fonts->SetTexID(overlay_texture(overlay_font_image));
    // ScaleAllSizes() multiplies the sizes it finds, so scaling to 2 and later to 3 would give 6.
    // Starting from a fresh style avoids that, but also resets the colours, so the dark ones are
    // set again.
    ImGui::GetStyle() = ImGuiStyle();
    ImGui::StyleColorsDark();
    ImGui::GetStyle().ScaleAllSizes(scale);
    font_scale_ = scale;
}

// Starts at the main page whatever page was left last, and drops a pending question and an old
// error. highlight_ makes the next frame() show the keyboard's highlight.
void Menu::open(std::vector<Slot> slots)
{
    open_ = true;
    highlight_ = true;
    page_ = Page::Main;
    confirm_slot_ = 0;
    setting_error_.clear();
    set_slots(std::move(slots));
}

void Menu::close()
{
    open_ = false;
    ImGui::SetCurrentContext(context_);
    // After closing, key releases no longer reach Dear ImGui. A key still held now would count as
    // pressed when the menu next opens, so waiting events and key states are dropped.
    ImGui::GetIO().ClearEventsQueue();
    ImGui::GetIO().ClearInputKeys();
}

void Menu::set_slots(std::vector<Slot> slots)
{
    slots_ = std::move(slots);
    // A slot without a picture leaves the old image under its number; slots_page() checks the same
    // field and draws an empty space instead.
    for (size_t k = 0; k < slots_.size(); ++k)
        if (!slots_[k].picture.empty())
            presenter_.set_overlay_image(slot_image(k), slots_[k].picture.data(), slots_[k].picture_width,
                                         slots_[k].picture_height);
}

void Menu::message(const std::string& text, uint64_t now_ms)
{
    // A message sent at 5000 ms starts to fade at 6500 and is gone at 7000. It shows with the menu
    // closed too.
    messages_.push_back({text, now_ms + 2000});
}

std::vector<MenuAction> Menu::take_actions()
{
    std::vector<MenuAction> taken;
    // The swap empties the queue, so an action is handed out once.
    taken.swap(actions_);
    return taken;
}

bool Menu::frame(int width, int height, uint64_t now_ms, const Settings& settings, double game_time, bool fullscreen)
{
    window_fullscreen_ = fullscreen;
    // Expired messages have to go before show_messages(), which subtracts now_ms from the unsigned
    // m.until: a time already past would wrap to a huge number.
    messages_.erase(std::remove_if(messages_.begin(), messages_.end(),
                                   [now_ms](const Message& m) { return m.until <= now_ms; }),
                    messages_.end());
    if (!open_ && messages_.empty()) {
        presenter_.overlay = nullptr;
        // Kept up to date while nothing shows, so that the next frame drawn does not count the
        // idle time.
        last_ms_ = now_ms;
        return false;
    }
    ImGui::SetCurrentContext(context_);
    // Text about as tall, against the window, as the game's own.
    const float scale = std::clamp(std::round(static_cast<float>(height) / 480.0f * 2.0f) / 2.0f, 1.0f, 4.0f);
    // This has to come before NewFrame(), because Dear ImGui locks the font atlas during a frame.
    if (scale != font_scale_)
        build_fonts(scale);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
    // Dear ImGui needs a time step above 0, and two frames may fall in the same millisecond. The
    // upper bound keeps a long stall from passing as one big step.
    io.DeltaTime = std::clamp(static_cast<float>(now_ms - last_ms_) / 1000.0f, 0.001f, 0.25f);
    io.MouseDrawCursor = open_;
    last_ms_ = now_ms;
    ImGui::NewFrame();
    if (open_) {
        ImGui::SetNextWindowPos(ImVec2(width * 0.5f, height * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        // For a window of 1920 by 1080 the scale is 2.5: the width is the smaller of 1728 and
        // 1400, the height the smaller of 972 and 1100, so the menu is 1400 by 972.
        ImGui::SetNextWindowSize(ImVec2(std::min(width * 0.9f, 560.0f * scale), std::min(height * 0.9f, 440.0f * scale)));
        // A window of its own per page: a page that appears puts the keyboard
        // and gamepad on its first entry.
        static constexpr const char* titles[] = {"Quillon###main", "Quillon - Save###save", "Quillon - Load###load",
                                                 "Quillon - Settings###settings"};
        // The titles are picked by the number of the page, so they have to stay in the order of
        // the Page values. A page that a button chooses below appears with the next frame, as this
        // window has already begun.
        ImGui::Begin(titles[static_cast<int>(page_)], nullptr,
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoSavedSettings);
        ImGui::TextWrapped("Game time %s - the game waits while the menu is open", clock_text(game_time).c_str());
        ImGui::Separator();
        switch (page_) {
        case Page::Main: main_page(); break;
        case Page::Save: slots_page(true); break;
        case Page::Load: slots_page(false); break;
        case Page::Settings: settings_page(settings); break;
        }
        ImGui::End();
        if (highlight_) {
            // Dear ImGui shows the highlight only after a move by the keyboard,
            // and acts on Return only where it shows it: on from the first
            // frame, with the first entry chosen.
            GImGui->NavDisableHighlight = false;
            GImGui->NavDisableMouseHover = true;
            highlight_ = false;
        }
    }
    show_messages(width, now_ms);
    ImGui::Render();
    // The draw data stays valid until the next NewFrame(), which covers the present that follows
    // in the same turn.
    presenter_.overlay = ImGui::GetDrawData();
    return true;
}

void Menu::main_page()
{
    if (ImGui::Button("Resume", ImVec2(-1, 0)))
        act(MenuAction::of(MenuAction::Resume));
    // Applies to the item just before it, so the focus starts on Resume.
    ImGui::SetItemDefaultFocus();
    if (ImGui::Button("Save", ImVec2(-1, 0))) {
        page_ = Page::Save;
    }
    if (ImGui::Button("Load", ImVec2(-1, 0))) {
        page_ = Page::Load;
    }
    if (ImGui::Button("Settings", ImVec2(-1, 0))) {
        page_ = Page::Settings;
        // An error from an earlier visit to the settings is not shown again.
        setting_error_.clear();
    }
    if (ImGui::Button("Screenshot", ImVec2(-1, 0)))
        act(MenuAction::of(MenuAction::Screenshot));
    if (ImGui::Button("Quit (keeps where you left off)", ImVec2(-1, 0)))
        act(MenuAction::of(MenuAction::Quit));
}

void Menu::slots_page(bool saving)
{
    // While the question is open the same gamepad button answers "Keep it" below, so it must not
    // leave the page as well.
    if (ImGui::Button("Back") || (ImGui::IsKeyPressed(ImGuiKey_GamepadFaceRight) && !ImGui::IsPopupOpen("Save over"))) {
        page_ = Page::Main;
        return;
    }
    ImGui::SameLine();
    ImGui::TextUnformatted(saving ? "Save into a slot" : "Load a saved moment");
    bool focused = false;
    bool ask = false; // a used slot was chosen: the question opens once, outside the slot's ID
    const float picture_height = ImGui::GetTextLineHeightWithSpacing() * 3;
    // Saving offers only the first slot_count entries, loading the whole list. Entry k is saved as
    // slot k + 1, so the numbered slots have to come first in slots_, in order.
    const size_t shown = saving ? slot_count : slots_.size();
    for (size_t k = 0; k < std::min(shown, slots_.size()); ++k) {
        const Slot& s = slots_[k];
        // The rows share the label "##slot", so the index has to tell their IDs apart.
        ImGui::PushID(static_cast<int>(k));
        char label[256];
        if (!s.used)
            std::snprintf(label, sizeof label, "%s - empty", s.title.c_str());
        else
            std::snprintf(label, sizeof label, "%s - game time %s - saved %s%s%s", s.title.c_str(),
                          clock_text(s.game_time).c_str(), s.saved.c_str(), s.problem.empty() ? "" : "\nCan't load: ",
                          s.problem.c_str());
        // Saving may replace a slot that cannot be loaded; loading needs a used slot without a
        // problem.
        const bool usable = saving || (s.used && s.problem.empty());
        ImGui::BeginDisabled(!usable);
        // The selectable covers the whole row. The cursor then returns to its start, so the
        // picture and the text are drawn over it.
        const ImVec2 at = ImGui::GetCursorPos();
        if (ImGui::Selectable("##slot", false, 0, ImVec2(0, picture_height))) {
            if (!saving)
                load(s.file);
            else if (s.used) {
                // Kept in a member because the question stays up for many frames, while ask lasts
                // for this one.
                confirm_slot_ = static_cast<int>(k) + 1;
                ask = true;
            }
            else
                act(MenuAction::of(MenuAction::Save, static_cast<int>(k) + 1));
        }
        if (usable && !focused) {
            ImGui::SetItemDefaultFocus();
            focused = true;
        }
        ImGui::SetCursorPos(at);
        if (!s.picture.empty())
            ImGui::Image(overlay_texture(slot_image(k)), ImVec2(picture_height * 4 / 3, picture_height));
        else
            ImGui::Dummy(ImVec2(picture_height * 4 / 3, picture_height));
        ImGui::SameLine();
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(label);
        ImGui::PopTextWrapPos();
        ImGui::EndDisabled();
        ImGui::PopID();
    }
    if (ask)
        ImGui::OpenPopup("Save over");
    if (ImGui::BeginPopupModal("Save over", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::Text("Slot %d holds a saved moment. Save over it?", confirm_slot_);
        if (ImGui::Button("Save over it")) {
            act(MenuAction::of(MenuAction::Save, confirm_slot_));
            confirm_slot_ = 0;
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ImGui::Button("Keep it") || ImGui::IsKeyPressed(ImGuiKey_GamepadFaceRight)) {
            confirm_slot_ = 0;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
}

// A slider shows the setting until it is taken hold of, and its value is
// written once, when it is let go.
bool Menu::slider(const char* label, int& edit, int setting, int low, int high, const char* format)
{
    std::string hidden;
    label = placed_label(label, hidden);
    // The ID comes from the label placed_label() returned, as that is the one SliderInt() gets;
    // the plain label would give another ID when it stands above the slider.
    const ImGuiID id = ImGui::GetID(label);
    // While the slider is held, edit keeps the player's value; copying the setting then would undo
    // the drag at each frame.
    if (ImGui::GetActiveID() != id)
        edit = setting;
    ImGui::SliderInt(label, &edit, low, high, format);
    // Dragging a volume of 50 to 70 leaves the setting at 50 until release, when this is true for
    // one frame and the caller writes 70. Dragged back to 50 before release, it stays false.
    return ImGui::IsItemDeactivatedAfterEdit() && edit != setting;
}

// A checkbox whose label, too long for the window, wraps beside the box.
void Menu::toggle(const char* label, bool value, const char* key, const char* on, const char* off)
{
    const float box = ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x;
    const bool fits = ImGui::CalcTextSize(label, nullptr, true).x + box <= ImGui::GetContentRegionAvail().x;
    // The checkbox flips this function's own copy of value; the setting changes only through
    // set().
    if (ImGui::Checkbox(fits ? label : (std::string("##") + label).c_str(), &value))
        set(key, value ? on : off);
    if (!fits) {
        ImGui::SameLine(0, ImGui::GetStyle().ItemInnerSpacing.x);
        ImGui::TextWrapped("%s", label);
    }
}

void Menu::settings_page(const Settings& s)
{
    if (ImGui::Button("Back") || ImGui::IsKeyPressed(ImGuiKey_GamepadFaceRight)) {
        page_ = Page::Main;
        return;
    }
    // A negative width leaves that much room at the right edge: in a row 400 wide, 180 stays for
    // the labels and the widgets are 220 wide.
    ImGui::PushItemWidth(-ImGui::GetContentRegionAvail().x * 0.45f);
    if (const char* v = choose("Scaling", s, "scaling"))
        set("scaling", v);
    ImGui::SetItemDefaultFocus();
    if (const char* v = choose("Hi-res 3D", s, "hires3d"))
        set("hires3d", v);
    toggle("Smooth 3D motion (shown one game frame later)", s.smooth3d, "smooth3d", "on", "off");
    if (const char* v = choose("3D texture filter", s, "texture_filter"))
        set("texture_filter", v);
    if (const char* v = choose("Renderer (at the next start)", s, "renderer"))
        set("renderer", v);
    // Shows the window's state as given to frame(), not the stored setting.
    toggle("Fullscreen", window_fullscreen_, "fullscreen", "on", "off");
    if (slider("Sound volume", volume_edit_, s.volume, 0, 100, "%d %%"))
        set("volume", std::to_string(volume_edit_));
    bool automatic = s.cpu_auto;
    // Switching automatic off writes the speed in s.cpu_speed, so the slider below starts from
    // that number.
    if (ImGui::Checkbox("Emulated CPU: automatic", &automatic))
        set("cpu", automatic ? "auto" : std::to_string(s.cpu_speed));
    if (!s.cpu_auto) {
        // The slider counts thousands and its format adds the zeros: a speed of 25500 shows as
        // 25000, and is rounded down for good only if the player picks another value.
        if (slider("Instructions per ms", cpu_edit_, s.cpu_speed / 1000, 5, 500, "%d000"))
            set("cpu", std::to_string(cpu_edit_ * 1000));
    }
    if (const char* v = choose("Native functions (at the next start)", s, "native"))
        set("native", v);
    toggle("Skip the title (at the next start)", s.skip_title, "skip_title", "on", "off");
    if (slider("Gamepad pointer speed", pad_edit_, s.pad_speed, 1, 10, "%d"))
        set("gamepad_speed", std::to_string(pad_edit_));
    if (const char* v = choose("Fast-forward (while held)", s, "fast_forward"))
        set("fast_forward", v);
    ImGui::PopItemWidth();
    ImGui::PushTextWrapPos(0.0f); // the reasons wrap at the window's edge, never cut
    if (!setting_error_.empty())
        ImGui::TextColored(ImVec4(1, 0.4f, 0.3f, 1), "Not saved: %s", setting_error_.c_str());
    for (const std::string& problem : s.problems) // what quillon.ini said that was refused at the start
        ImGui::TextColored(ImVec4(1, 0.8f, 0.3f, 1), "%s", problem.c_str());
    ImGui::PopTextWrapPos();
}

void Menu::show_messages(int width, uint64_t now_ms)
{
    float y = 10;
    for (size_t k = 0; k < messages_.size(); ++k) {
        const Message& m = messages_[k];
        // Fades out over its last half second.
        const float alpha = std::clamp(static_cast<float>(m.until - now_ms) / 500.0f, 0.0f, 1.0f);
        ImGui::SetNextWindowBgAlpha(0.75f * alpha);
        ImGui::SetNextWindowPos(ImVec2(width * 0.5f, y), ImGuiCond_Always, ImVec2(0.5f, 0));
        // A long message (a path and its reason) wraps within the window.
        const float widest = width * 0.94f;
        ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(widest, FLT_MAX));
        char name[32];
        // Windows are named by position: when the first message goes, the next one takes over its
        // window and moves up.
        std::snprintf(name, sizeof name, "##message%zu", k);
        // Dear ImGui hides a window whose alpha is 0, so a trace is kept.
        ImGui::PushStyleVar(ImGuiStyleVar_Alpha, std::max(alpha, 0.01f));
        ImGui::Begin(name, nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                        ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoNav |
                                        ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoSavedSettings);
        ImGui::PushTextWrapPos(widest - 2 * ImGui::GetStyle().WindowPadding.x);
        ImGui::TextUnformatted(m.text.c_str());
        ImGui::PopTextWrapPos();
        // The height has to be read before End(), while this message's window is still the current
        // one.
        y += ImGui::GetWindowHeight() + 6;
        ImGui::End();
        ImGui::PopStyleVar();
    }
}

} // namespace qln
