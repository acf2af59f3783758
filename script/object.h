// A game object record as the script functions see it: a host copy of the
// guest's 264 bytes (and of its 40-byte sub-record), changed by the
// interpreter and written back by whoever read it.
#pragma once

#include <array>
#include <cstdint>

namespace qln::script {

// The game's records are little-endian.
inline uint32_t load_le32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint16_t load_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline void store_le32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void store_le16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

struct Object {
    static constexpr uint32_t size = 264;
    static constexpr uint32_t sub_size = 40;
    static constexpr uint32_t sub_pointer = 68; // the dword with the sub-record's address

    std::array<uint8_t, size> data{};   // read and changed by native code
    std::array<uint8_t, size> before{}; // as read from the guest
    std::array<uint8_t, sub_size> sub{};
    bool has_sub = false;

    int32_t i32(uint32_t offset) const { return static_cast<int32_t>(load_le32(&data[offset])); }
    void set_i32(uint32_t offset, int32_t value) { store_le32(&data[offset], static_cast<uint32_t>(value)); }
    int16_t i16(uint32_t offset) const { return static_cast<int16_t>(load_le16(&data[offset])); }
};

} // namespace qln::script
