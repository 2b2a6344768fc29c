#pragma once

#include <string>
#include <string_view>

// The process-wide cookie store of the HTTP client. Thread-safe: workers of several tasks set
// and read cookies at the same time. Cookies live in memory until the program ends.
//
// Matching follows the browsers' rules: a cookie without a Domain attribute is sent to its own
// host only; with Domain=example.com it is sent to that host and its subdomains (the attribute
// must cover the setting host and hold a dot inside, so "Domain=com" is refused). A Domain that
// is a public suffix (a name under which anyone registers, "com.cn", "co.uk", "github.io", by
// the system's public suffix list) is refused, unless it is the setting host itself, which then
// keeps the cookie for itself alone. The path matches by prefix at a "/" boundary; without a
// Path attribute it is the folder of the setting URL's path. Expires and Max-Age (Max-Age wins)
// end a cookie; a date in the past or Max-Age of 0 or less deletes it. Secure cookies go to
// https URLs only.

// The Cookie header value for `url`: "name=value" pairs joined by "; ", longer paths first,
// then older cookies first. Empty when there is none, when url cannot be split, or when the
// text would exceed 255 characters.
[[nodiscard]] std::string GetURLCookie(std::string_view url);

// Stores one Set-Cookie value (attributes included) received from `url`. A value without "="
// is stored as a cookie with an empty name that is sent as the bare value. Returns false when
// url cannot be split or has no host, the value is empty, or the Domain attribute does not
// cover the host or is a public suffix other than the host itself. A value that deletes a
// cookie returns true. A cookie received over https is sent over https only, as if it were
// marked Secure.
[[nodiscard]] bool SetURLCookie(std::string_view url, std::string_view data);

// Forgets every cookie.
void ClearURLCookies();
