/*
 * Checks the conversions between dates and day numbers counted from 1 January 1970, the weekdays,
 * and the rules for dates DOS accepts. Fixed cases pin the numbers first, and then a walk over the
 * whole DOS range compares each day with the host's C library. The last test covers refused dates,
 * the strict text form and the host's current day.
 */
#include "dos/calendar.h"

#include <gtest/gtest.h>

#include <ctime>

namespace qln::dos {
namespace {

TEST(Calendar, DatesDaysAndWeekdays)
{
    struct Case {
        Date date;
        int64_t days;
        int weekday;
    };
    // Weekdays count from Sunday as 0, so 1 January 1970, a Thursday, is 4. The day number of 1980
    // is 10 * 365 plus the leap days of 1972 and 1976, which makes 3652.
    const Case cases[] = {
        {{1970, 1, 1}, 0, 4},      {{1969, 12, 31}, -1, 3},   {{1980, 1, 1}, 3652, 2},
        {{1995, 6, 30}, 9311, 5},  {{2000, 2, 29}, 11016, 2}, {{2099, 12, 31}, 47481, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.days);
        EXPECT_EQ(days_from_date(c.date), c.days);
        const Date back = date_from_days(c.days);
        EXPECT_EQ(back.year, c.date.year);
        EXPECT_EQ(back.month, c.date.month);
        EXPECT_EQ(back.day, c.date.day);
        EXPECT_EQ(day_of_week(c.days), c.weekday);
    }
    // Every day DOS can hold, against the host's own calendar.
    for (int64_t days = days_from_date({1980, 1, 1}); days <= days_from_date({2099, 12, 31}); ++days) {
        // Midnight UTC of that day. The last days are above 4 * 10^9 seconds, so the walk needs a
        // time_t wider than 32 signed bits.
        const std::time_t t = static_cast<std::time_t>(days) * 86400;
        std::tm utc{};
#ifdef _WIN32
        // The Windows function takes its arguments in the opposite order to gmtime_r.
        gmtime_s(&utc, &t);
#else
        gmtime_r(&t, &utc);
#endif
        const Date d = date_from_days(days);
        ASSERT_EQ(d.year, utc.tm_year + 1900) << days;
        ASSERT_EQ(d.month, utc.tm_mon + 1) << days;
        ASSERT_EQ(d.day, utc.tm_mday) << days;
        ASSERT_EQ(day_of_week(days), utc.tm_wday) << days;
        ASSERT_TRUE(valid_dos_date(d)) << days;
    }
}

TEST(Calendar, WhatDosTakesAndWhatADateLooksLike)
{
    // The first two lie one day outside the range on either side; the others have a day or month
    // that doesn't exist, such as 29 February in 1995, not a leap year.
    for (const Date d : {Date{1979, 12, 31}, Date{2100, 1, 1}, Date{1995, 2, 29}, Date{1995, 4, 31}, Date{1995, 0, 1},
                         Date{1995, 13, 1}, Date{1995, 1, 0}})
        EXPECT_FALSE(valid_dos_date(d)) << d.year << "-" << d.month << "-" << d.day;
    Date d;
    EXPECT_TRUE(parse_date("1995-06-30", d));
    EXPECT_EQ(days_from_date(d), 9311);
    for (const char* text : {"1995-6-30", "1995-06-30x", "1995/06/30", "1995-13-01", "2100-01-01", "", "1995-02-29"})
        EXPECT_FALSE(parse_date(text, d)) << text;
    const int64_t today = host_today();
    // The bounds are wide because the result depends on the day the test is run.
    EXPECT_TRUE(today > days_from_date({2020, 1, 1}) && today < days_from_date({2200, 1, 1}));
}

} // namespace
} // namespace qln::dos
