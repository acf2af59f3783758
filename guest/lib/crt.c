/* From the entry stub to main and back out through DOS. */
#include <stdlib.h>

int main(int argc, char** argv);

/* The arguments from the command tail DOS keeps in the PSP (at address 0,
 * offset 80h: its length, then the text): words apart by blanks, or in
 * double quotes. */
void __qln_start(void)
{
    static char name[] = "program";
    static char text[128];
    static char* argv[64] = {name};
    const volatile unsigned char* tail = (const volatile unsigned char*)0x80;
    unsigned length = tail[0] > 126 ? 126 : tail[0];
    for (unsigned i = 0; i < length; ++i)
        text[i] = (char)tail[1 + i];
    int argc = 1;
    char* out = text;
    for (unsigned i = 0; i < length && argc < 63;) {
        while (i < length && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i == length)
            break;
        argv[argc++] = out;
        int quoted = 0;
        for (; i < length && (quoted || (text[i] != ' ' && text[i] != '\t')); ++i) {
            if (text[i] == '"')
                quoted = !quoted;
            else
                *out++ = text[i];
        }
        *out++ = 0;
        ++i;
    }
    argv[argc] = 0;
    exit(main(argc, argv));
}

static void (*at_exit[32])(void);
static int at_exit_count;

int atexit(void (*function)(void))
{
    if (at_exit_count == 32)
        return -1;
    at_exit[at_exit_count++] = function;
    return 0;
}

void exit(int code)
{
    extern void dos_exit(int code) __attribute__((noreturn));
    while (at_exit_count > 0)
        at_exit[--at_exit_count]();
    dos_exit(code);
}

void abort(void)
{
    extern int dos_write(int handle, const void* buffer, unsigned count);
    dos_write(2, "abort\n", 6);
    exit(3);
}
