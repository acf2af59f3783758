// What the machine tells about itself: the interrupt status line, and for
// the English 1.01a program the game's own list of sounds, watched for voices
// that start late, never start or stop at once.
#include "dos/dos_machine.h"
#include "dos/files/names.h"

#include <cstdio>

namespace qln::dos {
using namespace machine;

namespace {

// Fixed guest addresses that hold for the English program only; the methods below compare
// game_clock_ with english_game_clock before they read them.
constexpr uint32_t sound_list = 0x817EE78;
constexpr uint32_t free_mixing_slots = 0x81FEF28;
constexpr uint32_t sound_on = 0x8179558;
constexpr uint32_t resource_files = 0x817EBA4;

// One voice copied out of guest memory, so that later steps need no further guest reads for it.
struct VoiceNode {
    std::string name;
    uint8_t state;
    int32_t slot;
};

// The sound list, at most 64 nodes; nothing when a page is missing.
// The voices of the game's sound list, as far as it can be read.
struct SoundList {
    std::vector<VoiceNode> nodes;
    bool readable = true; // false: a node could not be read; nodes holds those before it
};

// Follows the guest's linked list: a node holds the voice's address at +0 and the next node's at
// +8; the voice holds its slot at +0, its state at +92 and its name from +120. A page fault ends
// the walk and keeps the nodes already complete.
SoundList read_sound_list(const Memory& m)
{
    SoundList list;
    try {
        uint32_t node = m.read32(sound_list);
        // A zero link ends the list; the limit of 64 also ends one that loops back on itself.
        for (int n = 0; n < 64 && node; ++n) {
            const uint32_t voice = m.read32(node);
            VoiceNode v;
            v.slot = static_cast<int32_t>(m.read32(voice));
            v.state = m.read8(voice + 92);
            // The name may fill its field without a terminating zero, so at most 15 characters are
            // taken.
            for (uint32_t i = 0; i < 15; ++i) {
                const char c = static_cast<char>(m.read8(voice + 120 + i));
                if (!c)
                    break;
                v.name += c;
            }
            list.nodes.push_back(std::move(v));
            node = m.read32(node + 8);
        }
    } catch (const PageFault&) {
        list.readable = false;
    }
    return list;
}

} // namespace

std::string DosMachine::status_line() const
{
    std::string line = sound_blaster.status_line() + "; interrupt ";
    line += sb_irq_pending_ ? "waiting for the game" : "none waiting";
    // A set bit in the interrupt controller's mask holds that line back, so a pending sound
    // interrupt can wait here even with CPU interrupts on.
    if (pic_mask_ & (1u << SoundBlaster::irq))
        line += ", masked";
    if (!(cpu.eflags & flag::IF))
        line += ", CPU interrupts off";
    return line;
}

// Counts the entries of a 30-entry table, 24 bytes each, whose first dword is not zero; -1 means
// the table cannot be read in this program.
int DosMachine::resource_files_open() const
{
    // The table is 720 bytes long and so touches at most two 4 KiB pages; testing its first and
    // last byte covers all of it.
    if (game_clock_ != english_game_clock || !memory.mapped(resource_files) ||
        !memory.mapped(resource_files + 30 * 24 - 1))
        return -1;
    int open = 0;
    for (uint32_t i = 0; i < 30; ++i)
        if (memory.read32(resource_files + 24 * i) != 0)
            ++open;
    return open;
}

// Empty for any program but the English one. A list that breaks off still prints the voices read
// before the break, followed by a note.
std::string DosMachine::sound_report() const
{
    if (game_clock_ != english_game_clock)
        return {};
    char line[200];
    try {
        std::snprintf(line, sizeof line, "game sounds: %s, %d mixing slots free, %d of 30 resource files open\n",
                      memory.read8(sound_on) ? "on" : "off", static_cast<int32_t>(memory.read32(free_mixing_slots)),
                      resource_files_open());
    } catch (const PageFault&) {
        return "  (list not readable)\n";
    }
    std::string report = line;
    const SoundList list = read_sound_list(memory);
    for (const VoiceNode& v : list.nodes) {
        std::snprintf(line, sizeof line, "  %-14s state %u, slot %d\n", v.name.c_str(), v.state, v.slot);
        report += line;
    }
    if (!list.readable)
        report += "  (list not readable)\n";
    return report;
}

// Compares the list as it is now with tracked_voices_, which carries each voice's times from one
// call to the next. Voices on the list are updated first; those gone from it are then reported and
// forgotten. Times are game time in milliseconds, and are only as fine as the interval between
// calls.
void DosMachine::check_game_sounds()
{
    if (!config_.log || game_clock_ != english_game_clock)
        return;
    const SoundList list = read_sound_list(memory);
    if (!list.readable)
        return; // a voice cut off here has not left the list
    // Read before tracked_voices_ is touched, so that a fault here leaves the tracking as it was.
    int32_t slots;
    try {
        slots = static_cast<int32_t>(memory.read32(free_mixing_slots));
    } catch (const PageFault&) {
        return;
    }
    // Keyed by name: if a voice is on the list twice, it is tracked once, with the state of the
    // later node.
    std::map<std::string, uint8_t> noted;
    for (const VoiceNode& v : list.nodes) {
        const std::string name = lower(v.name);
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".vac") == 0)
            noted[v.name] = v.state;
    }
    char line[200];
    for (const auto& [name, state] : noted) {
        auto [it, created] = tracked_voices_.try_emplace(name);
        Voice& voice = it->second;
        if (created)
            voice.first_seen = game_time_;
        voice.last_seen = game_time_;
        // State 2 counts as playing. play_start stays -1 until then and is set once, so a later
        // change of state does not restart the measurement.
        if (state == 2 && voice.play_start < 0)
            voice.play_start = game_time_;
        // The reported flag limits this to one message for each stay on the list, however often
        // the check runs.
        if (state == 3 && voice.play_start < 0 && !voice.reported && game_time_ - voice.first_seen > 500) {
            std::snprintf(line, sizeof line,
                          "voice %s: waiting to start for %.1f s (%d mixing slots free, %d of 30 resource files open)",
                          name.c_str(), (game_time_ - voice.first_seen) / 1000, slots, resource_files_open());
            config_.log(std::string(line) + "; " + status_line());
            voice.reported = true;
        }
    }
    // erase returns the next element, so the iterator advances either there or in the branch for
    // voices still listed.
    for (auto it = tracked_voices_.begin(); it != tracked_voices_.end();) {
        if (noted.count(it->first)) {
            ++it;
            continue;
        }
        // Both references point into the map's element, so the erase has to come after the last
        // message.
        const std::string& name = it->first;
        const Voice& v = it->second;
        if (v.play_start < 0) {
            std::snprintf(line, sizeof line,
                          "voice %s: left the sound list without playing (seen for %.1f s, %d mixing slots free, %d of "
                          "30 resource files open)",
                          name.c_str(), (v.last_seen - v.first_seen) / 1000, slots, resource_files_open());
            config_.log(std::string(line) + "; " + status_line());
        } else {
            if (config_.sound_trace) {
                std::snprintf(line, sizeof line, "voice %s: waited %.2f s, played %.2f s", name.c_str(),
                              (v.play_start - v.first_seen) / 1000, (v.last_seen - v.play_start) / 1000);
                config_.log(line);
            }
            // A voice first seen playing at 1000 and last seen at 1250 gives 250 and is logged as
            // 0.25 s. With sound_trace on, it gets both lines.
            if (v.last_seen - v.play_start < 300) {
                std::snprintf(line, sizeof line, "voice %s: played for only %.2f s", name.c_str(),
                              (v.last_seen - v.play_start) / 1000);
                config_.log(std::string(line) + "; " + status_line());
            }
        }
        it = tracked_voices_.erase(it);
    }
}

} // namespace qln::dos
