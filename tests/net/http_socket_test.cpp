/*
 * Runs THttpSocket against local servers and checks both what it sends and how it reads each
 * answer. The servers are an nginx instance, tinyproxy, and a scripted server whose replies each
 * test writes byte for byte. The usual order is SetURL, then optional range, credentials and proxy
 * settings, then ConnectServer, then QueryFileInfo for the probe or RequestData for the body, and
 * finally ReadData or ReadReadyData until they return no more. The helpers above the tests set up
 * a client that collects its log, read bodies in chosen piece sizes, and serve a fixed 40-byte
 * file with range support. The tests cover sizes and ranges, redirects, credentials and their
 * masking in the log, proxies, where bodies end, chunked and coded answers, aborts, and reuse of
 * the probe's connection.
 */
#include "net/http_socket.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/base64.h"
#include "net/cookie_store.h"
#include "tests/support/nginx_server.h"
#include "tests/support/scripted_server.h"
#include "tests/support/tinyproxy_server.h"

namespace {

// A connection set up as the worker sets it up, with its log collected.
struct TClient {
    THttpSocket socket;
    std::string log;

    explicit TClient(const std::string& url)
    {
        socket.Timeout = 5000;  // a broken server fails the test, it does not hang it
        // The callback captures this, so a TClient must stay where it is for as long as its socket
        // can still log.
        socket.SetOnLog([this](TDownSocket*, const std::string& text) { log += text + "\n"; });
        socket.SetURL(url);
    }
};

// Reads the body until ReadData reports its end, in pieces of `piece` bytes.
std::string ReadBody(THttpSocket& socket, int piece = 4096)
{
    std::string body;
    std::vector<char> buffer(static_cast<size_t>(piece));
    // A return below 1 ends the body, whether it was complete or failed; the round cap only bounds
    // a socket that keeps returning data.
    for (int round = 0; round < 1000000; ++round) {
        int n = socket.ReadData(buffer.data(), piece);
        if (n < 1)
            break;
        body.append(buffer.data(), static_cast<size_t>(n));
    }
    return body;
}

std::string Chain()
{
    // /hop1 -> /hop2 -> ... -> /hop10 -> /file.bin: ten redirects from /hop1, eleven from /hop0.
    std::string config;
    // Each pass adds one nginx location that answers /hopN with a 302 to /hop(N+1).
    for (int i = 0; i < 10; ++i)
        config += "location = /hop" + std::to_string(i) + " { return 302 /hop" +
                  std::to_string(i + 1) + "; }\n";
    config += "location = /hop10 { return 302 /file.bin; }\n";
    return config;
}

// The file the scripted servers below serve.
const std::string kFile = "0123456789abcdefghijklmnopqrstuvwxyzABCD";

// What a range-capable server answers for kFile to `request`: 206 with the part its
// "Range: bytes=first-last" asks for, else 200 with the whole file.
std::string FileAnswer(const std::string& request)
{
    // Only the first Range header is looked at; a request without one gets the whole file with
    // 200.
    const std::string key = "\r\nRange: bytes=";
    const size_t at = request.find(key);
    if (at == std::string::npos)
        return "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n" + kFile;
    int first = 0;
    int last = 0;
    // A Range that does not read as two numbers gets a 400, so a malformed request shows up as a
    // failed answer.
    if (std::sscanf(request.c_str() + at + key.size(), "%d-%d", &first, &last) != 2)
        return "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
    // A last byte past the file is clipped to 39, so bytes=5-99 answers "bytes 5-39/40" with 35
    // bytes.
    last = std::min(last, 39);
    const std::string part = kFile.substr(static_cast<size_t>(first),
                                          static_cast<size_t>(last - first + 1));
    // Example: bytes=5-24 gives "Content-Range: bytes 5-24/40", Content-Length 20 and kFile bytes
    // 5 to 24.
    return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) +
           "-" + std::to_string(last) + "/40\r\nContent-Length: " +
           std::to_string(part.size()) + "\r\n\r\n" + part;
}

// How a test asks: the probe, a ranged request, or the whole file without a range.
struct TAsk {
    const char* name;
    bool probe;
    int start;
    int end;
};
// Ask never applies the probe entry's start and end; they only let Expected give the 16 bytes the
// probe asks for by itself.
const TAsk kAsks[] = {{"probe", true, 0, 15}, {"ranged", false, 5, 24}, {"whole", false, 0, -1}};

// Asks as `ask` says; the result of QueryFileInfo or RequestData.
bool Ask(THttpSocket& socket, const TAsk& ask)
{
    // The probe leaves RangeStart and RangeEnd as they are, so they are not set here.
    if (ask.probe)
        return socket.QueryFileInfo();
    socket.RangeStart = ask.start;
    socket.RangeEnd = ask.end;
    return socket.RequestData();
}

// The bytes of kFile that answer `ask`.
std::string Expected(const TAsk& ask)
{
    // An end below 0 means no range was asked, so the whole file is expected.
    if (ask.end < 0)
        return kFile;
    return kFile.substr(static_cast<size_t>(ask.start),
                        static_cast<size_t>(ask.end - ask.start + 1));
}

// Reads with ReadReadyData only, until the body is complete or a bounded number of rounds
// passed (the bytes are still on their way over loopback).
std::string ReadReadyBody(THttpSocket& socket)
{
    std::string body;
    // A 7-byte buffer forces many small reads across the header's leftover bytes and across chunk
    // boundaries.
    char buffer[7];
    // At most 500 rounds with a 10 ms pause after each empty read, about five seconds of waiting,
    // ending early once DataComplete reports the body whole.
    for (int round = 0; round < 500 && !socket.DataComplete(); ++round) {
        const int n = socket.ReadReadyData(buffer, sizeof(buffer));
        if (n > 0)
            body.append(buffer, static_cast<size_t>(n));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return body;
}

}  // namespace

TEST(HttpSocket, ProbeLearnsSizeTypeAndDate)
{
    TNginxServer nginx;
    ASSERT_TRUE(nginx.Started());
    nginx.PutPatternFile("dir/data.bin", 20000);
    nginx.PutFile("page.html", "<html></html>");
    // 1994-11-06 08:49:37 UTC: the server's GMT time is taken as local time unchanged.
    ASSERT_TRUE(nginx.SetFileTime("dir/data.bin", 784111777));

    TClient client(nginx.Url("/dir/data.bin"));
    client.socket.RangeStart = 300;  // the probe keeps the worker's range
    client.socket.RangeEnd = 399;
    ASSERT_TRUE(client.socket.ConnectServer());
    ASSERT_TRUE(client.socket.QueryFileInfo());
    EXPECT_EQ(client.socket.GetReplyCode(), 206);
    EXPECT_EQ(client.socket.FileSize, 20000);
    EXPECT_TRUE(client.socket.CanResume());
    EXPECT_EQ(client.socket.ContentType, "application/octet-stream");
    EXPECT_EQ(client.socket.TransferEncoding, "");
    // This is the same day number and day fraction the parser tests build with At for this moment.
    EXPECT_NEAR(client.socket.FileDate, 34644 + (8 * 3600 + 49 * 60 + 37) / 86400.0, 1e-6);
    EXPECT_EQ(client.socket.RangeStart, 300);
    EXPECT_EQ(client.socket.RangeEnd, 399);
    // Whatever RangeStart and RangeEnd say, the probe asks for the first 16 bytes.
    EXPECT_NE(client.socket.Request.find("\r\nRange: bytes=0-15\r\n"), std::string::npos);
    EXPECT_NE(client.log.find("HTTP/1.1 206"), std::string::npos);

    // A 13-byte file, shorter than the probe's range, still yields its size and type.
    TClient page(nginx.Url("/page.html"));
    ASSERT_TRUE(page.socket.ConnectServer());
    EXPECT_TRUE(page.socket.QueryFileInfo());
    EXPECT_EQ(page.socket.ContentType, "text/html");
    EXPECT_EQ(page.socket.FileSize, 13);
}

TEST(HttpSocket, AnyByteRangeIsFetchedExactly)
{
    TNginxServer nginx;
    ASSERT_TRUE(nginx.Started());
    // 3 · 1048576 + 17 = 3145745 bytes.
    const int size = 3 * 1024 * 1024 + 17;
    const std::string data = nginx.PutPatternFile("big.bin", size, 3);

    struct TCase { const char* question; int start; int end; int piece; };
    const TCase cases[] = {
        {"the first byte alone?", 0, 0, 4096},
        {"the last byte alone?", size - 1, size - 1, 4096},
        {"the first 16 bytes?", 0, 15, 4096},
        {"a block in the middle?", 1000, 1999, 4096},
        {"a range across the header read's leftover?", 12345, 12345 + 70000, 7},
        {"the tail to the last byte?", size - 100000, size - 1, 65536},
        {"the whole file as one range?", 0, size - 1, 65536},
        {"the whole file without a range?", 0, -1, 65536},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        TClient client(nginx.Url("/big.bin"));
        client.socket.RangeStart = c.start;
        client.socket.RangeEnd = c.end;
        ASSERT_TRUE(client.socket.ConnectServer());
        ASSERT_TRUE(client.socket.RequestData());
        // An end below 0 sends no Range header, so the answer is 200; any range gets 206.
        EXPECT_EQ(client.socket.GetReplyCode(), c.end < 0 ? 200 : 206);
        const size_t last = c.end < 0 ? data.size() - 1 : static_cast<size_t>(c.end);
        const std::string body = ReadBody(client.socket, c.piece);
        ASSERT_EQ(body.size(), last - static_cast<size_t>(c.start) + 1);
        EXPECT_TRUE(body == data.substr(static_cast<size_t>(c.start), body.size()));
        EXPECT_EQ(client.socket.Request.find("Range:") != std::string::npos, c.end >= 0);
        // Each case closes its connection, so the next client starts from a fresh one.
        client.socket.CloseConnection();
    }
}

TEST(HttpSocket, TenRedirectsAreFollowedAndAnEleventhFails)
{
    // Chain adds the hops /hop0 to /hop10 to this nginx.
    TNginxServer nginx(Chain());
    ASSERT_TRUE(nginx.Started());
    const std::string data = nginx.PutPatternFile("file.bin", 5000);

    TClient ten(nginx.Url("/hop1"));
    ten.socket.RangeStart = 100;
    ten.socket.RangeEnd = 199;
    ASSERT_TRUE(ten.socket.ConnectServer());
    // After the chain is followed, the URL is the final one and RedirectCount is back to 0. The
    // range set before the first hop is asked for again at each hop.
    ASSERT_TRUE(ten.socket.RequestData());
    EXPECT_EQ(ten.socket.GetReplyCode(), 206);
    EXPECT_EQ(ten.socket.URL, nginx.Url("/file.bin"));
    EXPECT_EQ(ten.socket.RedirectCount, 0);
    EXPECT_EQ(ReadBody(ten.socket), data.substr(100, 100));  // the range survives the hops

    TClient eleven(nginx.Url("/hop0"));
    ASSERT_TRUE(eleven.socket.ConnectServer());
    // From /hop0, eleven redirects are needed. The eleventh is not followed, so the last 302 stays
    // as the reply code and RedirectCount shows 11.
    EXPECT_FALSE(eleven.socket.RequestData());
    EXPECT_EQ(eleven.socket.GetReplyCode(), 302);
    EXPECT_EQ(eleven.socket.RedirectCount, 11);
}

TEST(HttpSocket, RedirectTargets)
{
    // With absolute_redirect off, nginx sends each Location exactly as written, so relative and
    // foreign-scheme targets reach the client unchanged.
    TNginxServer nginx(
        "location = /dir/sub/rel { absolute_redirect off; return 302 ../files/t.bin; }\n"
        "location = /moved { return 301 /files/t.bin; }\n"
        "location = /tofile { absolute_redirect off; return 302 file:///etc/passwd; }\n"
        "location = /tohttps { absolute_redirect off; return 302 https://127.0.0.1:1/t.bin; }\n"
        "location = /tomail { absolute_redirect off; return 302 mailto:x@example.com; }\n"
        "location = /toftp { absolute_redirect off; return 302 ftp://127.0.0.1:2121/t.bin; }\n");
    ASSERT_TRUE(nginx.Started());
    const std::string data = nginx.PutPatternFile("files/t.bin", 777);
    nginx.PutPatternFile("dir/files/t.bin", 777);

    struct TCase { const char* question; const char* path; bool ok; std::string url; };
    // Local-file and mailto targets are refused before the URL changes. HTTPS and FTP targets are
    // taken into URL and then fail, because no server answers there.
    const TCase cases[] = {
        {"is a relative Location resolved against the URL?", "/dir/sub/rel", true,
         nginx.Url("/dir/files/t.bin")},
        {"is a 301 followed like a 302?", "/moved", true, nginx.Url("/files/t.bin")},
        {"does a redirect to a local file fail with the URL unchanged?", "/tofile", false,
         nginx.Url("/tofile")},
        {"is a redirect to HTTPS followed (to a port where nothing listens)?", "/tohttps", false,
         "https://127.0.0.1:1/t.bin"},
        {"does a redirect to another scheme fail with the URL unchanged?", "/tomail", false,
         nginx.Url("/tomail")},
        {"does a redirect to FTP fail with the URL changed?", "/toftp", false,
         "ftp://127.0.0.1:2121/t.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        TClient client(nginx.Url(c.path));
        ASSERT_TRUE(client.socket.ConnectServer());
        EXPECT_EQ(client.socket.RequestData(), c.ok);
        EXPECT_EQ(client.socket.URL, c.url);
        if (c.ok) {
            EXPECT_EQ(client.socket.GetReplyCode(), 200);
            EXPECT_EQ(ReadBody(client.socket), data);
        } else if (std::string(c.path) != "/tohttps") {
            EXPECT_EQ(client.socket.GetReplyCode(), 302);
        }
    }
    // After an FTP redirect the socket has switched to the target's scheme and port, but it holds
    // no connection.
    TClient ftp(nginx.Url("/toftp"));
    ASSERT_TRUE(ftp.socket.ConnectServer());
    EXPECT_FALSE(ftp.socket.RequestData());
    EXPECT_EQ(ftp.socket.URLParts.Scheme, kSchemeFtp);
    EXPECT_EQ(ftp.socket.Port, 2121);
    EXPECT_FALSE(ftp.socket.Connected);

    // A 302 without a Location fails and keeps the original URL.
    TScriptedServer noLocation({"HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n"});
    TClient lost(noLocation.Url("/x"));
    ASSERT_TRUE(lost.socket.ConnectServer());
    EXPECT_FALSE(lost.socket.RequestData());
    EXPECT_EQ(lost.socket.URL, noLocation.Url("/x"));
}

TEST(HttpSocket, BasicAuthorisationWorksAndStaysOutOfTheLog)
{
    TNginxServer nginx(
        "location /auth/ { auth_basic \"files\"; auth_basic_user_file {prefix}/htpasswd; }\n"
        "location = /to-auth { return 302 /auth/x.txt; }\n");
    ASSERT_TRUE(nginx.Started());
    nginx.PutFile("auth/x.txt", "secret content\n");
    // Long credentials: their Base64 is longer than one 128-character line of the codec.
    const std::string password = "s3cr-et-" + std::string(120, 'p');
    // The password is 128 characters long. With "bob:" in front it makes 132 bytes, which encode
    // to 176 Base64 characters.
    ASSERT_TRUE(nginx.WriteHtpasswd("htpasswd", "bob", password));
    // Kept so the test can check that no prefix of the encoded credentials reaches the log.
    const std::string encoded = EncodeBase64("bob:" + password);

    struct TCase { const char* question; const char* path; std::string password; int code; };
    const TCase cases[] = {
        {"is the right password accepted?", "/auth/x.txt", password, 200},
        {"do the credentials follow a redirect within the same server?", "/to-auth", password,
         200},
        {"is a wrong password refused with 401?", "/auth/x.txt", "wrong", 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        TClient client(nginx.Url(c.path));
        client.socket.SetUserName("bob");
        client.socket.SetPassword(c.password);
        ASSERT_TRUE(client.socket.ConnectServer());
        // RequestData succeeds only in the 200 cases; a 401 is a failed request that keeps its
        // code.
        EXPECT_EQ(client.socket.RequestData(), c.code == 200);
        EXPECT_EQ(client.socket.GetReplyCode(), c.code);
        if (c.code == 200) {
            EXPECT_EQ(ReadBody(client.socket), "secret content\n");
        }
        // The log must still show the header with its scheme, so the request was logged and
        // masked, not left out.
        EXPECT_NE(client.log.find("Authorization: Basic ****"), std::string::npos);
        EXPECT_EQ(client.log.find(c.password), std::string::npos);
        EXPECT_EQ(client.log.find(encoded.substr(0, 40)), std::string::npos);
        EXPECT_EQ(client.log.find("Ym9i"), std::string::npos);  // "bob:" in Base64
    }
}

TEST(HttpSocket, CredentialsNeverGoToAnotherServer)
{
    // The target is another port on the same host, and that already counts as another server.
    TScriptedServer other({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
    TNginxServer nginx("location = /away { return 302 " + other.Url("/landing") + "; }\n");
    ASSERT_TRUE(nginx.Started());

    TClient client(nginx.Url("/away"));
    client.socket.SetUserName("bob");
    client.socket.SetPassword("pw");
    ASSERT_TRUE(client.socket.ConnectServer());
    ASSERT_TRUE(client.socket.RequestData());
    EXPECT_EQ(client.socket.URL, other.Url("/landing"));
    EXPECT_EQ(ReadBody(client.socket), "ok");
    ASSERT_TRUE(other.WaitFinished(1));
    const std::string received = other.Received(0);
    EXPECT_NE(received.find("GET /landing HTTP/1.1\r\n"), std::string::npos);
    // No Authorization header reaches the second server, although credentials were set.
    EXPECT_EQ(received.find("Authorization"), std::string::npos);
    // The referer stays the first host's; the Host names the new port.
    EXPECT_NE(received.find("\r\nReferer: http://127.0.0.1/\r\n"), std::string::npos);
    EXPECT_NE(received.find("\r\nHost: 127.0.0.1:" + std::to_string(other.Port()) + "\r\n"),
              std::string::npos);
}

TEST(HttpSocket, RequestTextDirectAndThroughAProxy)
{
    // Every socket shares the cookie store; clearing it keeps cookies from earlier tests out of
    // the expected request.
    ClearURLCookies();
    const std::string reply = "HTTP/1.1 206 Partial Content\r\n"
                              "Content-Range: bytes 1000-1999/5000\r\n\r\n";
    TScriptedServer server({reply});
    // Percent escapes in the path and query are sent as they stand, and the fragment is dropped.
    TClient direct(server.Url("/dir/a%20b%3F.bin?x=1&y=%2F#frag"));
    direct.socket.SetUserName("bob");
    direct.socket.SetPassword("pw");
    direct.socket.RangeStart = 1000;
    direct.socket.RangeEnd = 1999;
    ASSERT_TRUE(direct.socket.ConnectServer());
    ASSERT_TRUE(direct.socket.RequestData());
    const std::string port = std::to_string(server.Port());
    // Host carries the port because it is not 80. Referer is the host alone, with no port and no
    // path.
    const std::string expected = "GET /dir/a%20b%3F.bin?x=1&y=%2F HTTP/1.1\r\n"
                                 "Authorization: Basic Ym9iOnB3\r\n"
                                 "Range: bytes=1000-1999\r\n"
                                 "Cache-Control: no-cache\r\n"
                                 "Connection: close\r\n"
                                 "Accept: */*\r\n"
                                 "Host: 127.0.0.1:" + port + "\r\n"
                                 "Referer: http://127.0.0.1/\r\n"
                                 "User-Agent: QuillMoth/1.0\r\n"
                                 "\r\n";
    // The Request field and the bytes the server received must be the same text.
    EXPECT_EQ(direct.socket.Request, expected);
    ASSERT_TRUE(server.WaitFinished(1));
    EXPECT_EQ(server.Received(0), expected);

    // Through a proxy: the absolute URL without user:password and fragment, dot segments
    // resolved; the origin's name is never looked up, only the proxy is connected.
    TScriptedServer proxy({reply});
    // Example: "/a%20b/../c.bin" resolves to "/c.bin", so the escaped segment disappears together
    // with the dot segment.
    TClient viaProxy("http://bob:pw@origin.example:8080/a%20b/../c.bin?q=1#f");
    viaProxy.socket.SetUserName("bob");
    viaProxy.socket.SetPassword("pw");
    viaProxy.socket.SetProxyHost("127.0.0.1");
    viaProxy.socket.SetProxyPort(static_cast<std::uint16_t>(proxy.Port()));
    viaProxy.socket.SetProxyUserName("u");
    viaProxy.socket.SetProxyPassword("p");
    viaProxy.socket.UserAgent = "Agent/2";
    viaProxy.socket.RangeStart = 1000;
    viaProxy.socket.RangeEnd = 1999;
    ASSERT_TRUE(viaProxy.socket.ConnectServer());
    ASSERT_TRUE(viaProxy.socket.RequestData());
    // Proxy-Connection and Proxy-Authorization come first. The Authorization from SetUserName and
    // SetPassword still goes to the origin through the proxy, and Host and Referer name the
    // origin, not the proxy.
    const std::string expectedProxy = "GET http://origin.example:8080/c.bin?q=1 HTTP/1.1\r\n"
                                      "Proxy-Connection: Keep-Alive\r\n"
                                      "Proxy-Authorization: Basic dTpw\r\n"
                                      "Authorization: Basic Ym9iOnB3\r\n"
                                      "Range: bytes=1000-1999\r\n"
                                      "Cache-Control: no-cache\r\n"
                                      "Connection: close\r\n"
                                      "Accept: */*\r\n"
                                      "Host: origin.example:8080\r\n"
                                      "Referer: http://origin.example/\r\n"
                                      "User-Agent: Agent/2\r\n"
                                      "\r\n";
    ASSERT_TRUE(proxy.WaitFinished(1));
    EXPECT_EQ(proxy.Received(0), expectedProxy);
    // The proxy credentials, in the form sent in Proxy-Authorization, must not appear in the log.
    EXPECT_EQ(viaProxy.log.find("dTpw"), std::string::npos);
}

TEST(HttpSocket, PortEightyIsLeftOutOfHost)
{
    // The request goes through the proxy, so files.example needs no address of its own.
    TScriptedServer proxy({"HTTP/1.1 200 OK\r\n\r\n"});
    TClient client("http://files.example/x.bin");
    // A URL without a port gets 80, which then appears in neither the request line nor Host.
    EXPECT_EQ(client.socket.Port, 80);
    client.socket.SetProxyHost("127.0.0.1");
    client.socket.SetProxyPort(static_cast<std::uint16_t>(proxy.Port()));
    ASSERT_TRUE(client.socket.ConnectServer());
    ASSERT_TRUE(client.socket.RequestData());
    EXPECT_NE(client.socket.Request.find("GET http://files.example/x.bin HTTP/1.1\r\n"),
              std::string::npos);
    EXPECT_NE(client.socket.Request.find("\r\nHost: files.example\r\n"), std::string::npos);
}

TEST(HttpSocket, ThroughTinyproxy)
{
    TNginxServer nginx;
    ASSERT_TRUE(nginx.Started());
    const std::string data = nginx.PutPatternFile("p.bin", 100000, 5);

    TTinyproxyServer openProxy;
    ASSERT_TRUE(openProxy.Started());
    TClient client(nginx.Url("/p.bin"));
    client.socket.SetProxyHost(openProxy.Host());
    client.socket.SetProxyPort(static_cast<std::uint16_t>(openProxy.Port()));
    ASSERT_TRUE(client.socket.ConnectServer());
    // The log is printed on failure to show the whole exchange with tinyproxy.
    ASSERT_TRUE(client.socket.QueryFileInfo()) << client.log;
    EXPECT_EQ(client.socket.FileSize, 100000);
    client.socket.RangeStart = 5000;
    client.socket.RangeEnd = 5999;
    // ConnectServer runs again before the ranged request through the proxy.
    ASSERT_TRUE(client.socket.ConnectServer());
    ASSERT_TRUE(client.socket.RequestData());
    EXPECT_EQ(ReadBody(client.socket), data.substr(5000, 1000));

    // This tinyproxy requires a user and a password; the case with an empty user name is refused
    // with 407.
    TTinyproxyServer guarded("proxyuser", "proxypass");
    ASSERT_TRUE(guarded.Started());
    struct TCase { const char* question; std::string user; bool ok; int code; };
    const TCase cases[] = {
        {"does the proxy let a known user through?", "proxyuser", true, 206},
        {"does the proxy refuse without credentials?", "", false, 407},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        TClient through(nginx.Url("/p.bin"));
        through.socket.SetProxyHost(guarded.Host());
        through.socket.SetProxyPort(static_cast<std::uint16_t>(guarded.Port()));
        through.socket.SetProxyUserName(c.user);
        through.socket.SetProxyPassword("proxypass");
        ASSERT_TRUE(through.socket.ConnectServer());
        EXPECT_EQ(through.socket.QueryFileInfo(), c.ok);
        EXPECT_EQ(through.socket.GetReplyCode(), c.code);
        EXPECT_EQ(through.log.find("proxypass"), std::string::npos);
    }
}

TEST(HttpSocket, ServerWithoutRanges)
{
    // max_ranges 0 makes nginx ignore Range and answer 200 with the whole file.
    TNginxServer nginx("location /norange/ { max_ranges 0; }\n");
    ASSERT_TRUE(nginx.Started());
    const std::string data = nginx.PutPatternFile("norange/f.txt", 20000);

    TClient probe(nginx.Url("/norange/f.txt"));
    ASSERT_TRUE(probe.socket.ConnectServer());
    // Without a 206 the probe fails, yet the answer's content type is still kept.
    EXPECT_FALSE(probe.socket.QueryFileInfo());
    EXPECT_EQ(probe.socket.GetReplyCode(), 200);
    EXPECT_EQ(probe.socket.FileSize, -1);  // Content-Length is never read
    EXPECT_FALSE(probe.socket.CanResume());
    EXPECT_EQ(probe.socket.ContentType, "text/plain");

    // A range from byte 0 takes the whole file (its start is right); a later start would put
    // the file's first bytes at the wrong place and is refused.
    struct TCase { int start; int end; bool ok; };
    // With RangeStart 0, the 200 is taken as the whole file whether or not an end was set.
    for (const TCase& c : {TCase{0, 99, true}, TCase{0, -1, true}, TCase{1000, 1999, false}}) {
        SCOPED_TRACE(c.start);
        TClient client(nginx.Url("/norange/f.txt"));
        client.socket.RangeStart = c.start;
        client.socket.RangeEnd = c.end;
        ASSERT_TRUE(client.socket.ConnectServer());
        EXPECT_EQ(client.socket.RequestData(), c.ok);
        EXPECT_EQ(client.socket.GetReplyCode(), 200);
        if (c.ok) {
            EXPECT_EQ(ReadBody(client.socket), data);
        }
    }
}

TEST(HttpSocket, WrongOrHostileContentRange)
{
    // Each scripted answer is a 206 whose Content-Range does not match the request or cannot give
    // a size.
    struct TCase { const char* question; const char* contentRange; int start; int end;
                   bool requestOk; std::int64_t fileSize; };
    const TCase cases[] = {
        {"is a range that starts elsewhere refused?", "bytes 0-15/20000", 1000, 1999, false,
         20000},
        {"is a total beyond 64 bits no size?", "bytes 0-15/999999999999999999999999", 0, 15,
         false, -1},
        {"is an unknown total no size?", "bytes 0-15/*", 0, 15, false, -1},
        {"is a range past the total no size?", "bytes 0-15/10", 0, 15, false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        const std::string reply = std::string("HTTP/1.1 206 Partial Content\r\nContent-Range: ") +
                                  c.contentRange + "\r\n\r\n0123456789abcdef";
        TScriptedServer server({reply});
        TClient client(server.Url("/f.bin"));
        client.socket.RangeStart = c.start;
        client.socket.RangeEnd = c.end;
        ASSERT_TRUE(client.socket.ConnectServer());
        // The data request fails in all four cases: either the range starts elsewhere or its total
        // cannot be used.
        EXPECT_EQ(client.socket.RequestData(), c.requestOk);
        EXPECT_FALSE(client.socket.CanResume());  // the header is there, but no probe sized it

        // A second client then probes the same server. Only the first case, whose range matches
        // the probe's 0-15, yields a size and allows resuming.
        TClient probe(server.Url("/f.bin"));
        ASSERT_TRUE(probe.socket.ConnectServer());
        EXPECT_EQ(probe.socket.QueryFileInfo(), c.fileSize >= 0);
        EXPECT_EQ(probe.socket.FileSize, c.fileSize);
        EXPECT_EQ(probe.socket.CanResume(), c.fileSize >= 0);
    }
}

TEST(HttpSocket, SizesAndOffsetsPast4GiB)
{
    // The probe learns a size of any width from its Content-Range.
    const struct {
        const char* total;
        std::int64_t fileSize;
    } probes[] = {
        {"2147483648", 2147483648LL},
        {"5000000000", 5000000000LL},
        {"99999999999", 99999999999LL},
        {"1099511627776", 1099511627776LL},  // 1 TiB
    };
    for (const auto& c : probes) {
        SCOPED_TRACE(c.total);
        TScriptedServer server({std::string("HTTP/1.1 206 Partial Content\r\n"
                                            "Content-Range: bytes 0-15/") +
                                c.total + "\r\nContent-Length: 16\r\n\r\n0123456789abcdef"});
        TClient probe(server.Url("/f.bin"));
        ASSERT_TRUE(probe.socket.ConnectServer());
        // The log is printed on failure to show what the socket made of the wide total.
        ASSERT_TRUE(probe.socket.QueryFileInfo()) << probe.log;
        EXPECT_EQ(probe.socket.FileSize, c.fileSize);
        EXPECT_TRUE(probe.socket.CanResume());
        // The 16 bytes sent after the probe's header are kept in ProbeBody.
        EXPECT_EQ(probe.socket.ProbeBody, "0123456789abcdef");
    }

    // A range far into the file is asked for as it is, and its answer is taken with the length
    // it announces.
    const struct {
        std::int64_t start;
        std::int64_t end;
        const char* range;
        const char* answerRange;
        std::int64_t contentLength;
    } ranges[] = {
        {5000000000LL, 5000000015LL, "bytes=5000000000-5000000015",
         "bytes 5000000000-5000000015/5000000016", 16},
        {2147483640LL, 2147483655LL, "bytes=2147483640-2147483655",
         "bytes 2147483640-2147483655/4294967296", 16},
        {1099511627776LL, 1099511627791LL, "bytes=1099511627776-1099511627791",
         "bytes 1099511627776-1099511627791/1099511627792", 16},
        {0, 4999999999LL, "bytes=0-4999999999", "bytes 0-4999999999/5000000000", 5000000000LL},
    };
    for (const auto& c : ranges) {
        SCOPED_TRACE(c.range);
        const std::string length = std::to_string(c.contentLength);
        // Each answer announces 16 bytes except the last, which announces five billion and sends
        // none; for that one only the length is checked and no body is read.
        const std::string body = c.contentLength == 16 ? "0123456789abcdef" : "";
        TScriptedServer server({std::string("HTTP/1.1 206 Partial Content\r\nContent-Range: ") +
                                c.answerRange + "\r\nContent-Length: " + length + "\r\n\r\n" +
                                body});
        TClient client(server.Url("/f.bin"));
        client.socket.RangeStart = c.start;
        client.socket.RangeEnd = c.end;
        ASSERT_TRUE(client.socket.ConnectServer());
        ASSERT_TRUE(client.socket.RequestData()) << client.log;
        // ContentLength is 64 bits wide, so 5000000000 is kept exactly.
        EXPECT_EQ(client.socket.ContentLength, c.contentLength);
        if (!body.empty()) {
            EXPECT_EQ(ReadBody(client.socket), body);
            EXPECT_TRUE(client.socket.DataComplete());
        }
        // Closing lets the scripted server finish, so that the request it received can be
        // inspected.
        client.socket.CloseConnection();
        ASSERT_TRUE(server.WaitFinished(1));
        EXPECT_NE(server.Received(0).find(std::string("\r\nRange: ") + c.range + "\r\n"),
                  std::string::npos)
            << server.Received(0);
    }
}

TEST(HttpSocket, HeadersUpTo16KiBAreReadLongerOnesFail)
{
    const std::string body = PatternBytes(60000, 17);
    // An answer whose header, closing blank line included, is `size` bytes long.
    auto answer = [&body](size_t size) {
        const std::string head = "HTTP/1.1 200 OK\r\nX-Pad: ";
        const std::string tail = "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        // Example: the head is 24 bytes and the tail 27, so answer(1025) pads X-Pad with 974
        // letters.
        return head + std::string(size - head.size() - tail.size(), 'a') + tail;
    };
    ASSERT_EQ(answer(16384).size(), 16384u);
    struct TCase { const char* question; size_t size; bool split; bool ok; };
    const TCase cases[] = {
        {"is a header of 1025 bytes read?", 1025, false, true},
        {"is a header of 8 KiB arriving in pieces read?", 8192, true, true},
        {"is a header of exactly 16 KiB read?", 16384, false, true},
        {"is a header of 16 KiB and one byte refused?", 16385, false, false},
        {"is a header of 20 KiB arriving in pieces refused?", 20480, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        const std::string header = answer(c.size);
        // Split or not, body bytes go out with the header's last piece.
        std::vector<std::string> chunks = {header + body};
        // Split headers arrive in writes of 3000, 3000 and the rest, so the 8 KiB and 20 KiB
        // headers each span three reads.
        if (c.split)
            chunks = {header.substr(0, 3000), header.substr(3000, 3000), header.substr(6000) + body};
        TScriptedServer server(chunks);
        TClient client(server.Url("/long.bin"));
        ASSERT_TRUE(client.socket.ConnectServer());
        EXPECT_EQ(client.socket.RequestData(), c.ok);
        // HeaderTooLong and the matching log line mark a refusal exactly when the header is over
        // 16 KiB.
        EXPECT_EQ(client.socket.HeaderTooLong, !c.ok);
        EXPECT_EQ(client.log.find("响应头太长") != std::string::npos, !c.ok);
        if (c.ok) {
            // ResponseHeader holds the header without its final line feed, one byte less than its
            // size on the wire, as the split-read test also shows.
            EXPECT_EQ(client.socket.ResponseHeader.size(), c.size - 1);
            EXPECT_EQ(client.socket.GetReplyCode(), 200);
            EXPECT_TRUE(ReadBody(client.socket, 65536) == body) << "the body, byte for byte";
            EXPECT_TRUE(client.socket.DataComplete());
        } else {
            EXPECT_EQ(client.socket.GetReplyCode(), 0);
            EXPECT_EQ(ReadBody(client.socket), "");
        }
    }
}

TEST(HttpSocket, ServerFileNameComesWithTheAcceptedAnswerOnly)
{
    // /file answers with the file and a Content-Disposition, /plain without one; /hop redirects
    // to /plain and /missing is refused, both naming a file of their own.
    TScriptedServer server([](TScriptedConnection& conn) {
        const std::string request = conn.ReadRequest();
        std::string reply = FileAnswer(request);
        // rfind at position 0 checks that the request line starts with this path, and the trailing
        // space keeps "/file" from matching longer paths.
        if (request.rfind("GET /file ", 0) == 0)
            reply.insert(reply.find("\r\n") + 2,
                         "Content-Disposition: attachment; filename=\"../a b.zip\"\r\n");
        else if (request.rfind("GET /hop ", 0) == 0)
            reply = "HTTP/1.1 302 Found\r\nLocation: /plain\r\n"
                    "Content-Disposition: attachment; filename=hop.bin\r\nContent-Length: 0\r\n\r\n";
        else if (request.rfind("GET /missing ", 0) == 0)
            reply = "HTTP/1.1 404 Not Found\r\n"
                    "Content-Disposition: attachment; filename=err.html\r\nContent-Length: 0\r\n\r\n";
        conn.Send(reply);
    });
    struct TCase { const char* path; bool ok; const char* name; };
    const TCase cases[] = {
        {"/file", true, "a b.zip"}, {"/hop", true, ""}, {"/missing", false, ""}};
    for (const auto& c : cases) {
        for (const TAsk& ask : kAsks) {
            SCOPED_TRACE(std::string(c.path) + " (" + ask.name + ")");
            TClient client(server.Url(c.path));
            ASSERT_TRUE(client.socket.ConnectServer());
            EXPECT_EQ(Ask(client.socket, ask), c.ok);
            EXPECT_EQ(client.socket.DispositionFileName, c.name);
        }
    }
    // The name belongs to one answer: the next request forgets it.
    TClient client(server.Url("/file"));
    ASSERT_TRUE(client.socket.ConnectServer());
    ASSERT_TRUE(client.socket.QueryFileInfo());
    EXPECT_EQ(client.socket.DispositionFileName, "a b.zip");
    // A new URL and a new connection on the same socket; the answer without Content-Disposition
    // must clear the earlier name.
    client.socket.SetURL(server.Url("/plain"));
    ASSERT_TRUE(client.socket.ConnectServer());
    ASSERT_TRUE(client.socket.RequestData());
    EXPECT_EQ(client.socket.DispositionFileName, "");
}

TEST(HttpSocket, IPv6LiteralsGoInBracketsInHostAndReferer)
{
    struct TCase { const char* url; const char* host; const char* referer; };
    // Host keeps the brackets and the port when the port is not 80, while Referer keeps the
    // brackets and drops the port.
    const TCase cases[] = {
        {"http://[::1]:8080/x.bin", "[::1]:8080", "http://[::1]/"},
        {"http://[2001:db8::1]/x.bin", "[2001:db8::1]", "http://[2001:db8::1]/"},
        {"http://files.example:81/x.bin", "files.example:81", "http://files.example/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Through a proxy, so that the address is written but never connected to.
        TScriptedServer proxy({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
        TClient client(c.url);
        client.socket.SetProxyHost("127.0.0.1");
        client.socket.SetProxyPort(static_cast<std::uint16_t>(proxy.Port()));
        ASSERT_TRUE(client.socket.ConnectServer());
        ASSERT_TRUE(client.socket.RequestData());
        EXPECT_NE(client.socket.Request.find(std::string("\r\nHost: ") + c.host + "\r\n"),
                  std::string::npos)
            << client.socket.Request;
        EXPECT_NE(client.socket.Request.find(std::string("\r\nReferer: ") + c.referer + "\r\n"),
                  std::string::npos)
            << client.socket.Request;
    }
}

TEST(HttpSocket, HeaderAndBodySplitAcrossReads)
{
    // The header breaks inside a header name and between the CR and the LF of the blank line, and
    // the body is split over two writes.
    TScriptedServer server({"HTTP/1.1 206 Partial Content\r\nContent-Ra",
                            "nge: bytes 0-15/100\r\n\r", "\n0123456", "789abcdef"});
    TClient client(server.Url("/file.bin"));
    // RangeStart keeps its default, and the answer's range starts at 0.
    client.socket.RangeEnd = 15;
    ASSERT_TRUE(client.socket.ConnectServer());
    ASSERT_TRUE(client.socket.RequestData());
    EXPECT_EQ(client.socket.GetReplyCode(), 206);
    // The stored header ends at the CR of the blank line, without its final LF.
    EXPECT_EQ(client.socket.ResponseHeader,
              "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-15/100\r\n\r");
    EXPECT_EQ(client.socket.GetHeader("content-range"), "bytes 0-15/100");
    // Reading in 3-byte pieces crosses the border between the bytes that came with the header and
    // the later write.
    EXPECT_EQ(ReadBody(client.socket, 3), "0123456789abcdef");
}

TEST(HttpSocket, UnreadableStatusLineIsCodeZeroAndNoFile)
{
    // Without a status code the answer yields no file, even though it has a header and a body.
    TScriptedServer server({"HELLO\r\nX: y\r\n\r\nrest"});
    TClient client(server.Url("/"));
    ASSERT_TRUE(client.socket.ConnectServer());
    EXPECT_FALSE(client.socket.RequestData());
    EXPECT_EQ(client.socket.GetReplyCode(), 0);
    EXPECT_EQ(ReadBody(client.socket), "");
}

TEST(HttpSocket, FailuresOfTheTransport)
{
    struct TCase { const char* question; TScriptHandler script; };
    // Each script makes the transport fail after the request: silence until the client closes, a
    // close inside the header, or a reset.
    const TCase cases[] = {
        {"does a server that never answers time out?",
         [](TScriptedConnection& c) { c.ReadRequest(); c.WaitPeerClosed(3000); }},
        {"does a close in the middle of the header fail?",
         [](TScriptedConnection& c) { c.ReadRequest(); c.Send("HTTP/1.1 200 OK\r\nX: "); }},
        {"does a reset fail?", [](TScriptedConnection& c) { c.ReadRequest(); c.Reset(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        TScriptedServer server(c.script);
        TClient client(server.Url("/"));
        // A 300 ms limit keeps the silent case short.
        client.socket.Timeout = 300;
        ASSERT_TRUE(client.socket.ConnectServer());
        // Stale values from an earlier exchange: RequestData must reset the redirect count and the
        // headers, so that CanResume cannot rely on the old Content-Range.
        client.socket.RedirectCount = 3;
        client.socket.Headers = {"Content-Range=bytes 0-1/2"};  // from an earlier answer
        EXPECT_FALSE(client.socket.RequestData());
        EXPECT_EQ(client.socket.GetReplyCode(), 0);
        EXPECT_EQ(client.socket.RedirectCount, 0);
        EXPECT_FALSE(client.socket.CanResume());
    }
    // A socket that never called ConnectServer fails the request.
    THttpSocket unconnected;
    unconnected.SetURL("http://127.0.0.1:9/");
    EXPECT_FALSE(unconnected.RequestData());
}

TEST(HttpSocket, ChunkedBodyFromNginxDecodes)
{
    // The location from ChunkedLocation answers with a chunked body, as the TransferEncoding
    // checks below confirm.
    TNginxServer nginx(TNginxServer::ChunkedLocation("/chunked/"));
    ASSERT_TRUE(nginx.Started());
    const std::string data = nginx.PutPatternFile("chunked/c.bin", 300000, 9);

    TClient probe(nginx.Url("/chunked/c.bin"));
    ASSERT_TRUE(probe.socket.ConnectServer());
    // A chunked answer announces no size, so the probe fails and FileSize stays at -1.
    EXPECT_FALSE(probe.socket.QueryFileInfo());
    EXPECT_EQ(probe.socket.TransferEncoding, "chunked");
    EXPECT_EQ(probe.socket.FileSize, -1);
    EXPECT_FALSE(probe.socket.CanResume());

    // The body comes out as the file itself: no chunk framing reaches the caller.
    for (int piece : {4096, 1000, 65536}) {
        SCOPED_TRACE(piece);
        TClient client(nginx.Url("/chunked/c.bin"));
        ASSERT_TRUE(client.socket.ConnectServer());
        ASSERT_TRUE(client.socket.RequestData());
        // ContentLength stays at -1 for a chunked body.
        EXPECT_EQ(client.socket.ContentLength, -1);
        const std::string body = ReadBody(client.socket, piece);
        EXPECT_EQ(body.size(), data.size());
        EXPECT_TRUE(body == data);
        EXPECT_TRUE(client.socket.DataComplete());
    }
}

TEST(HttpSocket, ChunkedBodyWithExtensionsDecodes)
{
    // The header and the chunks arrive in separate writes, with extensions on both size lines and
    // a trailer after the last chunk.
    TScriptedServer server({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                            "5;name=value\r\nhello\r\n", "6 ext\r\n world\r\n",
                            "0\r\nX-Trailer: t\r\n\r\n"});
    TClient client(server.Url("/c"));
    ASSERT_TRUE(client.socket.ConnectServer());
    EXPECT_FALSE(client.socket.QueryFileInfo());
    EXPECT_EQ(client.socket.TransferEncoding, "chunked");
    // The tolerance of 1.0 / 24 is one hour, counted in days.
    EXPECT_NEAR(client.socket.FileDate, Now(), 1.0 / 24);  // no Last-Modified: now
    EXPECT_EQ(ReadBody(client.socket), "hello world");
    EXPECT_TRUE(client.socket.DataComplete());
}

TEST(HttpSocket, CookiesAreStoredSentAndNeverLogged)
{
    ClearURLCookies();
    // The first connection sets a cookie and the second only answers; Index tells them apart.
    TScriptedServer server([](TScriptedConnection& c) {
        c.ReadRequest();
        c.Send(c.Index() == 0
                   ? "HTTP/1.1 200 OK\r\nSet-Cookie: sid=abc123; Path=/\r\n\r\nfirst"
                   : "HTTP/1.1 200 OK\r\n\r\nsecond");
    });
    TClient client(server.Url("/a"));
    ASSERT_TRUE(client.socket.ConnectServer());
    ASSERT_TRUE(client.socket.RequestData());
    // Cookie first holds the Set-Cookie value as it was received, attributes included.
    EXPECT_EQ(client.socket.Cookie, "sid=abc123; Path=/");
    client.socket.CloseConnection();
    ASSERT_TRUE(client.socket.ConnectServer());
    ASSERT_TRUE(client.socket.RequestData());
    // The next request sends only the name=value pair, and Cookie then shows what was sent.
    EXPECT_EQ(client.socket.Cookie, "sid=abc123");
    ASSERT_TRUE(server.WaitFinished(2));
    EXPECT_NE(server.Received(1).find("\r\nCookie: sid=abc123\r\n"), std::string::npos);
    EXPECT_EQ(client.log.find("abc123"), std::string::npos);
    EXPECT_NE(client.log.find("sid=****"), std::string::npos);
    // Cleared again so that the stored cookie does not reach later tests.
    ClearURLCookies();
}

TEST(HttpSocket, OnlyARealAnswerIsFileData)
{
    // A page that must never end up in the file.
    const std::string page = "Content-Type: text/html\r\nContent-Length: 14\r\n\r\n<html>x</html>";
    struct TCase {
        const char* question;
        std::string interim;  // sent before the answer, in its own write when `split`
        bool split;
        std::string answer;   // empty: the file answer for the request
        bool ok;
        int code;             // for a failure; a success has the file answer's code
    };
    // Interim 1xx answers other than 101 are read past. 303, 307 and 308 with a Location are
    // followed to /file. Every other status fails with its own code, for all three ways of asking.
    const TCase cases[] = {
        {"is a 100 in the same read as the answer read past?", "HTTP/1.1 100 Continue\r\n\r\n",
         false, "", true, 0},
        {"are two interim answers in a row read past?",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n", true, "", true, 0},
        {"is a 103 with headers read past?",
         "HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n", true, "", true, 0},
        {"is a 204 no file?", "", false, "HTTP/1.1 204 No Content\r\n\r\n", false, 204},
        {"is a 303 followed?", "", false, "HTTP/1.1 303 See Other\r\nLocation: /file\r\n" + page,
         true, 0},
        {"is a 307 followed?", "", false,
         "HTTP/1.1 307 Temporary Redirect\r\nLocation: /file\r\n" + page, true, 0},
        {"is a 308 followed?", "", false,
         "HTTP/1.1 308 Permanent Redirect\r\nLocation: /file\r\n" + page, true, 0},
        {"is a 304 no file?", "", false, "HTTP/1.1 304 Not Modified\r\n\r\n", false, 304},
        {"is a 300 no file?", "", false, "HTTP/1.1 300 Multiple Choices\r\n" + page, false, 300},
        {"is a 307 without Location no file?", "", false,
         "HTTP/1.1 307 Temporary Redirect\r\n" + page, false, 307},
        {"is a 101 no file?", "", false, "HTTP/1.1 101 Switching Protocols\r\n\r\n", false, 101},
        {"is a 400 error page no file?", "", false, "HTTP/1.1 400 Bad Request\r\n" + page, false,
         400},
        {"is a 416 no file?", "", false,
         "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */40\r\n" + page, false,
         416},
        {"is a 500 no file?", "", false, "HTTP/1.1 500 Oops\r\n" + page, false, 500},
    };
    for (const auto& c : cases) {
        for (const TAsk& ask : kAsks) {
            SCOPED_TRACE(std::string(c.question) + " (" + ask.name + ")");
            TScriptedServer server([&c](TScriptedConnection& conn) {
                const std::string request = conn.ReadRequest();
                // Any request for /file, including one made after a redirect, gets the real file
                // answer.
                if (request.rfind("GET /file ", 0) == 0) {
                    conn.Send(FileAnswer(request));
                    return;
                }
                const std::string answer = c.answer.empty() ? FileAnswer(request) : c.answer;
                if (c.split) {
                    conn.Send(c.interim);
                    // The 30 ms pause puts the interim answer and the final one into separate
                    // reads.
                    conn.Pause(30);
                    conn.Send(answer);
                } else {
                    conn.Send(c.interim + answer);
                }
            });
            TClient client(server.Url("/s"));
            ASSERT_TRUE(client.socket.ConnectServer());
            EXPECT_EQ(Ask(client.socket, ask), c.ok);
            // A success reports the code of the file answer: 200 for the whole file, 206 for the
            // probe and for the ranged ask.
            const int code = c.ok ? (ask.end < 0 ? 200 : 206) : c.code;
            EXPECT_EQ(client.socket.GetReplyCode(), code);
            // A failure hands out nothing, not even the page's 14 bytes.
            EXPECT_EQ(ReadBody(client.socket), c.ok ? Expected(ask) : "");
            EXPECT_EQ(client.socket.DataComplete(), c.ok);
            if (ask.probe) {
                // Only a probe that succeeded learns the size 40 and may resume.
                EXPECT_EQ(client.socket.FileSize, c.ok ? 40 : -1);
                EXPECT_EQ(client.socket.CanResume(), c.ok);
            }
        }
    }
}

TEST(HttpSocket, BodiesEndWhereTheySay)
{
    // Each answer completes this line with its length and the blank line.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: ";
    struct TCase {
        const char* question;
        TScriptHandler script;
        bool checkBody;  // false where a reset may also take bytes already sent
        std::string body;
        bool complete;
        std::int64_t contentLength;
    };
    // Each case is read in 3-byte pieces with a 300 ms limit, so a stall ends as an incomplete
    // body, not a hang.
    const TCase cases[] = {
        {"does a whole body end without waiting for the server to close?",
         [&](TScriptedConnection& c) {
             c.ReadRequest();
             c.Send(head + "10\r\n\r\n0123456789");
             c.WaitPeerClosed(3000);
         },
         true, "0123456789", true, 10},
        {"are bytes past Content-Length in the same write left out?",
         [&](TScriptedConnection& c) {
             c.ReadRequest();
             c.Send(head + "10\r\n\r\n0123456789EXTRA BYTES");
         },
         true, "0123456789", true, 10},
        {"are bytes past Content-Length in a later write left out?",
         [&](TScriptedConnection& c) {
             c.ReadRequest();
             c.Send(head + "10\r\n\r\n01234");
             c.Pause(30);
             c.Send("56789EXTRA BYTES");
             c.WaitPeerClosed(3000);
         },
         true, "0123456789", true, 10},
        {"is a body cut by a close incomplete?",
         [&](TScriptedConnection& c) {
             c.ReadRequest();
             // 100 bytes are announced and 40 sent before the close: the 40 bytes come out, but
             // the body is not complete.
             c.Send(head + "100\r\n\r\n" + std::string(40, 'x'));
         },
         true, std::string(40, 'x'), false, 100},
        {"is a body that stalls before its end incomplete?",
         [&](TScriptedConnection& c) {
             c.ReadRequest();
             c.Send(head + "100\r\n\r\n" + std::string(40, 'x'));
             c.WaitPeerClosed(3000);
         },
         true, std::string(40, 'x'), false, 100},
        {"is a body cut by a reset incomplete?",
         [&](TScriptedConnection& c) {
             c.ReadRequest();
             c.Send(head + "100\r\n\r\n" + std::string(40, 'x'));
             c.Pause(30);
             c.Reset();
         },
         false, "", false, 100},
        {"is an empty body complete at once?",
         [&](TScriptedConnection& c) {
             c.ReadRequest();
             c.Send(head + "0\r\n\r\n");
             c.WaitPeerClosed(3000);
         },
         true, "", true, 0},
        {"does a body without length end complete at an orderly close?",
         [](TScriptedConnection& c) {
             c.ReadRequest();
             // With no Content-Length the body runs until the server closes, and an orderly close
             // completes it.
             c.Send("HTTP/1.1 200 OK\r\n\r\nabc");
         },
         true, "abc", true, -1},
        {"is an unreadable Content-Length no length?",
         [](TScriptedConnection& c) {
             c.ReadRequest();
             // "3x" is no length, so this body also ends at the close, with ContentLength -1.
             c.Send("HTTP/1.1 200 OK\r\nContent-Length: 3x\r\n\r\nabc");
         },
         true, "abc", true, -1},
        {"is a body without length that stalls incomplete?",
         [](TScriptedConnection& c) {
             c.ReadRequest();
             c.Send("HTTP/1.1 200 OK\r\n\r\nabc");
             c.WaitPeerClosed(3000);
         },
         true, "abc", false, -1},
        {"is a body without length cut by a reset incomplete?",
         [](TScriptedConnection& c) {
             c.ReadRequest();
             c.Send("HTTP/1.1 200 OK\r\n\r\nabc");
             c.Pause(30);
             c.Reset();
         },
         false, "", false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        TScriptedServer server(c.script);
        TClient client(server.Url("/f"));
        client.socket.Timeout = 300;
        ASSERT_TRUE(client.socket.ConnectServer());
        ASSERT_TRUE(client.socket.RequestData());
        EXPECT_EQ(client.socket.ContentLength, c.contentLength);
        const std::string body = ReadBody(client.socket, 3);
        if (c.checkBody) {
            EXPECT_EQ(body, c.body);
        }
        EXPECT_EQ(client.socket.DataComplete(), c.complete);
        char more[16];
        // Once a body has ended, both reading calls return 0.
        EXPECT_EQ(client.socket.ReadData(more, sizeof(more)), 0);
        EXPECT_EQ(client.socket.ReadReadyData(more, sizeof(more)), 0);
    }

    // A new request starts incomplete again.
    TScriptedServer server([&](TScriptedConnection& c) {
        c.ReadRequest();
        // The second answer announces 5 bytes but sends only 2.
        c.Send(c.Index() == 0 ? head + "2\r\n\r\nok" : head + "5\r\n\r\nab");
    });
    TClient client(server.Url("/f"));
    client.socket.Timeout = 300;
    ASSERT_TRUE(client.socket.ConnectServer());
    ASSERT_TRUE(client.socket.RequestData());
    EXPECT_EQ(ReadBody(client.socket), "ok");
    EXPECT_TRUE(client.socket.DataComplete());
    client.socket.CloseConnection();
    EXPECT_TRUE(client.socket.DataComplete());  // closing afterwards changes nothing
    ASSERT_TRUE(client.socket.ConnectServer());
    ASSERT_TRUE(client.socket.RequestData());
    // The new request resets DataComplete before any byte is read.
    EXPECT_FALSE(client.socket.DataComplete());
    EXPECT_EQ(ReadBody(client.socket), "ab");
    EXPECT_FALSE(client.socket.DataComplete());
}

TEST(HttpSocket, ReadyDataFollowsTheBodyRules)
{
    struct TCase { const char* question; std::string answer; std::string body; };
    const TCase cases[] = {
        {"does it stop at Content-Length?",
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789EXTRA", "0123456789"},
        {"does it decode a chunked body?",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5;x=y\r\nhello\r\n6\r\n world\r\n0\r\nT: 1\r\n\r\nEXTRA",
         "hello world"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        // The server keeps the connection open, so the end must come from Content-Length or the
        // last chunk, not from a close.
        TScriptedServer server([&c](TScriptedConnection& conn) {
            conn.ReadRequest();
            conn.Send(c.answer);
            conn.WaitPeerClosed(3000);
        });
        TClient client(server.Url("/f"));
        client.socket.Timeout = 300;
        ASSERT_TRUE(client.socket.ConnectServer());
        ASSERT_TRUE(client.socket.RequestData());
        // The EXTRA after the body is not handed out by ReadReadyData either.
        EXPECT_EQ(ReadReadyBody(client.socket), c.body);
        EXPECT_TRUE(client.socket.DataComplete());
        char more[16];
        EXPECT_EQ(client.socket.ReadReadyData(more, sizeof(more)), 0);
        EXPECT_EQ(client.socket.ReadData(more, sizeof(more)), 0);
    }
}

TEST(HttpSocket, BufferedDataCountsWhatArrivedAndIsNotHandedOut)
{
    TScriptedServer server([](TScriptedConnection& conn) {
        conn.ReadRequest();
        // 300 body bytes arrive with the header, and 700 more a moment later.
        conn.Send("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + std::string(300, 'a'));
        conn.Pause(100);
        conn.Send(std::string(700, 'b'));
        conn.WaitPeerClosed(3000);
    });
    TClient client(server.Url("/f"));
    ASSERT_TRUE(client.socket.ConnectServer());
    ASSERT_TRUE(client.socket.RequestData());
    // Wait for the second part without reading it.
    for (int i = 0; i < 100 && client.socket.BufferedDataBytes() < 1000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(client.socket.BufferedDataBytes(), 1000) << "300 with the header, 700 in the socket";
    char piece[400];
    // A 400-byte read takes only the 300 bytes already buffered, so 700 are left.
    ASSERT_EQ(client.socket.ReadData(piece, sizeof(piece)), 300);
    EXPECT_EQ(client.socket.BufferedDataBytes(), 700);
}

TEST(HttpSocket, ChunkedBodiesYieldExactlyThePayload)
{
    // kFile bytes 5 to 24, the 20 bytes the ranged case asks for.
    const std::string part = kFile.substr(5, 20);
    const std::string ranged = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-24/40\r\n"
                               "Transfer-Encoding: chunked\r\n\r\n";
    const std::string whole =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 999\r\n\r\n";
    struct TCase {
        const char* question;
        std::vector<std::string> pieces;
        int start;
        int end;
        std::string body;
        bool complete;
    };
    // The first case splits the size lines "a" and "A", both 10 in hex, and their CRLFs across
    // writes. The second spreads "1e" (30) over two writes and ends with "00", so 30 + 10 bytes
    // give the 40-byte file. The chunked 200 carries Content-Length 999, which is ignored.
    const TCase cases[] = {
        {"does a chunked 206 split inside its size lines yield the part?",
         {ranged + "", "a", ";e=\"1 2\"\r", "\n" + part.substr(0, 4), part.substr(4, 6) + "\r",
          "\nA\r\n" + part.substr(10) + "\r\n0", "\r\nX-Trailer: t\r", "\n\r", "\n"},
         5, 24, part, true},
        {"does a chunked 200 with the header and a chunk in one write yield the file?",
         {whole + "1", "e ext\r\n" + kFile.substr(0, 30), "\r\n", "a;\r\n" + kFile.substr(30),
          "\r\n00\r\n\r\n"},
         0, -1, kFile, true},
        {"is a chunk longer than its size line malformed?",
         {whole + "5\r\nhelloXY\r\n0\r\n\r\n"}, 0, -1, "hello", false},
        {"is an unreadable size line malformed?",
         {whole + "5\r\nhello\r\nzz\r\nworld\r\n0\r\n\r\n"}, 0, -1, "hello", false},
        {"is a bare carriage return in a size line malformed?",
         {whole + "5\rx\nhello\r\n0\r\n\r\n"}, 0, -1, "", false},
        {"is an endless size line malformed?", {whole + std::string(5000, '1')}, 0, -1, "",
         false},
        {"is an overflowing size malformed?", {whole + "10000000000000000\r\nabc"}, 0, -1, "",
         false},
        {"is a huge announced chunk cut by the close incomplete?",
         {whole + "7fffffffffffffff\r\nabc"}, 0, -1, "abc", false},
        {"is a body cut inside a chunk incomplete?", {whole + "a\r\nhello"}, 0, -1, "hello",
         false},
        {"is a body cut before the last chunk incomplete?", {whole + "5\r\nhello\r\n"}, 0, -1,
         "hello", false},
        {"is a body cut in the trailer incomplete?", {whole + "5\r\nhello\r\n0\r\nX: y\r\n"}, 0,
         -1, "hello", false},
    };
    for (const auto& c : cases) {
        // Pieces of 3 bytes also cut through chunk data and size lines on the reading side.
        for (int piece : {3, 4096}) {
            SCOPED_TRACE(std::string(c.question) + " piece " + std::to_string(piece));
            TScriptedServer server(c.pieces);
            TClient client(server.Url("/c"));
            client.socket.Timeout = 300;
            client.socket.RangeStart = c.start;
            client.socket.RangeEnd = c.end;
            ASSERT_TRUE(client.socket.ConnectServer());
            ASSERT_TRUE(client.socket.RequestData());
            EXPECT_EQ(client.socket.ContentLength, -1);
            EXPECT_EQ(ReadBody(client.socket, piece), c.body);
            EXPECT_EQ(client.socket.DataComplete(), c.complete);
        }
    }

    // A body that stalls inside a chunk is incomplete as well.
    TScriptedServer stalled([&](TScriptedConnection& conn) {
        conn.ReadRequest();
        // Chunk "a" (10) is announced but only "hello" arrives before the server goes silent.
        conn.Send(whole + "a\r\nhello");
        conn.WaitPeerClosed(3000);
    });
    TClient client(stalled.Url("/c"));
    client.socket.Timeout = 300;
    ASSERT_TRUE(client.socket.ConnectServer());
    ASSERT_TRUE(client.socket.RequestData());
    EXPECT_EQ(ReadBody(client.socket), "hello");
    EXPECT_FALSE(client.socket.DataComplete());
}

TEST(HttpSocket, CodedOrUnaskedPartsAreNoFile)
{
    const std::string gzip = "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03";
    struct TCase {
        const char* question;
        std::string answer;
        int start;
        int end;
        bool ok;
        std::string body;
    };
    // When a range was asked, compressed content and any transfer coding other than chunked are
    // refused. Without a range, a compressed 200 is taken as it comes, and an unasked 206 is taken
    // only when it starts at byte 0.
    const TCase cases[] = {
        {"is a compressed 206 refused?",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/40\r\n"
         "Content-Encoding: gzip\r\nContent-Length: 10\r\n\r\n" + gzip,
         0, 9, false, ""},
        {"is a compressed 200 refused when a range was asked?",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 10\r\n\r\n" + gzip, 0,
         9, false, ""},
        {"is a 206 with a transfer coding other than chunked refused?",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/40\r\n"
         "Transfer-Encoding: gzip, chunked\r\n\r\na\r\n" + gzip + "\r\n0\r\n\r\n",
         0, 9, false, ""},
        {"is a 206 in the identity coding taken?",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/40\r\n"
         "Content-Encoding: Identity\r\nContent-Length: 10\r\n\r\n0123456789",
         0, 9, true, "0123456789"},
        {"is a compressed whole file taken as it comes?",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 10\r\n\r\n" + gzip, 0,
         -1, true, gzip},
        {"is a 206 nobody asked for taken when it starts at byte 0?",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-3/4\r\n"
         "Content-Length: 4\r\n\r\nabcd",
         0, -1, true, "abcd"},
        {"is a 206 nobody asked for refused when it starts later?",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-8/40\r\n"
         "Content-Length: 4\r\n\r\nabcd",
         0, -1, false, ""},
        {"is a 206 nobody asked for refused without a Content-Range?",
         "HTTP/1.1 206 Partial Content\r\nContent-Length: 4\r\n\r\nabcd", 0, -1, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        TScriptedServer server({c.answer});
        TClient client(server.Url("/f"));
        client.socket.RangeStart = c.start;
        client.socket.RangeEnd = c.end;
        ASSERT_TRUE(client.socket.ConnectServer());
        EXPECT_EQ(client.socket.RequestData(), c.ok);
        EXPECT_EQ(ReadBody(client.socket), c.body);
    }

    TScriptedServer server({"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/40\r\n"
                            "Content-Encoding: gzip\r\nContent-Length: 10\r\n\r\n" + gzip});
    TClient probe(server.Url("/f"));
    ASSERT_TRUE(probe.socket.ConnectServer());
    // A probe answered with a compressed 206 learns no size.
    EXPECT_FALSE(probe.socket.QueryFileInfo());
    EXPECT_EQ(probe.socket.GetReplyCode(), 206);
    EXPECT_EQ(probe.socket.FileSize, -1);
    EXPECT_FALSE(probe.socket.CanResume());
}

TEST(HttpSocket, ProbeOfAnEmptyFile)
{
    struct TCase { const char* question; std::string contentRange; bool ok; int size; };
    const TCase cases[] = {
        {"does 416 with a total of 0 mean an empty file?", "bytes */0", true, 0},
        {"is 416 with another total a failure?", "bytes */40", false, -1},
        {"is 416 without a total a failure?", "bytes */*", false, -1},
        {"is 416 without Content-Range a failure?", "", false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        std::string answer = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Type: text/plain\r\n";
        if (!c.contentRange.empty())
            answer += "Content-Range: " + c.contentRange + "\r\n";
        answer += "Content-Length: 5\r\n\r\nempty";
        TScriptedServer server({answer});
        TClient probe(server.Url("/empty.txt"));
        ASSERT_TRUE(probe.socket.ConnectServer());
        EXPECT_EQ(probe.socket.QueryFileInfo(), c.ok);
        EXPECT_EQ(probe.socket.GetReplyCode(), 416);
        EXPECT_EQ(probe.socket.FileSize, c.size);
        EXPECT_FALSE(probe.socket.CanResume());
        // The content type is kept only when the 416 counted as an empty file.
        EXPECT_EQ(probe.socket.ContentType, c.ok ? "text/plain" : "");
        // The 416's own five-byte body is not handed out.
        EXPECT_EQ(ReadBody(probe.socket), "");
    }

    // A server that answers an empty file with a plain 200: no size is learned, and the whole
    // file, fetched without a range, is an empty body that is complete.
    TNginxServer nginx;
    ASSERT_TRUE(nginx.Started());
    nginx.PutFile("empty.bin", "");
    TClient probe(nginx.Url("/empty.bin"));
    ASSERT_TRUE(probe.socket.ConnectServer());
    EXPECT_FALSE(probe.socket.QueryFileInfo());
    EXPECT_EQ(probe.socket.GetReplyCode(), 200);
    EXPECT_EQ(probe.socket.FileSize, -1);
    EXPECT_FALSE(probe.socket.CanResume());
    // The probe's failure does not stop the whole-file request on a new connection.
    ASSERT_TRUE(probe.socket.ConnectServer());
    ASSERT_TRUE(probe.socket.RequestData());
    EXPECT_EQ(probe.socket.ContentLength, 0);
    EXPECT_EQ(ReadBody(probe.socket), "");
    EXPECT_TRUE(probe.socket.DataComplete());
}

TEST(HttpSocket, AnAbortBeforeARedirectIsFollowedFailsTheReconnectAtOnce)
{
    TScriptedServer target({"HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n" + kFile});
    // first redirects to target, which would serve the whole file.
    TScriptedServer first(
        {"HTTP/1.1 302 Found\r\nLocation: " + target.Url("/file.bin") +
         "\r\nContent-Length: 0\r\n\r\n"});
    TClient client(first.Url("/moved"));
    // A 60-second limit, so finishing within one second shows that the abort took effect at once
    // instead of timing out.
    client.socket.Timeout = 60000;
    // The stop arrives between reading the redirect and connecting to where it points: the log
    // line of the answer is written on the connection's own thread at exactly that moment.
    client.socket.SetOnLog([&client](TDownSocket*, const std::string& text) {
        // Only the log line of the 302 status triggers the abort.
        if (text.rfind("HTTP/1.1 302", 0) == 0)
            client.socket.Abort();
    });
    ASSERT_TRUE(client.socket.ConnectServer());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.socket.RequestData());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_FALSE(client.socket.Connected);
    // The URL already points at the target, yet the target saw no connection.
    EXPECT_EQ(client.socket.URL, target.Url("/file.bin"));
    EXPECT_EQ(target.Connections(), 0);

    // Once the owner clears the abort, the same connection fetches from the new address.
    client.socket.SetOnLog(nullptr);
    // The abort stays in force until ClearAbort; only after it do ConnectServer and RequestData go
    // through.
    client.socket.ClearAbort();
    ASSERT_TRUE(client.socket.ConnectServer());
    ASSERT_TRUE(client.socket.RequestData());
    EXPECT_EQ(ReadBody(client.socket), kFile);
}

namespace {

// The first 16 bytes of the file that ProbeThenRange serves.
const std::string kProbeBytes = "0123456789abcdef";

// Answers the probe with `probeAnswer` (header and body), then serves bytes 16-99 of a file
// whose first 16 bytes are kProbeBytes on the same connection when the client asks again.
TScriptHandler ProbeThenRange(const std::string& probeAnswer, bool closeAfterProbe = false)
{
    return [probeAnswer, closeAfterProbe](TScriptedConnection& c) {
        // An empty request means the client has closed, so the script ends there; with
        // closeAfterProbe it also ends right after the probe's answer.
        if (c.ReadRequest().empty())
            return;
        c.Send(probeAnswer);
        if (closeAfterProbe)
            return;
        if (c.ReadRequest().empty())
            return;
        // 84 bytes, the rest of a 100-byte file after the probe's 16.
        c.Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 16-99/100\r\n"
               "Content-Length: 84\r\n\r\n" + std::string(84, 'r'));
    };
}

std::string ProbeAnswer(const std::string& statusLine, const std::string& extra)
{
    // extra must end with its own CRLF, because only the blank line's CRLF follows it.
    return statusLine + "\r\nContent-Range: bytes 0-15/100\r\nContent-Length: 16\r\n" + extra +
           "\r\n" + kProbeBytes;
}

}  // namespace

TEST(HttpSocket, TheProbesConnectionCarriesTheNextRequest)
{
    TScriptedServer server(ProbeThenRange(ProbeAnswer("HTTP/1.1 206 Partial Content", "")));
    TClient client(server.Url("/f.bin"));
    ASSERT_TRUE(client.socket.ConnectServer());
    ASSERT_TRUE(client.socket.QueryFileInfo());
    // The probe does not ask the server to close, so the connection can carry a second request.
    EXPECT_EQ(client.socket.Request.find("Connection: close"), std::string::npos);
    EXPECT_EQ(client.socket.ProbeBody, kProbeBytes);
    EXPECT_EQ(client.socket.FileSize, 100);
    ASSERT_TRUE(client.socket.KeptAlive());

    client.socket.RangeStart = 16;
    client.socket.RangeEnd = 99;
    // There is no ConnectServer here: RequestData uses the kept connection, and Connections()
    // being 1 below confirms it.
    ASSERT_TRUE(client.socket.RequestData());
    EXPECT_NE(client.socket.Request.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_EQ(ReadBody(client.socket), std::string(84, 'r'));
    EXPECT_TRUE(client.socket.DataComplete());
    EXPECT_FALSE(client.socket.KeptAlive()) << "only the probe's connection is kept";
    // The next request clears ProbeBody.
    EXPECT_TRUE(client.socket.ProbeBody.empty());
    EXPECT_EQ(server.Connections(), 1);
}

TEST(HttpSocket, AProbesConnectionIsKeptOnlyWhenTheServerAllowsIt)
{
    struct TCase {
        const char* question;
        std::string answer;
        bool kept;
    };
    // Kept: HTTP/1.1 without close, HTTP/1.0 with Keep-Alive, and a chunked 206 read to its last
    // chunk. Not kept: any close token, HTTP/1.0 without keep-alive, stray bytes after the body,
    // or a whole-file 200.
    const TCase cases[] = {
        {"HTTP/1.1 says close", ProbeAnswer("HTTP/1.1 206 Partial Content", "Connection: Close\r\n"),
         false},
        {"HTTP/1.1 lists close among others",
         ProbeAnswer("HTTP/1.1 206 Partial Content", "Connection: foo, close\r\n"), false},
        {"HTTP/1.0 without keep-alive", ProbeAnswer("HTTP/1.0 206 Partial Content", ""), false},
        {"HTTP/1.0 with keep-alive",
         ProbeAnswer("HTTP/1.0 206 Partial Content", "Connection: Keep-Alive\r\n"), true},
        {"bytes after the body", ProbeAnswer("HTTP/1.1 206 Partial Content", "") + "junk",
         false},
        {"a chunked body read to its last chunk",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-15/100\r\n"
         "Transfer-Encoding: chunked\r\n\r\n10\r\n" + kProbeBytes + "\r\n0\r\n\r\n",
         true},
        {"a whole-file 200", "HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n" + kProbeBytes,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        TScriptedServer server(ProbeThenRange(c.answer));
        TClient client(server.Url("/f.bin"));
        ASSERT_TRUE(client.socket.ConnectServer());
        (void)client.socket.QueryFileInfo();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let stray bytes arrive
        // The result of the probe is not checked here; what matters is whether the connection was
        // kept.
        EXPECT_EQ(client.socket.KeptAlive(), c.kept);
    }

    // The server closes the connection after the probe, though it did not say so.
    TScriptedServer closing(ProbeThenRange(ProbeAnswer("HTTP/1.1 206 Partial Content", ""), true));
    TClient client(closing.Url("/f.bin"));
    ASSERT_TRUE(client.socket.ConnectServer());
    ASSERT_TRUE(client.socket.QueryFileInfo());
    EXPECT_EQ(client.socket.ProbeBody, kProbeBytes) << "the body is still the file's";
    // Once the server has finished, a short wait lets the close reach the client before KeptAlive
    // is asked.
    ASSERT_TRUE(closing.WaitFinished(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(client.socket.KeptAlive());

    // Through a proxy the connection is not kept.
    TScriptedServer proxy(ProbeThenRange(ProbeAnswer("HTTP/1.1 206 Partial Content", "")));
    TClient viaProxy("http://files.example/f.bin");
    viaProxy.socket.SetProxyHost("127.0.0.1");
    viaProxy.socket.SetProxyPort(static_cast<std::uint16_t>(proxy.Port()));
    ASSERT_TRUE(viaProxy.socket.ConnectServer());
    ASSERT_TRUE(viaProxy.socket.QueryFileInfo());
    EXPECT_FALSE(viaProxy.socket.KeptAlive());
}
