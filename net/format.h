#pragma once

#include <cstdint>
#include <string>

// How counts, sizes, percentages and durations are written on screen. Numbers use ',' between
// groups of three digits and '.' before decimals; halves round away from zero. Thread-safe.

// `n` rounded to a whole number, digits grouped: 1234567 -> "1,234,567".
[[nodiscard]] std::string FormatCount(double n);
// FormatCount right-aligned in 12 characters (longer texts are not cut).
[[nodiscard]] std::string FormatCount12(double n);
// `n` / 1024 followed by "K": one decimal up to 1024 ("0.5K", "1.0K"), none above ("2K").
[[nodiscard]] std::string FormatKilo(double n);
// done * 100 / total truncated toward zero; 0 when total is 0.
[[nodiscard]] int Percent(int64_t done, int64_t total);
// "   0%" when total is -1 (size not known yet), else Percent right-aligned in four places
// followed by '%': "  33%".
[[nodiscard]] std::string FormatPercent(int64_t done, int64_t total);
// "hh:mm:ss" with at least two digits each; hours are not wrapped (360000 -> "100:00:00").
[[nodiscard]] std::string FormatDuration(int64_t seconds);
