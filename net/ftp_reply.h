#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Parsers for the texts an FTP server (or the HTTP proxy in front of it) sends on the control
// connection. Every one of them takes untrusted bytes: they never read past the text, never
// overflow, never loop without consuming input, and report anything unexpected as failure.

// Longest reply line (without its line end) accepted from a server, and longest reply (all its
// lines). Real servers stay far below both; a peer that exceeds them is broken or hostile.
inline constexpr std::size_t kMaxFtpReplyLine = 4096;
inline constexpr std::size_t kMaxFtpReply = 64 * 1024;
// Longest answer header accepted from an HTTP proxy to a CONNECT request.
inline constexpr std::size_t kMaxConnectReply = 8192;

// Length of the first complete reply at the start of `buffer`, including the line end of its last
// line; 0 when more bytes are needed; -1 when the text can never become a valid reply (a line or
// the reply grew past the limits above).
// A reply is one line, unless its first line starts with three digits and "-": then it runs up to
// and including the first later line that starts with the same three digits followed by a blank
// (or consists of them alone). A line ends with "\n" (the "\r" before it is optional). Text after
// the reply stays for the next one, so a server that sends two replies in one packet (a short
// transfer's 150 and 226) is read as two replies.
[[nodiscard]] long FindFtpReplyEnd(std::string_view buffer);

// The reply code: the first three characters as a decimal number when all three are digits,
// otherwise 0.
[[nodiscard]] int FtpReplyCode(std::string_view reply);

// The data address of a 227 reply: the text between the first "(" and the first ")" (the "(" must
// come first) split at "," into exactly six numbers h1,h2,h3,h4,p1,p2, each optionally surrounded
// by blanks and between 0 and 255. `host` := "h1.h2.h3.h4" (normalised decimal, so "010" means
// ten, never octal), `port` := p1 * 256 + p2, which must not be 0. False (outputs untouched) on any
// other text.
[[nodiscard]] bool ParsePassiveReply(std::string_view reply, std::string& host,
                                     std::uint16_t& port);

// The size of a 213 reply to SIZE: the text of the first line after the code and its blank,
// blanks trimmed, as a decimal number from 0 to 2^63 - 1; -1 for anything else (no number, a sign,
// trailing junk, a value that does not fit).
[[nodiscard]] std::int64_t ParseSizeReply(std::string_view reply);

// The time of a 213 reply to MDTM as the server wrote it ("YYYYMMDDHHMMSS", maybe with a
// fraction): the text of the first line after the code, blanks trimmed; empty when it is not
// made of digits and at most one '.', or is longer than 40 characters.
[[nodiscard]] std::string ParseModifyTimeReply(std::string_view reply);

// The "(N bytes)" hint some servers put into their 150 reply to RETR: from the last "(" in the
// reply, the text up to "bytes)", blanks trimmed. Returns false when there is no "(" followed by
// "bytes)" or the text between them is empty (nothing learned). Otherwise true with `size` := N
// when it is a decimal number from 0 to 2^63 - 1, or -1 when it is not.
[[nodiscard]] bool ParseRetrieveSize(std::string_view reply, std::int64_t& size);

// Length of the header at the start of `buffer` up to and including the blank line that ends it
// ("\r\n\r\n", or "\n\n"); 0 when more bytes are needed; -1 when no end was found within
// kMaxConnectReply bytes.
[[nodiscard]] long FindHttpHeaderEnd(std::string_view buffer);

// True when `text` holds a carriage return, a line feed or a NUL: such a text would end a
// command line early and smuggle a second command to the server.
[[nodiscard]] bool HasLineBreak(std::string_view text);
