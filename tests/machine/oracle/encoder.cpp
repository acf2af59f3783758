/*
 * Turns an instruction described by its parts into machine code bytes, for 32-bit or 64-bit mode.
 * Both public encoders share one routine that appends to a single vector in a fixed order:
 * prefixes, opcode, ModRM with its SIB and displacement, then the immediate. The mode flag alone
 * makes the two results differ. No REX prefix is emitted as such, so register numbers must stay
 * within 0 to 7.
 */
#include "tests/machine/oracle/encoder.h"

#include <cstdio>

namespace qln::test {
namespace {

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void modrm(std::vector<uint8_t>& out, const TestInstr& t, bool long_mode)
{
    const uint8_t reg = static_cast<uint8_t>(t.reg << 3);
    if (t.rm_is_register) {
        out.push_back(static_cast<uint8_t>(0xC0 | reg | t.rm));
        return;
    }
    const MemOperand& m = t.mem;
    // Index 4 in a SIB byte means no index, so ESP cannot serve as one.
    const uint8_t index = m.index == no_register ? 4 : m.index;
    if (m.base == no_register) {
        if (m.index == no_register && !long_mode) {
            out.push_back(static_cast<uint8_t>(reg | 5)); // disp32
        } else {
            // SIB with no base: in 64-bit mode the plain disp32 form is RIP-relative.
            out.push_back(static_cast<uint8_t>(reg | 4));
            out.push_back(static_cast<uint8_t>(m.scale << 6 | index << 3 | 5));
        }
        put32(out, m.disp);
        return;
    }
    uint8_t mod = m.disp_size == 0 ? 0 : m.disp_size == 1 ? 1 : 2;
    if (mod == 0 && m.base == 5)
        mod = 1; // [EBP] needs a displacement
    // An rm of 4 announces a SIB byte, so ESP as a base needs one even without an index: [ESP]
    // with reg 0 becomes 04 24.
    if (m.index != no_register || m.base == 4) {
        out.push_back(static_cast<uint8_t>(mod << 6 | reg | 4));
        out.push_back(static_cast<uint8_t>(m.scale << 6 | index << 3 | m.base));
    } else {
        out.push_back(static_cast<uint8_t>(mod << 6 | reg | m.base));
    }
    if (mod == 1)
        out.push_back(static_cast<uint8_t>(m.disp));
    else if (mod == 2)
        put32(out, m.disp);
}

std::vector<uint8_t> encode(const TestInstr& t, bool long_mode)
{
    std::vector<uint8_t> out;
    static const uint8_t overrides[6] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65};
    if (t.segment >= 0)
        out.push_back(long_mode && t.segment_has_base ? 0x65 : overrides[t.segment]);
    if (t.operand16)
        out.push_back(0x66);
    if (long_mode && (t.addresses_memory || (t.has_modrm && !t.rm_is_register)))
        out.push_back(0x67);
    if (t.repeat)
        out.push_back(t.repeat);
    // The early return leaves the prefixes already written in front and replaces only the opcode:
    // 4B (DEC EBX) becomes FF CB.
    if (long_mode && t.opcode.size() == 1 && t.opcode[0] >= 0x40 && t.opcode[0] <= 0x4F) {
        // INC/DEC Zv are REX prefixes in 64-bit mode.
        out.push_back(0xFF);
        out.push_back(static_cast<uint8_t>((t.opcode[0] < 0x48 ? 0xC0 : 0xC8) | (t.opcode[0] & 7)));
        return out;
    }
    out.insert(out.end(), t.opcode.begin(), t.opcode.end());
    if (t.has_modrm)
        modrm(out, t, long_mode);
    out.insert(out.end(), t.imm.begin(), t.imm.end());
    return out;
}

} // namespace

std::vector<uint8_t> encode32(const TestInstr& t)
{
    return encode(t, false);
}

std::vector<uint8_t> encode64(const TestInstr& t)
{
    return encode(t, true);
}

std::string hex(const std::vector<uint8_t>& bytes)
{
    std::string s;
    // Two digits, a space and the terminating zero.
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02x ", v);
        s += b;
    }
    if (!s.empty())
        s.pop_back();
    return s;
}

} // namespace qln::test
