/* Integer algorithms and 64-bit arithmetic; the output must equal the host build's. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Runs small integer algorithms in turn and prints their results as text to compare. The inputs
   are constants or come from a generator with a fixed seed, so a rerun prints the same. The
   generated numbers are sorted with compare_ints before crc32 runs over their bytes, which ties
   the checksum to the sorted order. */
static unsigned crc32(const unsigned char* p, size_t n)
{
    unsigned crc = 0xFFFFFFFFu;
    while (n--) {
        crc ^= *p++;
        /* 0 - (crc & 1) is all ones when the low bit is set, else 0, so the polynomial is applied
           without a branch. */
        for (int k = 0; k < 8; ++k)
            crc = crc >> 1 ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

static int compare_ints(const void* a, const void* b)
{
    const int x = *(const int*)a, y = *(const int*)b;
    /* A subtraction could overflow for distant values; the two comparisons give -1, 0 or 1. */
    return (x > y) - (x < y);
}

static unsigned long long gcd(unsigned long long a, unsigned long long b)
{
    /* If a is smaller than b, the first round just swaps them. */
    while (b) {
        const unsigned long long t = a % b;
        a = b;
        b = t;
    }
    return a;
}

int main(void)
{
    /* Primes by sieve. */
    static char composite[10000];
    int count = 0, last = 0;
    for (int i = 2; i < 10000; ++i) {
        if (composite[i])
            continue;
        ++count;
        last = i;
        for (int j = i * 2; j < 10000; j += i)
            composite[j] = 1;
    }
    printf("primes below 10000: %d, last %d\n", count, last);

    /* 64-bit arithmetic: Fibonacci, division and remainders of both signs. */
    unsigned long long a = 0, b = 1;
    for (int i = 0; i < 90; ++i) {
        const unsigned long long t = a + b;
        a = b;
        b = t;
    }
    printf("fib(90) = %llu, hex %llx\n", a, a);
    const long long values[] = {123456789012345LL, -987654321098765LL, 7, -7, 0x7FFFFFFFFFFFFFFFLL, -3};
    /* Stops one short, since values[i + 1] is the divisor. */
    for (size_t i = 0; i + 1 < sizeof values / sizeof *values; ++i) {
        const long long x = values[i], y = values[i + 1];
        printf("%lld / %lld = %lld rem %lld; * = %lld; >> 7 = %lld\n", x, y, x / y, x % y, x * y, x >> 7);
    }
    printf("gcd %llu\n", gcd(1234567890123456ULL, 9876543210ULL));
    printf("unsigned %u %u %d %d\n", 0xFFFFFFFFu / 7u, 0xFFFFFFFFu % 7u, -2147483647 / 3, -2147483647 % 3);

    /* Collatz lengths. */
    int longest = 0, start = 0;
    for (int n = 1; n < 30000; ++n) {
        unsigned long long v = (unsigned long long)n;
        int steps = 0;
        while (v != 1) {
            v = v & 1 ? 3 * v + 1 : v / 2;
            ++steps;
        }
        /* The strict comparison keeps the smallest start on a tie. */
        if (steps > longest) {
            longest = steps;
            start = n;
        }
    }
    printf("longest collatz below 30000: %d steps from %d\n", longest, start);

    /* Sorting and checksums. */
    int numbers[500];
    unsigned seed = 12345;
    for (int i = 0; i < 500; ++i) {
        seed = seed * 1103515245u + 12345u;
        /* The shift leaves 24 bits, so the cast stays non-negative and the result lies in -50000
           to 49999. */
        numbers[i] = (int)(seed >> 8) % 100000 - 50000;
    }
    qsort(numbers, 500, sizeof *numbers, compare_ints);
    printf("sorted: %d %d %d ... %d\n", numbers[0], numbers[1], numbers[2], numbers[499]);
    printf("crc32 %08x\n", crc32((const unsigned char*)numbers, sizeof numbers));

    /* Bit twiddling and shifts. */
    unsigned x = 0x12345678u;
    int bits = 0;
    /* v & (v - 1) clears the lowest set bit, so the loop runs once per set bit: 13 times here. */
    for (unsigned v = x; v; v &= v - 1)
        ++bits;
    printf("popcount %d rotl %08x signed shift %d\n", bits, x << 5 | x >> 27, (int)0x80000000 >> 31);
    printf("formats [%5d] [%-5d] [%05d] [%+d] [% d] [%x] [%#X] [%#o] [%.3d] [%hhd] [%hu]\n", 42, 42, 42, 42, 42, 255,
           255, 8, 7, (signed char)200, (unsigned short)70000);
    return 0;
}
