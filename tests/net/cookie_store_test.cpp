/*
 * Exercises the process-wide cookie store through SetURLCookie, GetURLCookie and ClearURLCookies:
 * host-only against Domain cookies, refusal of public suffixes, path prefix matching and ordering,
 * replacement and expiry, the rule that keeps https cookies off plain http, size limits and use
 * from several threads. Every test shares the one store, so the fixture empties it before and
 * after each test, and loops that set cookies empty it again for each row. Results are compared as
 * the single "name=value; name=value" string GetURLCookie returns, so the expected strings also
 * fix the order of the cookies.
 */
#include "net/cookie_store.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Fixture whose only job is to empty the shared store around each test, so cookies set by one test
// never show up in another test's expected strings.
class CookieStore : public ::testing::Test {
protected:
    void SetUp() override { ClearURLCookies(); }
    void TearDown() override { ClearURLCookies(); }
};

TEST_F(CookieStore, HostOnlyAndDomainCookies)
{
    ASSERT_TRUE(SetURLCookie("http://www.example.com/", "host=1"));
    // The leading dot and the capitals in Domain are dropped, so this cookie covers example.com
    // and every host below it.
    ASSERT_TRUE(SetURLCookie("http://www.example.com/", "dom=2; Domain=.Example.com"));

    // Both cookies have path / and come back joined by "; " in the order they were set.
    EXPECT_EQ(GetURLCookie("http://www.example.com/x"), "host=1; dom=2");
    // Host matching ignores letter case and the port, so the same two cookies come back.
    EXPECT_EQ(GetURLCookie("http://WWW.EXAMPLE.COM:8080/x"), "host=1; dom=2");
    EXPECT_EQ(GetURLCookie("http://img.example.com/x"), "dom=2");
    // The bare domain itself matches, not only the hosts below it.
    EXPECT_EQ(GetURLCookie("http://example.com/"), "dom=2");
    // badexample.com ends with the letters of example.com, but not right after a dot, so the
    // suffix test fails.
    EXPECT_EQ(GetURLCookie("http://badexample.com/"), "");
    EXPECT_EQ(GetURLCookie("http://other.org/"), "");

    // A domain that does not cover the host, or a bare top-level name, is refused.
    EXPECT_FALSE(SetURLCookie("http://www.example.com/", "a=1; Domain=other.org"));
    // com does cover the host, but a single label is refused.
    EXPECT_FALSE(SetURLCookie("http://www.example.com/", "a=1; Domain=com"));
    EXPECT_FALSE(SetURLCookie("http://www.example.com/", "a=1; Domain=ww.example.com"));
    // The refused sets left the store exactly as it was.
    EXPECT_EQ(GetURLCookie("http://www.example.com/"), "host=1; dom=2");
    // An address as host never matches a suffix.
    ASSERT_TRUE(SetURLCookie("http://127.0.0.1/", "ip=1"));
    EXPECT_EQ(GetURLCookie("http://127.0.0.1/a"), "ip=1");
    EXPECT_FALSE(SetURLCookie("http://127.0.0.1/", "ip=2; Domain=0.0.1"));
}

TEST_F(CookieStore, ADomainThatIsAPublicSuffixIsRefused)
{
    // One row per question: the URL the cookie is set from, its Domain attribute, and whether the
    // store should keep the cookie.
    struct TCase {
        const char* question;
        const char* url;
        const char* domain;
        bool stored;
    };
    const TCase cases[] = {
        {"a two-label registry of China", "http://shop.example.com.cn/", "com.cn", false},
        {"the same with a leading dot and capitals", "http://shop.example.com.cn/", ".COM.CN",
         false},
        {"a two-label registry of the UK", "http://www.example.co.uk/", "co.uk", false},
        {"a top-level name", "http://www.example.com/", "com", false},
        {"a suffix that a hosting service opens to everyone", "http://me.github.io/",
         "github.io", false},
        {"a site registered under a two-label registry", "http://shop.example.com.cn/",
         "example.com.cn", true},
        {"a site registered under the UK registry", "http://www.example.co.uk/", "example.co.uk",
         true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.question);
        // Cleared for each row, so the read below sees only this row's cookie.
        ClearURLCookies();
        EXPECT_EQ(SetURLCookie(c.url, std::string("k=v; Domain=") + c.domain), c.stored);
        // A refused cookie leaves nothing behind, so the read is empty rather than showing an
        // earlier row's value.
        EXPECT_EQ(GetURLCookie(c.url), c.stored ? "k=v" : "");
    }

    // A registered site's cookie reaches its own subdomains, never its neighbours.
    ClearURLCookies();
    // example.co.uk sits one label below the co.uk registry, so it is accepted.
    ASSERT_TRUE(SetURLCookie("http://www.example.co.uk/", "k=v; Domain=example.co.uk"));
    EXPECT_EQ(GetURLCookie("http://img.example.co.uk/"), "k=v");
    // other.co.uk shares only the registry with the cookie's domain, so it gets nothing.
    EXPECT_EQ(GetURLCookie("http://other.co.uk/"), "");

    // Set by the suffix's own host, the cookie stays with that host alone.
    ClearURLCookies();
    ASSERT_TRUE(SetURLCookie("http://com.cn/", "own=1; Domain=com.cn"));
    EXPECT_EQ(GetURLCookie("http://com.cn/"), "own=1");
    // example.com.cn lies under com.cn and still gets nothing, which shows the cookie was kept
    // host-only.
    EXPECT_EQ(GetURLCookie("http://example.com.cn/"), "");
}

TEST_F(CookieStore, PathsMatchByPrefixAtASlashAndLongerPathsComeFirst)
{
    // Without Path the default is the request path up to its last slash: /docs/a/page.html gives
    // /docs/a.
    ASSERT_TRUE(SetURLCookie("http://h.example/docs/a/page.html", "deflt=1"));
    ASSERT_TRUE(SetURLCookie("http://h.example/", "root=1; Path=/"));
    ASSERT_TRUE(SetURLCookie("http://h.example/", "docs=1; Path=/docs"));

    // Longest path first: /docs/a, then /docs, then /, regardless of the order the cookies were
    // set in.
    EXPECT_EQ(GetURLCookie("http://h.example/docs/a/b.zip"), "deflt=1; docs=1; root=1");
    // A request path equal to the cookie path matches without a trailing slash.
    EXPECT_EQ(GetURLCookie("http://h.example/docs/a"), "deflt=1; docs=1; root=1");
    // /docs is shorter than /docs/a, so deflt drops out.
    EXPECT_EQ(GetURLCookie("http://h.example/docs"), "docs=1; root=1");
    // /docsx begins with /docs, but the next character is not a slash, so only root is left.
    EXPECT_EQ(GetURLCookie("http://h.example/docsx"), "root=1");
    EXPECT_EQ(GetURLCookie("http://h.example/"), "root=1");
}

TEST_F(CookieStore, ReplacementExpiryAndSecure)
{
    const char* url = "http://h.example/";
    ASSERT_TRUE(SetURLCookie(url, "sid=old"));
    // Same name, host and path, so this replaces sid=old instead of adding a second sid.
    ASSERT_TRUE(SetURLCookie(url, "sid=new; Expires=Wed, 01 Jan 2098 00:00:00 GMT"));
    EXPECT_EQ(GetURLCookie(url), "sid=new");

    // A date in the past, or Max-Age of 0, deletes; Max-Age wins over Expires.
    ASSERT_TRUE(SetURLCookie(url, "sid=gone; Expires=Thu, 01-Jan-1970 00:00:01 GMT"));
    // The past date removed sid; no expired copy is kept.
    EXPECT_EQ(GetURLCookie(url), "");
    // Max-Age 3600 takes precedence, so the past Expires date does not delete a.
    ASSERT_TRUE(SetURLCookie(url, "a=1; Max-Age=3600; Expires=Thu, 01 Jan 1970 00:00:01 GMT"));
    EXPECT_EQ(GetURLCookie(url), "a=1");
    ASSERT_TRUE(SetURLCookie(url, "a=1; Max-Age=0"));
    // Max-Age 0 deletes the a set by the line above.
    EXPECT_EQ(GetURLCookie(url), "");

    // HttpOnly does not hide the cookie from GetURLCookie; only the scheme matters in these reads.
    ASSERT_TRUE(SetURLCookie("https://h.example/", "tok=s; Secure; HttpOnly"));
    EXPECT_EQ(GetURLCookie("https://h.example/x"), "tok=s");
    // Secure keeps the cookie away from a plain http request to the same host.
    EXPECT_EQ(GetURLCookie("http://h.example/x"), "");
    // Set over https without Secure: still never sent over plain http.
    ASSERT_TRUE(SetURLCookie("https://s.example/", "sess=1"));
    EXPECT_EQ(GetURLCookie("https://s.example/"), "sess=1");
    EXPECT_EQ(GetURLCookie("http://s.example/"), "");
}

TEST_F(CookieStore, BareValuesLimitsAndBadInput)
{
    // Text without '=' is stored and returned as it stands.
    ASSERT_TRUE(SetURLCookie("http://h.example/", "justavalue"));
    EXPECT_EQ(GetURLCookie("http://h.example/"), "justavalue");

    // An unparsable URL and an empty cookie text are both refused, and a read for a bad URL gives
    // nothing.
    EXPECT_FALSE(SetURLCookie("not a url", "a=1"));
    EXPECT_FALSE(SetURLCookie("http://h.example/", ""));
    EXPECT_EQ(GetURLCookie("not a url"), "");

    // More than 255 characters of cookie text gives nothing.
    ClearURLCookies();
    ASSERT_TRUE(SetURLCookie("http://big.example/", "a=" + std::string(200, 'x')));
    EXPECT_EQ(GetURLCookie("http://big.example/").size(), 202u);
    // "a=" plus 200 x is 202 characters; adding "; " and "b=" plus 60 y gives 202 + 2 + 62 = 266,
    // over 255, so the whole read becomes empty although both sets succeed.
    ASSERT_TRUE(SetURLCookie("http://big.example/", "b=" + std::string(60, 'y')));
    EXPECT_EQ(GetURLCookie("http://big.example/"), "");
}

TEST_F(CookieStore, ConcurrentWritersAndReaders)
{
    // Six threads of 300 rounds each; every thread uses its own host, so each read-back has
    // exactly one right answer.
    constexpr int kThreads = 6;
    constexpr int kRounds = 300;
    std::atomic<int> badReads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &badReads] {
            const std::string url = "http://host" + std::to_string(t) + ".example/p/";
            for (int i = 0; i < kRounds; ++i) {
                const std::string value = "v" + std::to_string(i);
                // A failed set is counted in badReads as well, so the counter covers both kinds of
                // failure.
                if (!SetURLCookie(url, "n=" + value + "; Path=/p"))
                    ++badReads;
                // The read must return the value this thread has just written; a lost or mixed-up
                // update shows as a mismatch.
                if (GetURLCookie(url + "file") != "n=" + value)
                    ++badReads;
                // Shared cookie of a common parent domain, read by everyone.
                (void)SetURLCookie("http://shared.example/", "s=" + std::to_string(t));
                (void)GetURLCookie("http://shared.example/");
            }
        });
    }
    for (auto& th : threads)
        th.join();
    // None of the 1800 write-and-read rounds may fail.
    EXPECT_EQ(badReads.load(), 0);
    // Every thread wrote s=t with t from 0 to 5 to the shared host, and the last writer wins, so
    // the value is "s=" plus one digit: 3 characters.
    const std::string shared = GetURLCookie("http://shared.example/");
    EXPECT_EQ(shared.substr(0, 2), "s=");
    EXPECT_EQ(shared.size(), 3u);
}

} // namespace
