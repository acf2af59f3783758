/* The stand-in game's main program: it starts its clock, waits on it as the
 * game does, then calls the game functions the way a game would, with
 * varied inputs (random numbers, archive lookups, the script functions over
 * generated scenes), prints what they computed, then shows its space scene
 * for STANDIN_FRAMES frames (Escape ends it sooner) and ends. The calls run with
 * interrupts off, so that no timer tick falls inside one of them.
 * STANDIN_ROUNDS multiplies the work (for benchmarks). */
#include "script.h"
#include "space.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Drives the game functions with fixed inputs and prints checksums, so that two runs can be
   compared line by line. main first needs live timer ticks to get through start_clock, then keeps
   interrupts off for the computed tests and turns them on again for the space scene. The random
   tests seed random_state themselves before drawing, so they don't depend on what ran earlier. The
   archive test fills entries and table once, through add_entry, and then only searches them. */
static void start_clock(void)
{
    /* The handler must be in place before the timer is reprogrammed and interrupts are let in. */
    qln_set_vector(8, clock_interrupt);
    listen_for_escape();
    /* Channel 0, low byte then high byte, square wave: the two writes to port 0x40 must follow in
       that order. The timer runs at about 1193182 Hz, so 2386 counts last 2 ms. */
    outb(0x43, 0x36);
    outb(0x40, 2386 & 0xFF); /* 2 ms */
    outb(0x40, 2386 >> 8);
    qln_sti();
    /* The clock grows by 4 a tick, so this waits for ten ticks, about 20 ms; it never ends if the
       interrupt doesn't arrive. */
    const uint32_t until = game_clock[0] + 10 * 4;
    while (game_clock[0] < until)
        ;
}

static void random_numbers(void)
{
    static const uint32_t seeds[] = {0, 1, 0x3039, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xDEADBEEF, 12345678};
    for (unsigned s = 0; s < sizeof seeds / sizeof *seeds; ++s) {
        random_state = seeds[s];
        /* Separate initializers fix the order of the two draws; as arguments of printf their order
           would be unspecified. */
        const int first = game_rand(), second = game_rand();
        /* Multiplying before each addition makes the checksum depend on the order of the draws as
           well as their values; it wraps at 32 bits. */
        uint32_t sum = 0;
        for (unsigned i = 0; i < 200 * STANDIN_ROUNDS; ++i)
            sum = sum * 31 + (uint32_t)game_rand();
        printf("rand from %08x: %d %d, sum %08x, state %08x\n", (unsigned)seeds[s], first, second, (unsigned)sum,
               (unsigned)random_state);
    }
}

static void random_ranges(void)
{
    /* Up to 0x1000000, n * 255 + 128 fits in 32 bits; the last three limits make the product in
       Random wrap. */
    static const uint32_t limits[] = {0,     1,     2,        3,         7,          10,         100,
                                      255,   256,   1000,     65535,     65536,      0xFFFFFF,   0x1000000,
                                      12345, 99999, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    for (unsigned k = 0; k < sizeof limits / sizeof *limits; ++k) {
        const uint32_t n = limits[k];
        /* A seed made from n alone keeps each line independent of the other limits and of the
           number of rounds before it. */
        random_state = n ^ 0x5A5A5A5Au;
        uint32_t low = 0xFFFFFFFF, high = 0, sum = 0, above = 0;
        for (unsigned i = 0; i < 100 * STANDIN_ROUNDS; ++i) {
            const uint32_t r = Random(n);
            low = r < low ? r : low;
            high = r > high ? r : high;
            /* Stays 0 with the Random of random.c: an unwrapped result is at most n, and a wrapped
               one is at most 0xFFFFFF, below the limits that wrap. */
            above += r > n;
            sum = sum * 33 + r;
        }
        printf("Random(%u): from %u to %u, %u above n, sum %08x\n", (unsigned)n, (unsigned)low, (unsigned)high,
               (unsigned)above, (unsigned)sum);
    }
}

/* The archive's directory, as Quillon makes STTNG.DIR from STTNG.ZIP: 20
 * bytes of the end record, then the central directory. */
static struct dir_entry entries[1024];
/* The number of entries in use, and so also the index of the next free one. */
static unsigned entry_count;
static struct dir_entry* table[4096];

/* Puts the entry at the head of its bucket's chain. A full array or a name too long for the field
   is skipped silently, and a repeated name gets a second entry ahead of the first. */
static void add_entry(const char* name)
{
    if (entry_count == sizeof entries / sizeof *entries || strlen(name) >= sizeof entries[0].name)
        return;
    struct dir_entry* e = &entries[entry_count];
    strcpy(e->name, name);
    e->index = entry_count++;
    const unsigned bucket = zip_bucket(name);
    e->next = table[bucket];
    table[bucket] = e;
}

static unsigned read_directory(void)
{
    FILE* f = fopen("STTNG.DIR", "rb");
    if (!f) {
        printf("STTNG.DIR is missing\n");
        return 0;
    }
    static unsigned char dir[65536];
    const size_t size = fread(dir, 1, sizeof dir, f);
    fclose(f);
    unsigned members = 0;
    /* Each header has 46 fixed bytes before its name; the walk stops at the first place without
       the signature or without room for those bytes. */
    for (size_t at = 20; at + 46 <= size && dir[at] == 'P' && dir[at + 1] == 'K' && dir[at + 2] == 1;) {
        const unsigned name_length = dir[at + 28] | dir[at + 29] << 8;
        const unsigned extra = dir[at + 30] | dir[at + 31] << 8, comment = dir[at + 32] | dir[at + 33] << 8;
        char name[64];
        if (name_length < sizeof name && at + 46 + name_length <= size) {
            memcpy(name, dir + at + 46, name_length);
            name[name_length] = 0;
            /* A name ending in a slash is a directory, not a file to look up. */
            if (name_length && name[name_length - 1] != '/') {
                add_entry(name);
                ++members;
            }
        }
        /* Advances by the full record even when the name was skipped, or the next header would be
           missed: a 12-byte name with no extra field or comment moves it 58 bytes. */
        at += 46 + name_length + extra + comment;
    }
    return members;
}

/* how 0 gives lower case, 1 upper case, and 2 alternates from lower, so "Room" becomes "rOoM".
   Only ASCII letters change. */
static void change_case(char* name, unsigned how)
{
    for (unsigned i = 0; name[i]; ++i) {
        const char c = name[i];
        const int up = how == 1 || (how == 2 && i % 2);
        if (up && c >= 'a' && c <= 'z')
            name[i] = (char)(c - 32);
        else if (!up && c >= 'A' && c <= 'Z')
            name[i] = (char)(c + 32);
    }
}

static void archive_lookups(void)
{
    const unsigned members = read_directory();
    char name[64];
    for (unsigned i = 0; i < 600; ++i) {
        /* Multiples of 3 make the VOC names, so there are 200 of those and 400 rooms; they give
           the lookups work even when STTNG.DIR is missing. */
        sprintf(name, i % 3 ? "rooms/Room%03u.rm" : "VOC/SPEECH%03u.VOC", i);
        add_entry(name);
    }
    unsigned chains = 0, longest = 0;
    for (unsigned b = 0; b < 4096; ++b) {
        unsigned length = 0;
        for (const struct dir_entry* e = table[b]; e; e = e->next)
            ++length;
        chains += length > 1;
        longest = length > longest ? length : longest;
    }
    printf("directory: %u members, %u entries, %u shared buckets, longest chain %u\n", members, entry_count, chains,
           longest);

    /* The rounds repeat identical lookups and only the first is printed, so this line of output
       doesn't vary with STANDIN_ROUNDS. */
    for (unsigned round = 0; round < STANDIN_ROUNDS; ++round) {
        unsigned found = 0, wrong = 0, missing = 0;
        uint32_t sum = 0;
        for (unsigned i = 0; i < entry_count; ++i)
            for (unsigned how = 0; how < 3; ++how) {
                strcpy(name, entries[i].name);
                change_case(name, how);
                const struct dir_entry* e = ZipFind(table, name);
                found += e != 0;
                /* Compares addresses, not names, so finding another entry with the same name
                   counts as wrong. */
                wrong += e && e != &entries[i];
                sum = sum * 7 + (e ? e->index + 1 : 0);
            }
        /* Absent names: in the same chains as present ones, and elsewhere. */
        for (unsigned i = 0; i < entry_count; ++i) {
            strcpy(name, entries[i].name);
            name[0] = name[0] == 'X' ? 'Y' : 'X';
            missing += ZipFind(table, name) == 0;
            strcpy(name, entries[i].name);
            strcat(name, "~");
            missing += ZipFind(table, name) == 0;
        }
        /* Two more absent names, one of them empty: with 600 entries and no false match, missing
           ends at 2 * 600 + 2 = 1202. */
        missing += ZipFind(table, "") == 0;
        missing += ZipFind(table, "NO-SUCH-FILE.DAT") == 0;
        if (round == 0)
            printf("lookups: %u found, %u wrong, %u absent names not found, sum %08x\n", found, wrong, missing,
                   (unsigned)sum);
    }
}

int main(void)
{
    start_clock();
    qln_cli();
    random_numbers();
    random_ranges();
    archive_lookups();
    script_scenes();
    qln_sti();
    space_scene(STANDIN_FRAMES);
    printf("the stand-in game ends\n");
    return 0;
}
