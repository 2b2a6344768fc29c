// The head of an HTTP answer as a server sends it: the end of the header, the status line, the
// header lines and the values the client reads from them (Content-Range, Content-Length, dates,
// codings, chunk size lines), and the helpers that mask or clean header text.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "net/http_parse.h"

namespace
{

void ParseValue(std::string_view value)
{
    std::int64_t first = -7;
    std::int64_t last = -7;
    std::int64_t total = -7;
    if (ParseContentRangeValue(value, first, last, total))
        QM_FUZZ_CHECK(first >= 0 && first <= last && last < total);
    else
        QM_FUZZ_CHECK(first == -7 && last == -7 && total == -7);

    std::int64_t length = -7;
    if (ParseContentLengthValue(value, length))
        QM_FUZZ_CHECK(length >= 0);
    else
        QM_FUZZ_CHECK(length == -7);

    std::int64_t unsatisfied = -7;
    if (ParseUnsatisfiedRangeValue(value, unsatisfied))
        QM_FUZZ_CHECK(unsatisfied >= 0);
    else
        QM_FUZZ_CHECK(unsatisfied == -7);

    double date = -7;
    if (!ParseHTTPDate(value, date))
        QM_FUZZ_CHECK(date == -7);

    std::uint64_t chunk = 0;
    if (ParseChunkSizeLine(value, chunk))
        QM_FUZZ_CHECK(chunk <= static_cast<std::uint64_t>(INT64_MAX));

    (void)IsChunkedTransfer(value);
    (void)IsIdentityCoding(value, false);
    (void)IsIdentityCoding(value, true);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = fuzz::AsText(data, size);

    const std::size_t end = FindResponseHeaderEnd(text.data(), text.size());
    if (end != 0) {
        QM_FUZZ_CHECK(end >= 6 && end <= text.size() && end <= kMaxResponseHeader);
        QM_FUZZ_CHECK(text.substr(end - 4, 4) == "\r\n\r\n");
    }
    const std::string_view header = end != 0 ? text.substr(0, end) : text;

    const int status = ParseStatusLine(header);
    QM_FUZZ_CHECK(status >= 0 && status <= 999);

    const std::vector<std::string> lines = SplitHeaderLines(header);
    for (const std::string& line : lines)
        QM_FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
    for (const char* name : {"Content-Range", "Content-Length", "Transfer-Encoding",
                             "Content-Encoding", "Last-Modified", "Location", "ETag"}) {
        const std::string value = FindHeaderValue(lines, name);
        if (!value.empty()) {
            // Trimmed of blanks and control characters at both ends.
            QM_FUZZ_CHECK(static_cast<unsigned char>(value.front()) > 0x20 &&
                          static_cast<unsigned char>(value.back()) > 0x20);
        }
        ParseValue(value);
    }
    // Every line's value on its own as well, so each value parser meets every kind of text.
    for (const std::string& line : lines) {
        const std::size_t eq = line.find('=');
        ParseValue(eq == std::string::npos ? std::string_view(line)
                                           : std::string_view(line).substr(eq + 1));
    }

    const std::string safe = HeaderSafe(text);
    QM_FUZZ_CHECK(safe.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
    (void)MaskHeaderSecrets(text);
    return 0;
}
