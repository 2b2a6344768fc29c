/*
 * Exercises TFtpSocket from URL to finished transfer against three kinds of peer: a real FTP
 * server holding files, scripted servers that answer by verb or by a fixed script, and proxies of
 * both the HTTP CONNECT and the FTP login kind. A test calls SetURL, then ConnectServer, then
 * either QueryFileInfo to probe the size or RequestData to open the transfer, reads with ReadData
 * until it gives less than 1, checks DataComplete and the last reply code, and ends with
 * CloseConnection; Logon and EnterPassiveMode are also driven on their own. What the client logged
 * through SetOnLog, and what the scripted server received, are compared line by line. Every socket
 * gets a short Timeout so that a broken exchange fails instead of hanging, and elapsed time is
 * checked where a hang is the risk.
 */
#include "net/ftp_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/ftp_server.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tinyproxy_server.h"

namespace {

using namespace std::chrono_literals;

// The engine reads in pieces of up to 64 KiB.
constexpr int kPiece = 64 * 1024;

// Reads the data connection to its end as the worker does.
std::string ReadAllData(TFtpSocket& socket)
{
    std::string out;
    std::vector<char> buffer(kPiece);
    // The loop stops at the first ReadData result below 1, which covers both the end of data and
    // an error; the 100000-round cap only bounds a connection that never ends.
    for (int rounds = 0; rounds < 100000; ++rounds) {
        const int got = socket.ReadData(buffer.data(), kPiece);
        if (got < 1)
            break;
        out.append(buffer.data(), static_cast<size_t>(got));
    }
    return out;
}

// The command lines a scripted server received, without their line ends.
std::vector<std::string> Lines(const std::string& received)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // Splits on CR LF only; a trailing piece without CR LF is dropped, so a half-sent command is
    // not counted.
    for (size_t end; (end = received.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(received.substr(start, end - start));
    return lines;
}

// Gathers every log line into one string; the lines carry their own CR LF, which searches such as
// "USER anonymous\r\n" rely on.
struct TLogCapture {
    std::string text;
    void Attach(TFtpSocket& socket)
    {
        // The handler captures this, so the capture object must outlive the socket's last log
        // call.
        socket.SetOnLog([this](TDownSocket*, const std::string& line) { text += line; });
    }
};

// ---- against a real FTP server ----

class FtpRealServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The real server must have started; its Error text says why when it has not.
        ASSERT_TRUE(m_server.Ok()) << m_server.Error();
        // 300000 bytes span several 64 KiB reads, so the boundaries between pieces get exercised.
        m_content = PatternBytes(300000, 7);
        ASSERT_TRUE(m_server.PutFile("pub/data.bin", m_content));
    }

    // A socket pointed at `url` with a short time-out, so a broken exchange fails, not hangs.
    void Prepare(TFtpSocket& socket, const std::string& url)
    {
        socket.Timeout = 10000;
        socket.SetURL(url);
        m_log.Attach(socket);
    }

    TFtpServer m_server;
    std::string m_content;
    TLogCapture m_log;
};

TEST(FtpRealServerIPv6, DownloadGoesOverEpsvToTheControlPeer)
{
    // A server on the IPv6 loopback; the URL's host is the literal ::1.
    TFtpServer server(TFtpServerFamily::IPv6);
    ASSERT_TRUE(server.Ok()) << server.Error();
    const std::string content = PatternBytes(300000, 11);
    ASSERT_TRUE(server.PutFile("pub/data.bin", content));
    // Offset 0, and an offset in the middle that needs a restart.
    for (std::int64_t offset : {0, 123457}) {
        SCOPED_TRACE(offset);
        TFtpSocket socket;
        TLogCapture log;
        log.Attach(socket);
        socket.Timeout = 10000;
        socket.SetURL(server.UserUrl("pub/data.bin"));
        EXPECT_EQ(socket.URLParts.HostName, "::1");
        socket.RangeStart = offset;
        ASSERT_TRUE(socket.ConnectServer());
        // PeerAddress gives the remote address of the control connection.
        EXPECT_EQ(socket.PeerAddress(), "::1");
        ASSERT_TRUE(socket.RequestData()) << log.text;
        // The data connection goes to the control peer ::1, since EPSV names only a port.
        EXPECT_EQ(socket.DataConnection.Host, "::1");
        EXPECT_EQ(socket.DataConnection.PeerAddress(), "::1");
        const std::string got = ReadAllData(socket);
        EXPECT_TRUE(got == content.substr(static_cast<size_t>(offset)));
        // ContentLength is the file size minus the restart offset: 300000 - 123457 = 176543.
        EXPECT_EQ(socket.ContentLength, 300000 - offset);
        EXPECT_EQ(socket.GetReplyCode(), 226);
        EXPECT_TRUE(socket.DataComplete());
        // The log shows EPSV answered with 229, and PASV never appears.
        EXPECT_NE(log.text.find("EPSV\r\n229 "), std::string::npos) << log.text;
        EXPECT_EQ(log.text.find("PASV"), std::string::npos) << log.text;
        socket.CloseConnection();
    }
}

TEST_F(FtpRealServer, ProbeLearnsTheSize)
{
    TFtpSocket socket;
    Prepare(socket, m_server.Url("pub/data.bin"));
    ASSERT_TRUE(socket.ConnectServer());
    // The probe logs in and learns the size from the 213 reply to SIZE, which is also the last
    // reply code.
    ASSERT_TRUE(socket.QueryFileInfo()) << m_log.text;
    EXPECT_EQ(socket.FileSize, 300000);
    EXPECT_EQ(socket.GetReplyCode(), 213);
    // A known size above 0 makes the file resumable.
    EXPECT_TRUE(socket.CanResume());
    // Anonymous login with the placeholder address, whose password is still masked.
    EXPECT_NE(m_log.text.find("USER anonymous\r\n"), std::string::npos) << m_log.text;
    EXPECT_NE(m_log.text.find("PASS ****\r\n"), std::string::npos) << m_log.text;
    EXPECT_EQ(m_log.text.find("guest@placeholder.test"), std::string::npos) << m_log.text;
}

TEST_F(FtpRealServer, RangedRetrieveFetchesExactlyTheRestFromTheOffset)
{
    // Offsets on both sides of the 64 KiB piece (65535 and 65536), one in the middle, and 299999,
    // which leaves exactly one byte.
    for (std::int64_t offset : {0, 1, 65535, 65536, 123457, 299999}) {
        SCOPED_TRACE(offset);
        TFtpSocket socket;
        Prepare(socket, m_server.Url("pub/data.bin"));
        socket.RangeStart = offset;
        // RangeEnd names the last byte, so the whole tail is fetched.
        socket.RangeEnd = 299999;
        ASSERT_TRUE(socket.ConnectServer());
        ASSERT_TRUE(socket.RequestData()) << m_log.text;
        // RequestData learns the size as well.
        EXPECT_EQ(socket.FileSize, 300000);
        const std::string got = ReadAllData(socket);
        // The size is checked first, so a mismatch gives a short message instead of a dump of 300
        // KB.
        ASSERT_EQ(got.size(), m_content.size() - static_cast<size_t>(offset));
        EXPECT_TRUE(got == m_content.substr(static_cast<size_t>(offset)));
        EXPECT_EQ(socket.ContentLength, 300000 - offset);
        // The closing reply was read once the data ended.
        EXPECT_EQ(socket.GetReplyCode(), 226);
        EXPECT_TRUE(socket.DataComplete());
        // Once its end has been read, the data connection is closed, while the control connection
        // stays up for CloseConnection.
        EXPECT_FALSE(socket.DataConnection.Connected);
        socket.CloseConnection();
    }
}

TEST_F(FtpRealServer, TinyFilesAreProbedAndFetchedWhole)
{
    struct TCase {
        const char* question;
        std::string content;
        std::int64_t rangeEnd;
    };
    const TCase cases[] = {
        {"an empty file: the data connection opens and closes at once", "", -1},
        {"a one-byte file asked for as the range 0-0", "x", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        ASSERT_TRUE(m_server.PutFile("pub/tiny.bin", c.content));
        TFtpSocket socket;
        Prepare(socket, m_server.Url("pub/tiny.bin"));
        ASSERT_TRUE(socket.ConnectServer());
        ASSERT_TRUE(socket.QueryFileInfo()) << m_log.text;
        // An empty file probes as size 0, not as unknown.
        EXPECT_EQ(socket.FileSize, static_cast<std::int64_t>(c.content.size()));
        socket.CloseConnection();

        // The socket is reused after CloseConnection, with a new range and a new ConnectServer.
        socket.RangeStart = 0;
        // -1 asks for no end; 0 asks for the range 0-0.
        socket.RangeEnd = c.rangeEnd;
        ASSERT_TRUE(socket.ConnectServer());
        ASSERT_TRUE(socket.RequestData()) << m_log.text;
        // Both rows expect ContentLength to equal the file length, 0 or 1.
        EXPECT_EQ(socket.ContentLength, static_cast<std::int64_t>(c.content.size()));
        EXPECT_EQ(ReadAllData(socket), c.content);
        // Even an empty transfer ends with 226 and counts as complete.
        EXPECT_EQ(socket.GetReplyCode(), 226) << m_log.text;
        EXPECT_TRUE(socket.DataComplete());
        socket.CloseConnection();
    }
}

TEST_F(FtpRealServer, EscapedNamesReachTheServerAsTheirBytes)
{
    struct TCase {
        const char* stored;   // the name in the served folder
        const char* escaped;  // the same name as the URL writes it
    };
    // Each escaped name is decoded exactly once: %25 becomes %, so 100%2541 names the file 100%41
    // and is not decoded a second time.
    const TCase cases[] = {
        {"dir name/f\xC3\xBCr x.bin", "dir%20name/f%C3%BCr%20x.bin"},
        {"100%.txt", "100%25.txt"},
        {"100%41.txt", "100%2541.txt"},  // decoded once: "%41" is part of the name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.escaped);
        const std::string content = "content of " + std::string(c.stored);
        // PutFile stores the raw name, including its non-ASCII bytes and its %.
        ASSERT_TRUE(m_server.PutFile(c.stored, content));
        TFtpSocket socket;
        Prepare(socket, m_server.Url(c.escaped));
        ASSERT_TRUE(socket.ConnectServer());
        ASSERT_TRUE(socket.QueryFileInfo()) << m_log.text;
        // The size matches, so SIZE reached the stored file by its raw bytes.
        EXPECT_EQ(socket.FileSize, static_cast<std::int64_t>(content.size()));
        socket.CloseConnection();

        ASSERT_TRUE(socket.ConnectServer());
        ASSERT_TRUE(socket.RequestData()) << m_log.text;
        EXPECT_EQ(ReadAllData(socket), content);
        EXPECT_TRUE(socket.DataComplete());
        socket.CloseConnection();
    }
}

TEST_F(FtpRealServer, UserAndPasswordLoginNeverLogsThePassword)
{
    TFtpSocket socket;
    Prepare(socket, m_server.Url("pub/data.bin"));
    // With a user name set, that name and password take the place of the anonymous login.
    socket.SetUserName(TFtpServer::UserName());
    socket.SetPassword(TFtpServer::Password());
    ASSERT_TRUE(socket.ConnectServer());
    ASSERT_TRUE(socket.RequestData()) << m_log.text;
    EXPECT_EQ(ReadAllData(socket), m_content);
    EXPECT_NE(m_log.text.find("USER " + TFtpServer::UserName() + "\r\n"), std::string::npos);
    // PASS is logged masked, and the password text appears nowhere in the log.
    EXPECT_NE(m_log.text.find("PASS ****\r\n"), std::string::npos);
    EXPECT_EQ(m_log.text.find(TFtpServer::Password()), std::string::npos) << m_log.text;
}

TEST_F(FtpRealServer, WrongPasswordFailsWith530)
{
    TFtpSocket socket;
    Prepare(socket, m_server.Url("pub/data.bin"));
    socket.SetUserName(TFtpServer::UserName());
    socket.SetPassword("not-the-password");
    ASSERT_TRUE(socket.ConnectServer());
    EXPECT_FALSE(socket.QueryFileInfo());
    // The wrong password fails the probe, and the 530 reply code is kept.
    EXPECT_EQ(socket.GetReplyCode(), 530);
    // The password stays out of the log even when the login fails.
    EXPECT_EQ(m_log.text.find("not-the-password"), std::string::npos);
}

TEST_F(FtpRealServer, MissingFileFailsWith550)
{
    TFtpSocket socket;
    Prepare(socket, m_server.Url("pub/nothing.bin"));
    ASSERT_TRUE(socket.ConnectServer());
    // A missing file fails the request with 550.
    EXPECT_FALSE(socket.RequestData());
    EXPECT_EQ(socket.GetReplyCode(), 550);
}

TEST_F(FtpRealServer, ThroughTheHttpConnectTunnel)
{
    TTinyproxyServer proxy;
    ASSERT_TRUE(proxy.Started());
    for (std::int64_t offset : {0, 200001}) {
        SCOPED_TRACE(offset);
        TFtpSocket socket;
        Prepare(socket, m_server.Url("pub/data.bin"));
        // In mode 5 both control and data connections go through the proxy's CONNECT tunnel, as
        // the log checks after the loop show.
        socket.ProxyMode = 5;
        socket.SetProxyHost(proxy.Host());
        socket.SetProxyPort(static_cast<std::uint16_t>(proxy.Port()));
        ASSERT_TRUE(socket.ConnectServer());
        // The proxy's own log is appended on failure to help diagnosis.
        ASSERT_TRUE(socket.QueryFileInfo()) << m_log.text << proxy.Log();
        EXPECT_EQ(socket.FileSize, 300000);
        socket.CloseConnection();

        socket.RangeStart = offset;
        ASSERT_TRUE(socket.ConnectServer());
        ASSERT_TRUE(socket.RequestData()) << m_log.text << proxy.Log();
        EXPECT_TRUE(ReadAllData(socket) == m_content.substr(static_cast<size_t>(offset)));
        socket.CloseConnection();
    }
    const std::string control = "127.0.0.1:" + std::to_string(m_server.Port());
    // The control tunnel asks for the server by numeric address and port, with a Host header of
    // the same text and a blank line.
    EXPECT_NE(m_log.text.find("CONNECT " + control + " HTTP/1.1\r\nHost: " + control + "\r\n\r\n"),
              std::string::npos)
        << m_log.text;
    // Both data connections went through the proxy as well: a probe and a request, each with
    // its control tunnel, and a data tunnel per request.
    const auto count = [&](const std::string& what) {
        // Overlapping matches are counted too, since the search resumes one character past each
        // hit.
        size_t n = 0;
        for (size_t at = 0; (at = m_log.text.find(what, at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    // Two rounds, each with a probe tunnel plus a request's control and data tunnels: 2 × 3 = 6
    // CONNECTs, of which 2 × 2 = 4 go to the control address.
    EXPECT_EQ(count("CONNECT "), 6u) << m_log.text;
    EXPECT_EQ(count("CONNECT " + control + " "), 4u) << m_log.text;
}

// ---- scripted dialogues ----

// A scripted FTP server: sends the welcome chunks (with short gaps, so they arrive in separate
// reads), then answers each command by its verb. PASV opens a data listener on 127.0.0.1 and
// announces `passiveHost` with its port; RETR serves `data` from the accepted REST offset.
struct TFakeFtp {
    // Each chunk is followed by a 30 ms pause, so several chunks arrive in separate reads.
    std::vector<std::string> welcome = {"220 fake server ready\r\n"};
    std::map<std::string, std::string> answers;  // verb -> complete reply, overriding defaults
    // Ten bytes, so counts and offsets are easy to read: from offset 3 the body is "3456789".
    std::string data = "0123456789";
    // The address part of the 227 reply, already in comma form.
    std::string passiveHost = "127,0,0,1";
    // When set, RETR sends the data and closes before sending its answer, which then holds
    // both the 150 and the 226 in one write.
    bool retrieveAnswerAfterData = false;
    // The reply that closes a transfer; empty: the control connection is closed instead.
    std::string closing = "226 Transfer complete\r\n";
    // Ends the data connection with a reset instead of an orderly close.
    bool resetData = false;
    // When above 0: sends the closing reply while the data connection stays open this long.
    int holdDataMs = 0;
};

// Answers one control connection by verb, for at most 64 commands; stop is passed to every data
// listener it opens.
void ServeFake(TScriptedConnection& c, const TFakeFtp& fake, const std::atomic<bool>* stop)
{
    for (const auto& chunk : fake.welcome) {
        if (!c.Send(chunk))
            return;
        c.Pause(30);
    }
    std::unique_ptr<TLoopbackListener> listener;
    // Offset from the last REST that was answered with 350; stays 0 otherwise.
    size_t restart = 0;
    for (int i = 0; i < 64; ++i) {
        const std::string line = c.ReadLine(5000);
        // An empty line means the client went quiet for 5 s or closed, so the script ends.
        if (line.empty())
            return;
        // The verb is everything before the first blank, and the argument everything after it.
        const std::string verb = line.substr(0, line.find(' '));
        const std::string argument = line.find(' ') == std::string::npos
                                         ? std::string()
                                         : line.substr(line.find(' ') + 1);
        const auto found = fake.answers.find(verb);
        const bool scripted = found != fake.answers.end();
        if (verb == "PASV") {
            // Each PASV opens a fresh listener, replacing the previous one.
            listener = std::make_unique<TLoopbackListener>(stop);
            const int port = listener->Port();
            // The port goes out as two bytes: 1025 is sent as 4,1, since 1025 / 256 = 4 and 1025 %
            // 256 = 1.
            c.Send(scripted ? found->second
                            : "227 Entering Passive Mode (" + fake.passiveHost + "," +
                                  std::to_string(port / 256) + "," +
                                  std::to_string(port % 256) + ")\r\n");
        } else if (verb == "RETR") {
            // Waits up to 5 s for the client's data connection; without an earlier PASV there is
            // none.
            auto data = listener ? listener->Accept(5000) : nullptr;
            // The body starts at the accepted offset, clamped to the data size: restart 3 gives
            // "3456789", restart 20 an empty body.
            const std::string body = fake.data.substr(std::min(restart, fake.data.size()));
            // Data first, then the scripted reply, so the 150 and the 226 reach the client in one
            // write after the data has ended.
            if (fake.retrieveAnswerAfterData && scripted) {
                if (data) {
                    data->Send(body);
                    data->Close();
                }
                c.Send(found->second);
            } else {
                c.Send(scripted ? found->second : "150 Opening data connection\r\n");
                if (data) {
                    data->Send(body);
                    // The closing reply goes out while the data connection stays open, so the
                    // client sees 226 before its data ends.
                    if (fake.holdDataMs > 0) {
                        c.Send(fake.closing);
                        data->Pause(fake.holdDataMs);
                    }
                    if (fake.resetData) {
                        // A reset that overtakes a slow client (under a sanitizer) still in its
                        // connect wait fails the connect instead of cutting the data short.
                        data->Pause(100);
                        data->Reset();
                    } else
                        data->Close();
                }
                // The closing reply has already been sent, so the loop goes on to the next
                // command.
                if (fake.holdDataMs > 0)
                    continue;
                // With an empty closing reply the script returns, ending its control connection
                // instead of replying.
                if (fake.closing.empty())
                    return;
                c.Send(fake.closing);
            }
        } else if (verb == "REST") {
            const std::string reply = scripted ? found->second : "350 Restarting\r\n";
            // Only a 350 reply takes the offset; from_chars leaves restart as it was when the
            // argument is not a number.
            if (reply.rfind("350", 0) == 0)
                std::from_chars(argument.data(), argument.data() + argument.size(), restart);
            c.Send(reply);
        } else if (scripted) {
            c.Send(found->second);
        } else if (verb == "USER") {
            c.Send("331 Password please\r\n");
        } else if (verb == "PASS") {
            c.Send("230 Logged in\r\n");
        } else if (verb == "TYPE") {
            c.Send("200 Type set\r\n");
        } else if (verb == "SIZE") {
            c.Send("213 " + std::to_string(fake.data.size()) + "\r\n");
        } else {
            c.Send("502 Not implemented\r\n");
        }
    }
}

// Runs `fake` on every connection of a scripted server.
struct TFakeFtpServer {
    // fake is declared before server, so it is built before the server's handler can read it and
    // destroyed after the server.
    explicit TFakeFtpServer(TFakeFtp fakeFtp)
        : fake(std::move(fakeFtp)),
          server([this](TScriptedConnection& c) { ServeFake(c, fake, server.StopFlag()); })
    {
    }
    std::string Url(const std::string& path) const
    {
        // An IPv4 loopback literal, which leads the client to PASV and so to the fake's 227
        // answer.
        return "ftp://127.0.0.1:" + std::to_string(server.Port()) + path;
    }
    TFakeFtp fake;
    TScriptedServer server;
};

TEST(FtpScripted, MultiLineWelcomeSplitOverReads)
{
    TFakeFtp fake;
    // The welcome is split in the middle of lines, even in the middle of a code ("22" then "0
    // ready"), and a line that begins with blanks before 220 does not close it.
    fake.welcome = {"220-Welcome to the\r\n220-", "test server\r\n   220 is our code\r\n22",
                    "0 ready\r\n"};
    TFakeFtpServer server(fake);
    TFtpSocket socket;
    socket.Timeout = 5000;
    TLogCapture log;
    log.Attach(socket);
    socket.SetURL(server.Url("/f.bin"));
    ASSERT_TRUE(socket.ConnectServer());
    ASSERT_TRUE(socket.QueryFileInfo()) << log.text;
    // The fake answers SIZE with the data length, 10.
    EXPECT_EQ(socket.FileSize, 10);
    // The welcome was one reply, logged whole before the first command.
    EXPECT_EQ(log.text.rfind("220-Welcome to the\r\n220-test server\r\n   220 is our code\r\n"
                             "220 ready\r\nUSER anonymous\r\n",
                             0),
              0u)
        << log.text;
}

TEST(FtpScripted, TwoRepliesInOneReadAreKeptApart)
{
    // A short transfer's 150 and 226 arrive together: the 226 is the closing reply, read from
    // what was already received.
    TFakeFtp fake;
    fake.retrieveAnswerAfterData = true;
    // The 150 and the 226 sit in one reply string, sent after the data connection has closed.
    fake.answers["RETR"] = "150 Opening data connection\r\n226 Transfer complete\r\n";
    TFakeFtpServer server(fake);
    TFtpSocket socket;
    socket.Timeout = 5000;
    socket.SetURL(server.Url("/f.bin"));
    ASSERT_TRUE(socket.ConnectServer());
    ASSERT_TRUE(socket.RequestData());
    // RequestData consumes only the 150; the 226 stays in the buffer.
    EXPECT_EQ(socket.GetReplyCode(), 150);
    EXPECT_EQ(ReadAllData(socket), "0123456789");
    // After the data ends, the 226 is taken from what was already received.
    EXPECT_EQ(socket.GetReplyCode(), 226);
}

TEST(FtpScripted, HowTheDataEndsDecidesWhetherItIsComplete)
{
    struct TCase {
        const char* question;
        std::map<std::string, std::string> answers;
        std::string closing;
        bool resetData;
        int holdDataMs;
        std::int64_t rangeStart;
        // The expected ContentLength, or -1 when no length is known.
        std::int64_t contentLength;
        bool complete;
    };
    const std::string ok = "226 Transfer complete\r\n";
    // Complete needs all of these: a closing 226 or 250, an orderly close of the data connection
    // within the time-out, and, when a length is known, exactly that many bytes; an unknown length
    // skips only the byte check. A refused REST makes the fake send all ten bytes from 0, so no
    // length is stated.
    const TCase cases[] = {
        {"the whole file, then 226", {}, ok, false, 0, 0, 10, true},
        {"the whole file, then 250", {}, "250 Done\r\n", false, 0, 0, 10, true},
        {"the rest after an accepted restart, then 226", {}, ok, false, 0, 3, 7, true},
        {"a size SIZE did not give is not checked", {{"SIZE", "213 unknown\r\n"}}, ok, false, 0,
         0, -1, true},
        {"a refused restart announces no length", {{"REST", "502 no\r\n"}}, ok, false, 0, 3, -1,
         true},
        {"426 after all the bytes", {}, "426 Connection closed; transfer aborted\r\n", false, 0, 0,
         10, false},
        {"451 after all the bytes", {}, "451 Local error\r\n", false, 0, 0, 10, false},
        {"fewer bytes than SIZE announced, then 226", {{"SIZE", "213 20\r\n"}}, ok, false, 0, 0,
         20, false},
        {"more bytes than SIZE announced, then 226", {{"SIZE", "213 5\r\n"}}, ok, false, 0, 0, 5,
         false},
        {"no closing reply: the control connection ends", {}, "", false, 0, 0, 10, false},
        {"a data connection reset, then 226", {}, ok, true, 0, 0, 10, false},
        {"a data connection that times out, though 226 came and every byte is there", {}, ok,
         false, 8000, 0, 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        TFakeFtp fake;
        fake.answers = c.answers;
        fake.closing = c.closing;
        fake.resetData = c.resetData;
        fake.holdDataMs = c.holdDataMs;
        TFakeFtpServer server(fake);
        TFtpSocket socket;
        // 1000 ms, so the 8000 ms hold makes the data read time out even though the 226 has
        // already arrived.
        socket.Timeout = 1000;
        TLogCapture log;
        log.Attach(socket);
        socket.SetURL(server.Url("/f.bin"));
        socket.RangeStart = c.rangeStart;
        ASSERT_TRUE(socket.ConnectServer());
        ASSERT_TRUE(socket.RequestData()) << log.text;
        EXPECT_EQ(socket.ContentLength, c.contentLength);
        EXPECT_FALSE(socket.DataComplete());  // nothing has ended yet
        (void)ReadAllData(socket);
        // Here the way the data ended decides the result given in the row.
        EXPECT_EQ(socket.DataComplete(), c.complete) << log.text;
        socket.CloseConnection();
    }
}

TEST(FtpScripted, SizesAndRestartOffsetsPast4GiB)
{
    const struct {
        const char* size;
        std::int64_t fileSize;
        std::int64_t rangeStart;
        const char* restart;
    } cases[] = {
        {"5000000000", 5000000000LL, 4294967296LL, "REST 4294967296"},
        {"5000000000", 5000000000LL, 2147483648LL, "REST 2147483648"},
        {"1099511627776", 1099511627776LL, 1099511627775LL, "REST 1099511627775"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.restart);
        TFakeFtp fake;
        // SIZE gets the large number, while the fake still sends only its ten bytes, which this
        // test never reads.
        fake.answers["SIZE"] = std::string("213 ") + c.size + "\r\n";
        TFakeFtpServer server(fake);
        TFtpSocket socket;
        socket.Timeout = 5000;
        TLogCapture log;
        log.Attach(socket);
        socket.SetURL(server.Url("/big.bin"));
        socket.RangeStart = c.rangeStart;
        ASSERT_TRUE(socket.ConnectServer());
        ASSERT_TRUE(socket.RequestData()) << log.text;
        EXPECT_EQ(socket.FileSize, c.fileSize);
        // The fake's default 350 reply marks the restart as accepted.
        EXPECT_TRUE(socket.RestartAccepted);
        // For example 5000000000 - 4294967296 = 705032704, which needs 64-bit arithmetic on both
        // sides.
        EXPECT_EQ(socket.ContentLength, c.fileSize - c.rangeStart);
        socket.CloseConnection();
        // Waits for the fake's script to end, so Received holds every command.
        ASSERT_TRUE(server.server.WaitFinished(1));
        const auto lines = Lines(server.server.Received());
        // The REST line carries the full 64-bit offset in decimal.
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.restart), lines.end())
            << server.server.Received();
    }
}

TEST(FtpScripted, EveryRequestStartsANewCount)
{
    TFakeFtp fake;
    TFakeFtpServer server(fake);
    TFtpSocket socket;
    socket.Timeout = 5000;
    socket.SetURL(server.Url("/f.bin"));
    ASSERT_TRUE(socket.ConnectServer());
    ASSERT_TRUE(socket.RequestData());
    EXPECT_EQ(ReadAllData(socket), "0123456789");
    EXPECT_TRUE(socket.DataComplete());
    socket.CloseConnection();

    // The second request asks for the rest from 4: the first one's ten bytes do not count.
    socket.RangeStart = 4;
    ASSERT_TRUE(socket.ConnectServer());
    ASSERT_TRUE(socket.RequestData());
    // A new request starts out not complete, although the previous one was.
    EXPECT_FALSE(socket.DataComplete());
    EXPECT_EQ(ReadAllData(socket), "456789");
    // Six bytes were expected from offset 4 and six arrived, so the transfer counts as complete.
    EXPECT_TRUE(socket.DataComplete());
    socket.CloseConnection();
}

TEST(FtpScripted, SizeAndRetrieveNameTheBytesOfTheEscapedPath)
{
    struct TCase {
        const char* path;
        std::string sent;
    };
    // Decoding happens once: %2F gives a slash, %3b a semicolon, and %25D6 gives the text %D6;
    // bytes that are not UTF-8 go out unchanged.
    const TCase cases[] = {
        {"/dir%20name/f%C3%BCr%20x.bin", "/dir name/f\xC3\xBCr x.bin"},
        {"/%D6%D0.txt", "/\xD6\xD0.txt"},  // a name in a legacy code page, not UTF-8
        {"/100%25.txt", "/100%.txt"},
        {"/100%25D6.txt", "/100%D6.txt"},  // decoded once
        {"/a%2Fb%3bc", "/a/b;c"},
        {"/as written", "/as written"},
        {"/", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TFakeFtp fake;
        TFakeFtpServer server(fake);
        TFtpSocket socket;
        socket.Timeout = 5000;
        socket.SetURL(server.Url(c.path));
        ASSERT_TRUE(socket.ConnectServer());
        ASSERT_TRUE(socket.RequestData());
        EXPECT_EQ(ReadAllData(socket), "0123456789");
        socket.CloseConnection();
        ASSERT_TRUE(server.server.WaitFinished(1));
        const auto lines = Lines(server.server.Received());
        // Both SIZE and RETR carry the decoded bytes.
        EXPECT_NE(std::find(lines.begin(), lines.end(), "SIZE " + c.sent), lines.end());
        EXPECT_NE(std::find(lines.begin(), lines.end(), "RETR " + c.sent), lines.end());
    }
}

TEST(FtpScripted, APathWhoseBytesHoldALineBreakOrNulIsRefusedUnsent)
{
    // A CR, an LF, a NUL, and a second command injected after a line break.
    for (const char* path : {"/f%0D.bin", "/f%0a.bin", "/f%00.bin", "/f.bin%0D%0ADELE%20f.bin"}) {
        SCOPED_TRACE(path);
        TFakeFtp fake;
        TFakeFtpServer server(fake);
        TFtpSocket socket;
        socket.Timeout = 5000;
        socket.SetURL(server.Url(path));
        ASSERT_TRUE(socket.ConnectServer());
        // Both the probe and the request refuse the path before sending anything; not even the
        // login is sent, since Received stays empty.
        EXPECT_FALSE(socket.QueryFileInfo());
        EXPECT_FALSE(socket.RequestData());
        // No reply was read, so the code is still 0.
        EXPECT_EQ(socket.GetReplyCode(), 0);
        socket.CloseConnection();
        ASSERT_TRUE(server.server.WaitFinished(1));
        EXPECT_EQ(server.server.Received(), "");
    }
}

TEST(FtpScripted, RefusedRestartFailsTheProbeButTheDownloadServesFromZero)
{
    TFakeFtp fake;
    fake.answers["REST"] = "502 REST not implemented\r\n";
    TFakeFtpServer server(fake);
    TFtpSocket socket;
    socket.Timeout = 5000;
    socket.SetURL(server.Url("/f.bin"));
    ASSERT_TRUE(socket.ConnectServer());
    // The probe sends REST before SIZE, so the 502 to REST fails it before any size is read.
    EXPECT_FALSE(socket.QueryFileInfo());
    EXPECT_EQ(socket.GetReplyCode(), 502);
    // The failed probe leaves the size unknown, so resuming is off.
    EXPECT_EQ(socket.FileSize, -1);
    EXPECT_FALSE(socket.CanResume());
    socket.CloseConnection();

    socket.RangeStart = 4;
    ASSERT_TRUE(socket.ConnectServer());
    ASSERT_TRUE(socket.RequestData());
    // The refused REST set no offset, so the fake serves from 0 and all ten bytes arrive although
    // RangeStart was 4.
    EXPECT_EQ(ReadAllData(socket), "0123456789");
}

TEST(FtpScripted, PassiveReplyNamingAForeignHostConnectsToTheControlPeer)
{
    TFakeFtp fake;
    fake.passiveHost = "10,1,2,3";
    TFakeFtpServer server(fake);
    TFtpSocket socket;
    socket.Timeout = 5000;
    socket.SetURL(server.Url("/f.bin"));
    socket.RangeStart = 3;
    ASSERT_TRUE(socket.ConnectServer());
    ASSERT_TRUE(socket.RequestData());
    EXPECT_EQ(socket.DataConnection.Host, "127.0.0.1");
    // From offset 3 of "0123456789" the body is "3456789".
    EXPECT_EQ(ReadAllData(socket), "3456789");
}

TEST(FtpScripted, TunnelUsesTheAnnouncedPassiveAddress)
{
    // Through the HTTP tunnel the control peer is the proxy, so the announced address is the
    // only route to the server. The proxy's answer and the welcome arrive in one write.
    TScriptedServer proxy([](TScriptedConnection& c) {
        c.ReadRequest();
        // The proxy's 200 and the FTP welcome arrive together, so the client has to keep the 220
        // that follows the blank line ending the HTTP answer.
        c.Send("HTTP/1.0 200 Connection established\r\nProxy-agent: test\r\n\r\n220 hi\r\n");
        c.ReadLine();
        // 230 to USER, so no PASS follows, and the next line is the passive request.
        c.Send("230 in\r\n");
        c.ReadLine();
        c.Send("227 Entering Passive Mode (127,0,0,2,4,1)\r\n");
        c.ReadLine(1000);
    });
    TFtpSocket socket;
    socket.Timeout = 5000;
    // No port in the URL, so 21 appears in the CONNECT line.
    socket.SetURL("ftp://files.example.org/pub/f.bin");
    socket.ProxyMode = 5;
    socket.SetProxyHost("127.0.0.1");
    socket.SetProxyPort(static_cast<std::uint16_t>(proxy.Port()));
    ASSERT_TRUE(socket.ConnectServer());
    ASSERT_TRUE(socket.Logon());
    ASSERT_TRUE(socket.EnterPassiveMode());
    // The data connection goes through the same proxy, tunnelled to the announced port.
    EXPECT_EQ(socket.DataConnection.Host, "127.0.0.1");
    // The data connection uses the proxy's address and port, and TunnelTarget names where the
    // tunnel is to lead.
    EXPECT_EQ(socket.DataConnection.Port, proxy.Port());
    EXPECT_EQ(socket.DataConnection.TunnelTarget, "127.0.0.2:1025");
    const auto lines = Lines(proxy.Received());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "CONNECT files.example.org:21 HTTP/1.1");
    EXPECT_EQ(lines[1], "Host: files.example.org:21");
}

TEST(FtpScripted, TunnelToAnIPv6ServerUsesEpsvAndTheURLsAddress)
{
    // Through the tunnel the control peer is the proxy; the URL's literal tells the server's
    // family, and EPSV names no address, so the data connection goes to the URL's host.
    TScriptedServer proxy([](TScriptedConnection& c) {
        c.ReadRequest();
        c.Send("HTTP/1.0 200 Connection established\r\n\r\n220 hi\r\n");
        c.ReadLine();
        c.Send("230 in\r\n");
        c.ReadLine();
        // EPSV gives only the port, 1025.
        c.Send("229 Entering Extended Passive Mode (|||1025|)\r\n");
        c.ReadLine(1000);
    });
    TFtpSocket socket;
    socket.Timeout = 5000;
    socket.SetURL("ftp://[2001:db8::5]:2121/pub/f.bin");
    socket.ProxyMode = 5;
    socket.SetProxyHost("127.0.0.1");
    socket.SetProxyPort(static_cast<std::uint16_t>(proxy.Port()));
    ASSERT_TRUE(socket.ConnectServer());
    ASSERT_TRUE(socket.Logon());
    ASSERT_TRUE(socket.EnterPassiveMode());
    EXPECT_EQ(socket.DataConnection.Host, "127.0.0.1");
    // An IPv6 literal is put in brackets before the port.
    EXPECT_EQ(socket.DataConnection.TunnelTarget, "[2001:db8::5]:1025");
    socket.CloseConnection();
    ASSERT_TRUE(proxy.WaitFinished(1));
    const auto lines = Lines(proxy.Received());
    // Five lines: CONNECT, Host, the empty line ending the request, USER and EPSV.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "CONNECT [2001:db8::5]:2121 HTTP/1.1");
    EXPECT_EQ(lines[1], "Host: [2001:db8::5]:2121");
    EXPECT_EQ(lines[4], "EPSV");
}

// One FTP proxy dialogue: the replies the proxy gives, in order, after its welcome, and the
// command lines the client must send.
struct TProxyCase {
    const char* question;
    // The proxy mode under test, 1 to 4 in these rows.
    int mode;
    const char* url;
    const char* user;
    // The proxy's replies after its welcome, one per command received.
    std::vector<std::string> replies;
    // Exactly the command lines the proxy must receive, in order.
    std::vector<std::string> expected;
    bool ok;
};

TEST(FtpScripted, ProxyLoginDialogues)
{
    // As the rows show, mode 1 sends USER name@host, mode 2 sends OPEN host and then the server
    // login, mode 3 sends SITE host and then the server login, and mode 4 sends SITE name@host;
    // the port is added only when it is not 21. On a 530 the proxy's own login goes out and the
    // refused command is sent once more, and a repeat that is refused again, or a failed proxy
    // login, fails Logon.
    const TProxyCase cases[] = {
        {"mode 1 with a port and no user: USER anonymous@host:port", 1,
         "ftp://ftp.example.org:2121/f", "", {"331 pw\r\n", "230 in\r\n"},
         {"USER anonymous@ftp.example.org:2121", "PASS guest@placeholder.test"}, true},
        {"mode 1 on port 21: USER name@host without the port", 1, "ftp://ftp.example.org/f",
         "bob", {"230 in\r\n"}, {"USER bob@ftp.example.org"}, true},
        {"mode 2: OPEN host, then the server's login", 2, "ftp://ftp.example.org:2121/f", "bob",
         {"220 connected\r\n", "331 pw\r\n", "230 in\r\n"},
         {"OPEN ftp.example.org:2121", "USER bob", "PASS server-pw"}, true},
        {"mode 3 on port 21: SITE with the bare host", 3, "ftp://ftp.example.org/f", "bob",
         {"220 connected\r\n", "230 in\r\n"}, {"SITE ftp.example.org", "USER bob"}, true},
        {"mode 4: SITE name@host:port", 4, "ftp://ftp.example.org:2121/f", "bob",
         {"331 pw\r\n", "230 in\r\n"}, {"SITE bob@ftp.example.org:2121", "PASS server-pw"}, true},
        {"a proxy that wants its own login first gets it, then the command again", 1,
         "ftp://ftp.example.org/f", "bob",
         {"530 log in to the proxy first\r\n", "331 proxy pw\r\n", "230 proxy ok\r\n",
          "331 server pw\r\n", "230 in\r\n"},
         {"USER bob@ftp.example.org", "USER proxy-user", "PASS proxy-pw",
          "USER bob@ftp.example.org", "PASS server-pw"},
         true},
        {"a repeated command that is still refused fails", 3, "ftp://ftp.example.org/f", "bob",
         {"530 no\r\n", "230 proxy ok\r\n", "530 still no\r\n"},
         {"SITE ftp.example.org", "USER proxy-user", "SITE ftp.example.org"}, false},
        {"a failed proxy login fails without repeating the command", 2,
         "ftp://ftp.example.org/f", "bob", {"530 no\r\n", "530 bad proxy user\r\n"},
         {"OPEN ftp.example.org", "USER proxy-user"}, false},
        {"mode 1 to an IPv6 server: its address in brackets before the port", 1,
         "ftp://[2001:db8::5]:2121/f", "bob", {"230 in\r\n"},
         {"USER bob@[2001:db8::5]:2121"}, true},
        {"mode 3 to an IPv6 server on port 21: the address in brackets", 3,
         "ftp://[2001:db8::5]/f", "bob", {"220 connected\r\n", "230 in\r\n"},
         {"SITE [2001:db8::5]", "USER bob"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        TScriptedServer proxy([&c](TScriptedConnection& conn) {
            conn.Send("220 proxy ready\r\n");
            for (const auto& reply : c.replies) {
                if (conn.ReadLine().empty())
                    return;
                conn.Send(reply);
            }
            conn.ReadLine(300);  // catches a command the client should not have sent
        });
        TFtpSocket socket;
        socket.Timeout = 5000;
        TLogCapture log;
        log.Attach(socket);
        socket.SetURL(c.url);
        socket.ProxyMode = static_cast<std::uint8_t>(c.mode);
        socket.SetProxyHost("127.0.0.1");
        socket.SetProxyPort(static_cast<std::uint16_t>(proxy.Port()));
        socket.SetProxyUserName("proxy-user");
        socket.SetProxyPassword("proxy-pw");
        socket.SetUserName(c.user);
        // No user means no password, so the anonymous login with its default password is used, as
        // the first row expects.
        socket.SetPassword(std::string(c.user).empty() ? "" : "server-pw");
        ASSERT_TRUE(socket.ConnectServer());
        EXPECT_EQ(socket.Logon(), c.ok);
        socket.CloseConnection();
        ASSERT_TRUE(proxy.WaitFinished(1));
        EXPECT_EQ(Lines(proxy.Received()), c.expected);
        // Neither the proxy password nor the server password reaches the log, and neither does the
        // anonymous default password.
        EXPECT_EQ(log.text.find("-pw"), std::string::npos) << log.text;
        EXPECT_EQ(log.text.find("placeholder"), std::string::npos) << log.text;
    }
}

TEST(FtpScripted, DirectLoginWithoutUserIsAnonymous)
{
    TFakeFtp fake;
    TFakeFtpServer server(fake);
    TFtpSocket socket;
    socket.Timeout = 5000;
    socket.SetURL(server.Url("/f.bin"));
    ASSERT_TRUE(socket.ConnectServer());
    ASSERT_TRUE(socket.Logon());
    socket.CloseConnection();
    ASSERT_TRUE(server.server.WaitFinished(1));
    const auto lines = Lines(server.server.Received());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "USER anonymous");
    // The default anonymous login: USER anonymous, then PASS with the built-in guest address.
    EXPECT_EQ(lines[1], "PASS guest@placeholder.test");
}

TEST(FtpScripted, ArgumentWithALineBreakIsNeverSent)
{
    TFakeFtp fake;
    TFakeFtpServer server(fake);
    TFtpSocket socket;
    socket.Timeout = 5000;
    // %0D%0A decodes to a line break inside the path.
    socket.SetURL(server.Url("/f.bin%0D%0ADELE%20f.bin"));
    ASSERT_TRUE(socket.ConnectServer());
    EXPECT_FALSE(socket.QueryFileInfo());
    // SendCommand returns 0 for an argument holding a line break and sends nothing.
    EXPECT_EQ(socket.SendCommand("SIZE", "a\nDELE b"), 0);
    socket.CloseConnection();
    ASSERT_TRUE(server.server.WaitFinished(1));
    // No DELE went out, neither from the path nor from the direct command.
    EXPECT_EQ(server.server.Received().find("DELE"), std::string::npos);
}

// A hostile or broken server: what it does, and what the client must end with.
struct THostileCase {
    const char* question;
    TScriptHandler script;
    bool probeOk;
    // The FileSize expected after the probe.
    std::int64_t fileSize;
    bool dropsConnection;  // the control stream can no longer be followed
};

TEST(FtpScripted, HostileRepliesFailCleanly)
{
    // A reply line long enough that the client must stop at its line limit before any end arrives.
    const std::string hugeLine(100000, 'x');
    const THostileCase cases[] = {
        {"a welcome line without end is refused at the limit",
         [&](TScriptedConnection& c) { c.Send("220 " + hugeLine); c.Pause(2000); }, false, -1, true},
        {"an endless multi-line welcome is refused at the limit",
         [](TScriptedConnection& c) {
             c.Send("220-start\r\n");
             // Up to 5000 lines; stops early once the client has closed and sending fails.
             for (int i = 0; i < 5000 && c.Send("220-and more and more and more\r\n"); ++i) {
             }
             c.Pause(2000);
         },
         false, -1, true},
        {"a welcome that is not 220 fails",
         [](TScriptedConnection& c) { c.Send("421 too many users\r\n"); c.Pause(500); }, false,
         -1, false},
        {"a server that closes after the welcome fails",
         [](TScriptedConnection& c) { c.Send("220 hi\r\n"); }, false, -1, false},
        {"a silent server fails after the time-out", [](TScriptedConnection& c) { c.Pause(3000); },
         false, -1, false},
        {"a reply code that is no number fails the login",
         [](TScriptedConnection& c) {
             c.Send("220 hi\r\n");
             c.ReadLine();
             c.Send("2x0 in\r\n");
             c.Pause(500);
         },
         false, -1, false},
        {"a SIZE that does not fit 63 bits leaves the size unknown",
         [](TScriptedConnection& c) {
             c.Send("220 hi\r\n");
             // Replies in the probe's order: USER is answered with 230, so no PASS follows, then
             // TYPE, REST and SIZE.
             for (const char* reply : {"230 in\r\n", "200 ok\r\n", "350 ok\r\n",
                                       "213 99999999999999999999999999\r\n"}) {
                 c.ReadLine();
                 c.Send(reply);
             }
             c.Pause(500);
         },
         true, -1, false},
        {"a negative SIZE leaves the size unknown",
         [](TScriptedConnection& c) {
             c.Send("220 hi\r\n");
             for (const char* reply : {"230 in\r\n", "200 ok\r\n", "350 ok\r\n", "213 -20\r\n"}) {
                 c.ReadLine();
                 c.Send(reply);
             }
             c.Pause(500);
         },
         true, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        TScriptedServer server(c.script);
        TFtpSocket socket;
        // A 1 s time-out, so each failure path ends well within the 10 s bound checked below.
        socket.Timeout = 1000;
        socket.SetURL("ftp://127.0.0.1:" + std::to_string(server.Port()) + "/f.bin");
        ASSERT_TRUE(socket.ConnectServer());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(socket.QueryFileInfo(), c.probeOk);
        EXPECT_EQ(socket.FileSize, c.fileSize);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        // Only the overlong replies have to drop the connection; for the other rows Connected is
        // not checked.
        if (c.dropsConnection) {
            EXPECT_FALSE(socket.Connected);
        }
        socket.CloseConnection();
    }
}

TEST(FtpScripted, HostilePassiveAndRetrieveRepliesFailOrAreIgnored)
{
    struct TCase {
        const char* question;
        std::map<std::string, std::string> answers;
        bool ok;
        std::int64_t fileSize;
    };
    // SIZE gave 10 before PASV failed, so FileSize stays 10 although the request fails. When SIZE
    // says unknown, the hint "(10 bytes)" in the RETR reply fills in the size, while an
    // overflowing hint leaves -1 and the transfer still runs.
    const TCase cases[] = {
        {"a passive number above 255 fails", {{"PASV", "227 (127,0,0,1,256,1)\r\n"}}, false, 10},
        {"a passive reply with five numbers fails", {{"PASV", "227 (127,0,0,1,4)\r\n"}}, false,
         10},
        {"a passive reply with an overflowing number fails",
         {{"PASV", "227 (127,0,0,1,4294967297,1)\r\n"}}, false, 10},
        {"a passive reply without parentheses fails", {{"PASV", "227 127,0,0,1,4,1\r\n"}}, false,
         10},
        {"an overflowing size hint of RETR leaves the size unknown",
         {{"SIZE", "213 unknown\r\n"},
          {"RETR", "150 Opening (99999999999999999999 bytes)\r\n"}},
         true, -1},
        {"the size hint of RETR is used when SIZE gave none",
         {{"SIZE", "213 unknown\r\n"}, {"RETR", "150 Opening f.bin (10 bytes).\r\n"}}, true, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        TFakeFtp fake;
        fake.answers = c.answers;
        TFakeFtpServer server(fake);
        TFtpSocket socket;
        socket.Timeout = 2000;
        socket.SetURL(server.Url("/f.bin"));
        ASSERT_TRUE(socket.ConnectServer());
        EXPECT_EQ(socket.RequestData(), c.ok);
        EXPECT_EQ(socket.FileSize, c.fileSize);
        if (c.ok) {
            EXPECT_EQ(ReadAllData(socket), "0123456789");
        }
        socket.CloseConnection();
    }
}

// A listener with the smallest accept queue that never accepts, its queue filled: a connect to
// it hangs as to an unreachable host.
class TFullListener {
public:
    TFullListener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        // A backlog of 0 gives the smallest accept queue, and nothing ever accepts, so connects
        // pile up in it.
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            listen(m_fd, 0) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        m_port = ntohs(addr.sin_port);
        // Opens fillers with a 300 ms time-out until one fails, at most 16; that failure shows the
        // queue is full, so a later connect will hang.
        for (int i = 0; i < 16 && !m_full; ++i) {
            auto filler = std::make_unique<TBaseSocket>();
            filler->Timeout = 300;
            filler->SetHost("127.0.0.1");
            filler->SetPort(static_cast<std::uint16_t>(m_port));
            m_full = !filler->Connect();
            // Fillers stay open so their places in the queue remain taken.
            m_fillers.push_back(std::move(filler));
        }
    }
    ~TFullListener()
    {
        // The fillers close before the listener.
        m_fillers.clear();
        if (m_fd >= 0)
            close(m_fd);
    }
    int Port() const { return m_port; }
    bool Full() const { return m_full; }

private:
    int m_fd = -1;
    int m_port = 0;
    bool m_full = false;
    std::vector<std::unique_ptr<TBaseSocket>> m_fillers;
};

TEST(FtpScripted, AbortWhileTheDataConnectionOpensOrIsReadEndsTheRequestAtOnce)
{
    struct TCase {
        const char* phase;
        bool connectHangs;  // PASV points at a port whose connect never completes
    };
    const TCase cases[] = {
        {"the data connection is being opened", true},
        {"the data connection sent a little, then stalls on both connections", false},
    };
    TFullListener full;
    // Without a full queue the connect would not hang, so this test could not run.
    ASSERT_TRUE(full.Full()) << "could not fill the accept queue";
    for (const auto& k : cases) {
        SCOPED_TRACE(k.phase);
        std::atomic<bool> stalled{false};
        TScriptedServer server([&](TScriptedConnection& c) {
            c.Send("220 hi\r\n");
            for (const char* reply : {"230 in\r\n", "200 ok\r\n", "213 10\r\n"}) {
                c.ReadLine();
                c.Send(reply);
            }
            c.ReadLine();  // PASV
            TLoopbackListener listener(server.StopFlag());
            // In the hanging case the 227 names the full listener's port, so the client's data
            // connect waits.
            const int port = k.connectHangs ? full.Port() : listener.Port();
            c.Send("227 (127,0,0,1," + std::to_string(port / 256) + "," +
                   std::to_string(port % 256) + ")\r\n");
            c.ReadLine();  // REST
            c.Send("350 ok\r\n");
            c.ReadLine();  // RETR
            // Accepts the data connection, sends 150 and two bytes, then goes silent on both
            // connections.
            if (!k.connectHangs) {
                auto data = listener.Accept();
                c.Send("150 go\r\n");
                if (data)
                    data->Send("01");
                stalled = true;
                c.Pause(30000);
                return;
            }
            stalled = true;
            c.Pause(30000);
        });
        TFtpSocket socket;
        // 20 s, so only Abort can end the wait within the 1 s checked below.
        socket.Timeout = 20000;
        socket.SetURL("ftp://127.0.0.1:" + std::to_string(server.Port()) + "/f.bin");
        socket.RangeStart = 2;  // a restart, so the server sees REST before RETR
        ASSERT_TRUE(socket.ConnectServer());

        std::chrono::steady_clock::time_point abortedAt{};
        std::thread stopper([&] {
            // Waits up to 5 s for the stall, then 200 ms more, so the client is already blocked
            // when Abort comes.
            for (int i = 0; i < 500 && !stalled.load(); ++i)
                std::this_thread::sleep_for(10ms);
            std::this_thread::sleep_for(200ms);
            abortedAt = std::chrono::steady_clock::now();
            // Abort is called from another thread while RequestData or ReadData is blocked.
            socket.Abort();
        });
        std::string data;
        const bool requested = socket.RequestData();
        if (requested) {
            char buffer[16];
            for (int got; (got = socket.ReadData(buffer, sizeof(buffer))) > 0;)
                data.append(buffer, static_cast<size_t>(got));
        }
        const auto returnedAt = std::chrono::steady_clock::now();
        stopper.join();
        // A hanging connect fails the request, while a stalled transfer succeeds with its two
        // bytes and then ends at the abort.
        EXPECT_EQ(requested, !k.connectHangs);
        EXPECT_EQ(data, k.connectHangs ? "" : "01");
        EXPECT_LT(returnedAt - abortedAt, 1s);  // far below the 20 s time-out
        EXPECT_FALSE(socket.DataConnection.Connected);
        EXPECT_FALSE(socket.DataComplete());
        // The abort holds on both connections until it is cleared: a new request fails at once.
        EXPECT_TRUE(socket.Aborted.load());
        EXPECT_TRUE(socket.DataConnection.Aborted.load());
        // Neither connection can connect while the abort flag stands.
        EXPECT_FALSE(socket.DataConnection.Connect());
        EXPECT_FALSE(socket.ConnectServer());
        socket.CloseConnection();
    }
}

// ---- IPv6 ----

TEST(FtpEpsv, ReplyParsing)
{
    struct TCase {
        const char* question;
        const char* reply;
        bool ok;
        std::uint16_t port;
    };
    // The form is (dddportd) with one repeated delimiter that is neither a digit nor a blank, and
    // a port of 1 to 65535 with at most five digits; no address and no sign are allowed, and on
    // failure the port keeps its 7.
    const TCase cases[] = {
        {"is the usual reply read?", "229 Entering Extended Passive Mode (|||6446|)\r\n", true,
         6446},
        {"is another delimiter accepted?", "229 ok (!!!65535!)\r\n", true, 65535},
        {"is the smallest port accepted?", "229 (|||1|)", true, 1},
        {"is port 0 refused?", "229 (|||0|)", false, 0},
        {"is a port above 65535 refused?", "229 (|||65536|)", false, 0},
        {"is an overlong port refused?", "229 (|||0000080|)", false, 0},
        {"is a missing port refused?", "229 (||||)", false, 0},
        {"are mixed delimiters refused?", "229 (|!|80|)", false, 0},
        {"is an address in the reply refused?", "229 (|2|::1|80|)", false, 0},
        {"is a digit as the delimiter refused?", "229 (111801)", false, 0},
        {"is a blank as the delimiter refused?", "229 (   80 )", false, 0},
        {"is a missing closing parenthesis refused?", "229 (|||80|", false, 0},
        {"is a reply without parentheses refused?", "229 |||80|", false, 0},
        {"is a truncated reply refused?", "229 (||", false, 0},
        {"is a sign refused?", "229 (|||+80|)", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        std::uint16_t port = 7;
        EXPECT_EQ(ParseExtendedPassiveReply(c.reply, port), c.ok);
        EXPECT_EQ(port, c.ok ? c.port : 7);
    }
}

// A TCP socket on [::1] and a port of the system's choice: listening for a TScripted6Server, or
// only bound, so that connects to it are refused. Error() says why it could not be made.
class TIPv6Port {
public:
    explicit TIPv6Port(bool listening)
    {
        // SOCK_CLOEXEC keeps the descriptor from being inherited across exec.
        m_fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_addr = in6addr_loopback;
        socklen_t len = sizeof(addr);
        // A socket that is bound but not listening refuses connects, which the data-port test
        // needs.
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            (listening && listen(m_fd, 16) != 0) ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            m_error = std::string("cannot bind [::1] (this machine's IPv6 loopback is needed): ") +
                      std::strerror(errno);
            return;
        }
        m_port = ntohs(addr.sin6_port);
    }
    ~TIPv6Port()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    TIPv6Port(const TIPv6Port&) = delete;
    TIPv6Port& operator=(const TIPv6Port&) = delete;

    // Ok only once a port has been learned, which needs every setup step to succeed.
    bool Ok() const { return m_port > 0; }
    int Port() const { return m_port; }
    int Fd() const { return m_fd; }
    const std::string& Error() const { return m_error; }

private:
    int m_fd = -1;
    int m_port = 0;
    std::string m_error;
};

// A scripted server on [::1] for the dialogues only an IPv6 control connection leads to: runs
// `handler` on the first connection it accepts (waiting at most 10 s for it). The destructor
// raises the stop flag the script's waits watch and joins.
class TScripted6Server {
public:
    explicit TScripted6Server(TScriptHandler handler) : m_listener(true)
    {
        if (!m_listener.Ok())
            return;
        m_thread = std::thread([this, handler = std::move(handler)] {
            // 200 polls of 50 ms make the 10 s wait for the first connection, cut short by the
            // stop flag.
            for (int slice = 0; slice < 200 && !m_stop.load(); ++slice) {
                pollfd p{m_listener.Fd(), POLLIN, 0};
                if (poll(&p, 1, 50) <= 0)
                    continue;
                const int fd = accept(m_listener.Fd(), nullptr, nullptr);
                // A failed accept ends the loop with no connection.
                if (fd < 0)
                    break;
                TScriptedConnection* connection = nullptr;
                {
                    std::lock_guard lock(m_mutex);
                    // The connection shares m_stop, so the destructor's stop also ends the
                    // script's waits.
                    m_connection = std::make_unique<TScriptedConnection>(fd, 0, &m_stop);
                    connection = m_connection.get();
                }
                handler(*connection);
                // Only the first connection is served.
                break;
            }
            // Set also when no connection came, so Received does not wait in vain.
            m_finished = true;
        });
    }
    ~TScripted6Server()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    bool Ok() const { return m_listener.Ok(); }
    const std::string& Error() const { return m_listener.Error(); }
    std::string Url(const std::string& path) const
    {
        return "ftp://[::1]:" + std::to_string(m_listener.Port()) + path;
    }
    // Waits (bounded) for the script to end, then what the connection received.
    std::string Received()
    {
        // Waits up to 500 × 10 ms = 5 s for the script to finish.
        for (int i = 0; i < 500 && !m_finished.load(); ++i)
            std::this_thread::sleep_for(10ms);
        std::lock_guard lock(m_mutex);
        return m_connection ? m_connection->Received() : std::string();
    }

private:
    TIPv6Port m_listener;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_finished{false};
    std::mutex m_mutex;  // guards the assignment of m_connection; it is set once
    std::unique_ptr<TScriptedConnection> m_connection;
    std::thread m_thread;
};

// Logs in and answers TYPE and SIZE, then gives `epsvReply` to the next command (EPSV), and
// answers REST and RETR if they come.
TScriptHandler EpsvDialogue(std::function<std::string()> epsvReply)
{
    return [epsvReply = std::move(epsvReply)](TScriptedConnection& c) {
        c.Send("220 hi\r\n");
        // USER, PASS, TYPE and SIZE in turn; an empty read means the client closed, which ends the
        // script.
        for (const char* reply : {"331 pw\r\n", "230 in\r\n", "200 ok\r\n", "213 10\r\n"}) {
            if (c.ReadLine().empty())
                return;
            c.Send(reply);
        }
        if (c.ReadLine().empty())
            return;
        // The reply is built when EPSV arrives, so the caller can make it from a port learned
        // earlier.
        c.Send(epsvReply());
        for (const char* reply : {"350 ok\r\n", "150 go\r\n"}) {
            // A 1 s limit, so a client that stopped after a refusal ends the script quickly.
            if (c.ReadLine(1000).empty())
                return;
            c.Send(reply);
        }
        // Catches one extra command within 300 ms.
        c.ReadLine(300);
    };
}

TEST(FtpScripted, AnIPv6ServerThatRefusesEpsvFailsWithTheReason)
{
    for (const char* refusal : {"500 what?\r\n", "502 EPSV not implemented\r\n"}) {
        SCOPED_TRACE(refusal);
        TScripted6Server server(EpsvDialogue([refusal] { return std::string(refusal); }));
        ASSERT_TRUE(server.Ok()) << server.Error();
        TFtpSocket socket;
        TLogCapture log;
        log.Attach(socket);
        socket.Timeout = 5000;
        socket.SetURL(server.Url("/f.bin"));
        ASSERT_TRUE(socket.ConnectServer());
        EXPECT_FALSE(socket.RequestData());
        // The refusal's code, 500 or 502, read by atoi from the start of the reply text.
        EXPECT_EQ(socket.GetReplyCode(), std::atoi(refusal));
        EXPECT_NE(log.text.find("the server refused EPSV"), std::string::npos) << log.text;
        socket.CloseConnection();
        const auto lines = Lines(server.Received());
        ASSERT_GE(lines.size(), 5u);
        // USER, PASS, TYPE and SIZE come first, so EPSV is the fifth line.
        EXPECT_EQ(lines[4], "EPSV");
        // An IPv6 control connection does not fall back to PASV.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "PASV"), 0);
        EXPECT_EQ(lines.size(), 5u) << "nothing may follow the refusal";
    }
}

TEST(FtpScripted, ADataPortNobodyListensOnIsLoggedWithItsIPv6Address)
{
    // Bound but not listening, so connects to its port are refused.
    TIPv6Port refusing(false);
    ASSERT_TRUE(refusing.Ok()) << refusing.Error();
    const int port = refusing.Port();
    // The 229 names the refusing port.
    TScripted6Server server(EpsvDialogue(
        [port] { return "229 Extended Passive (|||" + std::to_string(port) + "|)\r\n"; }));
    ASSERT_TRUE(server.Ok()) << server.Error();
    TFtpSocket socket;
    TLogCapture log;
    log.Attach(socket);
    socket.Timeout = 5000;
    socket.SetURL(server.Url("/f.bin"));
    ASSERT_TRUE(socket.ConnectServer());
    EXPECT_FALSE(socket.RequestData());
    EXPECT_EQ(socket.DataConnection.Host, "::1");
    // The data connection was aimed at ::1 on that port.
    EXPECT_EQ(socket.DataConnection.Port, port);
    const std::string note =
        "cannot open the data connection to [::1]:" + std::to_string(port) + "\r\n";
    // The log gives the address in brackets before the port.
    EXPECT_NE(log.text.find(note), std::string::npos) << log.text;
    socket.CloseConnection();
}

}  // namespace
