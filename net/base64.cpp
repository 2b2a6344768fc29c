/*
 * Packs up to three input bytes into a 24-bit value and writes it as four 6-bit alphabet indexes,
 * with "=" in place of the indexes a short final group lacks. Decoding reverses this one
 * four-character group at a time, and ValueOf maps characters back to 6-bit values in the same
 * order as kAlphabet.
 */
#include "net/base64.h"

#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Output characters after which a line break follows.
constexpr int kLineLength = 128;

// The alphabet value of `c`; anything else ("=" included) counts as 0.
std::uint32_t ValueOf(char c)
{
    if (c >= 'A' && c <= 'Z')
        return static_cast<std::uint32_t>(c - 'A');
    if (c >= 'a' && c <= 'z')
        return static_cast<std::uint32_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9')
        return static_cast<std::uint32_t>(c - '0' + 52);
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return 0;
}

} // namespace

std::string EncodeBase64(std::string_view text)
{
    std::string out;
    // Four characters per full group, four more for a partial group, and two per 96 input bytes
    // for the CRLF that follows each 128 output characters.
    out.reserve(text.size() / 3 * 4 + 4 + text.size() / 96 * 2);
    int count = 0;
    size_t i = 0;
    while (i < text.size()) {
        size_t n = text.size() - i < 3 ? text.size() - i : 3;
        std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])) << 16;
        if (n > 1)
            v |= static_cast<std::uint32_t>(static_cast<unsigned char>(text[i + 1])) << 8;
        if (n > 2)
            v |= static_cast<std::uint32_t>(static_cast<unsigned char>(text[i + 2]));
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        // For the single byte 0x4D, v is 0x4D0000, which gives indexes 19 and 16, so the output is
        // "TQ==".
        out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
        out += n > 2 ? kAlphabet[v & 63] : '=';
        i += n;
        count += 4;
        if (count == kLineLength) {
            out += "\r\n";
            count = 0;
        }
    }
    return out;
}

std::string DecodeBase64(std::string_view text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3);
    size_t i = 0;
    // i never passes text.size(), because it grows by 4 only when four characters remain and by 2
    // only when two remain, so this subtraction cannot wrap.
    while (text.size() - i >= 4) {
        const char* g = text.data() + i;
        std::uint32_t v = ValueOf(g[0]) << 18 | ValueOf(g[1]) << 12 | ValueOf(g[2]) << 6 |
                          ValueOf(g[3]);
        i += 4;
        // ValueOf gives the padding zero bits, so only the leading bytes of v carry data.
        if (g[2] == '=' && g[3] == '=') {
            out += static_cast<char>((v >> 16) & 0xFF);
            break;
        }
        if (g[3] == '=') {
            out += static_cast<char>((v >> 16) & 0xFF);
            out += static_cast<char>((v >> 8) & 0xFF);
            break;
        }
        out += static_cast<char>((v >> 16) & 0xFF);
        out += static_cast<char>((v >> 8) & 0xFF);
        out += static_cast<char>(v & 0xFF);
        if (text.size() - i >= 2 && text[i] == '\r' && text[i + 1] == '\n')
            i += 2;
    }
    return out;
}
