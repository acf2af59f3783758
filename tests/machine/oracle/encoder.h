// One instruction described by its parts, encoded for the interpreter
// (32-bit code) and for the host processor (64-bit mode, where the same
// operation needs an address-size prefix, absolute addresses through SIB,
// GS for a segment with a base, and FF /0 /1 for INC and DEC).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qln::test {

constexpr uint8_t no_register = 8;

struct MemOperand {
    uint8_t base = no_register, index = no_register, scale = 0;
    uint32_t disp = 0;
    uint8_t disp_size = 0; // 0, 1 or 4 bytes
};

struct TestInstr {
    bool operand16 = false;
    uint8_t repeat = 0;   // 0, 0xF2 or 0xF3
    int segment = -1;     // an override, 0..5 in ES, CS, SS, DS, FS, GS order
    bool segment_has_base = true; // on the host, GS stands for a segment with a base
    std::vector<uint8_t> opcode;
    bool has_modrm = false;
    uint8_t reg = 0;        // ModRM reg field
    bool rm_is_register = true;
    uint8_t rm = 0;         // register operand
    MemOperand mem;         // memory operand
    std::vector<uint8_t> imm;
    bool addresses_memory = false; // string forms, XLAT, moffs: implicit addresses
};

std::vector<uint8_t> encode32(const TestInstr& t);
std::vector<uint8_t> encode64(const TestInstr& t);
std::string hex(const std::vector<uint8_t>& bytes);

} // namespace qln::test
