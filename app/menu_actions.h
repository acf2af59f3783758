// What the player asks of the machine, from the menu or by its keys: save a
// slot, load a state, take a snapshot, quit keeping the moment, change a
// setting. Each says how it went in the log and on the picture; what the
// loop does next comes back as a Then. Before a state is saved or loaded,
// what the game holds is let go (InputRouter::let_go).
#pragma once

#include "app/audio_output.h"
#include "app/input_router.h"
#include "app/menu.h"
#include "app/settings.h"
#include "app/settings_now.h"
#include "app/window_pictures.h"
#include "dos/dos_machine.h"
#include "dos/native/shadow.h"
#include "dos/scene3d/scene3d.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace qln {

class MenuActions {
public:
    struct Machine {
        dos::DosMachine& machine;
        dos::Shadow& shadow;
        dos::Scene3D& scene;
        AudioOutput& audio;
    };
    struct Places {
        std::filesystem::path save_dir, settings_file;
    };
    MenuActions(Machine m, Places places, Settings& settings, Menu& menu, InputRouter& input, WindowPictures& pictures,
                SettingsNow& now)
        : m_(m), places_(std::move(places)), settings_(settings), menu_(menu), input_(input), pictures_(pictures),
          now_(now)
    {
    }

    struct Then {
        bool close_menu = false;
        bool quit = false;
        bool hold_game = false; // the game waits a turn: the next present is the saved moment's
        bool restored = false;  // game time jumped: the pacing starts again from it
    };
    Then act(const MenuAction& action, uint64_t now_ms);

    // Puts a state file of the save folder into the running machine. From
    // the menu a message says why not, else the returned box text does.
    Then restore(const std::string& file_name, bool from_menu, uint64_t now_ms, std::string& box);
    // F12: save/snapshot.state, and the machine's status in the log.
    void snapshot(uint64_t now_ms);
    // The window closed or Quit: save/last.state, unless the game had stopped.
    void keep_last(const char* why);
    const std::filesystem::path& save_dir() const { return places_.save_dir; }

private:
    Machine m_;
    Places places_;
    Settings& settings_;
    Menu& menu_;
    InputRouter& input_;
    WindowPictures& pictures_;
    SettingsNow& now_;
};

} // namespace qln
