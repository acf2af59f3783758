// The interpreter against the host processor. Each case runs a priming
// instruction (so the instruction under test meets lazy flags left by another
// kind of operation) and then the instruction, on both, from the same
// registers, flags and memory; registers, memory and the flags the processor
// defines for that instruction must agree.
#pragma once

#include "machine/cpu.h"
#include "tests/machine/machine_fixture.h"
#include "tests/machine/oracle/encoder.h"
#include "tools/host_oracle/host_cpu.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

namespace qln::machine {

using test::HostCpu;
using test::MemOperand;
using test::NativeState;
using test::TestInstr;
using test::no_register;

// Short names for the flag bits that cases put on entry or exclude from comparison. DF stays apart
// from arith because a case can excuse arithmetic flags but not DF.
constexpr uint32_t CF = flag::CF, PF = flag::PF, AF = flag::AF, ZF = flag::ZF, SF = flag::SF, OF = flag::OF,
                   DF = flag::DF;
constexpr uint32_t arith = flag::arithmetic;

// One comparison. A test takes it from start(), adjusts it and hands it to check, which only reads
// it, so both processors begin from the same state.
struct Case {
    std::string name;
    TestInstr instr;
    uint32_t regs[8] = {};
    uint32_t flags = 0;        // arithmetic flags and DF on entry
    uint32_t segment_base = 0; // of instr.segment
    // Bits set here drop out of the comparison, except DF, which check adds back to its mask.
    uint32_t undefined = 0;    // flags the processor leaves undefined here
    // Null means that a host fault fails the case. Otherwise the interpreter must fail too, with
    // an error that begins with this text.
    const char* fault = nullptr; // the interpreter's text when the host faults
    // check adds one for the priming instruction and one for each entry of `more`. A jump needs 2:
    // itself and one instruction on the path taken.
    uint64_t steps = 1;          // instructions the interpreter runs after the priming one
    // These bytes go unchanged into both the 32-bit and the 64-bit code, so they must mean the
    // same in both modes.
    std::vector<uint8_t> after;  // code that follows the instruction (a jump's two paths)
    // Encoded separately for the two sides, as instr is. The segment base still comes from instr
    // alone.
    std::vector<TestInstr> more; // further instructions, each also run
    uint32_t eax_mask = 0xFFFFFFFF; // the bits of EAX the processor defines at the end
    // Linear addresses inside the data region, not offsets; check subtracts the region's start.
    std::vector<uint32_t> near_doubles; // stored doubles that may differ by up to `ulps` units in the last place
    int64_t ulps = 0;
};

class Differential : public ::testing::Test {
protected:
    // One host serves the whole suite. check refills its data area before a run, so a case does
    // not see what an earlier one stored.
    static void SetUpTestSuite() { host_ = new HostCpu; }
    static void TearDownTestSuite()
    {
        delete host_;
        host_ = nullptr;
    }

    void SetUp() override
    {
        // A skip here keeps the test body from running, but TearDown still runs and so asks about
        // availability again.
        if (!host_->available())
            GTEST_SKIP() << "the host processor cannot run the oracle here";
        // The interpreter maps the addresses the host uses, so one set of register values and
        // displacements is valid on both sides.
        memory_.map(HostCpu::code_address, 0x1000);
        memory_.map(HostCpu::data_address, HostCpu::data_size);
        region_.resize(HostCpu::data_size);
        for (uint8_t& b : region_)
            b = static_cast<uint8_t>(rng_());
    }

    // --- values
    uint32_t value()
    {
        // Values around the sign and carry edges of 8, 16 and 32 bits, which purely random numbers
        // would seldom hit.
        static constexpr uint32_t boundary[] = {0,          1,          2,          0x7F,       0x80,       0xFF,
                                                0x100,      0x7FFF,     0x8000,     0xFFFF,     0x10000,    0x7FFFFFFF,
                                                0x80000000, 0xFFFFFFFF, 0xFFFFFFFE, 0x80008080, 0x0F0F0F0F, 0x12345678};
        switch (rng_() % 4) {
        case 0: return boundary[rng_() % std::size(boundary)];
        case 1: return boundary[rng_() % std::size(boundary)] ^ (rng_() & 0xFFFF0000); // random upper bits
        default: return rng_();
        }
    }
    // Gives 0 to n - 1; n must not be zero.
    uint32_t below(uint32_t n) { return rng_() % n; }
    bool chance(unsigned one_in) { return rng_() % one_in == 0; }

    // Builds a case with random registers and arithmetic flags and with DF clear. Call it before
    // operand(), which overwrites the registers that form an address.
    Case start(const std::string& name, std::vector<uint8_t> opcode, bool operand16 = false)
    {
        Case c;
        c.name = name;
        c.instr.opcode = std::move(opcode);
        c.instr.operand16 = operand16;
        for (uint32_t& r : c.regs)
            r = value();
        // Replaces the random ESP with an address in the data region, where both sides have
        // memory.
        c.regs[ESP] = HostCpu::data_address + 0x1800;
        c.flags = rng_() & arith;
        return c;
    }

    // An address in the data region, now and then just below the page boundary.
    uint32_t target()
    {
        // Offsets 0xFFC to 0xFFF. At 0xFFF a dword has one byte on the first page and three on the
        // next; at 0xFFC it just fits.
        if (chance(5))
            return HostCpu::data_address + 0x1000 - 1 - below(4);
        // Offsets run from 0x40 to data_size - 0xC1, which keeps an operand clear of the priming
        // dword 16 bytes before the end.
        return HostCpu::data_address + 0x40 + below(HostCpu::data_size - 0x100);
    }

    // Makes the ModRM operand memory at a fresh target, with a random
    // addressing form and sometimes a segment override with a base.
    void memory_operand(Case& c, uint32_t reserved = 0)
    {
        TestInstr& t = c.instr;
        t.has_modrm = true;
        t.rm_is_register = false;
        const uint32_t linear = target();
        if (chance(4)) {
            static constexpr int segments[] = {ES, DS, FS, GS};
            t.segment = segments[below(4)];
            // The base is at most the linear address, so the subtraction below cannot wrap.
            c.segment_base = below(linear + 1);
        }
        const uint32_t ea = linear - c.segment_base;
        // Draws until a register is in neither mask, so the masks must leave at least one free.
        auto pick = [&](uint32_t avoid) {
            for (;;) {
                const uint8_t r = static_cast<uint8_t>(below(8));
                if (!((reserved | avoid) & (1u << r)))
                    return r;
            }
        };
        MemOperand& m = t.mem;
        m = MemOperand{};
        switch (below(5)) {
        case 0: // [disp32]
            m.disp = ea;
            break;
        case 1: // [base+disp8]
            m.base = pick(1u << ESP);
            // The byte is sign-extended as the processor does it: 0xF0 becomes -16, and the base
            // register is then ea + 16.
            m.disp = static_cast<uint32_t>(static_cast<int8_t>(rng_()));
            m.disp_size = 1;
            c.regs[m.base] = ea - m.disp;
            break;
        case 2: // [base+disp32]
            m.base = pick(1u << ESP);
            m.disp = rng_();
            m.disp_size = 4;
            c.regs[m.base] = ea - m.disp;
            break;
        case 3: { // [base+index*scale+disp]
            m.base = pick(1u << ESP);
            // ESP cannot be encoded as an index. The index must also differ from the base, whose
            // value is computed from it below and would overwrite it.
            m.index = pick(1u << ESP | 1u << m.base);
            m.scale = static_cast<uint8_t>(below(4));
            m.disp_size = static_cast<uint8_t>(std::array<uint8_t, 3>{0, 1, 4}[below(3)]);
            m.disp = m.disp_size == 1 ? static_cast<uint32_t>(static_cast<int8_t>(rng_())) : m.disp_size == 4 ? rng_() : 0;
            c.regs[m.index] = value();
            // Solved last, modulo 2^32, once index and displacement are known. An index of 3 with
            // scale 2 contributes 12, which the base gives back.
            c.regs[m.base] = ea - m.disp - (c.regs[m.index] << m.scale);
            break;
        }
        // Without a base the displacement has to absorb the difference, so the index may hold any
        // value.
        default: // [index*scale+disp32]
            m.index = pick(1u << ESP);
            m.scale = static_cast<uint8_t>(below(4));
            c.regs[m.index] = value();
            m.disp = ea - (c.regs[m.index] << m.scale);
            break;
        }
    }

    // The ModRM r/m operand: a register or memory.
    void operand(Case& c, bool memory, uint32_t reserved = 0)
    {
        c.instr.has_modrm = true;
        if (memory) {
            memory_operand(c, reserved);
        } else {
            c.instr.rm_is_register = true;
            c.instr.rm = static_cast<uint8_t>(below(8));
        }
    }

    // Appends the low bytes of v in little-endian order: 0x12345678 with two bytes gives 78 56.
    static void imm(Case& c, uint32_t v, unsigned bytes)
    {
        for (unsigned i = 0; i < bytes; ++i)
            c.instr.imm.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }

    // --- running
    void check(const Case& c)
    {
        // After twelve failures in a test the remaining cases are neither run nor counted, which
        // keeps the output readable.
        if (failures_ >= 12)
            return;
        // The priming operation on a scratch dword at the end of the region.
        const uint32_t scratch = HostCpu::data_address + HostCpu::data_size - 16;
        TestInstr prime;
        prime.has_modrm = true;
        prime.rm_is_register = false;
        prime.mem.disp = scratch;
        prime.segment = SS; // whatever segment the case gives a base, the scratch is reached flat
        prime.segment_has_base = false;
        // Successive cases rotate through ten primings: 0 to 7 are the group 81 operations with a
        // dword immediate, 8 and 9 are INC and DEC, which keep the CF they find.
        const unsigned kind = prime_kind_++ % 10;
        if (kind < 8) {
            prime.opcode = {0x81};
            prime.reg = static_cast<uint8_t>(kind);
            const uint32_t v = value();
            for (int i = 0; i < 4; ++i)
                prime.imm.push_back(static_cast<uint8_t>(v >> (8 * i)));
        } else {
            prime.opcode = {0xFF};
            prime.reg = static_cast<uint8_t>(kind - 8);
        }
        // Work on a copy, so the scratch value does not alter region_ for later cases.
        std::vector<uint8_t> region = region_;
        const uint32_t scratch_value = value();
        std::memcpy(&region[scratch - HostCpu::data_address], &scratch_value, 4);

        // Interpreter.
        std::vector<uint8_t> code32 = test::encode32(prime);
        const std::vector<uint8_t> under_test = test::encode32(c.instr);
        code32.insert(code32.end(), under_test.begin(), under_test.end());
        for (const TestInstr& t : c.more) {
            const std::vector<uint8_t> bytes = test::encode32(t);
            code32.insert(code32.end(), bytes.begin(), bytes.end());
        }
        code32.insert(code32.end(), c.after.begin(), c.after.end());
        memory_.write_block(HostCpu::code_address, code32.data(), static_cast<uint32_t>(code32.size()));
        memory_.write_block(HostCpu::data_address, region.data(), HostCpu::data_size);
        std::copy(std::begin(c.regs), std::end(c.regs), cpu_.regs.begin());
        cpu_.eflags = 0x202 | c.flags;
        // cpu_ is reused, so flags still pending from the previous case must be dropped or they
        // could displace the eflags just set.
        cpu_.lazy.forget();
        // Clears the base that an earlier case may have left in a segment.
        for (SegmentRegister& s : cpu_.seg)
            s = {};
        if (c.instr.segment >= 0)
            cpu_.seg[c.instr.segment].base = c.segment_base;
        cpu_.eip = HostCpu::code_address;
        cpu_.fpu.init();
        const RunResult result = cpu_.run(1 + c.steps + c.more.size());

        // Host.
        std::vector<uint8_t> code64 = test::encode64(prime);
        const std::vector<uint8_t> native_test = test::encode64(c.instr);
        code64.insert(code64.end(), native_test.begin(), native_test.end());
        for (const TestInstr& t : c.more) {
            const std::vector<uint8_t> bytes = test::encode64(t);
            code64.insert(code64.end(), bytes.begin(), bytes.end());
        }
        code64.insert(code64.end(), c.after.begin(), c.after.end());
        std::memcpy(host_->data(), region.data(), HostCpu::data_size);
        NativeState native{};
        std::copy(std::begin(c.regs), std::end(c.regs), native.regs);
        native.eflags = 0x202 | c.flags;
        const bool faulted = host_->run(code64, native, c.instr.segment >= 0 ? c.segment_base : 0) == HostCpu::Outcome::Fault;
        ++cases_;

        std::string problem;
        // When either side fails, only the failure itself is judged; registers and memory are not
        // compared.
        if (faulted || result == RunResult::Error) {
            if (!faulted)
                problem = "the interpreter failed: " + cpu_.error;
            else if (result != RunResult::Error)
                problem = "the host faulted, the interpreter did not";
            else if (!c.fault || cpu_.error.rfind(c.fault, 0) != 0)
                problem = "the host faulted, the interpreter said: " + cpu_.error;
        } else {
            const uint32_t mask = (arith & ~c.undefined) | DF;
            for (unsigned r = 0; r < 8; ++r) {
                const uint32_t defined = r == EAX ? c.eax_mask : 0xFFFFFFFF;
                if ((cpu_.regs[r] & defined) != (native.regs[r] & defined))
                    problem += "register " + std::to_string(r) + " ";
            }
            if ((cpu_.flags() & mask) != (native.eflags & mask))
                problem += "flags ";
            std::vector<uint8_t> after(HostCpu::data_size);
            memory_.read_block(HostCpu::data_address, after.data(), HostCpu::data_size);
            for (const uint32_t address : c.near_doubles) {
                const uint32_t o = address - HostCpu::data_address;
                // Read as integers, so that a difference of 1 is one unit in the last place.
                // Requiring equal signs keeps the subtraction from overflowing, and makes +0 and
                // -0 differ.
                int64_t ours, theirs;
                std::memcpy(&ours, &after[o], 8);
                std::memcpy(&theirs, &host_->data()[o], 8);
                // Doubles of one sign are ordered like their bit patterns.
                const bool close = (ours < 0) == (theirs < 0) && std::llabs(ours - theirs) <= c.ulps;
                if (!close) {
                    double a, b;
                    std::memcpy(&a, &ours, 8);
                    std::memcpy(&b, &theirs, 8);
                    char where[128];
                    std::snprintf(where, sizeof where, "double at %08x: ours %.17g, host %.17g ", address, a, b);
                    problem += where;
                }
                // Takes the host's bytes over, so the exact comparison below does not judge this
                // double again.
                std::memcpy(&after[o], &host_->data()[o], 8); // compared
            }
            for (uint32_t o = 0; o < HostCpu::data_size; ++o)
                if (after[o] != host_->data()[o]) {
                    char where[96];
                    std::snprintf(where, sizeof where, "memory at %08x: ", HostCpu::data_address + o);
                    problem += where;
                    // Dumps 16 bytes as ours/host from the 8-byte boundary at or below the first
                    // difference: offset 0x1235 starts at 0x1230.
                    const uint32_t from = o & ~7u;
                    for (uint32_t k = from; k < from + 16 && k < HostCpu::data_size; ++k) {
                        std::snprintf(where, sizeof where, "%02x/%02x ", after[k], host_->data()[k]);
                        problem += where;
                    }
                    break;
                }
        }
        if (problem.empty())
            return;
        ++failures_;
        char line[256];
        std::string text = c.name + ": " + problem + "\n  bytes " + test::hex(under_test) + " (host " +
                           test::hex(native_test) + ")\n  in   ";
        for (uint32_t r : c.regs) {
            std::snprintf(line, sizeof line, "%08x ", r);
            text += line;
        }
        std::snprintf(line, sizeof line, "flags %03x seg base %08x (primed by kind %u)\n  ours ", c.flags,
                      c.segment_base, kind);
        text += line;
        for (uint32_t r : cpu_.regs) {
            std::snprintf(line, sizeof line, "%08x ", r);
            text += line;
        }
        std::snprintf(line, sizeof line, "flags %03x\n  host ", cpu_.flags() & (arith | DF));
        text += line;
        for (uint32_t r : native.regs) {
            std::snprintf(line, sizeof line, "%08x ", r);
            text += line;
        }
        std::snprintf(line, sizeof line, "flags %03x (undefined %03x)", native.eflags & (arith | DF), c.undefined);
        text += line;
        ADD_FAILURE() << text;
    }

    void TearDown() override
    {
        if (host_->available())
            RecordProperty("cases", std::to_string(cases_));
    }

    // Operand sizes of the non-byte forms.
    static constexpr bool sizes16[] = {false, true};

    static inline HostCpu* host_ = nullptr;
    // The seed is fixed and every test gets a new fixture, so a test draws the same numbers
    // whatever ran before it. An added draw changes the cases after it.
    std::mt19937 rng_{12345};
    Memory memory_;
    test::RecordingHost host_interface_;
    // Built from memory_ and host_interface_, so it must stay declared after them.
    Cpu cpu_{memory_, host_interface_};
    std::vector<uint8_t> region_;
    unsigned prime_kind_ = 0;
    unsigned failures_ = 0;
    uint64_t cases_ = 0;
};

} // namespace qln::machine
