/*
 * Turns a saved machine state file back into a MachineState, and answers reads of guest memory
 * from the pages it holds. The body of the format has no field names or offsets, so the order of
 * the read calls is itself the format: moving, adding or dropping one shifts every value after it.
 * Tagged optional sections follow the fixed part, and the last one repeats a few values from
 * earlier in the file. The summary function uses that to answer from the last 24 bytes, and falls
 * back to the full read where they hold no summary. Failed checks throw, so a caller gets no
 * half-filled state.
 */
#include "dos/state_reader.h"

#include "dos/state_stream.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace qln::dos {
// Looks the page up again for each byte, so a range may cross page borders or run over gaps; bytes
// on no stored page keep the zero they were given at the start. A length of 0 gives an empty
// vector.
std::vector<uint8_t> MachineState::read(uint32_t address, uint32_t length) const
{
    std::vector<uint8_t> out(length, 0);
    for (uint32_t i = 0; i < length; ++i) {
        // Unsigned 32-bit addition, so a range running past FFFFFFFFh carries on at address 0.
        const uint32_t a = address + i;
        // The low 12 bits are the place within the page: for 12345h the page looked up is 12000h
        // and the byte is number 345h. Only pages stored under a multiple of 4096 can match.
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
    // The number given to count matches the fewest bytes one entry can take, here a 4-byte address
    // and a 1-byte flag. Keep it in step when an entry's layout changes.
    for (uint32_t n = r.count(5); n > 0; --n) {
        const uint32_t address = r.u32();
        std::vector<uint8_t> page(4096, 0);
        // A flag of 0 means that no page bytes follow and the page stays all zeros; otherwise
        // exactly 4096 bytes come next.
        if (r.u8())
            std::memcpy(page.data(), r.take(4096), 4096);
        // A repeated address replaces the page read before it.
        s.pages[address] = std::move(page);
    }
    for (uint32_t& v : s.regs)
        v = r.u32();
    s.eip = r.u32();
    s.eflags = r.u32();
    s.descriptor_table = r.u32();
    s.descriptor_limit = r.u32();
    s.instructions = r.u64();
    // Selector and base alternate in the file, so the two arrays have to be filled in one loop.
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
    // Two lists in a row, each with its own count, the allocated blocks first.
    for (auto* blocks : {&s.allocated_blocks, &s.free_blocks})
        for (uint32_t n = r.count(8); n > 0; --n) {
            // Read in a statement of its own because C++ leaves the order of evaluating function
            // arguments open; two reads inside one call could swap address and size.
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
    // Game time in milliseconds: less than thirty years of play.
    if (!(s.game_time >= 0 && s.game_time < 1e12) || !std::isfinite(s.next_tick))
        throw std::runtime_error("the state file's game time is no time a game has run");
    s.tick_pending = r.u8();
    s.timer_ticks = r.u64();
    s.key_latch = r.u8();
    s.key_irq_pending = r.u8();
    s.console = r.text();
    s.sound_blaster = r.text();
    s.sb_irq_pending = r.u8();
    s.pic_mask = r.u8();
    // Tagged sections added since, each optional and in this order: which
    // game program the state belongs to, the keys not yet read, the calendar,
    // the summary.
    const auto section = [&r](const char* tag) {
        const uint8_t* next = r.peek(4);
        if (!next || std::memcmp(next, tag, 4) != 0)
            return false;
        r.take(4);
        return true;
    };
    if (section("PRG1")) {
        s.program_fingerprint = r.u32();
        s.program_size = r.u64();
        s.has_program = true;
    }
    if (section("KEY1")) {
        for (uint32_t n = r.count(1); n > 0; --n)
            s.key_queue.push_back(r.u8());
        for (uint32_t n = r.count(2); n > 0; --n)
            s.bios_keys.push_back(r.u16());
        s.bios_shifts = r.u8();
    }
    if (section("DAY1")) {
        // Stored as unsigned 64 bits and turned back to signed, so a start before 1970 comes out
        // negative: all bits set means -1, the day before.
        s.calendar_start = static_cast<int64_t>(r.u64());
        s.has_calendar = true;
        // The days from 1970 the calendar started on: a DOS date, give or take the game's years.
        if (s.calendar_start < -36500 || s.calendar_start > 91000)
            throw std::runtime_error("the state file's calendar starts on no date DOS can hold");
    }
    if (section("DOS5")) {
        s.has_dos = true;
        s.clock_offset = r.f64();
        if (!std::isfinite(s.clock_offset) || std::fabs(s.clock_offset) > 1e12)
            throw std::runtime_error("the state file's clock is set to no time of day");
        for (uint32_t n = r.count(8); n > 0; --n) {
            const uint32_t address = r.u32();
            s.dos_blocks.emplace_back(address, r.u32());
        }
        for (uint32_t& v : s.real_vectors)
            v = r.u32();
        s.last_error = r.u16();
        s.psp = r.u16();
        s.dta_segment = r.u16();
        s.dta_offset = r.u32();
        s.pending_scan = r.u16();
        s.bios_keyboard_chained = r.u8();
        s.line_typed = r.text();
        s.stdin_left = r.text();
        for (uint32_t n = r.count(7); n > 0; --n) {
            MachineState::Handle h{};
            h.readable = r.u8();
            h.device = r.u8();
            h.written = r.u8();
            h.shares = r.u32();
            s.handles.push_back(h);
        }
        // The two lists are matched by index, so they must be equally long.
        if (s.handles.size() != s.open_files.size())
            throw std::runtime_error("the state file's handles do not match its open files");
        for (int32_t& v : s.mouse_extra)
            v = static_cast<int32_t>(r.u32());
        for (uint16_t& v : s.mouse_sensitivity)
            v = r.u16();
        s.mouse_page = r.u16();
        for (uint16_t& v : s.cursor)
            v = r.u16();
        s.cursor_shape = r.u16();
        s.video_page = r.u8();
        s.pel_mask = r.u8();
        for (uint32_t n = r.count(5); n > 0; --n) {
            std::string path = r.text();
            s.attributes.emplace_back(std::move(path), r.u8());
        }
    }
    if (section("SUM1")) {
        const double game_time = r.f64();
        const uint32_t fingerprint = r.u32();
        const uint64_t size = r.u64();
        // The game time is compared byte for byte, not as a number, because the summary repeats
        // the same stored value. A summary also requires the program section, whose fingerprint
        // and size it repeats.
        if (std::memcmp(&game_time, &s.game_time, sizeof game_time) != 0 || !s.has_program ||
            fingerprint != s.program_fingerprint || size != s.program_size)
            throw std::runtime_error("the state file's summary does not match its contents");
    }
    // Catches unknown or misplaced sections, which would otherwise be dropped without a word.
    if (!r.done())
        throw std::runtime_error("the state file goes on after its last field");
    return s;
}

StateSummary read_state_summary(const std::filesystem::path& file)
{
    constexpr size_t summary_size = 24; // "SUM1", game time, fingerprint, size
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + file.string());
    char magic[4] = {};
    in.read(magic, 4);
    if (!in || std::memcmp(magic, "QLS4", 4) != 0)
        throw std::runtime_error("not a machine state file (no QLS4 at the start)");
    in.seekg(0, std::ios::end);
    const auto size = static_cast<uint64_t>(in.tellg());
    std::vector<uint8_t> tail(summary_size);
    // At least 28 bytes are needed, so that the summary cannot overlap the four bytes at the
    // start.
    if (size >= 4 + summary_size) {
        in.seekg(static_cast<std::streamoff>(size - summary_size));
        in.read(reinterpret_cast<char*>(tail.data()), static_cast<std::streamsize>(summary_size));
    }
    if (in && size >= 4 + summary_size && std::memcmp(tail.data(), "SUM1", 4) == 0) {
        StateReader r(std::move(tail));
        // Steps over the tag already compared above, leaving the reader at the game time.
        r.take(4);
        StateSummary summary;
        summary.game_time = r.f64();
        summary.program_fingerprint = r.u32();
        summary.program_size = r.u64();
        summary.has_program = true;
        return summary;
    }
    // A file from before the summary: the whole of it.
    const MachineState s = read_state(file);
    // With no program section, has_program is false and the fingerprint and size keep their
    // initial zeros.
    return {s.game_time, s.has_program, s.program_fingerprint, s.program_size};
}

} // namespace qln::dos
