/*
 * Tests the pure parsing helpers behind the FTP client, all on plain strings: FindFtpReplyEnd
 * finds where the first complete reply ends in a receive buffer, FtpReplyCode reads the
 * three-digit code, and ParsePassiveReply, ParseSizeReply, ParseModifyTimeReply and
 * ParseRetrieveSize take values out of 227, 213 and 150 replies. FindHttpHeaderEnd finds the end
 * of a proxy's CONNECT answer, and HasLineBreak screens command arguments. The limits come from
 * kMaxFtpReplyLine, kMaxFtpReply and kMaxConnectReply, and each parser's failure value is checked
 * next to its successes.
 */
#include "net/ftp_reply.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace {

// A positive end is the byte count up to and including the last line end of the first complete
// reply; 0 means more data is needed; -1 means a limit was passed and the buffer is refused.
struct TEndCase {
    const char* question;
    std::string buffer;
    long end;  // expected FindFtpReplyEnd result
};

TEST(FtpReply, FindsTheEndOfOneReply)
{
    // One character over the line limit and no line end, so the refusal cannot wait for the end to
    // arrive.
    const std::string longLine(kMaxFtpReplyLine + 1, 'x');
    // A single line ends at its LF, with or without CR: "220 ready\r\n" is 11 bytes. Code plus '-'
    // opens a multi-line reply, which ends only at a line starting with the same code followed by
    // a blank or the line end: 11 + 6 + 9 = 26 bytes for hello/more/end, and 11 + 17 + 9 = 37 when
    // 220 appears in the middle of a line.
    const TEndCase cases[] = {
        {"is a single line complete at its line end?", "220 ready\r\n", 11},
        {"does a single line wait for its line end?", "220 ready", 0},
        {"does a bare line feed end a line?", "220 ready\n", 10},
        {"does a code alone make a reply?", "220\r\n", 5},
        {"is a second reply left for the next read?", "150 go\r\n226 done\r\n", 8},
        {"does a multi-line reply wait for its last line?", "220-hello\r\nmore\r\n", 0},
        {"does the last line of a multi-line reply end it?", "220-hello\r\nmore\r\n220 end\r\n", 26},
        {"does a code followed by a blank inside a line not end it?",
         "220-hello\r\n the 220 server\r\n220 end\r\n", 37},
        {"does another code's last line not end it?", "220-a\r\n230 b\r\n", 0},
        {"does a continuation line that repeats the code with '-' not end it?",
         "220-a\r\n220-b\r\n220 c\r\n", 21},
        {"does a line of the code alone end a multi-line reply?", "220-a\r\n220\r\n", 12},
        {"is a line without a code a reply of its own?", "hello\r\n220 x\r\n", 7},
        {"is a line longer than the limit refused before its end arrives?", longLine, -1},
        {"is a finished line longer than the limit refused?", longLine + "\r\n", -1},
        {"is an empty buffer waiting?", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        EXPECT_EQ(FindFtpReplyEnd(c.buffer), c.end);
    }
}

TEST(FtpReply, RefusesAnEndlessMultiLineReply)
{
    std::string buffer = "220-start\r\n";
    // Adds continuation lines, none of them closing, until the buffer passes kMaxFtpReply, so only
    // the total limit can end the search.
    while (buffer.size() <= kMaxFtpReply)
        buffer += "220-more of the same\r\n";
    EXPECT_EQ(FindFtpReplyEnd(buffer), -1);
}

TEST(FtpReply, ReplyCodeNeedsThreeDigits)
{
    // The code is read only from exactly three digits at the start of the text; a short, signed or
    // non-digit code, or one later in the line, gives 0.
    EXPECT_EQ(FtpReplyCode("220 ready"), 220);
    EXPECT_EQ(FtpReplyCode("550"), 550);
    EXPECT_EQ(FtpReplyCode("22"), 0);
    EXPECT_EQ(FtpReplyCode("2x0 ready"), 0);
    EXPECT_EQ(FtpReplyCode("-20 ready"), 0);
    EXPECT_EQ(FtpReplyCode("HTTP/1.0 200 OK"), 0);
    EXPECT_EQ(FtpReplyCode(""), 0);
}

// The expected host as dotted text and the expected port, used only when ok is true.
struct TPassiveCase {
    const char* question;
    const char* reply;
    bool ok;
    const char* host;
    int port;
};

TEST(FtpReply, PassiveReply)
{
    // The six numbers are four address bytes and two port bytes, with port = p1 × 256 + p2: 7,138
    // gives 7 × 256 + 138 = 1930, 4,1 gives 1025 and 255,255 gives 65535. Each number must be 0 to
    // 255, port 0 is refused, and only text between '(' and a later ')' is read.
    const TPassiveCase cases[] = {
        {"is the usual reply read?", "227 Entering Passive Mode (192,168,1,2,7,138)\r\n", true,
         "192.168.1.2", 1930},
        {"are blanks around the numbers allowed?", "227 ( 127, 0 ,0,1 , 4, 1 )", true,
         "127.0.0.1", 1025},
        {"are leading zeros read as decimal?", "227 (010,0,0,077,0,21)", true, "10.0.0.77", 21},
        {"is the highest port read?", "227 (1,2,3,4,255,255)", true, "1.2.3.4", 65535},
        {"are five numbers refused?", "227 (1,2,3,4,5)", false, "", 0},
        {"are seven numbers refused?", "227 (1,2,3,4,5,6,7)", false, "", 0},
        {"is a number above 255 refused?", "227 (1,2,3,4,256,1)", false, "", 0},
        {"is an address byte above 255 refused?", "227 (1,2,300,4,5,6)", false, "", 0},
        {"is a huge number refused without overflow?", "227 (1,2,3,4,99999999999999999999,1)",
         false, "", 0},
        {"is a negative number refused?", "227 (1,2,3,4,-1,1)", false, "", 0},
        {"is an empty number refused?", "227 (1,2,3,4,,1)", false, "", 0},
        {"is a number with junk refused?", "227 (1,2,3,4,5x,1)", false, "", 0},
        {"is port 0 refused?", "227 (1,2,3,4,0,0)", false, "", 0},
        {"is a reply without parentheses refused?", "227 1,2,3,4,5,6", false, "", 0},
        {"is ')' before '(' refused?", "227 )1,2,3,4,5,6(", false, "", 0},
        {"is an opening parenthesis alone refused?", "227 (1,2,3,4,5,6", false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        // On failure both outputs must keep these sentinel values, so a bad reply never
        // half-writes them.
        std::string host = "unchanged";
        std::uint16_t port = 7;
        ASSERT_EQ(ParsePassiveReply(c.reply, host, port), c.ok);
        if (c.ok) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
        } else {
            EXPECT_EQ(host, "unchanged");
            EXPECT_EQ(port, 7);
        }
    }
}

TEST(FtpReply, SizeReply)
{
    // The size is -1 whenever the text after 213 is not a plain unsigned decimal that fits a
    // signed 64-bit value; blanks around it are allowed, and only the first reply counts.
    const struct {
        const char* reply;
        std::int64_t size;
    } cases[] = {
        {"213 20000\r\n", 20000},
        {"213 0\r\n", 0},
        {"213 2147483647\r\n", 2147483647},
        {"213 2147483648\r\n", 2147483648LL},
        {"213 5000000000\r\n", 5000000000LL},
        {"213 1099511627776\r\n", 1099511627776LL},
        {"213 9223372036854775807\r\n", INT64_MAX},
        {"213 9223372036854775808\r\n", -1},  // does not fit a signed 64-bit size
        {"213 99999999999999999999999\r\n", -1},
        {"213 -5\r\n", -1},
        {"213 +5\r\n", -1},
        {"213 12abc\r\n", -1},
        {"213 \r\n", -1},
        {"213", -1},
        {"213  42 \r\n", 42},
        {"213 42\r\n226 later\r\n", 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(ParseSizeReply(c.reply), c.size);
    }
}

TEST(FtpReply, ModifyTimeIsKeptAsWritten)
{
    // The time is kept as text: digits, optionally followed by one fractional part after a dot;
    // anything else gives an empty string.
    const struct {
        const char* reply;
        const char* time;
    } cases[] = {
        {"213 20261213091500\r\n", "20261213091500"},
        {"213 20261213091500.123\r\n", "20261213091500.123"},
        {"213  20261213091500 \r\n", "20261213091500"},
        {"213 2026-12-13\r\n", ""},
        {"213 1.2.3\r\n", ""},
        {"213 \r\n", ""},
        {"213", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(ParseModifyTimeReply(c.reply), c.time);
    }
}

TEST(FtpReply, RetrieveSizeHint)
{
    // found says whether the last '(' holds a "bytes" count; if it does but the number is bad or
    // overflows, size is -1, and if it does not, size stays 0.
    const struct {
        const char* reply;
        bool found;
        std::int64_t size;
    } cases[] = {
        {"150 Opening BINARY mode data connection for f.bin (20000 bytes).\r\n", true, 20000},
        {"150 Opening data connection (5000000000 bytes)\r\n", true, 5000000000LL},
        {"150 Opening (mode) data connection for f.bin ( 20000 bytes).\r\n", true, 20000},
        {"150 Opening data connection (x bytes)\r\n", true, -1},
        {"150 Opening data connection (99999999999999999999 bytes)\r\n", true, -1},
        {"150 Opening data connection ( bytes)\r\n", false, 0},
        {"150 Opening data connection (20000)\r\n", false, 0},
        {"150 Opening data connection\r\n", false, 0},
        {"150 (12 bytes) then (no size)\r\n", false, 0},  // only the last "(" counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        std::int64_t size = 0;
        ASSERT_EQ(ParseRetrieveSize(c.reply, size), c.found);
        EXPECT_EQ(size, c.size);
    }
}

TEST(FtpReply, HttpHeaderEnd)
{
    // "HTTP/1.0 200 OK" is 15 characters, so with CR LF CR LF the header ends at 19, and the
    // welcome after it is left for the FTP reader; bare LF LF ends it at 17.
    EXPECT_EQ(FindHttpHeaderEnd("HTTP/1.0 200 OK\r\n\r\n220 hi\r\n"), 19);
    EXPECT_EQ(FindHttpHeaderEnd("HTTP/1.0 200 OK\n\n"), 17);
    EXPECT_EQ(FindHttpHeaderEnd("HTTP/1.0 200 OK\r\nX: y\r\n"), 0);
    // kMaxConnectReply bytes with no blank line are refused with -1.
    EXPECT_EQ(FindHttpHeaderEnd(std::string(kMaxConnectReply, 'h')), -1);
}

TEST(FtpReply, LineBreaksInArgumentsAreNoticed)
{
    // CR, LF and an embedded NUL are all caught, since any of them would end or cut a command
    // line.
    EXPECT_FALSE(HasLineBreak("/dir/file name.bin"));
    EXPECT_TRUE(HasLineBreak("/file\r\nDELE x"));
    EXPECT_TRUE(HasLineBreak("/file\nx"));
    EXPECT_TRUE(HasLineBreak(std::string("a\0b", 3)));
}

}  // namespace
