#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "net/base_socket.h"
#include "net/url.h"
#include "platform/date_time.h"

class TDownSocket;

// What an HTTP proxy answered to a CONNECT request (see OpenProxyTunnel).
struct TProxyTunnel {
    // The request as sent, its login masked: fit for the log.
    std::string Request;
    // The proxy's answer header through its blank line; empty when none arrived.
    std::string Answer;
    // The status code of the answer; 0 when none was read.
    int Status = 0;
    // Why the tunnel is not open; empty when it is. A proxy that wants a login (407) gives
    // "代理服务器要求登录：" and its status line, any other refusal "代理服务器拒绝连接：" and its
    // status line; no answer "代理服务器没有应答", an unreadable or oversized one
    // "代理服务器的应答无法识别".
    std::string Reason;
};

// Asks the HTTP proxy that `socket` is connected to for a tunnel to `target` ("host:port", an
// IPv6 host in brackets): CONNECT with a Host header and, when `user` is not empty, Basic
// Proxy-Authorization. Reads the proxy's answer header and not a byte more, so whatever the far
// end sends first (an FTP server's welcome) is still in the socket. True when the proxy answered
// 2xx: the socket now carries the stream to `target`. False, with the reason in `tunnel`, when
// it refused, gave no answer within the socket's Timeout, or the target holds a line break.
[[nodiscard]] bool OpenProxyTunnel(TBaseSocket& socket, const std::string& target,
                                   const std::string& user, const std::string& password,
                                   TProxyTunnel& tunnel);

// Receives every protocol line a connection sends or receives (secrets masked). Called on the
// connection's worker thread.
using TDownLogEvent = std::function<void(TDownSocket* sender, const std::string& text)>;

// The abstract download connection: what the worker thread knows of a protocol. It adds to the
// TCP connection the URL and its parts, credentials, proxy settings, the byte range to fetch,
// what a probe learned about the file, a log callback, and the virtual operations the HTTP and
// FTP clients override.
//
// Threads: the object belongs to its worker thread; Abort() is the only call from another
// thread. After it every operation that would wait (ConnectServer, a request, a redirect's
// reconnect, ReadData) fails at once until the worker calls ClearAbort(). Failures are results
// (false, 0, -1), never exceptions.
//
// Use: SetURL, credentials/proxy/Timeout/UserAgent/OnLog, then any sequence of ConnectServer,
// QueryFileInfo or RequestData, ReadData until it returns < 1, CloseConnection; each request
// starts from a fresh connect, except one request that the HTTP client may send on the connection
// its probe left open (THttpSocket::KeptAlive). Byte ranges are inclusive at both ends and
// counted from 0.
class TDownSocket : public TBaseSocket {
public:
    TDownSocket();
    ~TDownSocket() override;

    // The URL being fetched; replaced when a redirect is followed.
    std::string URL;
    std::uint16_t ProxyPort = 0;
    // Login for the server (HTTP Basic authorisation, FTP USER).
    std::string UserName;
    // Proxy host; empty means no proxy.
    std::string ProxyHost;
    std::string ProxyUserName;
    std::string Password;
    std::string ProxyPassword;
    TDownLogEvent OnLog;
    // Size of the remote file in bytes; -1 until learned. Sizes and offsets are 64-bit, so files
    // of 2 GiB and more are fetched like small ones.
    std::int64_t FileSize = -1;
    // FTP proxy method, 0 to 5; 0 also for HTTP.
    std::uint8_t ProxyMode = 0;
    // Last byte to fetch (inclusive); -1 means to the end, without a range.
    std::int64_t RangeEnd = -1;
    // First byte to fetch.
    std::int64_t RangeStart = 0;
    // Media type reported by the server (HTTP only).
    std::string ContentType;
    std::string UserAgent = "QuillMoth/1.0";
    // HTTP Referer; the HTTP client fills it when empty.
    std::string Referer;
    // Transfer encoding reported by the server (HTTP only). The HTTP client takes chunk framing
    // off as the body arrives, so ReadData always returns plain file data.
    std::string TransferEncoding;
    // Modification time of the remote file, days since 1899-12-30 local time; the current local
    // date and time until a probe learns it.
    TDateTime FileDate = 0;
    // URL split with percent-decoding.
    TURLRec URLParts;
    // What identifies the version of the file the last answer came from, as the server wrote
    // it: the HTTP ETag and Last-Modified header values; for FTP the MDTM time of the probe
    // (ModifiedText only). Empty when the server gave none.
    std::string ETag;
    std::string ModifiedText;
    // HTTP only: sent as If-Range with a ranged request (never with the probe), so that a server
    // whose file has changed answers with the whole new file instead of a part of it. Empty: no
    // If-Range.
    std::string IfRange;

    void SetOnLog(TDownLogEvent handler);
    // The credentials belong to the URL set at the time of the call (or, when no URL is set yet,
    // to the URL of the next request); the HTTP client sends them to that origin only.
    void SetUserName(const std::string& userName);
    void SetPassword(const std::string& password);
    void SetProxyHost(const std::string& host);
    void SetProxyPort(std::uint16_t port);
    void SetProxyUserName(const std::string& userName);
    void SetProxyPassword(const std::string& password);

    // The reply code of the last answer: 0 here (no answer); the HTTP status code; the last FTP
    // reply code.
    [[nodiscard]] virtual int GetReplyCode();
    // Closes an open connection (CloseConnection), then URL := url, URLParts := SplitURL(url,
    // decode), Host := URLParts.HostName, Port := URLParts.Port. Descendants supply their default
    // port when the URL has none.
    virtual void SetURL(const std::string& url);
    // Connects to the proxy (ProxyHost, ProxyPort) when one is set, else to the URL's host and
    // port. Setting the proxy host again when it is already the Host keeps the cached address,
    // so reconnects do not look the proxy name up again. Returns Connect()'s result (false at
    // once while aborted). Clears ProxyError.
    [[nodiscard]] virtual bool ConnectServer();
    // Asks for the data of the current URL and range; afterwards ReadData returns the body from
    // RangeStart. False here.
    [[nodiscard]] virtual bool RequestData();
    // Learns FileSize (and what else the protocol tells). Here: FileSize := -1, false.
    [[nodiscard]] virtual bool QueryFileInfo();
    // Reads at most `size` bytes of the body into `buffer`. Returns the count read (>= 1), or 0
    // or less at the end of the data, on time-out, abort or error; callers cannot tell these
    // apart and end the transfer either way.
    [[nodiscard]] virtual int ReadData(char* buffer, int size);
    // Body bytes that have already arrived, without waiting: at most `size` of them, 0 when
    // none are there. Used to keep what is in flight when a transfer is stopped.
    [[nodiscard]] virtual int ReadReadyData(char* buffer, int size);
    // Body bytes that have arrived here and not been handed out yet (an estimate: the socket's
    // waiting bytes, framing included). The engine keeps a split of a range clear of them.
    [[nodiscard]] virtual std::int64_t BufferedDataBytes();
    // Ends the connection (Disconnect).
    virtual void CloseConnection();
    // Whether the server can send parts of the file: here FileSize > 0.
    [[nodiscard]] virtual bool CanResume();
    // Whether the data of the last request ended as the protocol announced it, asked after
    // ReadData returned less than 1: the whole announced length arrived (HTTP Content-Length or
    // the last chunk; FTP the closing reply 226 or 250, and the announced byte count when one
    // was given). False here, and after a time-out, an abort, a cut or a refused close: such a
    // transfer is incomplete, whatever the byte count says.
    [[nodiscard]] virtual bool DataComplete() const;

    // Why the proxy refused the tunnel of the last connect (TProxyTunnel::Reason); empty when
    // there was no tunnel or it opened. ConnectServer clears it.
    std::string ProxyError;

    // Bytes the answer to the last RequestData announced for its data (HTTP Content-Length of a
    // body without chunk framing, FTP SIZE minus RangeStart), -1 when it announced none.
    std::int64_t ContentLength = -1;

    // Hands `text` to OnLog when it is set.
    void Log(const std::string& text);

    // "scheme://host:port" of `parts`, lower-cased, for comparing origins.
    [[nodiscard]] static std::string OriginOf(const TURLRec& parts);

protected:
    // Scheme, lower-cased host and port of the URL the credentials belong to; empty while they
    // are not bound to one yet (then the next request binds them to its URL).
    std::string m_credentialOrigin;
};
