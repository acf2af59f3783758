// Raw deflate (RFC 1951) decoding, no zlib or gzip wrapper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qln::dos {

// Decodes one deflate stream into output (emptied first). expected is the
// output length the caller knows, or 0 for unknown; a different length fails.
bool inflate(const uint8_t* input, size_t length, std::vector<uint8_t>& output, size_t expected);

} // namespace qln::dos
