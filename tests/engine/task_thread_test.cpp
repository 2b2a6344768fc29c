/*
 * Integration tests that run whole downloads through the engine against a local nginx, scripted
 * servers, an FTP server and a file address, then compare the saved file byte for byte with the
 * source. Each fixture test gets a fresh temporary folder, engine settings rooted there, an nginx
 * serving the locations from ServerConfig, and a TEngineRun that adds, starts, stops and waits for
 * tasks. Checks read the task's final status, its received count, per-connection byte counters,
 * and the end reasons and logs each connection leaves. A target name with "%" appended is the
 * partial file: it must be gone after completion and present after a stop.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/block_table.h"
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

// Locations of the test server: full speed, slow enough to stop half-way, no ranges, chunked,
// redirects.
std::string ServerConfig()
{
    // The /slow/ rate of 256 KB/s stretches a 1.5 MiB file over several seconds, so a stop can
    // land half-way; max_ranges 0 makes nginx ignore Range headers; the two exact-match locations
    // answer 302 into /files/.
    return "location /slow/ { limit_rate 256k; }\n"
           "location /norange/ { max_ranges 0; }\n"
           "location = /moved/one.bin { return 302 /files/one.bin; }\n"
           "location = /moved/queued.bin { return 302 /files/queued.bin; }\n" +
           TNginxServer::ChunkedLocation("/chunked/");
}

// Members are built in declaration order: m_settings reads m_dir's path, so m_dir must stay above
// it, and m_run is destroyed before the server and folder it uses.
class TaskThreadTest : public ::testing::Test {
protected:
    // An ASSERT failing in SetUp skips the test body, so no test runs against a server that did
    // not start.
    void SetUp() override { ASSERT_TRUE(m_nginx.Started()); }

    std::string Download(const std::string& name) { return m_dir.File(name); }

    TTempDir m_dir;
    TEngineSettings m_settings{m_dir.Path().string()};
    TNginxServer m_nginx{ServerConfig()};
    TEngineRun m_run;
};

// 3 MiB + 17 bytes is a multiple of neither 3 nor 8, so the last block never splits evenly.
TEST_F(TaskThreadTest, FetchesByteIdenticalFilesWithOneToEightConnections)
{
    const std::string data = m_nginx.PutPatternFile("files/big.bin", 3 * 1024 * 1024 + 17);
    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        const std::string target = Download("big-" + std::to_string(threads) + ".bin");
        // The query string gives each round its own main address, because the run's list refuses a
        // second task with the same exact main address.
        TTaskInfo* task = m_run.Add({m_nginx.Url("/files/big.bin") + "?" + std::to_string(threads)},
                                    threads, target);
        ASSERT_TRUE(m_run.Run(task));
        EXPECT_EQ(task->Status.load(), TTaskStatus::Complete) << m_run.AllLogs();
        EXPECT_EQ(task->Received.load(), static_cast<int64_t>(data.size()));
        // EXPECT_TRUE on the comparison keeps a mismatch from printing megabytes of file contents.
        EXPECT_TRUE(ReadFileBytes(target) == data);
        EXPECT_FALSE(fs::exists(target + "%"));
    }
}

// Each address gets two connections; the third mirror is one byte shorter than the others.
TEST_F(TaskThreadTest, TwoMirrorsServeOneFileAndAMirrorOfAnotherSizeIsRefused)
{
    // Slow enough that every address gets to serve its share.
    const std::string data = m_nginx.PutPatternFile("slow/a/file.bin", 3 * 1024 * 1024, 7);
    ASSERT_TRUE(m_nginx.PutFile("slow/b/file.bin", data));
    ASSERT_TRUE(m_nginx.PutFile("slow/c/file.bin", data.substr(0, data.size() - 1)));
    const std::string target = Download("mirrored.bin");
    TTaskInfo* task = m_run.Add({m_nginx.Url("/slow/a/file.bin"), m_nginx.Url("/slow/b/file.bin"),
                                 m_nginx.Url("/slow/c/file.bin")},
                                2, target);
    ASSERT_TRUE(m_run.Run(task));
    EXPECT_EQ(task->Status.load(), TTaskStatus::Complete) << m_run.AllLogs();
    EXPECT_TRUE(ReadFileBytes(target) == data);
    // Connections 0-1 are the main address, 2-3 the first mirror, 4-5 the second.
    EXPECT_GT(task->Info->ThreadBytes[0].load() + task->Info->ThreadBytes[1].load(), 0);
    EXPECT_GT(task->Info->ThreadBytes[2].load() + task->Info->ThreadBytes[3].load(), 0);
    // Connection 4 is the first of the short mirror's pair; it must end with the size-mismatch
    // reason before writing a byte.
    EXPECT_EQ(m_run.EndReason(4), "不能进行多地址下载：文件大小不等");
    EXPECT_EQ(task->Info->ThreadBytes[4].load(), 0);
}

TEST_F(TaskThreadTest, StoppedTaskResumesFromSavedBlocksAndRestartsWithoutPartialFile)
{
    const std::string data = m_nginx.PutPatternFile("slow/file.bin", 1536 * 1024, 3);
    const std::string target = Download("resumed.bin");
    TTaskInfo* task = m_run.Add({m_nginx.Url("/slow/file.bin")}, 3, target);
    m_run.Start(task);
    // Stopping after 300 KiB at the limited rate leaves most of the file unfetched and the partial
    // file on disk.
    ASSERT_TRUE(m_run.WaitReceived(task, 300 * 1024));
    m_run.Stop(task);
    ASSERT_TRUE(m_run.WaitEnd(task));
    ASSERT_EQ(task->Status.load(), TTaskStatus::Stopped) << m_run.AllLogs();
    ASSERT_TRUE(fs::exists(target + "%"));

    // What a restart sees: the record as a job file holds it.
    const std::string job = m_dir.File("queue.job");
    // The record goes through a job file and back, so the second run sees only what the saved
    // record holds, not the first run's in-memory state.
    ASSERT_TRUE(m_run.Queue.SaveToFile(job));
    TEngineRun second;
    ASSERT_TRUE(second.Queue.LoadFromFile(job));
    TTaskInfo* again = second.Queue.Items(0);
    const int64_t saved = again->Received.load();
    int64_t open = 0;
    // A block counts as open when End is positive and not below Start; its unfetched length is End
    // - Start + 1.
    for (const auto& block : again->Blocks)
        if (block.End.load() > 0 && block.End.load() >= block.Start.load())
            open += block.End.load() - block.Start.load() + 1;
    EXPECT_GT(saved, 0);
    // Example: with 1572864 bytes in the file and 400000 saved as received, the open blocks must
    // sum to exactly 1172864.
    EXPECT_EQ(open + saved, static_cast<int64_t>(data.size()))
        << "the saved blocks cover exactly what was not received";

    ASSERT_TRUE(second.Run(again));
    EXPECT_EQ(again->Status.load(), TTaskStatus::Complete) << second.AllLogs();
    EXPECT_TRUE(ReadFileBytes(target) == data);
    int64_t fetched = 0;
    for (const auto& bytes : again->Info->ThreadBytes)
        fetched += bytes.load();
    // The second run's connections together fetch only the bytes missing at the stop; any overlap
    // with the saved part would push this sum above size minus saved.
    EXPECT_EQ(fetched, static_cast<int64_t>(data.size()) - saved) << "nothing fetched twice";

    // A stopped task whose partial file went away starts again from byte 0.
    const std::string target2 = Download("restarted.bin");
    // "?2" keeps this main address distinct from the first task, which is still in m_run's list.
    TTaskInfo* third = m_run.Add({m_nginx.Url("/slow/file.bin") + "?2"}, 2, target2);
    m_run.Start(third);
    ASSERT_TRUE(m_run.WaitReceived(third, 200 * 1024));
    m_run.Stop(third);
    ASSERT_TRUE(m_run.WaitEnd(third));
    // With the partial file deleted, the saved block table no longer matches the disk, and the run
    // must still produce the whole file.
    ASSERT_TRUE(fs::remove(target2 + "%"));
    ASSERT_TRUE(m_run.Run(third));
    EXPECT_EQ(third->Status.load(), TTaskStatus::Complete) << m_run.AllLogs();
    EXPECT_TRUE(ReadFileBytes(target2) == data);
}

TEST_F(TaskThreadTest, AnswersThatEndTheTask)
{
    m_nginx.PutPatternFile("files/queued.bin", 1000);
    struct TCase {
        const char* question;
        std::string url;
        const char* reason;  // connection 0's reason
    };
    const TCase cases[] = {
        {"does a 404 fail the task?", m_nginx.Url("/files/missing.bin"), "找不到此文件！"},
        {"is a scheme other than HTTP(S), FTP and file refused?", "gopher://127.0.0.1/x",
         "不支持的协议：gopher"},
        {"is a redirect to a queued main address refused?", m_nginx.Url("/moved/queued.bin"),
         "重定向:已经存在相同的任务"},
    };
    // Queuing this address first makes the third case's redirect point at an address already in
    // the list.
    ASSERT_TRUE(m_run.Add({m_nginx.Url("/files/queued.bin")}, 1, Download("queued.bin")));
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        TTaskInfo* task = m_run.Add({c.url}, 2, Download("end" + std::to_string(n++) + ".bin"));
        ASSERT_TRUE(m_run.Run(task));
        EXPECT_EQ(task->Status.load(), TTaskStatus::Failed);
        // rfind with position 0 tests whether the reason starts with the expected text, so any
        // detail after it is allowed.
        EXPECT_EQ(m_run.TaskReason().rfind(c.reason, 0), 0u) << m_run.TaskReason();
        const auto logs = m_run.Logs(0);
        ASSERT_FALSE(logs.empty());
        // Connection 0's last log line must be the failure prefix followed by the same reason.
        EXPECT_EQ(logs.back().rfind(std::string("任务失败！") + c.reason, 0), 0u) << logs.back();
    }
}

TEST_F(TaskThreadTest, ServerWithoutRangesGetsOneConnection)
{
    const std::string data = m_nginx.PutPatternFile("norange/file.bin", 600 * 1024, 5);
    const std::string target = Download("norange.bin");
    TTaskInfo* task = m_run.Add({m_nginx.Url("/norange/file.bin")}, 3, target);
    ASSERT_TRUE(m_run.Run(task));
    EXPECT_EQ(task->Status.load(), TTaskStatus::Complete) << m_run.AllLogs();
    EXPECT_TRUE(ReadFileBytes(target) == data);
    // Without ranges the run falls back to one stream; connections 1 and 2 each log one line
    // saying resume is not supported and do nothing else.
    EXPECT_EQ(task->Info->ResumeMode.load(), TResumeMode::SingleStream);
    for (int index : {1, 2}) {
        const auto logs = m_run.Logs(index);
        ASSERT_EQ(logs.size(), 1u) << "connection " << index << " never ran";
        EXPECT_EQ(logs[0], "不支持断点续传");
    }
}

TEST_F(TaskThreadTest, ChunkedBodyAndRedirectedAddress)
{
    const std::string data = m_nginx.PutPatternFile("chunked/page.bin", 200 * 1024, 9);
    const std::string target = Download("chunked.bin");
    TTaskInfo* task = m_run.Add({m_nginx.Url("/chunked/page.bin")}, 2, target);
    ASSERT_TRUE(m_run.Run(task));
    EXPECT_EQ(task->Status.load(), TTaskStatus::Complete) << m_run.AllLogs();
    EXPECT_TRUE(ReadFileBytes(target) == data);
    EXPECT_FALSE(fs::exists(target + "%"));

    const std::string one = m_nginx.PutPatternFile("files/one.bin", 300 * 1024, 11);
    // No target is given here, so the test reads the name the run chose from FileName afterwards.
    TTaskInfo* moved = m_run.Add({m_nginx.Url("/moved/one.bin")}, 2);
    ASSERT_TRUE(m_run.Run(moved));
    EXPECT_EQ(moved->Status.load(), TTaskStatus::Complete) << m_run.AllLogs();
    // After the redirect the task's main address becomes the target, not the address it was added
    // with.
    EXPECT_EQ(moved->URLs[0].Get(), m_nginx.Url("/files/one.bin"));
    EXPECT_TRUE(ReadFileBytes(moved->FileName.Get()) == one);
}

TEST_F(TaskThreadTest, FinishedFileWhoseNameIsTakenGetsAFreshName)
{
    const std::string data = m_nginx.PutPatternFile("files/taken.bin", 64 * 1024, 4);
    const std::string target = Download("taken.bin");
    // A file already sits at the target; the finished download must leave it untouched and pick
    // another name.
    ASSERT_TRUE(WriteFileBytes(target, "somebody else's file"));
    TTaskInfo* task = m_run.Add({m_nginx.Url("/files/taken.bin")}, 2, target);
    ASSERT_TRUE(m_run.Run(task));
    EXPECT_EQ(task->Status.load(), TTaskStatus::Complete) << m_run.AllLogs();
    EXPECT_EQ(ReadFileBytes(target), "somebody else's file");
    EXPECT_NE(task->FileName.Get(), target);
    EXPECT_TRUE(ReadFileBytes(task->FileName.Get()) == data);
}

// A mirror that answers the probe correctly and every range request wrongly.
enum class THostile { WholeFile, OtherStart, OtherTotal, ShortBody };

// The handler captures data by reference, so data must outlive the server that runs it. A request
// without a parseable Range header gets no answer.
TScriptHandler HostileMirror(const std::string& data, THostile mode)
{
    return [&data, mode](TScriptedConnection& c) {
        const std::string request = c.ReadRequest();
        long long first = 0, last = 0;
        auto at = request.find("Range: bytes=");
        if (at == std::string::npos ||
            std::sscanf(request.c_str() + at, "Range: bytes=%lld-%lld", &first, &last) != 2)
            return;
        const long long size = static_cast<long long>(data.size());
        auto header = [&](long long from, long long to, long long total) {
            return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) +
                   "-" + std::to_string(to) + "/" + std::to_string(total) +
                   "\r\nContent-Length: " + std::to_string(to - from + 1) + "\r\n\r\n";
        };
        // The junk body is exactly as long as the requested range, so only the header or body
        // shape is wrong, not the byte count.
        const std::string garbage(static_cast<size_t>(last - first + 1), 'X');
        // The 16-byte probe is answered truthfully so the mirror passes the size check and is
        // given ranges.
        if (first == 0 && last == 15) {
            c.Send(header(0, 15, size) + data.substr(0, 16));
            return;
        }
        switch (mode) {
        case THostile::WholeFile:
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
                   std::string(data.size(), 'X'));
            break;
        case THostile::OtherStart:
            // The header starts one byte late and the body is one byte shorter, so Content-Length
            // still matches what is sent.
            c.Send(header(first + 1, last, size) + garbage.substr(1));
            break;
        case THostile::OtherTotal:
            c.Send(header(first, last, size + 1) + garbage);
            break;
        case THostile::ShortBody:
            // The header promises the full range, but the body carries only its first half of real
            // bytes before the connection ends.
            c.Send(header(first, last, size) +
                   data.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1) / 2));
            break;
        }
    };
}

TEST_F(TaskThreadTest, WrongAnswersToRangeRequestsWriteNothingAtTheWrongPlace)
{
    const std::string data = m_nginx.PutPatternFile("files/good.bin", 512 * 1024, 13);
    const std::pair<const char*, THostile> cases[] = {
        {"a whole file for a range", THostile::WholeFile},
        {"another first byte", THostile::OtherStart},
        {"another total size", THostile::OtherTotal},
        {"fewer bytes than asked", THostile::ShortBody},
    };
    int n = 0;
    for (const auto& [question, mode] : cases) {
        SCOPED_TRACE(question);
        TScriptedServer mirror(HostileMirror(data, mode));
        const std::string target = Download("hostile" + std::to_string(n) + ".bin");
        TTaskInfo* task = m_run.Add({m_nginx.Url("/files/good.bin") + "?" + std::to_string(n++),
                                     mirror.Url("/good.bin")},
                                    2, target);
        ASSERT_TRUE(m_run.Run(task));
        // The good connections may end before the mirror gives up on its ranges; the task then
        // fails with the rest still open, and a run without the mirror finishes it.
        if (task->Status.load() == TTaskStatus::Failed) {
            // Clearing the second address drops the hostile mirror, so the rerun fetches the open
            // blocks from nginx alone.
            SetURLField(task->URLs[1], "");
            ASSERT_TRUE(m_run.Run(task));
        }
        EXPECT_EQ(task->Status.load(), TTaskStatus::Complete) << m_run.AllLogs();
        EXPECT_TRUE(ReadFileBytes(target) == data) << "the file holds exactly the server's bytes";
    }
}

TEST(TaskThreadFtp, FetchesOverFtpWithOneAndFourConnections)
{
    TTempDir dir;
    TEngineSettings settings(dir.Path().string());
    TFtpServer ftp;
    ASSERT_TRUE(ftp.Ok()) << ftp.Error();
    // One MiB plus 3 bytes leaves the blocks of four connections uneven.
    const std::string data = PatternBytes(1024 * 1024 + 3, 21);
    TEngineRun run;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const std::string name = "pub/file" + std::to_string(threads) + ".bin";
        ASSERT_TRUE(ftp.PutFile(name, data));
        const std::string target = dir.File("ftp-" + std::to_string(threads) + ".bin");
        TTaskInfo* task = run.Add({ftp.UserUrl(name)}, threads, target);
        ASSERT_TRUE(run.Run(task));
        EXPECT_EQ(task->Status.load(), TTaskStatus::Complete) << run.AllLogs();
        EXPECT_TRUE(ReadFileBytes(target) == data);
    }
}

TEST(TaskThreadLocal, LocalFileAddressIsCopiedAndEndsComplete)
{
    TTempDir dir;
    // Settings point at an "out" folder that is only created on the next line, before any task is
    // added.
    TEngineSettings settings((dir.Path() / "out").string());
    fs::create_directory(dir.Path() / "out");
    const std::string source = dir.File("source.bin");
    ASSERT_TRUE(WriteFileBytes(source, PatternBytes(5000)));
    TEngineRun run;
    // With no target given, the result is read from the FileName the run set.
    TTaskInfo* task = run.Add({"file://" + source}, 1);
    ASSERT_TRUE(run.Run(task));
    EXPECT_EQ(task->Status.load(), TTaskStatus::Complete) << run.AllLogs();
    EXPECT_EQ(ReadFileBytes(task->FileName.Get()), PatternBytes(5000));
}

} // namespace
