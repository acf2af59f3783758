// A setting the menu changed, applied at once where it can be: scaling,
// fullscreen, volume, the texture filter, smooth and hi-res 3D. The renderer,
// the native functions and the title skip wait for the next start (the menu
// says so).
#pragma once

#include "app/audio_output.h"
#include "app/fullscreen.h"
#include "app/menu.h"
#include "app/settings.h"
#include "app/texture_work.h"
#include "dos/dos_machine.h"
#include "dos/scene3d/scene3d.h"
#include "present/presenter.h"

#include <string>

namespace qln {

class SettingsNow {
public:
    SettingsNow(Presenter& presenter, Fullscreen& fullscreen, AudioOutput& audio, TextureWork& textures,
                dos::Scene3D& scene, dos::DosMachine& machine, Menu& menu)
        : presenter_(presenter), fullscreen_(fullscreen), audio_(audio), textures_(textures), scene_(scene),
          machine_(machine), menu_(menu)
    {
    }
    // KEY's new value in settings takes effect; hi-res 3D refused by the game
    // version is set back to off and the menu says why.
    void apply(const std::string& key, Settings& settings);

private:
    Presenter& presenter_;
    Fullscreen& fullscreen_;
    AudioOutput& audio_;
    TextureWork& textures_;
    dos::Scene3D& scene_;
    dos::DosMachine& machine_;
    Menu& menu_;
};

} // namespace qln
