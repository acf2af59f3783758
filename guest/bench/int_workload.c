/* Integer workload for the benchmarks: sorting, hashing and a sieve. */
#include <stdio.h>
#include <string.h>

/* Forty rounds each fill the table with hashed numbers, sort it and sieve the primes below 20000,
   folding the results into one total. Printing that total makes the work observable, so the
   compiler cannot drop it. */
static unsigned table[4096];

static unsigned hash(unsigned v)
{
    v ^= v >> 16;
    v *= 0x7FEB352Du;
    v ^= v >> 15;
    v *= 0x846CA68Bu;
    return v ^ (v >> 16);
}

int main(void)
{
    unsigned total = 0;
    for (unsigned round = 0; round < 40; ++round) {
        for (unsigned i = 0; i < 4096; ++i)
            table[i] = hash(i + round * 4096);
        /* Insertion sort of a slice, then a shell sort of the rest. */
        for (unsigned i = 1; i < 512; ++i) {
            const unsigned v = table[i];
            unsigned j = i;
            /* Testing j first keeps table[j - 1] inside the array when v is the smallest value so
               far. */
            while (j > 0 && table[j - 1] > v) {
                table[j] = table[j - 1];
                --j;
            }
            table[j] = v;
        }
        /* Gaps halve from 1024 to 1; the final pass compares neighbours, which is what leaves all
           4096 entries in order. */
        for (unsigned gap = 1024; gap > 0; gap /= 2)
            for (unsigned i = gap; i < 4096; ++i)
                for (unsigned j = i; j >= gap && table[j - gap] > table[j]; j -= gap) {
                    const unsigned t = table[j];
                    table[j] = table[j - gap];
                    table[j - gap] = t;
                }
        static unsigned char sieve[20000];
        /* The sieve is static, so marks from the previous round must be cleared. */
        memset(sieve, 0, sizeof sieve);
        for (unsigned p = 2; p < 20000; ++p)
            if (!sieve[p]) {
                total += p;
                for (unsigned k = p * 2; k < 20000; k += p)
                    sieve[k] = 1;
            }
        total += table[round * 7] ^ table[4095 - round];
    }
    printf("%u\n", total);
    return 0;
}
