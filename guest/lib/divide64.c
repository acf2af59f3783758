/* 64-bit division for the 386. The compiler calls these by name; the copies
 * in the system's 32-bit libgcc begin with CET landing pads (ENDBR32), an
 * instruction the 386 does not have, so the guest library brings its own. */
#include <stdint.h>

uint64_t __udivmoddi4(uint64_t n, uint64_t d, uint64_t* remainder)
{
    uint64_t quotient = 0, rest = 0;
    if (d == 0) {
        /* The hardware's divide error, as the compiler's own division would raise it. */
        volatile uint32_t zero = 0;
        return 1u / zero;
    }
    if ((d >> 32) == 0 && (n >> 32) == 0) {
        const uint32_t q = (uint32_t)n / (uint32_t)d;
        if (remainder)
            *remainder = (uint32_t)n - q * (uint32_t)d;
        return q;
    }
    for (int bit = 63; bit >= 0; --bit) {
        rest = rest << 1 | (n >> bit & 1);
        if (rest >= d) {
            rest -= d;
            quotient |= (uint64_t)1 << bit;
        }
    }
    if (remainder)
        *remainder = rest;
    return quotient;
}

uint64_t __udivdi3(uint64_t n, uint64_t d) { return __udivmoddi4(n, d, 0); }

uint64_t __umoddi3(uint64_t n, uint64_t d)
{
    uint64_t r;
    __udivmoddi4(n, d, &r);
    return r;
}

int64_t __divmoddi4(int64_t n, int64_t d, int64_t* remainder)
{
    const int negative_n = n < 0, negative_d = d < 0;
    const uint64_t un = negative_n ? 0 - (uint64_t)n : (uint64_t)n;
    const uint64_t ud = negative_d ? 0 - (uint64_t)d : (uint64_t)d;
    uint64_t r;
    uint64_t q = __udivmoddi4(un, ud, &r);
    if (remainder)
        *remainder = negative_n ? (int64_t)(0 - r) : (int64_t)r;
    return negative_n != negative_d ? (int64_t)(0 - q) : (int64_t)q;
}

int64_t __divdi3(int64_t n, int64_t d) { return __divmoddi4(n, d, 0); }

int64_t __moddi3(int64_t n, int64_t d)
{
    int64_t r;
    __divmoddi4(n, d, &r);
    return r;
}
