#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Parsers for what an HTTP server sends (status line, header lines, Content-Range, dates, chunk
// sizes) and the request-text helpers of the HTTP client. Every parser takes untrusted bytes: it
// never reads past its input, never overflows, never loops without consuming input, and reports
// anything it cannot read as failure.

// Longest response header accepted, closing blank line included. A header that does not end
// within this many bytes fails the request. Servers behind load balancers and CDNs send headers
// of several KiB (long cookies, security policies); 16 KiB is what common servers accept.
inline constexpr std::size_t kMaxResponseHeader = 16 * 1024;

// The end of a response header at the start of `data`: the count of bytes up to and including
// the line feed of the first "\r\n\r\n" whose line feed sits at index 5 or later (so the header
// holds at least two bytes before its closing blank line) and at index kMaxResponseHeader - 1 or
// earlier. 0 when `data` holds no such end (more bytes are needed, or, once `size` reaches
// kMaxResponseHeader, the header is too long).
[[nodiscard]] std::size_t FindResponseHeaderEnd(const char* data, std::size_t size);

// The status code: the three characters after the first blank of `header`, blanks and control
// characters trimmed, when they are one to three decimal digits; 0 otherwise (no blank, a sign,
// letters).
[[nodiscard]] int ParseStatusLine(std::string_view header);

// The header split into lines at "\r", "\n" or "\r\n" (the status line is the first entry), and
// in every line the first ":" replaced by "=", so that a header reads as a name=value pair.
[[nodiscard]] std::vector<std::string> SplitHeaderLines(std::string_view header);

// The value of the first name=value entry whose name (the text before its first "=") equals
// `name` without regard to letter case, with blanks and control characters trimmed from both
// ends; empty when there is none.
[[nodiscard]] std::string FindHeaderValue(const std::vector<std::string>& lines,
                                          std::string_view name);

// Reads a Content-Range value "bytes FIRST-LAST/TOTAL": the texts between the first "bytes" and
// the first "-" after it, between that "-" and the first "/" after it, and after that "/", each
// decimal digits after optional leading blanks. Fails (outputs untouched) when a part is missing
// or is not a number (an asterisk, a sign, an "=" after "bytes"), when a number does not fit in
// 63 bits, and when the range is impossible (FIRST > LAST or LAST >= TOTAL).
[[nodiscard]] bool ParseContentRangeValue(std::string_view value, std::int64_t& first,
                                          std::int64_t& last, std::int64_t& total);

// Reads an HTTP date in either of the forms "Sun, 06 Nov 1994 08:49:37 GMT" and
// "Sunday, 06-Nov-94 08:49:37 GMT" (a two-digit year below 100 counts from 1900), also with the
// month before the day ("Sun, Nov 6 08:49:37 1994"). The time zone is ignored: the time is taken
// as local time. On success `dateTime` is days since 1899-12-30 (fraction: time of day). Fails
// (output untouched) on a missing or malformed number, an unknown month, or an invalid date or
// time.
[[nodiscard]] bool ParseHTTPDate(std::string_view text, double& dateTime);

// Reads the size of a chunk from its size line (without the line end): hexadecimal digits,
// optionally followed by blanks and/or a chunk extension introduced by ";" (or by a blank).
// Fails on a line that does not start with a hex digit, on other text after the digits, and on
// a size that does not fit in 63 bits.
[[nodiscard]] bool ParseChunkSizeLine(std::string_view line, std::uint64_t& size);

// Reads a Content-Length value: decimal digits only, blanks and control characters around them
// trimmed, fitting in 63 bits. Fails (output untouched) on anything else: an empty value, a sign,
// a list ("5, 5"), letters.
[[nodiscard]] bool ParseContentLengthValue(std::string_view value, std::int64_t& length);

// Reads the Content-Range value of an answer that could not serve the range asked
// ("bytes */TOTAL"): "bytes", blanks, "*/" and the decimal total. Fails (output untouched) on any
// other form, also on a satisfied range ("bytes 0-15/20").
[[nodiscard]] bool ParseUnsatisfiedRangeValue(std::string_view value, std::int64_t& total);

// Whether a Transfer-Encoding value ends in the chunked coding: the last entry of its
// comma-separated list is "chunked" (letter case ignored). Only then is the body framed in chunks.
[[nodiscard]] bool IsChunkedTransfer(std::string_view transferEncoding);

// Whether a Content-Encoding or Transfer-Encoding value leaves the bytes as they are in the file:
// every entry of its comma-separated list is "identity" or (for `allowChunked`) "chunked", letter
// case ignored. An empty value is the identity.
[[nodiscard]] bool IsIdentityCoding(std::string_view coding, bool allowChunked);

// Turns a body sent with Transfer-Encoding: chunked into its payload as the bytes arrive, in
// pieces of any size split at any place (inside a size line, between CR and LF...). Size lines
// (with extensions), the line break after each chunk and the trailer after the last chunk are
// consumed and never reach the output. Every line it keeps is bounded, sizes are read
// overflow-safe (see ParseChunkSizeLine), and a malformed frame ends the body as Failed.
class TChunkDecoder {
public:
    enum class TState {
        SizeLine,  // reading a chunk size line
        Data,      // inside a chunk's payload
        DataEnd,   // expecting the line break after a chunk's payload
        Trailer,   // after the last chunk: trailer lines up to the blank line
        Done,      // the blank line after the last chunk was read: the body is complete
        Failed,    // the framing was malformed or out of bounds
    };

    // Decodes from `in` (`inSize` bytes) into `out` (room for `outSize` bytes). Stops when the
    // input is used up, when `out` is full while payload is waiting, or when the body is Done
    // or Failed; bytes after the end of the body are left unconsumed. `consumed` and `produced`
    // receive the counts of input used and payload written. Returns the state afterwards.
    TState Decode(const char* in, std::size_t inSize, std::size_t& consumed, char* out,
                  std::size_t outSize, std::size_t& produced);
    [[nodiscard]] TState State() const { return m_state; }
    // Back to the start of a new body.
    void Reset();

private:
    // Adds one byte to the line being read; true when the byte ended the line (its CR cut off).
    // Fails the decoder when the line grows too long or holds a CR not followed by LF.
    bool TakeLineByte(char c);

    TState m_state = TState::SizeLine;
    std::uint64_t m_chunkLeft = 0;
    std::string m_line;
    bool m_sawCR = false;
    std::size_t m_trailerBytes = 0;
};

// Decodes a body stored with Transfer-Encoding: chunked from file `source` into the plain file
// `target` (created or replaced). Chunk extensions and a trailer after the last chunk are
// ignored. True when every chunk up to the last (size 0) chunk was complete and written. False
// when `source` cannot be opened or `target` created, when a size line cannot be read, when a
// chunk is shorter than announced or not followed by a line break, when the file ends before the
// last chunk, or when a write fails; what was decoded until then stays in `target`.
[[nodiscard]] bool DecodeChunkedFile(const std::string& source, const std::string& target);

// The request text as it may be logged: the values of Authorization and Proxy-Authorization
// lines become "<scheme> ****", and cookie values in Cookie and Set-Cookie lines become "****"
// (names and attributes stay readable).
[[nodiscard]] std::string MaskHeaderSecrets(std::string_view text);

// `value` with carriage returns, line feeds and NUL bytes removed, so that text from a URL or a
// setting can never end a header line early and inject a header of its own.
[[nodiscard]] std::string HeaderSafe(std::string_view value);

// The file name a Content-Disposition value gives, as UTF-8, not yet cleaned (see
// CleanServerFileName); empty when it gives none. The extended parameter "filename*"
// (charset'language'percent-encoded-value) is preferred when its charset is UTF-8 or ISO-8859-1
// (letter case ignored) and the decoded bytes are valid in it; one in another charset is
// ignored. Otherwise "filename": a quoted string (a backslash makes the next character literal)
// or a token up to the next ";", taken as it stands (percent escapes are not decoded); bytes
// that are not UTF-8 are read as code page 936, the usual encoding of such servers. Parameter
// names ignore letter case; blanks around names, "=" and values are ignored; the disposition
// type (attachment, inline, any other or none) does not matter; the first parameter of a name
// counts.
[[nodiscard]] std::string ParseContentDisposition(std::string_view value);

// A file name proposed by a server made safe as the name of a file inside a chosen folder: only
// what follows the last "/" or "\" is kept; control characters and bytes that are not UTF-8 are
// removed; the characters : * ? " < > | become "_"; blanks at both ends and leading dots are cut
// (so "." and ".." leave nothing and a name never hides or climbs); a name longer than 200 bytes
// is shortened at a character boundary, keeping a short extension. Empty when nothing is left:
// the caller then names the file as it would without a server name.
[[nodiscard]] std::string CleanServerFileName(std::string_view name);
