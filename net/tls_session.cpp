#include "net/tls_session.h"

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <system_error>

#include <sys/socket.h>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

// The socket as the TLS library's I/O callbacks see it.
struct TTlsSocketState {
    int fd = -1;
    bool eof = false;   // recv returned 0: the peer closed its sending side
    int lastErrno = 0;  // errno of the last failed recv/send other than "would block"
    std::uint64_t received = 0;  // bytes taken from the socket so far
};

namespace {

// Enough for a certificate chain that arrives a few bytes per wait; a peer that needs more
// is not worth waiting for.
constexpr int kMaxHandshakeSteps = 1 << 16;

// The library's own socket I/O writes with write(), which raises SIGPIPE on a connection the
// peer has reset and would end the whole program. These callbacks use send/recv with
// MSG_NOSIGNAL and never block, whatever the descriptor's flags.
int SocketWrite(BIO* bio, const char* data, int length)
{
    auto* state = static_cast<TTlsSocketState*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const ssize_t n =
        send(state->fd, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0)
        return static_cast<int>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        BIO_set_retry_write(bio);
    else
        state->lastErrno = errno;
    return -1;
}

int SocketRead(BIO* bio, char* data, int size)
{
    auto* state = static_cast<TTlsSocketState*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const ssize_t n = recv(state->fd, data, static_cast<size_t>(size), MSG_DONTWAIT);
    if (n > 0) {
        state->received += static_cast<std::uint64_t>(n);
        return static_cast<int>(n);
    }
    if (n == 0) {
        state->eof = true;
        return 0;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        BIO_set_retry_read(bio);
    else
        state->lastErrno = errno;
    return -1;
}

long SocketCtrl(BIO* /*bio*/, int command, long /*number*/, void* /*pointer*/)
{
    // Nothing is buffered here, so a flush has nothing to do; every other request (kernel TLS,
    // pending counts, duplication) is answered "not supported".
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

// The process-wide client context: made once, never freed (sessions may end at any time up to
// process exit).
struct TClientContext {
    SSL_CTX* ctx = nullptr;
    BIO_METHOD* socketMethod = nullptr;
    std::string error;  // why ctx is null
};

// Guards changes of the context's trust store against sessions being created.
std::mutex g_contextMutex;

std::string LastTlsErrorText()
{
    const unsigned long code = ERR_peek_last_error();
    if (code == 0)
        return {};
    if (const char* reason = ERR_reason_error_string(code))
        return reason;
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof(text));
    return text;
}

TClientContext& Context()
{
    static TClientContext context;
    static std::once_flag once;
    std::call_once(once, [] {
        ERR_clear_error();
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        if (ctx == nullptr) {
            context.error = LastTlsErrorText();
            return;
        }
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        // Without the system store only CAs added by AddTrustedCaFile are trusted, and every
        // other server fails its verification with a clear reason; so this is not fatal.
        SSL_CTX_set_default_verify_paths(ctx);
        BIO_METHOD* method =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "quillmoth socket");
        if (method == nullptr) {
            context.error = LastTlsErrorText();
            SSL_CTX_free(ctx);
            return;
        }
        BIO_meth_set_write(method, SocketWrite);
        BIO_meth_set_read(method, SocketRead);
        BIO_meth_set_ctrl(method, SocketCtrl);
        context.ctx = ctx;
        context.socketMethod = method;
        ERR_clear_error();
    });
    return context;
}

}  // namespace

void TTlsSession::ThreadDone()
{
    OPENSSL_thread_stop();
}

bool TTlsSession::AddTrustedCaFile(const std::string& pemPath, std::string* why)
{
    TClientContext& context = Context();
    std::scoped_lock lock(g_contextMutex);
    if (context.ctx == nullptr) {
        if (why != nullptr)
            *why = "TLS 初始化失败：" + context.error;
        return false;
    }
    ERR_clear_error();
    if (SSL_CTX_load_verify_locations(context.ctx, pemPath.c_str(), nullptr) == 1)
        return true;
    if (why != nullptr)
        *why = "无法读取 CA 证书 " + pemPath + "：" + LastTlsErrorText();
    ERR_clear_error();
    return false;
}

TTlsSession::TTlsSession(int fd, const std::string& hostName)
    : m_socket(std::make_unique<TTlsSocketState>())
{
    m_socket->fd = fd;
    TClientContext& context = Context();
    if (context.ctx == nullptr) {
        m_failed = true;
        m_error = "TLS 初始化失败：" + context.error;
        return;
    }
    std::string host = hostName;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.empty()) {
        m_failed = true;
        m_error = "TLS 握手失败：no host name to verify the certificate against";
        return;
    }
    ERR_clear_error();
    {
        std::scoped_lock lock(g_contextMutex);
        m_ssl = SSL_new(context.ctx);
    }
    BIO* bio = m_ssl != nullptr ? BIO_new(context.socketMethod) : nullptr;
    if (bio == nullptr) {
        Fail("TLS 初始化失败：");
        return;
    }
    BIO_set_data(bio, m_socket.get());
    BIO_set_init(bio, 1);
    SSL_set_bio(m_ssl, bio, bio);  // m_ssl owns the BIO from here
    SSL_set_connect_state(m_ssl);
    // A partial write lets the caller's send loop make progress record by record; the moving
    // buffer allows it to retry from its own (possibly re-pointed) buffer after a wait.
    SSL_set_mode(m_ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // An address literal is checked against the certificate's IP entries and sent without SNI
    // (which may carry only DNS names); anything else is a name.
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), host.c_str()) != 1) {
        SSL_set_hostflags(m_ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // SSL_set_tlsext_host_name() spelled out: the macro hides a C cast.
        if (SSL_set1_host(m_ssl, host.c_str()) != 1 ||
            SSL_ctrl(m_ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                     const_cast<char*>(host.c_str())) != 1) {
            Fail("TLS 初始化失败：");
            return;
        }
    }
    ERR_clear_error();
}

TTlsSession::~TTlsSession()
{
    SSL_free(m_ssl);  // also frees the BIO; m_socket is still alive here
}

TTlsStep TTlsSession::Handshake()
{
    if (m_failed || m_ssl == nullptr)
        return TTlsStep::Error;
    if (m_handshakeDone)
        return TTlsStep::Done;
    ERR_clear_error();
    m_socket->lastErrno = 0;
    const int result = SSL_do_handshake(m_ssl);
    if (result == 1) {
        m_handshakeDone = true;
        return TTlsStep::Done;
    }
    const int error = SSL_get_error(m_ssl, result);
    if (error == SSL_ERROR_WANT_READ)
        return TTlsStep::WantRead;
    if (error == SSL_ERROR_WANT_WRITE)
        return TTlsStep::WantWrite;
    // With verification on, a certificate the verifier refuses ends the handshake at once, so a
    // verify result other than OK is the cause, and its text is far clearer than the alert.
    const long verify = SSL_get_verify_result(m_ssl);
    if (verify != X509_V_OK) {
        m_failed = true;
        m_error = std::string("证书验证失败：") + X509_verify_cert_error_string(verify);
        ERR_clear_error();
    } else if (ConnectionCut(error)) {
        // The connection ended under the handshake (a front that drops it, a reset): nothing
        // is known about the server's TLS, and a new connection may well succeed.
        Fail("TLS 连接中断：");
    } else {
        Fail("TLS 握手失败：");
    }
    return TTlsStep::Error;
}

int TTlsSession::Read(char* buffer, int size, TTlsStep& step)
{
    if (m_ended) {
        step = TTlsStep::Closed;
        return 0;
    }
    if (m_failed || !m_handshakeDone) {
        step = TTlsStep::Error;
        if (m_error.empty())
            m_error = "TLS 读取失败：handshake not completed";
        return -1;
    }
    if (size <= 0) {
        step = TTlsStep::Done;
        return 0;
    }
    ERR_clear_error();
    m_socket->lastErrno = 0;
    const int n = SSL_read(m_ssl, buffer, size);
    if (n > 0) {
        step = TTlsStep::Done;
        return n;
    }
    step = StepOf(n, "TLS 读取失败：");
    return step == TTlsStep::Error ? -1 : 0;
}

int TTlsSession::Write(const char* buffer, int length, TTlsStep& step)
{
    if (m_ended) {
        step = TTlsStep::Closed;
        return -1;
    }
    if (m_failed || !m_handshakeDone) {
        step = TTlsStep::Error;
        if (m_error.empty())
            m_error = "TLS 发送失败：handshake not completed";
        return -1;
    }
    if (length <= 0) {
        step = TTlsStep::Done;
        return 0;
    }
    ERR_clear_error();
    m_socket->lastErrno = 0;
    const int n = SSL_write(m_ssl, buffer, length);
    if (n > 0) {
        step = TTlsStep::Done;
        return n;
    }
    step = StepOf(n, "TLS 发送失败：");
    return step == TTlsStep::WantRead || step == TTlsStep::WantWrite ? 0 : -1;
}

bool TTlsSession::Pending() const
{
    return m_ssl != nullptr && !m_failed && SSL_pending(m_ssl) > 0;
}

void TTlsSession::Shutdown()
{
    // After a fatal error or a stream cut without close_notify the library forbids a shutdown;
    // before the handshake there is nothing to close. After the peer's close_notify this sends
    // the answer to it.
    if (m_ssl == nullptr || m_failed || !m_handshakeDone)
        return;
    ERR_clear_error();
    SSL_shutdown(m_ssl);  // one try: a full socket buffer means no close_notify, which is fine
    ERR_clear_error();
}

std::uint64_t TTlsSession::BytesReceived() const
{
    return m_socket->received;
}

bool TTlsSession::ConnectionCut(int sslError) const
{
    if (sslError == SSL_ERROR_SYSCALL || m_socket->lastErrno != 0)
        return true;  // the socket failed (a reset) or ended where the library wanted more
    const unsigned long code = ERR_peek_last_error();
    if (code == 0)
        return m_socket->eof;
    return ERR_GET_LIB(code) == ERR_LIB_SSL &&
           ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

bool TTlsSession::PeerClosedCleanly() const
{
    return m_ssl != nullptr && (SSL_get_shutdown(m_ssl) & SSL_RECEIVED_SHUTDOWN) != 0;
}

void TTlsSession::Fail(const std::string& what)
{
    m_failed = true;
    std::string reason = LastTlsErrorText();
    if (reason.empty() && m_socket->lastErrno != 0)
        reason = std::error_code(m_socket->lastErrno, std::system_category()).message();
    if (reason.empty())
        reason = m_socket->eof ? "connection closed by peer" : "unknown error";
    m_error = what + reason;
    ERR_clear_error();
}

TTlsStep TTlsSession::StepOf(int result, const char* context)
{
    switch (SSL_get_error(m_ssl, result)) {
    case SSL_ERROR_WANT_READ: return TTlsStep::WantRead;
    case SSL_ERROR_WANT_WRITE: return TTlsStep::WantWrite;
    case SSL_ERROR_ZERO_RETURN:  // close_notify
        m_ended = true;
        return TTlsStep::Closed;
    default: break;
    }
    if (m_socket->eof && m_socket->lastErrno == 0) {
        // The TCP stream ended without close_notify: an end for the caller, who decides by the
        // announced length whether it was a cut. The library allows no shutdown after it.
        m_ended = true;
        m_failed = true;
        ERR_clear_error();
        return TTlsStep::Closed;
    }
    Fail(context);
    return TTlsStep::Error;
}

bool RunHandshake(TTlsSession& session, const std::function<bool(bool wantWrite)>& wait)
{
    for (int steps = 0; steps < kMaxHandshakeSteps; ++steps) {
        switch (session.Handshake()) {
        case TTlsStep::Done: return true;
        case TTlsStep::WantRead:
            if (!wait(false))
                return false;
            break;
        case TTlsStep::WantWrite:
            if (!wait(true))
                return false;
            break;
        case TTlsStep::Closed:
        case TTlsStep::Error: return false;
        }
    }
    return false;
}
