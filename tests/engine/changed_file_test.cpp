#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "engine/overlap_check.h"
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

std::string RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    return bytes;
}

// The comparison of the bytes a range answer carries ahead of itself, on a record with a
// partial file of its own: bytes 0..99 are on disk, 100..199 still to fetch by entry 0.
class OverlapCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_info.Task = &m_task;
        m_disk = RandomBytes(200, 1);
        const std::string path = m_dir.File("file%");
        ASSERT_TRUE(WriteFileBytes(path, m_disk.substr(0, 100) + std::string(100, '\0')));
        m_info.FileHandle = OpenPartialFile(path, false);
        ASSERT_GE(m_info.FileHandle.load(), 0);
        m_task.Blocks[0].Start = 100;
        m_task.Blocks[0].End = 199;
    }

    TTempDir m_dir;
    TTaskInfo m_task;
    TTaskInfo2 m_info;
    std::string m_disk;
};

TEST_F(OverlapCheckTest, BytesOnDiskAreComparedAtOnceTheOthersWhenWritten)
{
    EXPECT_EQ(OverlapBefore(0), 0);
    EXPECT_EQ(OverlapBefore(10), 10);
    EXPECT_EQ(OverlapBefore(int64_t(5) << 32), kOverlapBytes);

    // All on disk: compared now, nothing kept.
    EXPECT_TRUE(CheckOverlap(m_info, 36, m_disk.substr(36, 64)));
    EXPECT_TRUE(m_info.OverlapChecks.empty());
    std::string wrong = m_disk.substr(36, 64);
    wrong[63] ^= 1;
    EXPECT_FALSE(CheckOverlap(m_info, 36, wrong));

    // Straddling what is on disk and what is not: the first half now, the rest kept.
    EXPECT_TRUE(CheckOverlap(m_info, 68, m_disk.substr(68, 64)));
    ASSERT_EQ(m_info.OverlapChecks.size(), 1u);
    // A piece of another range that does not reach the kept bytes changes nothing.
    EXPECT_TRUE(VerifyWrittenPiece(m_info, 150, m_disk.data() + 150, 50));
    EXPECT_EQ(m_info.OverlapChecks.size(), 1u);
    // The right bytes written in two pieces settle it.
    EXPECT_TRUE(VerifyWrittenPiece(m_info, 100, m_disk.data() + 100, 10));
    EXPECT_TRUE(VerifyWrittenPiece(m_info, 110, m_disk.data() + 110, 40));
    EXPECT_TRUE(m_info.OverlapChecks.empty());

    // Other bytes written where a server's early bytes are kept: a difference.
    std::string other = m_disk.substr(100, 64);
    other[5] ^= 0x40;
    EXPECT_TRUE(CheckOverlap(m_info, 100, other));
    EXPECT_FALSE(VerifyWrittenPiece(m_info, 100, m_disk.data() + 100, 100));
    EXPECT_TRUE(m_info.OverlapChecks.empty());
}

// Locations of the test server: slow enough to stop half-way.
std::string ServerConfig()
{
    return "location /slow/ { limit_rate 256k; }\n";
}

class ChangedFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_nginx.Started()); }

    TTempDir m_dir;
    TEngineSettings m_settings{m_dir.Path().string()};
    TNginxServer m_nginx{ServerConfig()};
    TEngineRun m_run;
};

// A file is fetched part-way and stopped; the server's file is then replaced by one of the same
// size with other bytes and a later time, and the task runs again from its job file. `put`
// writes the served file, `touch` sets its time (seconds since 1970).
void ExpectReplacedFileFetchedWhole(TEngineRun& run, const TTempDir& dir, const std::string& url,
                                    const std::function<bool(const std::string&)>& put,
                                    const std::function<bool(long long)>& touch)
{
    constexpr std::size_t kSize = 1536 * 1024;
    const std::string before = RandomBytes(kSize, 3);
    ASSERT_TRUE(put(before));
    ASSERT_TRUE(touch(std::time(nullptr) - 7200));
    const std::string target = dir.File("changed.bin");
    TTaskInfo* task = run.Add({url}, 3, target);
    run.Start(task);
    ASSERT_TRUE(run.WaitReceived(task, 300 * 1024));
    run.Stop(task);
    ASSERT_TRUE(run.WaitEnd(task));
    ASSERT_EQ(task->Status.load(), TTaskStatus::Stopped) << run.AllLogs();
    EXPECT_FALSE(task->LastModified.GetBytes().empty());
    const std::string job = dir.File("queue.job");
    ASSERT_TRUE(run.Queue.SaveToFile(job));

    const std::string after = RandomBytes(kSize, 4);
    ASSERT_TRUE(put(after));
    ASSERT_TRUE(touch(std::time(nullptr) - 60));

    TEngineRun second;
    ASSERT_TRUE(second.Queue.LoadFromFile(job));
    TTaskInfo* again = second.Queue.Items(0);
    ASSERT_GT(again->Received.load(), 0);
    ASSERT_TRUE(second.Run(again));
    EXPECT_EQ(again->Status.load(), TTaskStatus::Complete) << second.AllLogs();
    EXPECT_TRUE(ReadFileBytes(target) == after) << "never a mix of the two versions";
    EXPECT_NE(second.AllLogs().find("服务器上的文件已改变，重新开始下载"), std::string::npos);
}

TEST_F(ChangedFileTest, AFileReplacedOnTheServerBetweenRunsIsFetchedAgainWhole)
{
    {
        SCOPED_TRACE("http");
        ExpectReplacedFileFetchedWhole(
            m_run, m_dir, m_nginx.Url("/slow/file.bin"),
            [&](const std::string& data) { return m_nginx.PutFile("slow/file.bin", data); },
            [&](long long time) { return m_nginx.SetFileTime("slow/file.bin", time); });
    }
    {
        SCOPED_TRACE("ftp");
        TFtpServer ftp;
        ASSERT_TRUE(ftp.Ok()) << ftp.Error();
        TTempDir dir;
        TEngineRun run;
        run.Meter.MaxSpeed = 256 * 1024;  // slow enough to stop half-way
        ExpectReplacedFileFetchedWhole(
            run, dir, ftp.Url("file.bin"),
            [&](const std::string& data) { return ftp.PutFile("file.bin", data); },
            [&](long long time) { return ftp.SetFileTime("file.bin", time); });
    }
}

TEST_F(ChangedFileTest, AServerThatOnlyPretendsToRestartNeverYieldsAWrongFile)
{
    TFtpServer liar(TFtpServerFamily::IPv4, TFtpRestMode::Ignored);
    ASSERT_TRUE(liar.Ok()) << liar.Error();
    ASSERT_TRUE(liar.PutFile("file.bin", RandomBytes(2 * 1024 * 1024, 7)));
    const std::string target = m_dir.File("liar.bin");
    TTaskInfo* task = m_run.Add({liar.Url("file.bin")}, 4, target);
    ASSERT_TRUE(m_run.Run(task));
    EXPECT_EQ(task->Status.load(), TTaskStatus::Failed) << m_run.AllLogs();
    EXPECT_EQ(m_run.TaskReason(), "数据校验失败");
    EXPECT_NE(m_run.AllLogs().find("数据校验失败: 服务器发送的数据与已下载的不符"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(task->Received.load(), 0) << "the next run starts from byte 0";
    EXPECT_NE(liar.Log().find("REST ignored"), std::string::npos);
}

TEST_F(ChangedFileTest, AFileChangedDuringARunEndsWholeInItsNewVersion)
{
    // The probe meets version 1; from then on the server has version 2 and answers an If-Range
    // that names version 1 with the whole new file, as servers do. Ranges of version 2 would
    // be stitched to version 1's bytes: the run takes the whole file in one stream instead.
    const std::string v1 = RandomBytes(64 * 1024, 8);
    const std::string v2 = RandomBytes(64 * 1024, 9);
    std::atomic<int> served{0};
    TScriptedServer server([&](TScriptedConnection& c) {
        const std::string request = c.ReadRequest();
        if (request.empty())
            return;
        const bool old = served++ == 0;
        const std::string& data = old ? v1 : v2;
        const std::string tag = old ? "\"v1\"" : "\"v2\"";
        long long first = 0, last = 0;
        const auto range = request.find("Range: bytes=");
        const bool ranged =
            range != std::string::npos &&
            std::sscanf(request.c_str() + range, "Range: bytes=%lld-%lld", &first, &last) == 2;
        const auto ifRange = request.find("If-Range: ");
        const bool whole = !ranged || (ifRange != std::string::npos &&
                                       request.compare(ifRange + 10, tag.size(), tag) != 0);
        std::string answer;
        if (whole) {
            answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(data.size()) + "\r\n";
        } else {
            last = std::min<long long>(last, static_cast<long long>(data.size()) - 1);
            answer = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                     std::to_string(first) + "-" + std::to_string(last) + "/" +
                     std::to_string(data.size()) +
                     "\r\nContent-Length: " + std::to_string(last - first + 1) + "\r\n";
        }
        answer += "ETag: " + tag + "\r\nConnection: close\r\n\r\n";
        answer += whole ? data
                        : data.substr(static_cast<std::size_t>(first),
                                      static_cast<std::size_t>(last - first + 1));
        c.Send(answer);
    });
    const std::string target = m_dir.File("moving.bin");
    TTaskInfo* task = m_run.Add({server.Url("/moving.bin")}, 2, target);
    ASSERT_TRUE(m_run.Run(task));
    EXPECT_EQ(task->Status.load(), TTaskStatus::Complete) << m_run.AllLogs();
    EXPECT_NE(server.AllReceived().find("If-Range: \"v1\""), std::string::npos);
    EXPECT_NE(m_run.AllLogs().find("改为单线程从头下载"), std::string::npos);
    EXPECT_TRUE(ReadFileBytes(target) == v2) << "never a mix of the two versions";
}

}  // namespace
