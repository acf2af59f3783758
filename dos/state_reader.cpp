#include "dos/state_reader.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace qln::dos {
namespace {

class Reader {
public:
    explicit Reader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    const uint8_t* take(size_t n)
    {
        if (n > bytes_.size() - at_)
            throw std::runtime_error("the state file ends early, at byte " + std::to_string(at_));
        const uint8_t* p = bytes_.data() + at_;
        at_ += n;
        return p;
    }
    uint64_t unsigned_value(int n)
    {
        const uint8_t* p = take(static_cast<size_t>(n));
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = v << 8 | p[i];
        return v;
    }
    uint8_t u8() { return static_cast<uint8_t>(unsigned_value(1)); }
    uint16_t u16() { return static_cast<uint16_t>(unsigned_value(2)); }
    uint32_t u32() { return static_cast<uint32_t>(unsigned_value(4)); }
    uint64_t u64() { return unsigned_value(8); }
    double f64()
    {
        const uint64_t bits = u64();
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    }
    // A count of records, each at least `smallest` bytes: never more than the file holds.
    uint32_t count(size_t smallest)
    {
        const uint32_t n = u32();
        if (uint64_t{n} * smallest > bytes_.size() - at_)
            throw std::runtime_error("the state file claims more records than it holds");
        return n;
    }
    std::string text()
    {
        const uint32_t n = u32();
        const uint8_t* p = take(n);
        return std::string(reinterpret_cast<const char*>(p), n);
    }
    bool done() const { return at_ == bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
    size_t at_ = 0;
};

} // namespace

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
    Reader r(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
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
    if (!r.done())
        throw std::runtime_error("the state file goes on after its last field");
    return s;
}

} // namespace qln::dos
