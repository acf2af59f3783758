// Machine state files: the whole machine, field by field, as "QLS4".
#include "dos/dos_machine.h"
#include "dos/files/whole_file.h"
#include "dos/state_stream.h"

#include <stdexcept>

namespace qln::dos {
using namespace machine;

void DosMachine::save_state(const std::filesystem::path& path)
{
    StateWriter w;
    w.raw("QLS4", 4);

    // Mapped pages, in address order; the bank window is an alias of video memory.
    std::vector<uint32_t> pages;
    uint8_t* const* table = memory.page_table();
    for (uint32_t p = 0; p < page_count; ++p)
        if (table[p] && !(p >= (0xA0000 >> 12) && p < (0xB0000 >> 12)))
            pages.push_back(p << 12);
    w.u32(static_cast<uint32_t>(pages.size()));
    for (uint32_t address : pages) {
        const uint8_t* page = table[address >> 12];
        bool any = false;
        for (uint32_t i = 0; i < page_size && !any; ++i)
            any = page[i] != 0;
        w.u32(address);
        w.u8(any);
        if (any)
            w.raw(page, page_size);
    }

    for (uint32_t r : cpu.regs)
        w.u32(r);
    w.u32(cpu.eip);
    w.u32(cpu.flags());
    w.u32(cpu.descriptor_table);
    w.u32(cpu.descriptor_limit);
    w.u64(cpu.instructions);
    for (const SegmentRegister& s : cpu.seg) {
        w.u16(s.selector);
        w.u32(s.base);
    }
    for (double v : cpu.fpu.registers)
        w.f64(v);
    w.u16(cpu.fpu.control);
    w.u16(cpu.fpu.status);
    w.u8(cpu.fpu.tags());
    w.u32(cpu.fpu.top);

    w.u32(static_cast<uint32_t>(open_files_.size()));
    for (const auto& [handle, f] : open_files_) {
        w.u32(static_cast<uint32_t>(handle));
        w.text(f.name);
        w.u8(f.writable);
        w.u64(f.file ? static_cast<uint64_t>(f.file->tell()) : 0);
    }
    w.u32(dta_);
    w.u32(static_cast<uint32_t>(search_results_.size()));
    for (const Found& e : search_results_) {
        w.text(e.name);
        w.u64(static_cast<uint64_t>(e.size));
    }
    w.u32(static_cast<uint32_t>(allocated_blocks_.size()));
    for (const auto& [address, size] : allocated_blocks_) {
        w.u32(address);
        w.u32(size);
    }
    w.u32(static_cast<uint32_t>(free_blocks_.size()));
    for (const auto& [address, size] : free_blocks_) {
        w.u32(address);
        w.u32(size);
    }
    // Where conventional memory was handed out up to, as older files keep it.
    w.u32(dos_blocks_.empty() ? dos_memory_start : std::prev(dos_blocks_.end())->first + std::prev(dos_blocks_.end())->second);
    w.u32(descriptors_used_);
    w.u32(static_cast<uint32_t>(vectors_.size()));
    for (const auto& [key, v] : vectors_) {
        w.u32(static_cast<uint32_t>(key));
        w.u32(v.offset);
        w.u16(v.selector);
    }

    w.u32(bank_);
    w.u8(dac_write_index_);
    w.u8(dac_write_step_);
    w.u8(dac_read_index_);
    w.u8(dac_read_step_);
    for (const auto& entry : palette_)
        w.raw(entry.data(), 3);
    w.u8(retrace_toggle_);
    w.u32(dac_width_);
    w.u32(video_mode_);
    w.u32(static_cast<uint32_t>(mouse_x_));
    w.u32(static_cast<uint32_t>(mouse_y_));
    w.u32(mouse_buttons_);
    w.u32(static_cast<uint32_t>(mouse_x_max_));
    w.u32(static_cast<uint32_t>(mouse_y_max_));
    w.u32(handler_offset_);
    w.u16(handler_selector_);
    w.u32(handler_mask_);
    w.u32(timer_divisor_);
    w.u8(timer_low_next_);
    w.u16(timer_latch_); // the low byte kept between the two writes
    w.f64(game_time_);
    w.f64(next_tick_);
    w.u8(tick_pending_);
    w.u64(timer_ticks);
    w.u8(key_latch_);
    w.u8(key_irq_pending_);
    w.text(console_);
    w.text(sound_blaster.state_blob());
    w.u8(sb_irq_pending_);
    w.u8(pic_mask_);
    w.raw("PRG1", 4);
    w.u32(program_fingerprint_);
    w.u64(program_size_);
    // Keys pressed or let go that the game has not read yet, and the BIOS's
    // buffer: a release sent just before the save is not lost on restore.
    w.raw("KEY1", 4);
    w.u32(static_cast<uint32_t>(key_queue_.size()));
    for (uint8_t code : key_queue_)
        w.u8(code);
    w.u32(static_cast<uint32_t>(bios_keys_.size()));
    for (uint16_t entry : bios_keys_)
        w.u16(entry);
    w.u8(bios_shifts_);
    // The calendar, which a restored game goes on from.
    w.raw("DAY1", 4);
    w.u64(static_cast<uint64_t>(calendar_start_));
    // DOS as a whole: its clock, memory, real-mode vectors, handles beyond
    // their names, the console, and the mouse and video BIOS's state.
    w.raw("DOS5", 4);
    w.f64(clock_offset_);
    w.u32(static_cast<uint32_t>(dos_blocks_.size()));
    for (const auto& [address, size] : dos_blocks_) {
        w.u32(address);
        w.u32(size);
    }
    for (uint32_t v : real_vectors_)
        w.u32(v);
    w.u16(last_error_);
    w.u16(psp_);
    w.u16(dta_segment_);
    w.u32(dta_offset_);
    w.u16(pending_scan_);
    w.u8(bios_keyboard_chained_);
    w.text(line_typed_);
    w.text(stdin_left_);
    w.u32(static_cast<uint32_t>(open_files_.size()));
    for (const auto& [handle, f] : open_files_) {
        w.u8(f.readable);
        w.u8(static_cast<uint8_t>(f.device));
        w.u8(f.written);
        uint32_t shares = 0xFFFFFFFF; // the first handle with the same file, when another has it
        for (const auto& [other, g] : open_files_)
            if (other < handle && f.file && g.file == f.file) {
                shares = static_cast<uint32_t>(other);
                break;
            }
        w.u32(shares);
    }
    for (int v : {mouse_x_min_, mouse_y_min_, mouse_shown_, mouse_mickeys_x_, mouse_mickeys_y_})
        w.u32(static_cast<uint32_t>(v));
    for (uint16_t v : mouse_sensitivity_)
        w.u16(v);
    w.u16(mouse_page_);
    for (uint16_t v : cursor_)
        w.u16(v);
    w.u16(cursor_shape_);
    w.u8(video_page_);
    w.u8(pel_mask_);
    w.u32(static_cast<uint32_t>(attributes_.size()));
    for (const auto& [path, attributes] : attributes_) {
        w.text(path);
        w.u8(attributes);
    }
    // Last, at a fixed distance from the end: what the menu shows of a slot,
    // read without reading the rest.
    w.raw("SUM1", 4);
    w.f64(game_time_);
    w.u32(program_fingerprint_);
    w.u64(program_size_);
    if (const std::string problem = write_whole_file(path, w.bytes()); !problem.empty())
        throw std::runtime_error("cannot write " + problem);
}

} // namespace qln::dos
