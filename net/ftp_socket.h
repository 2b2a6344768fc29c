#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/base_socket.h"
#include "net/down_socket.h"

// The port of a 229 reply to EPSV: the text from the first "(" must be "(" d d d port d ")",
// where d is one delimiter character (printable ASCII other than a digit, the same all four
// times; usually "|") and port is 1 to 5 digits with a value from 1 to 65535. The reply names no
// address: the data connection goes to the host the control connection reached. False (`port`
// untouched) on any other text.
[[nodiscard]] bool ParseExtendedPassiveReply(std::string_view reply, std::uint16_t& port);

// The passive-mode data connection of TFtpSocket: a plain connection that also remembers whether
// a read met the server's orderly close, the only end of the data that can mean "all sent".
class TFtpDataConnection : public TBaseSocket {
public:
    // Through an HTTP proxy (ProxyMode 5) Host and Port name the proxy, and this the data port
    // to reach through its CONNECT tunnel ("host:port", an IPv6 host in brackets), with the
    // proxy login below. Empty for a direct connection.
    std::string TunnelTarget;
    std::string TunnelUserName;
    std::string TunnelPassword;
    // What the proxy answered to the last tunnel request (Reason says why it did not open).
    TProxyTunnel Tunnel;

    // Clears PeerClosed(), then connects as TBaseSocket::Connect does (failing at once while
    // aborted; the abort is not cleared); with a TunnelTarget, then asks the proxy for the
    // tunnel and fails (closed, the reason in Tunnel) when it refuses.
    [[nodiscard]] bool Connect() override;
    // True once a read since the last Connect() found the end of the stream the peer closed in
    // order. A read that timed out, was aborted or failed (a reset) leaves it false.
    [[nodiscard]] bool PeerClosed() const { return m_peerClosed; }

protected:
    [[nodiscard]] int RawReceive(char* buffer, int size) override;

private:
    bool m_peerClosed = false;
};

// The FTP form of the download connection. It logs in (directly or through one of five proxy
// methods, chosen by ProxyMode), learns the size with SIZE, opens a passive data connection,
// restarts at RangeStart and retrieves the file; the worker then drains the data connection with
// ReadData. The control connection is the object's own socket; DataConnection is the second one.
//
// ProxyMode and the first command after connecting (host is URLParts.HostName, in brackets when
// it is an IPv6 address, plus ":" and the port when the port is neither 21 nor 0; name is
// UserName, or "anonymous"):
//   0  the server itself       (welcome 220) USER name
//   1  FTP proxy               (welcome 220) USER name@host
//   2  FTP proxy               (welcome 220) OPEN host
//   3  FTP proxy               (welcome 220) SITE host
//   4  FTP proxy               (welcome 220) SITE name@host
//   5  HTTP proxy, tunnelled   CONNECT host:port HTTP/1.1 (always with the port), see
//                              OpenProxyTunnel; the data connections go through the same proxy
//                              with CONNECT to the passive port, both with the proxy login
//
// Passive mode: PASV, whose reply can only name an IPv4 address, over an IPv4 control
// connection; EPSV, whose reply names only a port, over an IPv6 one (see EnterPassiveMode).
//
// SIZE and RETR name the file by the bytes of the URL's path: every percent escape is decoded to
// its byte (so a name in any code page, "%25" or a blank reaches the server as it is stored
// there). A path whose bytes would hold a CR, LF or NUL is refused before anything is sent.
//
// Threads: the object belongs to its worker thread; Abort() is the only call from another thread
// and ends waits on both connections. It stays in force on both until ClearAbort(): the data
// connection that RETR opens fails at once, and every later read of either connection returns
// at once. Failures are false results or reply code 0, never exceptions. Passwords never reach
// the log (a PASS command is logged as "PASS ****").
class TFtpSocket : public TDownSocket {
public:
    TFtpSocket();
    ~TFtpSocket() override;

    // The passive-mode data connection, owned. Its host and port come from the last PASV or EPSV
    // reply (see EnterPassiveMode).
    TFtpDataConnection DataConnection;
    // The last command line sent, with its line end (the password included: it is never logged).
    std::string Command;
    // The last reply received, all its lines with their line ends.
    std::string Reply;
    // The three-digit code that starts Reply; 0 when it starts with no code or nothing was read.
    std::int32_t ReplyCode = 0;

    // Replaces the control socket by a fresh connection (see TBaseSocket::Connect), dropping any
    // reply bytes still buffered from the previous one.
    [[nodiscard]] bool Connect() override;
    // Closes the data connection and the control connection.
    bool Disconnect() override;
    // Aborts the waits of the data connection, then of the control connection; both stay aborted
    // until ClearAbort().
    void Abort() override;
    // Clears the abort of the data connection and of the control connection.
    void ClearAbort() override;

    // ReplyCode.
    [[nodiscard]] int GetReplyCode() override;
    // The inherited SetURL; a URL without a port gets 21, and URLParts.Port := Port.
    void SetURL(const std::string& url) override;
    // Logon; TYPE I (its answer not required); SIZE and PASV or EPSV (both required); REST
    // RangeStart (its answer not required, so a server without REST serves from 0); RETR, which
    // opens the data connection. True when RETR answered 150 or 125. Starts a new count for
    // DataComplete(); ContentLength := FileSize (as SIZE gave it) - RangeStart when the size is
    // known and the restart was accepted, else -1. False, with nothing sent, when the path is
    // refused (see the class comment).
    [[nodiscard]] bool RequestData() override;
    // Whether the last RequestData's restart at RangeStart was accepted (always true for 0).
    // A server that refused it sends the file from byte 0, which must not be written at
    // RangeStart.
    bool RestartAccepted = false;
    // Logon, TYPE I, REST 0, SIZE, each required in this order. So a server that refuses REST
    // gives no size and CanResume() stays false. (TYPE I comes first because some servers refuse
    // REST in the ASCII type a session starts in.) False, with nothing sent, when the path is
    // refused.
    [[nodiscard]] bool QueryFileInfo() override;
    // Reads the data connection straight into `buffer`. 0 when it is not open. When the data ends
    // (a result below 1) the data connection is closed and the closing reply of the control
    // connection is read, unless the data connection is aborted (an Abort() since the last
    // ClearAbort()), which ends the read at once; the read's result is returned.
    [[nodiscard]] int ReadData(char* buffer, int size) override;
    // What the data connection already holds, without waiting; 0 when it is not open.
    [[nodiscard]] int ReadReadyData(char* buffer, int size) override;
    // What waits in the data connection.
    [[nodiscard]] std::int64_t BufferedDataBytes() override;
    // After ReadData returned less than 1: true when the server closed the data connection in
    // order, its closing reply was 226 or 250, and, when ContentLength is known, exactly that
    // many bytes came from ReadData and ReadReadyData since the last RequestData. False for a
    // 426, 451 or any other closing reply, no closing reply, a time-out, a reset or an abort.
    [[nodiscard]] bool DataComplete() const override;

    // Reads one reply into Reply and ReplyCode and logs it. A multi-line reply ("220-" ...) runs
    // to its last line ("220 "), however the server splits it over packets; bytes after a reply
    // are kept for the next call. When the connection ends or times out in the middle of a
    // reply, what arrived is the reply. False when nothing arrived, when not connected, or when a
    // line or the reply exceeds the limits of net/ftp_reply.h (the control connection is then
    // closed, since its stream can no longer be followed).
    [[nodiscard]] bool ReadReply();
    // Sends name + " " + argument (or name alone when argument is empty) with "\r\n", logs it
    // (a PASS command as "PASS ****\r\n"), and for RETR and LIST connects the data connection
    // after sending and before reading the reply. Returns ReplyCode, or 0 when not connected, when
    // name or argument holds a line break or NUL (the command is not sent: it would smuggle
    // another command to the server), when the line could not be sent whole, when the data
    // connection did not open (logged with its address, unless aborted), or when no reply was
    // read.
    [[nodiscard]] int SendCommand(const std::string& name, const std::string& argument);
    // USER, then PASS when USER answered 331. Uses `user` and `password` when user is not empty,
    // else UserName and Password, else anonymous with the password "guest@placeholder.test".
    // True when USER answered 230, or PASS answered 230.
    [[nodiscard]] bool Login(const std::string& user, const std::string& password);
    // PASS Password (the anonymous password when UserName is empty, matching the anonymous
    // name the proxy commands use then); true on 230.
    [[nodiscard]] bool SendPassword();
    // REST offset; true on 350.
    [[nodiscard]] bool Restart(std::int64_t offset);
    // TYPE type; true on 200.
    [[nodiscard]] bool SetTransferType(const std::string& type);
    // FileSize := -1; SIZE path; on 213 FileSize := the number of the reply (-1 when it is none
    // or does not fit). True on 213.
    [[nodiscard]] bool GetSize(const std::string& path);
    // Closes the data connection and asks for a passive data port; true when the data
    // connection now points at one.
    // Over IPv4 (the control peer is an IPv4 address, also one IPv4-mapped): PASV; on a 227
    // reply with six numbers the data connection goes to the announced port. The announced
    // address is used only when it is the address the control connection reached; otherwise the
    // data connection goes to the control connection's peer, so a server cannot direct the
    // client at a third host.
    // Over IPv6: EPSV (PASV cannot name an IPv6 address); on a 229 reply (see
    // ParseExtendedPassiveReply) the data connection goes to the control peer's address and the
    // announced port. A server that refuses EPSV fails the request, with the reason logged.
    // Through the HTTP tunnel (ProxyMode 5) the control peer is the proxy: EPSV when the URL's
    // host is an IPv6 literal, with the data port on that host; else PASV, whose announced
    // address is then the only route and is used as it is. The data connection then goes to
    // the proxy (Host, Port) and through its tunnel to that address and port (TunnelTarget).
    [[nodiscard]] bool EnterPassiveMode();
    // RETR path; true on 150 or 125. When FileSize is still -1, a "(N bytes)" hint in the reply
    // sets it.
    [[nodiscard]] bool Retrieve(const std::string& path);
    // Reads the welcome (220; not in mode 5, where the tunnel brings it), then logs in directly
    // (mode 0) or through the proxy (ProxyLogin). False when not connected.
    [[nodiscard]] bool Logon();
    // The login of ProxyMode 1 to 5 (see the table above). Modes 1 to 4: the mode's command;
    // 220 -> Login with the server credentials, 230 -> done, 331 -> SendPassword, 0 -> fail;
    // any other answer means the proxy wants its own login first: Login(ProxyUserName,
    // ProxyPassword), then the same command once more with the same rules (any other answer
    // then fails). Mode 5: the tunnel through the HTTP proxy (OpenProxyTunnel, with
    // ProxyUserName and ProxyPassword as its login), then the server's welcome must be 220,
    // then Login. A proxy that refuses the tunnel fails it at once: ReplyCode := the proxy's
    // status (407 when it wants a login), Reply := its answer, ProxyError := its reason.
    [[nodiscard]] bool ProxyLogin();

private:
    // Logs `logText` and sends `line` whole; false when not connected or not all of it went out.
    [[nodiscard]] bool SendLine(const std::string& line, const std::string& logText);
    // EPSV for EnterPassiveMode; the data connection goes to `host` and the announced port.
    [[nodiscard]] bool EnterExtendedPassiveMode(const std::string& host);
    // Opens the tunnel of mode 5 to `target` on the control connection; see ProxyLogin.
    [[nodiscard]] bool OpenControlTunnel(const std::string& target);
    // Points the data connection at `host` and `port`: directly, or through the HTTP proxy's
    // tunnel in mode 5.
    void SetDataTarget(const std::string& host, std::uint16_t port);
    // Reads the text that `findEnd` frames (see FindFtpReplyEnd) into Reply and ReplyCode and
    // logs it; leaves later bytes buffered. On an oversized text logs `overflowNote` and closes.
    [[nodiscard]] bool ReadFramed(long (*findEnd)(std::string_view), const char* overflowNote);
    // Receives more control-connection bytes into m_pending; false when none came.
    [[nodiscard]] bool ReceiveMore();
    // The host text of the proxy commands: HostName (an IPv6 address in brackets), plus ":port"
    // unless the port is 21 or 0.
    [[nodiscard]] std::string ProxyTarget() const;
    // Acts on the answer to a proxy command (220, 230, 331); `code` other than these is false.
    [[nodiscard]] bool FinishProxyLogin(int code);

    // The path SIZE and RETR name: the bytes of the URL's path (see the class comment). False,
    // logged, when they hold a line break or NUL.
    [[nodiscard]] bool RemotePath(std::string& path);

    // Bytes received on the control connection that belong to replies not read yet.
    std::string m_pending;
    // Data bytes handed out by ReadData and ReadReadyData since the last RequestData.
    std::int64_t m_dataBytes = 0;
    // The data of the last RequestData ended in order with a 226 or 250 closing reply.
    bool m_closedWell = false;
};
