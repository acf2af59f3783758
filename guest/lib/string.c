/* Memory and string functions. */
#include <stdint.h>
#include <string.h>

/* Whole words with REP MOVSD / STOSD, then the remaining bytes. */
void* memcpy(void* to, const void* from, size_t n)
{
    void* d = to;
    const void* s = from;
    /* 11 bytes become 2 words and 3 single bytes. The first instruction leaves d and s just past
       the words, where the second carries on. The regions must not overlap; memmove handles that
       case. */
    size_t words = n / 4, bytes = n % 4;
    __asm__ volatile("rep movsl" : "+D"(d), "+S"(s), "+c"(words) : : "memory");
    __asm__ volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(bytes) : : "memory");
    return to;
}

void* memmove(void* to, const void* from, size_t n)
{
    uint8_t* d = to;
    const uint8_t* s = from;
    /* The copy direction matters when the regions overlap: going forward is right for a lower
       destination, and going backward for a higher one, so that source bytes are read before they
       are overwritten. */
    if (d < s) {
        while (n--)
            *d++ = *s++;
    } else {
        while (n--)
            d[n] = s[n];
    }
    return to;
}

void* memset(void* to, int c, size_t n)
{
    void* d = to;
    /* Only the low byte of c counts, repeated four times: 0x1AB gives 0xABABABAB. The byte loop
       then stores the low byte of the same register. */
    const uint32_t fill = (uint8_t)c * 0x01010101u;
    size_t words = n / 4, bytes = n % 4;
    __asm__ volatile("rep stosl" : "+D"(d), "+c"(words) : "a"(fill) : "memory");
    __asm__ volatile("rep stosb" : "+D"(d), "+c"(bytes) : "a"(fill) : "memory");
    return to;
}

int memcmp(const void* a, const void* b, size_t n)
{
    const uint8_t *x = a, *y = b;
    for (; n; --n, ++x, ++y)
        if (*x != *y)
            return *x - *y;
    return 0;
}

void* memchr(const void* s, int c, size_t n)
{
    const uint8_t* p = s;
    for (; n; --n, ++p)
        if (*p == (uint8_t)c)
            return (void*)p;
    return 0;
}

size_t strlen(const char* s)
{
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

int strcmp(const char* a, const char* b)
{
    while (*a && *a == *b)
        ++a, ++b;
    /* Comparing as unsigned bytes puts values above 127 after ASCII, whether or not char is
       signed. */
    return (uint8_t)*a - (uint8_t)*b;
}

int strncmp(const char* a, const char* b, size_t n)
{
    for (; n; --n, ++a, ++b) {
        if (*a != *b)
            return (uint8_t)*a - (uint8_t)*b;
        /* Both strings end here together, so bytes after the terminator are not compared. */
        if (!*a)
            break;
    }
    return 0;
}

char* strcpy(char* to, const char* from)
{
    char* d = to;
    while ((*d++ = *from++))
        ;
    return to;
}

char* strncpy(char* to, const char* from, size_t n)
{
    size_t i = 0;
    for (; i < n && from[i]; ++i)
        to[i] = from[i];
    /* The rest of the n bytes is filled with zeros. A source of n or more characters leaves no
       terminator, which is why vsscanf and strxfrm write their own. */
    for (; i < n; ++i)
        to[i] = 0;
    return to;
}

char* strcat(char* to, const char* from)
{
    strcpy(to + strlen(to), from);
    return to;
}

char* strchr(const char* s, int c)
{
    for (;; ++s) {
        /* Matching before the end test lets a search for 0 find the terminator. */
        if (*s == (char)c)
            return (char*)s;
        if (!*s)
            return 0;
    }
}

char* strrchr(const char* s, int c)
{
    const char* found = 0;
    for (;; ++s) {
        if (*s == (char)c)
            found = s;
        if (!*s)
            return (char*)found;
    }
}

char* strstr(const char* haystack, const char* needle)
{
    const size_t n = strlen(needle);
    for (; *haystack; ++haystack)
        if (!strncmp(haystack, needle, n))
            return (char*)haystack;
    /* Reached with an empty needle just when the haystack is empty too; an empty string is found
       there. */
    return n ? 0 : (char*)haystack;
}

size_t strcspn(const char* s, const char* reject)
{
    size_t n = 0;
    /* s[n] is tested first because strchr would also find the terminator of reject. */
    while (s[n] && !strchr(reject, s[n]))
        ++n;
    return n;
}

size_t strspn(const char* s, const char* accept)
{
    size_t n = 0;
    while (s[n] && strchr(accept, s[n]))
        ++n;
    return n;
}

char* strpbrk(const char* s, const char* accept)
{
    s += strcspn(s, accept);
    return *s ? (char*)s : 0;
}

char* strncat(char* to, const char* from, size_t n)
{
    char* end = to + strlen(to);
    /* At most n characters are added and then a terminator, so to needs room for n + 1 more bytes. */
    while (n-- && *from)
        *end++ = *from++;
    *end = 0;
    return to;
}

char* strtok(char* s, const char* delimiters)
{
    /* The position is shared by all callers, so one string must be finished before another is
       started. */
    static char* next;
    if (s)
        next = s;
    if (!next)
        return 0;
    /* Runs of delimiters count as one: "a,,b" gives "a" and "b", with no empty token between. */
    next += strspn(next, delimiters);
    if (!*next) {
        next = 0;
        return 0;
    }
    char* token = next;
    next += strcspn(next, delimiters);
    /* The delimiter is overwritten to end the token, so s must be writable. At the end of the
       string next becomes null, and later calls return null until a new string is given. */
    if (*next)
        *next++ = 0;
    else
        next = 0;
    return token;
}

/* The C locale collates by byte value. */
int strcoll(const char* a, const char* b) { return strcmp(a, b); }

size_t strxfrm(char* to, const char* from, size_t n)
{
    const size_t length = strlen(from);
    if (n) {
        strncpy(to, from, n - 1);
        to[n - 1] = 0;
    }
    /* The full length is returned even when the copy was cut, so a result of n or more tells the
       caller to retry with a larger buffer. */
    return length;
}
