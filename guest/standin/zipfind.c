/* The lookup in the archive directory: a file name is hashed into one of
 * 4096 chains, then compared without regard to case. */
#include "standin.h"

static char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 32) : c; }
static char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c; }

/* The sum of each character, upper-cased and signed, times its position (from 1). */
unsigned zip_bucket(const char* name)
{
    unsigned sum = 0;
    for (unsigned p = 1; name[p - 1]; ++p)
        sum += (unsigned)(int)(signed char)upper(name[p - 1]) * p;
    return sum & 0xFFF;
}

static int same_name(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        if (lower(*a) != lower(*b))
            return 0;
        if (!*a)
            return 1;
    }
}

GAME_FUNCTION(0x15F90) struct dir_entry* ZipFind(struct dir_entry** table, const char* name)
{
    for (struct dir_entry* e = table[zip_bucket(name)]; e; e = e->next)
        if (same_name(e->name, name))
            return e;
    return 0;
}
