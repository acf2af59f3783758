/*
 * Lists the game functions that have native versions and registers them with a Shadow, each under
 * a chosen mode. The natives defined here cover random numbers and archive lookup; they take
 * arguments and game variables through the NativeCall, so their effects pass through its Guest. A
 * case they do not reproduce ends in NotHandled rather than a guessed result.
 */
#include "dos/native/native_table.h"

#include "dos/native/guest_host.h"

namespace qln::dos {

namespace {

// Advances the generator: state = state * 1103515245 + 12345.
uint32_t next_state(NativeCall& call)
{
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The new state is
    // stored before use, so each call moves the sequence on by one step.
    const uint32_t state = read32(*call.guest, call.at(game::random_state)) * 1103515245u + 12345u;
    write32(*call.guest, call.at(game::random_state), state);
    return state;
}

constexpr Signature no_args{0, 1, false}, one_arg{1, 1, false}, two_args{2, 1, false};

const std::array<NativeRow, 8> rows = {{
    {0xB1B57, "rand", no_args, native_rand},
    {0x281DD, "Random", one_arg, native_random},
    {0x15F90, "ZipFind", two_args, native_zip_find},
    {0xA5939, "EvaluateCondition", two_args, native_evaluate_condition},
    {0xA49BB, "ExecBeamDown", two_args, native_exec_beam_down},
    {0xA4A86, "ExecTrigger", two_args, native_exec_trigger},
    {0xA5047, "ExecPlanet", two_args, native_exec_planet},
    {0xA50A6, "ExecEncounter", no_args, native_exec_encounter},
}};

char fold_upper(uint8_t c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); }
uint8_t fold_lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; }

// Names longer than this, and chains longer than the list limit, are left to
// the game: no archive holds such names, and a looped chain must not hang us.
constexpr uint32_t max_name = 0x10000;
constexpr uint32_t max_chain = 100000;

} // namespace

const std::array<NativeRow, 8>& native_table() { return rows; }

void install_natives(Shadow& shadow, const std::map<std::string, ShadowMode>& modes)
{
    const auto all = modes.find("*");
    for (const NativeRow& row : rows) {
        // A mode given for the function's own name wins over the \"*\" entry; with neither, the
        // function is added as Off.
        ShadowMode mode = ShadowMode::Off;
        if (const auto named = modes.find(row.name); named != modes.end())
            mode = named->second;
        else if (all != modes.end())
            mode = all->second;
        shadow.add(row.offset, row.name, row.signature, row.native, mode);
    }
}

std::string describe_natives(const Shadow& shadow)
{
    std::string text;
    for (const NativeRow& row : rows) {
        const auto entry = shadow.entries().find(row.offset);
        if (entry == shadow.entries().end())
            continue;
        text += (text.empty() ? "" : ", ") + entry->second.name + " " + mode_name(entry->second.mode);
    }
    return text;
}

uint64_t native_rand(NativeCall& call)
{
    // Gives 0 to 32767 from bits 16 to 30: state 1 becomes 1103527590, which returns 16838.
    return (next_state(call) >> 16) & 0x7FFF;
}

uint32_t game_random(NativeCall& call, uint32_t n)
{
    const uint32_t r = (next_state(call) >> 16) & 0xFF;
    // Scales an 8-bit random value to n, with rounding. For n = 10, r = 198 gives (1980 + 128) >>
    // 8 = 8 and r = 255 gives 10, so n itself can come out.
    const uint32_t result = (n * r + 128) >> 8;
    if (result > n)
        throw NotHandled{"Random: result above n"};
    return result;
}

uint64_t native_random(NativeCall& call)
{
    return game_random(call, call.arg(1));
}

// Returns the guest address of the matching entry, or 0 when the chain ends without one. Case is
// ignored for ASCII letters.
uint64_t native_zip_find(NativeCall& call)
{
    Guest& guest = *call.guest;
    const uint32_t table = call.arg(1), name = call.arg(2);
    uint32_t sum = 0, length = 0;
    for (uint8_t c; (c = guest.read8(name + length)) != 0;) {
        if (++length > max_name)
            throw NotHandled{"ZipFind: name too long"};
        // Each upper-cased character is weighted by its position from 1: \"ab\" gives 65 * 1 + 66
        // * 2 = 197, so its chain starts at table + 788. Bytes above 127 count as negative.
        sum += static_cast<uint32_t>(static_cast<int8_t>(fold_upper(c))) * length;
    }
    uint32_t entry = read32(guest, table + 4 * (sum & 0xFFF));
    for (uint32_t n = 0; entry != 0; ++n) {
        if (n == max_chain)
            throw NotHandled{"ZipFind: chain too long"};
        // Needs no limit of its own: the name is known to end, so the loop stops at a difference
        // or at the shared zero.
        for (uint32_t i = 0;; ++i) {
            const uint8_t a = fold_lower(guest.read8(entry + i)), b = fold_lower(guest.read8(name + i));
            if (a != b)
                break;
            if (a == 0)
                return entry;
        }
        // An entry begins with its name and holds the address of the next one at +28.
        entry = read32(guest, entry + 28);
    }
    return 0;
}

} // namespace qln::dos
