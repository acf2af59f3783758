/* Files over DOS handles; the standard streams are handles 0, 1 and 2.
 * Nothing is buffered: each write is one DOS call. */
#include <qln/dos.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Provides the C stream functions by turning each read, write and seek into a DOS call on the
   stream's handle. Input funnels through fread and output through fwrite, so the character, line
   and printf functions share their handling of end of file and errors. One character given back by
   ungetc sits in the stream, ahead of the DOS position, and fread, fseek and ftell must all allow
   for it. Streams from fopen live on the heap until fclose, while the three standard ones are
   static. */
struct FILE {
    int handle;
    /* Both flags stick once fread or fwrite sets them. ungetc and fseek clear eof alone; clearerr,
       rewind and freopen clear both. */
    int eof, error;
    int pushed;         /* a character ungetc gave back, or EOF */
    char temporary[16]; /* tmpfile's name, removed when it is closed */
};

/* pushed has to start as EOF, since 0 would count as a pushed-back null byte. */
static FILE standard[3] = {{0, 0, 0, EOF, ""}, {1, 0, 0, EOF, ""}, {2, 0, 0, EOF, ""}};
FILE* stdin = &standard[0];
FILE* stdout = &standard[1];
FILE* stderr = &standard[2];

/* The DOS handle for a name and a mode; -1 when it cannot be opened. */
static int open_handle(const char* name, const char* mode)
{
    int handle;
    const int plus = strchr(mode, '+') != 0;
    switch (mode[0]) {
    case 'r':
        /* The second argument is the DOS access mode: 0 reads, 1 writes, 2 does both. */
        handle = dos_open(name, plus ? 2 : 0);
        break;
    case 'w':
        handle = dos_create(name);
        break;
    case 'a':
        /* An existing file is opened first to keep its contents; it is created just when that
           fails. */
        handle = dos_open(name, plus ? 2 : 1);
        if (handle < 0)
            handle = dos_create(name);
        if (handle >= 0)
            dos_seek(handle, 0, SEEK_END);
        break;
    default:
        return -1;
    }
    return handle;
}

FILE* fopen(const char* name, const char* mode)
{
    const int handle = open_handle(name, mode);
    if (handle < 0)
        return 0;
    FILE* f = malloc(sizeof *f);
    if (!f) {
        /* Without a FILE nobody could close the handle later, so it is given back here. */
        dos_close(handle);
        return 0;
    }
    f->handle = handle;
    f->eof = f->error = 0;
    f->pushed = EOF;
    f->temporary[0] = 0;
    return f;
}

FILE* freopen(const char* name, const char* mode, FILE* f)
{
    dos_close(f->handle);
    f->handle = open_handle(name, mode);
    f->eof = f->error = 0;
    f->pushed = EOF;
    f->temporary[0] = 0;
    if (f->handle < 0) {
        fclose(f);
        return 0;
    }
    return f;
}

size_t fread(void* buffer, size_t size, size_t count, FILE* f)
{
    if (!size || !count)
        return 0;
    size_t taken = 0;
    /* The pushed character comes first and counts as one byte of the request, so DOS is asked for
       one byte less. */
    if (f->pushed != EOF) {
        *(unsigned char*)buffer = (unsigned char)f->pushed;
        f->pushed = EOF;
        taken = 1;
    }
    const int n = dos_read(f->handle, (char*)buffer + taken, (unsigned)(size * count - taken));
    if (n < 0) {
        f->error = 1;
        return taken / size;
    }
    /* A short read marks the end of the file. With size 4 and count 3, 10 bytes set eof and return
       2; the 2 odd bytes are in the buffer but not counted. */
    if ((size_t)n + taken < size * count)
        f->eof = 1;
    return ((size_t)n + taken) / size;
}

int ungetc(int c, FILE* f)
{
    /* There is room for one character, so a second ungetc without a read or seek between them
       fails. */
    if (c == EOF || f->pushed != EOF)
        return EOF;
    f->pushed = (unsigned char)c;
    f->eof = 0;
    return f->pushed;
}

size_t fwrite(const void* buffer, size_t size, size_t count, FILE* f)
{
    /* fputs and vfprintf rely on 0 coming back for an empty text: it equals the length they asked
       for and so passes as success. */
    if (!size || !count)
        return 0;
    const int n = dos_write(f->handle, buffer, (unsigned)(size * count));
    if (n < 0) {
        f->error = 1;
        return 0;
    }
    return (size_t)n / size;
}

int fseek(FILE* f, long offset, int whence)
{
    /* DOS stands one byte past the caller's position while a character is pushed back, so a
       relative move is shortened by one. ftell corrects for the same byte. */
    if (whence == SEEK_CUR && f->pushed != EOF)
        --offset;
    f->eof = 0;
    f->pushed = EOF;
    return dos_seek(f->handle, offset, whence) < 0 ? -1 : 0;
}

int fileno(FILE* f) { return f->handle; }

long ftell(FILE* f)
{
    const long at = dos_seek(f->handle, 0, SEEK_CUR);
    return at >= 0 && f->pushed != EOF ? at - 1 : at;
}

void rewind(FILE* f)
{
    fseek(f, 0, SEEK_SET);
    f->error = 0;
}

int fgetpos(FILE* f, fpos_t* position)
{
    *position = ftell(f);
    return *position < 0 ? -1 : 0;
}

int fsetpos(FILE* f, const fpos_t* position) { return fseek(f, *position, SEEK_SET); }

void clearerr(FILE* f) { f->eof = f->error = 0; }

/* Nothing is buffered: every mode is as good as any. */
int setvbuf(FILE* f, char* buffer, int mode, size_t size)
{
    (void)f, (void)buffer, (void)size;
    return mode == _IOFBF || mode == _IOLBF || mode == _IONBF ? 0 : -1;
}

void setbuf(FILE* f, char* buffer) { setvbuf(f, buffer, buffer ? _IOFBF : _IONBF, BUFSIZ); }

int fclose(FILE* f)
{
    const int result = dos_close(f->handle);
    /* The name is set just by tmpfile. The handle is closed before the file is deleted, and a
       failed delete does not change the result. */
    if (f->temporary[0])
        dos_delete(f->temporary);
    /* The standard streams are static storage and must not reach free. */
    if (f < standard || f > standard + 2)
        free(f);
    return result;
}

int rename(const char* from, const char* to)
{
    /* DOS function 56h renames a file; it reports failure through the carry flag. */
    struct qln_regs r = {0x5600, 0, 0, (uint32_t)from, 0, (uint32_t)to, 0}; /* ES is the flat data selector */
    qln_int21(&r);
    return r.carry ? -1 : 0;
}

/* Names in the save folder that are not there yet. */
char* tmpnam(char* name)
{
    static char own[L_tmpnam];
    /* The counter lives on between calls, so two calls in a row give different names even if no
       file was made: 7 gives TMP0007.TMP, then 8 gives TMP0008.TMP. A null name uses the shared
       buffer, which the next such call overwrites. */
    static unsigned next;
    char* out = name ? name : own;
    for (unsigned tries = 0; tries < TMP_MAX; ++tries) {
        sprintf(out, "TMP%04u.TMP", next++ % TMP_MAX);
        const int h = dos_open(out, 0);
        if (h < 0)
            return out;
        dos_close(h);
    }
    return 0;
}

FILE* tmpfile(void)
{
    char name[L_tmpnam];
    if (!tmpnam(name))
        return 0;
    FILE* f = fopen(name, "w+b");
    /* fopen has cleared the name, so it is stored afterwards to make fclose delete the file. */
    if (f)
        strcpy(f->temporary, name);
    return f;
}

int getchar(void) { return fgetc(stdin); }

int fflush(FILE* f)
{
    (void)f;
    return 0;
}

int feof(FILE* f) { return f->eof; }
int ferror(FILE* f) { return f->error; }

int remove(const char* name)
{
    return dos_delete(name);
}

int fputc(int c, FILE* f)
{
    const char ch = (char)c;
    /* The result is an unsigned char value, so writing byte 255 returns 255 and not EOF. */
    return fwrite(&ch, 1, 1, f) == 1 ? (unsigned char)c : EOF;
}

int putchar(int c) { return fputc(c, stdout); }

int fputs(const char* text, FILE* f)
{
    const size_t n = strlen(text);
    return fwrite(text, 1, n, f) == n ? 0 : EOF;
}

int puts(const char* text)
{
    return fputs(text, stdout) == 0 && fputc('\n', stdout) != EOF ? 0 : EOF;
}

int fgetc(FILE* f)
{
    unsigned char c;
    return fread(&c, 1, 1, f) == 1 ? c : EOF;
}

char* fgets(char* line, int size, FILE* f)
{
    int n = 0;
    while (n < size - 1) {
        const int c = fgetc(f);
        if (c == EOF)
            break;
        line[n++] = (char)c;
        if (c == '\n')
            break;
    }
    /* End of file before the first character returns null and leaves line untouched; a last line
       without a newline is still returned. */
    if (n == 0)
        return 0;
    line[n] = 0;
    return line;
}

int vfprintf(FILE* f, const char* format, va_list args)
{
    char small[512];
    va_list copy;
    /* The first vsnprintf uses up args, so a second pass needs its own copy. */
    va_copy(copy, args);
    const int n = vsnprintf(small, sizeof small, format, args);
    if (n < 0) {
        va_end(copy);
        return n;
    }
    /* n leaves out the terminator: 511 characters still fit in small, 512 need the heap. */
    if ((size_t)n < sizeof small) {
        va_end(copy);
        return fwrite(small, 1, (size_t)n, f) == (size_t)n ? n : -1;
    }
    char* big = malloc((size_t)n + 1);
    if (!big) {
        va_end(copy);
        return -1;
    }
    vsnprintf(big, (size_t)n + 1, format, copy);
    va_end(copy);
    const size_t written = fwrite(big, 1, (size_t)n, f);
    free(big);
    return written == (size_t)n ? n : -1;
}

int vprintf(const char* format, va_list args) { return vfprintf(stdout, format, args); }

int printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = vfprintf(stdout, format, args);
    va_end(args);
    return n;
}

int fprintf(FILE* f, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = vfprintf(f, format, args);
    va_end(args);
    return n;
}

int sprintf(char* out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    /* The bound is nominal, so the caller must supply a buffer large enough for the result. */
    const int n = vsnprintf(out, 0x7FFFFFFF, format, args);
    va_end(args);
    return n;
}

int vsprintf(char* out, const char* format, va_list args) { return vsnprintf(out, 0x7FFFFFFF, format, args); }

int snprintf(char* out, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(out, size, format, args);
    va_end(args);
    return n;
}
