// DOS's files, INT 21h 3Ch-46h, 56h, 57h, 5Ah-5Ch, 68h, 6Ah, 6Ch: the save
// folder first, then the game's files, which are read-only; what the program
// writes goes into the save folder. Handles 0 to 4 are DOS's standard
// devices until the program closes or replaces them.
#include "dos/calendar.h"
#include "dos/dos_machine.h"
#include "dos/dos_names.h"
#include "dos/files/names.h"
#include "dos/services.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace qln::dos {
namespace fs = std::filesystem;
using namespace machine;

namespace {

// A host file's time as DOS keeps it: CX = time, DX = date, local time.
void dos_file_time(const fs::path& path, uint16_t& time, uint16_t& date)
{
    std::error_code ec;
    const auto written = fs::last_write_time(path, ec);
    time = 0;
    date = 0x21; // 1980-01-01, DOS's first day
    if (ec)
        return;
    const auto since_epoch = std::chrono::file_clock::to_sys(written);
    const std::tm t = local_time(std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(since_epoch)));
    if (t.tm_year < 80 || t.tm_year > 207)
        return;
    time = static_cast<uint16_t>(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
    date = static_cast<uint16_t>((t.tm_year - 80) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
}

bool set_dos_file_time(const fs::path& path, uint16_t time, uint16_t date)
{
    std::tm t{};
    t.tm_year = (date >> 9) + 80;
    t.tm_mon = ((date >> 5) & 0xF) - 1;
    t.tm_mday = date & 0x1F;
    t.tm_hour = time >> 11;
    t.tm_min = (time >> 5) & 0x3F;
    t.tm_sec = (time & 0x1F) * 2;
    t.tm_isdst = -1;
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday == 0 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 59)
        return false;
    const std::time_t when = std::mktime(&t);
    if (when == static_cast<std::time_t>(-1))
        return false;
    std::error_code ec;
    fs::last_write_time(path, std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(when)), ec);
    return !ec;
}

} // namespace

DosMachine::OpenFile DosMachine::device_handle(Device d)
{
    OpenFile e;
    e.name = d == Device::console ? "dev:CON" : d == Device::aux ? "dev:AUX" : d == Device::printer ? "dev:PRN" : "dev:NUL";
    e.device = d;
    e.writable = true;
    return e;
}

uint32_t DosMachine::dos_stamp_now() const
{
    const auto seconds = static_cast<int64_t>(std::fmod(clock_now(), 86400000.0) / 1000);
    const Date d = date_from_days(today());
    const auto time = static_cast<uint32_t>((seconds / 3600) << 11 | (seconds / 60 % 60) << 5 | (seconds % 60) / 2);
    const auto date = static_cast<uint32_t>((d.year - 1980) << 9 | d.month << 5 | d.day);
    return date << 16 | time;
}

DosMachine::OpenFile* DosMachine::handle_entry(uint32_t handle)
{
    const auto found = open_files_.find(static_cast<int>(handle & 0xFFFF));
    return found != open_files_.end() ? &found->second : nullptr;
}

struct DosFiles {
    static std::string name_at(DosMachine& m, const ServiceCall& c, Seg s, Reg r)
    {
        return m.read_name(c.pointer(s, r));
    }

    // A new handle for the entry: the lowest free one, as DOS gives them.
    static int add(DosMachine& m, DosMachine::OpenFile&& entry)
    {
        if (m.open_files_.size() >= DosMachine::max_open_files + 5)
            return -1;
        int handle = 0;
        while (m.open_files_.count(handle))
            ++handle;
        m.open_files_[handle] = std::move(entry);
        return handle;
    }

    static void answer_handle(DosMachine& m, ServiceCall& c, DosMachine::OpenFile&& entry)
    {
        const int handle = add(m, std::move(entry));
        if (handle < 0) {
            m.dos_fail(c, 4); // too many open files
            return;
        }
        c.answer(EAX, static_cast<uint32_t>(handle));
        c.succeed();
    }

    // The game's file or the save folder's copy: true when the name is there at all.
    static bool exists(DosMachine& m, const std::string& name)
    {
        return !m.find_saved(name).empty() || !m.find_saved(name, true).empty() || m.files_->exists(name);
    }

    // What an open or create answers before it looks at a file: a device
    // for a device's name, error 3 for a name DOS refuses, error 4 when
    // every handle is taken.
    static bool answered_before_the_disk(DosMachine& m, ServiceCall& c, const std::string& name)
    {
        if (const DosMachine::Device d = device_named(name); d != DosMachine::Device::none) {
            answer_handle(m, c, DosMachine::device_handle(d));
            return true;
        }
        if (!path_parts(name)) {
            m.dos_fail(c, 3);
            return true;
        }
        if (m.open_files_.size() >= DosMachine::max_open_files + 5) {
            m.dos_fail(c, 4);
            return true;
        }
        return false;
    }

    // Creates (or empties) the save folder's file of that name, with the
    // attributes (CX: read-only, hidden, system) and the archive bit.
    static void create_file(DosMachine& m, ServiceCall& c, const std::string& name)
    {
        if (answered_before_the_disk(m, c, name))
            return;
        const fs::path path = m.save_path(name);
        std::error_code ec;
        if (path.empty() || path == m.config_.save_dir || fs::is_directory(path, ec) || read_only(m, m.find_saved(name))) {
            m.dos_fail(c, path.empty() || path == m.config_.save_dir ? 3 : 5);
            return;
        }
        auto file = DiskFile::open(path, "w+b", true);
        if (!file) {
            m.dos_fail(c, 5);
            return;
        }
        const uint8_t attributes = static_cast<uint8_t>((c.x(ECX) & 0x07) | 0x20);
        if (attributes == 0x20)
            m.attributes_.erase(utf8(path));
        else
            m.attributes_[utf8(path)] = attributes;
        DosMachine::OpenFile e;
        e.file = std::move(file);
        e.name = "disk:" + utf8(path);
        e.writable = true;
        e.written = true;
        answer_handle(m, c, std::move(e));
    }

    static void create(DosMachine& m, ServiceCall& c) // 3Ch: DS:DX, CX attributes
    {
        create_file(m, c, name_at(m, c, DS, EDX));
    }

    // Opens the name with access 0 (read), 1 (write) or 2 (both).
    static void open_file(DosMachine& m, ServiceCall& c, const std::string& name, unsigned access)
    {
        if (access > 2) {
            m.dos_fail(c, 0x0C); // invalid access code
            return;
        }
        if (answered_before_the_disk(m, c, name))
            return;
        fs::path path = m.find_saved(name);
        if (access != 0 && read_only(m, path)) {
            m.dos_fail(c, 5);
            return;
        }
        if (path.empty() && access != 0 && m.files_->exists(name)) {
            // The first write access makes a private copy; the game's own is never changed.
            if (auto original = m.files_->open(name)) {
                std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(original->size(), 0)));
                bytes.resize(original->read(bytes.data(), bytes.size()));
                const fs::path copy = m.save_path(name);
                if (auto out = DiskFile::open(copy, "wb")) {
                    if (out->write(bytes.data(), bytes.size()) == bytes.size() && out->flush())
                        path = copy;
                }
            }
        }
        DosMachine::OpenFile e;
        if (path.empty()) {
            e.file = m.files_->open(name);
            e.name = "game:" + name;
        } else {
            e.file = DiskFile::open(path, access != 0 ? "r+b" : "rb", true);
            e.name = "disk:" + utf8(path);
        }
        if (m.config_.log_opens)
            std::fprintf(stderr, "%9.0f open %s%s\n", m.game_time_, name.c_str(), e.file ? "" : " (not found)");
        if (!e.file) {
            m.dos_fail(c, !m.find_saved(name, true).empty() ? 5 : 2);
            return;
        }
        e.writable = access != 0;
        e.readable = access != 1;
        answer_handle(m, c, std::move(e));
    }

    static void open(DosMachine& m, ServiceCall& c) // 3Dh: DS:DX, AL access
    {
        open_file(m, c, name_at(m, c, DS, EDX), c.al() & 7);
    }

    static void close(DosMachine& m, ServiceCall& c) // 3Eh: BX
    {
        const auto found = m.open_files_.find(static_cast<int>(c.x(EBX)));
        if (found == m.open_files_.end()) {
            m.dos_fail(c, 6);
            return;
        }
        const std::shared_ptr<File> file = found->second.file;
        const uint32_t stamp = found->second.stamp;
        const std::string name = found->second.name;
        m.open_files_.erase(found);
        if (stamp && file && name.rfind("disk:", 0) == 0) {
            file->flush();
            set_dos_file_time(from_utf8(name.substr(5)), static_cast<uint16_t>(stamp), static_cast<uint16_t>(stamp >> 16));
        }
        if (file && file.use_count() == 1) // its last handle: its locks go with it
            m.locks_.erase(file.get());
        c.succeed();
    }

    static bool read_only(DosMachine& m, const fs::path& saved)
    {
        if (saved.empty())
            return false;
        const auto found = m.attributes_.find(utf8(saved));
        return found != m.attributes_.end() && (found->second & 0x01);
    }

    // BX's entry for a read or a write; null (the call failed) when there is
    // none (6) or it was not opened for that (5).
    static DosMachine::OpenFile* transfer_entry(DosMachine& m, ServiceCall& c, bool writing)
    {
        DosMachine::OpenFile* e = m.handle_entry(c.x(EBX));
        if (!e || !(writing ? e->writable : e->readable)) {
            m.dos_fail(c, e ? 5 : 6);
            return nullptr;
        }
        return e;
    }

    static void read(DosMachine& m, ServiceCall& c) // 3Fh: BX, CX bytes to DS:DX; AX = bytes read
    {
        DosMachine::OpenFile* e = transfer_entry(m, c, false);
        if (!e)
            return;
        const uint32_t count = c.real() ? c.x(ECX) : c.get(ECX), at = c.pointer(DS, EDX);
        uint32_t total = 0;
        if (e->device == DosMachine::Device::console) {
            // The console reads a typed line, Return and line feed included.
            if (m.stdin_left_.empty()) {
                std::string line;
                if (!m.console_line(line, 126)) {
                    if (m.keyboard_live()) {
                        c.wait();
                        return;
                    }
                } else {
                    m.stdin_left_ = line + "\r\n";
                }
            }
            total = std::min<uint32_t>(count, static_cast<uint32_t>(m.stdin_left_.size()));
            m.memory.write_block(at, m.stdin_left_.data(), total);
            m.stdin_left_.erase(0, total);
        } else if (e->file) {
            // Through a bounce buffer, a page at a time, so that a huge count
            // costs no more host memory than the file can give.
            uint8_t buffer[4096];
            while (total < count) {
                const uint32_t want = std::min<uint32_t>(sizeof buffer, count - total);
                const auto got = static_cast<uint32_t>(e->file->read(buffer, want));
                m.memory.write_block(at + total, buffer, got);
                total += got;
                if (got < want)
                    break;
            }
        }
        c.answer(EAX, total);
        c.succeed();
    }

    static void write(DosMachine& m, ServiceCall& c) // 40h: BX, CX bytes from DS:DX; AX = bytes written
    {
        DosMachine::OpenFile* e = transfer_entry(m, c, true);
        if (!e)
            return;
        const uint32_t count = c.real() ? c.x(ECX) : c.get(ECX), at = c.pointer(DS, EDX);
        uint32_t done = 0;
        if (e->device != DosMachine::Device::none) {
            // A page at a time: the count is the guest's and may be anything.
            char buffer[4096];
            while (done < count) {
                const uint32_t n = std::min<uint32_t>(sizeof buffer, count - done);
                m.memory.read_block(at + done, buffer, n);
                if (e->device == DosMachine::Device::console)
                    m.console_write(buffer, n);
                done += n;
            }
        } else if (count == 0) { // the file ends where its position is: cut or lengthened with zeros
            if (!e->file->truncate()) {
                m.dos_fail(c, 5);
                return;
            }
            e->written = true;
            e->stamp = m.dos_stamp_now();
        } else {
            uint8_t buffer[4096];
            while (done < count) {
                const uint32_t n = std::min<uint32_t>(sizeof buffer, count - done);
                m.memory.read_block(at + done, buffer, n);
                const auto wrote = static_cast<uint32_t>(e->file->write(buffer, n));
                done += wrote;
                if (wrote < n)
                    break; // a full disk: DOS answers the bytes it wrote
            }
            e->written = true;
            e->stamp = m.dos_stamp_now();
        }
        c.answer(EAX, done);
        c.succeed();
    }

    static void remove(DosMachine& m, ServiceCall& c) // 41h: DS:DX; only the save folder's files
    {
        const std::string name = name_at(m, c, DS, EDX);
        const fs::path path = m.find_saved(name);
        std::error_code ec;
        if (path.empty()) {
            m.dos_fail(c, !path_parts(name) ? 3 : m.files_->exists(name) || !m.find_saved(name, true).empty() ? 5 : 2);
            return;
        }
        if (read_only(m, path) || !fs::remove(path, ec)) {
            m.dos_fail(c, 5);
            return;
        }
        m.attributes_.erase(utf8(path));
        c.succeed();
    }

    static void seek(DosMachine& m, ServiceCall& c) // 42h: BX, AL from, CX:DX; DX:AX = position
    {
        DosMachine::OpenFile* e = m.handle_entry(c.x(EBX));
        if (!e) {
            m.dos_fail(c, 6);
            return;
        }
        const unsigned how = c.al();
        if (how > 2) {
            m.dos_fail(c, 1);
            return;
        }
        int64_t position = 0;
        if (e->file) {
            File& file = *e->file;
            const auto offset = static_cast<int32_t>(uint32_t{c.x(ECX)} << 16 | c.x(EDX));
            const int64_t base = how == 0 ? 0 : how == 1 ? file.tell() : file.size();
            file.seek(std::max<int64_t>(base + offset, 0));
            position = file.tell();
        }
        c.answer(EAX, static_cast<uint16_t>(position));
        c.answer(EDX, static_cast<uint16_t>(position >> 16));
        c.succeed();
    }

    // 43h: AL = 0 gets them into CX, AL = 1 sets them. Save-folder files are
    // archive (10h a folder), the game's read-only and archive, and nothing
    // may change the game's.
    static void attributes(DosMachine& m, ServiceCall& c)
    {
        const std::string name = name_at(m, c, DS, EDX);
        const unsigned function = c.al();
        if (function > 1) {
            m.dos_fail(c, 1);
            return;
        }
        if (name.empty()) {
            m.dos_fail(c, 3); // no name is no path
            return;
        }
        const fs::path saved = m.find_saved(name);
        const bool saved_folder = saved.empty() && !m.find_saved(name, true).empty();
        std::string game_name = name;
        std::replace(game_name.begin(), game_name.end(), '\\', '/');
        const bool game_file = saved.empty() && !saved_folder && m.files_->exists(game_name);
        const bool game_folder = saved.empty() && !saved_folder && !game_file && !m.files_->list(game_name).empty();
        if (device_named(name) != DosMachine::Device::none) {
            if (function == 0)
                c.set_x(ECX, 0);
            c.succeed();
            return;
        }
        if (saved.empty() && !saved_folder && !game_file && !game_folder) {
            m.dos_fail(c, path_parts(name) ? 2 : 3);
            return;
        }
        const auto kept = saved.empty() ? m.attributes_.end() : m.attributes_.find(utf8(saved));
        if (function == 0) {
            uint32_t attributes = saved_folder || game_folder ? 0x10 : game_file ? 0x21 : 0x20;
            if (kept != m.attributes_.end())
                attributes = kept->second;
            c.set_x(ECX, attributes);
            c.succeed();
        } else if (!saved.empty()) {
            if (c.x(ECX) & 0x18) { // a file cannot become a folder or a volume label
                m.dos_fail(c, 5);
                return;
            }
            m.attributes_[utf8(saved)] = static_cast<uint8_t>(c.x(ECX) & 0x27);
            c.succeed();
        } else {
            m.dos_fail(c, 5);
        }
    }

    // 44h, the device controls: AL selects, BX the handle (BL the drive for 08h, 09h).
    static void ioctl(DosMachine& m, ServiceCall& c)
    {
        const unsigned function = c.al();
        if (function == 0x08 || function == 0x09 || function == 0x0E || function == 0x0F) {
            const unsigned drive = c.low(EBX);
            if (drive != 0 && drive != 3) {
                m.dos_fail(c, 0x0F); // only C: is there
                return;
            }
            if (function == 0x08)
                c.set_x(EAX, 1); // fixed
            else if (function == 0x09)
                c.set_x(EDX, 0); // local
            else
                c.set_low(EAX, 0); // one letter for the drive
            c.succeed();
            return;
        }
        DosMachine::OpenFile* e = m.handle_entry(c.x(EBX));
        if (function > 0x0A || function == 0x02 || function == 0x03 || function == 0x04 || function == 0x05) {
            m.dos_fail(c, 1);
            return;
        }
        if (!e) {
            m.dos_fail(c, 6);
            return;
        }
        using D = DosMachine::Device;
        switch (function) {
        case 0x00: { // device information
            uint32_t info;
            switch (e->device) {
            case D::console: info = 0x80D3; break; // device, standard input and output, binary off
            case D::null: info = 0x8084; break;
            case D::aux: info = 0x80C0; break;
            case D::printer: info = 0xA8C0; break;
            default: info = 0x0002 | (e->written ? 0 : 0x40); break; // drive C:, bit 6 not written yet
            }
            c.answer(EDX, info);
            c.set_x(EAX, info);
            c.succeed();
            return;
        }
        case 0x01: // set device information: only a device's, and DH must be 0
            if (e->device == D::none || c.high(EDX) != 0) {
                m.dos_fail(c, 1);
                return;
            }
            c.succeed();
            return;
        case 0x06: { // input status: FFh ready, 00h not (a file at its end, a console without a key)
            bool ready = true;
            if (e->device == D::console)
                ready = m.pending_scan_ || !m.bios_keys_.empty() || !m.stdin_left_.empty();
            else if (e->file)
                ready = e->file->tell() < e->file->size();
            else if (e->device == D::null)
                ready = false;
            c.set_low(EAX, ready ? 0xFF : 0x00);
            c.succeed();
            return;
        }
        case 0x07: // output status: always ready
            c.set_low(EAX, 0xFF);
            c.succeed();
            return;
        case 0x0A: // remote handle: local
            c.set_x(EDX, 0);
            c.succeed();
            return;
        default:
            m.dos_fail(c, 1);
            return;
        }
    }

    static void duplicate(DosMachine& m, ServiceCall& c) // 45h: BX; AX = a new handle to the same file
    {
        DosMachine::OpenFile* e = m.handle_entry(c.x(EBX));
        if (!e) {
            m.dos_fail(c, 6);
            return;
        }
        DosMachine::OpenFile copy = *e;
        answer_handle(m, c, std::move(copy));
    }

    static void force_duplicate(DosMachine& m, ServiceCall& c) // 46h: CX becomes BX's file
    {
        DosMachine::OpenFile* e = m.handle_entry(c.x(EBX));
        const uint32_t target = c.x(ECX);
        if (!e || target >= DosMachine::max_open_files + 5) {
            m.dos_fail(c, 6);
            return;
        }
        if (target != c.x(EBX)) {
            DosMachine::OpenFile copy = *e;
            m.open_files_[static_cast<int>(target)] = std::move(copy);
        }
        c.succeed();
    }

    // 56h: a file of the save folder (DS:DX) to a new name there (ES:DI).
    // The game's files are read-only, and DOS never renames onto a name.
    static void rename(DosMachine& m, ServiceCall& c)
    {
        const std::string from_name = name_at(m, c, DS, EDX), to_name = name_at(m, c, ES, EDI);
        const fs::path from = m.find_saved(from_name);
        if (from.empty()) {
            m.dos_fail(c, m.files_->exists(from_name) || !m.find_saved(from_name, true).empty() ? 5 : 2);
            return;
        }
        if (to_name.empty() || device_named(to_name) != DosMachine::Device::none) {
            m.dos_fail(c, to_name.empty() ? 3 : 5);
            return;
        }
        if (exists(m, to_name)) {
            m.dos_fail(c, 5);
            return;
        }
        const fs::path to = m.save_path(to_name);
        if (to.empty()) {
            m.dos_fail(c, 3);
            return;
        }
        std::error_code ec;
        fs::rename(from, to, ec);
        if (ec) {
            m.dos_fail(c, 5);
            return;
        }
        if (const auto kept = m.attributes_.find(utf8(from)); kept != m.attributes_.end()) {
            const uint8_t attributes = kept->second;
            m.attributes_.erase(kept);
            m.attributes_[utf8(to)] = attributes;
        }
        c.succeed();
    }

    // 57h: AL = 0 gets the file's time (CX) and date (DX), AL = 1 sets them
    // from CX and DX: the host file's own time, the game's never changed.
    static void file_time(DosMachine& m, ServiceCall& c)
    {
        DosMachine::OpenFile* e = m.handle_entry(c.x(EBX));
        if (c.al() > 1) {
            m.dos_fail(c, 1);
            return;
        }
        if (!e) {
            m.dos_fail(c, 6);
            return;
        }
        fs::path host;
        if (e->name.rfind("disk:", 0) == 0) {
            host = from_utf8(e->name.substr(5));
        } else if (e->name.rfind("game:", 0) == 0) {
            const auto entry = m.files_->entries().find(normalize_name(e->name.substr(5)));
            if (entry != m.files_->entries().end() && entry->second.kind == GameFiles::Entry::Kind::Disk)
                host = entry->second.host_path;
        }
        if (c.al() == 0) {
            uint16_t time = 0, date = 0x21;
            if (e->device != DosMachine::Device::none) {
                const uint32_t now = m.dos_stamp_now(); // a device has the time of now
                time = static_cast<uint16_t>(now);
                date = static_cast<uint16_t>(now >> 16);
            } else if (e->stamp) {
                time = static_cast<uint16_t>(e->stamp);
                date = static_cast<uint16_t>(e->stamp >> 16);
            } else if (!host.empty()) {
                dos_file_time(host, time, date);
            }
            c.set_x(ECX, time);
            c.set_x(EDX, date);
            c.succeed();
            return;
        }
        if (e->device != DosMachine::Device::none) {
            c.succeed();
            return;
        }
        if (e->name.rfind("disk:", 0) != 0) {
            m.dos_fail(c, 5); // the game's own files are never changed
            return;
        }
        e->file->flush(); // so that no later flush of earlier writes moves the time again
        if (!set_dos_file_time(host, c.x(ECX), c.x(EDX))) {
            m.dos_fail(c, 5);
            return;
        }
        e->stamp = uint32_t{c.x(EDX)} << 16 | c.x(ECX);
        c.succeed();
    }

    // 5Ah: a new file of a name no file has in the folder DS:DX (which ends
    // in a backslash); the name is appended there.
    static void temporary(DosMachine& m, ServiceCall& c)
    {
        const uint32_t at = c.pointer(DS, EDX);
        const std::string folder = m.read_name(at);
        if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') {
            m.dos_fail(c, 3);
            return;
        }
        for (uint32_t n = 0; n < 0x10000; ++n) {
            char name[16];
            std::snprintf(name, sizeof name, "QLN%05X.TMP",
                          (static_cast<unsigned>(m.game_time_) * 40503u + n) & 0xFFFFFu);
            if (exists(m, folder + name))
                continue;
            create_file(m, c, folder + name);
            if (!c.carry()) {
                const std::string whole = folder + name;
                m.memory.write_block(at, whole.c_str(), static_cast<uint32_t>(whole.size() + 1));
            }
            return;
        }
        m.dos_fail(c, 5);
    }

    static void create_new(DosMachine& m, ServiceCall& c) // 5Bh: as 3Ch, but error 50h when the name is there
    {
        const std::string name = name_at(m, c, DS, EDX);
        if (device_named(name) == DosMachine::Device::none && exists(m, name)) {
            m.dos_fail(c, 0x50);
            return;
        }
        create_file(m, c, name);
    }

    // 5Ch: AL 0 locks, 1 unlocks the region CX:DX, length SI:DI. As with
    // SHARE, a region cannot be locked twice, and only a locked region as
    // it was locked can be unlocked: 21h (lock violation).
    static void lock(DosMachine& m, ServiceCall& c)
    {
        if (c.al() > 1) {
            m.dos_fail(c, 1);
            return;
        }
        DosMachine::OpenFile* e = m.handle_entry(c.x(EBX));
        if (!e) {
            m.dos_fail(c, 6);
            return;
        }
        if (!e->file) {
            c.succeed();
            return;
        }
        const uint64_t start = uint32_t{c.x(ECX)} << 16 | c.x(EDX), length = uint32_t{c.x(ESI)} << 16 | c.x(EDI);
        auto& regions = m.locks_[e->file.get()];
        if (c.al() == 0) {
            for (const auto& [s, n] : regions)
                if (start < s + n && s < start + length) {
                    m.dos_fail(c, 0x21);
                    return;
                }
            regions.emplace_back(start, length);
        } else {
            const auto found = std::find(regions.begin(), regions.end(), std::make_pair(start, length));
            if (found == regions.end()) {
                m.dos_fail(c, 0x21);
                return;
            }
            regions.erase(found);
        }
        c.succeed();
    }

    static void commit(DosMachine& m, ServiceCall& c) // 68h, 6Ah: BX's writes into the host's file
    {
        DosMachine::OpenFile* e = m.handle_entry(c.x(EBX));
        if (!e) {
            m.dos_fail(c, 6);
            return;
        }
        if (e->file)
            e->file->flush();
        c.succeed();
    }

    // 6Ch: DS:SI, BL access, DL what to do: bits 0-3 when it is there (1
    // open, 2 empty it), bits 4-7 when it is not (1 create); CX = 1 opened,
    // 2 created, 3 emptied.
    static void extended_open(DosMachine& m, ServiceCall& c)
    {
        const std::string name = name_at(m, c, DS, ESI);
        const unsigned if_there = c.low(EDX) & 0xF, if_not = c.low(EDX) >> 4, access = c.low(EBX) & 7;
        if (c.al() != 0 || if_there > 2 || if_not > 1 || (if_there == 0 && if_not == 0)) {
            m.dos_fail(c, 1);
            return;
        }
        const bool there = device_named(name) != DosMachine::Device::none || exists(m, name);
        uint32_t taken;
        if (there && if_there == 1) {
            open_file(m, c, name, access);
            taken = 1;
        } else if (there && if_there == 2) {
            create_file(m, c, name);
            taken = 3;
        } else if (!there && if_not == 1) {
            create_file(m, c, name);
            taken = 2;
        } else {
            m.dos_fail(c, there ? 0x50 : 2);
            return;
        }
        if (!c.carry())
            c.set_x(ECX, taken);
    }
};

std::span<const ServiceRow> dos_file_functions()
{
    static constexpr ServiceRow rows[] = {
        {0x3C, "create a file", DosFiles::create},           // AX = handle; 3, 4, 5
        {0x3D, "open a file", DosFiles::open},               // AX = handle; 2, 4, 5, 0Ch
        {0x3E, "close a handle", DosFiles::close},           // 6
        {0x3F, "read", DosFiles::read},                      // AX = bytes read; 5, 6
        {0x40, "write", DosFiles::write},                    // AX = bytes written (fewer on a full disk); 5, 6
        {0x41, "delete a file", DosFiles::remove},           // 2, 5
        {0x42, "move the file position", DosFiles::seek},    // DX:AX = position; 1, 6
        {0x43, "get or set file attributes", DosFiles::attributes}, // CX = attributes; 1, 2, 3, 5
        {0x44, "device control (IOCTL)", DosFiles::ioctl},   // 00h, 01h, 06h-0Ah, 0Eh; 1, 6, 0Fh
        {0x45, "duplicate a handle", DosFiles::duplicate},   // AX = new handle; 4, 6
        {0x46, "force a duplicate handle", DosFiles::force_duplicate}, // 6
        {0x56, "rename a file", DosFiles::rename},           // 2, 3, 5 (also onto an existing name)
        {0x57, "get or set a file's date and time", DosFiles::file_time}, // CX time, DX date; 1, 5, 6
        {0x5A, "create a temporary file", DosFiles::temporary}, // AX = handle, the name at DS:DX; 3, 4, 5
        {0x5B, "create a new file", DosFiles::create_new},   // AX = handle; 3, 4, 5, 50h
        {0x5C, "lock or unlock a region", DosFiles::lock},   // 1, 6, 21h
        {0x68, "commit a file", DosFiles::commit},           // 6
        {0x6A, "commit a file", DosFiles::commit},           // 6
        {0x6C, "extended open or create", DosFiles::extended_open}, // AX = handle, CX = what was done; 1, 2, 4, 5, 50h
    };
    return rows;
}

} // namespace qln::dos
