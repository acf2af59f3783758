// quillon-state FILE [--pages FROM-TO OUT.bin] [--video OUT.png]: reads a
// machine state file and prints what it holds; extracts guest memory or the
// picture in video memory.
#include "dos/frame.h"
#include "dos/state_reader.h"
#include "present/png.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

// Loads one machine state, carries out the extraction options in command-line order, then prints a
// summary to standard output. The options and the summary all draw on the same loaded state. A bad
// option or a failed picture write returns before the summary, though files written by earlier
// options remain. Exit code 2 means wrong usage, 1 a failed load or picture write, and 0 success.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: quillon-state FILE [--pages FROM-TO OUT.bin] [--video OUT.png]\n");
        return 2;
    }
    // Declared outside the try block because the option loop and the summary both use it after
    // loading.
    qln::dos::MachineState s;
    try {
        s = qln::dos::read_state(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillon-state: %s\n", e.what());
        return 1;
    }
    // The step of 2 covers an option and one value; --pages takes two values and adds the extra
    // step itself.
    for (int i = 2; i < argc; i += 2) {
        if (i + 1 >= argc) {
            std::fprintf(stderr, "quillon-state: %s needs a value\n", argv[i]);
            return 2;
        }
        if (std::strcmp(argv[i], "--pages") == 0 && i + 2 < argc) {
            unsigned from = 0, to = 0;
            // Both numbers are parsed as hex. An equal pair passes and gives a length of zero; a
            // reversed pair must be refused, since the unsigned subtraction below would wrap to a
            // huge length.
            if (std::sscanf(argv[i + 1], "%x-%x", &from, &to) != 2 || to < from) {
                std::fprintf(stderr, "quillon-state: --pages takes FROM-TO in hex\n");
                return 2;
            }
            // TO is exclusive: 1000-2000 reads 0x1000 bytes, the last one at 0x1fff.
            const auto bytes = s.read(from, to - from);
            std::ofstream out(argv[i + 2], std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            ++i;
        } else if (std::strcmp(argv[i], "--video") == 0) {
            const qln::dos::FrameSize size = qln::dos::frame_size(s.video_mode);
            // Bits per pixel are rounded up to whole bytes, so 8 gives 1 and 15 gives (15 + 7) / 8
            // = 2.
            const auto bytes = s.read(0x4200000, static_cast<uint32_t>(size.width * size.height) * ((size.bits + 7) / 8));
            std::vector<uint32_t> pixels;
            qln::dos::convert_frame(bytes.data(), size, s.palette, s.dac_width, pixels);
            // An empty string from write_png means success; otherwise the text is the message to
            // print.
            if (const std::string problem = qln::write_png(argv[i + 1], pixels, size.width, size.height);
                !problem.empty()) {
                std::fprintf(stderr, "quillon-state: cannot write %s\n", problem.c_str());
                return 1;
            }
        } else {
            std::fprintf(stderr, "quillon-state: unknown option %s\n", argv[i]);
            return 2;
        }
    }

    size_t filled = 0;
    for (const auto& [address, page] : s.pages)
        for (uint8_t b : page)
            if (b) {
                ++filled;
                // Stopping at the first nonzero byte counts each page at most once; a page of
                // zeros counts as mapped only.
                break;
            }
    std::printf("pages: %zu mapped, %zu holding data\n", s.pages.size(), filled);
    std::printf("registers: eax %08x ecx %08x edx %08x ebx %08x esp %08x ebp %08x esi %08x edi %08x\n", s.regs[0],
                s.regs[1], s.regs[2], s.regs[3], s.regs[4], s.regs[5], s.regs[6], s.regs[7]);
    std::printf("eip %08x eflags %08x, %" PRIu64 " instructions\n", s.eip, s.eflags, s.instructions);
    // This order must match the indexes of both selectors and bases.
    const char* names[6] = {"es", "cs", "ss", "ds", "fs", "gs"};
    std::printf("segments:");
    for (int i = 0; i < 6; ++i)
        std::printf(" %s %04x (base %08x)", names[i], s.selectors[i], s.bases[i]);
    std::printf("\ndescriptor table at %08x, limit %x, %u descriptors used\n", s.descriptor_table, s.descriptor_limit,
                s.descriptors_used);
    std::printf("fpu: control %04x status %04x top %u tags %02x; st0..7:", s.fpu_control, s.fpu_status, s.fpu_top,
                s.fpu_tags);
    // Stack registers are numbered from the top and wrap modulo 8: with top 6, st0 is entry 6, st1
    // is entry 7 and st2 is entry 0.
    for (unsigned i = 0; i < 8; ++i)
        std::printf(" %g", s.fpu_registers[(s.fpu_top + i) & 7]);
    std::printf("\nopen files: %zu\n", s.open_files.size());
    for (const auto& f : s.open_files)
        std::printf("  %u %s%s at %" PRIu64 "\n", f.handle, f.name.c_str(), f.writable ? " (writable)" : "", f.position);
    std::printf("memory blocks: %zu allocated, %zu free; DOS memory at %05x\n", s.allocated_blocks.size(),
                s.free_blocks.size(), s.dos_memory_next);
    // Allocated blocks are listed one by one, while free blocks appear only in the count above.
    for (const auto& [address, size] : s.allocated_blocks)
        std::printf("  %08x: %u bytes\n", address, size);
    std::printf("vectors:");
    for (const auto& v : s.vectors)
        std::printf(" %x -> %04x:%08x", v.key, v.selector, v.offset);
    std::printf("\nvideo: mode %x, bank %u, DAC %u bits\n", s.video_mode, s.bank, s.dac_width);
    std::printf("timer: divisor %u, %" PRIu64 " ticks, game time %.1f ms, next tick %.1f%s\n", s.timer_divisor,
                s.timer_ticks, s.game_time, s.next_tick, s.tick_pending ? ", tick pending" : "");
    std::printf("mouse: %u,%u buttons %u; handler %04x:%08x mask %x\n", s.mouse[0], s.mouse[1], s.mouse[2],
                s.mouse_handler_selector, s.mouse_handler_offset, s.mouse_handler_mask);
    std::printf("interrupt controller mask %02x; keyboard latch %02x%s; sound card blob %zu bytes%s\n", s.pic_mask,
                s.key_latch, s.key_irq_pending ? " (interrupt pending)" : "", s.sound_blaster.size(),
                s.sb_irq_pending ? ", interrupt pending" : "");
    if (s.has_program)
        std::printf("game program: fingerprint %08x, %" PRIu64 " bytes\n", s.program_fingerprint, s.program_size);
    else
        std::printf("game program: not recorded (an older state file)\n");
    // Printed as stored, so line breaks in the console text carry through to the output.
    std::printf("console:\n%s\n", s.console.c_str());
    return 0;
}
