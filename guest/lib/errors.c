/* errno, its texts, assertions, the C locale and signals the program raises. */
#include <assert.h>
#include <errno.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Errors are reported through the global errno, which strerror turns into text and perror prints.
   Signals are plain software here: signal stores a handler in a table, and raise looks it up and
   calls it, ignores the signal or ends the program. Failed assertions and a default SIGABRT both
   end in abort, which still runs the atexit functions because it leaves through exit. */
int errno;

char* strerror(int number)
{
    switch (number) {
    case 0: return "Success";
    case EPERM: return "Operation not permitted";
    case ENOENT: return "No such file or directory";
    case EIO: return "Input/output error";
    case EBADF: return "Bad file descriptor";
    case ENOMEM: return "Cannot allocate memory";
    case EACCES: return "Permission denied";
    case EEXIST: return "File exists";
    case EINVAL: return "Invalid argument";
    case EMFILE: return "Too many open files";
    case ENOSPC: return "No space left on device";
    case EDOM: return "Numerical argument out of domain";
    case ERANGE: return "Numerical result out of range";
    default: {
        /* One buffer serves all unknown numbers, so the next such call overwrites the text. The
           longest, with -2147483648, takes 26 bytes with its terminator. */
        static char text[32];
        sprintf(text, "Unknown error %d", number);
        return text;
    }
    }
}

void perror(const char* text)
{
    if (text && *text)
        fprintf(stderr, "%s: %s\n", text, strerror(errno));
    else
        fprintf(stderr, "%s\n", strerror(errno));
}

void __qln_assert_failed(const char* condition, const char* file, int line)
{
    fprintf(stderr, "%s:%d: Assertion `%s' failed.\n", file, line, condition);
    abort();
}

char* setlocale(int category, const char* locale)
{
    (void)category;
    static char c[] = "C";
    /* A null locale only asks for the current one, which is C in every case. */
    if (!locale || !*locale || strcmp(locale, "C") == 0 || strcmp(locale, "POSIX") == 0)
        return c;
    return 0;
}

struct lconv* localeconv(void)
{
    static char point[] = ".", empty[] = "";
    static struct lconv c = {point, empty, empty, empty, empty, empty, empty, empty, empty, empty,
                             127,   127,   127,   127,   127,   127,   127,   127};
    return &c;
}

static __qln_handler handlers[32];

__qln_handler signal(int sig, __qln_handler handler)
{
    /* Valid numbers are 1 to 31, so slot 0 of the table is never used. */
    if (sig <= 0 || sig >= 32) {
        errno = EINVAL;
        return SIG_ERR;
    }
    const __qln_handler old = handlers[sig];
    handlers[sig] = handler;
    return old;
}

int raise(int sig)
{
    if (sig <= 0 || sig >= 32)
        return -1;
    const __qln_handler handler = handlers[sig];
    if (handler == SIG_IGN)
        return 0;
    if (handler == SIG_DFL) {
        if (sig == SIGABRT)
            abort();
        /* A signal left at its default ends the program with 128 plus its number, so 15 gives 143. */
        exit(128 + sig);
    }
    /* A handler that wants the next signal too must call signal again; otherwise that one takes
       the default path above. */
    handlers[sig] = SIG_DFL; /* as C says: reset before the call */
    handler(sig);
    return 0;
}
