// The CD image helpers of the game-file tests, for tests of other subsystems.
#pragma once

#include "tests/dos/files/cd_images.h"
