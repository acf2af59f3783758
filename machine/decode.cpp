// The instruction step: prefixes, opcode, ModRM/SIB operand and immediates,
// then the handler from the opcode table.
#include "machine/cpu.h"

#include <cstdio>

namespace qln::machine {

// Points the fetch window at the host bytes behind CS:EIP. It stops at the end of the guest page,
// because the next page may lie elsewhere in host memory; a page that is not there leaves the
// window empty.
void Cpu::refresh_fetch()
{
    const uint32_t linear = seg[CS].base + eip;
    const uint8_t* page = memory_.page_table()[linear >> 12];
    if (!page) {
        fetch_start_ = fetch_next_ = fetch_end_ = nullptr;
        return;
    }
    fetch_start_ = fetch_next_ = page + (linear & 0xFFF);
    fetch_end_ = page + page_size;
    // Pairs with fetch_start_: step adds the bytes consumed to this to see whether the window
    // still fits EIP.
    fetch_eip_ = eip;
}

// Splits the operand into base, index, scale and displacement, and picks its segment. Bytes 45 08
// give mod 1, reg 0, rm 5: EBP + 8 in SS. The SIB byte has to be read before the displacement that
// follows it.
void Cpu::decode_modrm(Instr& i)
{
    const uint8_t m = fetch8();
    i.mod = m >> 6;
    i.reg = (m >> 3) & 7;
    i.rm = m & 7;
    if (i.mod == 3)
        return;
    uint8_t segment = DS;
    if (i.address_size == 4) {
        if (i.rm == 4) {
            const uint8_t sib = fetch8();
            const uint8_t base = sib & 7, index = (sib >> 3) & 7;
            i.scale = sib >> 6;
            i.index = index == 4 ? no_reg : index;
            // Base 5 means EBP except with mod 0, where a disp32 replaces it: SIB 8D is then ECX *
            // 4 + disp32, in DS.
            if (base == 5 && i.mod == 0) {
                i.disp = fetch32();
            } else {
                i.base = base;
                if (base == ESP || base == EBP)
                    segment = SS;
            }
        } else if (i.mod == 0 && i.rm == 5) {
            i.disp = fetch32();
            // Compared as an offset, before the segment base is added.
            if (i.disp == watch_address)
                watched_access();
        } else {
            i.base = i.rm;
            if (i.rm == EBP)
                segment = SS;
        }
        // Mod 0 adds nothing to what was read above. A disp8 is sign-extended, so F8 becomes
        // FFFFFFF8 and the address sum wraps to 8 below the base.
        if (i.mod == 1)
            i.disp = static_cast<uint32_t>(static_cast<int8_t>(fetch8()));
        else if (i.mod == 2)
            i.disp = fetch32();
    } else {
        // BX+SI, BX+DI, BP+SI, BP+DI, SI, DI, BP, BX
        static constexpr uint8_t bases[8] = {EBX, EBX, EBP, EBP, no_reg, no_reg, EBP, EBX};
        static constexpr uint8_t indexes[8] = {ESI, EDI, ESI, EDI, ESI, EDI, no_reg, no_reg};
        // The slot of plain BP: with mod 0 it is a bare disp16 in DS instead.
        if (i.mod == 0 && i.rm == 6) {
            i.disp = fetch16();
        } else {
            i.base = bases[i.rm];
            i.index = indexes[i.rm];
            if (i.rm == 2 || i.rm == 3 || i.rm == 6)
                segment = SS;
        }
        if (i.mod == 1)
            i.disp = static_cast<uint32_t>(static_cast<int8_t>(fetch8()));
        else if (i.mod == 2)
            i.disp = fetch16();
    }
    // A prefix beats the default, even the SS of a stack-based operand.
    i.segment = i.override_segment >= 0 ? static_cast<uint8_t>(i.override_segment) : segment;
}

void Cpu::step()
{
    static const OpcodeTables& tables = opcode_tables();
    Instr i;
    start_ = i.start = eip;
    // Straight-line code goes on in the same window; a jump, or EIP changed from outside, drops
    // it.
    if (eip != fetch_eip_ + static_cast<uint32_t>(fetch_next_ - fetch_start_))
        invalidate_fetch();

    uint8_t op;
    const OpcodeRow* row;
    // Prefixes may come in any order, and the last of a kind wins: 26 then 2E leaves CS.
    for (;;) {
        op = fetch8();
        row = &tables.one[op];
        if (!(row->format & F_Prefix)) [[likely]]
            break;
        switch (op) {
        case 0x26: i.override_segment = ES; break;
        case 0x2E: i.override_segment = CS; break;
        case 0x36: i.override_segment = SS; break;
        case 0x3E: i.override_segment = DS; break;
        case 0x64: i.override_segment = FS; break;
        case 0x65: i.override_segment = GS; break;
        case 0x66: i.operand_size = 2; break;
        case 0x67: i.address_size = 2; break;
        case 0xF2: i.repeat = 2; break;
        case 0xF3: i.repeat = 3; break;
        default: break; // F0 LOCK
        }
    }
    if (op == 0x0F) {
        op = fetch8();
        row = &tables.two[op];
        if (!row->h32) {
            char text[48];
            std::snprintf(text, sizeof text, "unsupported instruction 0f %02x", op);
            fail(text);
        }
    } else if (!row->h32) {
        char text[48];
        std::snprintf(text, sizeof text, "unsupported instruction %02x", op);
        fail(text);
    }
    i.opcode = op;
    // Instructions without a ModRM byte, such as the moffs moves, get their override here.
    if (i.override_segment >= 0)
        i.segment = static_cast<uint8_t>(i.override_segment);

    const uint16_t format = row->format;
    if (format & F_ModRm)
        decode_modrm(i);
    // F_Test rows carry an immediate for reg 0 and 1 alone; reading one for the others would
    // swallow the next instruction's bytes. Hence ModRM is decoded first.
    if (!(format & F_Test) || i.reg < 2) {
        // The first format bit that matches decides. A 16-bit F_Jz is sign-extended for backward
        // jumps, a 16-bit F_Iz zero-extended.
        if (format & F_Ib)
            i.imm = fetch8();
        else if (format & (F_Ibs | F_Jb))
            i.imm = static_cast<uint32_t>(static_cast<int8_t>(fetch8()));
        else if (format & F_Iw)
            i.imm = fetch16();
        else if (format & F_Iz)
            i.imm = i.operand_size == 2 ? fetch16() : fetch32();
        else if (format & F_Jz)
            i.imm = i.operand_size == 2 ? static_cast<uint32_t>(static_cast<int16_t>(fetch16())) : fetch32();
        else if (format & F_Ap) {
            // A far pointer stores its offset before its selector.
            i.imm = i.operand_size == 2 ? fetch16() : fetch32();
            i.imm2 = fetch16();
        } else if (format & F_Ob) {
            // The address size sets the width of this offset, not the operand size.
            i.disp = i.address_size == 2 ? fetch16() : fetch32();
            if (i.disp == watch_address)
                watched_access();
        } else if (format & F_IwIb) {
            i.imm = fetch16();
            i.imm2 = fetch8();
        }
    }
    (i.operand_size == 2 ? row->h16 : row->h32)(*this, i);
}

} // namespace qln::machine
