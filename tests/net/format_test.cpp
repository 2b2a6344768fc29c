/*
 * Table-driven checks of the text formatters: FormatCount groups digits with commas and rounds
 * halves away from zero, FormatCount12 right-aligns to width 12 without cutting longer text,
 * FormatKilo writes bytes as kilobytes, FormatPercent and Percent give percentages, and
 * FormatDuration writes seconds as hours, minutes and seconds. Each row carries its question,
 * which SCOPED_TRACE prints when that row fails.
 */
#include "net/format.h"

#include <gtest/gtest.h>

TEST(Format, CountsAndKilobytes)
{
    struct TCase {
        const char* question;
        std::string actual;
        const char* expected;
    };
    // Kilobytes keep one decimal only up to 1024 bytes: 512 gives 0.5K and 1024 gives 1.0K, while
    // 1025 (about 1.001) gives 1K; 1536 is 1.5 and rounds to 2K, and 256 is 0.25 and rounds to
    // 0.3K.
    const TCase cases[] = {
        {"are digits grouped by three?", FormatCount(1234567), "1,234,567"},
        {"is a short count left alone?", FormatCount(999), "999"},
        {"is zero written as 0?", FormatCount(0), "0"},
        {"are counts beyond 2^31 exact?", FormatCount(5000000000.0), "5,000,000,000"},
        {"is a negative count grouped?", FormatCount(-1234), "-1,234"},
        {"does a half round away from zero?", FormatCount(2.5), "3"},
        {"is the 12-wide form right-aligned?", FormatCount12(1234567), "   1,234,567"},
        {"is a long 12-wide form not cut?", FormatCount12(1e12), "1,000,000,000,000"},
        {"is 512 half a kilobyte?", FormatKilo(512), "0.5K"},
        {"does 1024 keep its decimal?", FormatKilo(1024), "1.0K"},
        {"does 1025 lose its decimal?", FormatKilo(1025), "1K"},
        {"does 1536 round up?", FormatKilo(1536), "2K"},
        {"does a quarter round away from zero?", FormatKilo(256), "0.3K"},
        {"is zero 0.0K?", FormatKilo(0), "0.0K"},
        {"are large kilobytes grouped?", FormatKilo(1048576.0 * 1024), "1,048,576K"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(Format, PercentAndDuration)
{
    struct TCase {
        const char* question;
        std::string actual;
        const char* expected;
    };
    // FormatPercent is right-aligned to five characters including the sign; an unknown (-1) or
    // zero total gives 0%, and 29 of 100 must not come out as 28 through a floating-point step.
    // Hours in FormatDuration go past 24 without wrapping.
    const TCase cases[] = {
        {"is an unknown size 0%?", FormatPercent(0, -1), "   0%"},
        {"is a third 33%?", FormatPercent(1, 3), "  33%"},
        {"is a zero total 0%?", FormatPercent(5, 0), "   0%"},
        {"is all 100%?", FormatPercent(7, 7), " 100%"},
        {"is 29 of 100 not truncated to 28?", FormatPercent(29, 100), "  29%"},
        {"is 3661 s one hour, minute and second?", FormatDuration(3661), "01:01:01"},
        {"is zero all zeros?", FormatDuration(0), "00:00:00"},
        {"are hours not wrapped?", FormatDuration(360000), "100:00:00"},
        {"is a day 24 hours?", FormatDuration(86399), "23:59:59"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        EXPECT_EQ(c.actual, c.expected);
    }
    EXPECT_EQ(Percent(2147483647, 2147483647), 100); // no overflow near the 32-bit size limit
    EXPECT_EQ(Percent(99, 100), 99);
    // A zero total gives 0 rather than a division by zero.
    EXPECT_EQ(Percent(1, 0), 0);
}
