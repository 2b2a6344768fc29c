// Servers that bend the rules of ranges and validators, and logins that must stay with their
// origin: every download ends byte-identical or fails with a true reason.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/partial_file.h"
#include "engine/task_info.h"
#include "tests/support/apache_server.h"
#include "tests/support/engine_run.h"
#include "tests/support/ftp_server.h"
#include "tests/support/nginx_server.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// How the scripted file server below bends the rules.
struct TBentServer {
    std::string Data;
    // A 206 carries at most this many bytes (0: the whole range), as servers that cap ranges do.
    long long Cap = 0;
    // Every answer carries an ETag of its own ("W/" in front when Weak), as a farm of back ends
    // may; an If-Range is honoured only when it names the tag of that very answer.
    bool TagPerAnswer = false;
    bool Weak = false;
    // A request with a Range header gets 403, as servers that forbid ranged requests do.
    bool ForbidRanges = false;
};

// Serves `plan` on kept-alive connections, one request after another.
TScriptHandler BentFileServer(const TBentServer& plan)
{
    // The counter is shared by every connection this handler serves, so tags stay distinct across
    // connections: the first answer on any connection is "t0", the next "t1", and so on. It is
    // atomic so that increments from several connections each get a number of their own.
    auto answers = std::make_shared<std::atomic<int>>(0);
    // The plan is captured by reference, so the TBentServer has to outlive the server running this
    // handler; in the test the cases array does.
    return [&plan, answers](TScriptedConnection& c) {
        // A kept-alive connection may carry up to 1000 requests; an empty read means the client is
        // done, and that ends this connection's handler.
        for (int requests = 0; requests < 1000; ++requests) {
            const std::string request = c.ReadRequest();
            if (request.empty())
                return;
            const int number = (*answers)++;
            // The tag stays empty unless TagPerAnswer is set, and an empty tag adds no ETag line
            // below.
            std::string tag;
            if (plan.TagPerAnswer)
                tag = std::string(plan.Weak ? "W/" : "") + "\"t" + std::to_string(number) + "\"";
            // A request counts as ranged only when both numbers parse. An open-ended "bytes=100-"
            // leaves the second conversion unmatched, so sscanf returns 1 and the request gets the
            // whole file with a 200.
            long long first = 0, last = 0;
            const auto range = request.find("Range: bytes=");
            const bool ranged =
                range != std::string::npos &&
                std::sscanf(request.c_str() + range, "Range: bytes=%lld-%lld", &first, &last) == 2;
            const long long size = static_cast<long long>(plan.Data.size());
            std::string head;
            std::string body;
            // Only ranged requests are refused, with no body. A plain request still gets the file,
            // and that is the only way the engine can get it in this mode.
            if (ranged && plan.ForbidRanges) {
                head = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n";
            } else {
                const auto ifRange = request.find("If-Range: ");
                // The If-Range value must be exactly this answer's tag followed by CRLF; 10 is the
                // length of "If-Range: ". With TagPerAnswer every answer has a new tag, so an
                // If-Range naming an earlier answer's tag is always stale. Without it the tag is
                // empty, so any non-empty If-Range is stale too.
                const bool stale = ifRange != std::string::npos &&
                                   request.compare(ifRange + 10, tag.size() + 2, tag + "\r\n") != 0;
                // A stale validator, a plain request or a start past the end all get the whole
                // file with a 200 instead of a 206 or a 416.
                if (!ranged || stale || first >= size) {
                    head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n";
                    body = plan.Data;
                } else {
                    // The end is clamped to the last byte. With the 3145805-byte test file, a
                    // request for 3000000-3999999 becomes 3000000-3145804.
                    last = std::min(last, size - 1);
                    // With Cap 65536, a request for 0-1048575 is answered as 0-65535, and the
                    // engine must ask again for the rest.
                    if (plan.Cap > 0)
                        last = std::min(last, first + plan.Cap - 1);
                    head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                           std::to_string(first) + "-" + std::to_string(last) + "/" +
                           std::to_string(size) +
                           "\r\nContent-Length: " + std::to_string(last - first + 1) + "\r\n";
                    body = plan.Data.substr(static_cast<size_t>(first),
                                            static_cast<size_t>(last - first + 1));
                }
            }
            // The ETag goes on 200, 206 and 403 answers alike.
            if (!tag.empty())
                head += "ETag: " + tag + "\r\n";
            if (!c.Send(head + "\r\n" + body))
                return;
        }
    };
}

// Each test gets a fresh temporary folder, engine settings rooted in it, and an engine run for
// tests that need only one.
class ServerRulesTest : public ::testing::Test {
protected:
    // Runs a fresh task and expects it Complete with `data` and no request failed on the way.
    void ExpectWhole(TEngineRun& run, const std::string& url, int threads,
                     const std::string& name, const std::string& data)
    {
        // The run is passed in rather than taken from m_run, so every case can use an engine of
        // its own while the files still land in the shared folder.
        const std::string target = m_dir.File(name);
        TTaskInfo* task = run.Add({url}, threads, target);
        ASSERT_TRUE(run.Run(task));
        EXPECT_EQ(task->Status.load(), TTaskStatus::Complete) << run.AllLogs();
        EXPECT_TRUE(ReadFileBytes(target) == data) << "byte-identical";
        // This log text is what the engine writes for a request it counted as an error. It must
        // not appear even when the server forced fallbacks or extra requests.
        EXPECT_EQ(run.AllLogs().find("传送失败"), std::string::npos)
            << "no request counted as an error\n" << run.AllLogs();
    }

    TTempDir m_dir;
    // This member must come after m_dir, because members are initialised in declaration order and
    // the settings read m_dir's path.
    TEngineSettings m_settings{m_dir.Path().string()};
    TEngineRun m_run;
};

TEST_F(ServerRulesTest, ServersThatBendTheRangeRulesStillGiveTheWholeFile)
{
    struct TCase {
        const char* question;
        TBentServer plan;
        int threads;
        bool oneStream;  // the file has to come in one stream
    };
    // The file is 3 MiB plus 77 bytes, built from pattern seed 31.
    const std::string data = PatternBytes(3 * 1024 * 1024 + 77, 31);
    // Only the strong per-answer tag and the ban on ranges are expected to push the engine into
    // one stream. A capped 206 and a weak tag must still be downloaded in blocks.
    const TCase cases[] = {
        {"every 206 capped at 64 KiB", {data, 64 * 1024}, 4, false},
        {"a strong ETag of its own on every answer", {data, 0, true, false}, 5, true},
        {"a weak ETag of its own on every answer", {data, 0, true, true}, 5, false},
        {"ranged requests forbidden", {data, 0, false, false, true}, 4, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        // A fresh engine for each case keeps one case's log lines out of the next case's checks.
        TEngineRun run;
        TScriptedServer server(BentFileServer(c.plan));
        ExpectWhole(run, server.Url("/bent.bin"), c.threads,
                    "bent" + std::to_string(n++) + ".bin", data);
        // Either log marker counts as a sign of one stream. The result must equal oneStream both
        // ways, so a needless fallback in the capped or weak case fails as well.
        EXPECT_EQ(run.AllLogs().find("单线程") != std::string::npos ||
                      run.AllLogs().find("不支持断点续传") != std::string::npos,
                  c.oneStream)
            << run.AllLogs();
    }
}

TEST_F(ServerRulesTest, ApacheValidatorsOfFreshAndYoungFilesWithFourConnections)
{
    // Apache tags a file written within the same second weakly, and honours a date in If-Range
    // only for files older than a minute.
    const std::string data = PatternBytes(6 * 1024 * 1024, 32);
    {
        SCOPED_TRACE("a file written now: weak ETag");
        TApacheServer apache;
        ASSERT_TRUE(apache.Started());
        ASSERT_TRUE(apache.PutFile("fresh.bin", data));
        TEngineRun run;
        ExpectWhole(run, apache.Url("/fresh.bin"), 4, "fresh.bin", data);
        // At least one ranged request must have reached Apache, so the fresh file came in blocks
        // and not as a single stream.
        EXPECT_NE(apache.AccessLog().find("range=bytes="), std::string::npos);
    }
    {
        SCOPED_TRACE("a file 30 s old without ETag");
        // With "FileETag None" Apache sends no ETag, so the file's date is the only validator
        // left.
        TApacheServer apache("FileETag None");
        ASSERT_TRUE(apache.Started());
        ASSERT_TRUE(apache.PutFile("young.bin", data));
        // Thirty seconds back puts the file within the minute in which, as the comment above says,
        // Apache ignores a date in If-Range.
        ASSERT_TRUE(apache.SetFileTime("young.bin", std::time(nullptr) - 30));
        TEngineRun run;
        ExpectWhole(run, apache.Url("/young.bin"), 4, "young.bin", data);
    }
}

TEST_F(ServerRulesTest, ASingleStreamKilledPartWayCompletesWhenTheServerNowGivesRanges)
{
    // What a kill during a single stream leaves: bytes received, a partial file, no blocks.
    TNginxServer nginx;
    ASSERT_TRUE(nginx.Started());
    const std::string data = nginx.PutPatternFile("file.bin", 2 * 1024 * 1024, 33);
    const std::string target = m_dir.File("stream.bin");
    // The partial file is the target's name plus "%". Its 700 KiB of 'x' stand in for bytes the
    // killed stream received. Because the final file must equal the pattern, none of them can
    // survive into it.
    ASSERT_TRUE(WriteFileBytes(target + "%", std::string(700 * 1024, 'x')));
    TTaskInfo* task = m_run.Add({nginx.Url("/file.bin")}, 4, target);
    // A size of -1 and a received count with no blocks are the state a single stream of unknown
    // length leaves behind.
    task->FileSize = -1;
    task->Received = 700 * 1024;
    // Up to two runs are allowed to reach Complete; the first may end in another state, but the
    // second must finish.
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(m_run.Run(task));
        if (task->Status.load() == TTaskStatus::Complete)
            break;
    }
    EXPECT_EQ(task->Status.load(), TTaskStatus::Complete) << m_run.AllLogs();
    EXPECT_TRUE(ReadFileBytes(target) == data);
}

TEST_F(ServerRulesTest, AnFtpServerThatRefusesARestartedRetrGivesTheFileInOneStream)
{
    TFtpServer ftp(TFtpServerFamily::IPv4, TFtpRestMode::RefusedAtRetr);
    ASSERT_TRUE(ftp.Ok()) << ftp.Error();
    const std::string data = PatternBytes(1536 * 1024, 34);
    ASSERT_TRUE(ftp.PutFile("file.bin", data));
    const std::string target = m_dir.File("ftp.bin");
    TTaskInfo* task = m_run.Add({ftp.Url("file.bin")}, 4, target);
    ASSERT_TRUE(m_run.Run(task));
    EXPECT_EQ(task->Status.load(), TTaskStatus::Complete) << m_run.AllLogs();
    EXPECT_TRUE(ReadFileBytes(target) == data);
    // The log must show the engine's message that it is starting over from the beginning in one
    // stream.
    EXPECT_NE(m_run.AllLogs().find("改为单线程从头下载"), std::string::npos);
}

TEST_F(ServerRulesTest, EveryFailureLeavesATrueReason)
{
    const std::string data = PatternBytes(512 * 1024, 35);
    struct TCase {
        const char* question;
        std::function<void(TScriptedConnection&)> serve;
        std::string reason;
    };
    // The probe is answered well; what follows is not.
    auto probe = [&](TScriptedConnection& c) {
        const std::string head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-15/" +
                                 std::to_string(data.size()) +
                                 "\r\nContent-Length: 16\r\nConnection: close\r\n\r\n";
        (void)c.Send(head + data.substr(0, 16));
    };
    const TCase cases[] = {
        {"a range answered from another byte",
         [&](TScriptedConnection& c) {
             // Every later request, whatever range it asked for, gets bytes 0-99, so the
             // Content-Range does not match the request.
             const std::string head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-99/" +
                                      std::to_string(data.size()) +
                                      "\r\nContent-Length: 100\r\nConnection: close\r\n\r\n";
             (void)c.Send(head + data.substr(0, 100));
         },
         "服务器返回的数据范围不符"},
        {"every range cut short",
         [&](TScriptedConnection& c) {
             // The asked range is echoed in Content-Range and Content-Length, but at most 1000
             // bytes follow before the close. For example, a request for 262144-524287 announces
             // 262144 bytes and gets 1000.
             const std::string request = c.Received();
             long long first = 0, last = 0;
             const auto at = request.find("Range: bytes=");
             if (at == std::string::npos ||
                 std::sscanf(request.c_str() + at, "Range: bytes=%lld-%lld", &first, &last) != 2)
                 return;
             const std::string head =
                 "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) +
                 "-" + std::to_string(last) + "/" + std::to_string(data.size()) +
                 "\r\nContent-Length: " + std::to_string(last - first + 1) + "\r\n\r\n";
             (void)c.Send(head + data.substr(static_cast<size_t>(first), 1000));
             c.Close();
         },
         "连接被中断，数据不完整"},
        {"no answer at all",
         [&](TScriptedConnection& c) { c.Close(); },
         "网站没响应或太慢"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        TEngineRun run;
        // Each connection reads one request. The probe is told apart only by the connection's
        // index.
        TScriptedServer server([&](TScriptedConnection& connection) {
            if (connection.ReadRequest().empty())
                return;
            if (connection.Index() == 0)
                probe(connection);
            else
                c.serve(connection);
        });
        const std::string target = m_dir.File("fail" + std::to_string(n++) + ".bin");
        TTaskInfo* task = run.Add({server.Url("/f.bin")}, 2, target);
        ASSERT_TRUE(run.Run(task, 120));
        EXPECT_EQ(task->Status.load(), TTaskStatus::Failed) << run.AllLogs();
        EXPECT_EQ(run.TaskReason(), c.reason) << run.AllLogs();
        // A failed task must leave no file under the final name.
        EXPECT_FALSE(fs::exists(target));
    }
}

TEST_F(ServerRulesTest, TheLoginStaysWithItsOriginAcrossRedirectsAndResumes)
{
    // The task's login is for A; A sends the download to B (another port, so another origin),
    // and to FTP on the same host. Neither may see it, on any connection, before or after a
    // resume from the job file.
    TNginxServer b("location /slow/ { limit_rate 512k; }");
    ASSERT_TRUE(b.Started());
    const std::string data = b.PutPatternFile("slow/file.bin", 3 * 1024 * 1024, 36);
    TFtpServer ftp;
    ASSERT_TRUE(ftp.Ok()) << ftp.Error();
    ASSERT_TRUE(ftp.PutFile("file.bin", data));
    // On A, /auth/ needs basic authentication. far.bin answers with a 302 to B's file, and ftp.bin
    // with a 302 to the FTP server's file.
    TNginxServer a("location /auth/ { auth_basic \"a\"; auth_basic_user_file {prefix}/htpasswd; }\n"
                   "location = /auth/far.bin { return 302 " + b.Url("/slow/file.bin") + "; }\n"
                   "location = /auth/ftp.bin { return 302 " + ftp.Url("file.bin") + "; }\n");
    ASSERT_TRUE(a.Started());
    ASSERT_TRUE(a.WriteHtpasswd("htpasswd", "origin-user", "origin-pass"));

    const std::string target = m_dir.File("far.bin");
    TTaskInfo* task = m_run.Add({a.Url("/auth/far.bin")}, 4, target);
    task->UserName.Set("origin-user");
    task->Password.Set("origin-pass");
    // The task is started, stopped once 600 KiB have arrived, and then saved to a job file. The
    // job carries the login and the progress into a second engine.
    m_run.Start(task);
    ASSERT_TRUE(m_run.WaitReceived(task, 600 * 1024));
    m_run.Stop(task);
    ASSERT_TRUE(m_run.WaitEnd(task));
    const std::string job = m_dir.File("queue.job");
    ASSERT_TRUE(m_run.Queue.SaveToFile(job));

    // The resume runs in a new engine loaded only from the job file, so nothing held in memory by
    // the first engine can help it.
    TEngineRun resumed;
    ASSERT_TRUE(resumed.Queue.LoadFromFile(job));
    TTaskInfo* again = resumed.Queue.Items(0);
    ASSERT_TRUE(resumed.Run(again));
    EXPECT_EQ(again->Status.load(), TTaskStatus::Complete) << resumed.AllLogs();
    // The name is read from the task because the redirect renames the file.
    EXPECT_TRUE(ReadFileBytes(again->FileName.Get()) == data);  // named after the redirect
    // A basic-auth user name shows up in a server's access log, so B's log must not contain it.
    EXPECT_EQ(b.AccessLog().find("origin-user"), std::string::npos) << b.AccessLog();
    EXPECT_EQ(resumed.AllLogs().find("Authorization"), std::string::npos);

    TTaskInfo* viaFtp = m_run.Add({a.Url("/auth/ftp.bin")}, 2, m_dir.File("ftp.bin"));
    viaFtp->UserName.Set("origin-user");
    viaFtp->Password.Set("origin-pass");
    ASSERT_TRUE(m_run.Run(viaFtp));
    EXPECT_EQ(viaFtp->Status.load(), TTaskStatus::Complete) << m_run.AllLogs();
    EXPECT_EQ(ftp.Log().find("origin-user"), std::string::npos) << ftp.Log();
    // This checks the other side: the login did reach A, so its absence at B and at the FTP server
    // means something.
    EXPECT_NE(a.AccessLog().find("origin-user"), std::string::npos)
        << "the origin itself got the login";
}

}  // namespace
