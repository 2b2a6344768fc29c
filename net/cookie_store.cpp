/*
 * An in-memory cookie jar shared by every caller through one mutex-guarded vector. SetURLCookie
 * parses one Set-Cookie value for the URL that sent it: the name=value pair, then the Expires,
 * Max-Age, Domain, Path and Secure attributes. It checks the domain against the setting host and
 * the public suffix list, then replaces or adds the cookie under that lock. GetURLCookie first
 * drops expired cookies, then picks those whose domain, path and secure flag fit the URL, and
 * joins them into one Cookie text, longest path first. ClearURLCookies empties the jar.
 */
#include "net/cookie_store.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include <libpsl.h>

#include "net/url.h"

namespace {

// Longest cookie text handed to a request.
constexpr size_t kMaxCookieText = 255;
// Bound of the store: beyond it expired cookies go first, then the oldest.
constexpr size_t kMaxCookies = 3000;

// A cookie's identity is name, bareValue, domain and path (the match in SetURLCookie). `created`
// is an order stamp from TStore::sequence and survives a replacement, so an updated cookie keeps
// its place in the sending order.
struct TCookie {
    std::string name;
    std::string value;
    bool bareValue = false; // set without "=": sent as the value alone
    std::string domain;     // lower case, without a leading dot
    bool hostOnly = true;
    std::string path;
    bool secure = false;
    bool persistent = false;
    std::int64_t expiry = 0; // seconds since 1970 (UTC) when persistent
    std::uint64_t created = 0;
};

// `sequence` only grows; each SetURLCookie takes the next number, and ClearURLCookies does not
// reset it.
struct TStore {
    std::mutex mutex; // guards everything below; held only for in-memory work
    std::vector<TCookie> cookies;
    std::uint64_t sequence = 0;
};

TStore& Store()
{
    // A function-local static, built on first use; C++ makes that initialization thread-safe.
    static TStore store;
    return store;
}

std::int64_t NowSeconds()
{
    // Wall-clock seconds, the same scale as cookie expiries, so they compare directly.
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// ASCII letters only; other bytes pass through unchanged.
std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Any non-empty run of digits and dots counts, so DomainMatches lets a numeric host match only
// exactly.
bool IsIPv4Literal(std::string_view host)
{
    if (host.empty())
        return false;
    for (char c : host)
        if (!IsDigit(c) && c != '.')
            return false;
    return true;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Counts March as the first month, so a leap day falls at the end of the year; `era` is a
    // floor-divided 400-year cycle. For 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080,
    // and 4*146097+135080-719468 = 0.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool IsDateDelimiter(char ch)
{
    // Tab and the ASCII space and punctuation ranges; letters, digits, ':' (0x3A), 0x7F and bytes
    // above 0x7F are not delimiters, so "10:18:14" stays one token.
    auto c = static_cast<unsigned char>(ch);
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
           (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// Reads 1..maxDigits leading digits of `token`; requires at least minDigits.
std::optional<int> LeadingNumber(std::string_view token, size_t minDigits, size_t maxDigits,
                                 size_t* used = nullptr)
{
    // Counts every leading digit, so "12345" fails a 4-digit limit. Characters after the digits
    // are allowed, and `used` is written only on success.
    size_t n = 0;
    while (n < token.size() && IsDigit(token[n]))
        ++n;
    if (n < minDigits || n > maxDigits)
        return std::nullopt;
    int value = 0;
    std::from_chars(token.data(), token.data() + n, value);
    if (used)
        *used = n;
    return value;
}

// The lenient cookie date parser of the browsers: tokens in any order, the first that looks
// like a time, a day, a month name and a year are taken. Seconds since 1970 (UTC).
std::optional<std::int64_t> ParseCookieDate(std::string_view text)
{
    std::optional<int> hour, minute, second, day, month, year;
    static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                   "jul", "aug", "sep", "oct", "nov", "dec"};
    // Each token is tried as time, day, month and year in that order, only for fields still unset,
    // and a token taken by one field is not tried for the rest. "Wed, 09 Jun 2021 10:18:14 GMT"
    // gives day 9, month 6, year 2021 and 10:18:14; "Wed" and "GMT" match nothing.
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsDateDelimiter(text[i]))
            ++i;
        size_t start = i;
        while (i < text.size() && !IsDateDelimiter(text[i]))
            ++i;
        std::string_view token = text.substr(start, i - start);
        if (token.empty())
            continue;
        if (!hour) {
            size_t a = 0, b = 0, c = 0;
            auto h = LeadingNumber(token, 1, 2, &a);
            // A time needs h:m:s, each of one or two digits; anything after the seconds is
            // ignored.
            if (h && a < token.size() && token[a] == ':') {
                auto mi = LeadingNumber(token.substr(a + 1), 1, 2, &b);
                size_t p = a + 1 + b;
                if (mi && p < token.size() && token[p] == ':') {
                    auto s = LeadingNumber(token.substr(p + 1), 1, 2, &c);
                    if (s) {
                        hour = h;
                        minute = mi;
                        second = s;
                        continue;
                    }
                }
            }
        }
        // Tried before the year, so a two-digit year that comes before the day is taken as the
        // day.
        if (!day) {
            if (auto d = LeadingNumber(token, 1, 2)) {
                day = d;
                continue;
            }
        }
        if (!month && token.size() >= 3) {
            // Only the first three letters are compared, so "June" and "Junk" both mean June.
            std::string head = Lower(token.substr(0, 3));
            bool found = false;
            for (int m = 0; m < 12; ++m) {
                if (head == kMonths[m]) {
                    month = m + 1;
                    found = true;
                }
            }
            if (found)
                continue;
        }
        if (!year) {
            if (auto y = LeadingNumber(token, 2, 4)) {
                year = y;
                continue;
            }
        }
    }
    // Minute and second are set together with the hour, so checking the hour covers them.
    if (!hour || !day || !month || !year)
        return std::nullopt;
    int y = *year;
    // Two-digit years: 70..99 become 19xx and 0..69 become 20xx.
    if (y >= 70 && y <= 99)
        y += 1900;
    else if (y >= 0 && y <= 69)
        y += 2000;
    // The day is checked only against 1..31, not against the month's length.
    if (*day < 1 || *day > 31 || y < 1601 || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    return DaysFromCivil(y, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 +
           *hour * 3600 + *minute * 60 + *second;
}

// The folder of a request path, used when a cookie has no Path attribute.
std::string DefaultPath(std::string_view uriPath)
{
    // "/a/b/c" gives "/a/b", "/a" gives "/", and an empty or relative path gives "/".
    if (uriPath.empty() || uriPath[0] != '/')
        return "/";
    size_t last = uriPath.rfind('/');
    if (last == 0)
        return "/";
    return std::string(uriPath.substr(0, last));
}

bool DomainMatches(const std::string& host, const std::string& domain)
{
    if (host == domain)
        return true;
    return !IsIPv4Literal(host) && host.size() > domain.size() &&
           host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.';
}

bool PathMatches(std::string_view requestPath, const std::string& cookiePath)
{
    // cookiePath always starts with '/', so back() is safe. "/docs" matches "/docs" and "/docs/x"
    // but not "/docsx"; "/docs/" matches "/docs/x".
    if (requestPath == cookiePath)
        return true;
    if (requestPath.substr(0, cookiePath.size()) != cookiePath)
        return false;
    return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

// The public suffix list: the system's copy when it is newer than the one built into the
// library. Loaded once, read-only afterwards (libpsl contexts may be shared between threads).
class TPublicSuffixes {
public:
    TPublicSuffixes() : m_list(psl_latest(nullptr))
    {
        if (m_list == nullptr)
            m_list = psl_builtin();
    }
    ~TPublicSuffixes() { psl_free(const_cast<psl_ctx_t*>(m_list)); }
    TPublicSuffixes(const TPublicSuffixes&) = delete;
    TPublicSuffixes& operator=(const TPublicSuffixes&) = delete;

    // True when `domain` (lower case) is a suffix under which anyone may register names, such
    // as "com", "com.cn", "co.uk" or "github.io". Without any list only top-level names count.
    [[nodiscard]] bool IsPublicSuffix(const std::string& domain) const
    {
        if (m_list == nullptr)
            return domain.find('.') == std::string::npos;
        return psl_is_public_suffix(m_list, domain.c_str()) != 0;
    }

private:
    const psl_ctx_t* m_list;
};

bool IsPublicSuffix(const std::string& domain)
{
    // Loaded on the first call and shared by all later ones.
    static const TPublicSuffixes suffixes;
    return suffixes.IsPublicSuffix(domain);
}

bool Expired(const TCookie& c, std::int64_t now)
{
    // Session cookies never expire here. A persistent one with expiry 0 is already expired, which
    // is how deletion works.
    return c.persistent && c.expiry <= now;
}

} // namespace

bool SetURLCookie(std::string_view url, std::string_view data)
{
    // False means rejected; a cookie that only deletes another still returns true.
    TURLRec parts = SplitURL(url, 0);
    std::string host = Lower(parts.HostName);
    if (parts.Scheme == kSchemeFailed || host.empty())
        return false;

    size_t semi = data.find(';');
    std::string_view pair = Trim(data.substr(0, semi));
    std::string_view attributes = semi == std::string_view::npos ? std::string_view()
                                                                  : data.substr(semi + 1);
    TCookie c;
    size_t eq = pair.find('=');
    // Without '=', the whole pair is the value and the name stays empty, so "abc" is stored and
    // sent as "abc".
    if (eq == std::string_view::npos) {
        c.bareValue = true;
        c.value = std::string(pair);
    } else {
        c.name = std::string(Trim(pair.substr(0, eq)));
        c.value = std::string(Trim(pair.substr(eq + 1)));
    }
    // A bare "=" carries nothing and is refused.
    if (c.name.empty() && c.value.empty())
        return false;

    std::optional<std::int64_t> maxAge, expires;
    std::string domainAttr;
    std::string pathAttr;
    const std::int64_t now = NowSeconds();
    // Unknown attributes are ignored; a repeated one overwrites the earlier value.
    while (!attributes.empty()) {
        size_t next = attributes.find(';');
        std::string_view av = attributes.substr(0, next);
        attributes = next == std::string_view::npos ? std::string_view()
                                                    : attributes.substr(next + 1);
        size_t aeq = av.find('=');
        std::string key = Lower(Trim(av.substr(0, aeq)));
        std::string_view val = aeq == std::string_view::npos ? std::string_view()
                                                             : Trim(av.substr(aeq + 1));
        if (key == "expires") {
            // An Expires date that cannot be read is ignored, not taken as expired.
            if (auto t = ParseCookieDate(val))
                expires = t;
        } else if (key == "max-age") {
            bool negative = !val.empty() && val[0] == '-';
            std::string_view digits = negative ? val.substr(1) : val;
            std::int64_t n = 0;
            auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
            // The digits must fill the whole value, so "+5" or "5s" are ignored. On overflow
            // from_chars still consumes every digit, so the end check passes and the age becomes
            // 2^40 seconds.
            if (!digits.empty() && ptr == digits.data() + digits.size()) {
                // Out of range means "very long"; a negative age deletes.
                if (ec == std::errc::result_out_of_range)
                    n = std::int64_t{1} << 40;
                else if (ec != std::errc())
                    continue;
                maxAge = negative ? -n : n;
            }
        } else if (key == "domain") {
            std::string_view d = val;
            // ".Example.COM" becomes "example.com".
            if (!d.empty() && d[0] == '.')
                d.remove_prefix(1);
            if (!d.empty())
                domainAttr = Lower(d);
        } else if (key == "path") {
            // A path not starting with '/' is ignored, leaving the request's default path.
            if (!val.empty() && val[0] == '/')
                pathAttr = std::string(val);
        } else if (key == "secure") {
            c.secure = true;
        }
    }
    // A cookie an https server set stays with https: a plain connection could give it away.
    if (parts.Scheme == kSchemeHttps)
        c.secure = true;

    if (!domainAttr.empty() && IsPublicSuffix(domainAttr)) {
        // A registry ("com", "com.cn", "co.uk") may not collect the cookies of every site below
        // it. Set by that very host, the cookie stays with the host alone.
        if (domainAttr != host)
            return false;
        domainAttr.clear();
    }
    if (!domainAttr.empty()) {
        // A domain cookie must cover the setting host, and a bare top-level name may not hold
        // the cookies of every site below it.
        if (domainAttr != host &&
            (!DomainMatches(host, domainAttr) || domainAttr.find('.') == std::string::npos))
            return false;
        c.domain = domainAttr;
        c.hostOnly = false;
    } else {
        c.domain = host;
        c.hostOnly = true;
    }
    c.path = pathAttr.empty() ? DefaultPath(parts.URLPath) : pathAttr;
    // Max-Age wins over Expires, whatever their order. An age of 0 or less gives expiry 0, so the
    // cookie deletes its namesake.
    if (maxAge) {
        c.persistent = true;
        c.expiry = *maxAge <= 0 ? 0 : now + *maxAge;
    } else if (expires) {
        c.persistent = true;
        c.expiry = *expires;
    }

    TStore& store = Store();
    std::scoped_lock lock(store.mutex);
    // The sequence advances even when the stamp is then replaced by the older one's.
    c.created = ++store.sequence;
    auto same = std::find_if(store.cookies.begin(), store.cookies.end(), [&](const TCookie& o) {
        return o.name == c.name && o.bareValue == c.bareValue && o.domain == c.domain &&
               o.path == c.path;
    });
    if (same != store.cookies.end()) {
        c.created = same->created;
        store.cookies.erase(same);
    }
    // The old cookie of the same identity is already erased, and an expired new one is not stored:
    // together they delete.
    if (Expired(c, now))
        return true;
    // Only one slot is needed for the one cookie added: expired cookies go first, then the lowest
    // `created`.
    if (store.cookies.size() >= kMaxCookies) {
        std::erase_if(store.cookies, [now](const TCookie& o) { return Expired(o, now); });
        if (store.cookies.size() >= kMaxCookies) {
            auto oldest = std::min_element(
                store.cookies.begin(), store.cookies.end(),
                [](const TCookie& a, const TCookie& b) { return a.created < b.created; });
            store.cookies.erase(oldest);
        }
    }
    store.cookies.push_back(std::move(c));
    return true;
}

std::string GetURLCookie(std::string_view url)
{
    TURLRec parts = SplitURL(url, 0);
    std::string host = Lower(parts.HostName);
    if (parts.Scheme == kSchemeFailed || host.empty())
        return {};
    const bool secureChannel = parts.Scheme == kSchemeHttps;
    const std::int64_t now = NowSeconds();

    std::vector<const TCookie*> matches;
    std::string text;
    TStore& store = Store();
    std::scoped_lock lock(store.mutex);
    // Expired cookies are purged from the jar itself, not just skipped.
    std::erase_if(store.cookies, [now](const TCookie& o) { return Expired(o, now); });
    for (const TCookie& c : store.cookies) {
        // A host-only cookie needs the exact host; a domain cookie also fits subdomains.
        bool domainOk = c.hostOnly ? host == c.domain : DomainMatches(host, c.domain);
        // Secure cookies go only over https.
        if (domainOk && PathMatches(parts.URLPath, c.path) && (!c.secure || secureChannel))
            matches.push_back(&c);
    }
    // Longer paths first; equal lengths by `created`, oldest first.
    std::stable_sort(matches.begin(), matches.end(), [](const TCookie* a, const TCookie* b) {
        if (a->path.size() != b->path.size())
            return a->path.size() > b->path.size();
        return a->created < b->created;
    });
    for (const TCookie* c : matches) {
        if (!text.empty())
            text += "; ";
        if (c->bareValue)
            text += c->value;
        else
            text += c->name + "=" + c->value;
    }
    // A text over kMaxCookieText yields nothing at all rather than a cut-off list.
    if (text.size() > kMaxCookieText)
        return {};
    return text;
}

void ClearURLCookies()
{
    TStore& store = Store();
    std::scoped_lock lock(store.mutex);
    // Persistent cookies go too; the sequence keeps counting.
    store.cookies.clear();
}
