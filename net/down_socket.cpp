/*
 * Implements the proxy CONNECT handshake and the base download connection that the HTTP and FTP
 * clients build on. The setters store settings in public fields. The two credential setters also
 * bind the login to the origin of the URL split at that moment. SetURL closes any open connection,
 * splits the new URL and points Host and Port at it. ConnectServer then swaps in the proxy when
 * one is set. The protocol operations return neutral results (no reply code, false, size -1) until
 * overridden, and reads go straight to the socket.
 */
#include "net/down_socket.h"

#include "net/base64.h"
#include "net/ftp_reply.h"
#include "net/http_parse.h"

namespace {

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The first line of a header, without its line end.
std::string FirstLine(const std::string& header)
{
    return header.substr(0, header.find_first_of("\r\n"));
}

}  // namespace

bool OpenProxyTunnel(TBaseSocket& socket, const std::string& target, const std::string& user,
                     const std::string& password, TProxyTunnel& tunnel)
{
    // The record is reset first, so fields left from an earlier call never mix with this answer.
    tunnel = TProxyTunnel{};
    // A target that HeaderSafe would change is refused rather than sent in altered form, because
    // it fills both the request line and the Host header.
    if (target.empty() || target != HeaderSafe(target)) {
        tunnel.Reason = "代理服务器拒绝连接：no usable target for CONNECT";
        return false;
    }
    std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    if (!user.empty()) {
        // Base64 without the codec's line breaks, which would end the header line.
        request += "Proxy-Authorization: Basic " +
                   HeaderSafe(EncodeBase64(user + ":" + password)) + "\r\n";
    }
    request += "\r\n";
    // Only the masked copy is kept for the log; the unmasked request is the one sent.
    tunnel.Request = MaskHeaderSecrets(request);
    // Send must report the full length; a partial send counts as a failed tunnel.
    const int length = static_cast<int>(request.size());
    if (socket.Send(request.data(), length) != length ||
        !socket.ReceiveHeader(tunnel.Answer)) {
        // The reason depends on how much arrived: an answer of at least kMaxConnectReply bytes
        // counts as unreadable, and a shorter one or none as no answer.
        tunnel.Reason = tunnel.Answer.size() >= kMaxConnectReply
                            ? "代理服务器的应答无法识别"
                            : "代理服务器没有应答";
        return false;
    }
    tunnel.Status = ParseStatusLine(tunnel.Answer);
    // Reason stays empty on success because of the reset above.
    if (tunnel.Status >= 200 && tunnel.Status <= 299)
        return true;
    if (tunnel.Status == 407)
        tunnel.Reason = "代理服务器要求登录：" + FirstLine(tunnel.Answer);
    else if (tunnel.Status == 0)
        tunnel.Reason = "代理服务器的应答无法识别";
    else
        tunnel.Reason = "代理服务器拒绝连接：" + FirstLine(tunnel.Answer);
    return false;
}

TDownSocket::TDownSocket() : FileDate(Now()) {}

TDownSocket::~TDownSocket() = default;

void TDownSocket::SetOnLog(TDownLogEvent handler)
{
    OnLog = std::move(handler);
}

void TDownSocket::SetUserName(const std::string& userName)
{
    UserName = userName;
    // OriginOf yields an empty origin while URLParts holds kSchemeFailed, which leaves the login
    // unbound.
    m_credentialOrigin = OriginOf(URLParts);
}

void TDownSocket::SetPassword(const std::string& password)
{
    Password = password;
    m_credentialOrigin = OriginOf(URLParts);
}

void TDownSocket::SetProxyHost(const std::string& host)
{
    ProxyHost = host;
}

void TDownSocket::SetProxyPort(std::uint16_t port)
{
    ProxyPort = port;
}

void TDownSocket::SetProxyUserName(const std::string& userName)
{
    ProxyUserName = userName;
}

void TDownSocket::SetProxyPassword(const std::string& password)
{
    ProxyPassword = password;
}

int TDownSocket::GetReplyCode()
{
    return 0;
}

void TDownSocket::SetURL(const std::string& url)
{
    // Closing first keeps the old server's connection from carrying requests for the new URL.
    if (Connected)
        CloseConnection();
    URL = url;
    SplitURL(url, kURLDecode, URLParts);
    SetHost(URLParts.HostName);
    SetPort(static_cast<std::uint16_t>(URLParts.Port));
}

bool TDownSocket::ConnectServer()
{
    ProxyError.clear();
    // This overwrites the Host and Port that SetURL took from the URL, so after a proxy connect
    // they name the proxy.
    if (!ProxyHost.empty()) {
        if (Host != ProxyHost)
            SetHost(ProxyHost);
        SetPort(ProxyPort);
    }
    return Connect();
}

bool TDownSocket::RequestData()
{
    return false;
}

bool TDownSocket::QueryFileInfo()
{
    // The base class knows no protocol, so the size is marked unknown again.
    FileSize = -1;
    return false;
}

int TDownSocket::ReadReadyData(char* buffer, int size)
{
    return ReceiveReady(buffer, size);
}

int TDownSocket::ReadData(char* buffer, int size)
{
    return Receive(buffer, size);
}

void TDownSocket::CloseConnection()
{
    Disconnect();
}

bool TDownSocket::CanResume()
{
    // Both an unknown size (-1) and an empty file (0) count as not resumable.
    return FileSize > 0;
}

void TDownSocket::Log(const std::string& text)
{
    if (OnLog)
        OnLog(this, text);
}

std::string TDownSocket::OriginOf(const TURLRec& parts)
{
    if (parts.Scheme == kSchemeFailed)
        return {};
    std::string origin = parts.SchemeName + "://" + parts.HostName + ":" + std::to_string(parts.Port);
    for (char& c : origin)
        c = LowerAscii(c);
    return origin;
}

bool TDownSocket::DataComplete() const
{
    return false;
}

std::int64_t TDownSocket::BufferedDataBytes()
{
    // This counts the socket's waiting bytes, framing included, as the header describes.
    return ReceivedNotRead();
}
