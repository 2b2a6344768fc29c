#pragma once

#include <string>
#include <string_view>

// Base64 with the standard alphabet and "=" padding, as used for HTTP Basic authorisation and
// for the passwords in the settings file. Thread-safe, never throws.

// Encodes `text`. After every complete four-character group that brings the count of output
// characters since the last break to exactly 128, a carriage return and line feed are
// appended, so input of 96 bytes or more carries a line break (a 96-byte input ends with one).
[[nodiscard]] std::string EncodeBase64(std::string_view text);

// Decodes leniently: groups of four characters are read while at least four remain; a
// carriage return + line feed pair after a group is skipped (a lone carriage return is not,
// and counts as a character). Characters outside the alphabet, "=" included, count as zero
// bits. A group ending in "==" yields one byte and a group ending in a single "=" two bytes,
// and either ends decoding; a trailing part of fewer than four characters is ignored.
[[nodiscard]] std::string DecodeBase64(std::string_view text);
