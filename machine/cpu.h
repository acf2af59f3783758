// The 386 interpreter: processor state, the run loop with its hooks, and the
// inner interface the instruction handlers use. Instructions live in the
// ops_*.cpp files; the opcode tables in opcode_table.cpp.
#pragma once

#include "machine/decode.h"
#include "machine/decoded_code.h"
#include "machine/lazy_flags.h"
#include "machine/memory.h"
#include "machine/span_faults.h"
#include "machine/x87.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

// What every handler inlines. Under the sanitizers' instrumentation the
// handlers keep their calls: that build is for checking, not speed.
#if defined(QLN_INSTRUMENTED)
#define QLN_IN_EVERY_HANDLER
#else
#define QLN_IN_EVERY_HANDLER [[gnu::always_inline]]
#endif

namespace qln::machine {

class Cpu;

// The processor's error: the run ends with its text.
class CpuError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// The interpreter found itself inconsistent (a record without its handler):
// the run ends in error, its text starting "internal error: ", rather than
// the host process ending.
inline constexpr const char* internal_error_prefix = "internal error: ";

// What the processor cannot do itself: software interrupts and I/O ports.
class Host {
public:
    virtual ~Host() = default;
    virtual void interrupt(Cpu& cpu, uint8_t vector) = 0;
    virtual uint32_t port_in(Cpu& cpu, uint16_t port, unsigned size) = 0;
    virtual void port_out(Cpu& cpu, uint16_t port, unsigned size, uint32_t value) = 0;
};

enum class RunResult { Budget = 0, Halted = 1, Stopped = 2, Error = 3 };

struct SegmentRegister {
    uint16_t selector = 0;
    uint32_t base = 0;
};

enum Reg : unsigned { EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI };
enum Seg : unsigned { ES, CS, SS, DS, FS, GS };

namespace flag {
constexpr uint32_t CF = 0x1, PF = 0x4, AF = 0x10, ZF = 0x40, SF = 0x80, TF = 0x100, IF = 0x200, DF = 0x400,
                   OF = 0x800;
constexpr uint32_t arithmetic = CF | PF | AF | ZF | SF | OF;
} // namespace flag

using Hook = std::function<void(Cpu&)>;

class Cpu : private CodeWatcher {
public:
    Cpu(Memory& memory, Host& host);
    ~Cpu() override;
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    // --- state the DOS machine and native code read and write between runs
    std::array<uint32_t, 8> regs{};
    uint32_t eip = 0;
    uint32_t eflags = 0x202;
    std::array<SegmentRegister, 6> seg{};
    uint32_t descriptor_table = 0;
    uint32_t descriptor_limit = 0;
    Fpu fpu;

    // Clock watch: counts accesses to one address through a bare disp32 or
    // moffs operand as they run, restarting when they are more than
    // watch_gap apart.
    uint32_t watch_address = 0xFFFFFFFF;
    uint32_t watch_count = 0;
    uint64_t watch_gap = 0xFFFFFFFFFFFFFFFF;

    std::string error;         // why the last run ended with Error
    uint64_t instructions = 0; // retired over the Cpu's life

    // --- running (execute.cpp, cpu.cpp)
    RunResult run(uint64_t max_instructions);
    // Safe from another thread: the run ends after the instruction in
    // progress (when asked just as a decoded run starts, after that run).
    void stop()
    {
        stop_requested_.store(true, std::memory_order_relaxed);
        leave_run();
    }
    // A hook runs before the instruction at its EIP.
    void add_hook(uint32_t address, Hook hook);
    void remove_hook(uint32_t address) { hooks_.erase(address); }
    void set_return_hook(uint32_t address, uint32_t esp, Hook hook);
    // Empties the pending return hook: it never fires.
    void clear_return_hook() { return_hook_.hook = nullptr; }
    // Enters a guest interrupt handler; false (nothing changed) when IF is clear.
    bool deliver_interrupt(uint32_t eip, uint16_t selector);
    // Enters it whatever IF is, as a software INT does.
    void enter_interrupt(uint32_t eip, uint16_t selector);
    void load_segment(unsigned index, uint16_t selector);
    // The host's pushes (interrupt and callback frames): through Memory, so
    // that a missing page is a PageFault wherever they are made.
    void push32(uint32_t value);
    void push16(uint16_t value);
    // Materialises the lazy flags and returns eflags.
    uint32_t flags();

    Memory& memory() { return memory_; }
    Host& host() { return host_; }

    // Forgets every decoded instruction (after the whole machine is replaced).
    void flush_decoded();
    // Bytes the decoded instructions take now.
    size_t decoded_bytes() const { return decoded_.bytes(); }
    // Runs decoded over the Cpu's life.
    uint64_t decoded_runs() const { return decoded_runs_; }

    // --- the handlers' inner interface (lazy_flags.h)
    // Offset of a decoded memory operand, and its linear address.
    uint32_t offset(const Instr& i) const;
    uint32_t address(const Instr& i) const { return seg[i.segment].base + offset(i); }
    void watched_access();
    // Throws the internal error of a wrapper whose record lost what it wraps.
    [[noreturn]] void lost_handler(const Instr& i) const;
    [[noreturn]] void fail(const std::string& message) const;
    void halt()
    {
        halted_ = true;
        stop();
    }
    // Ends the decoded run in progress after the instruction in progress:
    // changed code, a stop.
    void leave_run() { run_end_.store(nullptr, std::memory_order_relaxed); }
    // After an instruction of a run: the next one runs from here, so that
    // each handler has a jump of its own to the next, which the host
    // predicts per handler. At the run's end the run at EIP follows the same
    // way when the run cache has it, the budget reaches into it and nothing
    // asked to leave: a loop runs without going back to the run loop. Where
    // the chain ends is kept for the run loop. EipLate: the handler left
    // EIP where it was, which matters only once the run is left.
    template <bool EipLate = false> QLN_IN_EVERY_HANDLER void go_on(const Instr& i)
    {
        const Instr* next = &i + 1;
        const Instr* end = run_end_.load(std::memory_order_relaxed);
        if (next < end) [[likely]]
            return next->run(*this, *next);
        if constexpr (EipLate)
            eip = i.next;
        if (end)
            return chain(next, cached_run());
        run_stopped_ = next;
    }
    // After a jump or call to a fixed target, taken (EIP is the target): the
    // run there follows as after a run's end, found through the jump's link
    // while the decoded code lasts, else through the run cache. AnyTarget:
    // after a return, whose link holds where it went last, good when that is
    // EIP again (as it mostly is).
    template <bool AnyTarget = false> void follow(const Instr& jump)
    {
        const Instr* next = &jump + 1;
        if (!run_end_.load(std::memory_order_relaxed)) [[unlikely]] {
            run_stopped_ = next;
            return;
        }
        const Instr* target = jump.link;
        if (jump.link_generation != static_cast<uint16_t>(decoded_.generation()) || !target ||
            (AnyTarget && target->start != eip)) [[unlikely]]
            target = link(jump);
        chain(next, target);
    }
    // Whether the run in progress goes on to next (an instruction of it):
    // false when the budget ends before it or something asked to leave.
    bool runs_on_to(const Instr* next) const { return next < run_end_.load(std::memory_order_relaxed); }
    // Instructions retired before the current run call (what RDTSC reads).
    uint64_t run_start_instructions() const { return instructions; }

    // Guest memory as the handlers reach it, inside run only (the host goes
    // through Memory). In the flat span an access is one host load or
    // store: a page that is not there faults back to run, and a write that
    // must be seen faults into its bookkeeping (see machine/span_faults.h).
    // Elsewhere the page tables are held here so that an access is one load
    // fewer; page crossings, faults, watches and tracking go through Memory.
    // The span's accesses copy the value whole (the host is little-endian):
    // one host access at every optimisation level, so that a store running
    // onto a page that is not there faults before it has changed a byte.
    template <typename T> T read(uint32_t address) const
    {
#if QLN_FLAT_MEMORY
        T value;
        std::memcpy(&value, flat_ + address, sizeof value);
        // A load of its own: fused with an operation and its store into one
        // host instruction, a read-modify-write of a page that is not there
        // would fault as a write.
        asm("" : "+r"(value));
        return value;
#else
        const uint8_t* page = reads_[address >> 12];
        if (page && (address & 0xFFF) <= page_size - sizeof(T)) [[likely]]
            return load<T>(page + (address & 0xFFF));
        return memory_.read<T>(address);
#endif
    }
    template <typename T> void write(uint32_t address, T value)
    {
        store_may_reach_code(address);
#if QLN_FLAT_MEMORY
        std::memcpy(flat_ + address, &value, sizeof value);
#else
        uint8_t* page = writes_[address >> 12];
        if (page && !memory_.tracking() && (address & 0xFFF) <= page_size - sizeof(T)) [[likely]]
            store<T>(page + (address & 0xFFF), value);
        else
            memory_.write<T>(address, value);
#endif
    }

    // Every store of an instruction, before it lands: one near the code of
    // the checking page whose runs are in progress may change them
    // (machine/checked_runs.cpp). Outside such runs the range is empty.
    // The range starts 16 bytes before the code, so the start of a store
    // tells whether any of it can reach code.
    void store_may_reach_code(uint32_t address)
    {
        // No call here: a handler that may call keeps its registers, and
        // every store would pay for it. The run ends after the instruction,
        // and the next guard compares (live constants cost no decoding).
        if (address - checked_lo_ < checked_size_) [[unlikely]] {
            ++write_epoch_;
            run_end_.store(nullptr, std::memory_order_relaxed);
        }
    }

    template <typename T> T reg(unsigned n) const;
    template <typename T> void set_reg(unsigned n, T value);
    // The r/m operand: a register, or memory at the operand's address.
    template <typename T> T read_rm(const Instr& i) const
    {
        return i.mod == 3 ? reg<T>(i.rm) : read<T>(address(i));
    }
    template <typename T> void write_rm(const Instr& i, T value)
    {
        if (i.mod == 3)
            set_reg<T>(i.rm, value);
        else
            write<T>(address(i), value);
    }
    template <typename T> void push(T value);
    uint32_t pop(unsigned size);
    template <typename T> T pop() { return static_cast<T>(pop(sizeof(T))); }

    LazyFlags lazy;
    bool carry() const { return lazy.valid() ? lazy.carry() : (eflags & flag::CF) != 0; }
    // Condition code 0..15 as Jcc and SETcc test it; after CMP, SUB and the
    // logic operations straight from the lazy record.
    bool condition(unsigned code);
    // Records an arithmetic result for lazy flags.
    template <typename T> void record(AluKind kind, T a, T b, T result, bool carry_in = false)
    {
        lazy.set(kind, sizeof(T), carry_in, a, b, result);
    }
    template <typename T> void record_logic(AluKind kind, T result) { lazy.set_logic(kind, sizeof(T), result); }
    // Materialise, then ZF, SF and PF from value at the size; CF, AF, OF kept.
    template <typename T> void set_szp(T value);
    void set_flag(uint32_t bit, bool on)
    {
        eflags = on ? eflags | bit : eflags & ~bit;
    }

private:
    bool materialised_condition(unsigned code);
    // The decoded instructions from EIP on, after the hooks of EIP: a jump
    // target seen lately and not hooked comes from the run cache.
    const Instr* run_at_eip()
    {
        const Instr* cached = cached_run();
        return cached ? cached : enter_run();
    }
    // The run cache's run at EIP, if it has one.
    const Instr* cached_run() const
    {
        const RunEntry& e = run_cache_[eip & (run_cache_size - 1)];
        return e.where == run_key() && e.generation == decoded_.generation() ? e.op : nullptr;
    }
    uint64_t run_key() const { return uint64_t{seg[CS].base} << 32 | eip; }
    // At a run's end (next is past its last instruction): first, the run at
    // EIP if known, follows when the budget reaches into it and nothing
    // asked to leave. Where the chain ends is kept for the run loop.
    void chain(const Instr* next, const Instr* first)
    {
        const auto done = static_cast<uint64_t>(next - run_first_);
        if (first && left_ > done && chain_left_ != 0 && !stop_requested_.load(std::memory_order_relaxed))
            [[likely]] {
            --chain_left_;
            left_ -= done;
            came_from_ = run_first_;
            run_first_ = first;
            run_end_.store(first + std::min<uint64_t>(first->remaining, left_), std::memory_order_relaxed);
            return first->run(*this, *first);
        }
        run_stopped_ = next;
    }
    // The jump's target run from the run cache, kept in the jump's record.
    const Instr* link(const Instr& jump) const
    {
        const Instr* target = cached_run();
        jump.link = target;
        jump.link_generation = static_cast<uint16_t>(decoded_.generation());
        return target;
    }
    const Instr* enter_run();
    const Instr* decode_at_eip();

    // Checking pages (machine/checked_runs.cpp). The way into the run at a
    // record of a checking page, made or refilled.
    const Instr* guarded(CodePage& page, const Instr* record);
    // Guard::head's handler.
    static void run_checked(Cpu& c, const Instr& head);
    // Live records: constants taken from their bytes once a guard found them written.
    static void live(Cpu& c, const Instr& i);
    static void live_watched(Cpu& c, const Instr& i);
    void take_constants(const Instr& i);
    void retake_constants(const Instr& i);
    uint32_t constant(uint32_t at, Constants::Kind kind) const;
    void make_live(CodePage& page, size_t k);
    // Where a store can reach the code of the checking page in progress,
    // and nothing (an empty range) once its records may be gone.
    void forget_checked_page() { checked_page_ = nullptr, checked_lo_ = checked_size_ = 0; }
    // Frees the records retired since the last call (nothing runs now).
    void release_retired()
    {
        if (!decoded_.anything_retired())
            return;
        forget_checked_page(); // its records may go now
        decoded_.release();
    }
    void enter_checked(const Guard& g);
    void run_guarded(const Guard& g);
    bool as_decoded(const Guard& g);
    void take_live_constants(const Guard& g);
    bool repatch(const Guard& g);
    void code_changed(const Guard& g);
    // The run before the one in progress, when a chain went from it to this
    // one (null when the run loop started this one): a guard trusts its
    // last compare only after a run of its own page.
    const Instr* came_from_ = nullptr;
    // Moves on whenever code bytes of a checking page may have been written
    // unseen: a guard compares again when it has moved since its last.
    uint64_t write_epoch_ = 0;
    // The checking page whose run is in progress (set by its guard), and
    // the stretch of linear bytes around its code that a write up to 16
    // bytes long must not reach unseen.
    CodePage* checked_page_ = nullptr;
    uint32_t checked_lo_ = 0, checked_size_ = 0;
    // Hooked EIPs are never entered: their hooks run first, the long way.
    // An entry lies within one cache line: a lookup at a run's end is one
    // line, whatever the Cpu's address.
    struct alignas(32) RunEntry {
        uint64_t where = 0; // run_key()
        uint64_t generation = ~uint64_t{0};
        const Instr* op = nullptr;
    };
    static constexpr uint32_t run_cache_size = 1024;
    alignas(64) std::array<RunEntry, run_cache_size> run_cache_{};
    const Instr* decode_run(CodePage& page, uint32_t linear);
    void code_written(uint32_t address, uint32_t size) override;
    void page_shared(uint32_t page) override;
    void call_hooks();
    // EIP of the instruction in progress.
    uint32_t start() const
    {
        const Instr* i = current();
        return i ? i->start : start_;
    }
    // The instruction in progress: EIP is its end until it jumps, and only a
    // run's last instruction jumps.
    const Instr* current() const
    {
        if (!run_first_)
            return nullptr;
        const Instr* i = run_first_;
        const Instr* const end = run_first_ + run_first_->remaining;
        while (i + 1 < end && i->next != eip)
            ++i;
        return i;
    }

    RunResult run_decoded(uint64_t max_instructions);
    std::string page_fault_text(const PageFault& f) const;
    RunResult end_in_error(std::string text);

    Memory& memory_;
#if QLN_FLAT_MEMORY
    uint8_t* const flat_;
#else
    uint8_t* const* const reads_;
    uint8_t* const* const writes_;
#endif
    Host& host_;
    const OpcodeTables* tables_;
    DecodedCode decoded_;

    uint64_t decoded_runs_ = 0;
    uint32_t start_ = 0;              // EIP where the run in progress was looked up
    const Instr* run_first_ = nullptr; // the run in progress, if any
    uint64_t budget_ = 0;             // the budget of this call of run
    uint64_t last_watched_ = 0;
    bool halted_ = false;
    // Both may be set from another thread (stop), hence atomic; relaxed
    // loads and stores of them are plain moves. The run in progress goes on
    // while the next instruction lies below run_end_: leaving sets it to null.
    std::atomic<bool> stop_requested_{false};
    std::atomic<const Instr*> run_end_{nullptr};
    const Instr* run_stopped_ = nullptr; // where the run in progress ended
    uint64_t left_ = 0;                  // the budget past the runs counted
    // Retired in this call of run, before the run in progress.
    uint64_t run_count() const { return budget_ - left_; }
    // Runs that may still follow one another without the run loop. Each
    // is a call where calls are not turned into jumps (no optimisation, or
    // the sanitizers' instrumentation), so there the stack allows only a few.
#if defined(__OPTIMIZE__) && !defined(QLN_INSTRUMENTED)
    static constexpr unsigned max_chain = 64;
#else
    static constexpr unsigned max_chain = 2;
#endif
    unsigned chain_left_ = 0;

    std::unordered_map<uint32_t, Hook> hooks_;
    // Hooked EIPs: per 4 KiB page of EIP values 0 (none) or 1 + the index of
    // the page's bitmap of hooked addresses, so that code near a hook pays a
    // bit test, not a hash lookup.
    std::unique_ptr<uint16_t[]> hook_pages_;
    std::vector<std::array<uint64_t, 64>> hook_bits_;
    void mark_hook(uint32_t address);
    bool hooked(uint32_t address) const
    {
        if (!hook_pages_)
            return false;
        const uint16_t page = hook_pages_[address >> 12];
        return page && (hook_bits_[page - 1][(address >> 6) & 63] >> (address & 63)) & 1;
    }
    struct ReturnHook {
        uint32_t address = 0, esp = 0;
        Hook hook;
    } return_hook_;
};

template <> inline uint32_t Cpu::reg<uint32_t>(unsigned n) const { return regs[n]; }
template <> inline uint16_t Cpu::reg<uint16_t>(unsigned n) const { return static_cast<uint16_t>(regs[n]); }
// Byte registers 0-3 are AL, CL, DL, BL; 4-7 are AH, CH, DH, BH.
template <> inline uint8_t Cpu::reg<uint8_t>(unsigned n) const
{
    return static_cast<uint8_t>(regs[n & 3] >> ((n & 4) << 1));
}
template <> inline void Cpu::set_reg<uint32_t>(unsigned n, uint32_t v) { regs[n] = v; }
template <> inline void Cpu::set_reg<uint16_t>(unsigned n, uint16_t v) { regs[n] = (regs[n] & 0xFFFF0000u) | v; }
template <> inline void Cpu::set_reg<uint8_t>(unsigned n, uint8_t v)
{
    const unsigned shift = (n & 4) << 1;
    regs[n & 3] = (regs[n & 3] & ~(0xFFu << shift)) | uint32_t{v} << shift;
}

inline void Cpu::push32(uint32_t value)
{
    regs[ESP] -= 4;
    memory_.write32(seg[SS].base + regs[ESP], value);
}

inline void Cpu::push16(uint16_t value)
{
    regs[ESP] -= 2;
    memory_.write16(seg[SS].base + regs[ESP], value);
}

template <typename T> inline void Cpu::push(T value)
{
    regs[ESP] -= sizeof(T);
    write<T>(seg[SS].base + regs[ESP], value);
}

inline uint32_t Cpu::pop(unsigned size)
{
    const uint32_t a = seg[SS].base + regs[ESP];
    const uint32_t value = size == 4 ? read<uint32_t>(a) : read<uint16_t>(a);
    regs[ESP] += size;
    return value;
}

template <typename T> inline void Cpu::set_szp(T value)
{
    flags();
    constexpr T sign = static_cast<T>(T(1) << (8 * sizeof(T) - 1));
    eflags &= ~(flag::ZF | flag::SF | flag::PF);
    eflags |= (value == 0 ? flag::ZF : 0) | ((value & sign) ? flag::SF : 0) |
              (parity_even(static_cast<uint8_t>(value)) ? flag::PF : 0);
}

inline bool Cpu::condition(unsigned code)
{
    if (lazy.valid()) {
        const LazyFlags& f = lazy;
        const bool invert = code & 1;
        // ZF and SF come from the result whatever the operation.
        if ((code >> 1) == 2)
            return (f.result() == 0) != invert;
        if ((code >> 1) == 4)
            return ((f.result() & f.sign()) != 0) != invert;
        if (f.kind() == Sub || f.kind() == Cmp) {
            switch (code >> 1) {
            case 1: return (f.op1() < f.op2()) != invert;  // B
            case 3: return (f.op1() <= f.op2()) != invert; // BE
            case 6:
            case 7: {
                // Signed compare at the operand size: move the sign to bit 31.
                const unsigned shift = 32 - 8 * f.size();
                const auto a = static_cast<int32_t>(f.op1() << shift), b = static_cast<int32_t>(f.op2() << shift);
                return ((code >> 1) == 6 ? a < b : a <= b) != invert;
            }
            default: break;
            }
        } else if (f.kind() == Or || f.kind() == And || f.kind() == Xor) {
            const bool negative = (f.result() & f.sign()) != 0;
            switch (code >> 1) {
            case 1: return invert;                                   // B: CF is 0
            case 3: return (f.result() == 0) != invert;              // BE
            case 6: return negative != invert;                       // L: OF is 0
            case 7: return (f.result() == 0 || negative) != invert;  // LE
            default: break;
            }
        }
    }
    return materialised_condition(code);
}

inline uint32_t Cpu::offset(const Instr& i) const
{
    return (i.disp + (regs[i.base] & i.base_mask) + (regs[i.index] & i.index_mask) * i.scale) & i.address_mask;
}

} // namespace qln::machine
