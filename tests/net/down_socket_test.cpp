/*
 * Checks TDownSocket on its own: the values a new object starts with, when CanResume holds, how
 * SetURL splits a URL and drops an open connection, how ConnectServer turns to a proxy and reuses
 * a cached address, and how Log reaches its handler. Connections go to scripted servers that only
 * wait for the peer to close, so a connect needs nothing more than an accepting listener.
 */
#include "net/down_socket.h"

#include <gtest/gtest.h>

#include "tests/support/scripted_server.h"

TEST(DownSocket, NewObjectHasTheDocumentedDefaults)
{
    TDownSocket socket;
    EXPECT_EQ(socket.FileSize, -1);
    EXPECT_EQ(socket.RangeStart, 0);
    EXPECT_EQ(socket.RangeEnd, -1);  // the first request carries no range
    EXPECT_EQ(socket.ProxyMode, 0);
    EXPECT_EQ(socket.ProxyPort, 0);
    EXPECT_EQ(socket.UserAgent, "QuillMoth/1.0");
    EXPECT_EQ(socket.Timeout, 60000);
    // No reply has been read yet, so the code is 0.
    EXPECT_EQ(socket.GetReplyCode(), 0);
    // Constructed now: some day after 2020-01-01 (43831) in the local calendar.
    EXPECT_GT(socket.FileDate, 43831.0);
    // A fresh object with no URL cannot request data.
    EXPECT_FALSE(socket.RequestData());
}

TEST(DownSocket, CanResumeOnlyForAPositiveSize)
{
    struct TCase { int size; bool resumable; };
    // Only a size above 0 allows resuming: -1 (unknown) and 0 do not.
    for (const TCase& c : {TCase{-1, false}, TCase{0, false}, TCase{1, true}, TCase{20000, true}}) {
        TDownSocket socket;
        socket.FileSize = c.size;
        EXPECT_EQ(socket.CanResume(), c.resumable) << c.size;
    }
    TDownSocket socket;
    socket.FileSize = 100;
    // The failed probe resets FileSize from 100 to -1, so no stale size is left behind.
    EXPECT_FALSE(socket.QueryFileInfo());
    EXPECT_EQ(socket.FileSize, -1);
}

TEST(DownSocket, SetURLSplitsAndDisconnects)
{
    // The server keeps its side open for up to 3 s, long enough to check Connected.
    TScriptedServer server([](TScriptedConnection& c) { c.WaitPeerClosed(3000); });
    TDownSocket socket;
    // A 2 s time-out, so a failed connect ends the test quickly.
    socket.Timeout = 2000;
    socket.SetURL(server.Url("/dir/file%20name.bin?x=1"));
    EXPECT_EQ(socket.Host, "127.0.0.1");
    EXPECT_EQ(socket.Port, server.Port());
    // The path is percent-decoded once (%20 becomes a blank), and the query goes to ExtraInfo.
    EXPECT_EQ(socket.URLParts.URLPath, "/dir/file name.bin");
    EXPECT_EQ(socket.URLParts.ExtraInfo, "?x=1");
    ASSERT_TRUE(socket.ConnectServer());
    EXPECT_TRUE(socket.Connected);
    // A new URL drops the open connection before the new host is used, so Connected turns false
    // and Handle goes back to -1.
    socket.SetURL("http://example.invalid/other");
    EXPECT_FALSE(socket.Connected);
    EXPECT_EQ(socket.Handle, -1);
    EXPECT_EQ(socket.Host, "example.invalid");
}

TEST(DownSocket, ConnectServerGoesToTheProxyAndKeepsItsAddress)
{
    TScriptedServer proxy([](TScriptedConnection& c) { c.WaitPeerClosed(3000); });
    TDownSocket socket;
    socket.Timeout = 2000;
    // A .invalid name cannot resolve, so any connect that succeeds here went to the proxy.
    socket.SetURL("http://origin.invalid:8080/file");
    socket.SetProxyHost("localhost");
    socket.SetProxyPort(static_cast<std::uint16_t>(proxy.Port()));
    ASSERT_TRUE(socket.ConnectServer());
    // After connecting through the proxy, Host and Port name the proxy, and Address holds its
    // resolved numeric form.
    EXPECT_EQ(socket.Host, "localhost");
    EXPECT_EQ(socket.Port, proxy.Port());
    EXPECT_EQ(socket.Address, "127.0.0.1");

    // The all-ones address goes through the name lookup and cannot be connected to; once a
    // usable address is cached for it, ConnectServer uses the cache and does not look it up.
    socket.SetProxyHost("255.255.255.255");
    EXPECT_FALSE(socket.ConnectServer());
    socket.Address = "127.0.0.1";
    EXPECT_TRUE(socket.ConnectServer());
    // A repeated call works as well, so the cached address stays in use after a successful
    // connect.
    EXPECT_TRUE(socket.ConnectServer());
}

TEST(DownSocket, LogReachesTheHandlerWithTheSender)
{
    TDownSocket socket;
    socket.Log("nobody listens");  // no handler: nothing happens
    TDownSocket* seen = nullptr;
    std::string text;
    // The handler receives the sending socket, which is checked against &socket below.
    socket.SetOnLog([&](TDownSocket* sender, const std::string& line) {
        seen = sender;
        text = line;
    });
    socket.Log("GET / HTTP/1.1");
    EXPECT_EQ(seen, &socket);
    EXPECT_EQ(text, "GET / HTTP/1.1");
}
