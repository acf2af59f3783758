// Restoring a machine state file into a started machine: the whole file is
// read and checked first (every page, file, block, vector and device field),
// and only then put in place, so that a refused file changes nothing.
#include "dos/dos_machine.h"
#include "dos/files/names.h"
#include "dos/state_reader.h"

#include <cmath>
#include <stdexcept>

namespace qln::dos {
namespace fs = std::filesystem;
using namespace machine;

namespace {

// The checks in restore_state that fail throw from here, before the first assignment to the
// machine. The message is what the player can be shown: state_problem passes the text of such
// exceptions on.
[[noreturn]] void refuse(const std::string& why)
{
    throw std::runtime_error(why);
}

// The path lies in the folder (after resolving "." and ".." and links).
bool inside(const fs::path& folder, const fs::path& path)
{
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(folder, ec);
    // weakly_canonical accepts a path whose last parts do not exist, so a save file that has gone
    // missing is still judged by where it would lie.
    const fs::path full = fs::weakly_canonical(path, ec);
    if (ec)
        return false;
    // For the folder /s, the path /s/a/b becomes "a/b" and is inside, while /t/x becomes "../t/x"
    // and is outside. Comparing whole path elements also keeps /save2 out of /save, which a
    // comparison of text prefixes would let in. An empty result means that no relative path
    // exists.
    const auto relative = full.lexically_relative(base);
    return !relative.empty() && *relative.begin() != "..";
}

} // namespace

// Reads the summary alone and compares fingerprint and size with the running program's. A file
// that cannot be read counts as not ours instead of throwing, so this can be asked of any path.
bool DosMachine::state_is_ours(const fs::path& path) const
{
    try {
        const StateSummary s = read_state_summary(path);
        return s.has_program && s.program_fingerprint == program_fingerprint_ && s.program_size == program_size_;
    } catch (const std::exception&) {
        return false;
    }
}

// An empty answer means that the summary reads and names this program; restore_state checks much
// more and can still refuse the file. game_time may be null. It is filled as soon as the summary
// is read, so also for another program's file, and is left alone when reading throws.
std::string DosMachine::state_problem(const fs::path& path, double* game_time) const
{
    try {
        const StateSummary s = read_state_summary(path);
        if (game_time)
            *game_time = s.game_time;
        if (!s.has_program)
            return "the state file does not say which game program it belongs to (written by an older Quillon)";
        if (s.program_fingerprint != program_fingerprint_ || s.program_size != program_size_)
            return "the state file belongs to another game program";
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

void DosMachine::restore_state(const fs::path& path)
{
    const MachineState s = read_state(path);

    // This game program's: the same bytes as the one running.
    if (!s.has_program)
        refuse("the state file does not say which game program it belongs to (written by an older Quillon)");
    if (s.program_fingerprint != program_fingerprint_ || s.program_size != program_size_)
        refuse("the state file belongs to another game program");

    // Memory: only pages this machine has.
    for (const auto& [address, bytes] : s.pages) {
        // A page has to start on a 4 KB boundary (0x12345 fails, as its low twelve bits are 0x345)
        // and be mapped here. The 64 KB VGA window from 0xA0000 is refused even where it is
        // mapped: 0x9F000 and 0xB0000 can pass, 0xA0000 cannot.
        if ((address & 0xFFF) != 0 || !memory.mapped(address) || (address >= 0xA0000 && address < 0xB0000)) {
            char text[96];
            std::snprintf(text, sizeof text, "the state file holds memory this machine does not have (at %08x)",
                          address);
            refuse(text);
        }
    }
    if (s.descriptor_limit > 0xFFFF || !memory.mapped(s.descriptor_table) ||
        !memory.mapped(s.descriptor_table + (s.descriptor_limit & ~0xFFFu)))
        refuse("the state file's descriptor table lies outside the machine");
    // The top of the x87 stack is a three-bit index into eight registers.
    if (s.fpu_top > 7)
        refuse("the state file's x87 stack is not one the processor can have");

    // Files: reopened by name, game files from the game, the others from the
    // save folder only; devices as they are; a handle that shared another's
    // file shares it again.
    std::map<int, OpenFile> files;
    for (size_t i = 0; i < s.open_files.size(); ++i) {
        const MachineState::OpenFile& f = s.open_files[i];
        // Each handle may appear once. Without DOS state in the file, handles 0 to 4 are refused
        // too, because the standard devices are put there after the loop and would overwrite them.
        if (f.handle > 254 || files.count(static_cast<int>(f.handle)) || (!s.has_dos && f.handle < 5))
            refuse("the state file has an open file under handle " + std::to_string(f.handle));
        OpenFile entry;
        entry.name = f.name;
        entry.writable = f.writable;
        if (s.has_dos) {
            // The handle details run parallel to open_files, so both are read with the same index.
            const MachineState::Handle& h = s.handles[i];
            entry.readable = h.readable;
            entry.written = h.written;
            if (h.device > static_cast<uint8_t>(Device::null))
                refuse("the state file has a handle to a device the machine does not have");
            entry.device = static_cast<Device>(h.device);
            // 0xFFFFFFFF stands for a handle that shares nothing. Otherwise the owner must have a
            // lower number and already be in the map with a file: handle 7 can share 5's file, but
            // 5 cannot share 7's. Both entries then hold the same file object and so one position,
            // which is why this entry's own position is not applied.
            if (h.shares != 0xFFFFFFFF) {
                const auto shared = files.find(static_cast<int>(h.shares));
                if (h.shares >= f.handle || shared == files.end() || !shared->second.file)
                    refuse("the state file has a handle sharing a file no earlier handle has");
                entry.file = shared->second.file;
                files[static_cast<int>(f.handle)] = std::move(entry);
                continue;
            }
        }
        // A device entry gets no file object. A later handle that claims to share its file is
        // therefore refused by the check above.
        if (entry.device != Device::none) {
            if (f.name.rfind("dev:", 0) != 0)
                refuse("the state file names a device of no known kind: " + f.name);
            files[static_cast<int>(f.handle)] = std::move(entry);
            continue;
        }
        std::unique_ptr<File> file;
        if (f.name.rfind("game:", 0) == 0) {
            if (f.writable)
                refuse("the state file has a game file open for writing: " + f.name.substr(5));
            file = files_->open(f.name.substr(5));
        } else if (f.name.rfind("disk:", 0) == 0) {
            const fs::path host = from_utf8(f.name.substr(5));
            // The location is checked before the file is opened, so a state file cannot make the
            // machine touch a path outside the save folder. The mode for writable files is the one
            // that, in stdio, neither creates nor empties a file.
            if (!inside(config_.save_dir, host))
                refuse("the state file names a file outside the save folder: " + f.name.substr(5));
            file = DiskFile::open(host, f.writable ? "r+b" : "rb", true);
        } else {
            refuse("the state file names an open file of no known kind: " + f.name);
        }
        if (!file)
            refuse("a file the game had open is not there any more: " + f.name.substr(5));
        // The saved position is unsigned and seek takes a signed one: without the limit, a value
        // above INT64_MAX would turn negative.
        file->seek(static_cast<int64_t>(std::min<uint64_t>(f.position, INT64_MAX)));
        entry.file = std::move(file);
        files[static_cast<int>(f.handle)] = std::move(entry);
    }
    if (!s.has_dos) // an older machine had DOS's standard devices under 0 to 4
        for (const auto& [handle, device] : standard_handles())
            files[handle] = device_handle(device);
    // The end is added up in 64 bits. In 32 bits, a block at 0xFFFFF000 of 0x2000 bytes would wrap
    // round to 0x1000 and seem to end in range.
    for (const auto& [address, size] : s.dos_blocks)
        if (address < dos_memory_start || size == 0 || uint64_t{address} + size > dos_memory_end)
            refuse("the state file has a block of conventional memory outside it");

    // DPMI blocks within the machine's memory for them, and the vectors.
    for (const auto* blocks : {&s.allocated_blocks, &s.free_blocks})
        for (const auto& [address, size] : *blocks)
            if (address < 0x1100000 || size > 0x4000000 || uint64_t{address} + size > 0x4000000)
                refuse("the state file has a memory block outside the machine's memory");
    for (const MachineState::Vector& v : s.vectors)
        if (v.key >= 0x200)
            refuse("the state file has an interrupt vector the machine does not have");

    // Devices.
    bool known_mode = s.video_mode == 3 || s.video_mode == 0x13;
    // Mode 3 is the 80 by 25 text mode and 0x13 is 320 by 200 in 256 colours; the others come from
    // the machine's own VESA table.
    for (const VideoMode& m : vesa_modes)
        known_mode = known_mode || s.video_mode == m.number;
    if (!known_mode || s.bank > 0x3F || (s.dac_width != 6 && s.dac_width != 8))
        refuse("the state file's video is not one the machine can show");
    // A divisor of 0 cannot come from a running machine, since port_out turns a written 0 into
    // 0x10000. The times need the isfinite tests because a NaN would pass every comparison.
    if (s.timer_divisor == 0 || s.timer_divisor > 0x10000 || !std::isfinite(s.game_time) || s.game_time < 0 ||
        !std::isfinite(s.next_tick))
        refuse("the state file's timer is not one the machine can have");
    // The BIOS buffer has sixteen slots and keeps one empty to tell full from empty.
    if (s.bios_keys.size() > 15)
        refuse("the state file's keyboard buffer holds more than a PC's");
    // The blob is tried on a throwaway card, so that one it rejects never reaches the machine's
    // own card, which takes the same blob further down.
    SoundBlaster card(memory);
    card.restore_blob(s.sound_blaster); // throws for a blob the card could not have written

    // --- all checked: the machine becomes the file's.
    for (const auto& [address, bytes] : s.pages)
        memory.write_block(address, bytes.data(), page_size);
    cpu.regs = s.regs;
    cpu.eip = s.eip;
    cpu.eflags = s.eflags;
    cpu.lazy.forget();
    cpu.descriptor_table = s.descriptor_table;
    cpu.descriptor_limit = s.descriptor_limit;
    cpu.instructions = s.instructions;
    for (unsigned i = 0; i < 6; ++i)
        cpu.seg[i] = {s.selectors[i], s.bases[i]};
    // The pages have just been overwritten, so instructions decoded from the old bytes must not
    // run again.
    cpu.flush_decoded();
    cpu.fpu.registers = s.fpu_registers;
    cpu.fpu.control = s.fpu_control;
    cpu.fpu.status = s.fpu_status;
    cpu.fpu.set_tags(s.fpu_tags);
    cpu.fpu.top = s.fpu_top;
    cpu.watch_count = 0;

    open_files_ = std::move(files);
    dta_ = s.dta;
    search_results_.clear();
    for (const auto& [name, size] : s.search_results)
        search_results_.push_back({name, static_cast<int64_t>(size), 0x20});
    allocated_blocks_ = {s.allocated_blocks.begin(), s.allocated_blocks.end()};
    free_blocks_ = {s.free_blocks.begin(), s.free_blocks.end()};
    dos_blocks_.clear();
    // An older file knows only how far conventional memory was used, which becomes one block. If
    // nothing was used, no block is made, as one of size 0 would be.
    if (s.has_dos)
        dos_blocks_ = {s.dos_blocks.begin(), s.dos_blocks.end()};
    else if (s.dos_memory_next > dos_memory_start) // older files: all of it up to there in use
        dos_blocks_[dos_memory_start] = s.dos_memory_next - dos_memory_start;
    descriptors_used_ = s.descriptors_used;
    vectors_.clear();
    for (const MachineState::Vector& v : s.vectors)
        vectors_[static_cast<int>(v.key)] = {v.offset, v.selector};

    video_mode_ = s.video_mode;
    select_bank(s.bank);
    // The steps say which of red, green and blue comes next. A state saved after the red byte has
    // step 1, and the game's next write to the data port is taken as green.
    dac_write_index_ = s.dac_state[0];
    dac_write_step_ = s.dac_state[1];
    dac_read_index_ = s.dac_state[2];
    dac_read_step_ = s.dac_state[3];
    palette_ = s.palette;
    retrace_toggle_ = s.retrace_toggle;
    dac_width_ = s.dac_width;
    mouse_x_ = static_cast<int>(s.mouse[0]);
    mouse_y_ = static_cast<int>(s.mouse[1]);
    mouse_buttons_ = s.mouse[2];
    mouse_x_max_ = static_cast<int>(s.mouse[3]);
    mouse_y_max_ = static_cast<int>(s.mouse[4]);
    handler_offset_ = s.mouse_handler_offset;
    handler_selector_ = s.mouse_handler_selector;
    handler_mask_ = s.mouse_handler_mask;
    timer_divisor_ = s.timer_divisor;
    // Likewise for a divisor that was half written: the latch holds its low byte and the next byte
    // on port 0x40 is the high one.
    timer_low_next_ = s.timer_low_next;
    timer_latch_ = static_cast<uint8_t>(s.timer_latch);
    game_time_ = s.game_time;
    next_tick_ = s.next_tick;
    tick_pending_ = s.tick_pending;
    timer_ticks = s.timer_ticks;
    key_latch_ = s.key_latch;
    key_irq_pending_ = s.key_irq_pending;
    console_ = s.console;
    sound_blaster.restore_blob(s.sound_blaster);
    sb_irq_pending_ = s.sb_irq_pending;
    pic_mask_ = s.pic_mask;

    key_queue_.assign(s.key_queue.begin(), s.key_queue.end());
    bios_keys_.assign(s.bios_keys.begin(), s.bios_keys.end());
    bios_shifts_ = s.bios_shifts;
    bios_extended_ = false;
    if (s.has_calendar) // an older file goes on with this machine's calendar
        calendar_start_ = s.calendar_start;
    clock_offset_ = s.has_dos ? s.clock_offset : 0;
    if (s.has_dos) {
        real_vectors_ = s.real_vectors;
        last_error_ = s.last_error;
        psp_ = s.psp;
        dta_segment_ = s.dta_segment;
        dta_offset_ = s.dta_offset;
        pending_scan_ = s.pending_scan;
        bios_keyboard_chained_ = s.bios_keyboard_chained;
        line_typed_ = s.line_typed;
        stdin_left_ = s.stdin_left;
        mouse_x_min_ = s.mouse_extra[0];
        mouse_y_min_ = s.mouse_extra[1];
        mouse_shown_ = s.mouse_extra[2];
        mouse_mickeys_x_ = s.mouse_extra[3];
        mouse_mickeys_y_ = s.mouse_extra[4];
        mouse_sensitivity_ = s.mouse_sensitivity;
        mouse_page_ = s.mouse_page;
        cursor_ = s.cursor;
        cursor_shape_ = s.cursor_shape;
        video_page_ = s.video_page & 7;
        pel_mask_ = s.pel_mask;
        attributes_.clear();
        // Attributes of paths outside the save folder are left out without refusing the file: by
        // now the machine has been changed, and it is too late to refuse.
        for (const auto& [path, attributes] : s.attributes)
            if (inside(config_.save_dir, from_utf8(path)))
                attributes_[path] = attributes;
    } else { // what an older machine had: as at program start
        real_vectors_.fill(bios_iret);
        last_error_ = 0;
        psp_ = 0x10;
        dta_segment_ = 0x10;
        dta_offset_ = s.dta;
        pending_scan_ = 0;
        bios_keyboard_chained_ = false;
        line_typed_.clear();
        stdin_left_.clear();
        attributes_.clear();
    }
    locks_.clear();

    // What the file does not hold starts as at program start.
    mouse_events_.clear();
    button_records_ = {};
    title_active_ = skipping_ = false;
    stop_message_.clear();
    exit_code_ = -1;
    // Needs game_time_ as set above. A time left from the replaced run could lie far ahead of the
    // restored clock.
    next_sound_check_ = game_time_;
    tracked_voices_.clear();
    ++picture_changes_; // another machine's picture
}

} // namespace qln::dos
