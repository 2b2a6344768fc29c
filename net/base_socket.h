#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// The one TCP connection object of the system: a blocking-style IPv4 stream socket with a
// host-name cache, a time-out on every read and write wait, and an abort flag that lets another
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
// Layering: Receive() and Send() are the only operations that move bytes, and they reach the
// socket only through the protected RawReceive()/RawSend() and the readiness polls
// WaitReadable()/WaitWritable(). A TLS stream can later sit underneath by overriding those four
// (and Connect() for the handshake) without touching the protocol clients above.
class TBaseSocket {
public:
    TBaseSocket();
    // Calls TBaseSocket::Disconnect(). A descendant that overrides Disconnect() and needs its own
    // version to run at destruction calls it from its own destructor.
    virtual ~TBaseSocket();

    TBaseSocket(const TBaseSocket&) = delete;
    TBaseSocket& operator=(const TBaseSocket&) = delete;

    // Host name or dotted-decimal IPv4 address to connect to.
    std::string Host;
    // Cache: dotted-decimal address last resolved for `Host`; empty until the first successful
    // resolution, cleared by SetHost(). Later connects reuse it without a name lookup.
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

    // Host := host and forgets the cached Address; takes effect at the next Connect().
    void SetHost(const std::string& host);
    // Takes effect at the next Connect().
    void SetPort(std::uint16_t port);

    // Replaces the socket by a fresh one, resolves Host (once per SetHost, see Address) and
    // connects. The connect itself is waited for in 100 ms slices, at most Timeout div 100 of
    // them (at least one). It leaves `Aborted` as it is: while the flag is set, Connect() fails
    // at once (before the name lookup, and again after it), and an Abort() during the wait ends
    // it within a slice. Returns Connected. A name lookup in progress is not interrupted by
    // Abort(); the connect fails as soon as the lookup returns.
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

    // Waits for readability (see WaitRead) and then reads at most `size` bytes once. Returns the
    // count read (>= 1), 0 when the peer closed, the wait timed out or was aborted, and a
    // negative value on a socket error. Callers treat any result below 1 as the end of the
    // transfer.
    [[nodiscard]] virtual int Receive(char* buffer, int size);
    // Sends `length` bytes, waiting for writability before each part (see WaitWrite), as a
    // blocking send does. Returns the count sent: `length` on success, fewer when a wait timed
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

    // Dotted-decimal IPv4 address of the connected peer, empty when not connected. The FTP
    // client compares it with the address of a passive-mode reply.
    [[nodiscard]] std::string PeerAddress() const;

protected:
    // Creates a stream socket when Handle is -1. A failure is not reported here: the following
    // connect fails on the invalid handle.
    void CreateHandle();
    // Closes Handle unconditionally, Handle := -1, Connected := false, then CreateHandle(), so
    // every Connect() starts on a fresh socket.
    void ResetHandle();
    // Converts Address (or Host when Address is empty) as a dotted-decimal address; when that
    // gives no address (also for "255.255.255.255"), looks Host up by name. Fails when the
    // address is 0; on success stores its dotted-decimal text in Address.
    [[nodiscard]] bool ResolveAddress();
    // The system's host-name lookup (IPv4, thread-safe): the first address found, in network
    // byte order, or 0 when the name cannot be resolved. Virtual so that a descendant (or a
    // test) can supply its own resolver.
    [[nodiscard]] virtual std::uint32_t LookupHost(const std::string& name);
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
    // Waits for a non-blocking connect in progress to finish; true when it connected. Ends
    // false before any slice that starts with `Aborted` set.
    [[nodiscard]] bool WaitConnected();

    // Address filled by ResolveAddress(), network byte order.
    std::uint32_t m_sinAddr = 0;
};
