// The little-endian byte stream of machine state files.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace qln::dos {

// Builds the file in memory, least significant byte first, with no padding or type marks;
// StateReader must ask for the same widths in the same order.
class StateWriter {
public:
    void u8(uint8_t v) { bytes_.push_back(v); }
    void u16(uint16_t v) { put(v, 2); }
    void u32(uint32_t v) { put(v, 4); }
    void u64(uint64_t v) { put(v, 8); }
    // The double's bit pattern goes out as an integer, so it comes back exactly.
    void f64(double v)
    {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        u64(bits);
    }
    void raw(const void* data, size_t n)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + n);
    }
    // A 4-byte length, then the bytes with no terminator, so zeros inside are kept: "ab" becomes
    // 02 00 00 00 61 62.
    void text(const std::string& s)
    {
        u32(static_cast<uint32_t>(s.size()));
        raw(s.data(), s.size());
    }
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    // Shifting makes the order independent of the host: 0x1234 with n = 2 gives 34, then 12.
    void put(uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    std::vector<uint8_t> bytes_;
};

// Reads the stream back; every read past the end throws std::runtime_error.
class StateReader {
public:
    explicit StateReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    // The pointer leads into bytes_, which is not changed after construction, so it holds as long
    // as the reader does.
    const uint8_t* take(size_t n)
    {
        // at_ never passes the size, so this subtraction cannot wrap, while at_ + n could.
        if (n > bytes_.size() - at_)
            throw std::runtime_error("the state file ends early, at byte " + std::to_string(at_));
        const uint8_t* p = bytes_.data() + at_;
        at_ += n;
        return p;
    }
    // The next n bytes, left to be taken; null when fewer remain.
    const uint8_t* peek(size_t n) const { return n <= bytes_.size() - at_ ? bytes_.data() + at_ : nullptr; }
    uint64_t unsigned_value(int n)
    {
        const uint8_t* p = take(static_cast<size_t>(n));
        uint64_t v = 0;
        // Starts at the last, most significant byte: 34 12 gives 0x12, then 0x1234.
        for (int i = n - 1; i >= 0; --i)
            v = v << 8 | p[i];
        return v;
    }
    uint8_t u8() { return static_cast<uint8_t>(unsigned_value(1)); }
    uint16_t u16() { return static_cast<uint16_t>(unsigned_value(2)); }
    uint32_t u32() { return static_cast<uint32_t>(unsigned_value(4)); }
    uint64_t u64() { return unsigned_value(8); }
    double f64()
    {
        const uint64_t bits = u64();
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    }
    // A count of records, each at least `smallest` bytes: never more than the file holds.
    uint32_t count(size_t smallest)
    {
        const uint32_t n = u32();
        // Multiplied in 64 bits, so a huge count cannot wrap to a small product and pass.
        if (uint64_t{n} * smallest > bytes_.size() - at_)
            throw std::runtime_error("the state file claims more records than it holds");
        return n;
    }
    std::string text()
    {
        const uint32_t n = u32();
        // Checks the length before the string is allocated.
        const uint8_t* p = take(n);
        return std::string(reinterpret_cast<const char*>(p), n);
    }
    bool done() const { return at_ == bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
    size_t at_ = 0;
};

} // namespace qln::dos
