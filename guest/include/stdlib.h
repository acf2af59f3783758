/* Guest C library: memory, conversions, sorting, leaving the program. */
#pragma once
#include <stddef.h>

/* Gathers the standard utilities: heap blocks, text to number conversion, sorting and searching,
   and ending the program. */
#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1
#define RAND_MAX 0x7FFFFFFF

void* malloc(size_t size);
void* calloc(size_t count, size_t size);
/* On failure the old block stays valid, so keep its pointer until the result is checked. */
void* realloc(void* block, size_t size);
void free(void* block);

/* When end is not null it receives the first unconverted character; end equal to text means no
   number was found. */
long strtol(const char* text, char** end, int base);
unsigned long strtoul(const char* text, char** end, int base);
long long strtoll(const char* text, char** end, int base);
unsigned long long strtoull(const char* text, char** end, int base);
double strtod(const char* text, char** end);
float strtof(const char* text, char** end);
int atoi(const char* text);
long atol(const char* text);
double atof(const char* text);

void qsort(void* base, size_t count, size_t size, int (*compare)(const void*, const void*));
int abs(int v);
long labs(long v);
long long llabs(long long v);
int rand(void);
void srand(unsigned seed);

typedef struct {
    int quot, rem;
} div_t;
typedef struct {
    long quot, rem;
} ldiv_t;
div_t div(int numerator, int denominator);
ldiv_t ldiv(long numerator, long denominator);
/* The array must already be in the order that compare defines. */
void* bsearch(const void* key, const void* base, size_t count, size_t size, int (*compare)(const void*, const void*));
char* getenv(const char* name);
int system(const char* command);
int atexit(void (*function)(void));

void exit(int code) __attribute__((noreturn));
/* Unlike exit, this does not run the functions registered with atexit. */
void abort(void) __attribute__((noreturn));
