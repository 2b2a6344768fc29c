/*
 * Converts between TDateTime and calendar parts, C time_t values and "yyyy-mm-dd" texts. A
 * TDateTime is a floating day count: its whole part counts days from 1899-12-30 and its fraction
 * is the time of day. EncodeDateTime and DecodeDateTime do the calendar arithmetic in integers
 * through DaysFromCivil and CivilFromDays. Now, TimeToDateTime and DateTimeToTime apply the local
 * time zone under g_timeZoneMutex, and the text functions format or parse decoded parts.
 */
#include "platform/date_time.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include <time.h>

namespace {
// The C library's time-zone state is read and rebuilt inside localtime_r and mktime; calls from
// several worker threads are serialised here so that no two of them touch it at once.
std::mutex g_timeZoneMutex;
} // namespace

namespace
{

// The fraction of a TDateTime is elapsed milliseconds divided by this, so 18:00 gives 64800000 /
// 86400000 = 0.75.
constexpr int64_t kMsPerDay = 86400000;
// Days from 1899-12-30 to 1970-01-01.
constexpr int64_t kUnixEpochDays = 25569;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d)
{
    // Years are counted from March so a leap day ends the year, in 400-year eras of 146097 days;
    // 719468 makes 1970-01-01 give 0 (y 1969, era 4, yoe 369, doy 306, doe 135080).
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil: day 0 gives doe 135080, yoe 369, doy 306, mp 10, so month 1, day 1 and
// year 1970, raised by one because the March-based year ends in February.
void CivilFromDays(int64_t z, int& year, int& month, int& day)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// month must be 1 to 12; 1900 is no leap year (divisible by 100), 2000 is (divisible by 400).
int DaysInMonth(int year, int month)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

TDateTime FromLocal(const struct tm& local, int millisecond)
{
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec, millisecond);
}

} // namespace

// Whole days plus the time as a fraction: 1970-01-01 18:00 gives 25569 + 0.75 = 25569.75.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond)
{
    double date = static_cast<double>(DaysFromCivil(year, month, day) + kUnixEpochDays);
    double time = static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + millisecond) /
                  static_cast<double>(kMsPerDay);
    // Before 1899-12-30 the time of day still counts forward from midnight, so it is the
    // fraction's absolute value.
    return date < 0 ? date - time : date + time;
}

// The whole part gives the day and the absolute fraction the time, so -1.25 decodes as 1899-12-29
// 06:00, as EncodeDateTime wrote it; non-finite values decode as 1899-12-30 00:00.
TDateTimeParts DecodeDateTime(TDateTime value)
{
    TDateTimeParts parts;
    if (!std::isfinite(value))
        value = 0;
    double whole = std::trunc(value);
    int64_t days = static_cast<int64_t>(whole);
    int64_t ms = std::llround(std::fabs(value - whole) * static_cast<double>(kMsPerDay));
    // A fraction that rounds to a full day moves to the next day instead of giving hour 24.
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        ++days;
    }
    CivilFromDays(days - kUnixEpochDays, parts.Year, parts.Month, parts.Day);
    parts.Hour = static_cast<int>(ms / 3600000);
    parts.Minute = static_cast<int>(ms / 60000 % 60);
    parts.Second = static_cast<int>(ms / 1000 % 60);
    parts.Millisecond = static_cast<int>(ms % 1000);
    return parts;
}

TDateTime Now()
{
    struct timespec now {
    };
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {
    };
    {
        std::scoped_lock lock(g_timeZoneMutex);
        localtime_r(&now.tv_sec, &local);
    }
    return FromLocal(local, static_cast<int>(now.tv_nsec / 1000000));
}

TDateTime TimeToDateTime(std::time_t t)
{
    struct tm local {
    };
    {
        std::scoped_lock lock(g_timeZoneMutex);
        // On failure the result is 0, which decodes as 1899-12-30 00:00.
        if (localtime_r(&t, &local) == nullptr)
            return 0;
    }
    return FromLocal(local, 0);
}

std::time_t DateTimeToTime(TDateTime value)
{
    TDateTimeParts parts = DecodeDateTime(value);
    struct tm local {
    };
    local.tm_year = parts.Year - 1900;
    local.tm_mon = parts.Month - 1;
    local.tm_mday = parts.Day;
    local.tm_hour = parts.Hour;
    local.tm_min = parts.Minute;
    local.tm_sec = parts.Second;
    // -1 lets mktime decide from the zone rules whether daylight saving time applies.
    local.tm_isdst = -1;
    std::time_t t;
    {
        std::scoped_lock lock(g_timeZoneMutex);
        t = mktime(&local);
    }
    // time_t holds no milliseconds, so the value is rounded to the nearest second.
    return parts.Millisecond >= 500 ? t + 1 : t;
}

std::string DateToText(TDateTime value)
{
    TDateTimeParts p = DecodeDateTime(value);
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d", p.Year, p.Month, p.Day);
    return buffer;
}

std::string DateTimeToText(TDateTime value)
{
    TDateTimeParts p = DecodeDateTime(value);
    char buffer[48];
    std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d %02d:%02d:%02d", p.Year, p.Month, p.Day,
                  p.Hour, p.Minute, p.Second);
    return buffer;
}

bool TextToDate(std::string_view text, TDateTime& value)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    int numbers[3] = {0, 0, 0};
    const size_t starts[3] = {0, 5, 8};
    const size_t lengths[3] = {4, 2, 2};
    for (int i = 0; i < 3; ++i) {
        for (size_t k = 0; k < lengths[i]; ++k) {
            char c = text[starts[i] + k];
            if (c < '0' || c > '9')
                return false;
            numbers[i] = numbers[i] * 10 + (c - '0');
        }
    }
    // The day is checked against the real month length, so "1900-02-29" fails and "2000-02-29"
    // passes; on any failure value is left unchanged.
    if (numbers[1] < 1 || numbers[1] > 12 || numbers[2] < 1 ||
        numbers[2] > DaysInMonth(numbers[0], numbers[1]))
        return false;
    value = EncodeDateTime(numbers[0], numbers[1], numbers[2]);
    return true;
}
