#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/down_socket.h"
#include "net/http_parse.h"

// The HTTP/1.1 download connection. For the worker it does three things: a probe that learns a
// file's size, type, date and whether the server honours byte ranges (QueryFileInfo); a ranged
// GET whose body the worker then reads (RequestData, ReadData); and redirect following.
//
// Only a real answer is file data: interim answers (1xx) are read past, redirects are followed,
// and every status other than 200 and a 206 that fits the range asked fails the request, so no
// error, redirect or interim page ever reaches the file. The body ends where its framing says
// (Content-Length, the last chunk, or the server's orderly close without either) and ReadData
// hands out nothing beyond that end. A chunked body is decoded inside ReadData as it arrives: the
// caller sees the payload only, never the chunk framing, so it must not run DecodeChunkedFile
// (net/http_parse.h) over what it stored. DataComplete() says afterwards whether the body ended
// as announced or was cut.
//
// The response header is read in bulk; body bytes that arrive with it are handed out by ReadData
// first, after which a body without chunk framing is read straight from the socket into the
// caller's buffer (at most up to its Content-Length), and a chunked one through the header
// buffer and the decoder.
//
// What goes where: the Authorization header only to the origin (scheme, host, port) the
// credentials belong to (see TDownSocket::SetUserName), never to another host a redirect leads
// to; Proxy-Authorization only to the proxy; the request target never carries the URL's
// user:password or its fragment. The log sees credentials and cookie values masked.
class THttpSocket : public TDownSocket {
public:
    THttpSocket();
    ~THttpSocket() override;

    // The complete request text last built (request line, headers, blank line).
    std::string Request;
    // The raw response header last read, up to and including the second carriage return of the
    // closing blank line.
    std::string ResponseHeader;
    // Cookie text sent with the last request, or the last Set-Cookie value received.
    std::string Cookie;
    // The longest probe body read so that the probe's connection can be used again.
    static constexpr int kMaxProbeBody = 64;

    // Status code of the last response; 0 when none was read or its status line held no number.
    std::int32_t StatusCode = 0;
    // Redirects followed in the current request chain; back to 0 on the first answer that is no
    // redirect and on a transport failure.
    std::int32_t RedirectCount = 0;
    // The response header, one line per entry, the first ":" of each line replaced by "=".
    std::vector<std::string> Headers;
    // The file name the accepted answer (200 or 206) of the last request gave in its
    // Content-Disposition, made safe as a local name (CleanServerFileName); empty when it gave
    // none or the last request was not accepted. Set by RequestData and QueryFileInfo.
    std::string DispositionFileName;
    // True when the last response header did not end within kMaxResponseHeader bytes: the
    // request failed with StatusCode 0 and trying again would meet the same header.
    bool HeaderTooLong = false;

    // Requests ask the server to keep the connection (no "Connection: close"), so that one
    // whose answer was read to its announced end can carry the next request (KeptAlive). The
    // probe always asks.
    bool KeepConnection = false;

    // StatusCode.
    [[nodiscard]] int GetReplyCode() override;
    // The inherited SetURL; a URL without a port gets 80.
    void SetURL(const std::string& url) override;
    // Sends the GET for the current URL and range and reads the response header (interim 1xx
    // answers read past), following 301, 302, 303, 307 and 308 answers (at most 10 in a chain; a
    // relative Location is resolved against URL; every request is a GET, so a 303 is followed
    // like the others). True only for an answer that carries the file: 200, or 206 with a
    // Content-Range that starts where the body belongs (at RangeStart when a range was asked,
    // at byte 0 when none was). Then ContentLength is the body's Content-Length (-1 when it has
    // none, an unreadable one, or chunk framing) and ReadData hands out the body.
    // False, with the code left in StatusCode, for every other status: 0 (unreadable status
    // line), 101, 204, any other 3xx, 4xx and 5xx; StatusCode is also 0 when sending or
    // reading the header fails. False as well for an 11th redirect, a redirect without
    // Location, a redirect to a scheme other than HTTP and FTP (URL unchanged), and a redirect
    // to FTP (URL changed, so the worker can switch protocol); for an answer whose body would
    // land at the wrong place of the file (a range after byte 0 answered without a
    // Content-Range, or one with another first byte); and for a ranged answer (a range asked,
    // or a 206) whose Content-Encoding is other than identity, or whose Transfer-Encoding holds
    // a coding other than chunked: such bytes cannot be placed at file offsets. A whole-file
    // 200 is taken whatever its Content-Encoding.
    [[nodiscard]] bool RequestData() override;
    // The probe: asks for bytes 0-15 and learns ContentType, TransferEncoding, FileDate and,
    // from Content-Range only, FileSize. True when the answer carried a usable Content-Range
    // (its total fits in 63 bits, see ParseContentRangeValue); FileSize stays -1 otherwise.
    // Also true for the answer 416 with Content-Range "bytes */0" (the file is empty):
    // FileSize := 0, StatusCode stays 416.
    // RangeStart and RangeEnd keep their values. The probe asks the server to keep the
    // connection: when its answer is a 206 whose small body (at most kMaxProbeBody bytes) can be
    // read to its announced end, that body is read into ProbeBody and KeptAlive() tells whether
    // the connection may carry the next request. Either way the connection stays open and
    // ReadData hands out the probe's body.
    [[nodiscard]] bool QueryFileInfo() override;
    // Whether the probe asks for a range (its first bytes); false for a server that refuses
    // ranged requests outright, which is then asked for the file as a whole.
    bool RangedProbe = true;
    // Whether the connection of the last request may carry the next one: the request asked to
    // keep it (the probe, or KeepConnection), the server answered HTTP/1.1 without "Connection:
    // close" (or HTTP/1.0 with "Connection: keep-alive"), the body was read to its announced
    // end with nothing after it, no proxy is in between, no request was made since, and nothing
    // (neither a close nor stray bytes) has arrived since. A server
    // may still close it at any moment: a request on it that gets no answer is to be sent again
    // on a fresh connection.
    [[nodiscard]] bool KeptAlive();
    // The body of the last probe's answer when it was read to its end (see QueryFileInfo): the
    // file's bytes from 0 as its Content-Range gives them; empty otherwise.
    std::string ProbeBody;
    // True when the last probe learned a usable size: its answer has a non-empty Content-Range
    // and FileSize is above 0. A total of "*", one too large for FileSize, or an empty file
    // leave it false, so the worker fetches the file as a single stream.
    [[nodiscard]] bool CanResume() override;
    // Payload of the accepted answer's body: bytes that arrived with the header first, then from
    // the socket; a chunked body decoded. Never a byte past the body's end: 0 once it ended
    // (all of Content-Length handed out, the last chunk and trailer read, the server closed),
    // on a time-out or abort, after a socket error or malformed chunk framing, and when the
    // last request did not succeed.
    [[nodiscard]] int ReadData(char* buffer, int size) override;
    // As ReadData, but only what has already arrived, without waiting; 0 when nothing has.
    [[nodiscard]] int ReadReadyData(char* buffer, int size) override;
    // Body bytes buffered from the header read, plus what waits in the socket.
    [[nodiscard]] std::int64_t BufferedDataBytes() override;
    // True once the body of the last successful request ended as announced: all Content-Length
    // bytes handed out; the last chunk and the blank line after its trailer read; or, for a
    // body with neither, the server closed the connection in order. False until then, and for
    // a body cut by a close, a reset, an error or malformed framing. A time-out or abort leaves
    // it false without ending the body, so ReadReadyData can still collect what arrived.
    [[nodiscard]] bool DataComplete() const override;
    // Also drop body bytes still buffered from the last header read.
    // Connects to the server or the proxy; for an https address, with TLS to the server (through
    // the proxy's CONNECT tunnel when there is a proxy). TlsError says why TLS failed.
    [[nodiscard]] bool ConnectServer() override;
    [[nodiscard]] bool Connect() override;
    bool Disconnect() override;

    // The value of the first header line whose name equals `name` without regard to letter
    // case, blanks and control characters trimmed; empty when there is none.
    [[nodiscard]] std::string GetHeader(const std::string& name) const;

    // Builds Request and sends it in full. False when not connected or not every byte went out.
    [[nodiscard]] bool SendRequest();
    // Reads the response header (at most kMaxResponseHeader bytes, closing blank line included)
    // into ResponseHeader and Headers, sets StatusCode and stores a Set-Cookie value. Interim
    // answers (1xx other than 101) are logged and read past, also when they arrived in the same
    // read as what follows; the header after them is the answer. False when not connected, on a
    // time-out, abort or close before the header ended, for a longer header and after too many
    // interim answers; ResponseHeader and Headers are then empty and StatusCode 0. A header that
    // does not end within the limit sets HeaderTooLong and logs "响应头太长".
    [[nodiscard]] bool ReadResponseHeader();
    // StatusCode := the code of ResponseHeader's status line, 0 when it holds none.
    void ParseStatusCode();
    // The Content-Range header as first byte, last byte and total size. False when it is
    // missing or unreadable (see ParseContentRangeValue).
    [[nodiscard]] bool ParseContentRange(std::int64_t& first, std::int64_t& last,
                                         std::int64_t& total) const;
    // The Last-Modified date, taken as local time; the current local date and time when there
    // is none or it cannot be read.
    [[nodiscard]] TDateTime GetLastModified() const;

private:
    // The request target: the path and query of URL as written (escapes kept), canonical form,
    // without the fragment; with `absolute`, scheme and host (without user:password) in front.
    [[nodiscard]] std::string RequestTarget(bool absolute) const;
    // 443 for https, 80 for http.
    [[nodiscard]] int DefaultPort() const;
    // Asks the proxy for a tunnel to the server (OpenProxyTunnel) and starts TLS in it. A
    // refusal leaves the proxy's status in StatusCode and its reason in ProxyError.
    [[nodiscard]] bool OpenTunnel();
    // True when the credentials may go with a request for the current URL.
    [[nodiscard]] bool CredentialsFitURL();
    // True when the body of the last answer starts at RangeStart.
    [[nodiscard]] bool AnswerFitsRange() const;
    // Whether the final answer of a request carries the file (see RequestData); when it does,
    // sets up how its body ends and ContentLength.
    [[nodiscard]] bool AcceptAnswer();
    // Reads one header block: the pending bytes first, then the socket. On success the block
    // fills m_buffer up to `end` (its closing line feed included) and what follows is pending.
    // On failure nothing is pending.
    [[nodiscard]] bool ReadHeaderBlock(std::size_t& end);
    void DropPending();
    // Forgets the body of the last answer: none to hand out, not complete, ContentLength -1.
    void ResetBody();
    void EndBody(bool complete);
    // After an accepted probe answer: reads its body into ProbeBody when it is small and ends as
    // announced, and decides whether the connection may be used again.
    void FinishProbe();
    // Whether the last answer lets the connection stay open: HTTP/1.1 without the "close"
    // token in Connection, or HTTP/1.0 with "keep-alive".
    [[nodiscard]] bool AnswerKeepsConnection() const;

    // Outcome of one raw read.
    enum class TRawRead {
        Data,     // bytes arrived
        Closed,   // the server closed in order
        Stalled,  // nothing arrived: the wait timed out or was aborted, or (without waiting)
                  // nothing is there yet; the body may go on
        Failed,   // a socket error, a reset, or no connection
    };
    // One read of raw body bytes: pending bytes first, then one ReadSome of the socket, which
    // with `wait` gives up only when no byte has arrived for Timeout (TLS bookkeeping counts as
    // arrival). `count` receives the bytes read.
    [[nodiscard]] TRawRead ReadRaw(char* buffer, int size, bool wait, int& count);
    // ReadData (`wait`) and ReadReadyData: the body rules for every kind of body.
    [[nodiscard]] int ReadBody(char* buffer, int size, bool wait);
    [[nodiscard]] int ReadChunked(char* buffer, int size, bool wait);

    // How the body of the accepted answer ends.
    enum class TBodyKind {
        None,        // no answer accepted: there is nothing to hand out
        Length,      // after Content-Length bytes (m_bodyLeft still to come)
        Chunked,     // at the last chunk (m_chunks)
        UntilClose,  // at the server's orderly close
    };

    // Header reads land here; the bytes after the header (m_pendingBegin to m_pendingEnd) are
    // body bytes for ReadData. Raw bytes of a chunked body pass through it as well.
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_pendingBegin = 0;
    std::size_t m_pendingEnd = 0;
    TBodyKind m_bodyKind = TBodyKind::None;
    std::int64_t m_bodyLeft = 0;
    TChunkDecoder m_chunks;
    // The body has ended (ReadData hands out nothing more); m_bodyComplete says whether it
    // ended as announced.
    bool m_bodyEnded = false;
    bool m_bodyComplete = false;
    // The request being built asks the server to keep the connection (the probe's).
    bool m_askKeepAlive = false;
    // The last request asked to keep the connection.
    bool m_keepAsked = false;
    // The probe's answer left the connection fit for another request (see KeptAlive).
    bool m_keptAlive = false;
};
