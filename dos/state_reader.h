// Reads a machine state file back: the first tool for a bug report.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qln::dos {

struct MachineState {
    std::map<uint32_t, std::vector<uint8_t>> pages; // address -> 4096 bytes (empty pages as zeros)
    std::array<uint32_t, 8> regs{};
    uint32_t eip = 0, eflags = 0, descriptor_table = 0, descriptor_limit = 0;
    uint64_t instructions = 0;
    std::array<uint16_t, 6> selectors{};
    std::array<uint32_t, 6> bases{};
    std::array<double, 8> fpu_registers{};
    uint16_t fpu_control = 0, fpu_status = 0;
    uint8_t fpu_tags = 0;
    uint32_t fpu_top = 0;
    struct OpenFile {
        uint32_t handle;
        std::string name;
        bool writable;
        uint64_t position;
    };
    std::vector<OpenFile> open_files;
    uint32_t dta = 0;
    std::vector<std::pair<std::string, uint64_t>> search_results;
    std::vector<std::pair<uint32_t, uint32_t>> allocated_blocks, free_blocks;
    uint32_t dos_memory_next = 0, descriptors_used = 0;
    struct Vector {
        uint32_t key, offset;
        uint16_t selector;
    };
    std::vector<Vector> vectors;
    uint32_t bank = 0;
    std::array<uint8_t, 4> dac_state{};
    std::array<std::array<uint8_t, 3>, 256> palette{};
    uint8_t retrace_toggle = 0;
    uint32_t dac_width = 0, video_mode = 0;
    std::array<uint32_t, 5> mouse{}; // x, y, buttons, x maximum, y maximum
    uint32_t mouse_handler_offset = 0, mouse_handler_mask = 0;
    uint16_t mouse_handler_selector = 0;
    uint32_t timer_divisor = 0;
    uint8_t timer_low_next = 0;
    uint16_t timer_latch = 0;
    double game_time = 0, next_tick = 0;
    uint8_t tick_pending = 0;
    uint64_t timer_ticks = 0;
    uint8_t key_latch = 0, key_irq_pending = 0;
    std::string console;
    std::string sound_blaster; // the card's blob
    uint8_t sb_irq_pending = 0, pic_mask = 0;
    bool has_program = false; // files from before the fingerprint have none
    uint32_t program_fingerprint = 0;
    uint64_t program_size = 0;
    std::vector<uint8_t> key_queue; // scan codes the game had not read (empty in older files)
    std::vector<uint16_t> bios_keys; // the BIOS keyboard's buffer: scan code << 8 | character
    uint8_t bios_shifts = 0;
    bool has_calendar = false;      // older files have none
    int64_t calendar_start = 0;     // the calendar's day at game time 0, in days from 1970-01-01
    // DOS as a whole (older files have none of it).
    bool has_dos = false;
    double clock_offset = 0;
    std::vector<std::pair<uint32_t, uint32_t>> dos_blocks; // address, size
    std::array<uint32_t, 256> real_vectors{};
    uint16_t last_error = 0, psp = 0, dta_segment = 0, pending_scan = 0;
    uint32_t dta_offset = 0;
    uint8_t bios_keyboard_chained = 0;
    std::string line_typed, stdin_left;
    struct Handle { // one for each of open_files, in order
        uint8_t readable, device, written;
        uint32_t shares; // the handle whose file this one shares, or FFFFFFFFh
    };
    std::vector<Handle> handles;
    std::array<int32_t, 5> mouse_extra{}; // x and y minimum, shown, mickeys x and y
    std::array<uint16_t, 3> mouse_sensitivity{};
    uint16_t mouse_page = 0;
    std::array<uint16_t, 8> cursor{};
    uint16_t cursor_shape = 0;
    uint8_t video_page = 0, pel_mask = 0;
    std::vector<std::pair<std::string, uint8_t>> attributes; // host path, what DOS 43h set

    // Guest bytes (zeros where no page was saved).
    std::vector<uint8_t> read(uint32_t address, uint32_t length) const;
};

// Reads the file; throws std::runtime_error with what is wrong.
MachineState read_state(const std::filesystem::path& file);

// What a list of saved states shows, read from the file's last bytes where
// it has a summary there (read whole otherwise); throws as read_state. The
// summary is checked against the rest when the file is read whole.
struct StateSummary {
    double game_time = 0;
    bool has_program = false;
    uint32_t program_fingerprint = 0;
    uint64_t program_size = 0;
};
StateSummary read_state_summary(const std::filesystem::path& file);

} // namespace qln::dos
