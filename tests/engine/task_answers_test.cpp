// What the worker makes of answers that are not plain file data: interim and redirect answers,
// refusals, bodies cut short, chunk framing, files of zero and one byte, and names that the
// legacy code page cannot hold. A task ends Complete only with the server's exact bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "engine/partial_file.h"
#include "engine/task_info.h"
#include "engine/task_runtime.h"
#include "engine/task_thread.h"
#include "tests/support/engine_run.h"
#include "tests/support/ftp_server.h"
#include "tests/support/nginx_server.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// How the scripted file server answers.
struct TServePlan {
    std::string Data;
    bool Ranges = true;        // a Range request gets a 206 with its part
    bool Chunked = false;      // bodies go out with chunk framing
    std::string Interim;       // sent before every real answer
    // Connections are numbered from 0, the probe's connection.
    std::set<int> CutConnections;  // these connections send half the body and close
    // An answer of its own for a connection (by its index) and request; empty: the file.
    std::function<std::string(int index, const std::string& request)> Answer;
};

// The body is framed in chunks of 1000 bytes, each size written in hex with an extension ";ext=1"
// that a parser has to skip. A 2500-byte body gives sizes 3e8, 3e8 and 1f4, then the zero chunk;
// an empty body gives only "0\r\n\r\n".
std::string Chunk(const std::string& body)
{
    std::string framed;
    for (size_t at = 0; at < body.size(); at += 1000) {
        const std::string part = body.substr(at, 1000);
        char size[32];
        std::snprintf(size, sizeof(size), "%zx;ext=1\r\n", part.size());
        framed += size + part + "\r\n";
    }
    return framed + "0\r\n\r\n";
}

TScriptHandler FileServer(const TServePlan& plan)
{
    // Each connection is answered once, and the handler then returns.
    return [&plan](TScriptedConnection& c) {
        const std::string request = c.ReadRequest();
        if (request.empty())
            return;
        // A non-empty custom answer replaces the file answer; an empty one falls through to the
        // file.
        if (plan.Answer) {
            const std::string own = plan.Answer(c.Index(), request);
            if (!own.empty()) {
                c.Send(own);
                return;
            }
        }
        long long first = 0, last = 0;
        const auto at = request.find("Range: bytes=");
        // With Ranges off the Range header is ignored, and every request gets a 200 with the whole
        // file.
        const bool ranged = plan.Ranges && at != std::string::npos &&
                            std::sscanf(request.c_str() + at, "Range: bytes=%lld-%lld", &first,
                                        &last) == 2;
        const long long size = static_cast<long long>(plan.Data.size());
        if (ranged)
            last = std::min(last, size - 1);
        std::string body = ranged ? plan.Data.substr(static_cast<size_t>(first),
                                                     static_cast<size_t>(last - first + 1))
                                  : plan.Data;
        std::string header = ranged ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                                          std::to_string(first) + "-" + std::to_string(last) +
                                          "/" + std::to_string(size) + "\r\n"
                                    : std::string("HTTP/1.1 200 OK\r\n");
        // For a cut plain body, Content-Length still gives the full length, so the client sees the
        // body end early. A cut chunked body is halved before framing and the framed text is
        // halved again, so the stream stops partway through a chunk, with no final zero chunk.
        if (plan.CutConnections.count(c.Index()))
            body.resize(body.size() / 2);
        if (plan.Chunked) {
            header += "Transfer-Encoding: chunked\r\n\r\n";
            body = Chunk(body);
            if (plan.CutConnections.count(c.Index()))
                body.resize(body.size() / 2);
        } else {
            header += "Content-Length: " +
                      std::to_string(ranged ? last - first + 1 : size) + "\r\n\r\n";
        }
        // The interim answer, for example a 100 Continue, goes ahead of the real status line in
        // the same write.
        c.Send(plan.Interim + header + body);
    };
}

// Header lines of `count` x about 2 KiB (one configuration value may hold at most 4 KiB).
std::string Padding(int count)
{
    // Each line carries 2000 'p's plus its name. Four lines make about 8 KiB of response headers
    // and ten make about 20 KiB.
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += "add_header X-Pad-" + std::to_string(i) + " " + std::string(2000, 'p') + ";\n";
    return lines;
}

std::string ServerConfig()
{
    // cd1 to cd3 name the file in Content-Disposition: plainly, in RFC 5987 form with a fallback,
    // and with a path climbing out of the folder. cd4 also turns ranges off, so it is served as a
    // single stream. /st/cdhop redirects to cd1 and keeps the query.
    return "location /cd1/ { add_header Content-Disposition "
           "'attachment; filename=\"server name.bin\"'; }\n"
           "location /cd2/ { add_header Content-Disposition "
           "\"attachment; filename*=UTF-8''%E4%B8%AD%E6%96%87.bin; filename=fallback.bin\"; }\n"
           "location /cd3/ { add_header Content-Disposition "
           "'attachment; filename=\"../x.bin\"'; }\n"
           "location /cd4/ { max_ranges 0; add_header Content-Disposition "
           "'inline; filename=\"stream name.bin\"'; }\n"
           "location = /st/cdhop { return 302 /cd1/hop.bin?$args; }\n"
           "location /pad8/ {\n" + Padding(4) + "}\n"
           "location /pad20/ {\n" + Padding(10) + "}\n"
           "location = /st/303 { return 303 /files/target.bin?303; }\n"
           "location = /st/307 { return 307 /files/target.bin?307; }\n"
           "location = /st/308 { return 308 /files/target.bin?308; }\n"
           "location = /st/204 { return 204; }\n"
           "location = /st/304 { return 304; }\n"
           "location = /st/400 { return 400; }\n";
}

class TaskAnswersTest : public ::testing::Test {
protected:
    // Every test needs the nginx server, so a failed start stops the test here.
    void SetUp() override { ASSERT_TRUE(m_nginx.Started()); }

    std::string Download(const std::string& name) { return m_dir.File(name); }

    // Runs a fresh task for `url` into `name` and checks how it ended: Complete with `data`
    // in the file, or Failed with `reason` and no final file.
    void Expect(const std::string& url, int threads, const std::string& name, bool complete,
                const std::string& data, const std::string& reason = "")
    {
        const std::string target = Download(name);
        TTaskInfo* task = m_run.Add({url}, threads, target);
        ASSERT_TRUE(m_run.Run(task));
        if (complete) {
            EXPECT_EQ(task->Status.load(), TTaskStatus::Complete) << m_run.AllLogs();
            // (A redirect of the main address names the file after its target.)
            EXPECT_TRUE(ReadFileBytes(task->FileName.Get()) == data)
                << "the file holds the server's bytes";
            // The reported size must match the data, including 0 for an empty file.
            EXPECT_EQ(task->FileSize.load(), static_cast<int64_t>(data.size()));
        } else {
            EXPECT_EQ(task->Status.load(), TTaskStatus::Failed) << m_run.AllLogs();
            EXPECT_EQ(m_run.TaskReason(), reason) << m_run.AllLogs();
            // The check is on the requested target, so a failure must not leave a file there even
            // under the name the user gave.
            EXPECT_FALSE(fs::exists(target)) << "a failed task leaves no finished file";
        }
    }

    // Runs `task` as m_run.Run does, but as a host that keeps the user's names (KeepFileName).
    bool RunKeepingNames(TTaskInfo* task)
    {
        // Sink, Meter and Queue come from m_run, so m_run's logs and WaitEnd still apply. Only
        // KeepFileName differs from a normal run, and a null result from StartTaskRun counts as
        // failure.
        TTaskEvents events;
        events.Sink = &m_run.Sink;
        events.Meter = &m_run.Meter;
        events.Queue = &m_run.Queue;
        events.KeepFileName = true;
        return StartTaskRun(task, events) != nullptr && m_run.WaitEnd(task);
    }

    TTempDir m_dir;
    TEngineSettings m_settings{m_dir.Path().string()};
    TNginxServer m_nginx{ServerConfig()};
    TEngineRun m_run;
};

TEST_F(TaskAnswersTest, OnlyARealAnswerIsFileDataOnEveryPath)
{
    const std::string data = m_nginx.PutPatternFile("files/target.bin", 300 * 1024, 3);
    // The main address answers the probe.
    for (const char* code : {"303", "307", "308"}) {
        SCOPED_TRACE(code);
        Expect(m_nginx.Url(std::string("/st/") + code), 2, std::string("r") + code + ".bin",
               true, data);
    }
    // A 204, a 304 and a 400 on the main address all end Failed with the same request-error
    // reason.
    for (const char* code : {"204", "304", "400"}) {
        SCOPED_TRACE(code);
        Expect(m_nginx.Url(std::string("/st/") + code), 2, std::string("r") + code + ".bin",
               false, "", "请求错误");
    }

    // The block requests and the single stream get the odd answers; the probe is answered well.
    const std::string redirect = "HTTP/1.1 307 Temporary Redirect\r\nLocation: " +
                                 m_nginx.Url("/files/target.bin") + "\r\nContent-Length: 3\r\n\r\nabc";
    const std::string refused = "HTTP/1.1 400 Bad Request\r\nContent-Length: 5\r\n\r\nerror";
    struct TCase {
        const char* question;
        bool ranges;
        std::string interim;
        std::string answer;  // for every request after the probe
        bool complete;
    };
    const TCase cases[] = {
        {"blocks after an interim answer", true, "HTTP/1.1 100 Continue\r\n\r\n", "", true},
        {"blocks redirected with 307", true, "", redirect, true},
        {"blocks refused with 400", true, "", refused, false},
        {"a single stream after an interim answer", false, "HTTP/1.1 100 Continue\r\n\r\n", "",
         true},
        {"a single stream redirected with 307", false, "", redirect, true},
        {"a single stream refused with 400", false, "", refused, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        TServePlan plan;
        plan.Data = data;
        plan.Ranges = c.ranges;
        plan.Interim = c.interim;
        // Connection 0, the probe, is served from the file. Every later connection gets the case's
        // answer, and an empty answer (the interim cases) means the file again.
        plan.Answer = [&c](int index, const std::string&) {
            return index == 0 ? std::string() : c.answer;
        };
        TScriptedServer server(FileServer(plan));
        Expect(server.Url("/target.bin"), 2, "path" + std::to_string(n++) + ".bin", c.complete,
               data, c.complete ? "" : "请求错误");
    }
}

TEST_F(TaskAnswersTest, ABodyCutShortIsFetchedAgainNeverCompleteShort)
{
    const std::string data = PatternBytes(200 * 1024, 21);
    struct TCase {
        const char* question;
        bool ranges;
        bool chunked;
        std::set<int> cut;
        bool complete;
    };
    // Connection 0 is the probe, which is never cut, so {1, 2} cuts the first two data fetches and
    // lets the third finish. With 1 to 6 cut, the expected failure means the engine gives up
    // within six cut attempts.
    const TCase cases[] = {
        {"a single stream cut twice starts over", false, false, {1, 2}, true},
        {"a chunked single stream cut twice starts over", false, true, {1, 2}, true},
        {"a single stream cut every time fails", false, false, {1, 2, 3, 4, 5, 6}, false},
        {"a block cut twice resumes", true, false, {1, 2}, true},
        {"chunked blocks", true, true, {}, true},
        {"chunked blocks cut twice", true, true, {1, 2}, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        TServePlan plan;
        plan.Data = data;
        plan.Ranges = c.ranges;
        plan.Chunked = c.chunked;
        plan.CutConnections = c.cut;
        TScriptedServer server(FileServer(plan));
        Expect(server.Url("/cut.bin"), 1, "cut" + std::to_string(n++) + ".bin", c.complete, data,
               c.complete ? "" : "连接被中断，数据不完整");
    }
}

TEST_F(TaskAnswersTest, FilesOfZeroAndOneByteComplete)
{
    TFtpServer ftp;
    ASSERT_TRUE(ftp.Ok()) << ftp.Error();
    // Both sizes are tried over HTTP and FTP, each with three threads, more threads than bytes.
    for (const std::string& data : {std::string(), std::string("x")}) {
        const std::string name = "tiny" + std::to_string(data.size()) + ".bin";
        ASSERT_TRUE(m_nginx.PutFile("files/" + name, data));
        ASSERT_TRUE(ftp.PutFile(name, data));
        SCOPED_TRACE(data.size());
        Expect(m_nginx.Url("/files/" + name), 3, "http-" + name, true, data);
        Expect(ftp.Url(name), 3, "ftp-" + name, true, data);
    }
}

TEST_F(TaskAnswersTest, NamesOutsideTheLegacyCodePageSurvive)
{
    const std::string data = m_nginx.PutPatternFile("files/name.bin", 100 * 1024, 8);
    const fs::path folder = m_dir.Path() / "다운로드 jörg 😀";
    fs::create_directories(folder);
    const std::string target = (folder / "파일 ü.bin").string();
    TTaskInfo* task = m_run.Add({m_nginx.Url("/files/name.bin")}, 2, target);
    // The engine must keep the given non-ASCII path unchanged from the moment the task is added.
    EXPECT_EQ(task->FileName.Get(), target);
    ASSERT_TRUE(m_run.Run(task));
    EXPECT_EQ(task->Status.load(), TTaskStatus::Complete) << m_run.AllLogs();
    EXPECT_TRUE(ReadFileBytes(target) == data);

    // An escaped FTP name reaches the server as its bytes, and the local name is decoded.
    TFtpServer ftp;
    ASSERT_TRUE(ftp.Ok()) << ftp.Error();
    ASSERT_TRUE(ftp.PutFile("für 100%.bin", data));
    // No target is given, so the engine names the file itself from the escaped URL, and the
    // decoded name must match the file put on the server.
    TTaskInfo* escaped = m_run.Add({ftp.Url("f%C3%BCr%20100%25.bin")}, 2);
    ASSERT_TRUE(m_run.Run(escaped));
    EXPECT_EQ(escaped->Status.load(), TTaskStatus::Complete) << m_run.AllLogs();
    EXPECT_EQ(NamePart(escaped->FileName.Get()), "für 100%.bin");
    EXPECT_TRUE(ReadFileBytes(escaped->FileName.Get()) == data);
}

TEST_F(TaskAnswersTest, HeadersUpTo16KiBWorkLongerOnesFailWithTheirReason)
{
    const std::string data = PatternBytes(300 * 1024, 41);
    ASSERT_TRUE(m_nginx.PutFile("pad8/f.bin", data));
    ASSERT_TRUE(m_nginx.PutFile("pad20/f.bin", data));
    Expect(m_nginx.Url("/pad8/f.bin"), 3, "pad8.bin", true, data);
    // About 20 KiB of headers is past the limit, so the task must fail with the header-too-long
    // reason.
    Expect(m_nginx.Url("/pad20/f.bin"), 3, "pad20.bin", false, "", "响应头太长");
    EXPECT_NE(m_run.AllLogs().find("响应头太长"), std::string::npos) << m_run.AllLogs();
    // The timeout reason must not appear either, which shows the long header was not treated as a
    // slow site and asked for again.
    EXPECT_EQ(m_run.AllLogs().find("网站没响应或太慢"), std::string::npos)
        << "a header that is too long is not asked for again";
}

TEST_F(TaskAnswersTest, TheServersNameNamesAFileTheUserDidNotName)
{
    const std::string data = PatternBytes(200 * 1024, 31);
    for (const char* file : {"cd1/f.bin", "cd2/f.bin", "cd3/f.bin", "cd4/f.bin", "cd1/hop.bin"})
        ASSERT_TRUE(m_nginx.PutFile(file, data));
    struct TCase {
        const char* question;
        const char* path;
        const char* given;  // the task's name: "" none, "/" its folder, else a file in it
        bool keep;          // the host keeps the user's names
        const char* name;   // the name the file gets in its folder
    };
    const TCase cases[] = {
        {"does the server's name name a task without a name?", "/cd1/f.bin", "", false,
         "server name.bin"},
        {"does an RFC 5987 name name a task given a folder?", "/cd2/f.bin", "/", false,
         "中文.bin"},
        {"does a name climbing out stay in the folder?", "/cd3/f.bin", "/", false, "x.bin"},
        {"does a single stream take the server's name?", "/cd4/f.bin", "/", false,
         "stream name.bin"},
        {"does the user's full name win?", "/cd1/f.bin", "mine.bin", false, "mine.bin"},
        {"does the server's name win over a redirect's?", "/st/cdhop", "given.bin", false,
         "server name.bin"},
        {"does a kept name stay through a redirect?", "/st/cdhop", "mine.bin", true,
         "mine.bin"},
        {"does a kept run name a folder's file from the URL?", "/cd1/f.bin", "/", true,
         "f.bin"},
    };
    int n = 0;
    int asked = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        // A task with no name uses the temporary folder itself. Every other case gets its own
        // folder, caseN, so that stray files can be counted.
        const fs::path folder = std::string(c.given).empty()
                                    ? m_dir.Path()
                                    : m_dir.Path() / ("case" + std::to_string(n++));
        fs::create_directories(folder);
        // An empty given name stays empty, "/" becomes the case's folder, and any other name
        // becomes a file in that folder.
        const std::string given = std::string(c.given).empty() ? ""
                                  : std::string(c.given) == "/" ? folder.string()
                                                                : (folder / c.given).string();
        // A query of its own keeps each address (and its redirect target) unique in the queue.
        TTaskInfo* task = m_run.Add({m_nginx.Url(c.path) + "?" + std::to_string(asked++)}, 2, given);
        ASSERT_NE(task, nullptr);
        ASSERT_TRUE(c.keep ? RunKeepingNames(task) : m_run.Run(task));
        EXPECT_EQ(task->Status.load(), TTaskStatus::Complete) << m_run.AllLogs();
        const std::string expected = (folder / c.name).string();
        EXPECT_EQ(task->FileName.Get(), expected);
        EXPECT_TRUE(ReadFileBytes(expected) == data) << "the file holds the server's bytes";
        // A case's own folder must hold exactly one entry, the finished file, with no partial or
        // extra file beside it.
        if (folder != m_dir.Path()) {
            EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
                << "nothing else lands in the folder";
        }
    }
}

} // namespace

namespace {

// How the keep-alive file server treats the connection a probe came on.
struct TKeepPlan {
    std::string Data;
    std::string ProbeHeader;       // an extra header line for the probe's answer
    bool CloseAfterProbe = false;  // closes right after answering the probe
    // Only the second and later requests on a connection are dropped, so the probe itself is
    // always answered.
    bool DropAfterProbe = false;   // reads the next request and closes without an answer
};

// Serves `plan.Data` by ranges, as many requests on one connection as the client sends, until
// a request says "Connection: close" (or the plan ends the connection).
TScriptHandler KeepAliveServer(const TKeepPlan& plan)
{
    // A connection carries at most 8 requests.
    return [&plan](TScriptedConnection& c) {
        for (int answered = 0; answered < 8; ++answered) {
            const std::string request = c.ReadRequest();
            if (request.empty())
                return;
            // The probe is recognised only by its exact range line, 0-15.
            const bool probe = request.find("\r\nRange: bytes=0-15\r\n") != std::string::npos;
            if (answered > 0 && plan.DropAfterProbe)
                return;
            long long first = 0, last = 0;
            const auto at = request.find("Range: bytes=");
            // A request without a parsable range ends the connection unanswered.
            if (at == std::string::npos ||
                std::sscanf(request.c_str() + at, "Range: bytes=%lld-%lld", &first, &last) != 2)
                return;
            const long long size = static_cast<long long>(plan.Data.size());
            // Clamping the end lets a file shorter than the probe's range come back whole: 10
            // bytes asked as 0-15 are sent as 0-9.
            last = std::min(last, size - 1);
            const std::string body = plan.Data.substr(static_cast<size_t>(first),
                                                      static_cast<size_t>(last - first + 1));
            c.Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                   std::to_string(first) + "-" + std::to_string(last) + "/" +
                   std::to_string(size) + "\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\n" + (probe ? plan.ProbeHeader : std::string()) + "\r\n" + body);
            // The connection closes when the client asks for it, or right after the probe when
            // CloseAfterProbe is set.
            if (request.find("\r\nConnection: close\r\n") != std::string::npos ||
                (probe && plan.CloseAfterProbe))
                return;
        }
    };
}

int CountRequests(const std::string& received)
{
    // Every "GET " in the received text counts, so a probe plus one block request on one
    // connection counts 2.
    int count = 0;
    for (auto at = received.find("GET "); at != std::string::npos;
         at = received.find("GET ", at + 1))
        ++count;
    return count;
}

}  // namespace

TEST_F(TaskAnswersTest, ASmallFileCostsOneConnectionWhenTheServerKeepsIt)
{
    TKeepPlan plan;
    plan.Data = PatternBytes(4096, 31);
    TScriptedServer server(KeepAliveServer(plan));
    Expect(server.Url("/small.bin"), 4, "small.bin", true, plan.Data);
    // Even with 4 threads, a 4096-byte file must need only the probe's connection.
    EXPECT_EQ(server.Connections(), 1) << m_run.AllLogs();
    // The check waits for connection 0's handler to finish, so that everything it received is
    // recorded before it is read.
    ASSERT_TRUE(server.WaitFinished(1));
    const std::string received = server.Received(0);
    EXPECT_EQ(CountRequests(received), 2) << received;
    // The probe and the block request both ask to keep the connection.
    EXPECT_EQ(received.find("Connection: close"), std::string::npos) << received;
}

TEST_F(TaskAnswersTest, AFileTheProbeHoldsWholeNeedsNoSecondRequest)
{
    TKeepPlan plan;
    plan.Data = "ten bytes!";
    TScriptedServer server(KeepAliveServer(plan));
    Expect(server.Url("/ten.bin"), 2, "ten.bin", true, plan.Data);
    EXPECT_EQ(server.Connections(), 1) << m_run.AllLogs();
    // The 10-byte file arrives whole in the probe's answer, so a single GET is all the run may
    // send.
    EXPECT_EQ(CountRequests(server.AllReceived()), 1) << server.AllReceived();

    // A file exactly as long as the probe's range, 16 bytes, must also need only the probe.
    plan.Data = PatternBytes(16, 5);  // as long as the probe's range
    TScriptedServer sixteen(KeepAliveServer(plan));
    Expect(sixteen.Url("/sixteen.bin"), 1, "sixteen.bin", true, plan.Data);
    EXPECT_EQ(CountRequests(sixteen.AllReceived()), 1) << sixteen.AllReceived();
}

TEST_F(TaskAnswersTest, AConnectionTheServerDoesNotKeepIsReplacedWithoutAnError)
{
    struct TCase {
        const char* question;
        std::string probeHeader;
        bool closeAfterProbe;
        bool dropAfterProbe;
    };
    const TCase cases[] = {
        {"the probe's answer says close", "Connection: close\r\n", true, false},
        {"keep-alive announced, closed after the probe", "", true, false},
        {"keep-alive announced, the next request gets no answer", "", false, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        TKeepPlan plan;
        plan.Data = PatternBytes(4096, 7 + n);
        plan.ProbeHeader = c.probeHeader;
        plan.CloseAfterProbe = c.closeAfterProbe;
        plan.DropAfterProbe = c.dropAfterProbe;
        TScriptedServer server(KeepAliveServer(plan));
        Expect(server.Url("/kept.bin"), 2, "kept" + std::to_string(n++) + ".bin", true,
               plan.Data);
        // Two connections are expected: the probe's and the one that replaces it.
        EXPECT_EQ(server.Connections(), 2) << m_run.AllLogs();
        const std::string logs = m_run.AllLogs();
        // The replacement must not be logged as a failed transfer or a retry.
        EXPECT_EQ(logs.find("传送失败"), std::string::npos) << logs;
        EXPECT_EQ(logs.find("重试"), std::string::npos) << logs;
        if (c.dropAfterProbe) {
            // In the drop case, the log must instead show the engine's message for reconnecting
            // after a closed connection.
            EXPECT_NE(logs.find("连接已被关闭，重新连接"), std::string::npos) << logs;
        }
    }
}

TEST_F(TaskAnswersTest, ALargerFileOnKeptConnectionsIsByteIdentical)
{
    TKeepPlan plan;
    plan.Data = PatternBytes(1024 * 1024, 13);
    TScriptedServer server(KeepAliveServer(plan));
    Expect(server.Url("/large.bin"), 4, "large.bin", true, plan.Data);
    // Connection 0 fetched its block on the probe's connection, and a connection whose range
    // ended with its answer carried the connection's next range.
    ASSERT_TRUE(server.WaitFinished(server.Connections()));
    EXPECT_GE(CountRequests(server.Received(0)), 2) << server.Received(0);
    // Each connection carries at least one GET and connection 0 at least two. More than
    // connections plus one means some connection carried a further range as well.
    EXPECT_GT(CountRequests(server.AllReceived()), server.Connections() + 1);

    // And from a real server.
    const std::string data = m_nginx.PutPatternFile("files/kept.bin", 700 * 1024, 9);
    // The same kept-connection download is then run against nginx.
    Expect(m_nginx.Url("/files/kept.bin"), 4, "kept-nginx.bin", true, data);
}
