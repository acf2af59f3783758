/* sscanf: conversions d i u o x X c s [ f e g E G a p n and %, with field
 * widths, * to skip, and the h, hh, l, ll and L sizes. */
#include <ctype.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A scan set: which bytes [...] accepts. */
static const char* scan_set(const char* f, unsigned char accept[256])
{
    /* A leading ^ inverts the finished table, so it is noted here and applied once the whole set
       has been read. */
    int negate = 0;
    if (*f == '^') {
        negate = 1;
        ++f;
    }
    memset(accept, 0, 256);
    /* A ] in first place, also right after ^, is a member and not the end: "[]ab]" accepts ], a
       and b. */
    if (*f == ']')
        accept[(unsigned char)*f++] = 1;
    for (; *f && *f != ']'; ++f) {
        /* A - makes a range when some character other than ] follows it; in "a-]" both a and - are
           plain members. */
        if (f[1] == '-' && f[2] && f[2] != ']') {
            /* c is an int because an unsigned char would wrap from 255 to 0 and never leave a
               range that ends at 255. */
            for (int c = (unsigned char)f[0]; c <= (unsigned char)f[2]; ++c)
                accept[c] = 1;
            f += 2;
        } else {
            accept[(unsigned char)*f] = 1;
        }
    }
    if (negate)
        for (int c = 0; c < 256; ++c)
            accept[c] = !accept[c];
    /* An unclosed set yields the terminator itself, which keeps the caller's scan inside the
       format. */
    return *f ? f + 1 : f;
}

/* f walks the format while s walks the text; a mismatch leaves the loop and returns the count
   stored so far. "%d,%d" on "3;4" stores 3, fails at the comma and returns 1. */
int vsscanf(const char* text, const char* format, va_list args)
{
    const char* s = text;
    int assigned = 0, converted_any = 0;
    for (const char* f = format; *f; ++f) {
        if (isspace((unsigned char)*f)) {
            while (isspace((unsigned char)*s))
                ++s;
            continue;
        }
        if (*f != '%' || f[1] == '%') {
            if (*f == '%')
                ++f;
            /* Here *f is % just for a %% pair, which skips white space before it matches, unlike
               an ordinary literal. */
            while (*f == '%' && isspace((unsigned char)*s))
                ++s;
            if (*s != *f)
                break;
            ++s;
            continue;
        }
        ++f;
        const int skip = *f == '*';
        if (skip)
            ++f;
        int width = 0;
        while (isdigit((unsigned char)*f))
            width = width * 10 + (*f++ - '0');
        int size = 0; /* -2 hh, -1 h, 1 l, 2 ll or L */
        if (*f == 'h') {
            size = f[1] == 'h' ? -2 : -1;
            f += f[1] == 'h' ? 2 : 1;
        } else if (*f == 'l') {
            size = f[1] == 'l' ? 2 : 1;
            f += f[1] == 'l' ? 2 : 1;
        } else if (*f == 'L' || *f == 'j' || *f == 'z' || *f == 't') {
            size = *f == 'L' || *f == 'j' ? 2 : 0;
            ++f;
        }
        const char c = *f;
        if (c == 'n') {
            /* %n consumes no input and is not counted as an assignment. It comes before the
               end-of-text test, so it still stores its value when the text is used up. */
            if (!skip)
                *va_arg(args, int*) = (int)(s - text);
            continue;
        }
        if (c != 'c' && c != '[')
            while (isspace((unsigned char)*s))
                ++s;
        /* A skipped conversion counts as converted: "%*d %d" on "5" returns 0, while an empty text
           returns EOF. */
        if (!*s)
            return converted_any ? assigned : EOF;
        /* The field, at most width bytes, copied so that strto* stop there. */
        char field[512];
        /* One byte of field is kept for the terminator: width 5 gives a limit of 5, no width gives
           511. */
        const size_t limit = width > 0 && width < (int)sizeof field ? (size_t)width : sizeof field - 1;
        if (c == 'c') {
            const size_t n = width > 0 ? (size_t)width : 1;
            if (strlen(s) < n)
                break;
            /* %c stores exactly n bytes and adds no terminator. */
            if (!skip)
                memcpy(va_arg(args, char*), s, n);
            s += n;
        } else if (c == 's' || c == '[') {
            unsigned char accept[256];
            if (c == '[') {
                /* Step back by one because the loop's own ++f then moves past the closing ]. */
                f = scan_set(f + 1, accept) - 1;
            } else {
                for (int k = 0; k < 256; ++k)
                    accept[k] = !isspace(k) && k != 0;
            }
            size_t n = 0;
            /* The test of s[n] itself has to stay: a negated set accepts byte 0 too, and would run
               past the end of the text. */
            while (s[n] && accept[(unsigned char)s[n]] && n < limit)
                ++n;
            if (n == 0)
                break;
            if (!skip) {
                char* out = va_arg(args, char*);
                memcpy(out, s, n);
                out[n] = 0;
            }
            s += n;
        } else {
            strncpy(field, s, limit);
            field[limit] = 0;
            char* end = field;
            if (c == 'f' || c == 'e' || c == 'g' || c == 'E' || c == 'G' || c == 'a') {
                const double v = strtod(field, &end);
                if (end == field)
                    break;
                if (!skip) {
                    if (size >= 1)
                        *va_arg(args, double*) = v;
                    else
                        *va_arg(args, float*) = (float)v;
                }
            } else if (c == 'd' || c == 'i' || c == 'u' || c == 'o' || c == 'x' || c == 'X' || c == 'p') {
                /* Base 0 lets the prefix decide, so %i reads "0x1F" as 31 and "017" as 15. */
                const int base = c == 'd' || c == 'u' ? 10 : c == 'o' ? 8 : c == 'i' ? 0 : 16;
                const long long v = (c == 'd' || c == 'i') ? strtoll(field, &end, base)
                                                           : (long long)strtoull(field, &end, base);
                if (end == field)
                    break;
                if (!skip) {
                    if (c == 'p')
                        *va_arg(args, void**) = (void*)(uintptr_t)v;
                    else if (size == -2)
                        *va_arg(args, char*) = (char)v;
                    else if (size == -1)
                        *va_arg(args, short*) = (short)v;
                    else if (size == 2)
                        *va_arg(args, long long*) = v;
                    else if (size == 1)
                        *va_arg(args, long*) = (long)v;
                    else
                        *va_arg(args, int*) = (int)v;
                }
            } else {
                break; /* a conversion this library does not know */
            }
            /* Advance by what strto* used: %d on "12abc" moves s by 2, leaving "abc" for the rest
               of the format. */
            s += end - field;
        }
        converted_any = 1;
        if (!skip)
            ++assigned;
    }
    return assigned;
}

int sscanf(const char* text, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = vsscanf(text, format, args);
    va_end(args);
    return n;
}
