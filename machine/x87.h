// The x87 unit's state. Registers are host doubles: 80-bit values exist only
// in memory and are converted at the boundary.
#pragma once

#include <array>
#include <cstdint>

namespace qln::machine {

struct Fpu {
    static constexpr uint16_t C0 = 0x100, C1 = 0x200, C2 = 0x400, C3 = 0x4000;
    static constexpr uint16_t conditions = C0 | C1 | C2 | C3;

    std::array<double, 8> registers{}; // physical registers; ST(i) is (top + i) & 7
    uint16_t control = 0x37F;          // only the rounding control (bits 10-11) is read
    uint16_t status = 0;               // condition bits; TOP is kept in top
    // Per physical register, whether it is empty: a flag each, so that a
    // push or a pop stores one rather than changing a shared byte, which
    // would make each wait for the one before.
    std::array<bool, 8> empty_registers{true, true, true, true, true, true, true, true};
    unsigned top = 0;

    double& st(unsigned i) { return registers[(top + i) & 7]; }
    double st(unsigned i) const { return registers[(top + i) & 7]; }
    bool empty(unsigned i) const { return empty_registers[(top + i) & 7]; }
    void set_empty(unsigned i, bool empty) { empty_registers[(top + i) & 7] = empty; }
    // Bit i set: physical register i is empty.
    uint8_t tags() const
    {
        unsigned bits = 0;
        for (unsigned r = 0; r < 8; ++r)
            bits |= unsigned{empty_registers[r]} << r;
        return static_cast<uint8_t>(bits);
    }
    void set_tags(uint8_t bits)
    {
        for (unsigned r = 0; r < 8; ++r)
            empty_registers[r] = (bits >> r) & 1;
    }
    void push(double value)
    {
        top = (top - 1) & 7;
        st(0) = value;
        set_empty(0, false);
    }
    void pop()
    {
        set_empty(0, true);
        top = (top + 1) & 7;
    }
    void set_conditions(uint16_t bits) { status = static_cast<uint16_t>((status & ~conditions) | bits); }
    unsigned rounding() const { return (control >> 10) & 3; }

    // As the guest sees them.
    uint16_t status_word() const { return static_cast<uint16_t>((status & 0xC7FF) | top << 11); }
    uint16_t tag_word() const
    {
        uint16_t word = 0;
        for (unsigned r = 0; r < 8; ++r)
            if (empty_registers[r])
                word = static_cast<uint16_t>(word | 3u << (2 * r));
        return word;
    }
    void init()
    {
        control = 0x37F;
        status = 0;
        set_tags(0xFF);
        top = 0;
    }
};

// 80-bit extended reals in memory, as ten little-endian bytes.
double from_extended(const uint8_t* bytes);
void to_extended(double value, uint8_t* bytes);

} // namespace qln::machine
