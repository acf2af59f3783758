/* Guest C library: time from the machine's DOS clock (local time is UTC). */
#pragma once
#include <stddef.h>

typedef long clock_t;
typedef long time_t;
#define CLOCKS_PER_SEC 100

struct tm {
    int tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday, tm_isdst;
};

clock_t clock(void);
time_t time(time_t* out);
double difftime(time_t end, time_t start);
time_t mktime(struct tm* t);
struct tm* gmtime(const time_t* t);
struct tm* localtime(const time_t* t);
char* asctime(const struct tm* t);
char* ctime(const time_t* t);
size_t strftime(char* out, size_t size, const char* format, const struct tm* t);
