// DOS services (INT 21h): files read from the game files and written into
// the save folder, directory search, interrupt vectors, time, exit.
#include "dos/dos_machine.h"
#include "dos/files/names.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

namespace qln::dos {
namespace fs = std::filesystem;
using namespace machine;

namespace {

// DOS wildcards: '?' any one character, '*' any run; "*.*" matches everything.
bool matches(const std::string& pattern_text, const std::string& name_text)
{
    const std::string pattern = upper(pattern_text), name = upper(name_text);
    if (pattern == "*.*")
        return true;
    size_t p = 0, n = 0, star = std::string::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace

void DosMachine::dos_call()
{
    uint32_t* r = cpu.regs.data();
    const uint32_t ax = r[EAX] & 0xFFFF;
    const uint32_t ds = cpu.seg[DS].base;
    if (ax == 0xFF00) {
        r[EAX] = 1;
        return;
    }
    if (ax == 0x4400) {
        r[EDX] = r[EBX] < 3 ? 0x80 : 0;
        success();
        return;
    }
    switch (ax >> 8) {
    case 0x0E: // select disk
        success();
        return;
    case 0x19: // current drive: C
        r[EAX] = 2;
        return;
    case 0x1A: // set DTA
        dta_ = r[EDX];
        success();
        return;
    case 0x25: // set interrupt vector
        vectors_[static_cast<int>(ax & 0xFF)] = {r[EDX], cpu.seg[DS].selector};
        return;
    case 0x0B: // input status: a key waits in the BIOS's buffer
        r[EAX] = (r[EAX] & ~0xFFu) | (bios_keys_.empty() ? 0x00 : 0xFF);
        return;
    case 0x2A: { // get date, from the machine's calendar
        const int64_t day = today();
        const Date d = date_from_days(day);
        r[ECX] = (r[ECX] & 0xFFFF0000u) | static_cast<uint32_t>(d.year);
        r[EDX] = (r[EDX] & 0xFFFF0000u) | static_cast<uint32_t>(d.month << 8 | d.day);
        r[EAX] = (r[EAX] & ~0xFFu) | static_cast<uint32_t>(day_of_week(day));
        return;
    }
    case 0x2B: { // set date: the machine's calendar only, never the host's
        const Date d{static_cast<int>(r[ECX] & 0xFFFF), static_cast<int>((r[EDX] >> 8) & 0xFF),
                     static_cast<int>(r[EDX] & 0xFF)};
        const bool valid = valid_dos_date(d);
        if (valid)
            calendar_start_ += days_from_date(d) - today();
        r[EAX] = (r[EAX] & ~0xFFu) | (valid ? 0x00 : 0xFF);
        return;
    }
    case 0x2C: { // get time: the clock starts at 12:00:00.00
        const double s = game_time_ / 1000 + 43200;
        const auto whole = static_cast<uint32_t>(s);
        const auto hundredths = static_cast<uint32_t>((s - whole) * 100);
        r[ECX] = (whole / 3600 % 24) << 8 | (whole / 60 % 60);
        r[EDX] = (whole % 60) << 8 | hundredths;
        return;
    }
    case 0x30: // DOS 5.0
        r[EAX] = 5;
        return;
    case 0x35: { // get interrupt vector
        const auto found = vectors_.find(static_cast<int>(ax & 0xFF));
        r[EBX] = found != vectors_.end() ? found->second.offset : default_vector;
        cpu.load_segment(ES, found != vectors_.end() ? found->second.selector : 0x0008);
        return;
    }
    case 0x39: { // make directory
        std::error_code ec;
        fs::create_directories(save_path(read_name(ds + r[EDX])), ec);
        success();
        return;
    }
    case 0x3A: // remove directory
    case 0x3B: // change directory: the game counts on it to succeed, and every name is from the root
        success();
        return;
    case 0x3C: { // create file
        if (open_files_.size() >= max_open_files) {
            error(4); // too many open files
            return;
        }
        const fs::path path = save_path(read_name(ds + r[EDX]));
        auto file = DiskFile::open(path, "w+b");
        if (!file) {
            error(5);
            return;
        }
        const int handle = free_handle();
        open_files_[handle] = {std::move(file), "disk:" + utf8(path), true};
        r[EAX] = static_cast<uint32_t>(handle);
        success();
        return;
    }
    case 0x3D: { // open file
        if (open_files_.size() >= max_open_files) {
            error(4);
            return;
        }
        const std::string name = read_name(ds + r[EDX]);
        const unsigned access = ax & 3;
        fs::path path = find_saved(name);
        if (path.empty() && access != 0 && files_->exists(name)) {
            // The first write access makes a private copy; the game's own is never changed.
            if (auto original = files_->open(name)) {
                std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(original->size(), 0)));
                bytes.resize(original->read(bytes.data(), bytes.size()));
                const fs::path copy = save_path(name);
                if (auto out = DiskFile::open(copy, "wb")) {
                    out->write(bytes.data(), bytes.size());
                    path = copy;
                }
            }
        }
        std::unique_ptr<File> file;
        std::string entry_name;
        if (path.empty()) {
            file = files_->open(name);
            entry_name = "game:" + name;
        } else {
            file = DiskFile::open(path, access != 0 ? "r+b" : "rb");
            entry_name = "disk:" + utf8(path);
        }
        if (config_.log_opens)
            std::fprintf(stderr, "%9.0f open %s%s\n", game_time_, name.c_str(), file ? "" : " (not found)");
        if (!file) {
            error(2);
            return;
        }
        const int handle = free_handle();
        open_files_[handle] = {std::move(file), entry_name, access != 0};
        r[EAX] = static_cast<uint32_t>(handle);
        success();
        return;
    }
    case 0x3E: // close file
        open_files_.erase(static_cast<int>(r[EBX] & 0xFFFF));
        success();
        return;
    case 0x3F: { // read
        const auto found = open_files_.find(static_cast<int>(r[EBX] & 0xFFFF));
        if (found == open_files_.end()) {
            error(6);
            return;
        }
        // Through a bounce buffer, a page at a time, so that a huge count
        // costs no more host memory than the file can give.
        uint32_t total = 0;
        uint8_t buffer[4096];
        while (total < r[ECX]) {
            const uint32_t want = std::min<uint32_t>(sizeof buffer, r[ECX] - total);
            const auto got = static_cast<uint32_t>(found->second.file->read(buffer, want));
            memory.write_block(ds + r[EDX] + total, buffer, got);
            total += got;
            if (got < want)
                break;
        }
        r[EAX] = total;
        success();
        return;
    }
    case 0x40: { // write
        const uint32_t handle = r[EBX] & 0xFFFF, count = r[ECX];
        if (handle == 1 || handle == 2) {
            // A page at a time: the count is the guest's and may be anything.
            char buffer[4096];
            for (uint32_t done = 0; done < count;) {
                const uint32_t n = std::min<uint32_t>(sizeof buffer, count - done);
                memory.read_block(ds + r[EDX] + done, buffer, n);
                console_.append(buffer, n);
                std::fwrite(buffer, 1, n, stdout);
                done += n;
            }
            std::fflush(stdout);
        } else if (const auto found = open_files_.find(static_cast<int>(handle)); found != open_files_.end()) {
            if (count == 0) { // the file ends where its position is: cut or lengthened with zeros
                if (!found->second.writable || !found->second.file->truncate()) {
                    error(5);
                    return;
                }
                r[EAX] = 0;
                success();
                return;
            }
            uint8_t buffer[4096];
            for (uint32_t done = 0; done < count;) {
                const uint32_t n = std::min<uint32_t>(sizeof buffer, count - done);
                memory.read_block(ds + r[EDX] + done, buffer, n);
                found->second.file->write(buffer, n);
                done += n;
            }
        }
        r[EAX] = count;
        success();
        return;
    }
    case 0x41: { // delete file: only the save folder's; a file not there is error 2
        const fs::path path = find_saved(read_name(ds + r[EDX]));
        std::error_code ec;
        if (path.empty() || !fs::remove(path, ec)) {
            error(2);
            return;
        }
        success();
        return;
    }
    case 0x56: { // rename: a file of the save folder (DS:EDX) to a new name there (ES:EDI)
        const fs::path from = find_saved(read_name(ds + r[EDX]));
        if (from.empty()) {
            error(2);
            return;
        }
        std::error_code ec;
        fs::rename(from, save_path(read_name(cpu.seg[ES].base + r[EDI])), ec);
        if (ec) {
            error(5);
            return;
        }
        success();
        return;
    }
    case 0x42: { // seek
        const auto found = open_files_.find(static_cast<int>(r[EBX] & 0xFFFF));
        if (found == open_files_.end()) {
            error(6);
            return;
        }
        File& file = *found->second.file;
        const auto offset = static_cast<int32_t>((r[ECX] & 0xFFFF) << 16 | (r[EDX] & 0xFFFF));
        const unsigned how = ax & 0xFF;
        const int64_t base = how == 0 ? 0 : how == 1 ? file.tell() : file.size();
        file.seek(std::max<int64_t>(base + offset, 0));
        const int64_t position = file.tell();
        r[EAX] = static_cast<uint32_t>(position & 0xFFFF);
        r[EDX] = static_cast<uint32_t>(position >> 16);
        success();
        return;
    }
    case 0x43: // file attributes
        file_attributes(ds + r[EDX], ax & 0xFF);
        return;
    case 0x47: // current directory: the root, whatever 3Bh was told
        memory.write8(ds + r[ESI], 0);
        success();
        return;
    case 0x48: // allocate DOS memory: none
        error(0);
        return;
    case 0x4A: // resize memory
        success();
        return;
    case 0x51: // get PSP: it lies at address 0 of the flat data selector
    case 0x62:
        r[EBX] = (r[EBX] & 0xFFFF0000u) | 0x10;
        return;
    case 0x4C: // exit
        exit_code_ = static_cast<int>(ax & 0xFF);
        stop("the game ended (exit code " + std::to_string(ax & 0xFF) + ")");
        return;
    case 0x4E: { // find first
        std::string pattern = read_name(ds + r[EDX]);
        std::replace(pattern.begin(), pattern.end(), '\\', '/');
        std::string directory;
        if (const auto slash = pattern.rfind('/'); slash != std::string::npos) {
            directory = pattern.substr(0, slash);
            pattern = pattern.substr(slash + 1);
        }
        search_results_.clear();
        for (GameFiles::DirEntry& e : files_->list(directory))
            if (matches(pattern, e.name))
                search_results_.push_back(std::move(e));
        std::sort(search_results_.begin(), search_results_.end(),
                  [](const GameFiles::DirEntry& a, const GameFiles::DirEntry& b) { return a.name < b.name; });
        [[fallthrough]];
    }
    case 0x4F: { // find next
        if (search_results_.empty()) {
            error(18);
            return;
        }
        const GameFiles::DirEntry e = search_results_.front();
        search_results_.erase(search_results_.begin());
        const std::string name = upper(e.name).substr(0, 12);
        const uint32_t at = ds + dta_ + 21;
        memory.write8(at, 0x20);
        memory.write32(at + 1, 0);
        memory.write32(at + 5, static_cast<uint32_t>(e.size));
        memory.write_block(at + 9, name.data(), static_cast<uint32_t>(name.size()));
        memory.write8(at + 9 + static_cast<uint32_t>(name.size()), 0);
        success();
        return;
    }
    default: {
        char text[64];
        std::snprintf(text, sizeof text, "unhandled DOS call AH=%02x at %08x", ax >> 8, cpu.eip);
        stop(text);
        return;
    }
    }
}

// 43h: AL = 0 gets them into CX, AL = 1 sets them. Save-folder files are
// archive (10h a folder), the game's read-only and archive, and nothing may
// change the game's.
void DosMachine::file_attributes(uint32_t name_address, unsigned function)
{
    const std::string name = read_name(name_address);
    const fs::path saved = find_saved(name);
    const bool saved_folder = saved.empty() && !find_saved(name, true).empty();
    std::string game_name = name;
    std::replace(game_name.begin(), game_name.end(), '\\', '/');
    const bool game_file = saved.empty() && !saved_folder && files_->exists(game_name);
    const bool game_folder = saved.empty() && !saved_folder && !game_file && !files_->list(game_name).empty();
    if (saved.empty() && !saved_folder && !game_file && !game_folder) {
        error(2);
        return;
    }
    if (function == 0) {
        const uint32_t attributes = saved_folder || game_folder ? 0x10 : game_file ? 0x21 : 0x20;
        cpu.regs[ECX] = (cpu.regs[ECX] & 0xFFFF0000u) | attributes;
        success();
    } else if (function == 1 && !saved.empty()) {
        success(); // kept by the host as it keeps them
    } else {
        error(function == 1 ? 5 : 1);
    }
}

} // namespace qln::dos
