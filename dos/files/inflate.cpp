/*
 * Decodes a raw deflate stream into a byte vector that also serves as the window for
 * back-references. Decoder::run takes one block after another; stored blocks are copied, while
 * fixed and dynamic ones build two Huffman tables and share the codes loop. Input bits come
 * through bits(), and output bytes go through put(), which enforces the length limit. Faults
 * inside the decoder are thrown as DecodeError and turned into false by inflate, which may leave
 * partial output behind.
 */
#include "dos/files/inflate.h"

#include <algorithm>
#include <array>

namespace qln::dos {
namespace {

// Deflate codes are at most 15 bits long. The 288 symbols are those of the fixed literal table,
// and also the most a dynamic block can announce (31 + 257).
constexpr int max_bits = 15;
constexpr int max_literal_codes = 288;
constexpr int max_distance_codes = 30;

struct DecodeError {};

// Canonical Huffman code: how many codes of each length, symbols by code.
struct Huffman {
    // The symbols are sorted by code length, then by value, so the counts alone tell where each
    // length's group starts. Symbols of length 0 are unused and left out.
    std::array<uint16_t, max_bits + 1> count{};
    std::array<uint16_t, max_literal_codes> symbol{};

    // False when the lengths over-subscribe the code space; an incomplete
    // code is accepted (its missing codes simply never decode).
    bool build(const uint8_t* lengths, int n)
    {
        count.fill(0);
        for (int s = 0; s < n; ++s)
            ++count[lengths[s]];
        // left is the number of codes still free at this length, doubling with each added bit.
        // Lengths 1, 2, 2 give 1 and then 0, a complete code; lengths 1, 1, 1 give -1 and are
        // refused.
        int left = 1;
        for (int len = 1; len <= max_bits; ++len) {
            left <<= 1;
            left -= count[len];
            if (left < 0)
                return false;
        }
        // Each offset is the first slot for its length. For lengths {2, 1, 2} the offsets are 0
        // for length 1 and 1 for length 2, so symbol becomes 1, 0, 2.
        std::array<uint16_t, max_bits + 1> offset{};
        for (int len = 1; len < max_bits; ++len)
            offset[len + 1] = static_cast<uint16_t>(offset[len] + count[len]);
        for (int s = 0; s < n; ++s)
            if (lengths[s] != 0)
                symbol[offset[lengths[s]]++] = static_cast<uint16_t>(s);
        return true;
    }
};

class Decoder {
public:
    Decoder(const uint8_t* input, size_t length, std::vector<uint8_t>& output, size_t limit)
        : in_(input), length_(length), out_(output), limit_(limit) {}

    void run()
    {
        bool last;
        do {
            last = bits(1);
            switch (bits(2)) {
            case 0: stored(); break;
            case 1: fixed(); break;
            case 2: dynamic(); break;
            default: throw DecodeError{};
            }
        } while (!last);
    }

private:
    // Takes bits from the low end of each byte and keeps fewer than 8 over for the next call. A
    // first byte of 0x05 yields bits(1) = 1 and bits(2) = 2, a last block with dynamic codes. A
    // need of 0 returns 0 without touching the input.
    uint32_t bits(int need)
    {
        uint32_t value = bit_buffer_;
        while (bit_count_ < need) {
            if (position_ >= length_)
                throw DecodeError{};
            value |= uint32_t{in_[position_++]} << bit_count_;
            bit_count_ += 8;
        }
        bit_buffer_ = value >> need;
        bit_count_ -= need;
        return value & ((1u << need) - 1);
    }

    void put(uint8_t byte)
    {
        // Past the length the caller expects the result is a failure anyway;
        // stopping here keeps a hostile stream from growing the output.
        if (out_.size() >= limit_)
            throw DecodeError{};
        out_.push_back(byte);
    }

    void stored()
    {
        // Stored data starts on a byte boundary. Less than one byte is ever held back, so clearing
        // the buffer skips just the rest of the current byte.
        bit_buffer_ = 0;
        bit_count_ = 0;
        // position_ never exceeds length_, so this subtraction cannot wrap around.
        if (length_ - position_ < 4)
            throw DecodeError{};
        const size_t len = in_[position_] | in_[position_ + 1] << 8;
        position_ += 4; // NLEN is not checked
        if (length_ - position_ < len)
            throw DecodeError{};
        for (size_t i = 0; i < len; ++i)
            put(in_[position_ + i]);
        position_ += len;
    }

    int decode(const Huffman& h)
    {
        // Huffman codes arrive highest bit first, so the code grows one bit at a time. first is
        // the lowest code of the current length and index its slot in symbol. With lengths {2, 1,
        // 2}, bits 1 and 0 fail at length 1, then give code 2, first 2, index 1: symbol[1], which
        // is 0.
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= max_bits; ++len) {
            code |= static_cast<int>(bits(1));
            const int count = h.count[len];
            if (code - count < first)
                return h.symbol[index + (code - first)];
            index += count;
            first += count;
            first <<= 1;
            code <<= 1;
        }
        // Only an incomplete code gets here, when 15 bits matched nothing.
        throw DecodeError{};
    }

    void codes(const Huffman& lengths, const Huffman& distances)
    {
        static constexpr uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                     31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static constexpr uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        static constexpr uint16_t distance_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                                       33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                                       1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        static constexpr uint8_t distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
        for (;;) {
            int symbol = decode(lengths);
            if (symbol < 256) {
                put(static_cast<uint8_t>(symbol));
                continue;
            }
            if (symbol == 256)
                return;
            symbol -= 257;
            // Symbols 286 and 287 have codes in the fixed table but stand for no length.
            if (symbol >= 29)
                throw DecodeError{};
            // Symbol 266 becomes 9, with base 13 and one extra bit, so the length is 13 or 14.
            const size_t len = length_base[symbol] + bits(length_extra[symbol]);
            const int d = decode(distances);
            if (d > 29)
                throw DecodeError{};
            const size_t distance = distance_base[d] + bits(distance_extra[d]);
            // A distance counts back from the end of the output and must not reach before its
            // start. Distance 1 with length 5 repeats the last byte five times.
            if (distance > out_.size())
                throw DecodeError{};
            // One byte at a time: a copy may overlap its own output.
            for (size_t i = 0; i < len; ++i)
                put(out_[out_.size() - distance]);
        }
    }

    void fixed()
    {
        struct Tables {
            Huffman lengths, distances;
            Tables()
            {
                uint8_t l[max_literal_codes];
                std::fill(l, l + 144, 8);
                std::fill(l + 144, l + 256, 9);
                std::fill(l + 256, l + 280, 7);
                std::fill(l + 280, l + 288, 8);
                lengths.build(l, max_literal_codes);
                std::fill(l, l + max_distance_codes, 5);
                distances.build(l, max_distance_codes);
            }
        };
        // Built once, on the first fixed block, then shared by all decoders. The 30 distance codes
        // of 5 bits leave two unused, which build accepts.
        static const Tables tables;
        codes(tables.lengths, tables.distances);
    }

    void dynamic()
    {
        // Lengths are sent in this order so that a block can omit the tail; omitted ones stay 0.
        // With ncode 4, only 16, 17, 18 and 0 are set.
        static constexpr uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        const int nlen = static_cast<int>(bits(5)) + 257;
        const int ndist = static_cast<int>(bits(5)) + 1;
        const int ncode = static_cast<int>(bits(4)) + 4;
        // Room for the largest announced tables, 288 literal and 32 distance lengths. The first 19
        // places serve the code-length code until build has consumed them, and are then
        // overwritten.
        uint8_t lengths[max_literal_codes + 32] = {};
        for (int i = 0; i < ncode; ++i)
            lengths[order[i]] = static_cast<uint8_t>(bits(3));
        Huffman code_lengths;
        if (!code_lengths.build(lengths, 19))
            throw DecodeError{};

        const int total = nlen + ndist;
        // Both tables' lengths form one sequence, so a repeat may run from the literal lengths
        // into the distance lengths.
        for (int index = 0; index < total;) {
            int symbol = decode(code_lengths);
            if (symbol < 16) {
                lengths[index++] = static_cast<uint8_t>(symbol);
                continue;
            }
            uint8_t value = 0;
            int repeat;
            // 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros and 18 writes
            // 11 to 138.
            if (symbol == 16) {
                if (index == 0)
                    throw DecodeError{};
                value = lengths[index - 1];
                repeat = 3 + static_cast<int>(bits(2));
            } else if (symbol == 17) {
                repeat = 3 + static_cast<int>(bits(3));
            } else {
                repeat = 11 + static_cast<int>(bits(7));
            }
            if (index + repeat > total)
                throw DecodeError{};
            while (repeat--)
                lengths[index++] = value;
        }
        Huffman literal, distance;
        if (!literal.build(lengths, nlen) || !distance.build(lengths + nlen, ndist))
            throw DecodeError{};
        codes(literal, distance);
    }

    const uint8_t* in_;
    size_t length_;
    size_t position_ = 0;
    uint32_t bit_buffer_ = 0;
    int bit_count_ = 0;
    std::vector<uint8_t>& out_;
    size_t limit_;
};

} // namespace

bool inflate(const uint8_t* input, size_t length, std::vector<uint8_t>& output, size_t expected)
{
    output.clear();
    // Deflate cannot expand data beyond about 1032:1, so a stated length is
    // trusted for the reservation only as far as the input can justify.
    output.reserve(std::min(expected, length * 1032 + 258));
    const size_t limit = expected != 0 ? expected : SIZE_MAX;
    try {
        Decoder(input, length, output, limit).run();
    } catch (const DecodeError&) {
        return false;
    }
    // put already stops output that is too long, so this catches a stream that ended short.
    return expected == 0 || output.size() == expected;
}

} // namespace qln::dos
