// What the first start's boxes say once the player has chosen a place.
#include "app/find_game.h"

#include <gtest/gtest.h>

namespace qln {
namespace {

// The second argument of found_message is the reason the place could not be kept; empty means it
// was.
TEST(FindGame, TheBoxSaysWhetherThePlaceIsRemembered)
{
    const std::string kept = found_message("a folder (STTNG.OVL)", "");
    EXPECT_NE(kept.find("Quillon remembers this"), std::string::npos) << kept;

    const std::string lost = found_message("a folder (STTNG.OVL)", "cannot write /ro/quillon.ini: Permission denied");
    // The failure text has "remember this", which does not contain "remembers", so this search
    // matches the success wording alone.
    EXPECT_EQ(lost.find("remembers"), std::string::npos) << lost;
    EXPECT_NE(lost.find("could not remember this (cannot write /ro/quillon.ini: Permission denied)"), std::string::npos)
        << lost;
    EXPECT_NE(lost.find("ask again at the next start"), std::string::npos) << lost;

    // Compared whole, since this message is just the place and the reason joined.
    const std::string missing = not_found_message("/media/cdrom", "no game program there");
    EXPECT_EQ(missing, "The game was not found in /media/cdrom: no game program there");
}

} // namespace
} // namespace qln
