// The x87 unit against the host's x87 with its precision control at 53 bits,
// where double arithmetic and the hardware agree. Each case sets the control
// word, loads its operands from memory, runs the instruction, stores what is
// left on the stack and the status word, and ends with FNINIT.
#include "tests/machine/differential.h"

#include <cfloat>
#include <cmath>

namespace qln::machine {
namespace {

// Operand slots lie 16 bytes apart, so a 10-byte extended real fits in one without touching the
// next. Slot 15 is taken by the control word in fpu_case; the tests use the lower ones for
// operands and results.
constexpr uint32_t slot(unsigned n)
{
    return HostCpu::data_address + 0x100 + 16 * n;
}

// Status word bits that the model defines: C0-C3 and TOP.
constexpr uint32_t conditions_and_top = 0x4700 | 0x3800;

// Builds the x87 instructions and operand values that the tests below combine. A test writes its
// operands into the slots with put, gets a case from fpu_case, appends instructions to c.more and
// hands the case to check.
class X87 : public Differential {
protected:
    // Base and index stay at no_register, so the encoder writes a full 32-bit displacement
    // whatever disp_size says, and the address is absolute in both modes.
    static TestInstr mem(uint8_t op, uint8_t reg, uint32_t address)
    {
        TestInstr t;
        t.opcode = {op};
        t.has_modrm = true;
        t.reg = reg;
        t.rm_is_register = false;
        t.mem.disp = address;
        return t;
    }
    // For register forms the second opcode byte is 0xC0 | reg_field << 3 | rm. FNINIT below is
    // therefore DB with field 4 and rm 3, which gives DB E3.
    static TestInstr reg(uint8_t op, uint8_t reg_field, uint8_t rm)
    {
        TestInstr t;
        t.opcode = {op};
        t.has_modrm = true;
        t.reg = reg_field;
        t.rm = rm;
        return t;
    }
    static TestInstr fld(uint32_t address) { return mem(0xDD, 0, address); }
    static TestInstr fstp(uint32_t address) { return mem(0xDD, 3, address); }
    static TestInstr fnstsw_ax() { return reg(0xDF, 4, 0); }
    static TestInstr fninit() { return reg(0xDB, 4, 3); }

    // The address must lie inside the region that starts at HostCpu::data_address. The width
    // written is that of T, so callers name the type explicitly where a literal or a cast would
    // deduce another one.
    template <typename T> void put(uint32_t address, T value)
    {
        std::memcpy(&region_[address - HostCpu::data_address], &value, sizeof value);
    }

    // Mixes three kinds of operand: boundary values (signed zeros, infinities, the extremes of the
    // double range, a denormal), integers divided by a power of two up to 128, which are exact,
    // and random bit patterns of moderate size. It does not return a NaN; maybe_nan adds those.
    double number()
    {
        static const double boundary[] = {0.0, -0.0, 1.0, -1.0, 2.0, 0.5, 3.0, -7.0, 1024.0, 1e-300, 1e300,
                                          DBL_MAX, -DBL_MAX, DBL_MIN, -DBL_MIN, 2.5, -2.5, 0.49999999999999994,
                                          65535.5, 2147483647.5, -2147483648.5, 9.2233720368547758e18,
                                          HUGE_VAL, -HUGE_VAL, 4e-320};
        switch (below(4)) {
        case 0: return boundary[below(std::size(boundary))];
        case 1: return static_cast<double>(static_cast<int32_t>(rng_())) / (1 << below(8));
        default: {
            // The mask keeps the sign and the 52 fraction bits and clears the exponent field,
            // which is then filled with 983 to 1062. The magnitude thus runs from 2^-40 to just
            // under 2^40, and sums and products of two such values stay far from overflow.
            const uint64_t bits = (uint64_t{rng_()} << 32 | rng_()) & 0x800FFFFFFFFFFFFFull;
            const uint64_t exponent = 1023 - 40 + below(80);
            double d;
            const uint64_t v = bits | exponent << 52;
            std::memcpy(&d, &v, 8);
            return d;
        }
        }
    }
    double maybe_nan()
    {
        return chance(6) ? (chance(2) ? std::numeric_limits<double>::quiet_NaN() : -std::numeric_limits<double>::quiet_NaN())
                         : number();
    }

    // A case that starts with FLDCW: precision 53 bits, this rounding control.
    Case fpu_case(const std::string& name, unsigned rounding = 0)
    {
        Case c = start(name, {0xD9});
        c.instr = mem(0xD9, 5, slot(15));
        // 0x27F masks all exceptions and selects 53-bit precision; bits 10 and 11 take the
        // rounding mode: 0 nearest, 1 down, 2 up, 3 toward zero. Rounding 3, for example, gives
        // 0xE7F.
        put<uint16_t>(slot(15), static_cast<uint16_t>(0x27F | rounding << 10));
        c.steps = 1;
        // Most cases leave nothing meaningful in EAX. Tests that end with FNSTSW AX set this mask
        // to the status bits they want compared.
        c.eax_mask = 0;
        return c;
    }

    // Results the double model cannot reproduce: denormal results, which the
    // hardware rounds once in its wider exponent range and the model twice.
    static bool denormal(double v) { return v != 0 && std::fabs(v) < DBL_MIN; }
};

TEST_F(X87, ArithmeticWithMemoryAndRegisterOperands)
{
    for (int n = 0; n < 3000; ++n) {
        // These are values of the ModRM reg field: add, multiply, subtract, reversed subtract,
        // divide, reversed divide. Fields 2 and 3 are the compares, which have their own test.
        const unsigned op = std::array<unsigned, 6>{0, 1, 4, 5, 6, 7}[below(6)];
        const double a = number(), b = number();
        // Computed only to decide whether the draw is usable; the comparison itself is between the
        // model and the host. A skipped draw still counts as one of the 3000 rounds.
        double expected;
        switch (op) {
        case 0: expected = a + b; break;
        case 1: expected = a * b; break;
        case 4: expected = a - b; break;
        case 5: expected = b - a; break;
        case 6: expected = a / b; break;
        default: expected = b / a; break;
        }
        if (denormal(expected) || denormal(static_cast<float>(b)))
            continue;
        const int form = static_cast<int>(below(6));
        Case c = fpu_case("x87 arithmetic op " + std::to_string(op) + " form " + std::to_string(form));
        put(slot(0), a);
        put(slot(1), b);
        put(slot(2), static_cast<float>(b));
        const uint8_t i = static_cast<uint8_t>(1 + below(3));
        switch (form) {
        case 0: // D8 m32real
            // The instruction reads b as a float, so b must survive that conversion unchanged for
            // the expected value above to describe it. 0.49999999999999994 would turn into 0.5 and
            // is skipped.
            if (denormal(static_cast<float>(b)) || static_cast<double>(static_cast<float>(b)) != b)
                continue;
            c.more = {fld(slot(0)), mem(0xD8, static_cast<uint8_t>(op), slot(2))};
            break;
        case 1: // DC m64real
            c.more = {fld(slot(0)), mem(0xDC, static_cast<uint8_t>(op), slot(1))};
            break;
        case 2: // D8 ST(0) <- ST(0) op ST(i): b sits in ST(i)
            // b goes in first, then i - 1 fillers, then a. With i = 3 the stack from the top is a,
            // filler, filler, b, so ST(3) is b.
            c.more = {fld(slot(1))};
            for (uint8_t k = 1; k < i; ++k)
                c.more.push_back(fld(slot(3)));
            c.more.push_back(fld(slot(0)));
            c.more.push_back(reg(0xD8, static_cast<uint8_t>(op), i));
            break;
        case 3: // DC ST(i) <- ST(i) op' ST(0)
            // The same layout with the roles exchanged: b is on top and a sits in ST(i), where the
            // result also lands. In these register forms fields 4 and 5 swap direction, as do 6
            // and 7: DC /5 computes ST(i) - ST(0).
            c.more = {fld(slot(0))};
            for (uint8_t k = 1; k < i; ++k)
                c.more.push_back(fld(slot(3)));
            c.more.push_back(fld(slot(1)));
            c.more.push_back(reg(0xDC, static_cast<uint8_t>(op), i));
            break;
        case 4: // DE: the same and pop
            // The result is written to ST(1) and the pop makes it ST(0), so one store empties the
            // stack.
            c.more = {fld(slot(0)), fld(slot(1)), reg(0xDE, static_cast<uint8_t>(op), 1)};
            break;
        default: // DA/DE integer operands
            // Random integers take the place of b here. DA reads 32 bits and DE reads 16 from
            // whichever slot is drawn.
            put<int32_t>(slot(5), static_cast<int32_t>(rng_()));
            put<int16_t>(slot(6), static_cast<int16_t>(rng_()));
            c.more = {fld(slot(0)), mem(chance(2) ? 0xDA : 0xDE, static_cast<uint8_t>(op), chance(2) ? slot(5) : slot(6))};
            break;
        }
        // The fillers loaded in forms 2 and 3. The instructions above hold only the address, so it
        // is enough that the value is written before check runs.
        put(slot(3), 0.0);
        // Store whatever the stack holds.
        const unsigned depth = form == 2 || form == 3 ? i + 1 : 1;
        // Storing the whole depth shows that the untouched registers kept their values too. At
        // most four results go to slots 7 to 10, clear of the operands in slots 0 to 6.
        for (unsigned k = 0; k < depth; ++k)
            c.more.push_back(fstp(slot(7 + k)));
        c.more.push_back(fninit());
        check(c);
    }
}

TEST_F(X87, ComparesSetTheConditionCodes)
{
    for (int n = 0; n < 2000; ++n) {
        // Two independent draws are seldom equal, so b is sometimes made a copy of a to exercise
        // the equal result, or the unordered one when a is a NaN.
        const double a = maybe_nan(), b = chance(5) ? a : maybe_nan();
        put(slot(0), a);
        put(slot(1), b);
        put(slot(2), static_cast<float>(b));
        // Converting a NaN or an out-of-range double to an integer is undefined in C++. The test b
        // == b rejects NaNs and the limits 2e9 and 3e4 lie inside the 32-bit and 16-bit ranges;
        // other values are replaced by 1 and -1.
        put<int32_t>(slot(3), static_cast<int32_t>(b == b && std::fabs(b) < 2e9 ? b : 1));
        put<int16_t>(slot(4), static_cast<int16_t>(b == b && std::fabs(b) < 3e4 ? b : -1));
        const unsigned form = below(10);
        Case c = fpu_case("x87 compare form " + std::to_string(form));
        // Including TOP checks the number of pops as well. After two loads TOP is 6; FCOM leaves
        // it there, FCOMP makes it 7 and FCOMPP brings it back to 0.
        c.eax_mask = conditions_and_top;
        switch (form) {
        // b is loaded first, so a is ST(0) and b is ST(1) in all the two-register forms.
        case 0: c.more = {fld(slot(1)), fld(slot(0)), reg(0xD8, 2, 1)}; break;      // FCOM ST(1)
        case 1: c.more = {fld(slot(1)), fld(slot(0)), reg(0xD8, 3, 1)}; break;      // FCOMP ST(1)
        case 2: c.more = {fld(slot(1)), fld(slot(0)), reg(0xDD, 4, 1)}; break;      // FUCOM ST(1)
        case 3: c.more = {fld(slot(1)), fld(slot(0)), reg(0xDE, 3, 1)}; break;      // FCOMPP
        case 4: c.more = {fld(slot(1)), fld(slot(0)), reg(0xDA, 5, 1)}; break;      // FUCOMPP
        case 5: c.more = {fld(slot(0)), reg(0xD9, 4, 4)}; break;                    // FTST
        case 6: c.more = {fld(slot(0)), mem(0xDC, 2, slot(1))}; break;              // FCOM m64real
        case 7: c.more = {fld(slot(0)), mem(0xD8, 3, slot(2))}; break;              // FCOMP m32real
        case 8: c.more = {fld(slot(0)), mem(0xDA, 2, slot(3))}; break;              // FICOM m32int
        default: c.more = {fld(slot(0)), mem(0xDE, 3, slot(4))}; break;             // FICOMP m16int
        }
        // The status word has to be read before FNINIT, which clears it. Operands still on the
        // stack need no store, since FNINIT also marks every register empty.
        c.more.push_back(fnstsw_ax());
        c.more.push_back(fninit());
        check(c);
    }
}

TEST_F(X87, IntegerLoadsAndStoresInEveryRoundingMode)
{
    for (int n = 0; n < 3000; ++n) {
        const unsigned rounding = below(4);
        // Dividing a 32-bit integer by 2, 4, 8 or 16 often gives an exact half, where the rounding
        // modes part: 2.5 stores as 2 to nearest, down and toward zero, but as 3 upward. The other
        // branch brings NaNs, infinities and, through the factor 1e5, more values too large for
        // the integer formats.
        const double v = chance(3) ? std::ldexp(static_cast<double>(static_cast<int32_t>(rng_())), -static_cast<int>(below(4)) - 1)
                                   : maybe_nan() * (chance(2) ? 1.0 : 1e5);
        put(slot(0), v);
        put<int16_t>(slot(1), static_cast<int16_t>(rng_()));
        put<int32_t>(slot(2), static_cast<int32_t>(rng_()));
        put<int64_t>(slot(3), static_cast<int64_t>(uint64_t{rng_()} << 32 | rng_()));
        // A known pattern under the result: the bytes beyond a 2-byte or 4-byte store must still
        // hold it afterwards.
        put<uint64_t>(slot(4), 0xAAAAAAAAAAAAAAAAull);
        unsigned form = below(12);
        // The hardware keeps all 64 bits of the integer on the stack and rounds at the FSTP, so
        // the two agree only when both round to nearest. A 32-bit integer fits a double exactly,
        // which makes form 9 a valid substitute in every mode.
        if (form == 10 && rounding != 0)
            form = 9; // the model rounds a 64-bit integer load to nearest, whatever the control says
        Case c = fpu_case("x87 integer form " + std::to_string(form) + " rounding " + std::to_string(rounding), rounding);
        switch (form) {
        case 0: c.more = {fld(slot(0)), mem(0xDF, 3, slot(4))}; break; // FISTP m16int
        case 1: c.more = {fld(slot(0)), mem(0xDB, 3, slot(4))}; break; // FISTP m32int
        case 2: c.more = {fld(slot(0)), mem(0xDF, 7, slot(4))}; break; // FISTP m64int
        // FIST does not pop, so the value is still on the stack and goes to slot 5. The FISTP and
        // FISTTP forms leave nothing behind to store.
        case 3: c.more = {fld(slot(0)), mem(0xDF, 2, slot(4)), fstp(slot(5))}; break; // FIST m16int
        case 4: c.more = {fld(slot(0)), mem(0xDB, 2, slot(4)), fstp(slot(5))}; break; // FIST m32int
        case 5: c.more = {fld(slot(0)), mem(0xDF, 1, slot(4))}; break; // FISTTP m16int
        case 6: c.more = {fld(slot(0)), mem(0xDB, 1, slot(4))}; break; // FISTTP m32int
        case 7: c.more = {fld(slot(0)), mem(0xDD, 1, slot(4))}; break; // FISTTP m64int
        case 8: c.more = {mem(0xDF, 0, slot(1)), fstp(slot(4))}; break; // FILD m16int
        case 9: c.more = {mem(0xDB, 0, slot(2)), fstp(slot(4))}; break; // FILD m32int
        case 10: c.more = {mem(0xDF, 5, slot(3)), fstp(slot(4))}; break; // FILD m64int
        // FRNDINT rounds in place by the control word and leaves a floating-point value, hence the
        // store as a double.
        default: c.more = {fld(slot(0)), reg(0xD9, 7, 4), fstp(slot(4))}; break; // FRNDINT
        }
        c.more.push_back(fninit());
        check(c);
    }
}

TEST_F(X87, ExtendedRealConversions)
{
    for (int n = 0; n < 2000; ++n) {
        Case c = fpu_case("x87 m80");
        // One direction widens a double to 80 bits, the other narrows an 80-bit value to a double.
        if (chance(2)) {
            const double v = maybe_nan();
            put(slot(0), v);
            c.more = {fld(slot(0)), mem(0xDB, 7, slot(1))}; // FSTP m80real
        } else {
            // An extended value within the double range (or a special one).
            uint64_t significand = uint64_t{rng_()} << 32 | rng_() | 0x8000000000000000ull;
            // Exponents within about 1000 of the bias stay inside the double range, which reaches
            // from -1022 to 1023, so narrowing neither overflows nor gives a denormal. The top
            // significand bit is set above because this format stores the integer bit explicitly.
            unsigned exponent = 16383 - 1000 + below(2000);
            if (chance(8)) {
                // With the largest exponent, a significand of only the integer bit is an infinity;
                // the next bit set as well makes it a quiet NaN.
                exponent = 0x7FFF;
                significand = chance(2) ? 0x8000000000000000ull : 0xC000000000000000ull;
            } else if (chance(8)) {
                exponent = 0;
                significand = 0;
            }
            put(slot(0), significand);
            // The significand fills the low 8 bytes and the sign and exponent the 2 bytes after
            // it.
            put<uint16_t>(slot(0) + 8, static_cast<uint16_t>(exponent | (chance(2) ? 0x8000 : 0)));
            c.more = {mem(0xDB, 5, slot(0)), fstp(slot(1))}; // FLD m80real, FSTP m64real
        }
        c.more.push_back(fninit());
        check(c);
    }
}

TEST_F(X87, StackAndSignOperations)
{
    for (int n = 0; n < 2000; ++n) {
        const double a = maybe_nan(), b = maybe_nan();
        put(slot(0), a);
        put(slot(1), b);
        const uint8_t i = static_cast<uint8_t>(below(2) + 1);
        const unsigned form = below(11);
        Case c = fpu_case("x87 stack form " + std::to_string(form));
        c.eax_mask = conditions_and_top;
        // Three loads: a ends up in ST(0), and b in both ST(1) and ST(2), so either value of i
        // selects a register that holds b.
        const std::vector<TestInstr> two = {fld(slot(1)), fld(slot(1)), fld(slot(0))};
        switch (form) {
        case 0: c.more = two; c.more.push_back(reg(0xD9, 1, i)); break;       // FXCH ST(i)
        case 1: c.more = two; c.more.push_back(reg(0xDD, 2, i)); break;       // FST ST(i)
        case 2: c.more = two; c.more.push_back(reg(0xDD, 3, i)); break;       // FSTP ST(i)
        case 3: c.more = two; c.more.push_back(reg(0xD9, 0, i)); break;       // FLD ST(i)
        case 4: c.more = {fld(slot(0)), reg(0xD9, 4, 0)}; break;              // FCHS
        case 5: c.more = {fld(slot(0)), reg(0xD9, 4, 1)}; break;              // FABS
        case 6: c.more = {fld(slot(0)), reg(0xD9, 7, 2)}; c.eax_mask &= ~0x200u; break; // FSQRT (C1: rounded up)
        case 7: c.more = {fld(slot(0)), reg(0xD9, 4, 5)}; break;              // FXAM
        // C1 is left out of the mask: FXAM copies the sign of the register into it, and an empty
        // register may hold anything.
        case 8: c.more = {reg(0xD9, 4, 5)}; c.eax_mask = 0x4500 | 0x3800; break; // FXAM of an empty register
        case 9: c.more = two; c.more.push_back(reg(0xD9, 6, 6)); c.more.push_back(reg(0xD9, 6, 7)); break; // FDECSTP, FINCSTP
        default: c.more = two; c.more.push_back(reg(0xD9, 1, i)); c.more.push_back(reg(0xDE, 0, 1)); // FXCH, FADDP
            // C1 reports whether the sum was rounded up, as for FSQRT, and is not compared.
            c.eax_mask &= ~0x200u;
            if (std::isnan(a) || std::isnan(b) || denormal(a + b))
                continue;
            break;
        }
        // Read before the stores, because each FSTP pops and so changes TOP, and may change C1 as
        // well.
        c.more.push_back(fnstsw_ax());
        // Store the rest of the stack: as many as were loaded, less the pops.
        const unsigned depth = form == 8 ? 0 : form >= 4 && form <= 7 ? 1 : form == 2 ? 2 : form == 3 ? 4 : form == 10 ? 2 : 3;
        for (unsigned k = 0; k < depth; ++k)
            c.more.push_back(fstp(slot(4 + k)));
        c.more.push_back(fninit());
        check(c);
    }
}

TEST_F(X87, ScaleRemainderAndExtract)
{
    for (int n = 0; n < 2000; ++n) {
        const unsigned form = below(3);
        Case c = fpu_case("x87 form " + std::to_string(form));
        c.eax_mask = conditions_and_top;
        const double x = number();
        // A draw rejected here or below is dropped before check, so fewer than 2000 cases run.
        if (!std::isfinite(x) || x == 0)
            continue;
        put(slot(0), x);
        if (form == 0) { // FSCALE
            // The scale runs from -100 to 99, sometimes with 0.75 added, because FSCALE truncates
            // toward zero: -100 + 0.75 = -99.25 scales by 2^-99. The expected value serves only to
            // skip denormal and overflowing results.
            const double scale = static_cast<double>(static_cast<int>(below(200)) - 100) + (chance(2) ? 0.75 : 0);
            const double r = std::ldexp(x, static_cast<int>(std::trunc(scale)));
            if (denormal(r) || !std::isfinite(r))
                continue;
            put(slot(1), scale);
            c.more = {fld(slot(1)), fld(slot(0)), reg(0xD9, 7, 5)};
        } else if (form == 1) { // FPREM, within one reduction step
            const double y = number();
            // One FPREM finishes when the exponents of the operands differ by less than 64. A
            // quotient of at most 1e15, just under 2^50, stays well within that.
            if (!std::isfinite(y) || y == 0 || std::fabs(x / y) > 1e15)
                continue;
            put(slot(1), y);
            c.more = {fld(slot(1)), fld(slot(0)), reg(0xD9, 7, 0)};
        } else { // FXTRACT
            // The exponent replaces x and the significand is pushed above it.
            c.more = {fld(slot(0)), reg(0xD9, 6, 4)};
        }
        c.more.push_back(fnstsw_ax());
        // Each of the three forms leaves two values: FSCALE and FPREM keep their second operand in
        // ST(1), and FXTRACT has split one value into two.
        c.more.push_back(fstp(slot(4)));
        c.more.push_back(fstp(slot(5)));
        c.more.push_back(fninit());
        check(c);
    }
}

// 2^x - 1 and log2(x + 1) near zero, where computing them through 2^x and
// x + 1 loses the argument's precision: within a few units in the last place.
TEST_F(X87, ExponentAndLogarithmKeepSmallArguments)
{
    for (int n = 0; n < 1000; ++n) {
        const bool exponent = n % 2 == 0;
        // The first two rounds use fixed arguments. Later ones take a fraction in (0, 1] and scale
        // it down by up to 2^39, so many arguments are tiny while none exceeds the limit of 1 in
        // magnitude that F2XM1 accepts.
        double x = n < 2 ? (exponent ? 0.0034 : 0.001)
                         : std::ldexp(static_cast<double>(rng_() % 1000000 + 1) / 1000000.0, -static_cast<int>(below(40)));
        if (chance(2))
            x = -x;
        // FYL2XP1 is defined down to sqrt(2)/2 - 1, about -0.2929, so lower arguments are dropped.
        // F2XM1 takes them down to -1.
        if (!exponent && x < -0.29)
            continue;
        const double y = n < 2 ? 1.0 : static_cast<double>(static_cast<int32_t>(rng_() % 2001) - 1000) / 7.0;
        put(slot(0), x);
        put(slot(1), y);
        Case c = fpu_case(exponent ? "F2XM1" : "FYL2XP1");
        if (exponent)
            c.more = {fld(slot(0)), reg(0xD9, 6, 0)};
        else
            c.more = {fld(slot(1)), fld(slot(0)), reg(0xD9, 7, 1)};
        c.more.push_back(fstp(slot(4)));
        c.more.push_back(fninit());
        // The processor and the model compute these functions by different methods, so the stored
        // result may differ in its last bits. The other tests in this file ask for no such
        // tolerance.
        c.near_doubles = {slot(4)};
        c.ulps = 2;
        check(c);
    }
}

} // namespace
} // namespace qln::machine
