/*
 * Tests TDateTime, a double counting days from 1899-12-30 with the time of day as the fraction. It
 * covers encoding and decoding to parts, text forms, strict date parsing, and conversion to and
 * from time_t in fixed time zones.
 */
#include "platform/date_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

TEST(DateTime, DaysCountFrom18991230)
{
    EXPECT_EQ(EncodeDateTime(1899, 12, 30), 0.0);
    // 1899-12-30 is day 0, 12-31 is day 1, so 1900-01-01 is day 2.
    EXPECT_EQ(EncodeDateTime(1900, 1, 1), 2.0);
    EXPECT_EQ(EncodeDateTime(2006, 12, 6), 39057.0);
    EXPECT_DOUBLE_EQ(EncodeDateTime(2006, 12, 6, 12), 39057.5);
    // Before day zero the time is subtracted from the day: day -1 at 06:00 (0.25 of a day) gives
    // -1.25, not -0.75.
    EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 29, 6), -1.25);
    TDateTimeParts p = DecodeDateTime(EncodeDateTime(2024, 2, 29, 23, 59, 59, 999));
    EXPECT_EQ(p.Year, 2024);
    EXPECT_EQ(p.Month, 2);
    EXPECT_EQ(p.Day, 29);
    EXPECT_EQ(p.Hour, 23);
    EXPECT_EQ(p.Minute, 59);
    EXPECT_EQ(p.Second, 59);
    EXPECT_EQ(p.Millisecond, 999);
    EXPECT_EQ(DateTimeToText(EncodeDateTime(2006, 12, 6, 10, 55, 37)), "2006-12-06 10:55:37");
    EXPECT_EQ(DateTimeToText(-1.25), "1899-12-29 06:00:00");
}

TEST(DateTime, TextDatesAndTimeTConversions)
{
    TDateTime value = -1;
    ASSERT_TRUE(TextToDate("2006-12-06", value));
    EXPECT_EQ(value, 39057.0);
    EXPECT_EQ(DateToText(value), "2006-12-06");
    for (const char* bad :
         {"2006-02-30", "2006-13-01", "2006-1-01", "2006/12/06", "20061206xx", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(TextToDate(bad, value));
    }
    // Failed parses leave the output untouched.
    EXPECT_EQ(value, 39057.0);

    const char* oldZone = std::getenv("TZ");
    const std::string savedZone = oldZone != nullptr ? oldZone : "";
    setenv("TZ", "UTC", 1);
    tzset();
    // TDateTime is local time, so the epoch reads as day 25569, which is 1970-01-01, only in UTC.
    EXPECT_EQ(TimeToDateTime(0), 25569.0);
    EXPECT_EQ(DateTimeToTime(25569.5), 43200);
    // In POSIX TZ syntax "CST-8" means eight hours ahead of UTC, so the epoch reads as 08:00
    // local.
    setenv("TZ", "CST-8", 1);
    tzset();
    EXPECT_DOUBLE_EQ(TimeToDateTime(0), 25569.0 + 8.0 / 24.0);
    EXPECT_EQ(DateTimeToTime(25569.0 + 8.0 / 24.0), 0);
    if (oldZone != nullptr)
        setenv("TZ", savedZone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    EXPECT_LT(std::fabs(Now() - TimeToDateTime(std::time(nullptr))), 2.0 / 86400.0);
}
