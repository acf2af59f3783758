/* The C library beyond the basics, as portable programs use it: errors,
 * the C locale, signals, time, more of stdio, stdlib and string, all the
 * character classes and the C89 mathematics. Its output must be the host
 * build's (run with TZ=UTC). */
#include <assert.h>
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <locale.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>

/* Walks through the C library one area at a time and prints what the calls return. Results that
   may rightly differ between systems are reduced to a flag or a word before printing. The sections
   run in a fixed order inside main and share little beyond some locals; the signal handler reports
   through caught, and the two exit functions print after main has returned. */
static volatile sig_atomic_t caught;
static void on_signal(int sig) { caught = sig; }
static void first_at_exit(void) { printf("at exit: registered first, called last\n"); }
static void second_at_exit(void) { printf("at exit: registered second, called first\n"); }

/* Shared by qsort and bsearch, which must agree on the order. The values compared are 1 to 9, so
   the difference cannot overflow. */
static int compare_ints(const void* a, const void* b) { return *(const int*)a - *(const int*)b; }

int main(void)
{
    assert(1 + 1 == 2);
    printf("errors: %s | %s | %s | %s\n", strerror(ENOENT), strerror(EDOM), strerror(ERANGE), strerror(EINVAL));
    /* A NULL locale asks for the current one without changing it; a program starts in "C". */
    printf("locale: %s, point '%s'\n", setlocale(LC_ALL, NULL), localeconv()->decimal_point);

    signal(SIGINT, on_signal);
    raise(SIGINT);
    /* Ignored before it is raised, since the default action of SIGTERM would end the program here. */
    signal(SIGTERM, SIG_IGN);
    raise(SIGTERM);
    printf("signal: caught %d\n", (int)caught);

    /* Time: a fixed moment, its calendar and its texts. */
    struct tm moment = {0};
    /* Years count from 1900 and months from 0, so 95 and 11 mean December 1995. */
    moment.tm_year = 95;
    moment.tm_mon = 11;
    moment.tm_mday = 31;
    moment.tm_hour = 23;
    moment.tm_min = 59;
    moment.tm_sec = 61; /* carries into the next year */
    /* mktime also normalises moment in place, so strftime below sees 1996-01-01 00:00:01 with the
       weekday and day of the year filled in. */
    const time_t t = mktime(&moment);
    char text[128];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %a %A %b %B %j %U %W %w %y %p %I %e %% %x %X|%c", &moment);
    printf("time: %ld -> %s\n", (long)t, text);
    const time_t later = 1234567890;
    struct tm* g = gmtime(&later);
    /* Printed before the next gmtime call, which may reuse the same static record. */
    printf("gmtime: %d-%d-%d %d:%d:%d wday %d yday %d; difftime %.0f\n", g->tm_year + 1900, g->tm_mon + 1,
           g->tm_mday, g->tm_hour, g->tm_min, g->tm_sec, g->tm_wday, g->tm_yday, difftime(later, t));
    /* 400 days back from 1970-01-01 is 1968-11-27, a Wednesday (3). */
    const time_t before_epoch = -86400 * 400L;
    g = gmtime(&before_epoch);
    printf("before 1970: %d-%02d-%02d wday %d\n", g->tm_year + 1900, g->tm_mon + 1, g->tm_mday, g->tm_wday);
    printf("asctime: %s", asctime(gmtime(&later)));

    /* stdio: a file put back, repositioned, renamed, a temporary one. */
    FILE* f = fopen("libtest1.tmp", "w+");
    fputs("12 abc 3.5", f);
    /* A stream open for update needs a repositioning call between writing and reading. */
    rewind(f);
    const int c = fgetc(f);
    ungetc(c, f);
    fpos_t position;
    fgetpos(f, &position);
    const long offset = ftell(f);
    char line[32] = {0};
    fgets(line, sizeof line, f);
    /* Besides going back, this clears the end-of-file mark that fgets set, so feof prints 0 after
       the next successful read. */
    fsetpos(f, &position);
    const int again = fgetc(f);
    printf("stdio: '%c' put back, read '%s', position %ld, again '%c', eof %d\n", c, line, offset, again, feof(f));
    clearerr(f);
    setvbuf(f, NULL, _IONBF, 0);
    fclose(f);
    const int renamed = rename("libtest1.tmp", "libtest2.tmp");
    const int old_gone = fopen("libtest1.tmp", "r") == NULL;
    /* Kept in a variable so that this removal surely comes before the second one, which must fail;
       the order of printf's arguments is not fixed. */
    const int removed = remove("libtest2.tmp");
    printf("rename: %d, old gone %d, remove %d, again %d\n", renamed, old_gone, removed, remove("libtest2.tmp") != 0);
    FILE* temp = tmpfile();
    fputs("temporary", temp);
    rewind(temp);
    fgets(line, sizeof line, temp);
    fclose(temp);
    printf("tmpfile: %s; tmpnam gives a name: %d\n", line, tmpnam(NULL) != NULL);

    /* sscanf. */
    int i = 0, n = 0;
    unsigned u = 0;
    long l = 0;
    short h = 0;
    double d = 0;
    float fl = 0;
    char word[16] = {0}, set[16] = {0}, letters[4] = {0};
    /* Eight conversions are stored. %n records offset 40, where xyz begins, without being counted,
       and %f then fails on the x. %3c writes no terminator; the zeroed array supplies it. */
    const int got = sscanf("  -42 0x1F 0755 3.25e2 hello [abc]def 7 xyz", "%d %i %lo %lf %5s [%[a-c]]%3c %hd %n%f",
                           &i, &u, &l, &d, word, set, letters, &h, &n, &fl);
    printf("sscanf: %d: %d %u %ld %g '%s' '%s' '%.3s' %d at %d\n", got, i, u, l, d, word, set, letters, h, n);
    /* Empty input gives EOF, a character that does not match gives 0. */
    printf("sscanf: %d %d\n", sscanf("", "%d", &i), sscanf("x", "%d", &i));

    /* stdlib. */
    const div_t q = div(-7, 2);
    const ldiv_t lq = ldiv(100000L, -7L);
    int sorted[] = {9, 3, 7, 1, 5};
    qsort(sorted, 5, sizeof *sorted, compare_ints);
    const int key = 7;
    const int* found = bsearch(&key, sorted, 5, sizeof *sorted, compare_ints);
    const int missing = 4;
    /* The quotient truncates towards zero: -7 / 2 is -3 remainder -1. The "|| 1" prints 1 whether
       or not a command processor exists. */
    printf("stdlib: div %d %d, ldiv %ld %ld, found at %d, missing %d, strtof %.3f, getenv %d, system %d\n", q.quot,
           q.rem, lq.quot, lq.rem, (int)(found - sorted), bsearch(&missing, sorted, 5, sizeof *sorted, compare_ints) == NULL,
           strtof("2.625", NULL), getenv("QLN_NO_SUCH_VARIABLE") == NULL, system(NULL) != 0 || 1);

    /* Integer conversions at and past their limits: the limit and ERANGE.
     * long is 32 bits here and 64 on the host: strtol and strtoul only where
     * both sizes agree (beyond 64 bits, or small). */
    static const struct {
        const char* text;
        /* 0 where the size of long matters: 9223372036854775807 fits 64 bits but overflows 32. */
        int longs;
    } limits[] = {{"99999999999999999999", 1}, {"-99999999999999999999", 1}, {"9223372036854775807", 0},
                  {"9223372036854775808", 0},  {"-9223372036854775808", 0}, {"-9223372036854775809", 0},
                  {"18446744073709551615", 0}, {"18446744073709551616", 1}, {"-1", 1},
                  {"0x7fffffffffffffff", 0},   {"  +12abc", 1},             {"-0", 1}, {"zz", 1}};
    for (unsigned k = 0; k < sizeof limits / sizeof *limits; ++k) {
        const char* text = limits[k].text;
        char* end;
        /* Cleared before each conversion, because a successful call leaves an old ERANGE standing. */
        errno = 0;
        /* Base 0 takes the base from the prefix, so 0x means hexadecimal. For "zz" no digits are
           found, end stays at text and the used count is 0. */
        const long long ll = strtoll(text, &end, 0);
        const int ll_errno = errno, ll_used = (int)(end - text);
        errno = 0;
        /* A minus sign is accepted and the value negated as unsigned: "-1" gives
           18446744073709551615 without ERANGE. */
        const unsigned long long ull = strtoull(text, &end, 0);
        printf("strtoll %s: %lld erange %d used %d; strtoull %llu erange %d", text, ll, ll_errno == ERANGE, ll_used,
               ull, errno == ERANGE);
        if (limits[k].longs) {
            errno = 0;
            const long l = strtol(text, NULL, 0);
            const int l_errno = errno;
            errno = 0;
            const unsigned long ul = strtoul(text, NULL, 0);
            /* The limits are printed as words, since their numbers depend on the size of long. */
            printf("; strtol %s erange %d; strtoul %s erange %d",
                   l == LONG_MAX ? "max" : l == LONG_MIN ? "min" : l == 12 ? "12" : l == 0 ? "0" : "other",
                   l_errno == ERANGE, ul == ULONG_MAX ? "max" : ul == 12 ? "12" : ul == 0 ? "0" : "other",
                   errno == ERANGE);
        }
        printf("\n");
    }

    /* string. */
    char phrase[] = "alpha, beta;;gamma";
    printf("strtok:");
    /* A run of separators counts as one, so ";;" yields no empty token. strtok writes terminators
       into phrase, which is why it is an array. */
    for (char* token = strtok(phrase, ",; "); token; token = strtok(NULL, ",; "))
        printf(" [%s]", token);
    char joined[16] = "ab";
    /* Appends at most three characters and then a terminator: "abcde". */
    strncat(joined, "cdefgh", 3);
    printf("; strncat %s; strcoll %d\n", joined, strcoll("abc", "abd") < 0);

    /* ctype: each class as a row of the ASCII characters in it. */
    int (*const classes[])(int) = {isalnum, isalpha, iscntrl, isdigit, isgraph, islower,
                                   isprint, ispunct, isspace, isupper, isxdigit};
    for (unsigned k = 0; k < sizeof classes / sizeof *classes; ++k) {
        unsigned sum = 0, count = 0;
        for (int ch = 0; ch < 128; ++ch)
            if (classes[k](ch)) {
                /* The sum depends on which characters are in the class, so a wrong member can show
                   even when the count is right. */
                sum = sum * 31 + (unsigned)ch;
                ++count;
            }
        printf("class %u: %u characters, sum %08x\n", k, count, sum);
    }

    /* math: exact results exactly, the others to ten digits. */
    printf("pow: %.17g %.17g %.17g %.17g %.17g\n", pow(10, 22), pow(2, -10), pow(-3, 5), pow(1.5, 3), pow(10, -3));
    printf("pow: %.17g %.17g %.17g %.17g %.17g %.17g %.17g, exp %.17g %.17g\n", pow(2, 0.5), pow(4, 1.5), pow(9, -0.5),
           pow(0.25, 2.5), pow(-2, -3), pow(7, 18), pow(1.1, 50), exp(1.0), exp(-0.5));
    /* Zeros, infinities and NaN: a negative zero to the power -3 gives -inf, and NaN to the power
       0 gives 1. */
    printf("pow: %g %g %g %g %g %g %g %g\n", pow(0.0, -1), pow(-0.0, -3), pow(-0.0, 3), pow(-1, INFINITY),
           pow(0.5, -INFINITY), pow(-INFINITY, 3), (double)isnan(pow(-8, 1.0 / 3)), pow(NAN, 0));
    printf("tan %.15g, asin %.12g, acos %.12g, atan %.12g\n", tan(0.5), asin(0.5), acos(-0.25), atan(2.0));
    printf("sinh %.10g, cosh %.10g, tanh %.10g, log2 %.17g, exp %.10g, log %.10g, log10 %.10g\n", sinh(1.5),
           cosh(-0.75), tanh(0.3), log2(8.0), exp(1.0), log(10.0), log10(1000.0));
    int e = 0;
    double whole = 0;
    /* 48 splits into 0.75 and exponent 6. This call and modf run before the printf because they
       write e and whole. */
    const double m = frexp(48.0, &e);
    const double fraction = modf(-3.75, &whole);
    printf("frexp %.17g %d, ldexp %.17g, modf %.17g %.17g\n", m, e, ldexp(0.75, 10), fraction, whole);
    /* round takes halves away from zero: 3 and -3. The value just below 0.5 must give 0, though
       adding 0.5 and flooring would give 1. hypot(1e300, 1e300) is finite although the squares
       overflow. */
    printf("round %g %g %g %g, hypot %.17g %.17g, fmod %g, ceil %g, floor %g, fabs %g, sqrt %.17g\n", round(2.5),
           round(-2.5), round(0.49999999999999994), round(-0.2), hypot(3, 4), hypot(1e300, 1e300), fmod(7.5, 2),
           ceil(-1.5), floor(-1.5), fabs(-0.0), sqrt(2.0));
    /* Taking the address checks that a real function exists without waiting for input. */
    int (*const input)(void) = getchar;
    printf("getchar is there: %d\n", input != NULL);

    atexit(first_at_exit);
    atexit(second_at_exit);
    return 0;
}
