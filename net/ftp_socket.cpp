#include "net/ftp_socket.h"

#include "net/ftp_reply.h"
#include "net/url.h"

namespace {

constexpr int kDefaultFtpPort = 21;
// One receive of the control connection; replies are short, so this is rarely filled.
constexpr int kReplyChunk = 2048;
const char kAnonymousUser[] = "anonymous";
const char kAnonymousPassword[] = "guest@placeholder.test";

// Longest port text of an EPSV reply: 65535.
constexpr std::size_t kMaxPortDigits = 5;

bool IsIPv6Address(const std::string& host)
{
    // Names and IPv4 addresses never hold ":".
    return host.find(':') != std::string::npos;
}

}  // namespace

bool ParseExtendedPassiveReply(std::string_view reply, std::uint16_t& port)
{
    const std::size_t open = reply.find('(');
    if (open == std::string_view::npos)
        return false;
    std::string_view inner = reply.substr(open + 1);
    if (inner.size() < 3)
        return false;
    const char delimiter = inner[0];
    if (delimiter < '!' || delimiter > '~' || (delimiter >= '0' && delimiter <= '9') ||
        inner[1] != delimiter || inner[2] != delimiter)
        return false;
    inner.remove_prefix(3);
    std::size_t digits = 0;
    std::uint32_t value = 0;
    while (digits < inner.size() && inner[digits] >= '0' && inner[digits] <= '9') {
        if (digits == kMaxPortDigits)
            return false;
        value = value * 10 + static_cast<std::uint32_t>(inner[digits] - '0');
        ++digits;
    }
    if (digits == 0 || value == 0 || value > 65535)
        return false;
    inner.remove_prefix(digits);
    if (inner.size() < 2 || inner[0] != delimiter || inner[1] != ')')
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

bool TFtpDataConnection::Connect()
{
    m_peerClosed = false;
    Tunnel = TProxyTunnel{};
    if (!TBaseSocket::Connect())
        return false;
    if (TunnelTarget.empty() ||
        OpenProxyTunnel(*this, TunnelTarget, TunnelUserName, TunnelPassword, Tunnel))
        return true;
    Disconnect();
    return false;
}

int TFtpDataConnection::RawReceive(char* buffer, int size)
{
    const int got = TBaseSocket::RawReceive(buffer, size);
    // Reads always ask for at least one byte, so 0 is the peer's end of stream, not an empty
    // request.
    if (got == 0)
        m_peerClosed = true;
    return got;
}

TFtpSocket::TFtpSocket()
{
    Port = kDefaultFtpPort;
}

TFtpSocket::~TFtpSocket() = default;

bool TFtpSocket::Connect()
{
    m_pending.clear();
    return TDownSocket::Connect();
}

bool TFtpSocket::Disconnect()
{
    DataConnection.Disconnect();
    m_pending.clear();
    return TDownSocket::Disconnect();
}

void TFtpSocket::Abort()
{
    DataConnection.Abort();
    TDownSocket::Abort();
}

void TFtpSocket::ClearAbort()
{
    DataConnection.ClearAbort();
    TDownSocket::ClearAbort();
}

int TFtpSocket::GetReplyCode()
{
    return ReplyCode;
}

void TFtpSocket::SetURL(const std::string& url)
{
    TDownSocket::SetURL(url);
    if (URLParts.Port == 0)
        Port = kDefaultFtpPort;
    URLParts.Port = Port;
}

bool TFtpSocket::ReceiveMore()
{
    char buffer[kReplyChunk];
    const int got = Receive(buffer, kReplyChunk);
    if (got < 1)
        return false;
    m_pending.append(buffer, static_cast<std::size_t>(got));
    return true;
}

bool TFtpSocket::ReadFramed(long (*findEnd)(std::string_view), const char* overflowNote)
{
    Reply.clear();
    ReplyCode = 0;
    if (!Connected)
        return false;
    // Each round either finds the end, gives up on an oversized text, or adds at least one byte,
    // so the size limits of `findEnd` bound the number of rounds.
    for (;;) {
        const long end = findEnd(m_pending);
        if (end < 0) {
            Log(overflowNote);
            Disconnect();
            return false;
        }
        if (end > 0) {
            Reply = m_pending.substr(0, static_cast<std::size_t>(end));
            m_pending.erase(0, static_cast<std::size_t>(end));
            break;
        }
        if (!ReceiveMore()) {
            if (m_pending.empty())
                return false;
            Reply.swap(m_pending);
            m_pending.clear();
            break;
        }
    }
    ReplyCode = FtpReplyCode(Reply);
    Log(Reply);
    return true;
}

bool TFtpSocket::ReadReply()
{
    return ReadFramed(FindFtpReplyEnd, "reply too long; connection closed\r\n");
}

bool TFtpSocket::OpenControlTunnel(const std::string& target)
{
    TProxyTunnel tunnel;
    const bool open = OpenProxyTunnel(*this, target, ProxyUserName, ProxyPassword, tunnel);
    Command = tunnel.Request;
    Log(tunnel.Request);
    if (!tunnel.Answer.empty())
        Log(tunnel.Answer);
    if (open)
        return true;
    // Its status stands as the reply: a refusal is an answer, not a silence to wait out.
    Reply = tunnel.Answer;
    ReplyCode = tunnel.Status >= 200 && tunnel.Status <= 299 ? 0 : tunnel.Status;
    ProxyError = tunnel.Reason;
    Log(ProxyError + "\r\n");
    return false;
}

void TFtpSocket::SetDataTarget(const std::string& host, std::uint16_t port)
{
    DataConnection.TunnelTarget.clear();
    DataConnection.TunnelUserName.clear();
    DataConnection.TunnelPassword.clear();
    if (ProxyMode != 5) {
        DataConnection.SetHost(host);
        DataConnection.SetPort(port);
        return;
    }
    DataConnection.TunnelTarget = HostForHeader(host, port, -1);
    DataConnection.TunnelUserName = ProxyUserName;
    DataConnection.TunnelPassword = ProxyPassword;
    // The proxy's address is the control connection's; setting it again keeps what was looked up.
    if (DataConnection.Host != ProxyHost)
        DataConnection.SetHost(ProxyHost);
    DataConnection.SetPort(ProxyPort);
}

bool TFtpSocket::SendLine(const std::string& line, const std::string& logText)
{
    if (!Connected)
        return false;
    Command = line;
    Log(logText);
    const int length = static_cast<int>(line.size());
    return Send(line.data(), length) == length;
}

int TFtpSocket::SendCommand(const std::string& name, const std::string& argument)
{
    ReplyCode = 0;
    if (!Connected)
        return 0;
    if (HasLineBreak(name) || HasLineBreak(argument)) {
        Log("refused to send a command with a line break: " + name + "\r\n");
        return 0;
    }
    const std::string line = argument.empty() ? name + "\r\n" : name + " " + argument + "\r\n";
    if (!SendLine(line, name == "PASS" ? std::string("PASS ****\r\n") : line))
        return 0;
    if (name == "RETR" || name == "LIST") {
        DataConnection.Timeout = Timeout;
        // Fails at once after an Abort(): the data connection shares the stop of the control
        // connection and never clears it itself.
        if (!DataConnection.Host.empty())
            (void)DataConnection.Connect();
        else
            DataConnection.Tunnel = TProxyTunnel{};
        const TProxyTunnel& tunnel = DataConnection.Tunnel;
        if (!tunnel.Request.empty()) {
            Log(tunnel.Request);
            if (!tunnel.Answer.empty())
                Log(tunnel.Answer);
        }
        if (!DataConnection.Connected) {
            if (!tunnel.Reason.empty()) {
                // A proxy that refuses the data port refuses it again: its status is the reply.
                ProxyError = tunnel.Reason;
                if (tunnel.Status > 299)
                    ReplyCode = tunnel.Status;
            }
            if (!DataConnection.Host.empty() && !DataConnection.Aborted.load())
                Log("cannot open the data connection to " +
                    (DataConnection.TunnelTarget.empty()
                         ? HostForHeader(DataConnection.Host, DataConnection.Port, -1)
                         : DataConnection.TunnelTarget + " through the proxy: " +
                               tunnel.Reason) +
                    "\r\n");
            return 0;
        }
    }
    if (!ReadReply())
        return 0;
    return ReplyCode;
}

bool TFtpSocket::Login(const std::string& user, const std::string& password)
{
    std::string name = user;
    std::string secret = password;
    if (name.empty()) {
        name = UserName;
        secret = Password;
    }
    if (name.empty()) {
        name = kAnonymousUser;
        secret = kAnonymousPassword;
    }
    const int code = SendCommand("USER", name);
    if (code == 230)
        return true;
    if (code == 331)
        return SendCommand("PASS", secret) == 230;
    return false;
}

bool TFtpSocket::SendPassword()
{
    // A proxy command names the anonymous user when UserName is empty; its password goes with it.
    return SendCommand("PASS", UserName.empty() ? std::string(kAnonymousPassword) : Password) ==
           230;
}

bool TFtpSocket::Restart(std::int64_t offset)
{
    return SendCommand("REST", std::to_string(offset)) == 350;
}

bool TFtpSocket::SetTransferType(const std::string& type)
{
    return SendCommand("TYPE", type) == 200;
}

bool TFtpSocket::GetSize(const std::string& path)
{
    FileSize = -1;
    if (SendCommand("SIZE", path) != 213)
        return false;
    FileSize = ParseSizeReply(Reply);
    return true;
}

bool TFtpSocket::EnterPassiveMode()
{
    DataConnection.Disconnect();
    DataConnection.SetHost("");
    DataConnection.TunnelTarget.clear();
    if (ProxyMode == 5) {
        // The control peer is the HTTP proxy; only a literal address in the URL tells the
        // server's family.
        if (IsIPv6Address(URLParts.HostName))
            return EnterExtendedPassiveMode(URLParts.HostName);
    } else {
        const std::string peer = PeerAddress();
        if (IsIPv6Address(peer))
            return EnterExtendedPassiveMode(peer);
    }
    if (SendCommand("PASV", "") != 227)
        return false;
    std::string host;
    std::uint16_t port = 0;
    if (!ParsePassiveReply(Reply, host, port))
        return false;
    if (ProxyMode != 5) {
        // The reply is the server's word only for the port: connecting wherever it points would
        // let a hostile server use this client to reach hosts on its behalf.
        const std::string peer = PeerAddress();
        if (peer.empty())
            return false;
        host = peer;
    }
    SetDataTarget(host, port);
    return true;
}

bool TFtpSocket::EnterExtendedPassiveMode(const std::string& host)
{
    const int code = SendCommand("EPSV", "");
    if (code == 500 || code == 501 || code == 502) {
        Log("the server refused EPSV; over IPv6 there is no other passive mode (PASV names only "
            "IPv4 addresses)\r\n");
        return false;
    }
    std::uint16_t port = 0;
    if (code != 229 || !ParseExtendedPassiveReply(Reply, port))
        return false;
    // No address to check: the reply gives only the port, the host is the one already reached.
    SetDataTarget(host, port);
    return true;
}

bool TFtpSocket::Retrieve(const std::string& path)
{
    const int code = SendCommand("RETR", path);
    if (code != 150 && code != 125)
        return false;
    std::int64_t size = -1;
    if (FileSize == -1 && ParseRetrieveSize(Reply, size))
        FileSize = size;
    return true;
}

bool TFtpSocket::Logon()
{
    if (!Connected)
        return false;
    if (ProxyMode != 5 && (!ReadReply() || ReplyCode != 220))
        return false;
    if (ProxyMode == 0)
        return Login("", "");
    return ProxyLogin();
}

std::string TFtpSocket::ProxyTarget() const
{
    const int port = URLParts.Port == 0 ? kDefaultFtpPort : URLParts.Port;
    return HostForHeader(URLParts.HostName, port, kDefaultFtpPort);
}

bool TFtpSocket::FinishProxyLogin(int code)
{
    switch (code) {
    case 220:  // the proxy reached the server, which greets: log in there
        return Login("", "");
    case 230:
        return true;
    case 331:
        return SendPassword();
    default:
        return false;
    }
}

bool TFtpSocket::ProxyLogin()
{
    if (ProxyMode == 5) {
        const std::string target = HostForHeader(URLParts.HostName, URLParts.Port, -1);
        if (HasLineBreak(target)) {
            Log("refused to send a command with a line break: CONNECT\r\n");
            return false;
        }
        // The proxy's answer is read through its blank line and not a byte further, so the
        // server's welcome that may follow it at once is read as the first reply.
        if (!OpenControlTunnel(target))
            return false;
        if (!ReadReply() || ReplyCode != 220)
            return false;
        return Login("", "");
    }

    const std::string name = UserName.empty() ? std::string(kAnonymousUser) : UserName;
    std::string command;
    std::string argument;
    switch (ProxyMode) {
    case 1:
        command = "USER";
        argument = name + "@" + ProxyTarget();
        break;
    case 2:
        command = "OPEN";
        argument = ProxyTarget();
        break;
    case 3:
        command = "SITE";
        argument = ProxyTarget();
        break;
    case 4:
        command = "SITE";
        argument = name + "@" + ProxyTarget();
        break;
    default:
        return false;
    }
    int code = SendCommand(command, argument);
    if (code == 0)
        return false;
    if (code == 220 || code == 230 || code == 331)
        return FinishProxyLogin(code);
    // Any other answer: the proxy wants its own login before it will reach the server.
    if (!Login(ProxyUserName, ProxyPassword))
        return false;
    code = SendCommand(command, argument);
    return FinishProxyLogin(code);
}

bool TFtpSocket::RemotePath(std::string& path)
{
    ReplyCode = 0;
    path = URLPathBytes(URL);
    if (!HasLineBreak(path))
        return true;
    Log("refused a path that holds a line break or NUL\r\n");
    return false;
}

bool TFtpSocket::QueryFileInfo()
{
    std::string path;
    if (!RemotePath(path))
        return false;
    // Binary type before the REST test: servers may refuse REST in the initial ASCII type
    // (pyftpdlib answers 501), which would make a resumable server look like one that is not.
    if (!Logon() || !SetTransferType("I") || !Restart(0) || !GetSize(path))
        return false;
    // The modification time tells a replaced file from the one a saved download began with;
    // a server without MDTM leaves it empty.
    ModifiedText.clear();
    if (SendCommand("MDTM", path) == 213)
        ModifiedText = ParseModifyTimeReply(Reply);
    return true;
}

bool TFtpSocket::RequestData()
{
    ContentLength = -1;
    RestartAccepted = false;
    m_dataBytes = 0;
    m_closedWell = false;
    std::string path;
    if (!RemotePath(path) || !Logon())
        return false;
    (void)SetTransferType("I");
    if (!GetSize(path) || !EnterPassiveMode())
        return false;
    // From byte 0 no REST is needed (some servers refuse any RETR after one).
    RestartAccepted = RangeStart == 0 || Restart(RangeStart);
    // Only the SIZE answer counts: the "(N bytes)" hint of some RETR replies may name the whole
    // file or the rest after the restart, depending on the server.
    if (RestartAccepted && FileSize >= 0 && FileSize >= RangeStart)
        ContentLength = FileSize - RangeStart;
    return Retrieve(path);
}

std::int64_t TFtpSocket::BufferedDataBytes()
{
    return DataConnection.Connected ? DataConnection.ReceivedNotRead() : 0;
}

int TFtpSocket::ReadReadyData(char* buffer, int size)
{
    const int got = DataConnection.Connected ? DataConnection.ReceiveReady(buffer, size) : 0;
    if (got > 0)
        m_dataBytes += got;
    return got;
}

int TFtpSocket::ReadData(char* buffer, int size)
{
    if (!DataConnection.Connected)
        return 0;
    const int got = DataConnection.Receive(buffer, size);
    if (got > 0) {
        m_dataBytes += got;
        return got;
    }
    // An aborted read must end the request now: waiting for the closing reply would hold the
    // worker for a whole time-out after the user stopped the task. The flag stays set until the
    // owner clears it, so it still tells here why the read ended.
    const bool aborted = DataConnection.Aborted.load();
    // Only the server's orderly close ends the data; a time-out or a reset cuts it short
    // whatever the closing reply says.
    const bool ended = got == 0 && DataConnection.PeerClosed();
    DataConnection.Disconnect();
    if (!aborted && ReadReply())
        m_closedWell = ended && (ReplyCode == 226 || ReplyCode == 250);
    return got;
}

bool TFtpSocket::DataComplete() const
{
    return m_closedWell && (ContentLength < 0 || m_dataBytes == ContentLength);
}
