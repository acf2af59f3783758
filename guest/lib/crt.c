/* From the entry stub to main and back out through DOS. */
#include <stdlib.h>

int main(int argc, char** argv);

void __qln_start(void)
{
    static char name[] = "program";
    static char* argv[] = {name, 0};
    exit(main(1, argv));
}

void exit(int code)
{
    extern void dos_exit(int code) __attribute__((noreturn));
    dos_exit(code);
}

void abort(void)
{
    extern int dos_write(int handle, const void* buffer, unsigned count);
    dos_write(2, "abort\n", 6);
    exit(3);
}
