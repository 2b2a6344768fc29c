#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Conversion between the internal text encoding (UTF-8) and code page 936, the encoding of every
// persisted text: task records, Config.ini, remark files and the logs.
//
// Code page 936 is written as GB18030, its superset: every character GBK holds gets the one or
// two bytes GBK gives it (the euro sign included, as the single byte 0x80), and every other
// Unicode character (Korean, accented Latin, emoji ...) gets its four-byte GB18030 form instead
// of being lost. Reading accepts GBK and GB18030 alike. A character is therefore 1, 2 or 4
// bytes long; no byte of a multi-byte character is below 0x30, so '/', tabs, line ends and NUL
// only ever stand for themselves (trail bytes may look like '\\', '[', letters or digits).
//
// Invalid input (a byte sequence that is not UTF-8, or not code page 936) becomes '?' for each
// bad character; neither direction ever fails or throws. Thread-safe.

[[nodiscard]] std::string Utf8ToCodePage(std::string_view utf8);
[[nodiscard]] std::string CodePageToUtf8(std::string_view codePage);

// The length (1, 2 or 4) of the code page 936 character that starts at `pos` of `text`; 1 for a
// byte that does not start a complete character. `pos` must be inside `text`.
[[nodiscard]] std::size_t CodePageCharLength(std::string_view text, std::size_t pos);

// The length of the longest prefix of `text` of at most `limit` bytes that does not end inside a
// multi-byte character (walking whole characters from the start).
[[nodiscard]] std::size_t CodePageCutPoint(std::string_view text, std::size_t limit);
