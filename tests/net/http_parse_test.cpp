/*
 * Checks the HTTP text parsers case by case: where a response header ends, the status code, header
 * lines as name=value pairs, and the Content-Range, Content-Length, date, transfer coding and
 * chunk size values. Chunked decoding is checked twice. DecodeChunkedFile works on whole files.
 * TChunkDecoder is fed through DecodeInPieces in every mix of input and output piece sizes, to
 * show that where the bytes are cut never changes the result. The last tests cover masking secrets
 * for the log and turning a Content-Disposition value into a file name fit to save. Where a parser
 * fails, the tests also check that its output arguments keep their sentinel values.
 */
#include "net/http_parse.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

// Expresses a moment as whole days plus the fraction of a day, the form ParseHTTPDate yields; for
// example At(34644, 8, 49, 37) is 34644 + 31777 / 86400, about 34644.36779.
double At(int days, int hour, int minute, int second)
{
    // Dividing by 86400.0 keeps the fraction; an integer division would drop the time of day
    // entirely.
    return days + (hour * 3600 + minute * 60 + second) / 86400.0;
}

}  // namespace

TEST(HttpParse, HeaderEndWithinTheLimitOnly)
{
    // Each case gives the question it asks, the bytes, and the offset just past the blank line
    // that FindResponseHeaderEnd must return; 0 means that no end is accepted.
    struct TCase { const char* question; std::string data; size_t end; };
    // Status line (17 bytes) + "X: " + padding + "\r\n\r\n".
    auto header = [](size_t total) {
        // The header is 17 + 3 + padding + 4 bytes long, so header(1025) pads with 1001 letters
        // and header(16385) with 16361.
        return "HTTP/1.1 200 OK\r\nX: " + std::string(total - 17 - 3 - 4, 'a') + "\r\n\r\n";
    };
    // The next assertion pins kMaxResponseHeader to 16384, so the table's 16 KiB cases sit exactly
    // on the limit and one byte past it.
    const std::string exact = header(kMaxResponseHeader);
    ASSERT_EQ(exact.size(), 16384u);
    // The third and fourth cases show that a blank line ending at offset 4 is passed over while
    // one ending at offset 6 counts. A complete header one byte over the limit still returns 0,
    // and so does a blank line made of bare line feeds.
    const TCase cases[] = {
        {"is a short header found?", "HTTP/1.1 200 OK\r\n\r\nbody", 19},
        {"is an incomplete header not found?", "HTTP/1.1 200 OK\r\n\r", 0},
        {"is a blank line in the first five bytes skipped?", "\r\n\r\nab\r\n\r\n", 10},
        {"is the smallest header (two bytes before the blank line) found?", "ab\r\n\r\n", 6},
        {"is a header of 1025 bytes found?", header(1025) + "body", 1025},
        {"is a header of exactly 16 KiB found?", exact + "body", 16384},
        {"is a header of 16 KiB and one byte refused?", header(16385), 0},
        {"are bare line feeds not an end?", "HTTP/1.1 200 OK\n\nbody", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        EXPECT_EQ(FindResponseHeaderEnd(c.data.data(), c.data.size()), c.end);
    }
}

TEST(HttpParse, StatusCode)
{
    // The code is read after the first space, and extra blanks before it are skipped. The digits
    // must end at a blank, a CR or the end of the text. A sign, a letter among the digits, or no
    // digits at all each yield 0.
    struct TCase { const char* line; int code; };
    const TCase cases[] = {
        {"HTTP/1.1 206 Partial Content", 206}, {"HTTP/1.0 404 Not Found", 404},
        {"HTTP/1.1 20\r\n", 20},                {"HTTP/1.1  42", 42},
        {"HTTP/1.1 abc", 0},                    {"HTTP/1.1 -12", 0},
        {"HTTP/1.1 +12", 0},                    {"HTTP/1.1", 0},
        {"", 0},                                {"HTTP/1.1 2x0 OK", 0},
        {"HTTP/1.1 ", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseStatusLine(c.line), c.code) << c.line;
}

TEST(HttpParse, HeaderLinesBecomeNameValuePairs)
{
    // The raw text mixes CRLF line ends with a bare LF after "Bare", repeats Set-Cookie, and has a
    // value holding further colons, so one call covers splitting, the name=value form and lookups.
    const auto lines = SplitHeaderLines(
        "HTTP/1.1 206 Partial Content\r\ncontent-range: bytes 0-15/20000\r\n"
        "Location: http://h:81/x\r\nX-Empty:\r\nBare\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\r");
    // Only a lower bound on the line count is asserted before the lines are indexed.
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0], "HTTP/1.1 206 Partial Content");
    EXPECT_EQ(lines[2], "Location= http://h:81/x");  // only the first colon changes
    // Lookups ignore letter case in the name and drop the blank after the separator. A missing
    // name, a name with an empty value, and a line with no colon all give an empty string.
    EXPECT_EQ(FindHeaderValue(lines, "Content-Range"), "bytes 0-15/20000");
    EXPECT_EQ(FindHeaderValue(lines, "LOCATION"), "http://h:81/x");
    EXPECT_EQ(FindHeaderValue(lines, "X-Empty"), "");
    EXPECT_EQ(FindHeaderValue(lines, "Set-Cookie"), "a=1");  // the first one counts
    EXPECT_EQ(FindHeaderValue(lines, "Missing"), "");
    EXPECT_EQ(FindHeaderValue(lines, "Bare"), "");
}

TEST(HttpParse, ContentRange)
{
    // The outputs are set only when the whole value reads as "bytes first-last/total" with first
    // <= last < total. A wildcard total, a missing prefix or total, trailing letters, a minus
    // sign, or a number beyond 64 bits all fail.
    struct TCase { const char* value; bool ok; std::int64_t first, last, total; };
    const TCase cases[] = {
        {"bytes 0-15/20000", true, 0, 15, 20000},
        {"bytes  100-199/200", true, 100, 199, 200},
        {"bytes 0-0/1", true, 0, 0, 1},
        {"bytes 0-15/*", false, 0, 0, 0},
        {"bytes=0-15/20000", false, 0, 0, 0},
        {"bytes */20000", false, 0, 0, 0},
        {"bytes 0-15", false, 0, 0, 0},
        {"0-15/20000", false, 0, 0, 0},
        {"-bytes 0/5", false, 0, 0, 0},
        {"bytes 0-15/20000x", false, 0, 0, 0},
        {"bytes -5-10/100", false, 0, 0, 0},
        {"bytes 20-10/100", false, 0, 0, 0},
        {"bytes 0-15/15", false, 0, 0, 0},
        {"bytes 0-15/99999999999999999999999", false, 0, 0, 0},
        {"bytes 0-18446744073709551617/5", false, 0, 0, 0},
        {"bytes 0-15/4294967312", true, 0, 15, 4294967312LL},
        {"bytes 5000000000-5000000015/1099511627776", true, 5000000000LL, 5000000015LL,
         1099511627776LL},
        {"", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // The -7 sentinels show whether the parser wrote its outputs at all.
        std::int64_t first = -7;
        std::int64_t last = -7;
        std::int64_t total = -7;
        ASSERT_EQ(ParseContentRangeValue(c.value, first, last, total), c.ok);
        if (c.ok) {
            EXPECT_EQ(first, c.first);
            EXPECT_EQ(last, c.last);
            EXPECT_EQ(total, c.total);
        } else {
            EXPECT_EQ(first, -7);  // untouched on failure
        }
    }
}

TEST(HttpParse, HttpDates)
{
    struct TCase { const char* text; bool ok; double value; };
    // Three date forms are read, and weekday and month names may be in any letter case; the +0800
    // case still yields midnight, so the offset is not applied. An impossible calendar day, a
    // month name longer than three letters, clock fields out of range, a zero day, numbers too
    // large for their field and truncated text all fail.
    const TCase cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", true, At(34644, 8, 49, 37)},
        {"Sunday, 06-Nov-94 08:49:37 GMT", true, At(34644, 8, 49, 37)},
        {"sun, 06 nov 1994 08:49:37 GMT", true, At(34644, 8, 49, 37)},
        {"Sun, Nov 6 08:49:37 1994", true, At(34644, 8, 49, 37)},
        {"Tue, 29 Feb 2000 23:59:59 GMT", true, At(36585, 23, 59, 59)},
        {"Mon, 02-Jan-05 00:00:00 GMT", true, At(1829, 0, 0, 0)},  // two digits count from 1900
        {"Sat, 31 Jan 2026 00:00:00 +0800", true, At(46053, 0, 0, 0)},
        {"Tue, 29 Feb 2001 00:00:00 GMT", false, 0},
        {"Sun, 06 Foo 1994 08:49:37 GMT", false, 0},
        {"Sun, 06 November 1994 08:49:37 GMT", false, 0},
        {"Sun, 06 Nov 1994 24:00:00 GMT", false, 0},
        {"Sun, 06 Nov 1994 08:60:00 GMT", false, 0},
        {"Sun, 06 Nov 1994 08:49:60 GMT", false, 0},
        {"Sun, 00 Nov 1994 08:49:37 GMT", false, 0},
        {"Sun, 06 Nov 99999999999999999999 08:49:37 GMT", false, 0},
        {"Sun, 4294967302 Nov 1994 08:49:37 GMT", false, 0},
        {"Sun, 06 Nov 1994 08:49", false, 0},
        {"Sun, 06 Nov", false, 0},
        {"Sun,", false, 0},
        {"", false, 0},
        {"Sun Nov  6 08:49:37 1994", false, 0},  // the asctime form is not read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The -1 sentinel must survive every failed parse.
        double value = -1;
        ASSERT_EQ(ParseHTTPDate(c.text, value), c.ok);
        if (c.ok)
            EXPECT_NEAR(value, c.value, 1e-9);
        else
            EXPECT_EQ(value, -1);
    }
}

TEST(HttpParse, ChunkSizeLines)
{
    struct TCase { const char* line; bool ok; std::uint64_t size; };
    // Sizes are hexadecimal in either letter case and may be followed by a blank, a tab or ';'
    // with an extension. A size must start with a digit, with no blank or 0x before it, and must
    // fit a signed 64-bit value: 7fffffffffffffff passes and 8000000000000000 fails.
    const TCase cases[] = {
        {"5", true, 5},           {"1A", true, 26},          {"ff", true, 255},
        {"5 ext", true, 5},       {"5;name=value", true, 5}, {"5 ;name", true, 5},
        {"5\t", true, 5},         {"0", true, 0},            {"000", true, 0},
        {"7fffffffffffffff", true, 0x7fffffffffffffffULL},
        {"8000000000000000", false, 0},
        {"ffffffffffffffffff", false, 0},
        {"", false, 0},           {"x", false, 0},           {" 5", false, 0},
        {"5x", false, 0},         {"-5", false, 0},          {"0x5", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // 12345 is the sentinel and must come back untouched on every failure.
        std::uint64_t size = 12345;
        ASSERT_EQ(ParseChunkSizeLine(c.line, size), c.ok);
        EXPECT_EQ(size, c.ok ? c.size : 12345u);
    }
}

TEST(DecodeChunkedFile, Cases)
{
    struct TCase { const char* question; std::string body; bool ok; std::string plain; };
    // 300000 bytes, announced below as hex 493e0: 4·65536 + 9·4096 + 3·256 + 14·16 = 300000, so
    // the size line of the large case is exact.
    const std::string big = PatternBytes(300000, 7);
    // On failure the output file still holds the payload decoded up to the fault, so cut or
    // malformed bodies expect the bytes before it. The overflowing and endless size lines fail
    // before any byte is written, and the huge announced size yields only the three bytes actually
    // present.
    const TCase cases[] = {
        {"do a size line of 5, five bytes and a last chunk decode?",
         "5\r\nhello\r\n0\r\n\r\n", true, "hello"},
        {"does a blank-separated extension decode the same?",
         "5 ext\r\nhello\r\n0\r\n\r\n", true, "hello"},
        {"does a semicolon extension decode the same?",
         "5;name=value\r\nhello\r\n3;x\r\n!!!\r\n0;end\r\nTrailer: x\r\n\r\n", true,
         "hello!!!"},
        {"does a large chunk in hex decode?",
         "493e0\r\n" + big + "\r\n0\r\n\r\n", true, big},
        {"does a chunk shorter than announced fail, written as far as it goes?",
         "a\r\nhello", false, "hello"},
        {"does a body without the last chunk fail?", "5\r\nhello\r\n", false, "hello"},
        {"does an unreadable size fail instead of ending early as a success?",
         "5\r\nhello\r\nzz\r\nworld\r\n0\r\n\r\n", false, "hello"},
        {"does a chunk not followed by a line break fail?", "5\r\nhelloXY0\r\n\r\n", false,
         "hello"},
        {"does a huge announced size fail without allocating it?",
         "7fffffffffffffff\r\nabc", false, "abc"},
        {"does an overflowing size fail?", "10000000000000000\r\nabc", false, ""},
        {"does an endless size line fail?", std::string(100000, '1'), false, ""},
        {"does an empty file fail?", "", false, ""},
    };
    // Every case rewrites the file body% and decodes it into body, so the same two names are
    // reused from case to case.
    TTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        ASSERT_TRUE(WriteFileBytes(dir.File("body%"), c.body));
        EXPECT_EQ(DecodeChunkedFile(dir.File("body%"), dir.File("body")), c.ok);
        EXPECT_EQ(ReadFileBytes(dir.File("body")), c.plain);
    }
    // A missing input file and an output inside a folder that does not exist must both make the
    // call fail.
    EXPECT_FALSE(DecodeChunkedFile(dir.File("missing%"), dir.File("out")));
    EXPECT_FALSE(DecodeChunkedFile(dir.File("body%"), dir.File("no/such/folder/out")));
}

namespace {

// Feeds `body` to a fresh decoder in input pieces of `inPiece` bytes with `outRoom` bytes of
// output room per call. Returns the payload; `state` gets the final state and `rest` the input
// left unconsumed after the decoder stopped.
std::string DecodeInPieces(const std::string& body, size_t inPiece, size_t outRoom,
                           TChunkDecoder::TState& state, std::string& rest)
{
    TChunkDecoder decoder;
    std::string payload;
    std::string out(outRoom, '\0');
    size_t at = 0;
    state = decoder.State();
    // at advances by what the decoder consumed, not by the piece size, so bytes it left unread are
    // offered again in the next call.
    while (at < body.size()) {
        const size_t piece = std::min(inPiece, body.size() - at);
        size_t used = 0;
        size_t produced = 0;
        state = decoder.Decode(body.data() + at, piece, used, out.data(), outRoom, produced);
        EXPECT_LE(used, piece);
        EXPECT_LE(produced, outRoom);
        payload.append(out.data(), produced);
        at += used;
        // Done or Failed stops the feeding, so rest holds exactly the bytes after the point where
        // the decoder stopped, such as the EXTRA of one case.
        if (state == TChunkDecoder::TState::Done || state == TChunkDecoder::TState::Failed)
            break;
        // A call that neither consumes nor produces would loop for ever, so it is reported as a
        // failure and the loop ends.
        if (used == 0 && produced == 0) {
            ADD_FAILURE() << "no progress at " << at;
            break;
        }
    }
    rest = body.substr(at);
    return payload;
}

}  // namespace

TEST(HttpParse, ChunkDecoderYieldsThePayloadWhereverTheBytesAreSplit)
{
    using TState = TChunkDecoder::TState;
    // `rest`: the input left over once the body is Done.
    struct TCase {
        const char* question;
        std::string body;
        TState state;
        std::string payload;
        // Empty by default, so only the case with bytes after the body needs to name them.
        std::string rest = "";
    };
    // The expected state tells apart where a cut body stopped: SizeLine after a chunk with no last
    // chunk, Data inside a chunk, Trailer inside the trailer. Failed cases keep the payload
    // produced before the fault, such as "abc" before the extra byte where a line break should be.
    const TCase cases[] = {
        {"do chunks with extensions and a trailer decode?",
         "5;name=\"v w\"\r\nhello\r\n6 ext\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n", TState::Done,
         "hello world"},
        {"are upper-case sizes and bare line feeds read?", "A\nabcdefghij\n0\n\n", TState::Done,
         "abcdefghij"},
        {"does the body end at its blank line, leaving what follows?",
         "3\r\nabc\r\n0\r\n\r\nEXTRA", TState::Done, "abc", "EXTRA"},
        {"is a body without its last chunk still running?", "3\r\nabc\r\n", TState::SizeLine,
         "abc"},
        {"is a body cut inside a chunk still in it?", "a\r\nhello", TState::Data, "hello"},
        {"is a body cut in the trailer still in it?", "3\r\nabc\r\n0\r\nX: y\r\n",
         TState::Trailer, "abc"},
        {"is a chunk longer than announced malformed?", "3\r\nabcd\r\n0\r\n\r\n", TState::Failed,
         "abc"},
        {"is an unreadable size malformed?", "3\r\nabc\r\nzz\r\n", TState::Failed, "abc"},
        {"is a bare carriage return in a size line malformed?", "3\rx\nabc", TState::Failed, ""},
        {"is an overflowing size malformed?", "10000000000000000\r\nabc", TState::Failed, ""},
        {"is an endless size line malformed?", std::string(5000, '1'), TState::Failed, ""},
        {"is an endless trailer malformed?", "0\r\n" + std::string(70000, 'x'), TState::Failed,
         ""},
    };
    for (const auto& c : cases) {
        // Every way of cutting the input and the output: all at once, byte by byte, and in
        // pieces that cut size lines, line breaks and data at changing places.
        for (size_t inPiece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{100000}}) {
            // An output room of one byte forces each chunk out across several calls, and this must
            // change neither the payload nor the final state.
            for (size_t outRoom : {size_t{1}, size_t{4}, size_t{100000}}) {
                SCOPED_TRACE(std::string(c.question) + " in " + std::to_string(inPiece) +
                             " out " + std::to_string(outRoom));
                // The starting value is irrelevant because DecodeInPieces overwrites it before it
                // returns.
                TChunkDecoder::TState state = TState::SizeLine;
                std::string rest;
                EXPECT_EQ(DecodeInPieces(c.body, inPiece, outRoom, state, rest), c.payload);
                EXPECT_EQ(state, c.state);
                // Leftover input is compared only for Done cases, the ones where the end of the
                // body is fixed.
                if (c.state == TState::Done) {
                    EXPECT_EQ(rest, c.rest);
                }
            }
        }
    }

    // A huge announced chunk is passed on as it comes, without being held anywhere.
    TChunkDecoder decoder;
    // 0x7fffffffffffffff is announced but only 1000 bytes are sent. The decoder must consume all
    // 1018 input bytes, pass on the 1000 data bytes, and still be in Data afterwards.
    const std::string body = "7fffffffffffffff\r\n" + std::string(1000, 'z');
    std::string out(4096, '\0');
    size_t used = 0;
    size_t produced = 0;
    EXPECT_EQ(decoder.Decode(body.data(), body.size(), used, out.data(), out.size(), produced),
              TChunkDecoder::TState::Data);
    EXPECT_EQ(used, body.size());
    EXPECT_EQ(produced, 1000u);
    // Reset puts the decoder back to reading a size line, ready for a new body.
    decoder.Reset();
    EXPECT_EQ(decoder.State(), TChunkDecoder::TState::SizeLine);
}

TEST(HttpParse, LengthRangeAndCodingValues)
{
    struct TLength { const char* value; bool ok; std::int64_t length; };
    // Content-Length accepts surrounding blanks and any value up to INT64_MAX. One more than that,
    // an empty value, a sign, a list or trailing letters fail, and the output stays at -7.
    for (const TLength& c : {TLength{"0", true, 0}, TLength{" 1234 ", true, 1234},
                             TLength{"5000000000", true, 5000000000LL},
                             TLength{"1099511627776", true, 1099511627776LL},
                             TLength{"9223372036854775807", true, INT64_MAX},
                             TLength{"9223372036854775808", false, 0}, TLength{"", false, 0},
                             TLength{"-1", false, 0}, TLength{"+1", false, 0},
                             TLength{"5, 5", false, 0}, TLength{"12x", false, 0}}) {
        SCOPED_TRACE(c.value);
        std::int64_t length = -7;
        EXPECT_EQ(ParseContentLengthValue(c.value, length), c.ok);
        EXPECT_EQ(length, c.ok ? c.length : -7);
    }

    struct TUnsatisfied { const char* value; bool ok; std::int64_t total; };
    for (const TUnsatisfied& c :
         {TUnsatisfied{"bytes */0", true, 0}, TUnsatisfied{"bytes  */20000", true, 20000},
          TUnsatisfied{"bytes */*", false, 0}, TUnsatisfied{"bytes 0-15/20", false, 0},
          TUnsatisfied{"bytes*/0", false, 0}, TUnsatisfied{"*/0", false, 0},
          TUnsatisfied{"bytes */", false, 0}, TUnsatisfied{"", false, 0}}) {
        SCOPED_TRACE(c.value);
        std::int64_t total = -7;
        EXPECT_EQ(ParseUnsatisfiedRangeValue(c.value, total), c.ok);
        EXPECT_EQ(total, c.ok ? c.total : -7);
    }

    struct TCoding { const char* value; bool chunked; bool identity; bool identityOrChunked; };
    // IsChunkedTransfer needs chunked as the last coding, in any letter case. IsIdentityCoding
    // accepts an empty value or identity with blanks around it. With its second argument true it
    // also accepts a lone chunked, but it never accepts a list that adds gzip.
    for (const TCoding& c :
         {TCoding{"", false, true, true}, TCoding{"chunked", true, false, true},
          TCoding{"Chunked", true, false, true}, TCoding{"gzip, chunked", true, false, false},
          TCoding{"chunked, gzip", false, false, false}, TCoding{"identity", false, true, true},
          TCoding{" IDENTITY ", false, true, true}, TCoding{"gzip", false, false, false},
          TCoding{"xchunked", false, false, false}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(IsChunkedTransfer(c.value), c.chunked);
        EXPECT_EQ(IsIdentityCoding(c.value, false), c.identity);
        EXPECT_EQ(IsIdentityCoding(c.value, true), c.identityOrChunked);
    }
}

TEST(HttpParse, SecretsAreMaskedInLogText)
{
    // Two credential headers and a cookie: the scheme names stay, and every cookie value is masked
    // while the cookie names remain.
    const std::string request =
        "GET /f HTTP/1.1\r\nProxy-Authorization: Basic dTpw\r\nAuthorization: Basic "
        "Ym9iOnNlY3JldA==\r\nCookie: sid=abc123; lang=zh\r\nHost: h\r\n\r\n";
    const std::string masked = MaskHeaderSecrets(request);
    EXPECT_EQ(masked,
              "GET /f HTTP/1.1\r\nProxy-Authorization: Basic ****\r\nAuthorization: Basic "
              "****\r\nCookie: sid=****; lang=****\r\nHost: h\r\n\r\n");
    // In Set-Cookie the cookie value is masked while Path=/ and HttpOnly stay as they are.
    EXPECT_EQ(MaskHeaderSecrets("HTTP/1.1 200 OK\r\nset-cookie: sid=abc; Path=/; HttpOnly\r\n\r"),
              "HTTP/1.1 200 OK\r\nset-cookie: sid=****; Path=/; HttpOnly\r\n\r");
    // With no scheme word, the whole value is masked.
    EXPECT_EQ(MaskHeaderSecrets("Authorization: token"), "Authorization: ****");
    // The 14-byte input holds a CR, an LF and a NUL. All three are dropped, so the text cannot
    // start a header line of its own.
    EXPECT_EQ(HeaderSafe(std::string("a\r\nX-Evil: 1\0b", 14)), "aX-Evil: 1b");
}

TEST(HttpParse, ServerFileNames)
{
    struct TCase { const char* question; std::string value; std::string name; };
    // Each value goes through ParseContentDisposition and then CleanServerFileName. filename* in
    // UTF-8 or ISO-8859-1 wins over filename. Another charset or invalid UTF-8 falls back to
    // filename. Cleaning strips paths, leading dots, and control and reserved characters.
    const TCase cases[] = {
        {"is a quoted name read?", "attachment; filename=\"a b.zip\"", "a b.zip"},
        {"is a token read?", "attachment; filename=report.pdf", "report.pdf"},
        {"is an inline one read, with odd blanks and letter case?",
         "  inline ;FileName =  \"x.txt\"  ; size=3", "x.txt"},
        {"is a name without a disposition type read?", "filename=\"bare.bin\"", "bare.bin"},
        {"are backslash escapes taken off?", "attachment; filename=\"say \\\"hi\\\".txt\"",
         "say _hi_.txt"},
        {"is a ';' inside quotes part of the name?", "attachment; filename=\"a;b.txt\"; x=1",
         "a;b.txt"},
        {"is UTF-8 filename* decoded?",
         "attachment; filename*=UTF-8''%E4%B8%AD%E6%96%87.txt", "中文.txt"},
        {"does filename* win over filename, whichever comes first?",
         "attachment; filename=\"plain.txt\"; filename*=utf-8'en'%E4%B8%AD.txt", "中.txt"},
        {"is ISO-8859-1 filename* decoded?", "attachment; filename*=iso-8859-1''caf%E9.txt",
         "café.txt"},
        {"is filename* of another charset ignored?",
         "attachment; filename*=Shift_JIS''%82%A0.txt; filename=\"fallback.txt\"",
         "fallback.txt"},
        {"is filename* with bytes that are no UTF-8 ignored?",
         "attachment; filename*=UTF-8''%FF.txt; filename=fb.txt", "fb.txt"},
        {"are escapes of a plain filename kept?", "attachment; filename=\"100%25.txt\"",
         "100%25.txt"},
        {"is a plain filename in the legacy code page read?",
         "attachment; filename=\"\xD6\xD0\xCE\xC4.txt\"", "中文.txt"},
        {"is a path climbing out cut to its last part?",
         "attachment; filename=\"../../etc/passwd\"", "passwd"},
        {"is a Windows path cut too?", "attachment; filename=\"..\\\\..\\\\x.bin\"", "x.bin"},
        {"is '..' nothing?", "attachment; filename=\"..\"", ""},
        {"is '.' nothing?", "attachment; filename=.", ""},
        {"does a hidden name lose its dots?", "attachment; filename=\".hidden\"", "hidden"},
        {"are control characters removed?",
         "attachment; filename*=UTF-8''a%0D%0Ab%09c%00d%7F%C2%85.txt", "abcd.txt"},
        {"are reserved characters replaced?", "attachment; filename=\"a:b*c?<d>|.txt\"",
         "a_b_c__d__.txt"},
        {"is an empty name nothing?", "attachment; filename=\"\"", ""},
        {"is a value without a name nothing?", "attachment", ""},
        {"is an empty value nothing?", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        EXPECT_EQ(CleanServerFileName(ParseContentDisposition(c.value)), c.name);
    }

    // Parsing alone keeps what cleaning removes.
    EXPECT_EQ(ParseContentDisposition("attachment; filename=\"../x.bin\""), "../x.bin");

    // A long name is shortened at a character boundary and keeps its extension.
    std::string longName;
    // 100 three-byte characters make 300 bytes before the extension is added.
    for (int i = 0; i < 100; ++i)
        longName += "中";
    // Only the last dot starts the extension, so ".gz" is kept and ".tar" counts as part of the
    // stem.
    const std::string cut = CleanServerFileName(longName + ".tar.gz");
    EXPECT_LE(cut.size(), 200u);
    EXPECT_EQ(cut.substr(cut.size() - 3), ".gz");
    // The 200-byte limit leaves 197 bytes for the stem, which round down to 195, the end of the
    // 65th character, so no character is split.
    EXPECT_EQ(cut.substr(0, cut.size() - 3), std::string(longName, 0, 195));
}
