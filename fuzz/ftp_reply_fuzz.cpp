// What an FTP server (or the HTTP proxy in front of it) says on the control connection: the
// text is cut into replies as the client reads them, and each reply goes through the readers of
// its code (PASV, EPSV, SIZE, MDTM, the size hint of RETR).

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "net/ftp_reply.h"
#include "net/ftp_socket.h"

namespace
{

bool IsDottedQuad(const std::string& host)
{
    int parts = 0;
    int digits = 0;
    int value = 0;
    for (const char c : host) {
        if (c == '.') {
            if (digits == 0)
                return false;
            ++parts;
            digits = 0;
            value = 0;
        } else if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            if (++digits > 3 || value > 255)
                return false;
        } else {
            return false;
        }
    }
    return parts == 3 && digits > 0;
}

void ReadReply(std::string_view reply)
{
    const int code = FtpReplyCode(reply);
    QM_FUZZ_CHECK(code >= 0 && code <= 999);

    std::string host = "untouched";
    std::uint16_t port = 7;
    if (ParsePassiveReply(reply, host, port))
        QM_FUZZ_CHECK(port != 0 && IsDottedQuad(host));
    else
        QM_FUZZ_CHECK(host == "untouched" && port == 7);

    std::uint16_t extendedPort = 7;
    if (ParseExtendedPassiveReply(reply, extendedPort))
        QM_FUZZ_CHECK(extendedPort != 0);
    else
        QM_FUZZ_CHECK(extendedPort == 7);

    QM_FUZZ_CHECK(ParseSizeReply(reply) >= -1);

    const std::string time = ParseModifyTimeReply(reply);
    QM_FUZZ_CHECK(time.size() <= 40);
    QM_FUZZ_CHECK(time.find_first_not_of("0123456789.") == std::string::npos);

    std::int64_t size = -7;
    if (ParseRetrieveSize(reply, size))
        QM_FUZZ_CHECK(size >= -1);
    else
        QM_FUZZ_CHECK(size == -7);

    (void)HasLineBreak(reply);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view rest = fuzz::AsText(data, size);

    const long header = FindHttpHeaderEnd(rest);
    QM_FUZZ_CHECK(header >= -1 && header <= static_cast<long>(rest.size()));
    QM_FUZZ_CHECK(header <= static_cast<long>(kMaxConnectReply));

    // Reply after reply, as the control connection takes them from its buffer.
    for (;;) {
        const long end = FindFtpReplyEnd(rest);
        QM_FUZZ_CHECK(end >= -1 && end <= static_cast<long>(rest.size()));
        if (end <= 0) {
            // The unfinished rest is read too: the readers take any text.
            ReadReply(rest);
            break;
        }
        const std::string_view reply = rest.substr(0, static_cast<std::size_t>(end));
        QM_FUZZ_CHECK(reply.back() == '\n' && reply.size() <= kMaxFtpReply);
        ReadReply(reply);
        rest.remove_prefix(static_cast<std::size_t>(end));
    }
    return 0;
}
