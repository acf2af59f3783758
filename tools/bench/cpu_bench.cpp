// Interpreter speed, printed as "<name> <value> <unit>" lines: an integer
// mix (also run natively, same bytes, for the slowdown ratio), REP block
// moves, and the mix on a code page that carries a hook elsewhere.
#include "machine/cpu.h"
#include "tools/host_oracle/host_cpu.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace qln::machine;
using Clock = std::chrono::steady_clock;

struct NoHost : Host {
    void interrupt(Cpu&, uint8_t) override {}
    uint32_t port_in(Cpu&, uint16_t, unsigned) override { return 0; }
    void port_out(Cpu&, uint16_t, unsigned, uint32_t) override {}
};

constexpr uint32_t code_address = qln::test::HostCpu::code_address;
constexpr uint32_t data_address = qln::test::HostCpu::data_address;
uint32_t iterations = 4'000'000;

// Valid and equal in 32-bit code and in 64-bit mode (no INC/DEC short
// forms, no absolute displacements, addresses below 4 GiB): loads and
// stores with SIB addressing, ALU operations, a compare and a conditional
// jump, a call and a return.
const std::vector<uint8_t> int_mix = {
    0xEB, 0x06,                               // jmp loop
    0x8D, 0x7C, 0x47, 0x01,                   // f: lea edi,[edi+eax*2+1]
    0xC3,                                     //    ret
    0x90,                                     //    nop
    0x8B, 0x04, 0xB3,                         // loop: mov eax,[ebx+esi*4]
    0x03, 0x44, 0xB3, 0x04,                   // add eax,[ebx+esi*4+4]
    0x31, 0xC2,                               // xor edx,eax
    0x25, 0xFF, 0x00, 0x00, 0x00,             // and eax,0xff
    0x89, 0x94, 0x83, 0x00, 0x04, 0x00, 0x00, // mov [ebx+eax*4+0x400],edx
    0x83, 0xC6, 0x01,                         // add esi,1
    0x81, 0xE6, 0xFF, 0x00, 0x00, 0x00,       // and esi,0xff
    0x39, 0xC2,                               // cmp edx,eax
    0x76, 0x02,                               // jbe +2
    0x29, 0xC2,                               // sub edx,eax
    0xE8, 0xD1, 0xFF, 0xFF, 0xFF,             // call f
    0x83, 0xE9, 0x01,                         // sub ecx,1
    0x75, 0xD2,                               // jnz loop
};

// A 3D transform: each vertex (three floats) times a 3x4 matrix, written
// out; an outer loop walks the 256 vertices again. Valid in both modes too.
std::vector<uint8_t> transform_code()
{
    std::vector<uint8_t> code = {
        0xBE, 0, 0, 0, 0, // outer: mov esi, vertices
        0xBF, 0, 0, 0, 0, //        mov edi, output
        0xB9, 0, 1, 0, 0, //        mov ecx, 256
    };
    const uint32_t vertices = data_address, output = data_address + 0xC00;
    std::memcpy(&code[1], &vertices, 4);
    std::memcpy(&code[6], &output, 4);
    const size_t inner = code.size();
    for (uint8_t row = 0; row < 3; ++row) {
        const uint8_t m = static_cast<uint8_t>(16 * row);
        const std::vector<uint8_t> one_row = {
            0xD9, 0x06,                        // fld dword [esi]
            0xD8, 0x4B, m,                     // fmul dword [ebx+m]
            0xD9, 0x46, 0x04,                  // fld dword [esi+4]
            0xD8, 0x4B, static_cast<uint8_t>(m + 4), // fmul dword [ebx+m+4]
            0xDE, 0xC1,                        // faddp st(1)
            0xD9, 0x46, 0x08,                  // fld dword [esi+8]
            0xD8, 0x4B, static_cast<uint8_t>(m + 8), // fmul dword [ebx+m+8]
            0xDE, 0xC1,                        // faddp st(1)
            0xD8, 0x43, static_cast<uint8_t>(m + 12), // fadd dword [ebx+m+12]
            0xD9, 0x5F, static_cast<uint8_t>(4 * row), // fstp dword [edi+4*row]
        };
        code.insert(code.end(), one_row.begin(), one_row.end());
    }
    const std::vector<uint8_t> tail = {
        0x83, 0xC6, 0x0C, // add esi,12
        0x83, 0xC7, 0x0C, // add edi,12
        0x83, 0xE9, 0x01, // sub ecx,1
        0x75, 0x00,       // jnz inner
        0x83, 0xED, 0x01, // sub ebp,1
        0x75, 0x00,       // jnz outer
    };
    code.insert(code.end(), tail.begin(), tail.end());
    code[code.size() - 6] = static_cast<uint8_t>(inner - (code.size() - 5));
    code[code.size() - 1] = static_cast<uint8_t>(0 - code.size());
    return code;
}

void fill_transform_data(uint8_t* base)
{
    for (uint32_t i = 0; i < 256 * 3; ++i) {
        const float v = static_cast<float>(i % 17) * 0.25f - 2.0f;
        std::memcpy(base + 4 * i, &v, 4);
    }
    const float matrix[12] = {0.8f, -0.6f, 0.0f, 10.0f, 0.6f, 0.8f, 0.0f, -5.0f, 0.0f, 0.0f, 1.0f, 2.5f};
    std::memcpy(base + 0x1C00, matrix, sizeof matrix);
}

void set_transform_registers(uint32_t* regs, uint32_t rounds)
{
    std::memset(regs, 0, 8 * sizeof(uint32_t));
    regs[EBX] = data_address + 0x1C00;
    regs[EBP] = rounds;
    regs[ESP] = data_address + 0x1FF0;
}

void set_mix_registers(uint32_t* regs)
{
    std::memset(regs, 0, 8 * sizeof(uint32_t));
    regs[ECX] = iterations;
    regs[EBX] = data_address;
    regs[ESP] = data_address + 0x1800;
    regs[EDX] = 0x12345678;
}

struct Guest {
    Memory memory;
    NoHost host;
    Cpu cpu{memory, host};

    explicit Guest(const std::vector<uint8_t>& code)
    {
        memory.map(code_address, 0x1000);
        memory.map(data_address, 0x40000);
        std::vector<uint8_t> with_halt = code;
        with_halt.push_back(0xF4);
        memory.write_block(code_address, with_halt.data(), static_cast<uint32_t>(with_halt.size()));
        for (uint32_t i = 0; i < 0x400; i += 4)
            memory.write32(data_address + i, i * 2654435761u);
    }

    // Seconds until the HLT.
    double run()
    {
        cpu.eip = code_address;
        const auto start = Clock::now();
        while (cpu.run(1'000'000'000) == RunResult::Budget) {
        }
        const std::chrono::duration<double> took = Clock::now() - start;
        if (!cpu.error.empty())
            std::fprintf(stderr, "guest error: %s\n", cpu.error.c_str());
        return took.count();
    }
};

double mix_seconds(bool hooked_page, uint64_t& instructions)
{
    Guest g(int_mix);
    set_mix_registers(g.cpu.regs.data());
    if (hooked_page)
        g.cpu.add_hook(code_address + 0x800, [](Cpu&) {});
    const double s = g.run();
    instructions = g.cpu.instructions;
    return s;
}

double native_mix_seconds()
{
    qln::test::HostCpu host;
    if (!host.available())
        return 0;
    for (uint32_t i = 0; i < 0x400; i += 4) {
        const uint32_t v = i * 2654435761u;
        std::memcpy(host.data() + i, &v, 4);
    }
    qln::test::NativeState state{};
    set_mix_registers(state.regs);
    state.eflags = 0x202;
    const auto start = Clock::now();
    host.run(int_mix, state, 0);
    const std::chrono::duration<double> took = Clock::now() - start;
    return took.count();
}

struct Timed {
    double guest_seconds = 0, native_seconds = 0;
    uint64_t instructions = 0;
};

Timed transform(uint32_t rounds)
{
    Timed t;
    const std::vector<uint8_t> code = transform_code();
    {
        Guest g(code);
        std::vector<uint8_t> image(0x2000);
        fill_transform_data(image.data());
        g.memory.write_block(data_address, image.data(), 0x2000);
        set_transform_registers(g.cpu.regs.data(), rounds);
        t.guest_seconds = g.run();
        t.instructions = g.cpu.instructions;
    }
    qln::test::HostCpu host;
    if (host.available()) {
        fill_transform_data(host.data());
        qln::test::NativeState state{};
        set_transform_registers(state.regs, rounds);
        state.eflags = 0x202;
        const auto start = Clock::now();
        host.run(code, state, 0);
        const std::chrono::duration<double> took = Clock::now() - start;
        t.native_seconds = took.count();
    }
    return t;
}

// REP MOVSD or REP STOSD of 64 KiB blocks, repeated.
double block_mb_per_s(uint8_t op)
{
    const uint32_t block = 0x10000, repeats = 2000;
    std::vector<uint8_t> code = {
        0xBE, 0, 0, 0, 0,             // mov esi, src
        0xBF, 0, 0, 0, 0,             // mov edi, dst
        0xB9, 0, 0, 0, 0,             // mov ecx, dwords
        0xF3, op,                     // rep movsd / stosd
        0x83, 0xED, 0x01,             // sub ebp,1
        0x75, 0xEA,                   // jnz start
    };
    const uint32_t src = data_address, dst = data_address + 0x20000, dwords = block / 4;
    std::memcpy(&code[1], &src, 4);
    std::memcpy(&code[6], &dst, 4);
    std::memcpy(&code[11], &dwords, 4);
    Guest g(code);
    g.cpu.regs[EBP] = repeats;
    g.cpu.regs[EAX] = 0xA5A5A5A5;
    const double s = g.run();
    return double(block) * repeats / s / 1e6;
}

template <typename F> double median_of_three(F seconds)
{
    double s[3] = {seconds(), seconds(), seconds()};
    std::sort(s, s + 3);
    return s[1];
}

} // namespace

int main(int argc, char** argv)
{
    // --mix-only N: just the guest mix for N iterations (for instruction counting under callgrind).
    if (argc == 3 && std::strcmp(argv[1], "--mix-only") == 0) {
        iterations = static_cast<uint32_t>(std::atoi(argv[2]));
        uint64_t instructions = 0;
        mix_seconds(false, instructions);
        std::printf("guest instructions %llu\n", static_cast<unsigned long long>(instructions));
        return 0;
    }
    // Medians of three: these machines are shared.
    uint64_t instructions = 0;
    const double guest = median_of_three([&] { return mix_seconds(false, instructions); });
    const double native = native_mix_seconds();
    std::printf("cpu_int_mix %.1f Minstr/s\n", instructions / guest / 1e6);
    if (native > 0)
        std::printf("cpu_int_mix_vs_native %.1f x\n", guest / native);
    std::printf("cpu_rep_movsd %.0f MB/s\n", block_mb_per_s(0xA5));
    std::printf("cpu_rep_stosd %.0f MB/s\n", block_mb_per_s(0xAB));
    Timed x87 = transform(2000);
    x87.guest_seconds = median_of_three([&] { return transform(2000).guest_seconds; });
    std::printf("cpu_x87_transform %.1f Minstr/s\n", x87.instructions / x87.guest_seconds / 1e6);
    if (x87.native_seconds > 0)
        std::printf("cpu_x87_transform_vs_native %.1f x\n", x87.guest_seconds / x87.native_seconds);
    uint64_t hooked_instructions = 0;
    const double hooked = mix_seconds(true, hooked_instructions);
    std::printf("cpu_int_mix_hooked_page %.1f Minstr/s\n", hooked_instructions / hooked / 1e6);
    return 0;
}
