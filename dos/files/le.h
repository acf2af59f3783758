// Little-endian reads from byte buffers.
#pragma once

#include <cstdint>

namespace qln::dos {

inline uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t le32(const uint8_t* p)
{
    // Each byte is widened first: as a promoted int, a top byte of 0x80 or more would shift into
    // the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

} // namespace qln::dos
