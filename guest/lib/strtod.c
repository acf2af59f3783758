/* strtod, correctly rounded (to nearest, ties to even): a first guess from
 * the leading digits, then corrected by comparing the decimal value exactly,
 * in big integers, with the halfway points around the guess. Hexadecimal
 * floats ("0x1.8p3") are exact bit strings, rounded once. */
#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* --- big unsigned integers, 32-bit limbs, least significant first */
enum { LIMBS = 240 }; /* 7680 bits: 800 digits times 10^343 times 2^1077 fit */
typedef struct {
    uint32_t limb[LIMBS];
    int used;
} Big;

static void big_small(Big* b, uint32_t v)
{
    b->limb[0] = v;
    b->used = v != 0;
}

static void big_mul_add(Big* b, uint32_t factor, uint32_t add)
{
    uint64_t carry = add;
    for (int i = 0; i < b->used; ++i) {
        carry += (uint64_t)b->limb[i] * factor;
        b->limb[i] = (uint32_t)carry;
        carry >>= 32;
    }
    if (carry && b->used < LIMBS)
        b->limb[b->used++] = (uint32_t)carry;
}

static void big_mul_pow10(Big* b, int n)
{
    for (; n >= 9; n -= 9)
        big_mul_add(b, 1000000000u, 0);
    static const uint32_t small[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
    if (n > 0)
        big_mul_add(b, small[n], 0);
}

static void big_shift_left(Big* b, int bits)
{
    if (b->used == 0 || bits <= 0)
        return;
    const int words = bits / 32, rest = bits % 32;
    int used = b->used + words + 1;
    if (used > LIMBS)
        used = LIMBS;
    for (int i = used - 1; i >= 0; --i) {
        const int from = i - words;
        uint32_t v = from >= 0 && from < b->used ? b->limb[from] << rest : 0;
        if (rest && from - 1 >= 0 && from - 1 < b->used)
            v |= b->limb[from - 1] >> (32 - rest);
        b->limb[i] = v;
    }
    b->used = used;
    while (b->used > 0 && b->limb[b->used - 1] == 0)
        --b->used;
}

static int big_compare(const Big* a, const Big* b)
{
    if (a->used != b->used)
        return a->used < b->used ? -1 : 1;
    for (int i = a->used - 1; i >= 0; --i)
        if (a->limb[i] != b->limb[i])
            return a->limb[i] < b->limb[i] ? -1 : 1;
    return 0;
}

/* --- doubles as bits */
static double from_bits(uint64_t bits)
{
    double d;
    memcpy(&d, &bits, 8);
    return d;
}

static uint64_t to_bits(double d)
{
    uint64_t bits;
    memcpy(&bits, &d, 8);
    return bits;
}

/* The decimal value as a fraction of big integers, made once per call:
 * numerator = digits x 10^exponent when exponent >= 0, else digits, and
 * scale = 10^-exponent (else 1). */
static Big numerator, scale, left, right;

static void prepare(const char* digits, int n, int exponent)
{
    big_small(&numerator, 0);
    for (int i = 0; i < n; ++i) {
        if (numerator.used == 0)
            big_small(&numerator, (uint32_t)(digits[i] - '0'));
        else
            big_mul_add(&numerator, 10, (uint32_t)(digits[i] - '0'));
    }
    big_small(&scale, 1);
    if (exponent >= 0)
        big_mul_pow10(&numerator, exponent);
    else
        big_mul_pow10(&scale, -exponent);
}

/* The decimal value against mantissa x 2^power, both exactly. */
static int compare_exact(uint64_t mantissa, int power)
{
    left = numerator;
    /* right = scale x mantissa, in two 32-bit steps */
    right = scale;
    Big high = scale;
    big_mul_add(&right, (uint32_t)mantissa, 0);
    if (mantissa >> 32) {
        big_mul_add(&high, (uint32_t)(mantissa >> 32), 0);
        big_shift_left(&high, 32);
        /* right += high */
        uint64_t carry = 0;
        const int used = high.used > right.used ? high.used : right.used;
        for (int i = 0; i < used && i < LIMBS; ++i) {
            carry += (uint64_t)(i < right.used ? right.limb[i] : 0) + (i < high.used ? high.limb[i] : 0);
            right.limb[i] = (uint32_t)carry;
            carry >>= 32;
        }
        right.used = used;
        if (carry && right.used < LIMBS)
            right.limb[right.used++] = (uint32_t)carry;
    }
    if (power >= 0)
        big_shift_left(&right, power);
    else
        big_shift_left(&left, -power);
    return big_compare(&left, &right);
}

/* The double nearest to the prepared value, from a guess a few units off. */
static double correct(double guess)
{
    uint64_t bits = to_bits(guess);
    if (bits >= 0x7FF0000000000000ull)
        bits = 0x7FEFFFFFFFFFFFFFull; /* start from the largest finite double */
    for (int round = 0; round < 64; ++round) {
        const int biased = (int)(bits >> 52);
        const uint64_t mantissa = biased ? (bits & 0xFFFFFFFFFFFFFull) | (1ull << 52) : bits & 0xFFFFFFFFFFFFFull;
        const int power = (biased ? biased : 1) - 1075; /* value = mantissa x 2^power */
        /* Above: the halfway point to the next double (past the largest: infinity). */
        const int up = compare_exact(2 * mantissa + 1, power - 1);
        if (up > 0 || (up == 0 && (mantissa & 1))) {
            if (bits == 0x7FEFFFFFFFFFFFFFull)
                return from_bits(0x7FF0000000000000ull);
            ++bits;
            continue;
        }
        /* Below: the halfway point to the previous double, nearer at a power of two. */
        if (bits == 0)
            return 0.0;
        const int boundary = biased > 1 && (bits & 0xFFFFFFFFFFFFFull) == 0;
        const int down = boundary ? compare_exact(4 * mantissa - 1, power - 2) : compare_exact(2 * mantissa - 1, power - 1);
        if (down < 0 || (down == 0 && (mantissa & 1))) {
            --bits;
            continue;
        }
        return from_bits(bits);
    }
    return from_bits(bits);
}

/* An exponent after its letter ('e' or 'p'): added to *exponent and *p moved
 * past it; a letter without digits is not an exponent and stays. */
static void read_exponent(const char** p, char letter, int* exponent)
{
    const char* q = *p;
    if ((*q | 32) != letter)
        return;
    ++q;
    const int negative = *q == '-';
    if (*q == '+' || *q == '-')
        ++q;
    if (!isdigit((unsigned char)*q))
        return;
    long e = 0;
    for (; isdigit((unsigned char)*q); ++q)
        if (e < 100000)
            e = e * 10 + (*q - '0');
    *exponent += (int)(negative ? -e : e);
    *p = q;
}

/* "0x" already read: hexadecimal digits, a point, and a binary exponent. */
static double hexadecimal(const char* p, const char** end)
{
    uint64_t mantissa = 0;
    int power = 0, any = 0, sticky = 0;
    for (int point = 0;; ++p) {
        if (*p == '.' && !point) {
            point = 1;
            continue;
        }
        if (!isxdigit((unsigned char)*p))
            break;
        const unsigned digit = (unsigned)(isdigit((unsigned char)*p) ? *p - '0' : (*p | 32) - 'a' + 10);
        any = 1;
        if (mantissa >> 60) {
            sticky |= digit != 0;
            if (!point)
                power += 4;
        } else {
            mantissa = mantissa << 4 | digit;
            if (point)
                power -= 4;
        }
    }
    if (!any) {
        *end = 0;
        return 0;
    }
    read_exponent(&p, 'p', &power);
    *end = p;
    if (mantissa == 0)
        return 0.0;
    /* Normalise to bit 63, then keep 53 bits (fewer below the normal range), rounding once. */
    while (!(mantissa >> 63)) {
        mantissa <<= 1;
        --power;
    }
    const int top = power + 63; /* the exponent of the leading bit */
    if (top > 1023)
        return from_bits(0x7FF0000000000000ull);
    int drop = 11;
    if (top < -1022)
        drop += -1022 - top;
    if (drop > 64)
        return 0.0;
    uint64_t kept = drop == 64 ? 0 : mantissa >> drop;
    const uint64_t rest = drop == 64 ? mantissa : mantissa & ((1ull << drop) - 1);
    const uint64_t half = 1ull << (drop - 1);
    if (rest > half || (rest == half && (sticky || (kept & 1))))
        ++kept;
    double value = (double)kept;
    int scale = power + drop;
    /* Exact: kept has at most 54 bits and the result is representable. */
    while (scale > 0) {
        const int step = scale > 1000 ? 1000 : scale;
        value *= from_bits((uint64_t)(1023 + step) << 52);
        scale -= step;
    }
    while (scale < 0) {
        const int step = scale < -1000 ? 1000 : -scale;
        value *= from_bits((uint64_t)(1023 - step) << 52);
        scale += step;
    }
    return value;
}

double strtod(const char* text, char** end)
{
    const char* p = text;
    while (isspace((unsigned char)*p))
        ++p;
    int negative = 0;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if ((p[0] | 32) == 'i' && (p[1] | 32) == 'n' && (p[2] | 32) == 'f') {
        p += 3;
        if (strncmp(p, "inity", 5) == 0 || strncmp(p, "INITY", 5) == 0)
            p += 5;
        if (end)
            *end = (char*)p;
        return negative ? -__builtin_inf() : __builtin_inf();
    }
    if ((p[0] | 32) == 'n' && (p[1] | 32) == 'a' && (p[2] | 32) == 'n') {
        if (end)
            *end = (char*)(p + 3);
        return __builtin_nan("");
    }
    if (p[0] == '0' && (p[1] | 32) == 'x') {
        const char* after;
        const double v = hexadecimal(p + 2, &after);
        if (end)
            *end = (char*)(after ? after : p + 1);
        return negative ? -v : v;
    }

    /* The significant digits (a trailing 1 stands for any non-zero ones
     * past the 780th: no halfway point has that many) and their exponent. */
    static char digits[800];
    int n = 0, exponent = 0, any = 0, dropped = 0;
    for (int point = 0;; ++p) {
        if (*p == '.' && !point) {
            point = 1;
            continue;
        }
        if (!isdigit((unsigned char)*p))
            break;
        any = 1;
        if (n == 0 && *p == '0') {
            if (point)
                --exponent;
            continue;
        }
        if (n < 780) {
            digits[n++] = *p;
            if (point)
                --exponent;
        } else {
            dropped |= *p != '0';
            if (!point)
                ++exponent;
        }
    }
    if (!any) {
        if (end)
            *end = (char*)text;
        return 0;
    }
    read_exponent(&p, 'e', &exponent);
    if (end)
        *end = (char*)p;
    if (dropped) {
        digits[n++] = '1';
        --exponent;
    }
    while (n > 0 && digits[n - 1] == '0') {
        --n;
        ++exponent;
    }
    double v;
    if (n == 0) {
        v = 0.0;
    } else if (n + exponent > 310) {
        v = __builtin_inf();
        errno = ERANGE;
    } else if (n + exponent < -325) {
        v = 0.0;
        errno = ERANGE;
    } else {
        /* The guess: the first 19 digits scaled by powers of ten. */
        uint64_t leading = 0;
        const int used = n < 19 ? n : 19;
        for (int i = 0; i < used; ++i)
            leading = leading * 10 + (uint64_t)(digits[i] - '0');
        int scale = exponent + (n - used);
        double guess = (double)leading;
        for (; scale > 22; scale -= 22)
            guess *= 1e22;
        for (; scale < -22; scale += 22)
            guess /= 1e22;
        static const double powers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        guess = scale < 0 ? guess / powers[-scale] : guess * powers[scale];
        if (n <= 15 && exponent >= -22 && exponent <= 22) {
            v = guess; /* exact operands, one rounding: already the nearest */
        } else {
            prepare(digits, n, exponent);
            v = correct(guess);
        }
        if (v == __builtin_inf() || v == 0)
            errno = ERANGE;
    }
    return negative ? -v : v;
}
