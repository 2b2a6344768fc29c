/*
 * Parses FTP control replies and finds the end of an HTTP header. FindFtpReplyEnd reports where a
 * complete reply, single or multi-line, ends in a receive buffer. The other parsers take the code,
 * passive address, size, modification time or transfer size from a reply's text. The limits
 * kMaxFtpReply, kMaxFtpReplyLine and kMaxConnectReply turn an overlong reply into -1, so callers
 * stop waiting instead of buffering without end. No state is shared.
 */
#include "net/ftp_reply.h"

#include <charconv>
#include <limits>

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A whole text that is a plain decimal number between 0 and `max`; -1 otherwise.
std::int64_t ParseBounded(std::string_view text, std::int64_t max)
{
    // from_chars would accept a leading '-', so a digit is required first.
    if (text.empty() || !IsDigit(text.front()))
        return -1;
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The whole text must be consumed. Values that overflow int64 get an error code from
    // from_chars and so return -1.
    if (ec != std::errc() || ptr != end || value > max)
        return -1;
    return value;
}

// Text of a line without its line end.
std::string_view StripLineEnd(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

}  // namespace

// Returns the reply's length including its last line end, 0 while more data is needed, or -1 once
// a limit is exceeded.
long FindFtpReplyEnd(std::string_view buffer)
{
    bool multiLine = false;
    std::string_view code;
    std::size_t lineStart = 0;
    for (bool first = true;; first = false) {
        const std::size_t lineFeed = buffer.find('\n', lineStart);
        if (lineFeed == std::string_view::npos) {
            // Without a line feed the reply is incomplete, unless the partial line or the whole
            // buffer is already over its limit.
            if (buffer.size() - lineStart > kMaxFtpReplyLine || buffer.size() > kMaxFtpReply)
                return -1;
            return 0;
        }
        const std::size_t next = lineFeed + 1;
        if (next > kMaxFtpReply)
            return -1;
        const std::string_view line =
            StripLineEnd(buffer.substr(lineStart, lineFeed - lineStart));
        if (line.size() > kMaxFtpReplyLine)
            return -1;
        const bool hasCode = line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) &&
                             IsDigit(line[2]);
        if (first) {
            // Any first line that does not start "ddd-", even one without a code, is a whole
            // reply.
            if (!(hasCode && line.size() >= 4 && line[3] == '-'))
                return static_cast<long>(next);
            multiLine = true;
            code = line.substr(0, 3);
        } else if (multiLine && hasCode && line.substr(0, 3) == code &&
                   (line.size() == 3 || line[3] == ' ')) {
            return static_cast<long>(next);
        }
        lineStart = next;
    }
}

int FtpReplyCode(std::string_view reply)
{
    if (reply.size() < 3 || !IsDigit(reply[0]) || !IsDigit(reply[1]) || !IsDigit(reply[2]))
        return 0;
    // "550 No file" gives 550. Text without three leading digits gives 0.
    return (reply[0] - '0') * 100 + (reply[1] - '0') * 10 + (reply[2] - '0');
}

bool ParsePassiveReply(std::string_view reply, std::string& host, std::uint16_t& port)
{
    const std::size_t open = reply.find('(');
    const std::size_t close = reply.find(')');
    if (open == std::string_view::npos || close == std::string_view::npos || open > close)
        return false;
    std::string_view inner = reply.substr(open + 1, close - open - 1);
    std::int64_t parts[6] = {};
    for (int i = 0; i < 6; ++i) {
        const std::size_t comma = inner.find(',');
        // A comma is required after each of the first five parts and refused after the sixth.
        if ((i < 5) != (comma != std::string_view::npos))
            return false;  // fewer or more than six parts
        const std::string_view part = i < 5 ? inner.substr(0, comma) : inner;
        parts[i] = ParseBounded(TrimBlanks(part), 255);
        if (parts[i] < 0)
            return false;
        if (i < 5)
            inner.remove_prefix(comma + 1);
    }
    const std::int64_t portValue = parts[4] * 256 + parts[5];
    if (portValue == 0)
        return false;
    host = std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
           std::to_string(parts[2]) + "." + std::to_string(parts[3]);
    port = static_cast<std::uint16_t>(portValue);
    return true;
}

std::int64_t ParseSizeReply(std::string_view reply)
{
    const std::size_t lineFeed = reply.find('\n');
    // Only the first line is used. Its first four characters, the code and its separator, are
    // skipped.
    std::string_view line = StripLineEnd(reply.substr(0, lineFeed));
    if (line.size() < 4)
        return -1;
    line.remove_prefix(4);
    return ParseBounded(TrimBlanks(line), std::numeric_limits<std::int64_t>::max());
}

std::string ParseModifyTimeReply(std::string_view reply)
{
    const std::size_t lineFeed = reply.find('\n');
    std::string_view line = StripLineEnd(reply.substr(0, lineFeed));
    if (line.size() < 4)
        return {};
    line = TrimBlanks(line.substr(4));
    // The accepted time is 1 to 40 characters of digits with at most one dot; anything else gives
    // an empty text.
    if (line.empty() || line.size() > 40)
        return {};
    int dots = 0;
    for (char c : line) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return {};
    }
    return dots <= 1 ? std::string(line) : std::string();
}

bool ParseRetrieveSize(std::string_view reply, std::int64_t& size)
{
    // The last '(' is taken, so an earlier parenthesis in the text is ignored: "150 Opening
    // (1048576 bytes)" reads 1048576.
    const std::size_t open = reply.rfind('(');
    if (open == std::string_view::npos)
        return false;
    const std::size_t bytes = reply.find("bytes)", open);
    if (bytes == std::string_view::npos)
        return false;
    const std::string_view number = TrimBlanks(reply.substr(open + 1, bytes - open - 1));
    if (number.empty())
        return false;
    size = ParseBounded(number, std::numeric_limits<std::int64_t>::max());
    return true;
}

long FindHttpHeaderEnd(std::string_view buffer)
{
    // The search is limited to the first kMaxConnectReply bytes.
    const std::string_view window = buffer.substr(0, kMaxConnectReply);
    std::size_t end = std::string_view::npos;
    const std::size_t crlf = window.find("\r\n\r\n");
    if (crlf != std::string_view::npos)
        end = crlf + 4;
    const std::size_t lf = window.find("\n\n");
    // Whichever blank line comes first, CR LF pair or bare LF pair, ends the header. The offset
    // points just past it.
    if (lf != std::string_view::npos && (end == std::string_view::npos || lf + 2 < end))
        end = lf + 2;
    if (end != std::string_view::npos)
        return static_cast<long>(end);
    // -1 means the limit was reached without a blank line; 0 means wait for more.
    return buffer.size() >= kMaxConnectReply ? -1 : 0;
}

bool HasLineBreak(std::string_view text)
{
    // The explicit length of 3 puts the NUL itself into the set of characters searched for.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}
