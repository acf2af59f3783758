// The x87 behaviour the model defines in its own way: constants and
// transcendentals through the host library, the environment and save
// layouts, 80-bit conversions and the forms that fail.
#include "tests/machine/machine_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <cstring>
#include <limits>

namespace qln::machine {
namespace {

using test::Machine;

// Operands and results of the hand-assembled code go here, inside the data area that each Machine
// maps.
constexpr uint32_t data = Machine::data_base;

// Runs code to its end (one instruction per byte run is more than enough).
void run(Machine& m, const std::vector<uint8_t>& code)
{
    // Code goes in at the current EIP, so several runs on one Machine follow each other in memory
    // and keep the FPU state between them.
    m.code(code);
    // Taken before the first step, because running moves EIP. The code must be straight-line, as
    // the loop stops once EIP reaches this address. A failed ASSERT leaves only this helper; the
    // calling test carries on.
    const uint32_t end = m.cpu.eip + static_cast<uint32_t>(code.size());
    while (m.cpu.eip < end)
        ASSERT_EQ(m.cpu.run(1), RunResult::Budget) << m.cpu.error;
}

// Appends the address as a little-endian disp32. The ModRM byte given must have mod 0 and rm 5,
// which in 32-bit code means a bare address: {0xDD, 0x05} with 0x20008 becomes DD 05 08 00 02 00.
std::vector<uint8_t> at(std::vector<uint8_t> opcode_and_modrm, uint32_t address)
{
    for (int i = 0; i < 4; ++i)
        opcode_and_modrm.push_back(static_cast<uint8_t>(address >> (8 * i)));
    return opcode_and_modrm;
}

// Joins instructions into one program. A bare braced list cannot be an operand of +, so callers
// spell out std::vector<uint8_t>{...} for literal bytes.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void put_double(Machine& m, uint32_t address, double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    m.memory.write64(address, bits);
}

std::vector<uint8_t> fld(uint32_t a) { return at({0xDD, 0x05}, a); }

TEST(X87, ConstantsAndAddPop)
{
    Machine m;
    // A set bit in tags() marks an empty register. Two loads and one pop leave one more register
    // in use, so the count of set bits falls by one.
    const unsigned empty_before = __builtin_popcount(m.cpu.fpu.tags());
    run(m, {0xD9, 0xE8, 0xD9, 0xEB, 0xDE, 0xC1}); // FLD1, FLDPI, FADDP ST(1),ST(0)
    EXPECT_EQ(m.cpu.fpu.st(0), 4.141592653589793);
    EXPECT_EQ(__builtin_popcount(m.cpu.fpu.tags()), static_cast<int>(empty_before) - 1);
    const double constants[7] = {1.0, 3.321928094887362, 1.4426950408889634, 3.141592653589793, 0.3010299956639812,
                                 0.6931471805599453, 0.0};
    // D9 E8 to D9 EE load the seven constants in table order. The sum left from above plus seven
    // loads fills exactly eight registers, so an eighth load here would run into a full stack.
    for (uint8_t k = 0; k < 7; ++k) {
        run(m, {0xD9, static_cast<uint8_t>(0xE8 + k)});
        EXPECT_EQ(m.cpu.fpu.st(0), constants[k]) << int(k);
    }
}

TEST(X87, ExtendedRealsInMemory)
{
    Machine m;
    put_double(m, data, 1.0);
    run(m, fld(data) + at({0xDB, 0x3D}, data + 0x10)); // FSTP m80real
    // Little-endian: a 64-bit significand whose top bit is the explicit integer bit, then sign and
    // exponent, here the bias 0x3FFF for 2^0.
    const uint8_t one[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};
    uint8_t stored[10];
    m.memory.read_block(data + 0x10, stored, 10);
    EXPECT_EQ(0, std::memcmp(stored, one, 10));
    run(m, at({0xDB, 0x2D}, data + 0x10)); // FLD m80real
    EXPECT_EQ(m.cpu.fpu.st(0), 1.0);

    struct Case {
        double value;
        uint8_t bytes[10];
    };
    // The last value is 2^-1074, the smallest denormal double. The 80-bit exponent has room for
    // it, so it becomes a normal number with exponent 16383 - 1074 = 15309 = 0x3BCD and only the
    // integer bit set.
    const Case cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x7F}},
        {-std::numeric_limits<double>::infinity(), {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0xFF}},
        {-0.0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
        {4.9406564584124654e-324, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xCD, 0x3B}}, // a denormal double, normalised
    };
    for (const Case& c : cases) {
        uint8_t out[10];
        to_extended(c.value, out);
        EXPECT_EQ(0, std::memcmp(out, c.bytes, 10)) << c.value;
    }
    // A NaN with only the integer bit set is an infinity; with a fraction bit, a NaN.
    const uint8_t inf[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F};
    const uint8_t nan[10] = {1, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0xFF};
    EXPECT_TRUE(std::isinf(from_extended(inf)));
    EXPECT_TRUE(std::isnan(from_extended(nan)));
    // isnan ignores the sign, so this separately checks that the top bit of the last byte survives
    // the conversion.
    EXPECT_TRUE(std::signbit(from_extended(nan)));
}

TEST(X87, IntegerStoresRoundByTheControlWord)
{
    struct Case {
        double value;
        uint16_t control;
        std::vector<uint8_t> store; // opcode and ModRM of the store to data+0x20
        uint64_t expected;
    };
    // Bits 10 and 11 of the control word choose the rounding; 0x37F leaves them 0, to nearest
    // even. A value that does not fit, or a NaN, stores just the sign bit of the operand's width:
    // 40000 exceeds 32767, and 9.3e18 exceeds 2^63, about 9.22e18.
    const Case cases[] = {
        {40000.0, 0x37F, {0xDF, 0x1D}, 0x8000},           // FISTP m16int: out of range
        {-0.5, 0x37F, {0xDF, 0x1D}, 0},                   // to nearest even
        {2.5, 0x37F | 1 << 10, {0xDB, 0x1D}, 2},          // FISTP m32int, down
        {2.5, 0x37F | 2 << 10, {0xDB, 0x1D}, 3},          // up
        {-2.5, 0x37F | 3 << 10, {0xDB, 0x1D}, static_cast<uint32_t>(-2)}, // toward zero
        {std::numeric_limits<double>::quiet_NaN(), 0x37F, {0xDB, 0x1D}, 0x80000000},
        {9.3e18, 0x37F, {0xDF, 0x3D}, 0x8000000000000000}, // FISTP m64int
        {-7.9, 0x37F, {0xDB, 0x0D}, static_cast<uint32_t>(-7)}, // FISTTP truncates whatever the control
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Machine m;
        // The fill shows up in the compared bytes if the store writes too few of them.
        m.memory.write64(data + 0x20, 0xAAAAAAAAAAAAAAAAull);
        m.memory.write16(data + 8, c.control);
        put_double(m, data, c.value);
        run(m, at({0xD9, 0x2D}, data + 8) + fld(data) + at(c.store, data + 0x20));
        // The mask is the store's width: DF 1D writes 16 bits, DF 3D writes 64, and the DB forms
        // write 32.
        const uint64_t mask = c.store[0] == 0xDF && c.store[1] == 0x1D ? 0xFFFF : c.store[0] == 0xDF ? ~0ull : 0xFFFFFFFF;
        EXPECT_EQ(m.memory.read64(data + 0x20) & mask, c.expected);
    }
}

TEST(X87, ConditionCodes)
{
    Machine m;
    put_double(m, data, std::numeric_limits<double>::quiet_NaN());
    put_double(m, data + 8, 1.0);
    // C1 is set first so that the comparison can be seen to clear it.
    m.cpu.fpu.status = Fpu::C1;
    run(m, fld(data + 8) + fld(data) + std::vector<uint8_t>{0xD8, 0xD1, 0xDF, 0xE0}); // FCOM ST(1); FNSTSW AX
    EXPECT_EQ(m.cpu.regs[EAX] & 0x4700, 0x4500u) << "unordered: C0, C2, C3; C1 cleared";
    // Each load lowers the top of stack modulo 8, 0 to 7 to 6, and the status word shows it in
    // bits 11 to 13.
    EXPECT_EQ(m.cpu.regs[EAX] & 0x3800, 6u << 11);

    Machine e;
    run(e, {0xD9, 0xE5, 0xDF, 0xE0}); // FXAM of an empty ST(0)
    // C3 and C0 set with C2 clear is the class FXAM reports for an empty register.
    EXPECT_EQ(e.cpu.regs[EAX] & 0x4500, 0x4100u);

    Machine t;
    put_double(t, data, 5.0);
    run(t, fld(data) + std::vector<uint8_t>{0xDF, 0xE0});
    EXPECT_EQ(t.cpu.regs[EAX] & 0xFFFF, 0x3800u) << "top 7 after one load";
}

// The model swaps an empty register's tag with its value (no invalid
// operation): each encoding of FXCH, with an empty ST(i) and with a full one.
TEST(X87, ExchangeCarriesEmptiness)
{
    const std::vector<std::vector<uint8_t>> encodings = {{0xD9, 0xCA}, {0xDD, 0xCA}, {0xDF, 0xCA}}; // FXCH ST(2)
    for (const auto& fxch : encodings) {
        Machine m;
        put_double(m, data, 5.0);
        // Before the exchange ST(0) is 1, ST(1) is 5 and ST(2) is empty; after it ST(0) is empty
        // and ST(2) is 1.
        run(m, fld(data) + std::vector<uint8_t>{0xD9, 0xE8} + fxch); // ST(2) empty, then ST(0) is
        EXPECT_TRUE(m.cpu.fpu.empty(0)) << int(fxch[0]);
        EXPECT_FALSE(m.cpu.fpu.empty(2)) << int(fxch[0]);
        EXPECT_EQ(m.cpu.fpu.st(2), 1.0) << int(fxch[0]);
        EXPECT_EQ(m.cpu.fpu.st(1), 5.0) << int(fxch[0]);
        run(m, {0xD9, 0xE5, 0xDF, 0xE0}); // FXAM: empty
        EXPECT_EQ(m.cpu.regs[EAX] & 0x4500, 0x4100u) << int(fxch[0]);

        // The push moves everything down one: ST(0) is 0, ST(1) is the empty register, ST(2) is 5.
        // The exchange then swaps 0 and 5, both full.
        run(m, std::vector<uint8_t>{0xD9, 0xEE} + fxch); // FLDZ; FXCH ST(2): both full
        EXPECT_FALSE(m.cpu.fpu.empty(0)) << int(fxch[0]);
        EXPECT_FALSE(m.cpu.fpu.empty(2)) << int(fxch[0]);
        EXPECT_EQ(m.cpu.fpu.st(0), 5.0) << int(fxch[0]);
        EXPECT_EQ(m.cpu.fpu.st(2), 0.0) << int(fxch[0]);
    }
}

TEST(X87, TranscendentalsUseTheHostLibrary)
{
    struct Case {
        std::vector<uint8_t> op;
        double x, y; // ST(0), ST(1)
        double st0;
        int depth_change;
    };
    const double x = 0.7, y = 1.9;
    // Results are compared exactly, so each expected value has to use the same library calls in
    // the same order as the model. Computing F2XM1 as exp2(x) - 1, for example, could differ in
    // the last bits.
    const Case cases[] = {
        {{0xD9, 0xF0}, x, y, std::expm1(x * std::numbers::ln2), 0}, // F2XM1
        {{0xD9, 0xF1}, x, y, y * std::log2(x), -1},     // FYL2X
        {{0xD9, 0xF2}, x, y, 1.0, 1},                   // FPTAN pushes 1
        {{0xD9, 0xF3}, x, y, std::atan2(y, x), -1},     // FPATAN
        {{0xD9, 0xF9}, x, y, y * (std::log1p(x) * std::numbers::log2e), -1}, // FYL2XP1
        {{0xD9, 0xFA}, x, y, std::sqrt(x), 0},          // FSQRT
        {{0xD9, 0xFB}, x, y, std::cos(x), 1},           // FSINCOS: cos on top
        {{0xD9, 0xFE}, x, y, std::sin(x), 0},           // FSIN
        {{0xD9, 0xFF}, x, y, std::cos(x), 0},           // FCOS
        {{0xD9, 0xFD}, x, 3.9, std::ldexp(x, 3), 0},    // FSCALE truncates
        {{0xD9, 0xF4}, 12.0, y, 1.5, 1},                // FXTRACT: 12 = 1.5 * 2^3
        {{0xD9, 0xFC}, 2.5, y, 2.0, 0},                 // FRNDINT to nearest even
        {{0xD9, 0xE1}, -x, y, x, 0},                    // FABS
        {{0xD9, 0xE0}, x, y, -x, 0},                    // FCHS
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.op[1]));
        Machine m;
        put_double(m, data, c.x);
        put_double(m, data + 8, c.y);
        run(m, fld(data + 8) + fld(data));
        // Read after both loads, so that only the tested instruction counts. A push lowers top and
        // a pop raises it; masking with 7 handles the wrap: from 6, a pop gives 7, and (6 - 7) & 7
        // equals -1 & 7.
        const unsigned top = m.cpu.fpu.top;
        run(m, c.op);
        EXPECT_EQ(m.cpu.fpu.st(0), c.st0);
        EXPECT_EQ((top - m.cpu.fpu.top) & 7, static_cast<unsigned>(c.depth_change) & 7);
    }
    // The table checks only ST(0), the significand, so the exponent that FXTRACT leaves in ST(1)
    // gets its own run.
    Machine m;
    put_double(m, data, 12.0);
    run(m, fld(data) + std::vector<uint8_t>{0xD9, 0xF4});
    EXPECT_EQ(m.cpu.fpu.st(1), 3.0) << "FXTRACT's exponent below";
}

TEST(X87, EnvironmentAndSaveArea)
{
    Machine m;
    put_double(m, data, 1.25);
    put_double(m, data + 8, -3.5);
    // 0x37F with rounding set to up, so it can be told apart from the control word that FNSAVE
    // leaves behind.
    m.memory.write16(data + 0x10, 0x0B7F);
    run(m, at({0xD9, 0x2D}, data + 0x10) + fld(data) + fld(data + 8));
    // The top of stack is held in its own field, so this assignment does not disturb it; the
    // stored status word has to combine the two.
    m.cpu.fpu.status = Fpu::C3 | 0x21;
    run(m, at({0xD9, 0x35}, data + 0x100)); // FNSTENV
    EXPECT_EQ(m.memory.read32(data + 0x100), 0xFFFF0B7Fu);
    EXPECT_EQ(m.memory.read32(data + 0x104), 0xFFFF0000u | Fpu::C3 | 0x21 | 6u << 11);
    // The stored tag word has two bits per physical register, 11 for empty and 00 for valid, with
    // register 7 highest. Registers 7 and 6 in use therefore clear the top four bits.
    EXPECT_EQ(m.memory.read32(data + 0x108), 0xFFFF0FFFu) << "registers 6 and 7 valid";
    EXPECT_EQ(m.memory.read32(data + 0x10C), 0u);

    // FNSAVE writes the state and then resets the FPU, which the next three checks show. The
    // registers follow the 28-byte environment, ten bytes each, starting with ST(0).
    run(m, at({0xDD, 0x35}, data + 0x200)); // FNSAVE
    EXPECT_EQ(m.cpu.fpu.top, 0u);
    EXPECT_EQ(m.cpu.fpu.tags(), 0xFF);
    EXPECT_EQ(m.cpu.fpu.control, 0x37F);
    EXPECT_EQ(from_extended(m.memory.pointer(data + 0x200 + 28, false)), -3.5);
    // Control, top, tags and values must all come back from the area, since the reset has just
    // wiped them.
    run(m, at({0xDD, 0x25}, data + 0x200)); // FRSTOR
    EXPECT_EQ(m.cpu.fpu.top, 6u);
    EXPECT_EQ(m.cpu.fpu.st(0), -3.5);
    EXPECT_EQ(m.cpu.fpu.st(1), 1.25);
    EXPECT_EQ(m.cpu.fpu.control, 0x0B7F);
    EXPECT_FALSE(m.cpu.fpu.empty(1));
    EXPECT_TRUE(m.cpu.fpu.empty(2));

    m.memory.write16(data + 0x300, 0x1234);
    run(m, at({0xD9, 0x3D}, data + 0x300) + at({0xDD, 0x3D}, data + 0x302)); // FNSTCW, FNSTSW m16
    EXPECT_EQ(m.memory.read16(data + 0x300), 0x0B7F);
    EXPECT_EQ(m.memory.read16(data + 0x302) & 0x3800, 6u << 11);
    // The exception bits 0x21 set earlier came back with FRSTOR, so there is something in the low
    // byte to clear.
    run(m, {0xDB, 0xE2}); // FNCLEX
    EXPECT_EQ(m.cpu.fpu.status & 0xFF, 0);
}

TEST(X87, SubtractionDirectionsOfTheRegisterForms)
{
    Machine m;
    put_double(m, data, 10.0);
    put_double(m, data + 8, 4.0);
    // In the DC register forms the reg field is swapped against D8: /5 (E8 + i) is FSUB and /4 (E0
    // + i) is FSUBR. With 10 in ST(1) and 4 in ST(0) they give 6 and -6.
    run(m, fld(data) + fld(data + 8) + std::vector<uint8_t>{0xDC, 0xE9}); // FSUB ST(1),ST(0)
    EXPECT_EQ(m.cpu.fpu.st(1), 6.0) << "ST(1) - ST(0)";
    Machine r;
    put_double(r, data, 10.0);
    put_double(r, data + 8, 4.0);
    run(r, fld(data) + fld(data + 8) + std::vector<uint8_t>{0xDC, 0xE1}); // FSUBR ST(1),ST(0)
    EXPECT_EQ(r.cpu.fpu.st(1), -6.0) << "ST(0) - ST(1)";
}

TEST(X87, FormsThatFail)
{
    // The message names the opcode byte, the ModRM reg field and whether the operand is a
    // register. F5 is 11 110 101 in binary, hence /6 (register); 20 is 00 100 000, hence /4 in
    // memory.
    const std::pair<std::vector<uint8_t>, const char*> cases[] = {
        {{0xD9, 0xF5}, "unsupported FPU instruction d9 /6 (register) at eip=00010000"}, // FPREM1
        {{0xD9, 0x08}, "unsupported FPU instruction d9 /1 at eip=00010000"},
        {{0xD9, 0xEF}, "unsupported FPU instruction d9 /5 (register) at eip=00010000"},
        {{0xDA, 0xC0}, "unsupported FPU instruction da /0 (register) at eip=00010000"},
        {{0xDB, 0x20}, "unsupported FPU instruction db /4 at eip=00010000"},
        {{0xDB, 0xE5}, "unsupported FPU instruction db /4 (register) at eip=00010000"}, // E0, E1, E4: the 8087 and 287 forms a 387 ignores
        {{0xDD, 0xF0}, "unsupported FPU instruction dd /6 (register) at eip=00010000"},
        {{0xDE, 0xD0}, "unsupported FPU instruction de /2 (register) at eip=00010000"},
        {{0xDE, 0xD8}, "unsupported FPU instruction de /3 (register) at eip=00010000"},
        {{0xDF, 0x30}, "unsupported FPU instruction df /6 at eip=00010000"},
        {{0xDF, 0xE8}, "unsupported FPU instruction df /5 (register) at eip=00010000"},
    };
    for (const auto& [code, error] : cases) {
        Machine m;
        // The memory forms here address [EAX]. Pointing it at mapped data keeps a page fault from
        // being what stops them.
        m.cpu.regs[EAX] = data;
        m.code(code);
        EXPECT_EQ(m.cpu.run(1), RunResult::Error);
        EXPECT_EQ(m.cpu.error, error);
    }
}

} // namespace
} // namespace qln::machine
