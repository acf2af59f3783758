// The program's own deflate decoder against zlib's encoder.
#include "dos/files/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

namespace qln::dos {
namespace {

// Window bits of -15 make zlib write a bare deflate stream without its header and checksum, the
// form that inflate takes. The checks are EXPECT because ASSERT cannot be used in a function that
// returns a value.
std::vector<uint8_t> zlib_deflate(const std::vector<uint8_t>& in, int level, int strategy)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    // deflateBound covers the worst case for these settings, so a single call with Z_FINISH can
    // reach the end of the stream.
    std::vector<uint8_t> out(deflateBound(&z, in.size()) + 64);
    // zlib declares next_in without const by default, but deflate only reads through it.
    z.next_in = const_cast<uint8_t*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

enum class Content { Random, Text, Runs };

// The same kind, size and seed give the same bytes on every run, since the standard fixes the
// output of mt19937. Each branch stops at size, so a word or run that would overshoot is cut off.
std::vector<uint8_t> make_content(Content kind, size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> data(size);
    static const std::string words[] = {"bridge ", "enterprise ", "away team ", "romulan ", "scan ", "\n"};
    for (size_t i = 0; i < size;) {
        switch (kind) {
        case Content::Random:
            data[i++] = static_cast<uint8_t>(random());
            break;
        case Content::Text:
            // The word is drawn once, before its characters are copied. The 6 must match the
            // number of words above.
            for (char c : words[random() % 6])
                if (i < size)
                    data[i++] = static_cast<uint8_t>(c);
            break;
        case Content::Runs: {
            // Long runs make matches at distance 1 that overlap their own output.
            const uint8_t value = static_cast<uint8_t>(random() % 4);
            // A run may have length 0; it then adds nothing and the outer loop draws again.
            for (size_t n = random() % 600; n > 0 && i < size; --n)
                data[i++] = value;
            break;
        }
        }
    }
    return data;
}

TEST(Inflate, DecodesWhatZlibEncodes)
{
    struct Strategy {
        int value;
        const char* name;
    };
    // Z_FIXED keeps to the fixed codes, Z_HUFFMAN_ONLY makes no matches, and Z_RLE makes matches
    // at distance 1 only. Together with level 0, which stores, they lead the decoder through
    // stored, fixed and dynamic blocks.
    const Strategy strategies[] = {{Z_DEFAULT_STRATEGY, "default"}, {Z_FIXED, "fixed"}, {Z_HUFFMAN_ONLY, "huffman"},
                                   {Z_RLE, "rle"}};
    // 70000 is more than one stored block can hold (65535) and more than the 32 KiB window, so
    // several stored blocks and a sliding window come into play. Size 0 still produces a stream
    // with an end.
    const size_t sizes[] = {0, 1, 5, 300, 70000};
    unsigned seed = 1;
    for (int level = 0; level <= 9; ++level)
        for (const Strategy& strategy : strategies)
            for (Content content : {Content::Random, Content::Text, Content::Runs})
                for (size_t size : sizes) {
                    SCOPED_TRACE("level " + std::to_string(level) + " " + strategy.name + " content " +
                                 std::to_string(static_cast<int>(content)) + " size " + std::to_string(size));
                    // Counting the seed up gives each combination its own data while keeping a
                    // failure repeatable.
                    const auto original = make_content(content, size, seed++);
                    const auto packed = zlib_deflate(original, level, strategy.value);
                    std::vector<uint8_t> out;
                    ASSERT_TRUE(inflate(packed.data(), packed.size(), out, original.size()));
                    ASSERT_EQ(out, original);
                    // An expected length of 0 means it is not known, so the final block alone ends
                    // the decoding. out still holds the first result here, and the comparison
                    // after it fails if inflate appends and does not replace.
                    ASSERT_TRUE(inflate(packed.data(), packed.size(), out, 0)) << "unknown length";
                    ASSERT_EQ(out, original);
                }
}

TEST(Inflate, DecodesSeveralMebibytes)
{
    for (Content content : {Content::Random, Content::Text, Content::Runs}) {
        // 5 MiB is 160 times the 32 KiB window, so distances have to stay right long after the
        // window has moved on.
        const auto original = make_content(content, 5 << 20, 99);
        for (int level : {1, 6, 9}) {
            const auto packed = zlib_deflate(original, level, Z_DEFAULT_STRATEGY);
            std::vector<uint8_t> out;
            ASSERT_TRUE(inflate(packed.data(), packed.size(), out, original.size()));
            ASSERT_TRUE(out == original);
        }
    }
}

// Writes deflate bit streams by hand for the error cases.
class BitWriter {
public:
    // Puts in the lowest bit first, as deflate wants for header fields and extra bits. bits(1, 1)
    // followed by bits(1, 2) gives the bits 1, 1, 0 and so a first byte of 0x03.
    void bits(uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i)
            bit((value >> i) & 1);
    }
    // Huffman codes go most significant bit first.
    void code(uint32_t value, int length)
    {
        for (int i = length - 1; i >= 0; --i)
            bit((value >> i) & 1);
    }
    // Leaves the rest of the current byte as zeros and continues on a byte boundary, as a stored
    // block does after its three header bits. With used_ at 0, a later bit opens a new byte.
    void byte(uint8_t b)
    {
        used_ = 0;
        out_.push_back(b);
    }
    std::vector<uint8_t> done() const { return out_; }

private:
    // used_ is the next free position in the last byte. At 0 there is no room, so a zero byte is
    // added first; a stream that ends mid-byte is thus padded with zeros.
    void bit(uint32_t b)
    {
        if (used_ == 0)
            out_.push_back(0);
        out_.back() = static_cast<uint8_t>(out_.back() | b << used_);
        used_ = (used_ + 1) % 8;
    }
    std::vector<uint8_t> out_;
    int used_ = 0;
};

// Fixed-code literal: 0x30 + byte in 8 bits for bytes below 144.
void fixed_literal(BitWriter& w, uint8_t byte)
{
    w.code(0x30 + byte, 8);
}

TEST(Inflate, StoredBlockIgnoresItsLengthComplement)
{
    BitWriter w;
    w.bits(1, 1); // final
    w.bits(0, 2); // stored
    // The first two bytes are the length, 3, low byte first. The next two would normally be its
    // complement 0xFFFC; they hold 0x1234 instead, and the block must decode all the same.
    for (int b : std::vector<int>{3, 0, 0x34, 0x12, 'a', 'b', 'c'})
        w.byte(b);
    std::vector<uint8_t> out;
    const auto in = w.done();
    ASSERT_TRUE(inflate(in.data(), in.size(), out, 3));
    EXPECT_EQ(std::string(out.begin(), out.end()), "abc");
}

TEST(Inflate, OverlappingCopyRepeatsItsOwnOutput)
{
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2); // fixed codes
    fixed_literal(w, 'x');
    fixed_literal(w, 'y');
    // Fixed codes for symbols 256 to 279 are seven bits and count up from 0, so 262 is 6. Lengths
    // start at 3 for symbol 257, which makes 262 a length of 8.
    w.code(0b0000110, 7); // length symbol 262: 8 bytes
    w.code(1, 5);         // distance 2
    w.code(0, 7);         // end of block
    std::vector<uint8_t> out;
    const auto in = w.done();
    ASSERT_TRUE(inflate(in.data(), in.size(), out, 10));
    // Two literals and a copy of 8 make 10 bytes. Only two bytes exist when the copy starts, so it
    // has to go forward byte by byte and read what it has just written.
    EXPECT_EQ(std::string(out.begin(), out.end()), "xyxyxyxyxy");
}

TEST(Inflate, FailsOnBrokenStreams)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> input;
        // The length handed to inflate, where 0 again means unknown. With 0 the stream itself has
        // to cause the failure.
        size_t expected;
    };
    std::vector<Case> cases;
    {
        BitWriter w;
        w.bits(1, 1);
        w.bits(3, 2);
        cases.push_back({"reserved block type", w.done(), 0});
    }
    {
        BitWriter w;
        w.bits(1, 1);
        w.bits(2, 2); // dynamic
        // The two zeros ask for the smallest tables, 257 literal and length codes and 1 distance
        // code.
        w.bits(0, 5);
        w.bits(0, 5);
        w.bits(0, 4);                  // four code-length codes: 16, 17, 18, 0
        for (uint32_t len : {1, 1, 0, 0}) // 16 and 17 get one bit each
            w.bits(len, 3);
        // Of two one-bit codes the lower symbol gets 0, so this bit is symbol 16, repeat the
        // previous length. Its two extra bits of 0 would mean three repeats.
        w.code(0, 1); // 16 first: nothing to repeat
        w.bits(0, 2);
        cases.push_back({"first length code is a repeat", w.done(), 0});
    }
    {
        BitWriter w;
        w.bits(1, 1);
        w.bits(1, 2);
        fixed_literal(w, 'a');
        w.code(0b0000001, 7); // length 3
        // One byte has been written, so a distance of 2 points one byte in front of the output.
        w.code(1, 5);         // distance 2, before the first byte
        w.code(0, 7);
        cases.push_back({"distance before the output", w.done(), 0});
    }
    {
        BitWriter w;
        w.bits(1, 1);
        w.bits(1, 2);
        fixed_literal(w, 'a');
        w.code(0b0000001, 7);
        // Fixed distance codes are five bits wide, so 30 can be written although deflate gives it
        // no distance.
        w.code(30, 5); // distance symbol 30 does not exist
        w.code(0, 7);
        cases.push_back({"distance symbol 30", w.done(), 0});
    }
    {
        BitWriter w;
        w.bits(1, 1);
        w.bits(2, 2);
        w.bits(0, 5);
        w.bits(0, 5);
        // 15 is added to 4, so all 19 code-length codes follow. One-bit codes leave room for two
        // symbols at most.
        w.bits(15, 4);
        for (int i = 0; i < 19; ++i)
            w.bits(1, 3); // nineteen codes of one bit over-subscribe the space
        cases.push_back({"over-subscribed code lengths", w.done(), 0});
    }
    {
        BitWriter w;
        w.bits(0, 1); // not final, and then nothing
        w.bits(1, 2);
        w.code(0, 7);
        cases.push_back({"stream ends without a final block", w.done(), 0});
    }
    {
        const auto original = make_content(Content::Text, 1000, 5);
        auto packed = zlib_deflate(original, 6, Z_DEFAULT_STRATEGY);
        packed.resize(packed.size() / 2);
        cases.push_back({"truncated", packed, 0});
        cases.push_back({"truncated, length known", packed, original.size()});
        const auto whole = zlib_deflate(original, 6, Z_DEFAULT_STRATEGY);
        // The whole stream decodes to 1000 bytes. Asking for 999 and then for 1001 shows that a
        // stated length has to be met exactly, from either side.
        cases.push_back({"output longer than expected", whole, original.size() - 1});
        cases.push_back({"output shorter than expected", whole, original.size() + 1});
    }
    {
        BitWriter w;
        w.bits(1, 1);
        w.bits(0, 2);
        // The length is 200 and 0xFF37 is its true complement, so the header is in order and the
        // single byte behind it must be what fails.
        for (int b : std::vector<int>{200, 0, 0x37, 0xFF, 'a'})
            w.byte(static_cast<uint8_t>(b));
        cases.push_back({"stored block longer than the input", w.done(), 0});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out;
        EXPECT_FALSE(inflate(c.input.data(), c.input.size(), out, c.expected));
    }
}

TEST(Inflate, OutputNeverGrowsPastTheStatedLength)
{
    // A run of zeros packs at about 1000:1; a member claiming a small size stops early.
    const std::vector<uint8_t> zeros(50 << 20, 0);
    const auto packed = zlib_deflate(zeros, 9, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out;
    // The zeros are 52,428,800 bytes long. Decoding has to stop at 4096, and the capacity check
    // shows that no large buffer was taken along the way.
    EXPECT_FALSE(inflate(packed.data(), packed.size(), out, 4096));
    EXPECT_LE(out.size(), 4096u);
    EXPECT_LE(out.capacity(), 1u << 20);
}

TEST(Inflate, ReservationIsBoundedByTheInput)
{
    // The bits are 1 for final, 01 for fixed codes and seven zeros for end of block: ten bits in
    // two bytes. The call fails because nothing was decoded, and the capacity shows that the
    // claimed length was not reserved up front.
    const std::vector<uint8_t> tiny = {0x03, 0x00}; // empty fixed block
    std::vector<uint8_t> out;
    EXPECT_FALSE(inflate(tiny.data(), tiny.size(), out, 0xFFFFFFFFu)) << "claims 4 GiB";
    EXPECT_LT(out.capacity(), 1u << 20);
}

} // namespace
} // namespace qln::dos
