#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The one TCP connection object of the system: a blocking-style IPv6 or IPv4 stream socket with
// a host-name cache, a time-out on every read and write wait, and an abort flag that lets another
// thread end a wait early. The download connections derive from it; the FTP client also owns a
// plain one as its data connection. It does no protocol work, throws nothing and reports every
// failure through its results.
//
// Threads: the object belongs to one thread, which makes every call. The only call allowed from
// another thread is Abort(), which sets the atomic flag `Aborted`. The flag is sticky: from then
// on every wait of this object (connect, read, write) returns at once, until the owning thread
// calls ClearAbort(). A wait in progress notices it within its current 100 ms slice. So an
// Abort() is never lost, whichever moment between two waits it arrives at.
//
// Layering: ReadSome() (with Receive() and ReceiveReady() over it) and Send() move the bytes of
// the stream, through the protected RawReceive()/RawSend() or the TLS session, and the readiness
// polls WaitReadable()/WaitWritable(); the protocol clients above never see whether TLS is
// underneath. ReceiveHeader() reads a proxy's plain answer before any TLS starts.
class TTlsSession;

class TBaseSocket {
public:
    TBaseSocket();
    // Calls TBaseSocket::Disconnect(). A descendant that overrides Disconnect() and needs its own
    // version to run at destruction calls it from its own destructor.
    virtual ~TBaseSocket();

    TBaseSocket(const TBaseSocket&) = delete;
    TBaseSocket& operator=(const TBaseSocket&) = delete;

    // Host name, dotted-decimal IPv4 address, or IPv6 address (bare or in "[...]") to connect to.
    std::string Host;
    // Cache: the numeric address (dotted IPv4, or IPv6 without brackets) the last successful
    // Connect() reached for `Host`; empty until then, cleared by SetHost(). Later connects try it
    // first, without a name lookup; only when it fails is Host looked up for the others.
    std::string Address;
    // TCP port in host byte order; 0 until a descendant or the caller sets it.
    std::uint16_t Port = 0;
    // True after a successful Connect(); false after Disconnect(), a failed Connect(), and while
    // the handle is being replaced.
    bool Connected = false;
    // Set by Abort() from any thread, cleared only by ClearAbort(). While it is set, every wait
    // (connect, read, write) ends within a slice or fails at once, so the owner sees failures
    // until it clears the flag.
    std::atomic<bool> Aborted{false};
    // Socket descriptor, -1 when there is none. Its I/O goes through Receive()/Send() only.
    int Handle = -1;
    // Longest wait in milliseconds for readiness before a read or write gives up, in slices of
    // 100 ms (Timeout div 100 slices). Below 100 every Receive()/Send() returns 0 at once.
    std::int32_t Timeout = 60000;

    // The stream runs over TLS: Connect() makes the handshake after the TCP connect, checking
    // the server's certificate for TlsHost (the host of the URL; Host when empty). A failed
    // handshake fails the connect, and TlsError says why (the certificate check's own words).
    bool UseTls = false;
    std::string TlsHost;
    std::string TlsError;
    // Host := host and forgets the cached Address; takes effect at the next Connect().
    void SetHost(const std::string& host);
    // Takes effect at the next Connect().
    void SetPort(std::uint16_t port);

    // Closes the socket, then tries the addresses of Host in turn until one connects: the cached
    // Address first, then every address the lookup gives (IPv6 and IPv4 alike, in the
    // resolver's order, skipping one already tried). A literal address needs no lookup. Each
    // attempt makes a fresh socket of the address's family. All attempts together wait at most
    // Timeout div 100 slices of 100 ms (at least one), counted from the first attempt; each gets
    // what is left, so a refused address costs almost nothing and an unanswering one may use up
    // the rest. It leaves `Aborted` as it is: while the flag is set, Connect() fails at once
    // (before the name lookup, and again after it), and an Abort() during a wait ends the whole
    // connect within a slice. A name lookup in progress is not interrupted by Abort(); the
    // connect fails as soon as the lookup returns. On success Address := the address reached.
    // Returns Connected; after a failure Handle is -1.
    [[nodiscard]] virtual bool Connect();
    // Closes Handle (whatever it holds, also -1), Connected := false, Handle := -1. Returns true
    // when the close reported success, so false for an object that had no socket. Callers that
    // only want the socket gone may ignore the result.
    virtual bool Disconnect();
    // Sets `Aborted`. Safe from any thread. The flag stays set until ClearAbort(), so an Abort()
    // that arrives between two waits ends the next one at once.
    virtual void Abort();
    // Forgets an Abort(), so that the next connect and its waits run. Only the owning thread
    // calls it, before a connect it has decided to make, and then checks its own stop flag
    // (which the stopping thread sets before it calls Abort()): a stop that came before the
    // call ends the owner there, one that comes after it aborts the connect. Nothing else
    // clears the flag.
    virtual void ClearAbort();

    // What one read of the stream gave (see ReadSome).
    enum class TReadResult {
        Data,     // at least one byte: over TLS, of decrypted payload
        Closed,   // the peer ended the stream (over TLS: its close_notify, or the TCP end)
        Stalled,  // no byte arrived within Timeout, or the read was aborted; without waiting,
                  // nothing is there yet. The stream may go on.
        Failed,   // a socket or TLS error, a reset, or no socket
    };
    // One read of at most `size` bytes. With `wait` it waits, in 100 ms slices, until data
    // comes, and gives up (Stalled) only when no byte at all has arrived on the socket for
    // Timeout (Timeout div 100 slices; at once below 100), or on an abort (looked at before
    // every slice). Bytes that carry no data yet (part of a TLS record, a session ticket or
    // other TLS bookkeeping) are no empty read: they start the time-out afresh and never end
    // the read. Without `wait` it takes only what has already arrived, also after an abort.
    // `count` receives the bytes read.
    [[nodiscard]] TReadResult ReadSome(char* buffer, int size, bool wait, int& count);
    // ReadSome with waiting. Returns the count read (>= 1), 0 when the peer closed, the wait
    // timed out or was aborted, and a negative value on a socket error. Callers treat any
    // result below 1 as the end of the transfer.
    [[nodiscard]] virtual int Receive(char* buffer, int size);
    // Reads a header that ends with a blank line ("\r\n\r\n" or "\n\n"), such as an HTTP
    // proxy's answer, into `header` (blank line included), and never a byte past it: what
    // follows stays in the socket for the next read. Each wait is bounded by Timeout and ends
    // at an abort. Plain streams only (a proxy answers before any TLS starts). False, with what
    // arrived in `header`, on a time-out, abort, close or error, when TLS is active, and for a
    // header longer than kMaxConnectReply (net/ftp_reply.h).
    [[nodiscard]] bool ReceiveHeader(std::string& header);
    // Sends `length` bytes, waiting for writability before each part (see WaitWrite), as a
    // blocking send does; over TLS, for whatever the session needs (a write may have to read). Returns the count sent: `length` on success, fewer when a wait timed
    // out or was aborted part-way, 0 when nothing could be sent because of a time-out or an
    // abort, negative on a socket error before anything was sent. Callers treat any result
    // other than `length` as failure. Never raises SIGPIPE.
    [[nodiscard]] virtual int Send(const char* buffer, int length);
    // Reads at most `size` bytes that have already arrived, without waiting, also after an
    // Abort() (so that a stopped transfer can keep what is in flight). Returns the count (>= 1),
    // or 0 when nothing is there, the peer closed or the socket failed.
    [[nodiscard]] int ReceiveReady(char* buffer, int size);
    // Bytes that have arrived and wait in the socket to be read; 0 when there is no socket.
    [[nodiscard]] std::int64_t ReceivedNotRead() const;

    // The time-out loop: polls in 100 ms slices until the socket is readable (writable),
    // `Aborted` is set, or Timeout div 100 slices have passed. `Aborted` is looked at before
    // every slice, so a wait that starts with it set returns false without polling. Returns
    // true only when the socket became ready; false at once when Timeout is below 100.
    [[nodiscard]] bool WaitRead();
    [[nodiscard]] bool WaitWrite();

    // Numeric address of the connected peer: dotted IPv4, or IPv6 without brackets (an
    // IPv4-mapped IPv6 address is shown as the IPv4 address); empty when not connected. The FTP
    // client sends its data connection there.
    // Starts TLS on the connected socket for `hostName` (after a proxy's tunnel is open), with
    // the waits of this object. False, with TlsError set, when the handshake fails or a wait
    // ends first.
    [[nodiscard]] bool StartTls(const std::string& hostName);
    // Whether the stream is TLS now, and whether the server ended it with its close_notify (a
    // TLS stream that just stops may have been cut by anyone on the way).
    [[nodiscard]] bool TlsActive() const { return m_tls != nullptr; }
    [[nodiscard]] bool TlsClosedCleanly() const;
    [[nodiscard]] std::string PeerAddress() const;

protected:
    // Creates a stream socket of `family` (AF_INET6 or AF_INET) when Handle is -1. A failure
    // leaves Handle at -1.
    void CreateHandle(int family);
    // Closes Handle unconditionally, Handle := -1, Connected := false. Connect() calls it before
    // every attempt, so each attempt starts on a fresh socket of the family it needs.
    void ResetHandle();
    // The addresses to try for Host: a literal address (IPv4 as the classic dotted forms,
    // except the all-ones "no address" value; IPv6 bare or in brackets) as it stands, anything
    // else through LookupHost(). Numeric texts, duplicates and unspecified addresses (0.0.0.0,
    // ::) removed; empty when there is none.
    [[nodiscard]] std::vector<std::string> HostAddresses();
    // The system's host-name lookup (getaddrinfo, IPv6 and IPv4, thread-safe): every address of
    // `name` as numeric text (dotted IPv4, or IPv6 without brackets), in the resolver's order;
    // empty when the name cannot be resolved. Virtual so that a descendant (or a test) can
    // supply its own resolver.
    [[nodiscard]] virtual std::vector<std::string> LookupHost(const std::string& name);
    // One readiness poll of Handle of at most `ms` milliseconds; a poll error counts as not
    // ready. A TLS layer overrides WaitReadable() to report data it has already decrypted.
    [[nodiscard]] virtual bool WaitReadable(int ms);
    [[nodiscard]] virtual bool WaitWritable(int ms);
    // One non-blocking read/write on Handle, after the wait said it is ready. Result as recv and
    // send give it (negative on error).
    [[nodiscard]] virtual int RawReceive(char* buffer, int size);
    [[nodiscard]] virtual int RawSend(const char* buffer, int length);

private:
    // Polls for readability or writability in the sliced loop described at WaitRead().
    [[nodiscard]] bool WaitLoop(bool forWrite);
    // One connect attempt to the numeric `address` on a fresh socket, waited for until
    // `deadline`; true when it connected. The socket stays in Handle only on success.
    [[nodiscard]] bool TryAddress(const std::string& address,
                                  std::chrono::steady_clock::time_point deadline);
    // Waits for a non-blocking connect in progress to finish, in slices of at most 100 ms until
    // `deadline`; true when it connected. Ends false before any slice that
    // starts with `Aborted` set.
    [[nodiscard]] bool WaitConnected(std::chrono::steady_clock::time_point deadline);
    // Ends the TLS session of the socket being closed (a close_notify when it can be sent).
    void EndTls();
    std::unique_ptr<TTlsSession> m_tls;
};
