// DOS's drives and directories, INT 21h 0Dh, 0Eh, 19h, 1Ah, 2Fh, 36h,
// 39h-3Bh, 47h, 4Eh, 4Fh. There is one drive, C:, whose root is the game's
// files with the save folder over them. Every name is from that root: 3Bh
// succeeds without moving, and 47h gives the root, as the game counts on.
#include "dos/dos_machine.h"
#include "dos/files/names.h"
#include "dos/services.h"

#include <algorithm>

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

// A name DOS can hold: up to eight characters, a dot and up to three.
bool dos_name(const std::string& name)
{
    const auto dot = name.find('.');
    const std::string base = name.substr(0, dot), extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || extension.size() > 3 || extension.find('.') != std::string::npos)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x80 &&
               std::string_view("\"*+,/:;<=>?[\\]|").find(c) == std::string_view::npos;
    });
}

// What Quillon itself keeps in the save folder, which the program never sees
// listed: the slots' pictures and the screenshots (the state files' names
// are no DOS names).
bool quillons_own(const std::string& upper_name)
{
    return upper_name == "SCREENSHOTS" ||
           (upper_name.size() == 10 && upper_name.rfind("SLOT-", 0) == 0 && upper_name.substr(6) == ".PNG");
}

} // namespace

struct DosDisk {
    static bool known_drive(unsigned drive) { return drive == 0 || drive == 3; } // default, C:

    static void reset(DosMachine&, ServiceCall&) {} // 0Dh: nothing is cached

    static void select(DosMachine&, ServiceCall& c) { c.set_low(EAX, 5); } // 0Eh: AL = drives (LASTDRIVE=E)

    static void current(DosMachine&, ServiceCall& c) { c.set_low(EAX, 2); } // 19h: C:

    static void set_dta(DosMachine& m, ServiceCall& c) // 1Ah: DS:DX
    {
        m.dta_ = c.pointer(DS, EDX);
        m.dta_segment_ = c.segment(DS);
        m.dta_offset_ = c.offset(EDX);
        if (!c.real())
            c.succeed();
    }

    static void get_dta(DosMachine& m, ServiceCall& c) // 2Fh: ES:BX
    {
        c.set_segment(ES, m.dta_segment_);
        c.answer(EBX, m.dta_offset_);
    }

    // 36h: DL drive; AX sectors a cluster, BX free clusters, CX bytes a
    // sector, DX clusters: the save folder's disk, up to the 2 GiB DOS 5 counts.
    static void free_space(DosMachine& m, ServiceCall& c)
    {
        if (!known_drive(c.low(EDX))) {
            c.set_x(EAX, 0xFFFF);
            return;
        }
        std::error_code ec;
        const fs::space_info space = fs::space(m.config_.save_dir, ec);
        constexpr uint64_t cluster = 64 * 512;
        const uint64_t free = ec ? 0 : std::min<uint64_t>(space.available / cluster, 0xFFFF);
        const uint64_t total = ec ? 0 : std::min<uint64_t>(space.capacity / cluster, 0xFFFF);
        c.set_x(EAX, 64);
        c.set_x(EBX, static_cast<uint32_t>(free));
        c.set_x(ECX, 512);
        c.set_x(EDX, static_cast<uint32_t>(std::max(total, free)));
    }

    static void make_directory(DosMachine& m, ServiceCall& c) // 39h: DS:DX; 3, 5
    {
        const std::string name = m.read_name(c.pointer(DS, EDX));
        if (name.empty()) {
            m.dos_fail(c, 3);
            return;
        }
        if (!m.find_saved(name).empty() || !m.find_saved(name, true).empty() || m.files_->exists(name)) {
            m.dos_fail(c, 5); // there already
            return;
        }
        const fs::path path = m.save_path(name);
        std::error_code ec;
        if (path.empty() || path == m.config_.save_dir || !fs::create_directories(path, ec)) {
            m.dos_fail(c, path.empty() ? 3 : 5);
            return;
        }
        c.succeed();
    }

    static void remove_directory(DosMachine& m, ServiceCall& c) // 3Ah: DS:DX; an empty folder of the save folder
    {
        const std::string name = m.read_name(c.pointer(DS, EDX));
        const fs::path path = m.find_saved(name, true);
        std::string game_name = name;
        std::replace(game_name.begin(), game_name.end(), '\\', '/');
        if (path.empty() || path == m.config_.save_dir) {
            m.dos_fail(c, path.empty() && m.files_->list(game_name).empty() ? 3 : 5);
            return;
        }
        std::error_code ec;
        if (!fs::remove(path, ec)) {
            m.dos_fail(c, 5); // not empty
            return;
        }
        c.succeed();
    }

    static void change_directory(DosMachine&, ServiceCall& c) { c.succeed(); } // 3Bh: see above

    static void current_directory(DosMachine& m, ServiceCall& c) // 47h: DL drive, DS:SI; the root
    {
        if (!known_drive(c.low(EDX))) {
            m.dos_fail(c, 0x0F);
            return;
        }
        m.memory.write8(c.pointer(DS, ESI), 0);
        c.set_x(EAX, 0x0100); // as MS-DOS leaves it
        c.succeed();
    }

    // 4Eh: DS:DX pattern, CX attributes (10h: folders too). The save
    // folder's names first, then the game's that it does not hide.
    static void find_first(DosMachine& m, ServiceCall& c)
    {
        std::string pattern = m.read_name(c.pointer(DS, EDX));
        const bool folders = c.x(ECX) & 0x10;
        std::replace(pattern.begin(), pattern.end(), '\\', '/');
        std::string directory;
        if (const auto slash = pattern.rfind('/'); slash != std::string::npos) {
            directory = pattern.substr(0, slash);
            pattern = pattern.substr(slash + 1);
        } else if (pattern.size() > 1 && pattern[1] == ':') {
            pattern.erase(0, 2);
        }
        m.search_results_.clear();
        const fs::path saved = m.find_saved(directory, true);
        std::vector<GameFiles::DirEntry> game = m.files_->list(directory);
        if (saved.empty() && game.empty() && !directory.empty() && directory != "C:" && directory != "c:") {
            m.dos_fail(c, 3);
            return;
        }
        std::set<std::string> seen;
        std::error_code ec;
        for (fs::directory_iterator it(saved.empty() ? fs::path() : saved, ec), done; !saved.empty() && !ec && it != done;
             it.increment(ec)) {
            const std::string name = upper(utf8(it->path().filename()));
            const bool folder = it->is_directory(ec);
            if (!dos_name(name) || quillons_own(name) || (folder && !folders) || !matches(pattern, name))
                continue;
            DosMachine::Found f{name, folder ? 0 : static_cast<int64_t>(it->file_size(ec)),
                                static_cast<uint8_t>(folder ? 0x10 : 0x20)};
            seen.insert(name);
            m.search_results_.push_back(std::move(f));
        }
        for (GameFiles::DirEntry& e : game) {
            std::string name = upper(e.name);
            if (matches(pattern, name) && !seen.count(name))
                m.search_results_.push_back({std::move(name), e.size, 0x20});
        }
        std::sort(m.search_results_.begin(), m.search_results_.end(),
                  [](const DosMachine::Found& a, const DosMachine::Found& b) { return a.name < b.name; });
        find_next(m, c);
    }

    // 4Fh: the next name into the DTA: +21 attributes, +22 time and date,
    // +26 size, +30 the name (bytes 0 to 20 are DOS's own).
    static void find_next(DosMachine& m, ServiceCall& c)
    {
        if (m.search_results_.empty()) {
            m.dos_fail(c, 0x12);
            return;
        }
        const DosMachine::Found e = m.search_results_.front();
        m.search_results_.erase(m.search_results_.begin());
        const std::string name = e.name.substr(0, 12);
        const uint32_t at = m.dta_ + 21;
        m.memory.write8(at, e.attributes);
        m.memory.write32(at + 1, 0);
        m.memory.write32(at + 5, static_cast<uint32_t>(e.size));
        m.memory.write_block(at + 9, name.data(), static_cast<uint32_t>(name.size()));
        m.memory.write8(at + 9 + static_cast<uint32_t>(name.size()), 0);
        c.succeed();
    }
};

std::span<const ServiceRow> dos_disk_functions()
{
    static constexpr ServiceRow rows[] = {
        {0x0D, "reset the disks", DosDisk::reset},                 // nothing
        {0x0E, "select a drive", DosDisk::select},                 // AL = 5 drives
        {0x19, "current drive", DosDisk::current},                 // AL = 2 (C:)
        {0x1A, "set the disk transfer area", DosDisk::set_dta},    // DS:DX
        {0x2F, "get the disk transfer area", DosDisk::get_dta},    // ES:BX
        {0x36, "free disk space", DosDisk::free_space},            // AX, BX, CX, DX; AX = FFFFh other drives
        {0x39, "make a directory", DosDisk::make_directory},       // 3, 5
        {0x3A, "remove a directory", DosDisk::remove_directory},   // 3, 5
        {0x3B, "change directory", DosDisk::change_directory},     // always done, never moves
        {0x47, "current directory", DosDisk::current_directory},   // the root (""); 0Fh
        {0x4E, "find the first file", DosDisk::find_first},        // the DTA; 3, 12h
        {0x4F, "find the next file", DosDisk::find_next},          // the DTA; 12h
    };
    return rows;
}

} // namespace qln::dos
