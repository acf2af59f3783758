/*
 * Loads a Linear Executable into flat memory, runs the interpreter on it and plays the part of
 * DOS. load() must come before run(), since it sets the segments, stack and entry that run()
 * starts from. While cpu.run() executes, software interrupts call back into interrupt(), which
 * fills result_ with the console text and exit code; run() then adds the error and instruction
 * count and returns a copy. build_guest() makes the program files beforehand with an outside
 * script.
 */
#include "tests/dos/guest_runner.h"

#include "dos/le_loader.h"
#include "tests/support/run.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qln::test {
using namespace machine;

GuestRunner::GuestRunner()
{
    memory.map(0, 0xA0000);
    memory.map(0x700000, 0x1000);
    memory.map(0x710000, 0x1000);
    memory.map(0x1000000, 0x3000000);
}

void GuestRunner::load(const std::vector<uint8_t>& program)
{
    const dos::LoadedProgram loaded = dos::load_le(program.data(), program.size(), memory, bias);
    // Flat code and data descriptors, as the machine's.
    const uint8_t code[8] = {0xFF, 0xFF, 0, 0, 0, 0x9B, 0xCF, 0};
    const uint8_t data[8] = {0xFF, 0xFF, 0, 0, 0, 0x93, 0xCF, 0};
    // Descriptors are 8 bytes, so selector 0x08 names the one at 0x710008 and 0x10 the one at
    // 0x710010; they must be in memory before the segments are loaded.
    memory.write_block(0x710008, code, 8);
    memory.write_block(0x710010, data, 8);
    cpu.descriptor_table = 0x710000;
    cpu.descriptor_limit = 0xFFF;
    for (unsigned s : {ES, SS, DS, FS, GS})
        cpu.load_segment(s, 0x10);
    cpu.load_segment(CS, 0x08);
    // The entry starts as if called, with a return address in the mapped page at 0x700000.
    cpu.regs[ESP] = loaded.stack - 4;
    memory.write32(cpu.regs[ESP], 0x700000);
    cpu.eip = loaded.entry;
}

GuestRun GuestRunner::run(uint64_t max_instructions)
{
    const machine::RunResult r = cpu.run(max_instructions);
    if (r == machine::RunResult::Error)
        result_.error = cpu.error;
    else if (r == machine::RunResult::Budget)
        result_.error = "instruction budget used up";
    else if (r == machine::RunResult::Halted)
        result_.error = "halted";
    result_.instructions = cpu.instructions;
    return result_;
}

void GuestRunner::interrupt(Cpu& c, uint8_t vector)
{
    const auto fail = [&c] { c.eflags |= flag::CF; };
    const auto succeed = [&c] { c.eflags &= ~flag::CF; };
    const uint32_t ax = c.regs[EAX] & 0xFFFF;
    if (vector == 0x21) {
        switch (ax >> 8) {
        case 0x40: {
            const uint32_t handle = c.regs[EBX] & 0xFFFF, count = c.regs[ECX];
            std::string text(count, '\0');
            memory.read_block(c.seg[DS].base + c.regs[EDX], text.data(), count);
            // Other handles are reported as fully written, but their text is dropped.
            if (handle == 1 || handle == 2)
                result_.output += text;
            c.regs[EAX] = count;
            succeed();
            return;
        }
        case 0x4C:
            result_.exit_code = static_cast<int>(ax & 0xFF);
            c.stop();
            return;
        case 0x2C:
            c.regs[ECX] = 12 << 8;
            c.regs[EDX] = 0;
            return;
        default:
            c.regs[EAX] = 2;
            fail();
            return;
        }
    }
    if (vector == 0x31 && ax == 0x0501) {
        const uint32_t size = (c.regs[EBX] & 0xFFFF) << 16 | (c.regs[ECX] & 0xFFFF);
        const uint32_t at = next_block_;
        // The sum is taken in 64 bits: a size of 0xFFFFFFFF would otherwise wrap to 0x10FFFFF and
        // pass.
        if (uint64_t{at} + size > 0x4000000) {
            c.regs[EAX] = 0x8013;
            fail();
            return;
        }
        // Blocks start on page boundaries: 0x1234 bytes at 0x1100000 move the next one to
        // 0x1102000.
        next_block_ = (at + size + 0xFFF) & ~0xFFFu;
        c.regs[EBX] = at >> 16;
        c.regs[ECX] = at & 0xFFFF;
        c.regs[ESI] = at >> 16;
        c.regs[EDI] = at & 0xFFFF;
        succeed();
        return;
    }
    // Freeing succeeds but gives nothing back; next_block_ keeps growing.
    if (vector == 0x31 && ax == 0x0502) {
        succeed();
        return;
    }
    result_.error = "unexpected interrupt " + std::to_string(vector) + " function " + std::to_string(ax);
    c.stop();
}

std::filesystem::path build_guest(const std::vector<std::filesystem::path>& sources, const std::filesystem::path& out,
                                  bool host)
{
    // The tools of this build, whichever build folder it is.
    setenv("QLN_ELF2LE", QLN_ELF2LE, 1);
    setenv("QLN_GUEST_LIB", QLN_GUEST_LIB, 1);
    std::vector<std::string> argv = {QLN_SOURCE_DIR "/scripts/guest-cc"};
    if (host)
        argv.push_back("--host");
    argv.push_back("-o");
    argv.push_back(out.string());
    for (const auto& s : sources)
        argv.push_back(s.string());
    run_ok(argv);
    return out;
}

} // namespace qln::test
