/*
 * Splits, resolves and re-escapes URLs, and derives local file and folder names from them.
 * SplitRaw cuts a URL into scheme, user, password, host, port, path and the query-plus-fragment
 * tail; SplitURL then optionally decodes escapes and enforces a per-part length limit. CombineURL
 * resolves a relative reference against a base through ParseReference, MergePaths and
 * RemoveDotSegments, and CanonicalizeURL escapes a URL again before it is sent. MakeLocalFileName,
 * UniqueFolderName and TimeStampName pick names in a folder, probing the file system so that an
 * existing name, or its "%" partial file, is not chosen while a free candidate exists.
 */
#include "net/url.h"

#include <charconv>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <cstdio>

#include "platform/date_time.h"

namespace {

// Longest text a part of a split URL may hold, in characters.
constexpr size_t kMaxPartChars = 512;
// Longest combined URL, in bytes.
constexpr size_t kMaxCombinedBytes = 1024;
// Upper bound of the numbered candidates tried for a free file or folder name.
constexpr int kMaxCandidates = 100000;

// Only ASCII letters are folded, so UTF-8 lead and continuation bytes pass through unchanged.
char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = LowerAscii(c);
    return out;
}

bool IsAlpha(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// -1 for anything but a hex digit; callers test for >= 0 before using the value.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Needs three bytes from i, so a '%' at the end or followed by a single character is not an
// escape: "%4" at the end gives false.
bool IsEscapeAt(std::string_view s, size_t i)
{
    return i + 2 < s.size() && s[i] == '%' && HexValue(s[i + 1]) >= 0 &&
           HexValue(s[i + 2]) >= 0;
}

// Strips every byte up to 0x20 at both ends (space, tab, CR, LF and other controls); bytes of 0x80
// and up are kept because the comparison is unsigned.
std::string_view TrimControls(std::string_view s)
{
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20)
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20)
        s.remove_suffix(1);
    return s;
}

// Characters, not bytes, of a UTF-8 text: every byte that is not a continuation byte.
size_t CharCount(std::string_view s)
{
    size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

// Length of the valid UTF-8 sequence of two or more bytes at the start of `b`, or 0.
size_t Utf8SequenceLength(const unsigned char* b, size_t avail)
{
    unsigned char c = b[0];
    size_t len;
    // lo and hi bound the second byte only: they are narrowed for E0 and F0 (overlong forms), ED
    // (surrogates) and F4 (beyond U+10FFFF), while C0, C1 and F5 and up are rejected outright.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    } else
        return 0;
    // A sequence cut short by the end of the run counts as invalid, so its escapes are kept as
    // written.
    if (avail < len)
        return 0;
    if (b[1] < lo || b[1] > hi)
        return 0;
    for (size_t k = 2; k < len; ++k)
        if (b[k] < 0x80 || b[k] > 0xBF)
            return 0;
    return len;
}

using TDecodeFilter = bool (*)(unsigned char);

// Used by SplitURL: a "%00" stays written as an escape, so a decoded part never holds a NUL byte.
bool DecodeAnyButNul(unsigned char c)
{
    return c != 0;
}

// Characters whose escape may be decoded without changing what a URL names: unreserved ones,
// and those CanonicalizeURL encodes again before the URL goes on the wire.
bool DecodeKeepsMeaning(unsigned char c)
{
    if (IsAlpha(static_cast<char>(c)) || IsDigit(static_cast<char>(c)))
        return true;
    switch (c) {
    case '-': case '_': case '~': case ' ': case '"': case '<': case '>':
    case '{': case '}': case '|': case '^': case '`':
        return true;
    default:
        return false;
    }
}

// Turns percent escapes into the bytes they stand for. A run of escapes is decoded sequence by
// sequence: an ASCII byte when `filter` allows it, a multi-byte sequence only when it is valid
// UTF-8; every other escape stays as written, so the result is valid UTF-8 whenever the input
// is.
std::string PercentDecode(std::string_view s, TDecodeFilter filter)
{
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        if (!IsEscapeAt(s, i)) {
            out += s[i++];
            continue;
        }
        // Collect the run of consecutive escapes.
        size_t runStart = i;
        std::string bytes;
        while (IsEscapeAt(s, i)) {
            bytes += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
            i += 3;
        }
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
        size_t k = 0;
        while (k < bytes.size()) {
            if (b[k] < 0x80) {
                // The k-th decoded byte came from the escape 3*k characters after runStart, so a
                // refused byte is restored by copying those three original characters, e.g. "%2F"
                // stays "%2F" under DecodeKeepsMeaning.
                if (filter(b[k]))
                    out += static_cast<char>(b[k]);
                else
                    out.append(s.substr(runStart + 3 * k, 3));
                ++k;
                continue;
            }
            // Example: "%E4%B8%AD%FF" decodes its first three escapes as one character and keeps
            // "%FF" as written, since 0xFF starts no valid sequence.
            size_t len = Utf8SequenceLength(b + k, bytes.size() - k);
            if (len > 0) {
                out.append(bytes, k, len);
                k += len;
            } else {
                out.append(s.substr(runStart + 3 * k, 3));
                ++k;
            }
        }
    }
    return out;
}

// A letter, then letters, digits, '+', '-' or '.'; "1x" and an empty text are not scheme names.
bool IsSchemeName(std::string_view s)
{
    if (s.empty() || !IsAlpha(s[0]))
        return false;
    for (char c : s)
        if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

struct TSchemeInfo {
    const char* name;
    std::int32_t number;
    std::int32_t port;
};

// Names are matched in lower case; port 0 marks a scheme with no default port, and an unlisted
// scheme keeps kSchemeUnknown with port 0.
constexpr TSchemeInfo kSchemes[] = {
    {"ftp", kSchemeFtp, 21},     {"gopher", kSchemeGopher, 70}, {"http", kSchemeHttp, 80},
    {"https", kSchemeHttps, 443}, {"file", kSchemeFile, 0},     {"news", kSchemeNews, 119},
    {"mailto", kSchemeMailto, 0},
};

// A URI reference split by the generic syntax: scheme ":" "//" authority path "?" query
// "#" fragment, every part optional except the (possibly empty) path.
struct TReference {
    bool hasScheme = false;
    std::string scheme;
    bool hasAuthority = false;
    std::string authority;
    std::string path;
    bool hasQuery = false;
    std::string query;
    bool hasFragment = false;
    std::string fragment;
};

// A colon ends a scheme only when it comes before any '/', '?' or '#' and what precedes it is a
// scheme name, so "a/b:c" is a relative path. The authority runs to the next '/', '?' or '#', the
// path to '?' or '#', and the query to '#'.
TReference ParseReference(std::string_view s)
{
    TReference r;
    size_t colon = s.find(':');
    size_t firstDelim = s.find_first_of("/?#");
    if (colon != std::string_view::npos && colon < firstDelim &&
        IsSchemeName(s.substr(0, colon))) {
        r.hasScheme = true;
        r.scheme = std::string(s.substr(0, colon));
        s.remove_prefix(colon + 1);
    }
    if (s.substr(0, 2) == "//") {
        s.remove_prefix(2);
        size_t end = s.find_first_of("/?#");
        if (end == std::string_view::npos)
            end = s.size();
        r.hasAuthority = true;
        r.authority = std::string(s.substr(0, end));
        s.remove_prefix(end);
    }
    size_t end = s.find_first_of("?#");
    if (end == std::string_view::npos)
        end = s.size();
    r.path = std::string(s.substr(0, end));
    s.remove_prefix(end);
    if (!s.empty() && s[0] == '?') {
        size_t hash = s.find('#');
        if (hash == std::string_view::npos)
            hash = s.size();
        r.hasQuery = true;
        r.query = std::string(s.substr(1, hash - 1));
        s.remove_prefix(hash);
    }
    if (!s.empty() && s[0] == '#') {
        r.hasFragment = true;
        r.fragment = std::string(s.substr(1));
    }
    return r;
}

// The has-flags keep an empty query or fragment, so "a?" recomposes as "a?" rather than "a".
std::string Recompose(const TReference& r)
{
    std::string out;
    if (r.hasScheme)
        out += r.scheme + ":";
    if (r.hasAuthority)
        out += "//" + r.authority;
    out += r.path;
    if (r.hasQuery)
        out += "?" + r.query;
    if (r.hasFragment)
        out += "#" + r.fragment;
    return out;
}

// Removes "." and ".." segments from a path (reference resolution's dot-segment removal).
std::string RemoveDotSegments(std::string_view in)
{
    // Example: "/a/b/../c/./d" gives "/a/c/d": "/a" and "/b" are copied, "/../" removes "/b", "/c"
    // is copied, and "/./" becomes "/" before "/d". A leading "../" or "./" is simply dropped.
    std::string out;
    while (!in.empty()) {
        if (in.substr(0, 3) == "../") {
            in.remove_prefix(3);
        } else if (in.substr(0, 2) == "./") {
            in.remove_prefix(2);
        } else if (in.substr(0, 3) == "/./") {
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.substr(0, 4) == "/../" || in == "/..") {
            if (in == "/..")
                in = "/";
            else
                in.remove_prefix(3);
            // Drops the last output segment together with its slash; with no slash left the output
            // is emptied, so ".." never climbs above the root.
            size_t slash = out.rfind('/');
            out.erase(slash == std::string::npos ? 0 : slash);
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            // Copies one segment: its leading '/', if any, up to but not including the next '/'.
            size_t next = in.find('/', in[0] == '/' ? 1 : 0);
            if (next == std::string_view::npos)
                next = in.size();
            out.append(in.substr(0, next));
            in.remove_prefix(next);
        }
    }
    return out;
}

// An authority with an empty path merges as if the path were "/". Otherwise the relative path
// replaces everything after the base path's last '/', e.g. "/a/b" and "c" give "/a/c"; a base path
// with no '/' is dropped entirely.
std::string MergePaths(const TReference& base, const std::string& relPath)
{
    if (base.hasAuthority && base.path.empty())
        return "/" + relPath;
    size_t slash = base.path.rfind('/');
    if (slash == std::string::npos)
        return relPath;
    return base.path.substr(0, slash + 1) + relPath;
}

// Controls, space, DEL and every byte of 0x80 and up, plus the listed ASCII characters; '%' is
// decided by EscapeUnsafe.
bool NeedsEscape(unsigned char c)
{
    if (c <= 0x20 || c >= 0x7F)
        return true;
    switch (c) {
    case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}':
        return true;
    default:
        return false;
    }
}

std::string EscapeUnsafe(std::string_view s)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        // A '%' that already starts a valid escape is kept, so escaping twice changes nothing:
        // "%20" stays, while "100%" becomes "100%25".
        if (NeedsEscape(c) || (c == '%' && !IsEscapeAt(s, i))) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The part of `s` after its last separator out of `separators` (all of `s` when it has none).
std::string AfterLast(std::string_view s, const char* separators)
{
    size_t pos = s.find_last_of(separators);
    return std::string(pos == std::string_view::npos ? s : s.substr(pos + 1));
}

// The extension of the file name in `path` (after the last "/"): from its last ".", dot
// included; empty when the name has no ".".
std::string Extension(std::string_view path)
{
    // Only the last segment is searched: "a.b/c" has no extension, and "x/.cfg" gives ".cfg".
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

// The local date ("yymmdd") or date and time ("yymmddhhnnss") of now. Through the platform's
// date-time functions, which serialise the C library's time-zone state between threads.
std::string FormatLocalNow(bool withTime)
{
    // The year is reduced to two digits with % 100.
    const TDateTimeParts p = DecodeDateTime(Now());
    char text[32] = {};
    if (withTime)
        std::snprintf(text, sizeof(text), "%02d%02d%02d%02d%02d%02d", p.Year % 100, p.Month, p.Day,
                      p.Hour, p.Minute, p.Second);
    else
        std::snprintf(text, sizeof(text), "%02d%02d%02d", p.Year % 100, p.Month, p.Day);
    return text;
}

// True when anything (file, folder, link) is named `path`, or the partial file of a download
// in progress (`path` + "%") exists.
bool NameTaken(const std::string& path)
{
    // symlink_status does not follow links, so a dangling link also counts as taken; both probes
    // share one error code.
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
        return true;
    return std::filesystem::exists(std::filesystem::symlink_status(path + "%", ec));
}

// Every escape as the byte it stands for, whatever that byte is.
std::string DecodeEveryEscape(std::string_view s)
{
    // Used for URLPathBytes, so the result may hold NUL bytes and invalid UTF-8.
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (IsEscapeAt(s, i)) {
            out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
            i += 3;
        } else {
            out += s[i++];
        }
    }
    return out;
}

// The parts of `url` as written: no decoding, no length limit, URLPath possibly empty. False
// when the URL has no scheme or its port is not a number up to 65535.
bool SplitRaw(std::string_view url, TURLRec& r)
{
    // Unlike ParseReference, the first colon must end a scheme name wherever it is; otherwise the
    // URL is rejected.
    std::string_view s = TrimControls(url);
    size_t colon = s.find(':');
    if (colon == std::string_view::npos || !IsSchemeName(s.substr(0, colon)))
        return false;
    r.SchemeName = std::string(s.substr(0, colon));
    std::string lowered = Lower(r.SchemeName);
    r.Scheme = kSchemeUnknown;
    std::int32_t defaultPort = 0;
    // Every entry is compared; the names differ, so at most one matches.
    for (const TSchemeInfo& info : kSchemes) {
        if (lowered == info.name) {
            r.Scheme = info.number;
            defaultPort = info.port;
        }
    }
    std::string_view rest = s.substr(colon + 1);
    r.Port = defaultPort;
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        size_t end = rest.find_first_of("/?#");
        if (end == std::string_view::npos)
            end = rest.size();
        std::string_view authority = rest.substr(0, end);
        rest.remove_prefix(end);
        // The last '@' ends the user info, so an '@' in a password stays part of it; the first ':'
        // of the user info splits name from password.
        size_t at = authority.rfind('@');
        if (at != std::string_view::npos) {
            std::string_view userInfo = authority.substr(0, at);
            authority.remove_prefix(at + 1);
            size_t sep = userInfo.find(':');
            r.UserName = std::string(userInfo.substr(0, sep));
            if (sep != std::string_view::npos)
                r.Password = std::string(userInfo.substr(sep + 1));
        }
        std::string_view portText;
        // A bracketed host (an IPv6 literal) is stored without its brackets; a missing ']' or
        // anything after it other than ":port" fails the split.
        if (!authority.empty() && authority[0] == '[') {
            size_t close = authority.find(']');
            if (close == std::string_view::npos)
                return false;
            r.HostName = std::string(authority.substr(1, close - 1));
            std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':')
                    return false;
                portText = after.substr(1);
            }
        } else {
            // Without brackets the first ':' starts the port.
            size_t sep = authority.find(':');
            r.HostName = std::string(authority.substr(0, sep));
            if (sep != std::string_view::npos)
                portText = authority.substr(sep + 1);
        }
        if (!portText.empty()) {
            unsigned port = 0;
            auto [ptr, ec] = std::from_chars(portText.data(), portText.data() + portText.size(),
                                             port);
            if (ec != std::errc() || ptr != portText.data() + portText.size() || port > 65535)
                return false;
            r.Port = static_cast<std::int32_t>(port);
        }
    }
    // ExtraInfo keeps the '?' or '#' that ends the path, with the query and fragment together
    // after it.
    size_t end = rest.find_first_of("?#");
    if (end == std::string_view::npos)
        end = rest.size();
    r.URLPath = std::string(rest.substr(0, end));
    r.ExtraInfo = std::string(rest.substr(end));
    return true;
}

} // namespace

void SplitURL(std::string_view url, unsigned flags, TURLRec& parts)
{
    // Cleared first, so every failed split leaves parts all default, with nothing of an earlier
    // result.
    parts = TURLRec{};
    TURLRec r;
    if (!SplitRaw(url, r))
        return;
    if (flags & kURLDecode) {
        for (std::string* part : {&r.HostName, &r.UserName, &r.Password, &r.URLPath,
                                  &r.ExtraInfo})
            *part = PercentDecode(*part, DecodeAnyButNul);
    }
    // The limit counts characters after any decoding; one part over 512 characters fails the whole
    // split.
    for (const std::string* part : {&r.SchemeName, &r.HostName, &r.UserName, &r.Password,
                                    &r.URLPath, &r.ExtraInfo})
        if (CharCount(*part) > kMaxPartChars)
            return;
    // Filled in only after the checks, so an empty path never fails the length limit.
    if (r.URLPath.empty())
        r.URLPath = "/";
    parts = std::move(r);
}

TURLRec SplitURL(std::string_view url, unsigned flags)
{
    TURLRec parts;
    SplitURL(url, flags, parts);
    return parts;
}

// The port is appended only when it differs from defaultPort: ("::1", 8080, 80) gives
// "[::1]:8080". An empty host gives an empty text even with a port.
std::string HostForHeader(const std::string& host, int port, int defaultPort)
{
    if (host.empty())
        return {};
    std::string out = host;
    // A name or an IPv4 address never holds ":"; without brackets an IPv6 address would run
    // into the port.
    if (host.find(':') != std::string::npos && host.front() != '[')
        out = "[" + host + "]";
    if (port != defaultPort)
        out += ":" + std::to_string(port);
    return out;
}

// Goes through SplitRaw, so no length limit applies and every escape becomes its byte.
std::string URLPathBytes(std::string_view url)
{
    TURLRec r;
    if (!SplitRaw(url, r))
        return {};
    return r.URLPath.empty() ? std::string("/") : DecodeEveryEscape(r.URLPath);
}

std::string CombineURL(std::string_view base, std::string_view relative)
{
    TReference b = ParseReference(TrimControls(base));
    if (!b.hasScheme)
        return {};
    TReference r = ParseReference(TrimControls(relative));
    TReference t;
    if (r.hasScheme) {
        t = r;
        t.path = RemoveDotSegments(r.path);
    } else {
        if (r.hasAuthority) {
            t.hasAuthority = true;
            t.authority = r.authority;
            t.path = RemoveDotSegments(r.path);
            t.hasQuery = r.hasQuery;
            t.query = r.query;
        } else {
            if (r.path.empty()) {
                t.path = b.path;
                t.hasQuery = r.hasQuery ? true : b.hasQuery;
                t.query = r.hasQuery ? r.query : b.query;
            } else {
                if (r.path[0] == '/')
                    t.path = RemoveDotSegments(r.path);
                else
                    t.path = RemoveDotSegments(MergePaths(b, r.path));
                t.hasQuery = r.hasQuery;
                t.query = r.query;
            }
            t.hasAuthority = b.hasAuthority;
            t.authority = b.authority;
        }
        t.hasScheme = true;
        t.scheme = b.scheme;
    }
    t.hasFragment = r.hasFragment;
    t.fragment = r.fragment;
    // Escapes of unreserved characters become the characters again ("%7E" to "~") while reserved
    // ones such as "%2F" survive. A base without scheme, or a result over 1024 bytes, gives an
    // empty text.
    std::string out = PercentDecode(Recompose(t), DecodeKeepsMeaning);
    if (out.size() > kMaxCombinedBytes)
        return {};
    return out;
}

// Neither scheme nor host is lower-cased; apart from dot segments, the only change is escaping.
std::string CanonicalizeURL(std::string_view url)
{
    TReference r = ParseReference(url);
    // Dot segments are resolved in hierarchical paths only: after an authority, or in a path
    // that starts at the root (a request target).
    if (r.hasAuthority || (!r.path.empty() && r.path[0] == '/'))
        r.path = RemoveDotSegments(r.path);
    return EscapeUnsafe(Recompose(r));
}

// Only the first four characters are compared, ignoring case, so "https:" passes as "http" and
// "file" needs no colon.
bool IsSupportedURL(std::string_view text)
{
    std::string head = Lower(text.substr(0, 4));
    return head == "http" || head == "ftp:" || head == "file";
}

// The decoded path's last segment after '/', '\' or ':'; a path ending in a separator gives an
// empty name.
std::string URLFileName(std::string_view url)
{
    return AfterLast(SplitURL(url, kURLDecode).URLPath, "/\\:");
}

// When the query or fragment holds a '/', the path is taken from that text, which SplitURL splits
// only when it starts with a scheme name and colon; an empty path then means the whole input is
// used. The result keeps '/', cutting only after the last '\' or ':'.
std::string URLNameSource(std::string_view url)
{
    TURLRec parts = SplitURL(url, kURLDecode);
    std::string text;
    if (parts.ExtraInfo.find('/') != std::string::npos)
        text = SplitURL(parts.ExtraInfo, kURLDecode).URLPath;
    else
        text = parts.URLPath;
    if (text.empty())
        text = std::string(url);
    return AfterLast(text, "\\:");
}

std::string MakeLocalFileName(std::string_view urlPath, std::string_view folder,
                              std::string_view contentType)
{
    // A URL path may carry "\" and ":" (decoded escapes); neither may end up in a local name.
    std::string name = AfterLast(urlPath, "/\\:");
    // A path ending in a separator, such as "/dir/", names an index page; an empty path leaves the
    // name empty.
    if (name.empty() && !urlPath.empty())
        name = "index.htm";
    std::string ext = Lower(Extension(name));
    // Dynamic pages are saved as the HTML they produced.
    static constexpr std::string_view kDynamic = "*.asp;*.php;*.php3;*.jsp;*.cgi;*.pl;*.perl;";
    // The extension plus ';' must occur in the list: ".php" matches "*.php;", so "a.php" becomes
    // "a.php.htm", while ".ph" matches nothing.
    if (!ext.empty() && kDynamic.find(ext + ";") != std::string_view::npos) {
        name += ".htm";
        ext = ".htm";
    }
    std::string result = name;
    struct TTypeRule {
        std::string_view type;
        const char* extension;
        std::string_view accepted[3];
    };
    static constexpr TTypeRule kTypes[] = {
        {"text/html", ".htm", {".htm", ".html", {}}},
        {"text/plain", ".txt", {}},
        {"image/gif", ".gif", {".gif", {}, {}}},
        {"image/jpeg", ".jpg", {".jpg", ".jpeg", ".jpe"}},
        {"image/bmp", ".bmp", {".bmp", {}, {}}},
    };
    // Only an exact, case-sensitive match of the whole content type picks a rule, so "text/html;
    // charset=utf-8" matches none. An empty name gets a time stamp and the rule's extension; an
    // extension the rule does not accept gets it appended ("pic.png" as image/jpeg becomes
    // "pic.png.jpg"); text/plain accepts any.
    for (const TTypeRule& rule : kTypes) {
        if (contentType != rule.type)
            continue;
        if (name.empty()) {
            result = TimeStampName() + rule.extension;
        } else if (!rule.accepted[0].empty()) {
            bool known = false;
            for (std::string_view a : rule.accepted)
                known = known || (!a.empty() && ext == a);
            if (!known)
                result += rule.extension;
        }
        break;
    }
    if (!folder.empty())
        result = std::string(folder) + result;

    // Taken from the final name: a name that is only an extension, such as ".htaccess", or an
    // empty one has an empty base and is replaced by the date with ".dat".
    ext = Extension(result);
    std::string base = BaseName(result);
    if (base.empty()) {
        ext = ".dat";
        result = std::string(folder) + FormatLocalNow(false) + ".dat";
    }
    if (!NameTaken(result))
        return result;
    std::string candidate;
    // Candidates put "[n]" before the extension: "a.zip", then "a[1].zip", "a[2].zip"; the folder
    // is prefixed again because base has no folder part.
    for (int n = 1; n <= kMaxCandidates; ++n) {
        candidate = std::string(folder) + base + "[" + std::to_string(n) + "]" + ext;
        if (!NameTaken(candidate))
            break;
    }
    return candidate;
}

// Cuts after the last '/' and at the last '.': "dir/a.tar.gz" gives "a.tar"; a name without '.' is
// returned whole.
std::string BaseName(std::string_view path)
{
    std::string name = AfterLast(path, "/");
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string TimeStampName()
{
    return FormatLocalNow(true);
}

// Only folders are probed, so an existing file of that name does not count; candidates read
// "path(1)", "path(2)" and so on.
std::string UniqueFolderName(std::string_view path)
{
    std::error_code ec;
    std::string p(path);
    if (!std::filesystem::is_directory(p, ec))
        return p;
    std::string candidate;
    for (int n = 1; n <= kMaxCandidates; ++n) {
        candidate = p + "(" + std::to_string(n) + ")";
        if (!std::filesystem::is_directory(candidate, ec))
            break;
    }
    return candidate;
}

bool IsValidFileName(std::string_view name)
{
    return !name.empty() && name.find_first_of("\\/:*?\"<>|") == std::string_view::npos;
}
