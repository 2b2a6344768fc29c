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
// within this many bytes fails the request.
inline constexpr std::size_t kMaxResponseHeader = 1024;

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
