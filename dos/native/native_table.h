// The game functions that have native versions, at their offsets in the
// English 1.01a STTNG.OVL: the game's rand, its Random, its ZipFind and the
// five script functions.
#pragma once

#include "dos/native/shadow.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace qln::dos {

struct NativeRow {
    uint32_t offset; // link address of the game function's entry
    const char* name;
    Signature signature;
    uint64_t (*native)(NativeCall&);
};

const std::array<NativeRow, 8>& native_table();

// Registers every row with Shadow: modes[name], else modes["*"], else off.
void install_natives(Shadow& shadow, const std::map<std::string, ShadowMode>& modes);
// "rand shadow, Random off, ..." for the log, in the table's order.
std::string describe_natives(const Shadow& shadow);

// The game's random number generator, its state a dword at link address 0x1687F4.
uint64_t native_rand(NativeCall& call);
// Random(n): a draw scaled to 0..n from the same generator.
uint64_t native_random(NativeCall& call);
// ZipFind(table, name): the archive directory entry of a file name, or 0.
uint64_t native_zip_find(NativeCall& call);

// The game-script functions (script_natives.cpp).
uint64_t native_evaluate_condition(NativeCall& call);
uint64_t native_exec_beam_down(NativeCall& call);
uint64_t native_exec_trigger(NativeCall& call);
uint64_t native_exec_planet(NativeCall& call);
uint64_t native_exec_encounter(NativeCall& call);

// One draw of Random(n) (the script services draw the same way); throws
// NotHandled "Random: result above n".
uint32_t game_random(NativeCall& call, uint32_t n);

} // namespace qln::dos
