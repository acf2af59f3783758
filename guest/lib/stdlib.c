/* Conversions, sorting and small integer helpers. */
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* The digits' value, saturated at ULLONG_MAX (*overflow set) when it does not fit. */
static unsigned long long parse_unsigned(const char* text, char** end, int base, int* negative, int* overflow)
{
    const char* p = text;
    while (isspace((unsigned char)*p))
        ++p;
    *negative = 0;
    *overflow = 0;
    if (*p == '+' || *p == '-')
        *negative = *p++ == '-';
    /* The prefix counts just when a hex digit follows. In "0xg" the number is the 0 alone, and end
       points at the x. */
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] | 32) == 'x' && isxdigit((unsigned char)p[2])) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = p[0] == '0' ? 8 : 10;
    }
    unsigned long long v = 0;
    int any = 0;
    for (;; ++p) {
        int digit;
        if (isdigit((unsigned char)*p))
            digit = *p - '0';
        else if (isalpha((unsigned char)*p))
            digit = (*p | 32) - 'a' + 10;
        else
            break;
        /* A letter beyond the base ends the number just as punctuation does: "12f" in base 10
           stops at f. */
        if (digit >= base)
            break;
        /* Tests before multiplying, since the product itself would wrap. In base 10 with v at
           1844674407370955161, a digit 5 still fits and gives ULLONG_MAX, while a 6 sets the flag.
           Scanning goes on, so end lands after all the digits. */
        if (v > (ULLONG_MAX - (unsigned)digit) / (unsigned)base)
            *overflow = 1;
        else
            v = v * (unsigned)base + (unsigned)digit;
        any = 1;
    }
    /* With no digits end goes back to the very start, before any blanks and sign; vsscanf detects
       a failed conversion by this. */
    if (end)
        *end = (char*)(any ? p : text);
    return *overflow ? ULLONG_MAX : v;
}

/* A signed conversion: the magnitude must fit below max, or max + 1 when negative. */
static long long to_signed(unsigned long long v, int negative, int overflow, unsigned long long max)
{
    /* A negative number may be one larger in magnitude, as the lowest value has no positive
       counterpart. errno is left alone on success. */
    if (overflow || v > max + (unsigned long long)negative) {
        errno = ERANGE;
        /* Builds -max - 1 in steps that stay within long long: with max 127 it is -126 - 2 = -128. */
        return negative ? -(long long)(max - 1) - 2 : (long long)max;
    }
    /* Negating in the unsigned type also works for the lowest value, whose magnitude a long long
       cannot hold. */
    return negative ? (long long)(0 - v) : (long long)v;
}

/* An unsigned conversion: a negative number is negated in the type, as C has it. */
static unsigned long long to_unsigned(unsigned long long v, int negative, int overflow, unsigned long long max)
{
    if (overflow || v > max) {
        errno = ERANGE;
        return max;
    }
    /* The mask cuts the 64-bit result to the target type: "-1" with max 0xFFFFFFFF gives
       0xFFFFFFFF, without ERANGE. */
    return negative ? (0 - v) & max : v;
}

long long strtoll(const char* text, char** end, int base)
{
    int negative, overflow;
    const unsigned long long v = parse_unsigned(text, end, base, &negative, &overflow);
    return to_signed(v, negative, overflow, LLONG_MAX);
}

unsigned long long strtoull(const char* text, char** end, int base)
{
    int negative, overflow;
    const unsigned long long v = parse_unsigned(text, end, base, &negative, &overflow);
    return to_unsigned(v, negative, overflow, ULLONG_MAX);
}

long strtol(const char* text, char** end, int base)
{
    int negative, overflow;
    const unsigned long long v = parse_unsigned(text, end, base, &negative, &overflow);
    return (long)to_signed(v, negative, overflow, LONG_MAX);
}

unsigned long strtoul(const char* text, char** end, int base)
{
    int negative, overflow;
    const unsigned long long v = parse_unsigned(text, end, base, &negative, &overflow);
    return (unsigned long)to_unsigned(v, negative, overflow, ULONG_MAX);
}

/* A text without digits gives 0, the same as a real zero; callers that must tell them apart need
   strtol and its end pointer. */
int atoi(const char* text) { return (int)strtol(text, 0, 10); }
long atol(const char* text) { return strtol(text, 0, 10); }

/* Decimal to double: exact for up to 19 significant digits scaled by a power
 * of ten that is itself exact (up to 10^22); otherwise scaled step by step. */
double atof(const char* text) { return strtod(text, 0); }
float strtof(const char* text, char** end) { return (float)strtod(text, end); }

div_t div(int numerator, int denominator)
{
    /* Division truncates toward zero and the remainder takes the numerator's sign: -7 by 2 gives
       -3 and -1. */
    const div_t r = {numerator / denominator, numerator % denominator};
    return r;
}

ldiv_t ldiv(long numerator, long denominator)
{
    const ldiv_t r = {numerator / denominator, numerator % denominator};
    return r;
}

/* The array must be sorted in the order compare defines, and compare gets the key first. Among
   equal elements whichever is probed first is returned, not necessarily the first in the array. */
void* bsearch(const void* key, const void* base, size_t count, size_t size, int (*compare)(const void*, const void*))
{
    /* A match can lie just in the half-open range from low up to but not including high; an empty
       array therefore returns null at once. */
    size_t low = 0, high = count;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        const void* element = (const char*)base + middle * size;
        const int c = compare(key, element);
        if (c == 0)
            return (void*)element;
        if (c < 0)
            high = middle;
        else
            low = middle + 1;
    }
    return 0;
}

/* No environment and no command processor in the emulated PC. */
char* getenv(const char* name)
{
    (void)name;
    return 0;
}

/* A null command asks whether a command processor exists, and 0 says no. */
int system(const char* command) { return command ? -1 : 0; }

int abs(int v) { return v < 0 ? -v : v; }
long labs(long v) { return v < 0 ? -v : v; }
long long llabs(long long v) { return v < 0 ? -v : v; }

/* Starting at 1 makes a program that never calls srand behave as after srand(1). */
static unsigned long long seed = 1;
void srand(unsigned s) { seed = s; }
int rand(void)
{
    /* The state advances modulo 2^64 by unsigned wraparound. Shifting by 33 keeps the top 31 bits,
       so the result fits an int and is not negative. */
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (int)(seed >> 33);
}

/* Merge sort (stable), with an insertion sort when no buffer can be had. */
static void merge(char* base, char* buffer, size_t count, size_t size, int (*compare)(const void*, const void*))
{
    if (count < 2)
        return;
    const size_t half = count / 2;
    /* Both halves can share one buffer because each call copies its result back to base before it
       returns. */
    merge(base, buffer, half, size, compare);
    merge(base + half * size, buffer, count - half, size, compare);
    size_t i = 0, j = half, k = 0;
    while (i < half && j < count) {
        /* The right element goes first just when it is strictly smaller; on a tie the left one
           does, which keeps the sort stable. */
        if (compare(base + j * size, base + i * size) < 0)
            memcpy(buffer + k++ * size, base + j++ * size, size);
        else
            memcpy(buffer + k++ * size, base + i++ * size, size);
    }
    /* One half is used up by now, so at most one of these two loops copies anything. */
    while (i < half)
        memcpy(buffer + k++ * size, base + i++ * size, size);
    while (j < count)
        memcpy(buffer + k++ * size, base + j++ * size, size);
    memcpy(base, buffer, count * size);
}

void qsort(void* base, size_t count, size_t size, int (*compare)(const void*, const void*))
{
    /* The extra byte keeps the request above zero for an empty array, where malloc may return null
       without having failed. */
    char* buffer = malloc(count * size + 1);
    if (buffer) {
        merge(base, buffer, count, size, compare);
        free(buffer);
        return;
    }
    char* b = base;
    char item[256];
    /* Elements before i are already in order; element i is swapped down until its left neighbour
       is not greater. Equal elements are not swapped, so this path is stable too. */
    for (size_t i = 1; i < count; ++i)
        for (size_t j = i; j > 0 && compare(b + (j - 1) * size, b + j * size) > 0; --j) {
            /* Elements can be larger than item, so they are swapped in pieces: 600 bytes go as
               256, 256 and 88. */
            for (size_t done = 0; done < size; done += sizeof item) {
                const size_t n = size - done < sizeof item ? size - done : sizeof item;
                memcpy(item, b + j * size + done, n);
                memcpy(b + j * size + done, b + (j - 1) * size + done, n);
                memcpy(b + (j - 1) * size + done, item, n);
            }
        }
}
