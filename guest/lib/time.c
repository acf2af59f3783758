/* Time from the machine's DOS clock (date 2Ah, time 2Ch); local time is
 * UTC. Calendar arithmetic for the proleptic Gregorian calendar. */
#include <qln/dos.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

/* Converts between DOS clock registers, seconds since 1970 and struct tm fields. time goes from
   registers to seconds through days_from_civil, gmtime goes from seconds to fields, and mktime
   uses both directions, so the two day formulas must stay exact inverses. gmtime, localtime,
   mktime and ctime share one static struct, and asctime keeps one static text, so a later call
   overwrites an earlier result. clock stands apart: it counts hundredths of a second from
   midnight, so 00:01:02.03 gives 6203. */
clock_t clock(void)
{
    struct qln_regs r = {0x2C00, 0, 0, 0, 0, 0, 0};
    qln_int21(&r);
    const long hours = (long)(r.ecx >> 8 & 0xFF), minutes = (long)(r.ecx & 0xFF);
    const long seconds = (long)(r.edx >> 8 & 0xFF), hundredths = (long)(r.edx & 0xFF);
    return ((hours * 60 + minutes) * 60 + seconds) * 100 + hundredths;
}

/* Days since 1970-01-01 of a date (month 1 to 12). */
static long days_from_civil(long y, long m, long d)
{
    /* The year is taken to start in March, which puts the leap day last. For 1970-01-01 y becomes
       1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 is 719468, so the result
       is 0. */
    y -= m <= 2;
    /* Division truncates towards zero, so a negative year is lowered by 399 first to round down;
       yoe then stays within 0 to 399. */
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

time_t time(time_t* out)
{
    struct qln_regs date, clock_time, again;
    /* Read again when midnight came between the date and the time. */
    do {
        date = (struct qln_regs){0x2A00, 0, 0, 0, 0, 0, 0};
        clock_time = (struct qln_regs){0x2C00, 0, 0, 0, 0, 0, 0};
        /* Copied before the call, because date holds the request now and the answer afterwards. */
        again = date;
        qln_int21(&date);
        qln_int21(&clock_time);
        qln_int21(&again);
    } while ((again.edx & 0xFFFF) != (date.edx & 0xFFFF));
    /* DOS returns the year in CX, the month in DH and the day in DL; the loop above compares DX,
       so month and day together. */
    const long days = days_from_civil((long)(date.ecx & 0xFFFF), (long)(date.edx >> 8 & 0xFF), (long)(date.edx & 0xFF));
    const time_t t = days * 86400 + (long)(clock_time.ecx >> 8 & 0xFF) * 3600 + (long)(clock_time.ecx & 0xFF) * 60 +
                     (long)(clock_time.edx >> 8 & 0xFF);
    if (out)
        *out = t;
    return t;
}

double difftime(time_t end, time_t start) { return (double)end - (double)start; }

struct tm* gmtime(const time_t* t)
{
    /* Callers get a pointer to this one struct and must copy it to keep it past the next
       conversion. */
    static struct tm out;
    long days = *t / 86400, seconds = *t % 86400;
    /* Times before 1970 leave a negative remainder. For -1, days is 0 and seconds -1, which become
       day -1 and 86399: 23:59:59 on 31 December 1969. */
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    out.tm_hour = (int)(seconds / 3600);
    out.tm_min = (int)(seconds / 60 % 60);
    out.tm_sec = (int)(seconds % 60);
    /* days % 7 lies between -6 and 6, so adding 11 keeps the sum positive; day 0 gives 11 % 7 = 4,
       and day -1 gives 3, Wednesday. */
    out.tm_wday = (int)((days % 7 + 11) % 7); /* 1970-01-01 was a Thursday */
    /* The civil date of a day number. */
    const long z = days + 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    /* The corrections take out the leap days before dividing by 365. On the last day of an era,
       doe 146096, they give 146096 - 100 + 4 - 1 = 145999 and so year 399; without the last term
       it would be 400. */
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    /* Months count from March as 0, and five of them span 153 days. doy 306 gives mp 10, hence
       January, and day 306 - 306 + 1 = 1. */
    const long mp = (5 * doy + 2) / 153;
    const long d = doy - (153 * mp + 2) / 5 + 1;
    const long m = mp < 10 ? mp + 3 : mp - 9;
    const long y = yoe + era * 400 + (m <= 2);
    out.tm_year = (int)(y - 1900);
    out.tm_mon = (int)(m - 1);
    out.tm_mday = (int)d;
    /* doy counts from 1 March, so the day of the year is measured afresh from 1 January. */
    out.tm_yday = (int)(days - days_from_civil(y, 1, 1));
    out.tm_isdst = 0;
    return &out;
}

struct tm* localtime(const time_t* t) { return gmtime(t); }

time_t mktime(struct tm* t)
{
    /* Fields out of their ranges carry over, as C says. */
    long year = t->tm_year + 1900L, month = t->tm_mon;
    /* Month 14 becomes March of the next year; month -1 leaves remainder -1, which the test below
       turns into December of the year before. */
    year += month / 12;
    month %= 12;
    if (month < 0) {
        month += 12;
        --year;
    }
    /* Only the first of the month goes through the calendar; the rest is added as plain seconds,
       so day 0 is the last day of the previous month and 31 February 2023 becomes 3 March. The
       weekday and day of the year are not read, but gmtime fills them in. */
    const time_t result = (days_from_civil(year, month + 1, 1) + t->tm_mday - 1) * 86400L + t->tm_hour * 3600L +
                          t->tm_min * 60L + t->tm_sec;
    *t = *gmtime(&result);
    return result;
}

static const char* const day_names[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
static const char* const month_names[] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};

size_t strftime(char* out, size_t size, const char* format, const struct tm* t)
{
    size_t n = 0;
    char piece[64];
    for (const char* f = format; *f; ++f) {
        if (*f != '%') {
            piece[0] = *f;
            piece[1] = 0;
        } else {
            switch (*++f) {
            case 'a': sprintf(piece, "%.3s", day_names[t->tm_wday % 7]); break;
            case 'A': sprintf(piece, "%s", day_names[t->tm_wday % 7]); break;
            case 'b': case 'h': sprintf(piece, "%.3s", month_names[t->tm_mon % 12]); break;
            case 'B': sprintf(piece, "%s", month_names[t->tm_mon % 12]); break;
            case 'c':
                sprintf(piece, "%.3s %.3s %2d %02d:%02d:%02d %d", day_names[t->tm_wday % 7], month_names[t->tm_mon % 12],
                        t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec, t->tm_year + 1900);
                break;
            case 'd': sprintf(piece, "%02d", t->tm_mday); break;
            case 'e': sprintf(piece, "%2d", t->tm_mday); break;
            case 'H': sprintf(piece, "%02d", t->tm_hour); break;
            /* Hours 0 and 12 both show as 12, and 13 shows as 01. */
            case 'I': sprintf(piece, "%02d", t->tm_hour % 12 ? t->tm_hour % 12 : 12); break;
            case 'j': sprintf(piece, "%03d", t->tm_yday + 1); break;
            case 'm': sprintf(piece, "%02d", t->tm_mon + 1); break;
            case 'M': sprintf(piece, "%02d", t->tm_min); break;
            case 'n': sprintf(piece, "\n"); break;
            case 'p': sprintf(piece, "%s", t->tm_hour < 12 ? "AM" : "PM"); break;
            case 'S': sprintf(piece, "%02d", t->tm_sec); break;
            case 't': sprintf(piece, "\t"); break;
            /* Week 1 starts at the first Sunday. If 1 January is a Saturday, (0 + 7 - 6) / 7 puts
               it in week 0; if a Sunday, in week 1. */
            case 'U': sprintf(piece, "%02d", (t->tm_yday + 7 - t->tm_wday) / 7); break;
            /* The same count with Monday as day 0 of the week, so Sunday becomes 6. */
            case 'W': sprintf(piece, "%02d", (t->tm_yday + 7 - (t->tm_wday + 6) % 7) / 7); break;
            case 'w': sprintf(piece, "%d", t->tm_wday); break;
            case 'x': sprintf(piece, "%02d/%02d/%02d", t->tm_mon + 1, t->tm_mday, t->tm_year % 100); break;
            case 'X': sprintf(piece, "%02d:%02d:%02d", t->tm_hour, t->tm_min, t->tm_sec); break;
            case 'y': sprintf(piece, "%02d", t->tm_year % 100); break;
            case 'Y': sprintf(piece, "%d", t->tm_year + 1900); break;
            case 'Z': sprintf(piece, "GMT"); break;
            case '%': sprintf(piece, "%%"); break;
            /* A lone % at the end: stepping back lets the loop's own increment land on the
               terminator again instead of passing it. */
            case 0: --f; piece[0] = 0; break;
            default: sprintf(piece, "%%%c", *f); break;
            }
        }
        const size_t length = strlen(piece);
        /* Equality fails too, since the terminator needs a byte: size 4 holds three characters. On
           this return out has no terminator. */
        if (n + length >= size)
            return 0;
        memcpy(out + n, piece, length);
        n += length;
    }
    out[n] = 0;
    return n;
}

char* asctime(const struct tm* t)
{
    /* The usual text, such as "Thu Jan  1 00:00:00 1970" with its newline, takes 26 bytes
       including the terminator. */
    static char text[32];
    strftime(text, sizeof text, "%c\n", t);
    return text;
}

char* ctime(const time_t* t) { return asctime(localtime(t)); }
