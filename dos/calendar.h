// The machine's calendar: dates as DOS gives them (21h/2Ah and 2Bh),
// counted in days from 1970-01-01. It starts on the host's local date, or a
// date given for a run that must come out the same each time, and moves on
// a day each time the DOS clock (21h/2Ch) passes midnight. Setting it
// changes the machine's calendar only, never the host's.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace qln::dos {

struct Date {
    int year = 1970, month = 1, day = 1;
};

int64_t days_from_date(const Date& date);
Date date_from_days(int64_t days);
// 0 = Sunday.
int day_of_week(int64_t days);
// A day DOS can hold: 1980-01-01 to 2099-12-31, a day its month has.
bool valid_dos_date(const Date& date);
// "YYYY-MM-DD", a valid DOS date; false for anything else.
bool parse_date(const std::string& text, Date& date);
// The host's local time of t, on every host.
std::tm local_time(std::time_t t);
// The host's local date now.
int64_t host_today();

} // namespace qln::dos
