#pragma once

#include <cstdio>
#include <string>

// Helpers shared by the files of the worker thread; not for use outside engine/.

// printf-style formatting of the worker's log lines.
template <typename... Args>
std::string Format(const char* pattern, Args... args)
{
    char text[1024];
    std::snprintf(text, sizeof(text), pattern, args...);
    return text;
}

// Why an answer of the server cannot be used, by its reply code; empty when the code does not
// refuse the file. `http` selects the protocol: for HTTP only 200 and 206 carry the file (0 means
// no answer, not a refusal); for FTP codes above 400 refuse it.
[[nodiscard]] std::string RefusalReason(bool http, int code);

class TDownSocket;

// Why the last request of `connection` got no usable answer: "响应头太长" when an HTTP answer's
// header did not end within the limit, else RefusalReason of its reply code.
[[nodiscard]] std::string RequestFailure(TDownSocket& connection, bool http);
// Whether the connection's TLS failure is one that retrying cannot mend (the certificate, or no
// version or cipher in common); its TlsError is then the task's reason.
[[nodiscard]] bool IsFinalTlsFailure(const TDownSocket& connection);

class TTaskInfo;

// Whether the answer on `connection` comes from another version of the file than the one the
// task's stored validators describe: the ETags differ when both sides have one, else the
// modification times differ when both have one. False when nothing can be compared.
[[nodiscard]] bool FileChanged(const TTaskInfo& task, const TDownSocket& connection);

// Whether an entity tag is a weak one ("W/" before the quoted text).
[[nodiscard]] bool IsWeakTag(const std::string& tag);

// The If-Range value of a ranged request to the main address: the stored ETag when it is a
// strong one; the stored Last-Modified when there is no ETag at all and `modifiedStrong` says
// the date is a strong validator; else empty (no If-Range: a weak validator may not be used
// there).
[[nodiscard]] std::string IfRangeValue(const TTaskInfo& task, bool modifiedStrong);

// Whether the Last-Modified of the answer on `connection` is a strong validator: its Date is at
// least a minute later (servers treat younger dates as weak and ignore them in If-Range).
[[nodiscard]] bool ModifiedIsStrong(TDownSocket& connection);
