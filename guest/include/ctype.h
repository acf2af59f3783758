/* Guest C library: character classes (ASCII, the C locale). */
#pragma once

/* Classifies and converts characters by comparing ASCII ranges, without a table, so negative
   values such as EOF are accepted and fall in no class. */
static inline int isdigit(int c) { return c >= '0' && c <= '9'; }
/* Setting bit 32 folds upper case onto lower: 'A' (65) becomes 97, while '@' (64) becomes 96 and
   stays outside. */
static inline int isalpha(int c) { return (c | 32) >= 'a' && (c | 32) <= 'z'; }
static inline int isalnum(int c) { return isdigit(c) || isalpha(c); }
/* The range covers codes 9 to 13. */
static inline int isspace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
static inline int isupper(int c) { return c >= 'A' && c <= 'Z'; }
static inline int islower(int c) { return c >= 'a' && c <= 'z'; }
static inline int isxdigit(int c) { return isdigit(c) || ((c | 32) >= 'a' && (c | 32) <= 'f'); }
static inline int isprint(int c) { return c >= 0x20 && c < 0x7F; }
static inline int isgraph(int c) { return c > 0x20 && c < 0x7F; }
static inline int iscntrl(int c) { return (c >= 0 && c < 0x20) || c == 0x7F; }
static inline int ispunct(int c) { return isgraph(c) && !isalnum(c); }
static inline int isblank(int c) { return c == ' ' || c == '\t'; }
static inline int toupper(int c) { return islower(c) ? c - 32 : c; }
static inline int tolower(int c) { return isupper(c) ? c + 32 : c; }
