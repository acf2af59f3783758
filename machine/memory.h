// The guest's flat 32-bit linear memory: 4 KiB pages that exist only once
// mapped, little-endian, with optional tracking of the first write per page
// and a watch on pages that hold decoded instructions.
#pragma once

// Where the host allows, the pages also lie in one reserved 4 GiB span of
// host address space, each at its guest address, the rest inaccessible: the
// processor reads and writes memory operands there with one host access. A
// page whose writes must be seen (watched code, a write notice, tracking) is
// read-only there, and the host's fault handling does the bookkeeping or
// reports the missing page (see machine/span_faults.h). The sanitizer builds
// have it too: the span is the path the shipped program takes.
//
// Linux keeps the pages' bytes in a shared memory file, so that a page shown
// at two guest addresses (the VGA window) is one page at both. Windows can
// map a view into a reserved span only through placeholders, which Wine 8
// lacks: there each page has the span's page at its own address, and a page
// shown at several addresses keeps its bytes at one of them, the others
// inaccessible; an access to one of those moves the bytes to it (a copy of
// 4 KiB), so that the bank window costs a move per page a bank switch, not
// a slow path on every access.
// A build may ask for the page-table path where the span would be used
// (-DQLN_FLAT_MEMORY=0), so that both paths are tested on one host.
#ifndef QLN_FLAT_MEMORY
#if (defined(__linux__) || defined(_WIN32)) && defined(__x86_64__)
#define QLN_FLAT_MEMORY 1
#else
#define QLN_FLAT_MEMORY 0
#endif
#endif

#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace qln::machine {

// Thrown by value for any access to an unmapped page.
struct PageFault {
    uint32_t address; // first byte that could not be reached
    bool write;
};

constexpr uint32_t page_size = 4096;
constexpr uint32_t page_count = 1u << 20;

using PageBuffer = std::unique_ptr<uint8_t[]>;
// Copies of pages as they were before their first write while tracking.
using PageCopies = std::unordered_map<uint32_t, PageBuffer>;

// Told before the first write to a watched page (see Memory::watch_code):
// the write's first byte there and its length, which may run past the page
// (a host block) or be a bound on it (the flat span's fault tells where the
// write starts, not how long it is).
class CodeWatcher {
public:
    virtual ~CodeWatcher() = default;
    virtual void code_written(uint32_t address, uint32_t size) = 0;
    // The page's bytes are now also shown at another address, or it shows
    // another page's: what was decoded there is forgotten.
    virtual void page_shared(uint32_t page) = 0;
};

class Memory {
public:
    Memory();
    ~Memory();
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;

    // Makes every page overlapping [address, address + size) exist (zeroed).
    void map(uint32_t address, uint32_t size);
    bool mapped(uint32_t address) const { return page_table_[address >> 12] != nullptr; }

    // Host pointer to one guest byte; for_write does the tracking step.
    uint8_t* pointer(uint32_t address, bool for_write);

    uint8_t read8(uint32_t address) const;
    uint16_t read16(uint32_t address) const;
    uint32_t read32(uint32_t address) const;
    uint64_t read64(uint32_t address) const;
    void write8(uint32_t address, uint8_t value);
    void write16(uint32_t address, uint16_t value);
    void write32(uint32_t address, uint32_t value);
    void write64(uint32_t address, uint64_t value);
    // Faults, naming the first byte missing, unless the pages of the size
    // bytes from address are both there.
    void check_both_pages(uint32_t address, uint32_t size) const;

    template <typename T> T read(uint32_t address) const;
    template <typename T> void write(uint32_t address, T value);

    void read_block(uint32_t address, void* destination, uint32_t length) const;
    void write_block(uint32_t address, const void* source, uint32_t length);

    // The raw page table, for instruction fetch and whole-page reads.
    uint8_t* const* page_table() const { return page_table_.get(); }
    // The table writes take when they need no slow path (null entries do).
    uint8_t* const* write_table() const { return write_table_.get(); }
    // Points a page at another page's bytes (host_page from page_table()),
    // or at nothing: the VGA window shows a bank of video memory through its
    // 16 entries.
    void set_page(uint32_t page, uint8_t* host_page);
#if QLN_FLAT_MEMORY
    // The reserved span: guest address a is at flat() + a, readable where
    // mapped and writable where no write needs seeing; an access running
    // past 4 GiB finds page 0 again.
    uint8_t* flat() const { return flat_; }
    static constexpr uint64_t flat_span = (uint64_t{1} << 32) + page_size;
    // An access into the span at offset (the guest address, or past 4 GiB
    // the wrap onto page 0) faulted: true when the page is there and the
    // access can run again, its bytes at that address and, for a write, its
    // bookkeeping done and the page writable. Called from the fault handler.
    bool settle_fault(uint64_t offset, bool write) noexcept;
    // The most one host store of the processor's writes: what a write the
    // span's fault reports is taken to cover.
    static constexpr uint32_t widest_store = 16;
#endif

    // Code watch: until the next write to the page (by the guest or by the
    // host), writes take the slow path, which tells the watcher first.
    void watch_code(uint32_t page);
    void unwatch_all_code();
    CodeWatcher* code_watcher = nullptr;
    // Whether the page's bytes are shown at another address too (set_page):
    // code there is watched at every address that shows it.
    bool shared(uint32_t page) const;

    // Write notice: the next write to any noticed page, by the guest or the
    // host, adds one to noticed_writes and ends every notice (writes take
    // the slow path until then). Tells cheaply whether video memory changed.
    void notice_writes(uint32_t first_page, uint32_t count = 1);
    uint64_t noticed_writes = 0;

    // Write tracking: a caller-owned map to switch on, null for off. Pages
    // already in the map count as copied; only tracking adds to the map while
    // it is on.
    void track_writes(PageCopies* copies);
    PageCopies* tracking() const { return tracking_; }

private:
    [[noreturn]] static void fault(uint32_t address, bool write) { throw PageFault{address, write}; }
    void track(uint32_t page);
    uint16_t read16_slow(uint32_t address) const;
    uint32_t read32_slow(uint32_t address) const;
    void write16_slow(uint32_t address, uint16_t value);
    void write32_slow(uint32_t address, uint32_t value);
    bool watched(uint32_t page) const { return (watched_[page >> 6] >> (page & 63)) & 1; }
    bool noticed(uint32_t page) const { return (noticed_[page >> 6] >> (page & 63)) & 1; }
    // Brings the write table's entries (null while a watch or notice wants
    // the slow path) and the span's protection of the pages in line.
    void open_for_writes(uint32_t first_page, uint32_t count = 1);
    void code_written(uint32_t address, uint32_t size);
    void note_write();
    // set_page's bookkeeping of pages at two addresses: window shows the
    // bytes of source (none: its own, or nothing) from now on.
    static constexpr uint32_t no_source = ~0u;
    void alias(uint32_t window, uint32_t source);
    // The other addresses of the page's bytes, few (the VGA window's).
    template <typename F> void for_each_alias(uint32_t page, F f) const
    {
        for (const auto& [window, source] : aliases_) {
            if (window == page)
                f(source);
            else if (source == page)
                f(window);
        }
    }
    std::vector<std::pair<uint32_t, uint32_t>> aliases_; // (window, source)
    void before_write(uint32_t address, uint32_t size)
    {
        const uint32_t page = address >> 12;
        if (watched(page)) [[unlikely]]
            code_written(address, size);
        if (noticed(page)) [[unlikely]]
            note_write();
        if (tracking_) [[unlikely]]
            track(page);
#if QLN_FLAT_MEMORY
        if (read_only(page)) [[unlikely]]
            open_for_writes(page); // left closed by a tracking that has ended
#endif
    }
    // size: the bytes the write puts on this page, page_size for not known.
    uint8_t* page_for_write(uint32_t address, uint32_t size)
    {
        uint8_t* page = page_table_[address >> 12];
        if (!page) [[unlikely]]
            fault(address, true);
#if QLN_FLAT_MEMORY && defined(_WIN32)
        // A write lands where the page's bytes are: at the page's own
        // address, which the bookkeeping below opens.
        if (!reachable(address >> 12)) [[unlikely]]
            page = take_bytes(address >> 12);
#endif
        before_write(address, size);
        return page;
    }

    std::unique_ptr<uint8_t*[]> page_table_{new uint8_t*[page_count]()};
    // The page table for writes: null where a write must take the slow path
    // (a missing page, a page whose code is watched, or a write notice; with
    // the span, wherever the span's page is read-only).
    std::unique_ptr<uint8_t*[]> write_table_{new uint8_t*[page_count]()};
    std::unique_ptr<uint64_t[]> watched_{new uint64_t[page_count / 64]()};
    std::unique_ptr<uint64_t[]> noticed_{new uint64_t[page_count / 64]()};
    PageCopies* tracking_ = nullptr;
#if QLN_FLAT_MEMORY
    bool read_only(uint32_t page) const { return bit(read_only_, page); }
    // Of the 64 pages from word * 64 on, those whose writes must fault: a
    // watch, a notice, or tracking that has no copy of them yet. Tracking
    // that ends leaves its pages closed; the first write opens each again,
    // so that switching tracking on and off costs only the pages written.
    uint64_t closed_pages(uint32_t word) const
    {
        return watched_[word] | noticed_[word] | (tracking_ ? ~copied_[word] : 0);
    }
    void set_copied(uint32_t page, bool copied);
    // A write faulted on a page that is there: its bookkeeping, and whether
    // the page is writable now.
    bool open_after_write_fault(uint32_t address) noexcept;
    // Protects the span's pages [first, first + count) that closed_pages()
    // wants read-only and opens those it does not, one host call per run of
    // pages that change alike; false if the host refused.
    bool protect(uint32_t first_page, uint32_t count) noexcept;
    bool change_protection(uint32_t first_page, uint32_t count, bool close) noexcept;
    // The host's part of it, page 0's second showing included.
    bool protect_span(uint32_t first_page, uint32_t count, bool close) noexcept;
    // Calls each(first_page, count) for every stretch of pages missing in
    // [address, address + size), in order: what map() gives new storage.
    template <typename Each> void missing_stretches(uint32_t address, uint32_t size, Each each) const
    {
        const uint64_t end = (uint64_t{address} + size + page_size - 1) >> 12;
        for (uint64_t page = address >> 12; page < end; ++page) {
            if (page_table_[page])
                continue;
            uint64_t last = page;
            while (last + 1 < end && !page_table_[last + 1])
                ++last;
            each(static_cast<uint32_t>(page), static_cast<uint32_t>(last - page + 1));
            page = last;
        }
    }
    uint8_t* flat_ = nullptr;
    uint32_t storage_pages_ = 0;
    // Each page mapped is stored at a place (the order of mapping), which
    // pages may share; each guest page's place, plus one (0: none).
    std::unique_ptr<uint32_t[]> place_{new uint32_t[page_count]()};
    std::unique_ptr<uint64_t[]> read_only_{new uint64_t[page_count / 64]()}; // pages read-only in the span now
    // Pages whose bytes are at their own address in the span (on Linux every
    // page there; on Windows not those whose bytes are at another showing).
    std::unique_ptr<uint64_t[]> mapped_{new uint64_t[page_count / 64]()};
    std::unique_ptr<uint64_t[]> mapped_words_{new uint64_t[page_count / 64 / 64]()}; // per word of mapped_: whether it has a page
    std::unique_ptr<uint64_t[]> open_words_{new uint64_t[page_count / 64 / 64]()}; // per word of read_only_: whether a mapped page there is writable
    void note_open(uint32_t word);
    uint32_t mapped_end_ = 0;                // no page at or above is mapped
    std::unique_ptr<uint64_t[]> copied_{new uint64_t[page_count / 64]()}; // pages the tracking map holds
    std::vector<uint32_t> copied_list_;
    static bool bit(const std::unique_ptr<uint64_t[]>& bits, uint32_t page) { return (bits[page >> 6] >> (page & 63)) & 1; }
    static void set_bit(const std::unique_ptr<uint64_t[]>& bits, uint32_t page, bool on)
    {
        const uint64_t bit = uint64_t{1} << (page & 63);
        bits[page >> 6] = on ? bits[page >> 6] | bit : bits[page >> 6] & ~bit;
    }
#if defined(_WIN32)
    // The span's page of a showing: a guest page, or page_count for page 0
    // shown again past 4 GiB.
    uint8_t* showing(uint64_t index) const { return flat_ + index * page_size; }
    bool reachable(uint32_t page) const { return bit(mapped_, page); }
    // Moves a page's bytes to its own address: the page's new place.
    uint8_t* take_bytes(uint32_t page);
    // Moves the bytes of a stored page to one of its showings; false if the
    // host refused.
    bool move_bytes(uint32_t place, uint64_t to) noexcept;
    // Brings a page's table entries and bits in line with where its bytes are.
    void follow_bytes(uint32_t page);
    // The page stops showing what it showed: bytes that were at its
    // address move to another page that shows them, if there is one.
    void leave(uint32_t page);
    bool commit(uint32_t first_page, uint32_t count, unsigned long protection) noexcept;
    std::vector<uint64_t> live_; // per stored page, the showing that holds its bytes
    std::unique_ptr<uint64_t[]> committed_{new uint64_t[page_count / 64 + 1]()};
    // Pages that have shown, or been shown, at another address: those a
    // move may have to follow. Page 0 is one from the start (its second
    // showing).
    std::vector<uint32_t> shared_list_;
    std::unique_ptr<uint64_t[]> shared_{new uint64_t[page_count / 64]()};
    void share(uint32_t page);
#else
    // The places are pages of one shared memory file: guest pages from
    // first_page on show count of them from place on, or nothing.
    void show(uint32_t first_page, uint32_t count, uint32_t place);
    int storage_ = -1;
#endif
#else
    std::vector<PageBuffer> pages_;
    std::unordered_map<const uint8_t*, uint32_t> owner_; // each page's bytes, by their buffer
#endif
};

// Little-endian loads and stores of host bytes.
inline uint16_t load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t load32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t load64(const uint8_t* p) { return load32(p) | static_cast<uint64_t>(load32(p + 4)) << 32; }
inline void store16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void store32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
inline void store64(uint8_t* p, uint64_t v)
{
    store32(p, static_cast<uint32_t>(v));
    store32(p + 4, static_cast<uint32_t>(v >> 32));
}

template <typename T> inline T load(const uint8_t* p)
{
    if constexpr (sizeof(T) == 1)
        return *p;
    else if constexpr (sizeof(T) == 2)
        return load16(p);
    else if constexpr (sizeof(T) == 4)
        return load32(p);
    else
        return load64(p);
}
template <typename T> inline void store(uint8_t* p, T v)
{
    if constexpr (sizeof(T) == 1)
        *p = v;
    else if constexpr (sizeof(T) == 2)
        store16(p, v);
    else if constexpr (sizeof(T) == 4)
        store32(p, v);
    else
        store64(p, v);
}

inline uint8_t* Memory::pointer(uint32_t address, bool for_write)
{
    uint8_t* page = for_write ? page_for_write(address, page_size) : page_table_[address >> 12];
    if (!page) [[unlikely]]
        fault(address, false);
    return page + (address & 0xFFF);
}

// Fast paths: one page lookup; page crossings, faults and tracking go the
// slow way out of line.
inline uint8_t Memory::read8(uint32_t address) const
{
    const uint8_t* page = page_table_[address >> 12];
    if (!page) [[unlikely]]
        fault(address, false);
    return page[address & 0xFFF];
}

inline uint16_t Memory::read16(uint32_t address) const
{
    const uint8_t* page = page_table_[address >> 12];
    if (page && (address & 0xFFF) != 0xFFF) [[likely]]
        return load16(page + (address & 0xFFF));
    return read16_slow(address);
}

inline uint32_t Memory::read32(uint32_t address) const
{
    const uint8_t* page = page_table_[address >> 12];
    if (page && (address & 0xFFF) <= 0xFFC) [[likely]]
        return load32(page + (address & 0xFFF));
    return read32_slow(address);
}

inline uint64_t Memory::read64(uint32_t address) const
{
    return read32(address) | static_cast<uint64_t>(read32(address + 4)) << 32;
}

inline void Memory::write8(uint32_t address, uint8_t value)
{
    uint8_t* page = write_table_[address >> 12];
    if (page && !tracking_) [[likely]]
        page[address & 0xFFF] = value;
    else
        page_for_write(address, 1)[address & 0xFFF] = value;
}

inline void Memory::write16(uint32_t address, uint16_t value)
{
    uint8_t* page = write_table_[address >> 12];
    if (page && !tracking_ && (address & 0xFFF) != 0xFFF) [[likely]]
        store16(page + (address & 0xFFF), value);
    else
        write16_slow(address, value);
}

inline void Memory::write32(uint32_t address, uint32_t value)
{
    uint8_t* page = write_table_[address >> 12];
    if (page && !tracking_ && (address & 0xFFF) <= 0xFFC) [[likely]]
        store32(page + (address & 0xFFF), value);
    else
        write32_slow(address, value);
}

inline void Memory::write64(uint32_t address, uint64_t value)
{
    if ((address & 0xFFF) > 0xFF8) [[unlikely]]
        check_both_pages(address, 8);
    write32(address, static_cast<uint32_t>(value));
    write32(address + 4, static_cast<uint32_t>(value >> 32));
}

template <> inline uint8_t Memory::read<uint8_t>(uint32_t a) const { return read8(a); }
template <> inline uint16_t Memory::read<uint16_t>(uint32_t a) const { return read16(a); }
template <> inline uint32_t Memory::read<uint32_t>(uint32_t a) const { return read32(a); }
template <> inline uint64_t Memory::read<uint64_t>(uint32_t a) const { return read64(a); }
template <> inline void Memory::write<uint8_t>(uint32_t a, uint8_t v) { write8(a, v); }
template <> inline void Memory::write<uint16_t>(uint32_t a, uint16_t v) { write16(a, v); }
template <> inline void Memory::write<uint32_t>(uint32_t a, uint32_t v) { write32(a, v); }
template <> inline void Memory::write<uint64_t>(uint32_t a, uint64_t v) { write64(a, v); }

} // namespace qln::machine
