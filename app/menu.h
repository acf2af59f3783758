// The menu in the window (Dear ImGui): Resume, Save and Load with the slots,
// Settings, Screenshot and Quit; and the short messages shown over the
// picture. It decides nothing about the machine: what the player chose comes
// out as actions for the main loop.
#pragma once

#include "app/settings.h"
#include "app/slots.h"
#include "present/presenter.h"

#include <cstdint>
#include <string>
#include <vector>

struct ImGuiContext;
union SDL_Event;

namespace qln {

struct MenuAction {
    enum Kind { Resume, Save, Load, Screenshot, Quit, Setting } kind = Resume;
    int slot = 0;     // Save: 1 to 9
    std::string file; // Load: the state file in the save folder
    std::string key, value; // Setting

    static MenuAction of(Kind kind, int slot = 0) { return {kind, slot, {}, {}, {}}; }
};

class Menu {
public:
    explicit Menu(Presenter& presenter);
    ~Menu();
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;

    bool is_open() const { return open_; }
    // slots: what the Save and Load pages show, read when it opens.
    void open(std::vector<Slot> slots);
    // What Dear ImGui holds of the input goes: the Return or A that closed
    // it is not still down at the next opening.
    void close();
    // The slots again, after a save.
    void set_slots(std::vector<Slot> slots);

    // Ctrl+F12, the Menu key or a gamepad's Start: the keys that open and close it.
    static bool is_menu_key(const SDL_Event& event);
    // An input event while the menu is open (the window's pixel density
    // turns its positions into the window's pixels).
    void input(const SDL_Event& event, float pixel_density);

    // A message over the picture for about two seconds.
    void message(const std::string& text, uint64_t now_ms);
    // Builds this turn's overlay for a window of the given pixel size and
    // hands it to the presenter (null when nothing is shown). True while
    // something is shown: the window is presented every turn then.
    // fullscreen: the window's state, which F11 changes without the setting.
    bool frame(int width, int height, uint64_t now_ms, const Settings& settings, double game_time, bool fullscreen);

    // What the player chose since the last call.
    std::vector<MenuAction> take_actions();
    // A setting the menu offered was refused: shown on the Settings page.
    void setting_refused(const std::string& why) { setting_error_ = why; }

private:
    enum class Page { Main, Save, Load, Settings };
    void build_fonts(float scale);
    void main_page();
    void slots_page(bool saving);
    void settings_page(const Settings& settings);
    bool slider(const char* label, int& edit, int setting, int low, int high, const char* format);
    // A checkbox for a setting of two values.
    void toggle(const char* label, bool value, const char* key, const char* on, const char* off);
    void show_messages(int width, uint64_t now_ms);
    void act(MenuAction action) { actions_.push_back(std::move(action)); }
    void set(const std::string& key, const std::string& value) { act({MenuAction::Setting, 0, {}, key, value}); }
    void load(const std::string& file) { act({MenuAction::Load, 0, file, {}, {}}); }

    Presenter& presenter_;
    ImGuiContext* context_ = nullptr;
    float font_scale_ = 0;
    bool open_ = false;
    bool window_fullscreen_ = false;
    bool highlight_ = false; // the next frame shows the keyboard highlight, so the first Return or A acts
    Page page_ = Page::Main;
    int confirm_slot_ = 0; // the used slot a save waits on the player's word for
    std::vector<Slot> slots_;
    std::vector<MenuAction> actions_;
    std::string setting_error_;
    int volume_edit_ = 0, cpu_edit_ = 0, pad_edit_ = 0; // a slider's value while it is held
    struct Message {
        std::string text;
        uint64_t until;
    };
    std::vector<Message> messages_;
    uint64_t last_ms_ = 0;
};

} // namespace qln
