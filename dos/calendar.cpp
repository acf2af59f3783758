/*
 * Converts between Gregorian dates and a signed count of days from 1970-01-01, so that callers can
 * add, subtract and compare dates as one integer. Both directions count years from March, which
 * puts the leap day at the end of the year. The DOS range check and the text parser rest on that
 * conversion, and the host's local date passes through it too.
 */
#include "dos/calendar.h"

#include <cstdio>
#include <ctime>

namespace qln::dos {

// Howard Hinnant's algorithms for the proleptic Gregorian calendar.
int64_t days_from_date(const Date& date)
{
    const int64_t y = date.year - (date.month <= 2 ? 1 : 0);
    // Rounds towards negative infinity, where plain division would round towards zero: y = -1
    // gives era -1 and year_of_era 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t year_of_era = y - era * 400;
    const int64_t day_of_year = (153 * (date.month + (date.month > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // For 1970-01-01: y 1969, era 4, day_of_era 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + day_of_era - 719468;
}

Date date_from_days(int64_t days)
{
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t day_of_era = days - era * 146097;
    const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const int64_t mp = (5 * day_of_year + 2) / 153;
    Date d;
    d.day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
    d.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    d.year = static_cast<int>(year_of_era + era * 400 + (d.month <= 2 ? 1 : 0));
    return d;
}

int day_of_week(int64_t days) { return static_cast<int>(((days % 7) + 7 + 4) % 7); } // 1970-01-01 was a Thursday

bool valid_dos_date(const Date& date)
{
    if (date.year < 1980 || date.year > 2099 || date.month < 1 || date.month > 12 || date.day < 1)
        return false;
    // A day its month lacks comes back as another date: 2023-02-30 returns as 2023-03-02.
    const Date back = date_from_days(days_from_date(date));
    return back.year == date.year && back.month == date.month && back.day == date.day;
}

bool parse_date(const std::string& text, Date& date)
{
    Date d;
    char end = 0;
    // The trailing %c must find nothing: "2024-01-1x" converts four items, not three, and is
    // refused.
    if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &d.year, &d.month, &d.day, &end) != 3 ||
        text[4] != '-' || text[7] != '-' || !valid_dos_date(d))
        return false;
    date = d;
    return true;
}

std::tm local_time(std::time_t t)
{
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    return local;
}

int64_t host_today()
{
    const std::tm local = local_time(std::time(nullptr));
    return days_from_date({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday});
}

} // namespace qln::dos
