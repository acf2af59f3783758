#include "app/menu_actions.h"

#include "app/log.h"
#include "app/slots.h"
#include "app/watchdog.h"

#include <cstdio>

namespace qln {

MenuActions::Then MenuActions::act(const MenuAction& action, uint64_t now_ms)
{
    Then then;
    switch (action.kind) {
    case MenuAction::Resume:
        then.close_menu = true;
        return then;
    case MenuAction::Save: {
        input_.let_go();
        try {
            save_slot(m_.machine, places_.save_dir, action.slot);
        } catch (const std::exception& e) {
            menu_.message(std::string("Can't save: ") + e.what(), now_ms);
            log_line("could not save slot " + std::to_string(action.slot) + ": " + e.what());
            return then;
        }
        // Its picture is the window's at this moment, the menu left out: the
        // next present takes it, before the game goes on.
        pictures_.want_thumbnail(action.slot);
        char text[64];
        std::snprintf(text, sizeof text, "Saved to slot %d", action.slot);
        log_line(std::string(text) + " (" + game_time_text(m_.machine.game_time()) + ")");
        menu_.message(text, now_ms);
        then.close_menu = then.hold_game = true;
        return then;
    }
    case MenuAction::Load: {
        std::string unused;
        then = restore(action.file, true, now_ms, unused);
        if (then.restored) {
            then.close_menu = true;
            menu_.message("Loaded", now_ms);
        }
        return then;
    }
    case MenuAction::Screenshot:
        pictures_.want_screenshot();
        then.close_menu = true;
        return then;
    case MenuAction::Quit:
        keep_last("quit from the menu");
        then.quit = true;
        return then;
    case MenuAction::Setting: {
        // A bad value changes nothing; a good one applies for this run even when the file cannot keep it.
        const bool good = setting_problem(action.key, action.value).empty();
        const std::string problem = write_setting(places_.settings_file, settings_, action.key, action.value);
        if (!problem.empty())
            menu_.setting_refused(problem);
        if (!good)
            return then;
        log_line("setting: " + action.key + "=" + action.value + (problem.empty() ? "" : ", for this run only: " + problem));
        now_.apply(action.key, settings_);
        return then;
    }
    }
    return then;
}

MenuActions::Then MenuActions::restore(const std::string& file_name, bool from_menu, uint64_t now_ms, std::string& box)
{
    const std::string shown = "save/" + file_name;
    input_.let_go(); // what the player holds now is none of the loaded game's
    Then then;
    try {
        m_.machine.restore_state(places_.save_dir / file_name);
    } catch (const std::exception& e) {
        if (from_menu)
            menu_.message(std::string("Can't load: ") + e.what(), now_ms);
        else
            box = "Quillon could not restore " + shown + ": " + e.what();
        return then;
    }
    // What the native layer, the 3D capture and the speaker were in the middle of belongs to the state before.
    m_.shadow.cancel();
    m_.scene.reset();
    m_.audio.clear();
    log_line("restored " + shown + " (" + game_time_text(m_.machine.game_time()) + ")");
    then.restored = true;
    return then;
}

void MenuActions::snapshot(uint64_t now_ms)
{
    input_.let_go();
    if (const std::string problem = report_and_save(m_.machine, places_.save_dir, "snapshot.state", "F12 snapshot");
        !problem.empty())
        menu_.message("Can't save the snapshot: " + problem, now_ms);
    log_line("F12: " + m_.machine.status_line());
    std::string report = m_.machine.sound_report();
    while (!report.empty() && report.back() == '\n')
        report.pop_back();
    if (!report.empty())
        log_line(report);
}

void MenuActions::keep_last(const char* why)
{
    if (!m_.machine.stop_message().empty())
        return;
    input_.let_go();
    report_and_save(m_.machine, places_.save_dir, "last.state", why);
}

} // namespace qln
