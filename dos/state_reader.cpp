#include "dos/state_reader.h"

#include "dos/state_stream.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace qln::dos {
std::vector<uint8_t> MachineState::read(uint32_t address, uint32_t length) const
{
    std::vector<uint8_t> out(length, 0);
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t a = address + i;
        const auto page = pages.find(a & ~0xFFFu);
        if (page != pages.end())
            out[i] = page->second[a & 0xFFF];
    }
    return out;
}

MachineState read_state(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + file.string());
    StateReader r(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
    if (std::memcmp(r.take(4), "QLS4", 4) != 0)
        throw std::runtime_error("not a machine state file (no QLS4 at the start)");
    MachineState s;
    for (uint32_t n = r.count(5); n > 0; --n) {
        const uint32_t address = r.u32();
        std::vector<uint8_t> page(4096, 0);
        if (r.u8())
            std::memcpy(page.data(), r.take(4096), 4096);
        s.pages[address] = std::move(page);
    }
    for (uint32_t& v : s.regs)
        v = r.u32();
    s.eip = r.u32();
    s.eflags = r.u32();
    s.descriptor_table = r.u32();
    s.descriptor_limit = r.u32();
    s.instructions = r.u64();
    for (int i = 0; i < 6; ++i) {
        s.selectors[i] = r.u16();
        s.bases[i] = r.u32();
    }
    for (double& v : s.fpu_registers)
        v = r.f64();
    s.fpu_control = r.u16();
    s.fpu_status = r.u16();
    s.fpu_tags = r.u8();
    s.fpu_top = r.u32();
    for (uint32_t n = r.count(17); n > 0; --n) {
        MachineState::OpenFile f;
        f.handle = r.u32();
        f.name = r.text();
        f.writable = r.u8();
        f.position = r.u64();
        s.open_files.push_back(std::move(f));
    }
    s.dta = r.u32();
    for (uint32_t n = r.count(12); n > 0; --n) {
        std::string name = r.text();
        s.search_results.emplace_back(std::move(name), r.u64());
    }
    for (auto* blocks : {&s.allocated_blocks, &s.free_blocks})
        for (uint32_t n = r.count(8); n > 0; --n) {
            const uint32_t address = r.u32();
            blocks->emplace_back(address, r.u32());
        }
    s.dos_memory_next = r.u32();
    s.descriptors_used = r.u32();
    for (uint32_t n = r.count(10); n > 0; --n) {
        MachineState::Vector v;
        v.key = r.u32();
        v.offset = r.u32();
        v.selector = r.u16();
        s.vectors.push_back(v);
    }
    s.bank = r.u32();
    for (uint8_t& b : s.dac_state)
        b = r.u8();
    for (auto& entry : s.palette)
        std::memcpy(entry.data(), r.take(3), 3);
    s.retrace_toggle = r.u8();
    s.dac_width = r.u32();
    s.video_mode = r.u32();
    for (uint32_t& v : s.mouse)
        v = r.u32();
    s.mouse_handler_offset = r.u32();
    s.mouse_handler_selector = r.u16();
    s.mouse_handler_mask = r.u32();
    s.timer_divisor = r.u32();
    s.timer_low_next = r.u8();
    s.timer_latch = r.u16();
    s.game_time = r.f64();
    s.next_tick = r.f64();
    s.tick_pending = r.u8();
    s.timer_ticks = r.u64();
    s.key_latch = r.u8();
    s.key_irq_pending = r.u8();
    s.console = r.text();
    s.sound_blaster = r.text();
    s.sb_irq_pending = r.u8();
    s.pic_mask = r.u8();
    // Since the program's fingerprint was added: which game program the state belongs to.
    if (!r.done()) {
        if (std::memcmp(r.take(4), "PRG1", 4) != 0)
            throw std::runtime_error("the state file goes on after its last field");
        s.program_fingerprint = r.u32();
        s.program_size = r.u64();
        s.has_program = true;
    }
    if (!r.done())
        throw std::runtime_error("the state file goes on after its last field");
    return s;
}

} // namespace qln::dos
