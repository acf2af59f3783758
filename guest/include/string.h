/* Guest C library: memory and string functions. */
#pragma once
#include <stddef.h>

/* Memory functions work on explicit lengths, string functions up to a zero byte, and the caller
   provides room for every result. The two blocks here must not overlap; memmove allows that. */
void* memcpy(void* to, const void* from, size_t n);
void* memmove(void* to, const void* from, size_t n);
void* memset(void* to, int c, size_t n);
int memcmp(const void* a, const void* b, size_t n);
void* memchr(const void* s, int c, size_t n);
size_t strlen(const char* s);
int strcmp(const char* a, const char* b);
int strncmp(const char* a, const char* b, size_t n);
char* strcpy(char* to, const char* from);
/* Adds no terminator when from has n or more characters. */
char* strncpy(char* to, const char* from, size_t n);
char* strcat(char* to, const char* from);
char* strchr(const char* s, int c);
char* strrchr(const char* s, int c);
char* strstr(const char* haystack, const char* needle);
char* strpbrk(const char* s, const char* accept);
size_t strspn(const char* s, const char* accept);
size_t strcspn(const char* s, const char* reject);
char* strncat(char* to, const char* from, size_t n);
/* Writes zeros into s and remembers its place; pass null to continue. */
char* strtok(char* s, const char* delimiters);
int strcoll(const char* a, const char* b);
size_t strxfrm(char* to, const char* from, size_t n);
char* strerror(int number);
