#include "net/http_parse.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/codepage.h"

namespace {

bool IsBlankOrControl(char c)
{
    return static_cast<unsigned char>(c) <= ' ';
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlankOrControl(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlankOrControl(text.back()))
        text.remove_suffix(1);
    return text;
}

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    }
    return true;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Decimal digits only (no sign, no blanks), into a non-negative 64-bit value.
bool ReadDecimal(std::string_view text, std::int64_t& value)
{
    if (text.empty())
        return false;
    for (char c : text) {
        if (!IsDigit(c))
            return false;
    }
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size())
        return false;
    value = v;
    return true;
}

// ---- dates ----

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1899-12-30 for a calendar date and time of day; false (output untouched) when the
// date or time does not exist (year 1 to 9999, seconds 0 to 59).
bool EncodeValidDateTime(int year, int month, int day, int hour, int minute, int second,
                    double& dateTime)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59)
        return false;
    const std::int64_t days = DaysFromCivil(year, static_cast<unsigned>(month),
                                            static_cast<unsigned>(day)) -
                              DaysFromCivil(1899, 12, 30);
    dateTime = static_cast<double>(days) + (hour * 3600 + minute * 60 + second) / 86400.0;
    return true;
}

enum class TTokenKind { End, Word, Number, Symbol };

struct TToken {
    TTokenKind kind = TTokenKind::End;
    std::string_view text;
};

// Splits a date text: blanks separate tokens; a word is a letter or underscore followed by
// letters, digits and underscores; a number is a run of digits; any other character is a token
// of its own.
std::vector<TToken> TokenizeDate(std::string_view text)
{
    std::vector<TToken> tokens;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        size_t start = i;
        TTokenKind kind = TTokenKind::Symbol;
        if (IsLetter(c) || c == '_') {
            kind = TTokenKind::Word;
            while (i < text.size() && (IsLetter(text[i]) || IsDigit(text[i]) || text[i] == '_'))
                ++i;
        } else if (IsDigit(c)) {
            kind = TTokenKind::Number;
            while (i < text.size() && IsDigit(text[i]))
                ++i;
        } else {
            ++i;
        }
        tokens.push_back({kind, text.substr(start, i - start)});
    }
    return tokens;
}

class TDateReader {
public:
    explicit TDateReader(std::string_view text) : m_tokens(TokenizeDate(text)) {}

    const TToken& Current() const { return m_index < m_tokens.size() ? m_tokens[m_index] : m_end; }
    void Advance()
    {
        if (m_index < m_tokens.size())
            ++m_index;
    }
    bool Is(std::string_view symbol) const
    {
        return Current().kind == TTokenKind::Symbol && Current().text == symbol;
    }
    void SkipIf(std::string_view symbol)
    {
        if (Is(symbol))
            Advance();
    }
    bool Number(int& value) const
    {
        if (Current().kind != TTokenKind::Number)
            return false;
        std::int64_t v = 0;
        if (!ReadDecimal(Current().text, v) || v > std::numeric_limits<int>::max())
            return false;
        value = static_cast<int>(v);
        return true;
    }
    // 1 to 12 for a month name, 0 for anything else.
    int Month() const
    {
        static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        if (Current().kind != TTokenKind::Word)
            return 0;
        for (int i = 0; i < 12; ++i) {
            if (EqualsNoCase(Current().text, kMonths[i]))
                return i + 1;
        }
        return 0;
    }

private:
    std::vector<TToken> m_tokens;
    size_t m_index = 0;
    TToken m_end;
};

bool ReadTime(TDateReader& reader, int& hour, int& minute, int& second)
{
    if (!reader.Number(hour))
        return false;
    reader.Advance();
    reader.SkipIf(":");
    if (!reader.Number(minute))
        return false;
    reader.Advance();
    reader.SkipIf(":");
    if (!reader.Number(second))
        return false;
    reader.Advance();
    return true;
}

// ---- chunked files ----

// Buffered reading of a file, byte-wise or in blocks.
class TFileReader {
public:
    explicit TFileReader(std::FILE* file) : m_file(file), m_buffer(new char[kSize]) {}

    // The next byte, or -1 at the end of the file (or on a read error).
    int Get()
    {
        if (m_pos == m_len && !Refill())
            return -1;
        return static_cast<unsigned char>(m_buffer[m_pos++]);
    }
    // Up to `size` bytes of what is buffered, refilling once when nothing is; 0 at the end.
    size_t Take(const char*& data, size_t size)
    {
        if (m_pos == m_len && !Refill())
            return 0;
        size_t n = std::min(size, m_len - m_pos);
        data = m_buffer.get() + m_pos;
        m_pos += n;
        return n;
    }

private:
    static constexpr size_t kSize = 256 * 1024;

    bool Refill()
    {
        m_pos = 0;
        m_len = std::fread(m_buffer.get(), 1, kSize, m_file);
        return m_len > 0;
    }

    std::FILE* m_file;
    std::unique_ptr<char[]> m_buffer;
    size_t m_pos = 0;
    size_t m_len = 0;
};

struct TFileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using TFilePtr = std::unique_ptr<std::FILE, TFileCloser>;

// Longest chunk size line accepted (extensions included); a longer one is not a chunked body.
constexpr size_t kMaxChunkLine = 4096;
// Most trailer bytes accepted after the last chunk; a server that keeps sending trailer lines
// does not keep the connection busy for ever.
constexpr size_t kMaxChunkTrailer = 64 * 1024;

// Calls `entry` with each comma-separated entry of `list`, blanks and control characters
// trimmed; stops and returns false as soon as `entry` does.
template <typename TFunc>
bool ForEachListEntry(std::string_view list, TFunc entry)
{
    for (;;) {
        const size_t comma = list.find(',');
        if (!entry(Trim(list.substr(0, comma))))
            return false;
        if (comma == std::string_view::npos)
            return true;
        list.remove_prefix(comma + 1);
    }
}

// A line up to a carriage return (not included); the byte after the carriage return is skipped.
// The end of the file ends the line. False when the line grows past kMaxChunkLine.
bool ReadChunkLine(TFileReader& reader, std::string& line, bool& atEnd)
{
    line.clear();
    atEnd = false;
    for (;;) {
        int c = reader.Get();
        if (c < 0) {
            atEnd = true;
            return true;
        }
        if (c == '\r') {
            reader.Get();
            return true;
        }
        if (line.size() >= kMaxChunkLine)
            return false;
        line.push_back(static_cast<char>(c));
    }
}

bool DecodeChunks(TFileReader& reader, std::FILE* target)
{
    std::string line;
    for (;;) {
        bool atEnd = false;
        if (!ReadChunkLine(reader, line, atEnd))
            return false;
        std::uint64_t size = 0;
        if (line.empty() || !ParseChunkSizeLine(line, size))
            return false;  // the body ended early or the framing is broken
        if (size == 0)
            return true;  // the last chunk; a trailer may follow and is ignored
        while (size > 0) {
            const char* data = nullptr;
            size_t want = size > (1u << 20) ? (1u << 20) : static_cast<size_t>(size);
            size_t got = reader.Take(data, want);
            if (got == 0)
                return false;  // shorter than announced: written as far as it goes
            if (std::fwrite(data, 1, got, target) != got)
                return false;
            size -= got;
        }
        if (reader.Get() != '\r' || reader.Get() != '\n')
            return false;
    }
}

// Masks a Cookie value (every pair) or a Set-Cookie value (its first pair only).
std::string MaskCookies(std::string_view value, bool firstPairOnly)
{
    std::string out;
    size_t start = 0;
    bool first = true;
    while (start <= value.size()) {
        size_t end = value.find(';', start);
        if (end == std::string_view::npos)
            end = value.size();
        std::string_view pair = value.substr(start, end - start);
        if (first || !firstPairOnly) {
            size_t eq = pair.find('=');
            out += eq == std::string_view::npos ? std::string(" ****")
                                                : std::string(pair.substr(0, eq + 1)) + "****";
        } else {
            out += pair;
        }
        first = false;
        if (end == value.size())
            break;
        out += ';';
        start = end + 1;
    }
    return out;
}

std::string MaskLine(std::string_view line)
{
    size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return std::string(line);
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    std::string head(line.substr(0, colon + 1));
    if (EqualsNoCase(name, "Authorization") || EqualsNoCase(name, "Proxy-Authorization")) {
        std::string_view v = value;
        size_t lead = 0;
        while (lead < v.size() && v[lead] == ' ')
            ++lead;
        size_t blank = v.find(' ', lead);
        if (blank == std::string_view::npos)
            return head + std::string(v.substr(0, lead)) + "****";
        return head + std::string(v.substr(0, blank)) + " ****";
    }
    if (EqualsNoCase(name, "Cookie"))
        return head + MaskCookies(value, false);
    if (EqualsNoCase(name, "Set-Cookie"))
        return head + MaskCookies(value, true);
    return std::string(line);
}

// ---- server file names ----

// Length (1 to 4) of the well-formed UTF-8 character at `pos` of `text`; 0 when the bytes there
// are no such character (a stray continuation byte, an overlong form, a surrogate, a code point
// above U+10FFFF, a sequence cut short).
size_t Utf8CharLength(std::string_view text, size_t pos)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // overlong below U+0800
        else if (lead == 0xED)
            high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;  // overlong below U+10000
        else if (lead == 0xF4)
            high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (text.size() - pos < length)
        return 0;
    if (byte(pos + 1) < low || byte(pos + 1) > high)
        return 0;
    for (size_t k = 2; k < length; ++k) {
        if (byte(pos + k) < 0x80 || byte(pos + k) > 0xBF)
            return 0;
    }
    return length;
}

bool IsUtf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        const size_t n = Utf8CharLength(text, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

int HexDigit(char c)
{
    if (IsDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Every "%XX" turned into its byte; a "%" without two hex digits after it stays as written.
std::string PercentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
            HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string Latin1ToUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

// The value of an extended parameter (charset'language'value), decoded to UTF-8; false for a
// charset other than UTF-8 and ISO-8859-1, a malformed value, or bytes invalid in the charset.
bool DecodeExtendedValue(std::string_view value, std::string& name)
{
    const size_t charsetEnd = value.find('\'');
    if (charsetEnd == std::string_view::npos)
        return false;
    const size_t languageEnd = value.find('\'', charsetEnd + 1);
    if (languageEnd == std::string_view::npos)
        return false;
    const std::string_view charset = Trim(value.substr(0, charsetEnd));
    std::string bytes = PercentDecode(value.substr(languageEnd + 1));
    if (EqualsNoCase(charset, "UTF-8")) {
        if (!IsUtf8(bytes))
            return false;
        name = std::move(bytes);
        return true;
    }
    if (EqualsNoCase(charset, "ISO-8859-1")) {
        name = Latin1ToUtf8(bytes);
        return true;
    }
    return false;
}

// Calls `parameter(name, value)` for each "name=value" parameter of a header value made of
// ";"-separated parts; a value in double quotes loses its quotes and backslash escapes. Parts
// without "=" (the disposition type) are skipped. Names and values come trimmed.
template <typename TFunc>
void ForEachParameter(std::string_view text, TFunc parameter)
{
    size_t i = 0;
    while (i < text.size()) {
        const size_t partEnd = text.find_first_of(";=", i);
        if (partEnd == std::string_view::npos)
            return;
        if (text[partEnd] == ';') {
            i = partEnd + 1;
            continue;
        }
        const std::string_view name = Trim(text.substr(i, partEnd - i));
        i = partEnd + 1;
        while (i < text.size() && IsBlankOrControl(text[i]))
            ++i;
        std::string value;
        if (i < text.size() && text[i] == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\' && i + 1 < text.size())
                    ++i;
                value += text[i];
            }
            // What follows the closing quote up to the next ";" is ignored.
            const size_t next = text.find(';', i);
            i = next == std::string_view::npos ? text.size() : next + 1;
        } else {
            const size_t next = text.find(';', i);
            const size_t end = next == std::string_view::npos ? text.size() : next;
            value = std::string(Trim(text.substr(i, end - i)));
            i = end == text.size() ? end : end + 1;
        }
        parameter(name, value);
    }
}

// The longest prefix of `text` of at most `limit` bytes that does not cut a UTF-8 character.
size_t Utf8CutPoint(std::string_view text, size_t limit)
{
    if (text.size() <= limit)
        return text.size();
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

// Longest server file name kept, in bytes: room for a folder within the task record's 260-byte
// file name, and below the 255 bytes Linux file systems allow.
constexpr size_t kMaxServerFileName = 200;
// An extension up to this long survives the shortening of a long name.
constexpr size_t kMaxKeptExtension = 16;

}  // namespace

std::size_t FindResponseHeaderEnd(const char* data, std::size_t size)
{
    const std::size_t limit = std::min(size, kMaxResponseHeader);
    for (std::size_t i = 5; i < limit; ++i) {
        if (data[i] == '\n' && data[i - 1] == '\r' && data[i - 2] == '\n' && data[i - 3] == '\r')
            return i + 1;
    }
    return 0;
}

int ParseStatusLine(std::string_view header)
{
    size_t blank = header.find(' ');
    if (blank == std::string_view::npos)
        return 0;
    std::string_view code = Trim(header.substr(blank + 1, 3));
    std::int64_t value = 0;
    if (!ReadDecimal(code, value))
        return 0;
    return static_cast<int>(value);
}

std::vector<std::string> SplitHeaderLines(std::string_view header)
{
    std::vector<std::string> lines;
    size_t i = 0;
    while (i < header.size()) {
        size_t end = header.find_first_of("\r\n", i);
        if (end == std::string_view::npos)
            end = header.size();
        std::string line(header.substr(i, end - i));
        size_t colon = line.find(':');
        if (colon != std::string::npos)
            line[colon] = '=';
        lines.push_back(std::move(line));
        i = end;
        if (i < header.size() && header[i] == '\r')
            ++i;
        if (i < header.size() && header[i] == '\n')
            ++i;
    }
    return lines;
}

std::string FindHeaderValue(const std::vector<std::string>& lines, std::string_view name)
{
    for (const auto& line : lines) {
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        if (EqualsNoCase(std::string_view(line).substr(0, eq), name))
            return std::string(Trim(std::string_view(line).substr(eq + 1)));
    }
    return {};
}

bool ParseContentRangeValue(std::string_view value, std::int64_t& first, std::int64_t& last,
                            std::int64_t& total)
{
    size_t bytes = value.find("bytes");
    if (bytes == std::string_view::npos)
        return false;
    size_t dash = value.find('-', bytes + 5);
    if (dash == std::string_view::npos)
        return false;
    size_t slash = value.find('/', dash + 1);
    if (slash == std::string_view::npos)
        return false;
    auto leadingBlanksOff = [](std::string_view text) {
        while (!text.empty() && text.front() == ' ')
            text.remove_prefix(1);
        return text;
    };
    std::int64_t f = 0;
    std::int64_t l = 0;
    std::int64_t t = 0;
    if (!ReadDecimal(leadingBlanksOff(value.substr(bytes + 5, dash - bytes - 5)), f) ||
        !ReadDecimal(leadingBlanksOff(value.substr(dash + 1, slash - dash - 1)), l) ||
        !ReadDecimal(leadingBlanksOff(value.substr(slash + 1)), t))
        return false;
    if (f > l || l >= t)
        return false;
    first = f;
    last = l;
    total = t;
    return true;
}

bool ParseHTTPDate(std::string_view text, double& dateTime)
{
    TDateReader reader(text);
    // The weekday, an optional ":" after it, and the "," of the common forms.
    reader.Advance();
    reader.SkipIf(":");
    reader.Advance();
    reader.SkipIf(",");
    int year = 0;
    int month = reader.Month();
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (month != 0) {
        reader.Advance();
        if (!reader.Number(day))
            return false;
        reader.Advance();
        if (!ReadTime(reader, hour, minute, second) || !reader.Number(year))
            return false;
    } else {
        if (!reader.Number(day))
            return false;
        reader.Advance();
        reader.SkipIf("-");
        month = reader.Month();
        if (month == 0)
            return false;
        reader.Advance();
        reader.SkipIf("-");
        if (!reader.Number(year))
            return false;
        if (year < 100)
            year += 1900;
        reader.Advance();
        if (!ReadTime(reader, hour, minute, second))
            return false;
    }
    return EncodeValidDateTime(year, month, day, hour, minute, second, dateTime);
}

bool ParseChunkSizeLine(std::string_view line, std::uint64_t& size)
{
    size_t digits = 0;
    std::uint64_t value = 0;
    while (digits < line.size()) {
        char c = line[digits];
        unsigned v = 0;
        if (IsDigit(c))
            v = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            v = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            v = static_cast<unsigned>(c - 'A' + 10);
        else
            break;
        if (value > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) >> 4))
            return false;
        value = value * 16 + v;
        ++digits;
    }
    if (digits == 0)
        return false;
    // After the size only an extension may follow: ";name=value", or (in the blank-separated
    // form some servers write) anything after a blank.
    std::string_view rest = line.substr(digits);
    if (!rest.empty() && rest.front() != ';' && rest.front() != ' ' && rest.front() != '\t')
        return false;
    size = value;
    return true;
}

bool ParseContentLengthValue(std::string_view value, std::int64_t& length)
{
    return ReadDecimal(Trim(value), length);
}

bool ParseUnsatisfiedRangeValue(std::string_view value, std::int64_t& total)
{
    value = Trim(value);
    if (value.substr(0, 5) != "bytes")
        return false;
    value.remove_prefix(5);
    const size_t star = value.find_first_not_of(' ');
    if (star == 0 || star == std::string_view::npos || value.substr(star, 2) != "*/")
        return false;
    return ReadDecimal(value.substr(star + 2), total);
}

bool IsChunkedTransfer(std::string_view transferEncoding)
{
    const size_t comma = transferEncoding.rfind(',');
    const std::string_view last =
        comma == std::string_view::npos ? transferEncoding : transferEncoding.substr(comma + 1);
    return EqualsNoCase(Trim(last), "chunked");
}

bool IsIdentityCoding(std::string_view coding, bool allowChunked)
{
    if (Trim(coding).empty())
        return true;
    return ForEachListEntry(coding, [allowChunked](std::string_view entry) {
        return EqualsNoCase(entry, "identity") || (allowChunked && EqualsNoCase(entry, "chunked"));
    });
}

void TChunkDecoder::Reset()
{
    m_state = TState::SizeLine;
    m_chunkLeft = 0;
    m_line.clear();
    m_sawCR = false;
    m_trailerBytes = 0;
}

bool TChunkDecoder::TakeLineByte(char c)
{
    if (m_sawCR) {
        m_sawCR = false;
        if (c == '\n')
            return true;
        m_state = TState::Failed;  // a bare CR inside a line
        return false;
    }
    if (c == '\r') {
        m_sawCR = true;
        return false;
    }
    if (c == '\n')
        return true;  // a bare LF ends a line as well
    if (m_line.size() >= kMaxChunkLine) {
        m_state = TState::Failed;
        return false;
    }
    m_line.push_back(c);
    return false;
}

TChunkDecoder::TState TChunkDecoder::Decode(const char* in, std::size_t inSize,
                                            std::size_t& consumed, char* out,
                                            std::size_t outSize, std::size_t& produced)
{
    consumed = 0;
    produced = 0;
    while (consumed < inSize) {
        switch (m_state) {
        case TState::Done:
        case TState::Failed:
            return m_state;
        case TState::Data: {
            const std::size_t room = outSize - produced;
            if (room == 0)
                return m_state;
            std::size_t n = std::min(inSize - consumed, room);
            if (m_chunkLeft < n)
                n = static_cast<std::size_t>(m_chunkLeft);
            std::memcpy(out + produced, in + consumed, n);
            consumed += n;
            produced += n;
            m_chunkLeft -= n;
            if (m_chunkLeft == 0)
                m_state = TState::DataEnd;
            break;
        }
        case TState::DataEnd: {
            const char c = in[consumed++];
            if (c == '\r' && !m_sawCR) {
                m_sawCR = true;
            } else if (c == '\n') {
                m_sawCR = false;
                m_state = TState::SizeLine;
            } else {
                m_state = TState::Failed;  // payload longer than its size line said
            }
            break;
        }
        case TState::SizeLine: {
            if (!TakeLineByte(in[consumed++]))
                break;
            std::uint64_t size = 0;
            if (!ParseChunkSizeLine(m_line, size)) {
                m_state = TState::Failed;
                break;
            }
            m_line.clear();
            m_chunkLeft = size;
            m_state = size == 0 ? TState::Trailer : TState::Data;
            break;
        }
        case TState::Trailer: {
            if (++m_trailerBytes > kMaxChunkTrailer) {
                m_state = TState::Failed;
                break;
            }
            if (!TakeLineByte(in[consumed++]))
                break;
            if (m_line.empty())
                m_state = TState::Done;  // the blank line that closes the body
            m_line.clear();
            break;
        }
        }
    }
    return m_state;
}

bool DecodeChunkedFile(const std::string& source, const std::string& target)
{
    TFilePtr in(std::fopen(source.c_str(), "rb"));
    if (!in)
        return false;
    TFilePtr out(std::fopen(target.c_str(), "wb"));
    if (!out)
        return false;
    TFileReader reader(in.get());
    bool result = DecodeChunks(reader, out.get());
    if (std::fclose(out.release()) != 0)
        result = false;
    return result;
}

std::string MaskHeaderSecrets(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find_first_of("\r\n", i);
        if (end == std::string_view::npos)
            end = text.size();
        out += MaskLine(text.substr(i, end - i));
        size_t next = text.find_first_not_of("\r\n", end);
        if (next == std::string_view::npos)
            next = text.size();
        out.append(text.substr(end, next - end));
        i = next;
    }
    return out;
}

std::string HeaderSafe(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c != '\r' && c != '\n' && c != '\0')
            out += c;
    }
    return out;
}

std::string ParseContentDisposition(std::string_view value)
{
    bool haveExtended = false;
    bool havePlain = false;
    std::string extended;
    std::string plain;
    ForEachParameter(value, [&](std::string_view name, const std::string& text) {
        if (EqualsNoCase(name, "filename*")) {
            if (!haveExtended)
                haveExtended = DecodeExtendedValue(text, extended);
        } else if (EqualsNoCase(name, "filename") && !havePlain) {
            havePlain = true;
            plain = text;
        }
    });
    if (haveExtended && !extended.empty())
        return extended;
    if (!IsUtf8(plain))
        return CodePageToUtf8(plain);
    return plain;
}

std::string CleanServerFileName(std::string_view name)
{
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const size_t n = Utf8CharLength(name, i);
        if (n == 0) {
            ++i;  // not UTF-8
            continue;
        }
        const auto lead = static_cast<unsigned char>(name[i]);
        const bool control = lead < 0x20 || lead == 0x7F ||
                             (lead == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0);
        if (!control) {
            if (n == 1 && std::string_view(":*?\"<>|").find(name[i]) != std::string_view::npos)
                out += '_';
            else
                out.append(name.substr(i, n));
        }
        i += n;
    }
    // Leading dots would hide the file ("." and ".." would not even name one); blanks at the
    // ends are invisible and easily mistyped.
    size_t first = 0;
    while (first < out.size() && (out[first] == '.' || out[first] == ' '))
        ++first;
    size_t last = out.size();
    while (last > first && out[last - 1] == ' ')
        --last;
    out = out.substr(first, last - first);
    if (out.size() > kMaxServerFileName) {
        const size_t dot = out.rfind('.');
        std::string extension;
        if (dot != std::string::npos && out.size() - dot <= kMaxKeptExtension)
            extension = out.substr(dot);
        out.resize(Utf8CutPoint(out, kMaxServerFileName - extension.size()));
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        out += extension;
    }
    return out;
}
