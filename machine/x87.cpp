// The x87 unit: the escapes D8-DF over a register stack of host doubles.
// Arithmetic is the host's IEEE double arithmetic; the rounding control is
// honoured only where an integer is produced.
#include "machine/ops.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>

namespace qln::machine {

// The value is significand × 2^(exponent - 16383 - 63), the integer bit being stored with the
// rest. For 1.0 the significand is 2^63 and the exponent field 16383, so ldexp gets 16383 - 16446
// = -63 and gives 1. Sizes beyond a double's range come out as infinity or zero from ldexp.
double from_extended(const uint8_t* bytes)
{
    // From byte 7 down, so that byte 0 ends up lowest whatever the host's own byte order.
    uint64_t significand = 0;
    for (int i = 7; i >= 0; --i)
        significand = significand << 8 | bytes[i];
    const unsigned top = bytes[8] | bytes[9] << 8;
    const bool negative = top & 0x8000;
    const int exponent = top & 0x7FFF;
    double value;
    if (exponent == 0x7FFF) {
        // The shift drops the stored integer bit, which infinity has set too; a fraction bit left
        // over makes it a NaN.
        value = (significand << 1) != 0 ? std::numeric_limits<double>::quiet_NaN()
                                        : std::numeric_limits<double>::infinity();
    } else if (exponent == 0 && significand == 0) {
        value = 0.0;
    } else {
        // The 64-bit significand is rounded to a double's 53 bits by the cast.
        value = std::ldexp(static_cast<double>(significand), exponent - 16446);
    }
    // Applied to the finished value, so that a negative zero keeps its sign.
    return negative ? -value : value;
}

// Finite doubles convert exactly: 53 bits fit in 64, and frexp normalises even a subnormal, whose
// exponent is well inside the wider range. For 1.0 frexp gives m = 0.5 and e = 1, hence
// significand 2^63 and exponent field 16383.
void to_extended(double value, uint8_t* bytes)
{
    uint64_t significand;
    unsigned exponent;
    if (std::isnan(value)) {
        // One quiet NaN stands for them all; the payload is not carried over, the sign is.
        significand = 0xC000000000000000;
        exponent = 0x7FFF;
    } else if (std::isinf(value)) {
        significand = 0x8000000000000000;
        exponent = 0x7FFF;
    } else if (value == 0) {
        significand = 0;
        exponent = 0;
    } else {
        int e;
        const double m = std::frexp(std::fabs(value), &e); // m in [0.5, 1)
        // With m in [0.5, 1) the product lies in [2^63, 2^64): it fits, and its top bit is the
        // integer bit the format stores.
        significand = static_cast<uint64_t>(std::ldexp(m, 64));
        exponent = static_cast<unsigned>(e - 1 + 16383);
    }
    // signbit rather than a comparison with zero, which would lose the sign of -0.0 and of a NaN.
    if (std::signbit(value))
        exponent |= 0x8000;
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(significand >> (8 * i));
    bytes[8] = static_cast<uint8_t>(exponent);
    bytes[9] = static_cast<uint8_t>(exponent >> 8);
}

namespace ops {
namespace {

// The callers rely on this not returning: many of their cases call it with no return or break
// after it, and would otherwise run on into the next case.
[[noreturn]] void fpu_unsupported(Cpu& c, const Instr& i)
{
    char text[64];
    std::snprintf(text, sizeof text, "unsupported FPU instruction %02x /%d%s", i.opcode, i.reg,
                  i.mod == 3 ? " (register)" : "");
    c.fail(text);
}

// Operation numbers of the arithmetic rows: a is ST(0) (or ST(i) for DC, DE).
double arithmetic(unsigned op, double a, double b)
{
    // 2 and 3 are the comparisons; the callers deal with them first, so the default is reached by
    // 7 alone.
    switch (op) {
    case 0: return a + b;
    case 1: return a * b;
    case 4: return a - b;
    case 5: return b - a;
    case 6: return a / b;
    default: return b / a;
    }
}

void compare(Fpu& f, double a, double b)
{
    // NaN has to be looked for first: both tests below are false for it, which would read as a
    // greater than b. Ordered results are C0 for less, C3 for equal and neither for greater.
    if (std::isnan(a) || std::isnan(b))
        f.status = static_cast<uint16_t>((f.status & ~Fpu::conditions) | Fpu::C0 | Fpu::C2 | Fpu::C3);
    else
        f.status = static_cast<uint16_t>((f.status & ~(Fpu::C0 | Fpu::C2 | Fpu::C3)) |
                                         (a < b ? Fpu::C0 : 0) | (a == b ? Fpu::C3 : 0));
}

// FXCH. Both are usually full: their flags then stay as they are, and the
// next instruction's look at them waits for no store.
void exchange(Fpu& f, unsigned i)
{
    std::swap(f.st(0), f.st(i));
    // The flags change places only when they differ, which also covers an exchange of ST(0) with
    // itself.
    if (const bool e0 = f.empty(0), ei = f.empty(i); e0 != ei) {
        f.set_empty(0, ei);
        f.set_empty(i, e0);
    }
}

// Takes the two-bit field as Fpu::rounding() gives it: -2.5 becomes -2 for 0, -3 for 1, -2 for 2
// and -2 for 3.
double round_by_control(double v, unsigned rounding)
{
    switch (rounding) {
    case 0: return std::nearbyint(v); // the host's default: to nearest, ties to even
    case 1: return std::floor(v);
    case 2: return std::ceil(v);
    default: return std::trunc(v);
    }
}

// The integer a FIST stores, or the integer-indefinite value.
template <typename T> T to_integer(double v, unsigned rounding)
{
    // Rounded before the range test, since rounding decides whether it fits: to nearest,
    // 2147483647.4 still fits an int32_t and 2147483647.5 does not.
    const double r = round_by_control(v, rounding);
    constexpr double low = static_cast<double>(std::numeric_limits<T>::min());
    // The largest int64_t has no exact double, so the bound is the power of two above it and the
    // test is >=. Casting a value outside the range would be undefined behaviour, hence the test
    // before the cast.
    constexpr double high = -low; // one past the largest value
    if (std::isnan(r) || r < low || r >= high)
        return std::numeric_limits<T>::min();
    return static_cast<T>(r);
}

template <typename T> void store_integer(Cpu& c, uint32_t address, double v, unsigned rounding)
{
    using U = std::make_unsigned_t<T>;
    // The unsigned type of the same width carries the same bits; a 16-bit -1 is written as 0xFFFF.
    c.write<U>(address, static_cast<U>(to_integer<T>(v, rounding)));
}

float read_float(Cpu& c, uint32_t address)
{
    // Read as an integer and copied bit for bit; widening to double on return to the stack is
    // exact.
    const uint32_t bits = c.read<uint32_t>(address);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

double read_double(Cpu& c, uint32_t address)
{
    const uint64_t bits = c.read<uint64_t>(address);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

void write_float(Cpu& c, uint32_t address, double v)
{
    // The narrowing rounds as the host does, whatever the guest's rounding control says.
    const float f = static_cast<float>(v);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    c.write<uint32_t>(address, bits);
}

void write_double(Cpu& c, uint32_t address, double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    c.write<uint64_t>(address, bits);
}

// Loading rounds to 53 significant bits, so a ten-byte value with more of them is not stored back
// unchanged by write_extended.
double read_extended(Cpu& c, uint32_t address)
{
    uint8_t bytes[10];
    c.memory().read_block(address, bytes, 10);
    return from_extended(bytes);
}

void write_extended(Cpu& c, uint32_t address, double v)
{
    uint8_t bytes[10];
    to_extended(v, bytes);
    // The other stores in this unit go through c.write; these ten bytes go to the memory as a
    // block, so this call is made here, ahead of the write.
    c.store_may_reach_code(address);
    c.memory().write_block(address, bytes, 10);
}

// The 32-bit layout of 28 bytes: control, status and tags in the low halves of the first three
// dwords, the upper halves all ones. The four dwords for the last instruction and operand are
// written as zero, as the unit keeps no such pointers.
void store_environment(Cpu& c, uint32_t a)
{
    const Fpu& f = c.fpu;
    c.write<uint32_t>(a, 0xFFFF0000u | f.control);
    c.write<uint32_t>(a + 4, 0xFFFF0000u | f.status_word());
    c.write<uint32_t>(a + 8, 0xFFFF0000u | f.tag_word());
    for (uint32_t o = 12; o < 28; o += 4)
        c.write<uint32_t>(a + o, 0);
}

// The counterpart of store_environment; the upper halves and the last 16 bytes are not read.
void load_environment(Cpu& c, uint32_t a)
{
    Fpu& f = c.fpu;
    f.control = c.read<uint16_t>(a);
    const uint16_t status = c.read<uint16_t>(a + 4);
    const uint16_t tag_word = c.read<uint16_t>(a + 8);
    // TOP, bits 11 to 13, is taken out of the status and kept in f.top, from where status_word()
    // puts it back.
    f.status = status & 0xC7FF;
    f.top = (status >> 11) & 7;
    // Tags go by physical register, not by ST number. Only 3 means empty; 0, 1 and 2 all count as
    // full. A tag word of 0xFFFC leaves register 0 full and the other seven empty.
    for (unsigned r = 0; r < 8; ++r)
        f.empty_registers[r] = ((tag_word >> (2 * r)) & 3) == 3;
}

// Emptiness is tested before the value, because a popped register still holds its old number. C1
// gives the sign in every case, so -0.0 yields C3 and C1.
void examine(Fpu& f) // FXAM
{
    const double v = f.st(0);
    uint16_t c = 0;
    if (f.empty(0))
        c = Fpu::C3 | Fpu::C0;
    else if (std::isnan(v))
        c = Fpu::C0;
    else if (std::isinf(v))
        c = Fpu::C2 | Fpu::C0;
    else if (v == 0)
        c = Fpu::C3;
    else
        c = Fpu::C2;
    if (std::signbit(v))
        c |= Fpu::C1;
    f.set_conditions(c);
}

// D8, DA, DC, DE with a memory operand: ST(0) <- ST(0) op operand; 2 and 3 compare.
void arithmetic_memory(Cpu& c, const Instr& i, double operand)
{
    // The operand has been read by the caller already, before anything on the stack changes.
    Fpu& f = c.fpu;
    if (i.reg == 2 || i.reg == 3) {
        compare(f, f.st(0), operand);
        if (i.reg == 3)
            f.pop();
        return;
    }
    f.st(0) = arithmetic(i.reg, f.st(0), operand);
}

QLN_INLINE_FLAT void esc_d8(Cpu& c, const Instr& i) // m32real arithmetic; ST(0) <- ST(0) op ST(i)
{
    Fpu& f = c.fpu;
    if (i.mod != 3)
        return arithmetic_memory(c, i, read_float(c, c.address(i)));
    if (i.reg == 2 || i.reg == 3) {
        // Compared before the pop, which moves top and so renumbers the registers.
        compare(f, f.st(0), f.st(i.rm));
        if (i.reg == 3)
            f.pop();
        return;
    }
    f.st(0) = arithmetic(i.reg, f.st(0), f.st(i.rm));
}

QLN_INLINE_FLAT void esc_d9(Cpu& c, const Instr& i)
{
    Fpu& f = c.fpu;
    if (i.mod != 3) {
        const uint32_t a = c.address(i);
        switch (i.reg) {
        case 0: f.push(read_float(c, a)); return;                  // FLD m32real
        case 2: write_float(c, a, f.st(0)); return;                // FST m32real
        // Stored first: after the pop ST(0) is a different register.
        case 3: write_float(c, a, f.st(0)); f.pop(); return;       // FSTP m32real
        case 4: load_environment(c, a); return;                    // FLDENV
        case 5: f.control = c.read<uint16_t>(a); return;          // FLDCW
        case 6: store_environment(c, a); return;                   // FNSTENV
        case 7: c.write<uint16_t>(a, f.control); return;          // FNSTCW
        default: fpu_unsupported(c, i);
        }
    }
    switch (i.reg) {
    case 0: { // FLD ST(i)
        // Copied before the push moves top; for ST(7) the push overwrites that very register.
        const double v = f.st(i.rm);
        f.push(v);
        return;
    }
    case 1: { // FXCH ST(i)
        exchange(f, i.rm);
        return;
    }
    case 2: return; // FNOP
    case 3:         // FSTP ST(i)
        // With i = 0 this just drops the top: the flag cleared here is set again by the pop.
        f.st(i.rm) = f.st(0);
        f.set_empty(i.rm, false);
        f.pop();
        return;
    case 4:
        switch (i.rm) {
        case 0: f.st(0) = -f.st(0); return;            // FCHS
        case 1: f.st(0) = std::fabs(f.st(0)); return;  // FABS
        case 4: compare(f, f.st(0), 0.0); return;      // FTST
        case 5: examine(f); return;                    // FXAM
        default: fpu_unsupported(c, i);
        }
    case 5: { // constants
        // In the order of rm: 1, log2(10), log2(e), pi, log10(2), ln(2) and 0. There is no eighth,
        // so rm 7 is turned away before the table is indexed.
        static constexpr double constants[7] = {1.0, 3.321928094887362, 1.4426950408889634, 3.141592653589793,
                                                0.3010299956639812, 0.6931471805599453, 0.0};
        if (i.rm == 7)
            fpu_unsupported(c, i);
        f.push(constants[i.rm]);
        return;
    }
    case 6:
        switch (i.rm) {
        case 0: f.st(0) = std::expm1(f.st(0) * std::numbers::ln2); return; // F2XM1, exact near 0
        case 1: {                                             // FYL2X
            // Worked out while both operands are in place; the pop then makes the old ST(1) the
            // top, and the result replaces it. With 8 in ST(0) and 3 in ST(1) it is 9.
            const double r = f.st(1) * std::log2(f.st(0));
            f.pop();
            f.st(0) = r;
            return;
        }
        case 2: // FPTAN
            f.st(0) = std::tan(f.st(0));
            // C2 clear tells the guest that its argument was in range and the result is there; the
            // 1.0 pushed next is part of what FPTAN returns.
            f.set_conditions(0);
            f.push(1.0);
            return;
        case 3: { // FPATAN
            const double r = std::atan2(f.st(1), f.st(0));
            f.pop();
            f.st(0) = r;
            return;
        }
        case 4: { // FXTRACT
            int e;
            // frexp's fraction lies in [0.5, 1) and the guest expects [1, 2), so one factor of two
            // moves over. 12 is 0.75 × 2^4, giving exponent 3 below and 1.5 on top.
            const double m = std::frexp(f.st(0), &e);
            f.st(0) = e - 1;
            f.push(2 * m);
            return;
        }
        // Only top turns; values and empty flags stay with their physical registers.
        case 6: f.top = (f.top - 1) & 7; return; // FDECSTP
        case 7: f.top = (f.top + 1) & 7; return; // FINCSTP
        default: fpu_unsupported(c, i);
        }
    default:
        switch (i.rm) {
        case 0: { // FPREM
            // The quotient's low bits come from remquo, exact where a rounded
            // division would be off by one next to an integer quotient.
            const double a = f.st(0), b = f.st(1);
            const double r = std::fmod(a, b);
            int quotient = 0;
            const double nearest = std::remquo(a, b, &quotient);
            unsigned bits = static_cast<unsigned>(quotient < 0 ? -quotient : quotient);
            // For 11 and 4, fmod gives 3, but remquo rounds 2.75 to quotient 3 with remainder -1;
            // the remainders differ, so the quotient becomes 2 and C3 is set. remquo promises the
            // low three bits at least, and a 0 wrapping round still leaves the right ones, 7. A
            // NaN remainder differs from itself, hence isfinite.
            if (std::isfinite(r) && r != nearest)
                --bits; // rounding to nearest went one past the truncated quotient
            f.st(0) = r;
            f.set_conditions(static_cast<uint16_t>(((bits & 4) ? Fpu::C0 : 0) | ((bits & 2) ? Fpu::C3 : 0) |
                                                   ((bits & 1) ? Fpu::C1 : 0)));
            return;
        }
        case 1: { // FYL2XP1
            const double r = f.st(1) * (std::log1p(f.st(0)) * std::numbers::log2e); // exact near 0
            f.pop();
            f.st(0) = r;
            return;
        }
        case 2: f.st(0) = std::sqrt(f.st(0)); return; // FSQRT
        case 3: {                                      // FSINCOS
            // Kept aside because the sine overwrites ST(0); the cosine ends on top with the sine
            // below it.
            const double x = f.st(0);
            f.st(0) = std::sin(x);
            f.set_conditions(0);
            f.push(std::cos(x));
            return;
        }
        case 4: f.st(0) = round_by_control(f.st(0), f.rounding()); return; // FRNDINT
        case 5: {                                                           // FSCALE
            // The scale is cut towards zero and ST(1) stays on the stack: 3 scaled by 2.7 is 3 ×
            // 2^2 = 12.
            const double t = std::trunc(f.st(1));
            const int n = (t >= -2147483648.0 && t <= 2147483647.0) ? static_cast<int>(t) : INT32_MIN;
            f.st(0) = std::ldexp(f.st(0), n);
            return;
        }
        case 6: f.st(0) = std::sin(f.st(0)); f.set_conditions(0); return; // FSIN
        default: f.st(0) = std::cos(f.st(0)); f.set_conditions(0); return; // FCOS
        }
    }
}

QLN_INLINE_FLAT void esc_da(Cpu& c, const Instr& i) // m32int arithmetic; FUCOMPP
{
    Fpu& f = c.fpu;
    // The cast to a signed type has to come before the widening to double, or -1 would arrive as
    // 4294967295.
    if (i.mod != 3)
        return arithmetic_memory(c, i, static_cast<int32_t>(c.read<uint32_t>(c.address(i))));
    if (i.reg == 5 && i.rm == 1) {
        compare(f, f.st(0), f.st(1));
        f.pop();
        f.pop();
        return;
    }
    fpu_unsupported(c, i);
}

QLN_INLINE_FLAT void esc_db(Cpu& c, const Instr& i)
{
    Fpu& f = c.fpu;
    if (i.mod != 3) {
        const uint32_t a = c.address(i);
        switch (i.reg) {
        case 0: f.push(static_cast<int32_t>(c.read<uint32_t>(a))); return;          // FILD m32int
        // Rounding 3 is truncation: the FISTTP forms cut towards zero without looking at the
        // control word.
        case 1: store_integer<int32_t>(c, a, f.st(0), 3); f.pop(); return;           // FISTTP m32int
        case 2: store_integer<int32_t>(c, a, f.st(0), f.rounding()); return;         // FIST m32int
        case 3: store_integer<int32_t>(c, a, f.st(0), f.rounding()); f.pop(); return; // FISTP m32int
        case 5: f.push(read_extended(c, a)); return;                                 // FLD m80real
        case 7: write_extended(c, a, f.st(0)); f.pop(); return;                      // FSTP m80real
        default: fpu_unsupported(c, i);
        }
    }
    if (i.reg == 4 && (i.rm == 0 || i.rm == 1 || i.rm == 4)) // FNENI, FNDISI (the 8087's), FNSETPM (the 287's): nothing on a 387
        return;
    if (i.reg == 4 && i.rm == 2) { // FNCLEX
        // Clears the low byte and bit 15; the condition bits survive, and top is not touched.
        f.status &= 0x7F00;
        return;
    }
    if (i.reg == 4 && i.rm == 3) { // FNINIT
        f.init();
        return;
    }
    fpu_unsupported(c, i);
}

// DC and DE register forms: ST(i) <- ST(i) op' ST(0), with the subtract and
// divide directions swapped against D8.
void arithmetic_to_sti(Fpu& f, const Instr& i)
{
    // Here a is ST(i) and b is ST(0), so flipping the lowest bit swaps 4 with 5 and 6 with 7. Row
    // 5 becomes operation 4, ST(i) - ST(0). The callers keep 2 and 3 away.
    const unsigned op = i.reg <= 3 ? i.reg : i.reg ^ 1;
    f.st(i.rm) = arithmetic(op, f.st(i.rm), f.st(0));
}

QLN_INLINE_FLAT void esc_dc(Cpu& c, const Instr& i) // m64real arithmetic
{
    Fpu& f = c.fpu;
    if (i.mod != 3)
        return arithmetic_memory(c, i, read_double(c, c.address(i)));
    // The comparisons are not turned round as the subtractions are: ST(0) is still the left side.
    if (i.reg == 2 || i.reg == 3) {
        compare(f, f.st(0), f.st(i.rm));
        if (i.reg == 3)
            f.pop();
        return;
    }
    arithmetic_to_sti(f, i);
}

QLN_INLINE_FLAT void esc_dd(Cpu& c, const Instr& i)
{
    Fpu& f = c.fpu;
    if (i.mod != 3) {
        const uint32_t a = c.address(i);
        switch (i.reg) {
        case 0: f.push(read_double(c, a)); return;                                    // FLD m64real
        case 1: store_integer<int64_t>(c, a, f.st(0), 3); f.pop(); return;            // FISTTP m64int
        case 2: write_double(c, a, f.st(0)); return;                                  // FST m64real
        case 3: write_double(c, a, f.st(0)); f.pop(); return;                         // FSTP m64real
        case 4: {                                                                     // FRSTOR
            // The environment goes first: it sets top, and the loop fills the registers by ST
            // number. Writing through st() leaves the empty flags just loaded as they are.
            load_environment(c, a);
            for (unsigned r = 0; r < 8; ++r)
                f.st(r) = read_extended(c, a + 28 + 10 * r);
            return;
        }
        case 6: // FNSAVE
            store_environment(c, a);
            // ST(0) first, ten bytes each after the 28 of the environment, 108 in all.
            for (unsigned r = 0; r < 8; ++r)
                write_extended(c, a + 28 + 10 * r, f.st(r));
            // Last, since it resets top and the tags that the stores above still need. It does not
            // clear the register values.
            f.init();
            return;
        case 7: c.write<uint16_t>(a, f.status_word()); return; // FNSTSW m16
        default: fpu_unsupported(c, i);
        }
    }
    switch (i.reg) {
    // Marks the register empty without moving top or changing its value.
    case 0: f.set_empty(i.rm, true); return; // FFREE
    case 1: {                                // FXCH
        exchange(f, i.rm);
        return;
    }
    case 2: // FST ST(i)
        f.st(i.rm) = f.st(0);
        f.set_empty(i.rm, false);
        return;
    case 3: // FSTP ST(i)
        f.st(i.rm) = f.st(0);
        f.set_empty(i.rm, false);
        f.pop();
        return;
    case 4: compare(f, f.st(0), f.st(i.rm)); return; // FUCOM
    case 5:                                          // FUCOMP
        compare(f, f.st(0), f.st(i.rm));
        f.pop();
        return;
    default: fpu_unsupported(c, i);
    }
}

QLN_INLINE_FLAT void esc_de(Cpu& c, const Instr& i) // m16int arithmetic; the popping register forms
{
    Fpu& f = c.fpu;
    if (i.mod != 3)
        return arithmetic_memory(c, i, static_cast<int16_t>(c.read<uint16_t>(c.address(i))));
    if (i.reg == 2)
        fpu_unsupported(c, i);
    if (i.reg == 3) {
        // Of this row only rm 1 exists; the others fail before the stack is touched.
        if (i.rm != 1)
            fpu_unsupported(c, i);
        compare(f, f.st(0), f.st(1)); // FCOMPP
        f.pop();
        f.pop();
        return;
    }
    arithmetic_to_sti(f, i);
    // The result was written to ST(i) under the old numbering, so after the pop it is ST(i - 1);
    // for i = 1 it is the new top.
    f.pop();
}

QLN_INLINE_FLAT void esc_df(Cpu& c, const Instr& i)
{
    Fpu& f = c.fpu;
    if (i.mod != 3) {
        const uint32_t a = c.address(i);
        switch (i.reg) {
        case 0: f.push(static_cast<int16_t>(c.read<uint16_t>(a))); return;          // FILD m16int
        case 1: store_integer<int16_t>(c, a, f.st(0), 3); f.pop(); return;           // FISTTP m16int
        case 2: store_integer<int16_t>(c, a, f.st(0), f.rounding()); return;         // FIST m16int
        case 3: store_integer<int16_t>(c, a, f.st(0), f.rounding()); f.pop(); return; // FISTP m16int
        // Integers beyond 2^53 in size are rounded to a double here.
        case 5: f.push(static_cast<double>(static_cast<int64_t>(c.read<uint64_t>(a)))); return; // FILD m64int
        case 7: store_integer<int64_t>(c, a, f.st(0), f.rounding()); f.pop(); return; // FISTP m64int
        default: fpu_unsupported(c, i);
        }
    }
    switch (i.reg) {
    case 0: // FFREEP
        f.set_empty(i.rm, true);
        f.pop();
        return;
    case 1: { // FXCH
        exchange(f, i.rm);
        return;
    }
    case 2:
    case 3: // FSTP ST(i)
        f.st(i.rm) = f.st(0);
        f.set_empty(i.rm, false);
        f.pop();
        return;
    case 4:
        if (i.rm == 0) { // FNSTSW AX
            // status_word() adds TOP, which f.status does not hold.
            c.set_reg<uint16_t>(EAX, f.status_word());
            return;
        }
        fpu_unsupported(c, i);
    default: fpu_unsupported(c, i);
    }
}

} // namespace
} // namespace ops

void add_x87_rows(OpcodeTables& t)
{
    // The register forms that fail on none of their rm values leave EIP late.
    using ops::EipLate;
    ops::row<ops::esc_d8, ops::esc_d8, EipLate{0xFF, false}>(t.one, 0xD8, F_ModRm | F_Group, "x87 D8");
    // Bit n of the mask stands for reg n of the register forms. 0x8F is 0 to 3 and 7, as rows 4, 5
    // and 6 of D9 each have an rm that fails. DA and DB are given no mask. When a form above
    // starts or stops failing, its bit here has to change with it.
    ops::row<ops::esc_d9, ops::esc_d9, EipLate{0x8F, false}>(t.one, 0xD9, F_ModRm | F_Group, "x87 D9");
    ops::row<ops::esc_da>(t.one, 0xDA, F_ModRm | F_Group, "x87 DA");
    ops::row<ops::esc_db>(t.one, 0xDB, F_ModRm | F_Group, "x87 DB");
    ops::row<ops::esc_dc, ops::esc_dc, EipLate{0xFF, false}>(t.one, 0xDC, F_ModRm | F_Group, "x87 DC");
    ops::row<ops::esc_dd, ops::esc_dd, EipLate{0x3F, false}>(t.one, 0xDD, F_ModRm | F_Group, "x87 DD");
    ops::row<ops::esc_de, ops::esc_de, EipLate{0xF3, false}>(t.one, 0xDE, F_ModRm | F_Group, "x87 DE");
    ops::row<ops::esc_df, ops::esc_df, EipLate{0x0F, false}>(t.one, 0xDF, F_ModRm | F_Group, "x87 DF");
}

} // namespace qln::machine
