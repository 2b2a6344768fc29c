/*
 * Checks the Base64 codec: fixed pairs must round-trip in the standard alphabet, encoded text must
 * break after every 128 characters, and decoding must tolerate malformed input in set ways. The
 * line-break tests build their input with PatternBytes from the temp_dir support header.
 */
#include "net/base64.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

struct TCodecCase {
    const char* plain;
    const char* encoded;
};

// Covers each padding case: one leftover byte ends in "==", two end in "=", and three need none.
// Empty text maps to empty text.
const TCodecCase kCodecCases[] = {
    {"", ""},
    {"a", "YQ=="},
    {"ab", "YWI="},
    {"abc", "YWJj"},
    {"user:pa55-w0rd", "dXNlcjpwYTU1LXcwcmQ="},
    {"\xE4\xB8\xAD", "5Lit"},
    {"\xFF\xFE\xFD", "//79"},
};

TEST(Base64, EncodesAndDecodesTheStandardAlphabet)
{
    for (const auto& c : kCodecCases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(EncodeBase64(c.plain), c.encoded);
        EXPECT_EQ(DecodeBase64(c.encoded), c.plain);
    }
}

TEST(Base64, BreaksTheLineAfterEvery128Characters)
{
    // 96 bytes are exactly 128 characters: the text ends with a line break.
    std::string text96 = PatternBytes(96, 3);
    std::string enc96 = EncodeBase64(text96);
    // 96 / 3 * 4 = 128 characters, plus the two-character break.
    ASSERT_EQ(enc96.size(), 130u);
    EXPECT_EQ(enc96.substr(128), "\r\n");
    EXPECT_EQ(enc96.find('\r'), 128u);

    // 94 bytes: the padded last group also completes the line.
    std::string enc94 = EncodeBase64(PatternBytes(94, 3));
    ASSERT_EQ(enc94.size(), 130u);
    EXPECT_EQ(enc94.substr(126), "==\r\n");

    std::string text200 = PatternBytes(200, 4);
    std::string enc200 = EncodeBase64(text200);
    // 200 bytes: 268 characters, breaks after 128 and 256.
    ASSERT_EQ(enc200.size(), 268u + 4u);
    EXPECT_EQ(enc200.substr(128, 2), "\r\n");
    EXPECT_EQ(enc200.substr(258, 2), "\r\n");
    // The last 12 characters, at positions 260 to 271, fill no full line, so they get no trailing
    // break.
    EXPECT_EQ(enc200.find('\r', 260), std::string::npos);

    EXPECT_EQ(DecodeBase64(enc96), text96);
    EXPECT_EQ(DecodeBase64(enc200), text200);
    std::string big = PatternBytes(5000, 5);
    // 5000 bytes span many lines, so decoding must skip every break to restore the input exactly.
    EXPECT_EQ(DecodeBase64(EncodeBase64(big)), big);
}

struct TLenientCase {
    const char* question;
    std::string encoded;
    std::string plain;
};

TEST(Base64, DecodesBrokenInputLeniently)
{
    // Each case carries its question so that SCOPED_TRACE shows which leniency rule failed.
    const TLenientCase cases[] = {
        {"is a line break between groups skipped?", "YWJj\r\nYQ==", "abca"},
        // The lone carriage return starts the next group and counts as zero bits.
        {"is a lone carriage return a character?", "YWJj\rYQ==", std::string("abc\x01\x84", 5)},
        {"are characters outside the alphabet zero bits?", "Y*Jj", std::string("`\x02\x63", 3)},
        {"is a trailing part of fewer than four dropped?", "YWJjYQ", "abc"},
        {"does a single = end decoding?", "YWI=YWJj", "ab"},
        {"does == end decoding?", "YQ==YWJj", "a"},
        {"is = only in third place a zero?", "YW=j", std::string("a`\x23", 3)},
        {"is a blank group three zero bytes?", "    ", std::string(3, '\0')},
        {"is a short text empty?", "YQ=", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        EXPECT_EQ(DecodeBase64(c.encoded), c.plain);
    }
}

} // namespace
