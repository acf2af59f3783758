#include "tests/fuzz/harnesses.h"

#include "app/settings.h"
#include "dos/files/file.h"
#include "dos/files/game_files.h"
#include "dos/files/image.h"
#include "dos/files/inflate.h"
#include "dos/le_loader.h"
#include "dos/state_reader.h"
#include "machine/memory.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace qln::fuzz {
namespace {

namespace fs = std::filesystem;

// One scratch folder for the process; the harnesses write their files there.
const fs::path& scratch()
{
    static const fs::path dir = [] {
        char name[] = "/tmp/quillon-fuzz-XXXXXX";
        const char* made = mkdtemp(name);
        if (!made)
            std::abort();
        return fs::path(made);
    }();
    return dir;
}

fs::path fresh_folder()
{
    const fs::path dir = scratch() / "game";
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

void write(const fs::path& file, const uint8_t* data, size_t size)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// The input cut at each "QLN|" into parts.
std::vector<std::pair<const uint8_t*, size_t>> parts(const uint8_t* data, size_t size, size_t most)
{
    std::vector<std::pair<const uint8_t*, size_t>> out;
    size_t start = 0;
    for (size_t i = 0; i + 4 <= size && out.size() + 1 < most;) {
        if (std::memcmp(data + i, "QLN|", 4) == 0) {
            out.emplace_back(data + start, i - start);
            i += 4;
            start = i;
        } else {
            ++i;
        }
    }
    out.emplace_back(data + start, size - start);
    return out;
}

// Everything a game copy offers, read back: the names, the files, the program.
void read_everything(const std::shared_ptr<dos::GameFiles>& files)
{
    if (!files)
        return;
    for (const auto& [name, entry] : files->entries()) {
        auto file = files->open(name);
        if (!file)
            continue;
        uint8_t buffer[4096];
        for (int n = 0; n < 64 && file->read(buffer, sizeof buffer) > 0; ++n)
            ;
        file->seek(file->size() / 2);
        file->read(buffer, sizeof buffer);
    }
    files->list("");
    files->read_program();
}

// Raw deflate; where zlib decodes the same stream too, both must agree.
void inflate_input(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> ours;
    const bool decoded = dos::inflate(data, size, ours, 0);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return;
    std::vector<uint8_t> theirs(1 << 20);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = theirs.data();
    z.avail_out = static_cast<uInt>(theirs.size());
    const int status = inflate(&z, Z_FINISH);
    theirs.resize(z.total_out);
    inflateEnd(&z);
    if (decoded && status == Z_STREAM_END && ours != theirs)
        std::abort(); // two decoders of one stream disagree
    if (size >= 4) { // with a length the caller expects
        const size_t expected = (data[0] | data[1] << 8 | data[2] << 16) & 0xFFFFF;
        dos::inflate(data + 4, size - 4, ours, expected);
    }
}

// The installer archive and the data archive (STTNG.DIR made from it).
void zip_input(const uint8_t* data, size_t size)
{
    const fs::path dir = fresh_folder();
    write(dir / "STTNGINS.ZIP", data, size);
    write(dir / "STTNG.ZIP", data, size);
    std::string message;
    read_everything(dos::GameFiles::detect(dir, message));
}

// An ISO 9660 image chosen by the user.
void iso_input(const uint8_t* data, size_t size)
{
    const fs::path dir = fresh_folder();
    write(dir / "GAME.ISO", data, size);
    std::string message;
    read_everything(dos::GameFiles::detect(dir / "GAME.ISO", message));
}

// A cue sheet (before the first "QLN|") and the data file it may name (after).
void cue_input(const uint8_t* data, size_t size)
{
    const fs::path dir = fresh_folder();
    const auto p = parts(data, size, 2);
    write(dir / "GAME.CUE", p[0].first, p[0].second);
    if (p.size() > 1)
        write(dir / "GAME.BIN", p[1].first, p[1].second);
    dos::is_cue_sheet(dir / "GAME.CUE");
    dos::CueSheet sheet;
    dos::read_cue_sheet(dir / "GAME.CUE", sheet);
    std::string message;
    read_everything(dos::GameFiles::detect(dir / "GAME.CUE", message));
    read_everything(dos::GameFiles::detect(dir, message)); // the folder, with its image search
}

// A folder with an installer archive, a data archive and a CD image.
void detect_input(const uint8_t* data, size_t size)
{
    const fs::path dir = fresh_folder();
    const auto p = parts(data, size, 4);
    const char* names[] = {"STTNGINS.ZIP", "STTNG.ZIP", "CD.ISO", "STTNG.DIR"};
    for (size_t i = 0; i < p.size(); ++i)
        write(dir / names[i], p[i].first, p[i].second);
    std::string message;
    read_everything(dos::GameFiles::detect(dir, message));
}

// The game program.
void le_input(const uint8_t* data, size_t size)
{
    machine::Memory memory;
    try {
        dos::load_le(data, size, memory, 0x7FF0000);
    } catch (const std::runtime_error&) {
        // refused with its message: what a bad program gets
    }
}

// A machine state file.
void state_input(const uint8_t* data, size_t size)
{
    const fs::path file = scratch() / "fuzz.state";
    write(file, data, size);
    try {
        const dos::MachineState state = dos::read_state(file);
        state.read(0x8000000, 64);
    } catch (const std::runtime_error&) {
    } catch (const machine::PageFault&) {
    }
}

// The settings file.
void settings_input(const uint8_t* data, size_t size)
{
    const fs::path file = scratch() / "quillon.ini";
    write(file, data, size);
    Settings settings = read_settings(file);
    write_setting(file, settings, "volume", "40");
    save_game_place(file, settings);
}

} // namespace

const std::vector<Harness>& harnesses()
{
    static const std::vector<Harness> all = {
        {"inflate", inflate_input}, {"zip", zip_input}, {"iso9660", iso_input}, {"cue", cue_input},
        {"detect", detect_input},   {"le", le_input},   {"state", state_input}, {"settings", settings_input},
    };
    return all;
}

} // namespace qln::fuzz
