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
// GET whose body the worker then reads raw (RequestData, ReadData); and redirect following. The
// body is never interpreted: a chunked body is stored as received and decoded after the download
// by DecodeChunkedFile (net/http_parse.h).
//
// The response header is read in bulk; body bytes that arrive with it are handed out by ReadData
// first, after which ReadData reads straight from the socket into the caller's buffer.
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
    // Status code of the last response; 0 when none was read or its status line held no number.
    std::int32_t StatusCode = 0;
    // Redirects followed in the current request chain; back to 0 on the first answer that is no
    // redirect and on a transport failure.
    std::int32_t RedirectCount = 0;
    // The response header, one line per entry, the first ":" of each line replaced by "=".
    std::vector<std::string> Headers;

    // StatusCode.
    [[nodiscard]] int GetReplyCode() override;
    // The inherited SetURL; a URL without a port gets 80.
    void SetURL(const std::string& url) override;
    // Sends the GET for the current URL and range and reads the response header, following 301
    // and 302 answers (at most 10 in a chain; a relative Location is resolved against URL).
    // True for any final answer of 400 or below (0 included: the worker treats it as no
    // answer). False when sending or reading the header fails, for an answer above 400 (left in
    // StatusCode), for an 11th redirect, a redirect without Location, a redirect to a scheme
    // other than HTTP and FTP (URL unchanged), and a redirect to FTP (URL changed, so the worker
    // can switch protocol). Also false when a range starting after byte 0 was asked for and the
    // answer does not start there (no Content-Range, or one with another first byte): its body
    // would land at the wrong place of the file.
    [[nodiscard]] bool RequestData() override;
    // The probe: asks for bytes 0-15 and learns ContentType, TransferEncoding, FileDate and,
    // from Content-Range only, FileSize. True only when the answer carried a usable
    // Content-Range whose total fits FileSize; FileSize stays -1 otherwise. RangeStart and
    // RangeEnd keep their values. The connection stays open with the body unread.
    [[nodiscard]] bool QueryFileInfo() override;
    // True when the last response header has a non-empty Content-Range.
    [[nodiscard]] bool CanResume() override;
    // Body bytes that arrived with the header first, then straight from the socket.
    [[nodiscard]] int ReadData(char* buffer, int size) override;
    // Body bytes that arrived with the header first, then what the socket already holds.
    [[nodiscard]] int ReadReadyData(char* buffer, int size) override;
    // Also drop body bytes still buffered from the last header read.
    [[nodiscard]] bool Connect() override;
    bool Disconnect() override;

    // The value of the first header line whose name equals `name` without regard to letter
    // case, blanks and control characters trimmed; empty when there is none.
    [[nodiscard]] std::string GetHeader(const std::string& name) const;

    // Builds Request and sends it in full. False when not connected or not every byte went out.
    [[nodiscard]] bool SendRequest();
    // Reads the response header (at most 1024 bytes, closing blank line included) into
    // ResponseHeader and Headers, sets StatusCode and stores a Set-Cookie value. False when not
    // connected, on a time-out, abort or close before the header ended, and for a longer header;
    // ResponseHeader and Headers are then empty.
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
    // True when the credentials may go with a request for the current URL.
    [[nodiscard]] bool CredentialsFitURL();
    // True when the body of the last answer starts at RangeStart.
    [[nodiscard]] bool AnswerFitsRange() const;
    void DropPending();

    // Header reads land here; the bytes after the header (m_pendingBegin to m_pendingEnd) are
    // body bytes for ReadData.
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_pendingBegin = 0;
    std::size_t m_pendingEnd = 0;
};
