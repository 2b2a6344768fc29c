#include "net/http_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

#include "net/base64.h"
#include "net/cookie_store.h"

namespace {

// One header read takes what the socket has, up to this much; the bytes after the header stay
// for ReadData. Room for the longest header and a large body piece after it, so that a body
// arriving with the header is not cut short; the raw reads of a chunked body use it too.
constexpr std::size_t kHeaderReadSize = kMaxResponseHeader + 48 * 1024;

constexpr int kMaxRedirects = 10;

// Interim answers read past before the real one; a server that sends nothing else is given up.
constexpr int kMaxInterimAnswers = 16;

bool IsFollowedRedirect(int code)
{
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// 1xx answers come before the real one; 101 (a protocol switch) is final and no file.
bool IsInterimAnswer(int code)
{
    return code >= 100 && code <= 199 && code != 101;
}

char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the comma-separated header value holds `token` (lower case), without regard to
// letter case and blanks.
bool HasToken(std::string_view value, std::string_view token)
{
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        std::string_view item = value.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
            item.remove_suffix(1);
        if (item.size() == token.size() &&
            std::equal(item.begin(), item.end(), token.begin(),
                       [](char a, char b) { return LowerAscii(a) == b; }))
            return true;
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

std::string_view TrimControls(std::string_view text)
{
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
        text.remove_suffix(1);
    return text;
}


// Base64 for a header value: the codec breaks its output into lines of 128 characters, which
// would end the header line inside long credentials.
std::string BasicCredentials(const std::string& user, const std::string& password)
{
    return HeaderSafe(EncodeBase64(user + ":" + password));
}

}  // namespace

THttpSocket::THttpSocket() : m_buffer(new char[kHeaderReadSize])
{
    Port = 80;
}

THttpSocket::~THttpSocket() = default;

int THttpSocket::GetReplyCode()
{
    return StatusCode;
}

void THttpSocket::SetURL(const std::string& url)
{
    TDownSocket::SetURL(url);
    if (URLParts.Port == 0)
        URLParts.Port = DefaultPort();
    SetPort(static_cast<std::uint16_t>(URLParts.Port));
}

int THttpSocket::DefaultPort() const
{
    return URLParts.Scheme == kSchemeHttps ? 443 : 80;
}

bool THttpSocket::ConnectServer()
{
    const bool https = URLParts.Scheme == kSchemeHttps;
    const bool viaProxy = !ProxyHost.empty();
    // Straight to the server, TLS comes with the connect; through a proxy, inside its tunnel.
    UseTls = https && !viaProxy;
    TlsHost = URLParts.HostName;
    if (!TDownSocket::ConnectServer())
        return false;
    return !(https && viaProxy) || OpenTunnel();
}

bool THttpSocket::OpenTunnel()
{
    TProxyTunnel tunnel;
    bool open = OpenProxyTunnel(*this, HostForHeader(URLParts.HostName, URLParts.Port, -1),
                                      ProxyUserName, ProxyPassword, tunnel);
    Log(tunnel.Request);
    if (!tunnel.Answer.empty())
        Log(MaskHeaderSecrets(tunnel.Answer));
    if (open && ReceivedNotRead() > 0) {
        // Nothing may come from the server before the client's TLS hello.
        tunnel.Reason = "代理服务器的应答无法识别";
        tunnel.Status = 0;
        open = false;
    }
    if (!open) {
        ProxyError = tunnel.Reason;
        Log(ProxyError);
        StatusCode = tunnel.Status >= 200 && tunnel.Status <= 299 ? 0 : tunnel.Status;
        return false;
    }
    if (!StartTls(URLParts.HostName)) {
        Log(TlsError);
        return false;
    }
    return true;
}

bool THttpSocket::Connect()
{
    DropPending();
    m_keptAlive = false;
    return TDownSocket::Connect();
}

bool THttpSocket::Disconnect()
{
    DropPending();
    m_keptAlive = false;
    return TDownSocket::Disconnect();
}

void THttpSocket::DropPending()
{
    m_pendingBegin = 0;
    m_pendingEnd = 0;
}

void THttpSocket::ResetBody()
{
    m_bodyKind = TBodyKind::None;
    m_bodyLeft = 0;
    m_chunks.Reset();
    m_bodyEnded = false;
    m_bodyComplete = false;
    ContentLength = -1;
}

void THttpSocket::EndBody(bool complete)
{
    m_bodyEnded = true;
    m_bodyComplete = complete;
    // Through a proxy the answer's connection words are the proxy's and the server's mixed;
    // such a connection is not kept. Bytes after the body are no answer to anything asked.
    m_keptAlive = complete && m_keepAsked && ProxyHost.empty() && AnswerKeepsConnection() &&
                  m_pendingBegin == m_pendingEnd;
}

bool THttpSocket::DataComplete() const
{
    return m_bodyEnded && m_bodyComplete;
}

THttpSocket::TRawRead THttpSocket::ReadRaw(char* buffer, int size, bool wait, int& count)
{
    count = 0;
    if (m_pendingBegin < m_pendingEnd) {
        const std::size_t n =
            std::min(static_cast<std::size_t>(size), m_pendingEnd - m_pendingBegin);
        std::memcpy(buffer, m_buffer.get() + m_pendingBegin, n);
        m_pendingBegin += n;
        count = static_cast<int>(n);
        return TRawRead::Data;
    }
    if (!Connected || Handle < 0)
        return TRawRead::Failed;
    switch (ReadSome(buffer, size, wait, count)) {
    case TReadResult::Data: return TRawRead::Data;
    case TReadResult::Closed: return TRawRead::Closed;
    case TReadResult::Stalled: return TRawRead::Stalled;
    case TReadResult::Failed: break;
    }
    return TRawRead::Failed;
}

int THttpSocket::ReadBody(char* buffer, int size, bool wait)
{
    if (buffer == nullptr || size <= 0 || m_bodyEnded || m_bodyKind == TBodyKind::None)
        return 0;
    if (m_bodyKind == TBodyKind::Chunked)
        return ReadChunked(buffer, size, wait);
    int want = size;
    if (m_bodyKind == TBodyKind::Length && m_bodyLeft < want)
        want = static_cast<int>(m_bodyLeft);  // bytes past Content-Length are no body
    int count = 0;
    switch (ReadRaw(buffer, want, wait, count)) {
    case TRawRead::Data:
        if (m_bodyKind == TBodyKind::Length) {
            m_bodyLeft -= count;
            if (m_bodyLeft == 0)
                EndBody(true);
        }
        return count;
    case TRawRead::Closed:
        // A body that ends with the connection is whole only when the close is the server's:
        // over TLS, its close_notify (a stream that just stops may have been cut on the way).
        EndBody(m_bodyKind == TBodyKind::UntilClose && (!TlsActive() || TlsClosedCleanly()));
        return 0;
    case TRawRead::Failed:
        EndBody(false);
        return 0;
    case TRawRead::Stalled:
        break;
    }
    return 0;
}

int THttpSocket::ReadChunked(char* buffer, int size, bool wait)
{
    const std::size_t room = static_cast<std::size_t>(size);
    std::size_t produced = 0;
    while (produced < room) {
        if (m_pendingBegin == m_pendingEnd) {
            if (produced > 0)
                break;  // hand out what is decoded rather than wait for more
            int count = 0;
            const TRawRead got =
                ReadRaw(m_buffer.get(), static_cast<int>(kHeaderReadSize), wait, count);
            if (got == TRawRead::Stalled)
                return 0;
            if (got != TRawRead::Data) {
                EndBody(false);  // the body stopped before its last chunk
                return 0;
            }
            m_pendingBegin = 0;
            m_pendingEnd = static_cast<std::size_t>(count);
        }
        std::size_t used = 0;
        std::size_t decoded = 0;
        const TChunkDecoder::TState state =
            m_chunks.Decode(m_buffer.get() + m_pendingBegin, m_pendingEnd - m_pendingBegin, used,
                            buffer + produced, room - produced, decoded);
        m_pendingBegin += used;
        produced += decoded;
        if (state == TChunkDecoder::TState::Done || state == TChunkDecoder::TState::Failed) {
            EndBody(state == TChunkDecoder::TState::Done);
            break;
        }
    }
    return static_cast<int>(produced);
}

int THttpSocket::ReadData(char* buffer, int size)
{
    return ReadBody(buffer, size, true);
}

int THttpSocket::ReadReadyData(char* buffer, int size)
{
    return ReadBody(buffer, size, false);
}

std::int64_t THttpSocket::BufferedDataBytes()
{
    if (m_bodyEnded)
        return 0;
    const auto pending = static_cast<std::int64_t>(m_pendingEnd - m_pendingBegin);
    std::int64_t buffered = pending + ReceivedNotRead();
    if (m_bodyKind == TBodyKind::Length)
        buffered = std::min(buffered, m_bodyLeft);
    return buffered;
}

std::string THttpSocket::GetHeader(const std::string& name) const
{
    return FindHeaderValue(Headers, name);
}

std::string THttpSocket::RequestTarget(bool absolute) const
{
    std::string prefix;
    std::string pathAndQuery;
    std::string_view url = TrimControls(URL);
    size_t schemeEnd = url.find("://");
    if (schemeEnd != std::string_view::npos) {
        // Built from the URL as written rather than from its decoded parts, so that an escaped
        // delimiter ("%3F", "%23", "%2F") or an escaped "%" in a file name reaches the server
        // as written instead of changing the path.
        std::string_view rest = url.substr(schemeEnd + 3);
        size_t end = rest.find_first_of("/?#");
        if (end == std::string_view::npos)
            end = rest.size();
        std::string_view authority = rest.substr(0, end);
        size_t at = authority.rfind('@');
        if (at != std::string_view::npos)
            authority.remove_prefix(at + 1);  // user:password never go into the target
        prefix = std::string(url.substr(0, schemeEnd + 3)) + std::string(authority);
        rest.remove_prefix(end);
        pathAndQuery = std::string(rest.substr(0, rest.find('#')));
    } else {
        // A URL without an authority names no server; its parts are all there is.
        prefix = URLParts.SchemeName + "://" + URLParts.HostName;
        pathAndQuery = URLParts.URLPath;
        if (!URLParts.ExtraInfo.empty() && URLParts.ExtraInfo[0] != '#')
            pathAndQuery += URLParts.ExtraInfo.substr(0, URLParts.ExtraInfo.find('#'));
    }
    if (pathAndQuery.empty() || pathAndQuery[0] != '/')
        pathAndQuery.insert(0, "/");
    return HeaderSafe(CanonicalizeURL(absolute ? prefix + pathAndQuery : pathAndQuery));
}

bool THttpSocket::CredentialsFitURL()
{
    const std::string origin = OriginOf(URLParts);
    if (m_credentialOrigin.empty())
        m_credentialOrigin = origin;  // set before any URL: they belong to the first one asked
    return !origin.empty() && origin == m_credentialOrigin;
}

bool THttpSocket::SendRequest()
{
    DropPending();
    ResetBody();
    DispositionFileName.clear();
    HeaderTooLong = false;
    m_keptAlive = false;
    ProbeBody.clear();
    if (!Connected)
        return false;
    // Through a proxy a plain request names the whole address; an https one goes through the
    // tunnel to the server itself.
    const bool viaProxy = !ProxyHost.empty() && URLParts.Scheme != kSchemeHttps;
    std::string request = "GET " + RequestTarget(viaProxy) + " HTTP/1.1\r\n";
    if (viaProxy) {
        request += "Proxy-Connection: Keep-Alive\r\n";
        if (!ProxyUserName.empty())
            request += "Proxy-Authorization: Basic " +
                       BasicCredentials(ProxyUserName, ProxyPassword) + "\r\n";
    }
    if (Referer.empty()) {
        // The host only, without its port.
        Referer = (URLParts.Scheme == kSchemeHttps ? "https://" : "http://") +
                  HostForHeader(URLParts.HostName, 80, 80) + "/";
    }
    if (!UserName.empty() && CredentialsFitURL())
        request += "Authorization: Basic " + BasicCredentials(UserName, Password) + "\r\n";
    Cookie = GetURLCookie(URL);
    if (!Cookie.empty())
        request += "Cookie: " + HeaderSafe(Cookie) + "\r\n";
    if (RangeEnd >= 0) {
        char range[64];
        std::snprintf(range, sizeof(range), "Range: bytes=%lld-%lld\r\n",
                      static_cast<long long>(RangeStart), static_cast<long long>(RangeEnd));
        request += range;
        if (!IfRange.empty())
            request += "If-Range: " + HeaderSafe(IfRange) + "\r\n";
    }
    const std::string host = HostForHeader(URLParts.HostName, URLParts.Port, DefaultPort());
    request += "Cache-Control: no-cache\r\n";
    // HTTP/1.1 keeps the connection unless told otherwise.
    m_keepAsked = m_askKeepAlive || KeepConnection;
    if (!m_keepAsked)
        request += "Connection: close\r\n";
    request += "Accept: */*\r\n"
               "Host: " + HeaderSafe(host) + "\r\n" +
               "Referer: " + HeaderSafe(Referer) + "\r\n" +
               "User-Agent: " + HeaderSafe(UserAgent) + "\r\n" +
               "\r\n";
    Request = std::move(request);
    Log(MaskHeaderSecrets(Request));
    if (Request.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return false;
    const int length = static_cast<int>(Request.size());
    return Send(Request.data(), length) == length;
}

bool THttpSocket::ReadHeaderBlock(std::size_t& end)
{
    // What followed the previous block (an interim answer's) is the start of this one.
    std::size_t have = m_pendingEnd - m_pendingBegin;
    if (have > 0 && m_pendingBegin > 0)
        std::memmove(m_buffer.get(), m_buffer.get() + m_pendingBegin, have);
    DropPending();
    end = FindResponseHeaderEnd(m_buffer.get(), have);
    while (end == 0) {
        if (have >= kMaxResponseHeader) {
            // No blank line within the limit: waiting for more cannot help.
            HeaderTooLong = true;
            Log("响应头太长");
            return false;
        }
        const int n = Receive(m_buffer.get() + have, static_cast<int>(kHeaderReadSize - have));
        if (n < 1)
            return false;
        have += static_cast<std::size_t>(n);
        end = FindResponseHeaderEnd(m_buffer.get(), have);
    }
    m_pendingBegin = end;
    m_pendingEnd = have;
    return true;
}

bool THttpSocket::ReadResponseHeader()
{
    StatusCode = 0;
    HeaderTooLong = false;
    DropPending();
    ResetBody();
    // A failed read leaves no header behind, so no earlier answer's Content-Range is mistaken
    // for this one's.
    ResponseHeader.clear();
    Headers.clear();
    ETag.clear();
    ModifiedText.clear();
    if (!Connected)
        return false;
    for (int interim = 0;; ++interim) {
        std::size_t end = 0;
        if (!ReadHeaderBlock(end))
            return false;
        // The final line feed is cut off, as the header is kept up to the blank line's "\r".
        std::string header(m_buffer.get(), end - 1);
        Log(MaskHeaderSecrets(header));
        if (!IsInterimAnswer(ParseStatusLine(header))) {
            ResponseHeader = std::move(header);
            break;
        }
        if (interim + 1 >= kMaxInterimAnswers) {
            DropPending();
            return false;
        }
    }
    Headers = SplitHeaderLines(ResponseHeader);
    ParseStatusCode();
    ETag = GetHeader("ETag");
    ModifiedText = GetHeader("Last-Modified");
    const std::string setCookie = GetHeader("Set-Cookie");
    if (!setCookie.empty()) {
        // A cookie the store refuses (a foreign Domain) is still reported in Cookie.
        (void)SetURLCookie(URL, setCookie);
        Cookie = setCookie;
    }
    return true;
}

void THttpSocket::ParseStatusCode()
{
    StatusCode = ParseStatusLine(ResponseHeader);
}

bool THttpSocket::ParseContentRange(std::int64_t& first, std::int64_t& last,
                                    std::int64_t& total) const
{
    const std::string value = GetHeader("Content-Range");
    if (value.empty())
        return false;
    return ParseContentRangeValue(value, first, last, total);
}

TDateTime THttpSocket::GetLastModified() const
{
    const std::string value = GetHeader("Last-Modified");
    double result = 0;
    if (value.empty() || !ParseHTTPDate(value, result))
        return Now();
    return result;
}

bool THttpSocket::AnswerFitsRange() const
{
    if (RangeEnd < 0)
        return true;
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t total = 0;
    if (!GetHeader("Content-Range").empty())
        return ParseContentRange(first, last, total) && first == RangeStart;
    // Without a Content-Range the body is the whole file, which fits a range from byte 0 only.
    return RangeStart == 0;
}

bool THttpSocket::AcceptAnswer()
{
    const int code = GetReplyCode();
    if (code != 200 && code != 206)
        return false;  // no file in it: an error, an empty answer, a redirect not followed
    const bool rangeAsked = RangeEnd >= 0;
    if (code == 206 && !rangeAsked) {
        // A part nobody asked for is the file only when it starts at its first byte.
        std::int64_t first = 0;
        std::int64_t last = 0;
        std::int64_t total = 0;
        if (!ParseContentRange(first, last, total) || first != 0)
            return false;
    }
    if (!AnswerFitsRange())
        return false;
    const std::string transfer = GetHeader("Transfer-Encoding");
    if ((rangeAsked || code == 206) &&
        (!IsIdentityCoding(GetHeader("Content-Encoding"), false) ||
         !IsIdentityCoding(transfer, true)))
        return false;  // coded bytes cannot be placed at the offsets of the file
    std::int64_t length = 0;
    if (IsChunkedTransfer(transfer)) {
        m_bodyKind = TBodyKind::Chunked;
    } else if (!IsIdentityCoding(transfer, false)) {
        m_bodyKind = TBodyKind::UntilClose;  // a coding without chunk framing: the close ends it
    } else if (ParseContentLengthValue(GetHeader("Content-Length"), length)) {
        m_bodyKind = TBodyKind::Length;
        m_bodyLeft = length;
        ContentLength = length;
        if (length == 0)
            EndBody(true);
    } else {
        m_bodyKind = TBodyKind::UntilClose;
    }
    const std::string disposition = GetHeader("Content-Disposition");
    if (!disposition.empty())
        DispositionFileName = CleanServerFileName(ParseContentDisposition(disposition));
    return true;
}

bool THttpSocket::RequestData()
{
    for (;;) {
        if (!SendRequest() || !ReadResponseHeader()) {
            RedirectCount = 0;
            return false;
        }
        const int code = GetReplyCode();
        if (code > 400)
            return false;
        if (!IsFollowedRedirect(code)) {
            RedirectCount = 0;
            return AcceptAnswer();
        }
        ++RedirectCount;
        if (RedirectCount > kMaxRedirects)
            return false;
        const std::string location = GetHeader("Location");
        if (location.empty())
            return false;
        const std::string target = CombineURL(URL, location);
        if (target.empty())
            return false;
        // Only HTTP (followed here) and FTP (left to the worker) are places a download may be
        // sent to; a redirect elsewhere (a local file, an unsupported scheme) is refused before
        // it changes anything.
        const std::int32_t scheme = SplitURL(target, kURLDecode).Scheme;
        if (!IsHttpScheme(scheme) && scheme != kSchemeFtp)
            return false;
        SetURL(target);
        if (!IsHttpScheme(URLParts.Scheme))
            return false;
        // A failed connect shows as the failed send of the next round.
        (void)ConnectServer();
    }
}

bool THttpSocket::QueryFileInfo()
{
    FileSize = -1;
    const std::int64_t savedStart = RangeStart;
    const std::int64_t savedEnd = RangeEnd;
    // The probe learns the file as it is now: no If-Range, whose refusal would hide the size.
    const std::string savedIfRange = std::move(IfRange);
    IfRange.clear();
    RangeStart = 0;
    RangeEnd = RangedProbe ? 15 : -1;
    bool result = false;
    m_askKeepAlive = true;
    const bool answered = RequestData();
    m_askKeepAlive = false;
    // An empty file cannot serve bytes 0-15; the server says so with 416 and a total of 0.
    std::int64_t emptyTotal = -1;
    const bool emptyFile = !answered && StatusCode == 416 &&
                           ParseUnsatisfiedRangeValue(GetHeader("Content-Range"), emptyTotal) &&
                           emptyTotal == 0;
    if (answered || emptyFile) {
        ContentType = GetHeader("Content-Type");
        TransferEncoding = GetHeader("Transfer-Encoding");
        FileDate = GetLastModified();
    }
    if (emptyFile) {
        FileSize = 0;
        result = true;
    } else if (answered) {
        std::int64_t first = 0;
        std::int64_t last = 0;
        std::int64_t total = 0;
        if (ParseContentRange(first, last, total)) {
            FileSize = total;
            result = true;
        }
        if (StatusCode == 206)
            FinishProbe();
    }
    RangeStart = savedStart;
    RangeEnd = savedEnd;
    IfRange = savedIfRange;
    return result;
}

bool THttpSocket::AnswerKeepsConnection() const
{
    const std::string connection = GetHeader("Connection");
    if (ResponseHeader.rfind("HTTP/1.1 ", 0) == 0)
        return !HasToken(connection, "close");
    if (ResponseHeader.rfind("HTTP/1.0 ", 0) == 0)
        return HasToken(connection, "keep-alive") && !HasToken(connection, "close");
    return false;
}

void THttpSocket::FinishProbe()
{
    // Only a body known to be small is read here: the bytes up to its announced end must all
    // leave the socket before it can carry another request.
    const bool small = (m_bodyKind == TBodyKind::Length && m_bodyLeft <= kMaxProbeBody) ||
                       m_bodyKind == TBodyKind::Chunked;
    if (!small)
        return;
    std::string body;
    char piece[kMaxProbeBody];
    while (!m_bodyEnded && body.size() <= static_cast<std::size_t>(kMaxProbeBody)) {
        const int n = ReadData(piece, kMaxProbeBody);
        if (n < 1)
            break;
        body.append(piece, static_cast<std::size_t>(n));
    }
    if (!DataComplete() || body.size() > static_cast<std::size_t>(kMaxProbeBody)) {
        m_keptAlive = false;
        return;  // cut, stalled or too long: the connection is not used again
    }
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t total = 0;
    // Through a proxy the answer's connection words are the proxy's and the server's mixed;
    // such a connection is not kept.
    m_keptAlive = ProxyHost.empty() && AnswerKeepsConnection() && m_pendingBegin == m_pendingEnd;
    // ReadData still hands out the body, now from the buffer: as plain bytes of a known length.
    std::memcpy(m_buffer.get(), body.data(), body.size());
    m_pendingBegin = 0;
    m_pendingEnd = body.size();
    m_bodyKind = TBodyKind::Length;
    m_bodyLeft = static_cast<std::int64_t>(body.size());
    m_bodyEnded = body.empty();
    if (ParseContentRange(first, last, total) && first == 0 &&
        last - first + 1 == static_cast<std::int64_t>(body.size()))
        ProbeBody = std::move(body);
}

bool THttpSocket::KeptAlive()
{
    if (!m_keptAlive || !Connected || Handle < 0)
        return false;
    // Nothing may arrive on an idle connection: a close, a reset or stray bytes end its use.
    if (WaitReadable(0))
        m_keptAlive = false;
    return m_keptAlive;
}

bool THttpSocket::CanResume()
{
    return FileSize > 0 && !GetHeader("Content-Range").empty();
}
