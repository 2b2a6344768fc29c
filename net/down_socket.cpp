#include "net/down_socket.h"

namespace {

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

TDownSocket::TDownSocket() : FileDate(Now()) {}

TDownSocket::~TDownSocket() = default;

void TDownSocket::SetOnLog(TDownLogEvent handler)
{
    OnLog = std::move(handler);
}

void TDownSocket::SetUserName(const std::string& userName)
{
    UserName = userName;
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
    if (Connected)
        CloseConnection();
    URL = url;
    SplitURL(url, kURLDecode, URLParts);
    SetHost(URLParts.HostName);
    SetPort(static_cast<std::uint16_t>(URLParts.Port));
}

bool TDownSocket::ConnectServer()
{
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
    return ReceivedNotRead();
}
