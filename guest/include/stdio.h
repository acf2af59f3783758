/* Guest C library: standard input and output over DOS file handles. */
#pragma once
#include <stdarg.h>
#include <stddef.h>

/* Streams are reached only through pointers to an incomplete type, so a program cannot look inside
   a FILE or copy one. A stream comes from fopen or tmpfile, or is one of the three standard ones,
   and is passed to the other calls until fclose ends it. */
typedef struct FILE FILE;
extern FILE* stdin;
extern FILE* stdout;
extern FILE* stderr;

#define EOF (-1)
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
#define BUFSIZ 512
#define _IOFBF 0
#define _IOLBF 1
#define _IONBF 2
#define FILENAME_MAX 128
#define FOPEN_MAX 20
#define L_tmpnam 16
#define TMP_MAX 10000
typedef long fpos_t;

int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int fprintf(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
int sprintf(char* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
/* Returns the length the full text would have had, so a result of size or more means it was cut. */
int snprintf(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int vprintf(const char* format, va_list args);
int vfprintf(FILE* file, const char* format, va_list args);
int vsprintf(char* out, const char* format, va_list args);
int vsnprintf(char* out, size_t size, const char* format, va_list args);

int puts(const char* text);
int putchar(int c);
int fputs(const char* text, FILE* file);
int fputc(int c, FILE* file);
#define putc fputc
/* Returns an int so that EOF stays distinct from byte 255. */
int fgetc(FILE* file);
#define getc fgetc
/* Stores at most size - 1 characters plus the terminator, and keeps the newline. */
char* fgets(char* line, int size, FILE* file);

FILE* fopen(const char* name, const char* mode);
size_t fread(void* buffer, size_t size, size_t count, FILE* file);
size_t fwrite(const void* buffer, size_t size, size_t count, FILE* file);
int fseek(FILE* file, long offset, int whence);
long ftell(FILE* file);
int fclose(FILE* file);
/* The DOS handle under the stream. */
int fileno(FILE* file);
int fflush(FILE* file);
/* Becomes true only after a read has hit the end, so test the read's result first. */
int feof(FILE* file);
int ferror(FILE* file);
int remove(const char* name);
int rename(const char* from, const char* to);
int ungetc(int c, FILE* file);
void clearerr(FILE* file);
void rewind(FILE* file);
/* Call it before any other operation on the stream; a supplied buffer must outlive its use. */
int setvbuf(FILE* file, char* buffer, int mode, size_t size);
void setbuf(FILE* file, char* buffer);
FILE* freopen(const char* name, const char* mode, FILE* file);
FILE* tmpfile(void);
char* tmpnam(char* name);
void perror(const char* text);
int getchar(void);
int fgetpos(FILE* file, fpos_t* position);
int fsetpos(FILE* file, const fpos_t* position);
int sscanf(const char* text, const char* format, ...) __attribute__((format(scanf, 2, 3)));
int vsscanf(const char* text, const char* format, va_list args);
