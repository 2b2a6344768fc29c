#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// URL and local file-name rules shared by every part that handles addresses and file names.
// All texts are UTF-8. The functions hold no state, throw nothing and may be called from any
// thread.

// Scheme numbers of TURLRec::Scheme.
constexpr std::int32_t kSchemeFailed = 0;  // the split failed
constexpr std::int32_t kSchemeUnknown = -1; // split, but a scheme the system has no number for
constexpr std::int32_t kSchemeFtp = 1;
constexpr std::int32_t kSchemeGopher = 2;
constexpr std::int32_t kSchemeHttp = 3;
constexpr std::int32_t kSchemeHttps = 4;
constexpr std::int32_t kSchemeFile = 5;
constexpr std::int32_t kSchemeNews = 6;
constexpr std::int32_t kSchemeMailto = 7;

// Flag of SplitURL: turn percent escapes in the parts into the characters they stand for.
// Only escapes that form valid UTF-8 are decoded (the rest stay as written, so a part never
// holds text that the code page conversion of the stored records would damage), and %00 is
// never decoded.
constexpr unsigned kURLDecode = 0x1;

// A URL split into its parts; a plain record, copied by value.
struct TURLRec {
    // 1 FTP, 3 HTTP, 4 HTTPS, 5 file, 2/6/7 gopher/news/mailto, -1 any other scheme; 0 when
    // the split failed.
    std::int32_t Scheme = kSchemeFailed;
    std::string SchemeName; // as written: "http", "ftp", "file"
    // A name or a literal address; an IPv6 literal without its brackets ("::1" for "[::1]"),
    // with its zone as "%zone" when the URL gives one as "%25zone" and kURLDecode is set.
    std::string HostName;
    // From the URL, else the scheme's default (21 FTP, 70 gopher, 80 HTTP, 443 HTTPS,
    // 119 news), else 0.
    std::int32_t Port = 0;
    std::string UserName;
    std::string Password;
    std::string URLPath;   // "/" when the URL has no path
    std::string ExtraInfo; // the query with its "?" and/or the fragment with its "#"
};

// Splits `url` (leading and trailing blanks and control characters ignored). The URL needs a
// scheme ("name:"); after "//" come [user[:password]@]host[:port], then the path and the
// extra part. The host may be an IPv6 literal in brackets ("[::1]:8080"): HostName gets it
// without them, and the port is what follows the "]". Fails (Scheme 0, every text empty, Port 0)
// when there is no scheme, the port is not a number up to 65535, a "[" has no "]" or something
// other than ":port" follows the "]", or a part holds more than 512 characters (counted after
// decoding).
void SplitURL(std::string_view url, unsigned flags, TURLRec& parts);
[[nodiscard]] TURLRec SplitURL(std::string_view url, unsigned flags);

// The path of `url` (as SplitURL delimits it) with every percent escape turned into the byte it
// stands for, whatever the bytes make (text in another code page, control characters, NUL), and
// each escape decoded once ("%2541" gives "%41"). For protocols that name a file by its bytes
// (the FTP commands), where the decoded text of SplitURL would keep the escapes it cannot
// decode. "/" when the URL has no path; empty when it has no scheme or its port is no number up
// to 65535. No length limit applies.
[[nodiscard]] std::string URLPathBytes(std::string_view url);

// The host as a Host header, a Referer or a proxy command names it: an IPv6 literal (a host
// holding ":") in brackets ("[::1]"; a host already in brackets is left as it is), then
// ":port" unless `port` equals `defaultPort` (pass -1 to always add it). "" for an empty host.
[[nodiscard]] std::string HostForHeader(const std::string& host, int port, int defaultPort);

// Resolves `relative` against the absolute URL `base` as a browser resolves a link (reference
// resolution with dot-segment removal; a relative that has a scheme stands alone). Escapes of
// the result are decoded where the decoded character means the same thing (letters, digits,
// "-", "_", "~", and characters CanonicalizeURL encodes again, such as blanks and UTF-8
// sequences); escapes of delimiters and "%" itself stay, so the result names the same
// resource. An empty relative gives base without its fragment. Empty when base has no scheme
// or the result exceeds 1024 bytes.
[[nodiscard]] std::string CombineURL(std::string_view base, std::string_view relative);

// The canonical form of a URL or of a path with its query: blanks, control characters, bytes
// of 128 and above, the characters " < > \ ^ ` { | } and a "%" that does not start an escape
// are percent-encoded; "." and ".." segments of the path are resolved. Existing escapes stay.
// The result is not truncated.
[[nodiscard]] std::string CanonicalizeURL(std::string_view url);

// True when the first four characters, lower-cased, are "http", "ftp:" or "file" (so HTTPS
// addresses pass too).
[[nodiscard]] bool IsSupportedURL(std::string_view text);

// HTTP or HTTPS: the schemes the HTTP client serves.
[[nodiscard]] constexpr bool IsHttpScheme(std::int32_t scheme)
{
    return scheme == kSchemeHttp || scheme == kSchemeHttps;
}

// The last segment of the decoded path of `url`: the part after the last "/", "\" or ":".
[[nodiscard]] std::string URLFileName(std::string_view url);

// The text from which a task's file name is proposed, for MakeLocalFileName: the decoded path
// of `url`; when the extra part contains "/", the path of the extra part split as a URL; when
// that is empty, `url` itself; in each case the part after the last "\" or ":".
[[nodiscard]] std::string URLNameSource(std::string_view url);

// The local file name for a download. `urlPath` is a decoded URL path (or a bare file name),
// `folder` is empty or ends with "/", `contentType` is empty or the server's media type.
// The name is the last segment of urlPath ("index.htm" for a path ending in a separator);
// dynamic-page names (.asp .php .php3 .jsp .cgi .pl .perl) get ".htm"; "text/html",
// "text/plain", "image/gif", "image/jpeg" and "image/bmp" add their extension when missing
// (or give a time-stamp name when there is no name); a name without a base (".profile")
// becomes the date "yymmdd.dat". Then folder + name, made unique against existing entries and
// partial files (name + "%") by inserting "[1]", "[2]", ... before the extension.
[[nodiscard]] std::string MakeLocalFileName(std::string_view urlPath, std::string_view folder,
                                            std::string_view contentType);

// The file name of `path` without folder (up to the last "/") and without extension (from the
// last "."); the whole name when it has no ".".
[[nodiscard]] std::string BaseName(std::string_view path);

// The current local time as "yymmddhhnnss".
[[nodiscard]] std::string TimeStampName();

// `path` when no folder of that name exists, else the first of path + "(1)", path + "(2)", ...
// that does not exist as a folder.
[[nodiscard]] std::string UniqueFolderName(std::string_view path);

// True when `name` is not empty and holds none of \ / : * ? " < > |.
[[nodiscard]] bool IsValidFileName(std::string_view name);
