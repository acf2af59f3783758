/* vsnprintf: flags, width, precision, d i u x X o c s p, the hh h l ll z
 * sizes, a (and A) for doubles in hexadecimal, and f e g (and F E G), converted exactly: a double is
 * an integer times a power of two, so its decimal expansion is finite and
 * rounding it is rounding a digit string (ties to even, as C libraries do). */
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Formatted text is produced one character at a time into a bounded sink that also counts what did
   not fit. vsnprintf parses each conversion into a Conversion, fetches the argument and hands both
   to a formatter, which builds the body and leaves sign, prefix and padding to emit. Decimal
   floating point goes through exact_digits, which expands the double in full, and round_digits,
   which then cuts the digit string. Rounding therefore works on the exact value and not on an
   approximation. */
typedef struct {
    char* out;
    size_t size;
    /* Characters produced so far, stored or not; this becomes the return value. */
    size_t n;
} Sink;

static void put(Sink* s, char c)
{
    /* One byte stays free for the terminator: with size 4 only indices 0 to 2 are filled, and with
       size 0 none. */
    if (s->n + 1 < s->size)
        s->out[s->n] = c;
    ++s->n;
}

static void put_many(Sink* s, char c, int count)
{
    while (count-- > 0)
        put(s, c);
}

typedef struct {
    int left, plus, space, alternate, zero;
    int width, precision; /* precision -1: none given */
} Conversion;

/* Writes sign, prefix, leading zeros and body padded to the width. */
static void emit(Sink* s, const Conversion* f, const char* sign, const char* prefix, int zeros, const char* body, int length)
{
    /* For 42 under "%+06d" the sign and two digits make 3, so pad is 3 and the result is +00042.
       Zero padding goes after the sign and prefix, blanks before them. */
    const int content = (int)strlen(sign) + (int)strlen(prefix) + zeros + length;
    int pad = f->width > content ? f->width - content : 0;
    if (!f->left && !f->zero)
        put_many(s, ' ', pad);
    for (const char* p = sign; *p; ++p)
        put(s, *p);
    for (const char* p = prefix; *p; ++p)
        put(s, *p);
    if (!f->left && f->zero)
        put_many(s, '0', pad);
    put_many(s, '0', zeros);
    for (int i = 0; i < length; ++i)
        put(s, body[i]);
    if (f->left)
        put_many(s, ' ', pad);
}

static void integer(Sink* s, Conversion f, unsigned long long v, int negative, int base, int upper, int pointer)
{
    /* The longest case is a 64-bit value in octal, 22 digits. Zero yields no digits at all; the
       precision supplies its 0. */
    char digits[24];
    int n = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    while (v) {
        digits[n++] = set[v % (unsigned)base];
        v /= (unsigned)base;
    }
    char body[24];
    for (int i = 0; i < n; ++i)
        body[i] = digits[n - 1 - i];
    /* An explicit precision switches off zero padding. Without one the minimum is a single digit,
       so 0 prints as "0", while "%.0d" prints nothing for it. */
    if (f.precision >= 0)
        f.zero = 0;
    else
        f.precision = 1;
    int zeros = f.precision > n ? f.precision - n : 0;
    const char* prefix = "";
    if (pointer || (f.alternate && base == 16 && n > 0))
        prefix = upper ? "0X" : "0x";
    /* The octal # form needs one leading zero, unless the precision has already put one there. */
    if (f.alternate && base == 8 && zeros == 0 && (n == 0 || body[0] != '0'))
        zeros = 1;
    const char* sign = negative ? "-" : f.plus ? "+" : f.space ? " " : "";
    emit(s, &f, sign, prefix, zeros, body, n);
}

/* --- exact decimal digits of a double */

#define LIMBS 100
typedef struct {
    /* Lowest limb first. The largest number stored is below 2^53 times 5^1074, about 2547 bits or
       80 limbs. */
    uint32_t limb[LIMBS];
    /* Limbs in use, without zero limbs on top once a division has trimmed them; 0 means the value
       is zero. */
    int used;
} Big;

static void big_mul_small(Big* b, uint32_t m)
{
    uint64_t carry = 0;
    for (int i = 0; i < b->used; ++i) {
        /* The product plus a 32-bit carry still fits in 64 bits, so the number grows by at most
           one limb per call. */
        const uint64_t v = (uint64_t)b->limb[i] * m + carry;
        b->limb[i] = (uint32_t)v;
        carry = v >> 32;
    }
    if (carry)
        b->limb[b->used++] = (uint32_t)carry;
}

/* Divides by 10^9 and returns the remainder. */
static uint32_t big_div_billion(Big* b)
{
    uint64_t rest = 0;
    for (int i = b->used - 1; i >= 0; --i) {
        /* The remainder is below 10^9, so each quotient fits in 32 bits. */
        const uint64_t v = rest << 32 | b->limb[i];
        b->limb[i] = (uint32_t)(v / 1000000000u);
        rest = v % 1000000000u;
    }
    /* Dropping the emptied top limbs is what lets the loop in exact_digits end. */
    while (b->used && !b->limb[b->used - 1])
        --b->used;
    return (uint32_t)rest;
}

/* |v| = 0.D1D2D3... x 10^point, finite and non-zero; returns the digit count. */
static int exact_digits(double v, char* out, int* point)
{
    uint64_t bits;
    memcpy(&bits, &v, 8);
    const int field = (int)(bits >> 52 & 0x7FF);
    uint64_t m = bits & 0xFFFFFFFFFFFFFull;
    int e;
    /* Subnormals have no implicit leading bit and share the exponent of the smallest normal
       numbers. */
    if (field == 0) {
        e = -1074;
    } else {
        m |= 1ull << 52;
        /* The bias of 1023 plus the 52 fraction bits, since m is taken as a whole number. */
        e = field - 1075;
    }
    Big b;
    b.limb[0] = (uint32_t)m;
    b.limb[1] = (uint32_t)(m >> 32);
    b.used = b.limb[1] ? 2 : 1;
    if (e >= 0) {
        for (int i = 0; i < e; ++i)
            big_mul_small(&b, 2);
    } else {
        /* Dividing by 2^k equals multiplying by 5^k and moving the decimal point k places. For
           0.5, m is 2^52 and e is -53: the product is 5 followed by 52 zeros, 53 digits, so point
           becomes 53 - 53 = 0. */
        for (int i = 0; i < -e; ++i)
            big_mul_small(&b, 5);
    }
    /* Nine digits at a time, lowest first. */
    char reversed[820];
    /* At most 767 digits arise, or 774 in whole groups of nine. */
    int n = 0;
    while (b.used) {
        uint32_t chunk = big_div_billion(&b);
        for (int i = 0; i < 9; ++i) {
            reversed[n++] = (char)('0' + chunk % 10);
            chunk /= 10;
        }
    }
    /* The last group can carry leading zeros, which must go before point is worked out from n. */
    while (n > 1 && reversed[n - 1] == '0')
        --n;
    for (int i = 0; i < n; ++i)
        out[i] = reversed[n - 1 - i];
    *point = n + (e < 0 ? e : 0);
    /* Trailing zeros go only after point is set, as they don't move it; 100 becomes the digit 1
       with point 3. */
    while (n > 1 && out[n - 1] == '0')
        --n;
    return n;
}

/* Rounds to `keep` digits (ties to even); digits beyond are dropped. */
static int round_digits(char* d, int n, int keep, int* point)
{
    if (keep >= n)
        return n;
    /* The first digit lies more than one place below the last one kept, so the value rounds to
       nothing: 0.0001 under "%.2f" has point -3 and keep -1. */
    if (keep < 0)
        return 0;
    int up;
    if (d[keep] > '5') {
        up = 1;
    } else if (d[keep] < '5') {
        up = 0;
    } else {
        up = 0;
        /* A 5 is a tie only if nothing but zeros follows, which the exact digits can tell. */
        for (int i = keep + 1; i < n; ++i)
            if (d[i] != '0')
                up = 1;
        /* 2.5 to one digit stays 2 and 3.5 becomes 4. With no digit kept the one before counts as
           an even 0, so "%.0f" of 0.5 gives 0. */
        if (!up)
            up = keep > 0 && (d[keep - 1] - '0') % 2 == 1;
    }
    n = keep;
    if (!up)
        return n;
    int i = n - 1;
    while (i >= 0 && d[i] == '9')
        d[i--] = '0';
    if (i >= 0) {
        ++d[i];
    } else {
        /* All kept digits were nines, or none were kept. For 9.96 under "%.1f", 99 turns to 00,
           then 100 with point 2, printed as 10.0. */
        memmove(d + 1, d, (size_t)n);
        d[0] = '1';
        ++n;
        ++*point;
    }
    return n;
}

static void floating(Sink* s, Conversion f, double v, char conversion)
{
    const int upper = conversion == 'F' || conversion == 'E' || conversion == 'G';
    uint64_t bits;
    memcpy(&bits, &v, 8);
    const int negative = (int)(bits >> 63);
    const char* sign = negative ? "-" : f.plus ? "+" : f.space ? " " : "";
    if ((bits >> 52 & 0x7FF) == 0x7FF) {
        const char* text = (bits & 0xFFFFFFFFFFFFFull) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        /* Zero padding would put digits in front of inf or nan, so the width is filled with
           blanks. */
        f.zero = 0;
        emit(s, &f, sign, "", 0, text, 3);
        return;
    }
    char digits[840];
    int point;
    int n;
    /* The shift drops the sign bit, so -0 is caught too; exact_digits can't take a zero, whose
       limbs would give no digits. */
    if ((bits << 1) == 0) {
        digits[0] = '0';
        n = 1;
        point = 1;
    } else {
        n = exact_digits(v, digits, &point);
    }
    int precision = f.precision < 0 ? 6 : f.precision;
    char style = (char)(conversion | 32);
    int strip = 0;
    if (style == 'g') {
        if (precision == 0)
            precision = 1;
        /* The style depends on the exponent after rounding, so a copy is rounded and the exact
           digits are kept for the real rounding. 999999.5 under "%g" rounds up to 1000000, so x is
           6, not below the precision of 6, and it prints as 1e+06. */
        char probe[840];
        memcpy(probe, digits, (size_t)n);
        int probe_point = point;
        if ((bits << 1) != 0)
            round_digits(probe, n, precision, &probe_point);
        const int x = (bits << 1) == 0 ? 0 : probe_point - 1;
        if (precision > x && x >= -4) {
            style = 'f';
            /* Significant digits become decimals: 123.456 has x = 2, so 6 - 1 - 2 leaves 3. */
            precision = precision - 1 - x;
        } else {
            style = 'e';
            precision = precision - 1;
        }
        strip = !f.alternate;
    }

    char body[900];
    int length = 0;
    if (style == 'f') {
        /* Digits to keep are those before the point plus the decimals. A carry may raise point, so
           the integer part is written from the new value. */
        n = (bits << 1) == 0 ? 1 : round_digits(digits, n, point + precision, &point);
        /* Integer part. */
        if (point <= 0) {
            body[length++] = '0';
        } else {
            for (int i = 0; i < point; ++i)
                body[length++] = i < n ? digits[i] : '0';
        }
        if (precision > 0 || f.alternate)
            body[length++] = '.';
        for (int i = 0; i < precision; ++i) {
            /* The index is negative for zeros right after the point: 0.05 has point -1, so its
               first decimal is a 0 and the second is digit 0. */
            const int index = point + i;
            body[length++] = index >= 0 && index < n ? digits[index] : '0';
        }
    } else {
        int exponent = 0;
        if ((bits << 1) != 0) {
            n = round_digits(digits, n, precision + 1, &point);
            exponent = point - 1;
        }
        body[length++] = digits[0];
        if (precision > 0 || f.alternate)
            body[length++] = '.';
        for (int i = 1; i <= precision; ++i)
            body[length++] = i < n ? digits[i] : '0';
        /* The mantissa is stripped before the exponent is added, and strip is then cleared;
           otherwise 1.5e+10 would lose its last zero below. */
        if (strip) {
            while (length > 1 && body[length - 1] == '0')
                --length;
            if (body[length - 1] == '.')
                --length;
            strip = 0;
        }
        body[length++] = upper ? 'E' : 'e';
        body[length++] = exponent < 0 ? '-' : '+';
        const int magnitude = exponent < 0 ? -exponent : exponent;
        /* The exponent has at least two digits, and a third only when needed. */
        if (magnitude >= 100)
            body[length++] = (char)('0' + magnitude / 100);
        body[length++] = (char)('0' + magnitude / 10 % 10);
        body[length++] = (char)('0' + magnitude % 10);
    }
    /* Without a point the zeros belong to the integer: "%.3g" of 100 must stay 100. */
    if (strip && memchr(body, '.', (size_t)length)) {
        while (body[length - 1] == '0')
            --length;
        if (body[length - 1] == '.')
            --length;
    }
    emit(s, &f, sign, "", 0, body, length);
}

/* %a: the binary mantissa in hexadecimal, "0x1.8p+1"; without a precision
 * as many digits as it needs, with one rounded to nearest, ties to even. */
static void hex_floating(Sink* s, Conversion f, double v, int upper)
{
    uint64_t bits;
    memcpy(&bits, &v, 8);
    const int negative = (int)(bits >> 63);
    const char* sign = negative ? "-" : f.plus ? "+" : f.space ? " " : "";
    const int biased = (int)(bits >> 52 & 0x7FF);
    if (biased == 0x7FF) {
        const char* text = (bits & 0xFFFFFFFFFFFFFull) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        f.zero = 0;
        emit(s, &f, sign, "", 0, text, 3);
        return;
    }
    uint64_t fraction = bits & 0xFFFFFFFFFFFFFull;
    unsigned lead = biased ? 1 : 0;
    /* Subnormals print with a leading 0 and the fixed exponent -1022; a true zero gets exponent 0. */
    int exponent = biased ? biased - 1023 : (fraction ? -1022 : 0);
    int digits = 13;
    if (f.precision >= 0 && f.precision < 13) {
        /* The 52 fraction bits are 13 hex digits, so each digit dropped is 4 bits. */
        const int drop = 4 * (13 - f.precision);
        const uint64_t kept = fraction >> drop, rest = fraction & ((1ull << drop) - 1), half = 1ull << (drop - 1);
        const uint64_t last = f.precision == 0 ? lead : kept; /* the digit ties go to even by */
        uint64_t rounded = kept + (rest > half || (rest == half && (last & 1)));
        /* For 1.5 under "%.0a" the rest is exactly half and the leading 1 is odd, so it rounds up
           and the carry gives 0x2p+0. The exponent stays as it was. */
        if (rounded >> (4 * f.precision)) { /* carried into the leading digit */
            rounded &= (1ull << (4 * f.precision)) - 1;
            ++lead;
        }
        fraction = rounded << drop;
        digits = f.precision;
    } else if (f.precision < 0) {
        /* Without a precision, zero digits at the end are left off. */
        while (digits > 0 && ((fraction >> (4 * (13 - digits))) & 0xF) == 0)
            --digits;
    }
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char body[40];
    int length = 0;
    body[length++] = set[lead];
    if (digits > 0 || f.alternate)
        body[length++] = '.';
    for (int i = 0; i < digits; ++i)
        body[length++] = i < 13 ? set[(fraction >> (4 * (12 - i))) & 0xF] : '0';
    for (int i = 13; i < f.precision; ++i)
        body[length++] = '0';
    length += sprintf(body + length, "%c%+d", upper ? 'P' : 'p', exponent);
    emit(s, &f, sign, upper ? "0X" : "0x", 0, body, length);
}

int vsnprintf(char* out, size_t size, const char* format, va_list args)
{
    Sink s = {out, size, 0};
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            put(&s, *p);
            continue;
        }
        Conversion f = {0, 0, 0, 0, 0, 0, -1};
        /* The loop looks one character ahead, so p stops on the last flag and the step after it
           reaches the width. */
        for (;; ++p) {
            const char c = p[1];
            if (c == '-')
                f.left = 1;
            else if (c == '+')
                f.plus = 1;
            else if (c == ' ')
                f.space = 1;
            else if (c == '#')
                f.alternate = 1;
            else if (c == '0')
                f.zero = 1;
            else
                break;
        }
        ++p;
        if (*p == '*') {
            f.width = va_arg(args, int);
            if (f.width < 0) {
                f.left = 1;
                f.width = -f.width;
            }
            ++p;
        } else {
            while (*p >= '0' && *p <= '9')
                f.width = f.width * 10 + (*p++ - '0');
        }
        if (*p == '.') {
            ++p;
            f.precision = 0;
            if (*p == '*') {
                /* A negative precision from the argument counts as none, since the formatters test
                   only its sign. */
                f.precision = va_arg(args, int);
                ++p;
            } else {
                while (*p >= '0' && *p <= '9')
                    f.precision = f.precision * 10 + (*p++ - '0');
            }
        }
        /* This waits until the width is read, because a negative * width sets left as well. */
        if (f.left)
            f.zero = 0;
        int size_class = 0; /* -2 hh, -1 h, 0 int, 1 long, 2 long long */
        for (;; ++p) {
            if (*p == 'h')
                --size_class;
            else if (*p == 'l')
                ++size_class;
            else if (*p == 'z' || *p == 't' || *p == 'j' || *p == 'L')
                size_class = *p == 'j' ? 2 : *p == 'L' ? 0 : 1;
            else
                break;
        }
        const char c = *p;
        if (!c)
            break;
        switch (c) {
        case 'd':
        case 'i': {
            /* Types shorter than int arrive promoted, so they are fetched as int and cut
               afterwards: 65537 under "%hd" prints 1. */
            long long v = size_class >= 2 ? va_arg(args, long long) : size_class == 1 ? va_arg(args, long) : va_arg(args, int);
            if (size_class == -1)
                v = (short)v;
            else if (size_class <= -2)
                v = (signed char)v;
            /* Negating as unsigned also works for the most negative value, which has no positive
               counterpart. */
            const unsigned long long magnitude = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
            integer(&s, f, magnitude, v < 0, 10, 0, 0);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            unsigned long long v = size_class >= 2  ? va_arg(args, unsigned long long)
                                   : size_class == 1 ? va_arg(args, unsigned long)
                                                     : va_arg(args, unsigned);
            if (size_class == -1)
                v = (unsigned short)v;
            else if (size_class <= -2)
                v = (unsigned char)v;
            /* Plus and space apply to signed conversions only. */
            f.plus = f.space = 0;
            integer(&s, f, v, 0, c == 'u' ? 10 : c == 'o' ? 8 : 16, c == 'X', 0);
            break;
        }
        case 'p': {
            const void* pointer = va_arg(args, void*);
            f.plus = f.space = f.zero = 0;
            if (!pointer) /* as the common C libraries print it */
                emit(&s, &f, "", "", 0, "(nil)", 5);
            else
                integer(&s, f, (uintptr_t)pointer, 0, 16, 0, 1);
            break;
        }
        case 'c': {
            const char ch = (char)va_arg(args, int);
            f.zero = 0;
            emit(&s, &f, "", "", 0, &ch, 1);
            break;
        }
        case 's': {
            const char* text = va_arg(args, const char*);
            if (!text)
                text = "(null)";
            int length = 0;
            while (text[length] && (f.precision < 0 || length < f.precision))
                ++length;
            f.zero = 0;
            emit(&s, &f, "", "", 0, text, length);
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
            floating(&s, f, va_arg(args, double), c);
            break;
        case 'a':
        case 'A':
            hex_floating(&s, f, va_arg(args, double), c == 'A');
            break;
        case '%':
            put(&s, '%');
            break;
        default:
            /* An unknown conversion is echoed and takes no argument, so those after it stay in
               step. */
            put(&s, '%');
            put(&s, c);
            break;
        }
    }
    /* The terminator goes after the text, or in the last byte if it was cut. The return value is
       the full length, so a result of size or more tells the caller of the cut. */
    if (size)
        out[s.n < size ? s.n : size - 1] = 0;
    return (int)s.n;
}
