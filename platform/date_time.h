#pragma once

#include <ctime>
#include <string>
#include <string_view>

// The date-time type of the task records and the engine: days since 1899-12-30 00:00 local time
// as a double, the fraction being the time of day (0.5 = noon). 1.0 is 1899-12-31.
using TDateTime = double;

// The current local date and time, to the millisecond.
[[nodiscard]] TDateTime Now();

// Conversions with the system's calendar time, through the local time zone. DateTimeToTime
// rounds to the nearest second; for a local time that does not exist or exists twice (clock
// changes) the system's choice applies.
[[nodiscard]] TDateTime TimeToDateTime(std::time_t t);
[[nodiscard]] std::time_t DateTimeToTime(TDateTime value);

// A date-time from its parts (no range checks beyond what the arithmetic needs: callers pass a
// valid date, hour 0-23, minute and second 0-59, millisecond 0-999).
[[nodiscard]] TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0,
                                       int second = 0, int millisecond = 0);
struct TDateTimeParts {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};
// The parts of `value`, rounded to the millisecond.
[[nodiscard]] TDateTimeParts DecodeDateTime(TDateTime value);

// "yyyy-mm-dd", the date form of the program's text files.
[[nodiscard]] std::string DateToText(TDateTime value);
// "yyyy-mm-dd hh:nn:ss".
[[nodiscard]] std::string DateTimeToText(TDateTime value);
// Parses "yyyy-mm-dd" (exactly that form, a real calendar date). False, `value` untouched,
// otherwise.
[[nodiscard]] bool TextToDate(std::string_view text, TDateTime& value);
