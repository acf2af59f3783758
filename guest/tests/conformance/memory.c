/* malloc, calloc, realloc and free under pressure; the output must equal the host build's. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Allocates, doubles and frees blocks in pseudo-random slots, the path depending on whether the
   slot holds a block. blocks and sizes change together, and byte i of a block holds the low 8 bits
   of slot + i, so damage is counted when the slot is next visited. A fixed seed repeats the
   sequence, and blocks still live are freed after the rounds. */
#define SLOTS 600

int main(void)
{
    static unsigned char* blocks[SLOTS];
    static size_t sizes[SLOTS];
    unsigned seed = 7;
    unsigned checksum = 0;
    int failures = 0;
    for (int round = 0; round < 6000; ++round) {
        seed = seed * 1664525u + 1013904223u;
        const int slot = (int)(seed >> 16) % SLOTS;
        /* About one size in 13 is large, 20000 to 69999 bytes; the others are 1 to 300. */
        const size_t size = (seed >> 4) % 13 == 0 ? 20000 + (seed >> 3) % 50000 : 1 + (seed >> 5) % 300;
        if (blocks[slot]) {
            for (size_t i = 0; i < sizes[slot]; ++i)
                if (blocks[slot][i] != (unsigned char)(slot + i))
                    ++failures;
            if (round % 3 == 0) {
                unsigned char* grown = realloc(blocks[slot], sizes[slot] * 2);
                /* realloc keeps the old bytes, so the pattern is written just to the new half. */
                for (size_t i = sizes[slot]; i < sizes[slot] * 2; ++i)
                    grown[i] = (unsigned char)(slot + i);
                blocks[slot] = grown;
                sizes[slot] *= 2;
                continue;
            }
            free(blocks[slot]);
            blocks[slot] = 0;
            continue;
        }
        blocks[slot] = round % 5 == 0 ? calloc(size, 1) : malloc(size);
        if (!blocks[slot]) {
            printf("out of memory at round %d\n", round);
            return 1;
        }
        if (round % 5 == 0)
            for (size_t i = 0; i < size; ++i)
                if (blocks[slot][i])
                    ++failures;
        sizes[slot] = size;
        for (size_t i = 0; i < size; ++i)
            blocks[slot][i] = (unsigned char)(slot + i);
        /* Built from sizes, since addresses differ between systems. */
        checksum = checksum * 31 + (unsigned)size;
    }
    size_t live = 0;
    for (int i = 0; i < SLOTS; ++i)
        if (blocks[i]) {
            live += sizes[i];
            free(blocks[i]);
        }
    printf("checksum %u live bytes %zu failures %d\n", checksum, live, failures);
    void* big = malloc(8u << 20);
    printf("eight MiB: %s\n", big ? "yes" : "no");
    free(big);
    return failures != 0;
}
