// Construction, program start and the one way the game stops.
#include "dos/dos_machine.h"

#include <cmath>
#include "dos/dos_names.h"
#include "dos/files/names.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace qln::dos {
namespace fs = std::filesystem;
using namespace machine;

namespace {

// The game's own configuration, matching the emulated hardware.
constexpr char default_ini[] = "; Star Trek: The Next Generation, IBM Version.\r\n"
                               "Audio=SB16\r\nPort=0x220\r\nIRQ=0x5\r\nDMA=0x1\r\nVideo=LO15\r\n"
                               "Sound=ON\r\nMusic=ON\r\nVoices=ON\r\nMovies=ON\r\nAdvice=0x0\r\n"
                               "VolMusic=0x7fff\r\nVolSound=0x7fff\r\nDialogs=ON\r\nScale=ON\r\n"
                               "DPixel=OFF\r\nPath=.\r\nCD=.\r\nUniVESA=OFF\r\n";
// The literal's closing NUL is left out of the count, as it is in the write in start(), so the
// file ends at its last CRLF.
static_assert(sizeof default_ini - 1 == 251);

} // namespace

DosMachine::DosMachine(Config&& config) : config_(std::move(config))
{
    files_ = config_.files ? config_.files : GameFiles::from_program(config_.program, config_.data_folders);
    // The host's date is read at most once, here. From then on the calendar moves only with the
    // machine's own clock.
    calendar_start_ = config_.start_date ? days_from_date(*config_.start_date) : host_today();
}

int64_t DosMachine::today() const
{
    // Floor, not a plain cast, so that a clock set back past the first midnight gives the day
    // before: at game time 0 with an offset of -50000000 ms the quotient is about -0.08, which a
    // cast would turn into day 0 instead of -1.
    return calendar_start_ + static_cast<int64_t>(std::floor(clock_now() / 86400000.0));
}

const std::array<std::pair<int, DosMachine::Device>, 5>& DosMachine::standard_handles()
{
    // Input, output, errors, the serial port, the printer.
    static const std::array<std::pair<int, Device>, 5> handles = {
        {{0, Device::console}, {1, Device::console}, {2, Device::console}, {3, Device::aux}, {4, Device::printer}}};
    return handles;
}

// An unreadable program throws before any memory is mapped. The mappings must precede the load and
// every write to guest memory below.
void DosMachine::start()
{
    const std::vector<uint8_t> bytes = files_->read_program();
    if (bytes.empty())
        throw std::runtime_error("cannot read the game program STTNG.OVL");
    program_size_ = bytes.size();
    program_fingerprint_ = 0x811C9DC5; // FNV-1a: which program a state file belongs to
    // The product wraps at 32 bits, as the hash requires.
    for (const uint8_t b : bytes)
        program_fingerprint_ = (program_fingerprint_ ^ b) * 16777619u;
    memory.map(0, 0xA0000);
    memory.map(return_address, 0x1000);
    memory.map(descriptor_table, 0x1000);
    // This range ends at 0x4000000, exactly where the initial entry of free_blocks_ ends. The next
    // range holds video_memory.
    memory.map(0x1000000, 0x3000000);
    memory.map(0x4000000, 0x1000000);
    select_bank(0);
    program = load_le(bytes.data(), bytes.size(), memory, load_bias);

    memory.write8(default_vector, 0xCF);
    memory.write8(mouse_return, 0x61);
    memory.write8(mouse_return + 1, 0xCF);
    // Flat 4 GiB code (0x08) and data (0x10) descriptors.
    const uint8_t code[8] = {0xFF, 0xFF, 0, 0, 0, 0x9B, 0xCF, 0};
    // The two differ only in the access byte. The limit 0xFFFFF counts 4 KiB pages, which makes 4
    // GiB from base 0.
    const uint8_t data[8] = {0xFF, 0xFF, 0, 0, 0, 0x93, 0xCF, 0};
    // Selector 0x08 is byte offset 8 in the table. The first eight bytes stay the null descriptor.
    memory.write_block(descriptor_table + 8, code, 8);
    memory.write_block(descriptor_table + 16, data, 8);
    cpu.descriptor_table = descriptor_table;
    // The limit is the last valid byte, so the page holds 512 descriptors and the highest selector
    // is 0xFF8.
    cpu.descriptor_limit = 0xFFF;
    for (unsigned s : {ES, SS, DS, FS, GS})
        cpu.load_segment(s, 0x10);
    cpu.load_segment(CS, 0x08);
    // The command tail at PSP offset 80h: its length, the text, a carriage return.
    const std::string tail = config_.command_tail.substr(0, 126);
    memory.write8(0x80, static_cast<uint8_t>(tail.size()));
    memory.write_block(0x81, tail.data(), static_cast<uint32_t>(tail.size()));
    memory.write8(0x81 + static_cast<uint32_t>(tail.size()), 0x0D);
    install_bios();
    for (const auto& [handle, device] : standard_handles())
        open_files_[handle] = device_handle(device);
    // The stack looks as if the program had been called: a near return from its entry point goes
    // to return_address.
    cpu.regs[ESP] = program.stack - 4;
    memory.write32(cpu.regs[ESP], return_address);
    cpu.regs[EAX] = 0;
    cpu.eip = program.entry;

    cpu.watch_address = find_game_clock();
    cpu.watch_gap = 20000;
    if (config_.title_skip)
        install_title_skip();

    fs::create_directories(config_.save_dir);
    const fs::path ini = config_.save_dir / "sttng.ini";
    // An existing file is left alone, so changed settings survive the next start.
    if (!fs::exists(ini)) {
        // Binary mode keeps the CRLF pairs as they are on every host.
        std::ofstream out(ini, std::ios::binary);
        out.write(default_ini, sizeof default_ini - 1);
    }
}

void DosMachine::stop(const std::string& message)
{
    // The first reason is kept; later calls only stop the processor again.
    if (stop_message_.empty()) {
        stop_message_ = message;
        std::string text = console_;
        // Trailing line ends go first, or the last line would come out empty. "Loading\r\nNo
        // memory\r\n" yields "No memory".
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
        const auto newline = text.rfind('\n');
        const std::string last = newline == std::string::npos ? text : text.substr(newline + 1);
        if (!last.empty() && last.find("Copyright") == std::string::npos)
            stop_message_ += ". Game message: " + last;
    }
    cpu.stop();
}

std::string DosMachine::read_name(uint32_t address)
{
    std::string name;
    // The bound ends the read when the guest's string has no terminator; such a name is cut at 300
    // characters.
    for (uint32_t i = 0; i < 300; ++i) {
        const char c = static_cast<char>(memory.read8(address + i));
        if (!c)
            break;
        name += c;
    }
    return name;
}

fs::path DosMachine::save_path(const std::string& dos_name)
{
    const auto parts = path_parts(dos_name);
    if (!parts)
        return {};
    fs::path path = config_.save_dir;
    for (const std::string& part : *parts)
        path /= from_utf8(upper(part));
    // A name without parts means the save folder itself, whose parent is not touched. Failure to
    // make the folders is not reported; the path is returned all the same.
    if (path != config_.save_dir) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
    }
    return path;
}

// Walks down one part at a time and takes on the spelling found on disk, since the host may tell
// cases apart. Unlike save_path it creates nothing. Should two entries differ only in case, the
// first one listed wins.
fs::path DosMachine::find_saved(const std::string& dos_name, bool folder)
{
    const auto parts = path_parts(dos_name);
    if (!parts)
        return {};
    fs::path path = config_.save_dir;
    for (const std::string& part : *parts) {
        const std::string wanted = lower(part);
        std::error_code ec;
        bool found = false;
        // A folder that cannot be read ends the loop through the error code, and the part counts
        // as not found.
        for (fs::directory_iterator it(path, ec), done; !ec && it != done; it.increment(ec)) {
            if (lower(utf8(it->path().filename())) == wanted) {
                path = it->path();
                found = true;
                break;
            }
        }
        if (!found)
            return {};
    }
    std::error_code ec;
    // The kind must match too: a folder found when a file was asked for gives an empty path.
    return (folder ? fs::is_directory(path, ec) : fs::is_regular_file(path, ec)) ? path : fs::path{};
}

} // namespace qln::dos
