/*
 * Formats numbers for the screen. FormatNumber rounds with std::round, prints the whole number
 * with "%.0f", splits off the last digit as the single decimal when one is wanted, and groups the
 * rest with commas. The count and kilo formats build on it. Percentages use integer arithmetic,
 * and durations are formatted with snprintf.
 */
#include "net/format.h"

#include <cmath>
#include <cstdio>

namespace
{

std::string GroupDigits(const std::string& digits)
{
    std::string out;
    const size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        // A comma goes before digit i when the digits left are a multiple of three: "1234567" gets
        // commas at i=1 and i=4, giving "1,234,567".
        if (i > 0 && (n - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

// `value` with `decimals` (0 or 1) decimals, halves rounded away from zero, digits grouped.
std::string FormatNumber(double value, int decimals)
{
    // NaN and infinities are printed as 0.
    if (!std::isfinite(value))
        value = 0;
    const double scale = decimals == 1 ? 10.0 : 1.0;
    // With one decimal the work is done in tenths: 0.25 becomes 2.5, which rounds to 3.
    double rounded = std::round(value * scale);
    // The sign is read after rounding: -0.04 rounds to -0.0, which is not below 0, so it prints
    // "0.0" without a minus.
    const bool negative = rounded < 0;
    rounded = std::fabs(rounded);
    // The buffer is sized for "%.0f" of the largest double, which has over 300 digits.
    char buffer[400];
    std::snprintf(buffer, sizeof(buffer), "%.0f", rounded);
    std::string digits(buffer);
    std::string fraction;
    if (decimals == 1) {
        // Tenths below 10 are padded, so "3" becomes "03" and then "0.3".
        if (digits.size() < 2)
            digits.insert(0, 2 - digits.size(), '0');
        fraction = "." + digits.substr(digits.size() - 1);
        digits.pop_back();
    }
    return (negative ? "-" : "") + GroupDigits(digits) + fraction;
}

} // namespace

std::string FormatCount(double n)
{
    return FormatNumber(n, 0);
}

std::string FormatCount12(double n)
{
    std::string text = FormatCount(n);
    if (text.size() < 12)
        text.insert(0, 12 - text.size(), ' ');
    return text;
}

std::string FormatKilo(double n)
{
    // A value of 1536 is above 1024, so its quotient 1.5 rounds to a whole "2K".
    return FormatNumber(n / 1024.0, n <= 1024 ? 1 : 0) + "K";
}

int Percent(int64_t done, int64_t total)
{
    if (total == 0)
        return 0;
    // Integer arithmetic: done / total * 100 in floating point truncates 29 of 100 to 28.
    return static_cast<int>(done * 100 / total);
}

std::string FormatPercent(int64_t done, int64_t total)
{
    // Only -1 gets the fixed text; any other total goes through Percent.
    if (total == -1)
        return "   0%";
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%4d%%", Percent(done, total));
    return buffer;
}

std::string FormatDuration(int64_t seconds)
{
    char buffer[64];
    // For integers, a precision of 2 means at least two digits with zeros added: 3725 gives
    // "01:02:05".
    std::snprintf(
        buffer, sizeof(buffer), "%.2lld:%.2lld:%.2lld", static_cast<long long>(seconds / 3600),
        static_cast<long long>(seconds % 3600 / 60), static_cast<long long>(seconds % 60));
    return buffer;
}
