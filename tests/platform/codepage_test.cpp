/*
 * Checks the conversion between UTF-8 and code page 936 text, and the byte counting that keeps
 * characters whole. The first test uses the system's iconv GBK decoder as the reference for every
 * double-byte pair, and requires the bytes to survive a round trip both ways. Fixed cases then
 * cover text GBK lacks, which is stored in four-byte form, and malformed input, which becomes '?'.
 * The last test covers CodePageCharLength and CodePageCutPoint over one-, two- and four-byte
 * characters.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <string>

#include <iconv.h>

namespace {

// The system's own GBK decoder, the reference for what code page 936 files hold.
bool DecodeWithSystemGbk(const std::string& bytes, std::string& utf8)
{
    // When the system has no GBK converter, this returns false for every pair. The loop then skips
    // them all, and the count check at the end fails.
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    // One input character decodes to at most four UTF-8 bytes, so 16 bytes is ample.
    char buffer[16];
    char* src = const_cast<char*>(bytes.data());
    size_t srcLeft = bytes.size();
    char* dst = buffer;
    size_t dstLeft = sizeof(buffer);
    // On an invalid or incomplete sequence iconv returns (size_t)-1. dst still marks how far the
    // output got, so utf8 receives whatever decoded before the failure.
    const bool ok = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    utf8.assign(buffer, static_cast<size_t>(dst - buffer));
    return ok;
}

std::string Hex(const std::string& bytes)
{
    // Each byte becomes two uppercase digits, high nibble first, so 0xD6 gives "D6" and failures
    // print readably.
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

} // namespace

TEST(CodePage, EveryGbkCharacterKeepsItsGbkBytesBothWays)
{
    // The whole double-byte repertoire of GBK, plus the single byte 0x80 (the euro sign).
    int checked = 0;
    for (int lead = 0x80; lead <= 0xFE; ++lead) {
        // For lead 0x80 the trail starts at -1, so the lone byte is tried first and then every
        // trail from 0x00. Other leads start at 0x40. Trail 0x7F is skipped in both cases.
        for (int trail = (lead == 0x80 ? -1 : 0x40); trail <= 0xFE; ++trail) {
            std::string bytes(1, static_cast<char>(lead));
            if (trail >= 0) {
                if (trail == 0x7F)
                    continue;
                bytes += static_cast<char>(trail);
            }
            std::string utf8;
            if (!DecodeWithSystemGbk(bytes, utf8))
                continue;  // unassigned in GBK
            ++checked;
            // ASSERT stops at the first mismatch instead of reporting thousands of them.
            ASSERT_EQ(Hex(Utf8ToCodePage(utf8)), Hex(bytes)) << "written form of " << utf8;
            ASSERT_EQ(CodePageToUtf8(bytes), utf8) << "reading " << Hex(bytes);
        }
    }
    // The floor keeps a decoder that rejects nearly everything from passing vacuously.
    EXPECT_GT(checked, 21000);
}

TEST(CodePage, TextsOutsideGbkSurviveTheRoundTrip)
{
    struct TCase {
        const char* what;
        const char* utf8;
        const char* stored; // hex
    };
    const TCase cases[] = {
        {"ASCII stays as it is", "downloads/a b.txt", "646F776E6C6F6164732F6120622E747874"},
        {"GBK Chinese keeps its two-byte form", "中文", "D6D0CEC4"},
        {"the euro sign keeps GBK's single byte", "5€", "3580"},
        {"Korean takes four bytes a character", "다운로드",
         "8239833983338731833091398239B633"},
        {"an accented letter takes four bytes", "jörg", "6A81308B327267"},
        {"an emoji takes four bytes", "😀", "9439FC36"},
        {"mixed text keeps each character's own form", "下载/다/ö",
         "CFC2D4D82F823983392F81308B32"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string stored = Utf8ToCodePage(c.utf8);
        EXPECT_EQ(Hex(stored), c.stored);
        EXPECT_EQ(CodePageToUtf8(stored), c.utf8);
    }
    // GB18030's own form of the euro sign reads too.
    EXPECT_EQ(CodePageToUtf8("\xA2\xE3"), "€");
}

TEST(CodePage, InvalidInputBecomesQuestionMarks)
{
    struct TCase {
        const char* what;
        std::string input;
        bool fromUtf8;
        std::string expected;
    };
    const TCase cases[] = {
        {"a byte that is not UTF-8", "a\xFF-", true, "a?-"},
        {"a UTF-8 character cut short at the end", "a\xE4\xB8", true, "a?"},
        {"a lone UTF-8 continuation byte", "\x80x", true, "?x"},
        {"a byte that leads nothing in code page 936", "a\xFF-", false, "a?-"},
        {"a lead byte at the end", "a\xD6", false, "a?"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The same bytes "a\xFF-" are invalid in both directions, and each bad byte becomes one
        // '?'.
        EXPECT_EQ(c.fromUtf8 ? Utf8ToCodePage(c.input) : CodePageToUtf8(c.input), c.expected);
    }
}

TEST(CodePage, CharactersAreOneTwoOrFourBytesAndAreNeverCut)
{
    // "a" 中 (D6 D0) 다 (82 39 83 39) "!"
    const std::string text = "a\xD6\xD0\x82\x39\x83\x39!";
    EXPECT_EQ(CodePageCharLength(text, 0), 1u);
    EXPECT_EQ(CodePageCharLength(text, 1), 2u);
    EXPECT_EQ(CodePageCharLength(text, 3), 4u);
    EXPECT_EQ(CodePageCharLength(text, 7), 1u);
    // A four-byte character whose end is missing counts as its lead byte alone.
    EXPECT_EQ(CodePageCharLength("\x82\x39\x83", 0), 1u);
    EXPECT_EQ(CodePageCharLength("\x80", 0), 1u);

    const struct {
        size_t limit;
        size_t cut;
    } cuts[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 3}, {7, 7}, {8, 8}, {99, 8}};
    for (const auto& c : cuts) {
        SCOPED_TRACE(c.limit);
        EXPECT_EQ(CodePageCutPoint(text, c.limit), c.cut);
    }
}
