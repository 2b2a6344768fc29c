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
    std::set<int> CutConnections;  // these connections send half the body and close
    // An answer of its own for a connection (by its index) and request; empty: the file.
    std::function<std::string(int index, const std::string& request)> Answer;
};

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
    return [&plan](TScriptedConnection& c) {
        const std::string request = c.ReadRequest();
        if (request.empty())
            return;
        if (plan.Answer) {
            const std::string own = plan.Answer(c.Index(), request);
            if (!own.empty()) {
                c.Send(own);
                return;
            }
        }
        long long first = 0, last = 0;
        const auto at = request.find("Range: bytes=");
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
        c.Send(plan.Interim + header + body);
    };
}

std::string ServerConfig()
{
    return "location = /st/303 { return 303 /files/target.bin?303; }\n"
           "location = /st/307 { return 307 /files/target.bin?307; }\n"
           "location = /st/308 { return 308 /files/target.bin?308; }\n"
           "location = /st/204 { return 204; }\n"
           "location = /st/304 { return 304; }\n"
           "location = /st/400 { return 400; }\n";
}

class TaskAnswersTest : public ::testing::Test {
protected:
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
            EXPECT_EQ(task->FileSize.load(), static_cast<int64_t>(data.size()));
        } else {
            EXPECT_EQ(task->Status.load(), TTaskStatus::Failed) << m_run.AllLogs();
            EXPECT_EQ(m_run.TaskReason(), reason) << m_run.AllLogs();
            EXPECT_FALSE(fs::exists(target)) << "a failed task leaves no finished file";
        }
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
               c.complete ? "" : "中断响应或登录失败");
    }
}

TEST_F(TaskAnswersTest, FilesOfZeroAndOneByteComplete)
{
    TFtpServer ftp;
    ASSERT_TRUE(ftp.Ok()) << ftp.Error();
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
    EXPECT_EQ(task->FileName.Get(), target);
    ASSERT_TRUE(m_run.Run(task));
    EXPECT_EQ(task->Status.load(), TTaskStatus::Complete) << m_run.AllLogs();
    EXPECT_TRUE(ReadFileBytes(target) == data);

    // An escaped FTP name reaches the server as its bytes, and the local name is decoded.
    TFtpServer ftp;
    ASSERT_TRUE(ftp.Ok()) << ftp.Error();
    ASSERT_TRUE(ftp.PutFile("für 100%.bin", data));
    TTaskInfo* escaped = m_run.Add({ftp.Url("f%C3%BCr%20100%25.bin")}, 2);
    ASSERT_TRUE(m_run.Run(escaped));
    EXPECT_EQ(escaped->Status.load(), TTaskStatus::Complete) << m_run.AllLogs();
    EXPECT_EQ(NamePart(escaped->FileName.Get()), "für 100%.bin");
    EXPECT_TRUE(ReadFileBytes(escaped->FileName.Get()) == data);
}

} // namespace
