#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct ssl_st;
struct TTlsSocketState;

// What a non-blocking TLS step needs before it can go on.
enum class TTlsStep {
    Done,       // the step finished (handshake complete, bytes read or written)
    WantRead,   // wait until the socket is readable, then repeat the same call
    WantWrite,  // wait until the socket is writable, then repeat the same call
    Closed,     // the peer ended the stream (see PeerClosedCleanly)
    Error,      // the session failed; Error() says why; it cannot be used further
};

// A TLS client over an already connected, non-blocking TCP socket. The session never waits:
// every call makes one step and says what it needs next, so the owner of the socket keeps its
// own bounded, abortable waits between the steps. The socket stays the caller's: the session
// neither closes it nor changes its flags, and it must outlive the session.
//
// The peer's certificate is always verified against the system's CA store (plus the files given
// to AddTrustedCaFile), and its name against the host the caller connected to; there is no way
// to turn that off. TLS 1.2 is the oldest version offered.
//
// Threads: a session belongs to the thread that uses its socket. Distinct sessions may be used
// on distinct threads at the same time.
class TTlsSession {
public:
    // `hostName` is the name or address the connection was made for, as it appears in the URL:
    // a DNS name (sent as SNI and matched against the certificate's names), a dotted IPv4
    // address or an IPv6 address with or without "[...]" (matched against the certificate's IP
    // entries, no SNI). An empty name makes the handshake fail. A failure to set the session up
    // is reported by the first Handshake().
    TTlsSession(int fd, const std::string& hostName);
    // Frees the TLS state without sending anything; call Shutdown() first for a polite close.
    ~TTlsSession();
    TTlsSession(const TTlsSession&) = delete;
    TTlsSession& operator=(const TTlsSession&) = delete;

    // Trusts the CA certificate(s) in the PEM file `pemPath` for every later session of the
    // process, besides the system store. Meant for start-up (a command-line CA option) and
    // tests: call it before sessions are made; a session already verifying may or may not see
    // the new CA. Safe from any thread. False, with the reason in `*why` (when not null), when
    // the file holds no readable certificate.
    [[nodiscard]] static bool AddTrustedCaFile(const std::string& pemPath, std::string* why);
    // Frees what the TLS library keeps for the calling thread. A thread that used sessions calls
    // it before it says it is done, so that nothing of it runs after the process may have begun
    // its exit (the library's own clean-up at thread exit would race the one at process exit).
    static void ThreadDone();

    // One step of the client handshake. Done once it has completed (also on every later call);
    // WantRead/WantWrite to be repeated after the wait; Error when it failed, including a peer
    // that closed during the handshake. Never returns Closed.
    [[nodiscard]] TTlsStep Handshake();
    // Reads at most `size` decrypted bytes. Returns the count (>= 1) with `step` Done; 0 with
    // WantRead/WantWrite (nothing yet: wait and call again), or Closed (the stream ended); -1
    // with Error (also before the handshake has completed). A `size` below 1 gives 0 with Done.
    [[nodiscard]] int Read(char* buffer, int size, TTlsStep& step);
    // Encrypts and sends up to `length` bytes. Returns the count taken (>= 1, possibly fewer
    // than `length`) with Done; 0 with WantRead/WantWrite: wait and call again with the same
    // bytes (at least the same count, from the same position); -1 with Error or Closed.
    [[nodiscard]] int Write(const char* buffer, int length, TTlsStep& step);
    // True when decrypted bytes wait inside the session. The socket may then be silent although
    // Read() would return data at once, so a readiness wait must report "readable" without
    // polling the socket.
    [[nodiscard]] bool Pending() const;
    // Sends close_notify if it can without waiting; nothing when the session failed or never
    // completed its handshake. The caller closes the socket afterwards.
    void Shutdown();
    // The reason of the last failure, empty while there is none. A certificate that fails
    // verification gives "证书验证失败：" and the verifier's text (for example "unable to get
    // local issuer certificate", "hostname mismatch", "IP address mismatch"); a connection
    // that ended or was reset during the handshake "TLS 连接中断：" and what happened
    // ("connection closed by peer", the socket's error text); every other handshake failure
    // (no TLS version or cipher in common, an alert, a peer that speaks no TLS) "TLS 握手失败："
    // and the TLS library's reason. Only the first and the last say something about the server
    // that a new connection would not change.
    [[nodiscard]] std::string Error() const { return m_error; }
    // True once the peer has sent close_notify. A Closed read without it means the connection
    // was cut (or the peer did not bother); either way a body shorter than its announced
    // length is a cut transfer.
    [[nodiscard]] bool PeerClosedCleanly() const;
    // Bytes the session has taken from the socket so far, TLS framing included. A read that
    // gives no data yet (part of a record, a session ticket) may still have taken some: the
    // link is alive.
    [[nodiscard]] std::uint64_t BytesReceived() const;

private:
    // Whether a failed handshake step (`sslError` from SSL_get_error) failed because the
    // connection ended or broke rather than because of what the server said.
    [[nodiscard]] bool ConnectionCut(int sslError) const;
    // Fills m_error from the current TLS error and the socket state; `what` is the prefix.
    void Fail(const std::string& what);
    // Maps a failed SSL_read/SSL_write/SSL_do_handshake result to a step; `context` names the
    // operation for the message.
    TTlsStep StepOf(int result, const char* context);

    // The socket as the TLS library's I/O sees it (descriptor, end of stream, last errno).
    std::unique_ptr<TTlsSocketState> m_socket;
    ssl_st* m_ssl = nullptr;
    std::string m_error;
    bool m_handshakeDone = false;
    // A fatal failure, or a stream cut without close_notify: no TLS call but SSL_free may follow.
    bool m_failed = false;
    // The stream ended (close_notify or a cut); reads give Closed from then on.
    bool m_ended = false;
};

// Drives `session` through its handshake, calling `wait(wantWrite)` whenever it needs the socket
// readable (false) or writable (true). `wait` returns false on time-out or abort, which ends the
// handshake with false and leaves session.Error() empty. Returns true when the handshake
// completed; false with session.Error() set when it failed. The number of steps is bounded.
[[nodiscard]] bool RunHandshake(TTlsSession& session,
                                const std::function<bool(bool wantWrite)>& wait);
