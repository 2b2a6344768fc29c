#include "engine/job_saver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "engine/partial_file.h"
#include "engine/task_mgr.h"
#include "engine/task_remark.h"
#include "engine/task_runtime.h"
#include "engine/task_snapshot.h"
#include "net/remark_file.h"
#include "platform/date_time.h"
#include "settings/config.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Bound of every wait of these tests; reaching it is a failure, not a measurement.
constexpr auto kPatience = 20s;

// The file a descriptor refers to, as the kernel names it.
std::string FileOf(TFileHandle handle)
{
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(handle), ec).string();
}

// Disk operations that log what they do, in order, and can be held or made to fail.
class TWatchedIo {
public:
    TJobSaveIo Io()
    {
        TJobSaveIo io;
        io.SyncData = [this](TFileHandle handle) {
            Log("flush " + FileOf(handle));
            std::scoped_lock lock(m_mutex);
            if (m_syncError != 0) {
                errno = m_syncError;
                return false;
            }
            return true;
        };
        io.ReplaceFile = [this](const std::string& path, std::string_view bytes, unsigned mode) {
            Log("write " + path);
            {
                std::unique_lock lock(m_mutex);
                if (m_holdWrites) {
                    ++m_held;
                    m_changed.notify_all();
                    m_changed.wait_for(lock, kPatience, [this] { return !m_holdWrites; });
                }
            }
            return ReplaceFileDurably(path, bytes, mode);
        };
        return io;
    }

    void HoldWrites()
    {
        std::scoped_lock lock(m_mutex);
        m_holdWrites = true;
    }
    void ReleaseWrites()
    {
        std::scoped_lock lock(m_mutex);
        m_holdWrites = false;
        m_changed.notify_all();
    }
    // Waits until a write is being held.
    [[nodiscard]] bool WaitForHeldWrite()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kPatience, [this] { return m_held > 0; });
    }
    void FailFlushes(int error)
    {
        std::scoped_lock lock(m_mutex);
        m_syncError = error;
    }
    std::vector<std::string> Events()
    {
        std::scoped_lock lock(m_mutex);
        return m_events;
    }

private:
    void Log(std::string event)
    {
        std::scoped_lock lock(m_mutex);
        m_events.push_back(std::move(event));
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
    bool m_holdWrites = false;
    int m_held = 0;
    int m_syncError = 0;
};

// A snapshot of `text` whose data files are duplicates of `handles`.
TJobSnapshot Image(const std::string& text, const std::vector<TFileHandle>& handles = {})
{
    TJobSnapshot snapshot;
    snapshot.Allocate(text.size());
    std::memcpy(snapshot.Data(), text.data(), text.size());
    for (TFileHandle handle : handles)
        snapshot.AddDataFile(TDataFileHandle::Duplicate(handle));
    return snapshot;
}

// Records of `bytes` whose block tables hold a split half-made: the split the workers of
// ManyThreadsSaveWhileWorkersSplitRanges make changes Received and two block entries in one step.
int TornRecords(std::string_view bytes)
{
    int torn = 0;
    for (std::size_t at = 0; at + kTaskInfoSize <= bytes.size(); at += kTaskInfoSize) {
        TTaskInfo record;
        record.Decode(std::span<const std::uint8_t, kTaskInfoSize>(
            reinterpret_cast<const std::uint8_t*>(bytes.data() + at), kTaskInfoSize));
        const bool whole = record.Blocks[0].End + 1 == record.Blocks[1].Start &&
                           record.Blocks[kMaxBlocks - 1].End == record.Received + 5000;
        torn += whole ? 0 : 1;
    }
    return torn;
}

TTaskInfo Record(const std::string& url)
{
    TTaskInfo task;
    SetURLField(task.URLs[0], url);
    task.Threads = 2;
    return task;
}

class JobSaverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedConfig = Config;
        Config.WriteThrough = true;
    }
    void TearDown() override { Config = m_savedConfig; }

    std::string File(const std::string& name) const { return m_dir.File(name); }
    // A partial file of the test folder, open for writing, with some data in it.
    TFileHandle OpenData(const std::string& name)
    {
        const TFileHandle handle = OpenPartialFile(File(name), true);
        EXPECT_GE(handle, 0);
        EXPECT_TRUE(WritePartialFile(handle, "data", 4, 0));
        return handle;
    }

    TTempDir m_dir;
    TConfig m_savedConfig;
};

} // namespace

TEST_F(JobSaverTest, DataReachesTheDiskBeforeTheJobFileThatClaimsIt)
{
    TWatchedIo watched;
    TJobSaver saver({}, watched.Io());
    TTaskMgr list;
    TTaskInfo* a = list.Add(Record("http://example.com/a"));
    TTaskInfo* b = list.Add(Record("http://example.com/b"));
    ASSERT_NE(list.Add(Record("http://example.com/c")), nullptr);  // not running: no file
    a->Info->FileHandle = OpenData("a%");
    b->Info->FileHandle = OpenData("b%");

    // The saver is busy with another file while the list and one task are saved; meanwhile task
    // a closes its partial file and the number is reused by an unrelated file. The saver must
    // still flush a's file, through its own duplicate.
    watched.HoldWrites();
    saver.Request(File("other.job"), Image("x"));
    ASSERT_TRUE(watched.WaitForHeldWrite());
    list.RequestSaveTo(saver, File("queue.job"));
    RequestTaskJobSave(saver, *b, File("b.job"));
    const TFileHandle closed = a->Info->FileHandle.exchange(kNoFileHandle);
    CloseFileHandle(closed);
    const TFileHandle reused = OpenPartialFile(File("unrelated"), true);
    EXPECT_FALSE(saver.WaitIdle(0ms));
    watched.ReleaseWrites();
    ASSERT_TRUE(saver.WaitIdle(kPatience));
    CloseFileHandle(reused);

    const std::vector<std::string> expected = {
        "write " + File("other.job"),
        "flush " + File("a%"),
        "flush " + File("b%"),
        "write " + File("queue.job"),
        "flush " + File("b%"),
        "write " + File("b.job"),
    };
    EXPECT_EQ(watched.Events(), expected);
    EXPECT_EQ(saver.WrittenCount(), 3u);
    EXPECT_EQ(saver.FailureCount(), 0u);

    // The asynchronous save writes what the synchronous one does, with the same permissions.
    ASSERT_TRUE(list.SaveToFile(File("sync.job")));
    EXPECT_EQ(ReadFileBytes(File("queue.job")), ReadFileBytes(File("sync.job")));
    EXPECT_EQ(ReadFileBytes(File("b.job")).size(), std::size_t{kTaskInfoSize});
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(File("queue.job")).permissions() & perms::all,
              perms::owner_read | perms::owner_write);

    // Without WriteThrough nothing is flushed.
    Config.WriteThrough = false;
    list.RequestSave(saver);  // no JobFile: nothing
    list.RequestSaveTo(saver, File("queue.job"));
    ASSERT_TRUE(saver.WaitIdle(kPatience));
    const std::vector<std::string> events = watched.Events();
    ASSERT_EQ(events.size(), expected.size() + 1);
    EXPECT_EQ(events.back(), "write " + File("queue.job"));
}

TEST_F(JobSaverTest, WaitingRequestsForOnePathCoalesce)
{
    TWatchedIo watched;
    const TFileHandle x = OpenData("x%");
    const TFileHandle y = OpenData("y%");
    {
        TJobSaver saver({}, watched.Io());
        watched.HoldWrites();
        saver.Request(File("p.job"), Image("first"));
        ASSERT_TRUE(watched.WaitForHeldWrite());
        // While "first" is being written: three newer images of p, one of q in between.
        saver.Request(File("p.job"), Image("second", {x}));
        saver.Request(File("q.job"), Image("q"));
        saver.Request(File("p.job"), Image("third", {y, x}));
        saver.Request(File("p.job"), Image("fourth"));
        // A removal replaces a waiting save; a save after it comes after it.
        saver.Request(File("r.job"), Image("r, never written", {y}));
        saver.RequestRemove(File("r.job"));
        saver.RequestRemove(File("s.job"));
        saver.Request(File("s.job"), Image("s"));
        watched.ReleaseWrites();
        ASSERT_TRUE(saver.WaitIdle(kPatience));

        // Written once more, with the newest image, after the data of every image it
        // replaced has been flushed (each file once).
        const std::vector<std::string> expected = {
            "write " + File("p.job"), "flush " + File("y%"),   "flush " + File("x%"),
            "write " + File("p.job"), "write " + File("q.job"), "write " + File("s.job"),
        };
        EXPECT_EQ(watched.Events(), expected);
        EXPECT_EQ(ReadFileBytes(File("p.job")), "fourth");
        EXPECT_EQ(ReadFileBytes(File("s.job")), "s");
        EXPECT_FALSE(std::filesystem::exists(File("r.job")));
        EXPECT_EQ(saver.WrittenCount(), 4u);
        EXPECT_EQ(saver.FailureCount(), 0u);

        // The end of the saver carries out what is still waiting.
        watched.HoldWrites();
        saver.Request(File("p.job"), Image("fifth"));
        ASSERT_TRUE(watched.WaitForHeldWrite());
        saver.Request(File("p.job"), Image("sixth"));
        watched.ReleaseWrites();
    }
    EXPECT_EQ(ReadFileBytes(File("p.job")), "sixth");
    CloseFileHandle(x);
    CloseFileHandle(y);
}

TEST_F(JobSaverTest, StorageIsReusedOnlyOnceItsSaveIsDone)
{
    TWatchedIo watched;
    TJobSaver saver({}, watched.Io());
    saver.PrepareStorage(1000);
    ASSERT_TRUE(saver.WaitIdle(kPatience));
    EXPECT_EQ(saver.RecycledSnapshot(2001).Capacity(), 0u);  // too small
    EXPECT_EQ(saver.RecycledSnapshot(499).Capacity(), 0u);   // more than twice too large
    TJobSnapshot prepared = saver.RecycledSnapshot(600);
    EXPECT_EQ(prepared.Capacity(), 1000u);
    EXPECT_EQ(saver.RecycledSnapshot(600).Capacity(), 0u);  // handed out once

    // The storage of an image being written is not handed out until the write has ended.
    watched.HoldWrites();
    const std::string text(600, 'j');
    prepared.Allocate(text.size());
    std::memcpy(prepared.Data(), text.data(), text.size());
    saver.Request(File("j.job"), std::move(prepared));
    ASSERT_TRUE(watched.WaitForHeldWrite());
    EXPECT_EQ(saver.RecycledSnapshot(600).Capacity(), 0u);
    watched.ReleaseWrites();
    ASSERT_TRUE(saver.WaitIdle(kPatience));
    EXPECT_EQ(ReadFileBytes(File("j.job")), text);
    EXPECT_EQ(saver.RecycledSnapshot(600).Capacity(), 1000u);
}

TEST_F(JobSaverTest, AFailedSaveIsReportedAndLeavesTheOldJobFile)
{
    struct TCase {
        const char* what;
        int flushError;         // errno of a failing flush, 0 for none
        std::size_t sizeLimit;  // largest file the process may write, 0 for no limit
        bool written;
        const char* why;        // part of the reported reason
    };
    const TCase cases[] = {
        {"the disk refuses the job file", 0, 10000, false, "job file could not be written"},
        {"a partial file cannot be flushed", EIO, 0, false, "could not be flushed"},
        {"a file system that cannot flush at all", EINVAL, 0, true, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string job = File("queue.job");
        const std::string old(kTaskInfoSize, 'o');
        ASSERT_TRUE(WriteFileBytes(job, old));
        const std::string newer(2 * kTaskInfoSize, 'n');
        const TFileHandle data = OpenData("d%");

        TWatchedIo watched;
        watched.FailFlushes(c.flushError);
        std::mutex reportMutex;
        std::vector<std::string> reports;
        std::thread::id reportThread;
        TJobSaver saver(
            [&](const std::string& path, const std::string& why) {
                std::scoped_lock lock(reportMutex);
                reports.push_back(path + " | " + why);
                reportThread = std::this_thread::get_id();
            },
            watched.Io());

        rlimit savedLimit{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &savedLimit), 0);
        if (c.sizeLimit != 0) {
            // Past the limit a write fails with EFBIG instead of raising SIGXFSZ.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit = savedLimit;
            limit.rlim_cur = c.sizeLimit;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        }
        saver.Request(job, Image(newer, {data}));
        const bool idle = saver.WaitIdle(kPatience);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &savedLimit), 0);
        ASSERT_TRUE(idle);
        CloseFileHandle(data);

        EXPECT_EQ(ReadFileBytes(job), c.written ? newer : old);
        int files = 0;  // no temporary file left behind
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
            ++files;
        EXPECT_EQ(files, 2);
        std::scoped_lock lock(reportMutex);
        if (c.written) {
            EXPECT_TRUE(reports.empty());
            EXPECT_EQ(saver.FailureCount(), 0u);
            EXPECT_EQ(saver.WrittenCount(), 1u);
            continue;
        }
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find(job + " | "), std::string::npos) << reports[0];
        EXPECT_NE(reports[0].find(c.why), std::string::npos) << reports[0];
        EXPECT_NE(reportThread, std::this_thread::get_id());  // on the saver's thread
        EXPECT_EQ(saver.FailureCount(), 1u);
        EXPECT_EQ(saver.WrittenCount(), 0u);
        EXPECT_EQ(saver.LastFailure(), job + ": " + reports[0].substr(reports[0].find(" | ") + 3));
    }
}

TEST_F(JobSaverTest, ManyThreadsSaveWhileWorkersSplitRanges)
{
    // Worker threads keep splitting ranges under their task locks (two block entries in one
    // step) while three threads request saves of the list and of single tasks. Every image
    // written must hold each split whole, and the last one the final state.
    constexpr int kTasks = 24;
    constexpr int kRounds = 150;
    Config.WriteThrough = true;
    TTaskMgr list;
    std::vector<TTaskInfo*> tasks;
    for (int i = 0; i < kTasks; ++i) {
        TTaskInfo* task = list.Add(Record("http://example.com/" + std::to_string(i)));
        task->Blocks[0].End = 999;
        task->Blocks[1].Start = 1000;
        task->Blocks[1].End = 1999;
        task->Blocks[kMaxBlocks - 1].Start = 4000;
        task->Blocks[kMaxBlocks - 1].End = 5000;
        tasks.push_back(task);
    }
    tasks[0]->Info->FileHandle = OpenData("t0%");
    TJobSaver saver;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&, w] {
            for (std::int64_t n = 0; !stop.load(); ++n) {
                TTaskInfo* task = tasks[static_cast<std::size_t>((n * 2 + w) % kTasks)];
                std::scoped_lock lock(task->Info->Lock);
                const std::int64_t split = 100 + n % 1800;
                task->Received = n;
                task->Blocks[0].End = split;
                task->Blocks[1].Start = split + 1;
                task->Blocks[kMaxBlocks - 1].End = n + 5000;
            }
        });
    }
    std::vector<std::thread> savers;
    std::atomic<int> tornImages{0};
    savers.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            list.RequestSaveTo(saver, File("queue.job"));
            tornImages += TornRecords(list.Snapshot().Bytes());
        }
    });
    savers.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i)
            list.RequestSaveTo(saver, File(i % 2 ? "queue.job" : "copy.job"));
    });
    savers.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            RequestTaskJobSave(saver, *tasks[static_cast<std::size_t>(i % 2)], File("task.job"));
            if (i % 50 == 0)
                (void)saver.WaitIdle(kPatience);
            (void)saver.WrittenCount();
        }
    });
    for (std::thread& t : savers)
        t.join();
    stop = true;
    for (std::thread& t : threads)
        t.join();
    list.RequestSaveTo(saver, File("queue.job"));
    ASSERT_TRUE(saver.WaitIdle(kPatience));
    EXPECT_EQ(saver.FailureCount(), 0u) << saver.LastFailure();
    EXPECT_LE(saver.WrittenCount(), 3u * kRounds + 1);

    EXPECT_EQ(tornImages.load(), 0);
    for (const char* name : {"queue.job", "copy.job", "task.job"}) {
        SCOPED_TRACE(name);
        const std::string bytes = ReadFileBytes(File(name));
        ASSERT_EQ(bytes.size() % kTaskInfoSize, 0u);
        ASSERT_GT(bytes.size(), 0u);
        EXPECT_EQ(TornRecords(bytes), 0);
    }
    EXPECT_EQ(ReadFileBytes(File("queue.job")), std::string(list.Snapshot().Bytes()));
}

TEST_F(JobSaverTest, ARemarkIsWrittenInOrderAfterTheJobSaveBeforeIt)
{
    ASSERT_TRUE(WriteFileBytes(File("song.mp3"), "music"));
    TTaskInfo task = Record("http://example.com/song.mp3");
    SetFileNameField(task, File("song.mp3"));
    task.Comment.Set("好听\r\n第二行");
    task.CreateTime = EncodeDateTime(2023, 7, 9, 23, 59);
    const std::string remarkFile = File(std::string(kRemarkFileName));

    TWatchedIo watched;
    TJobSaver saver({}, watched.Io());
    watched.HoldWrites();
    saver.Request(File("done.job"), Image("completed list"));
    saver.RequestRemark(MakeTaskRemark(task));
    // The entry was copied when it was requested: later edits of the record do not reach it.
    task.Comment.Set("changed afterwards");
    ASSERT_TRUE(watched.WaitForHeldWrite());
    // The saver is busy with the job file requested first: the remark waits behind it.
    EXPECT_FALSE(std::filesystem::exists(remarkFile));
    watched.ReleaseWrites();
    ASSERT_TRUE(saver.WaitIdle(kPatience));

    EXPECT_EQ(ReadFileBytes(File("done.job")), "completed list");
    TFileMgr manager;
    manager.SetFolder(m_dir.Path().string());
    const TFileItem* item = manager.Find("song.mp3");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->URL, "http://example.com/song.mp3");
    EXPECT_EQ(item->Remark, "好听\r\n第二行");
    EXPECT_EQ(item->Date, "2023-07-09");
    EXPECT_EQ(saver.FailureCount(), 0u);
    EXPECT_EQ(saver.WrittenCount(), 1u);  // job files only
}

TEST_F(JobSaverTest, TwoRemarksOfOneFolderAreBothWritten)
{
    ASSERT_TRUE(WriteFileBytes(File("a.bin"), "a"));
    ASSERT_TRUE(WriteFileBytes(File("b.bin"), "b"));
    TWatchedIo watched;
    TJobSaver saver({}, watched.Io());
    watched.HoldWrites();
    saver.Request(File("q.job"), Image("queue"));
    ASSERT_TRUE(watched.WaitForHeldWrite());
    // Both wait behind the held write, with a job save between them that must not swallow them.
    for (const char* name : {"a.bin", "b.bin"}) {
        TTaskInfo task = Record(std::string("http://example.com/") + name);
        SetFileNameField(task, File(name));
        saver.RequestRemark(MakeTaskRemark(task));
        saver.Request(File("q.job"), Image(name));
    }
    watched.ReleaseWrites();
    ASSERT_TRUE(saver.WaitIdle(kPatience));

    TFileMgr manager;
    manager.SetFolder(m_dir.Path().string());
    for (const char* name : {"a.bin", "b.bin"}) {
        const TFileItem* item = manager.Find(name);
        ASSERT_NE(item, nullptr) << name;
        EXPECT_EQ(item->URL, std::string("http://example.com/") + name);
    }
    EXPECT_EQ(ReadFileBytes(File("q.job")), "b.bin");
    EXPECT_EQ(saver.FailureCount(), 0u);
}

TEST_F(JobSaverTest, AFailedRemarkWriteIsReported)
{
    struct TCase {
        const char* what;
        const char* folder;     // the entry's folder, inside the test folder
        const char* file;       // a plain file made inside the test folder first, or nullptr
        const char* subfolder;  // a folder made inside the test folder first, or nullptr
        std::size_t sizeLimit;  // largest file the process may write, 0 for no limit
        const char* why;        // part of the reported reason
    };
    const TCase cases[] = {
        {"the folder is a file", "plain/", "plain", nullptr, 0, "could not be read"},
        {"the remark file's name is a folder", "d/", "d/x.bin",
         "d/QuillMoth.cmt", 0, "could not be read"},
        {"the disk refuses the remark file", "w/", "w/x.bin", nullptr, 64,
         "could not be written"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = File(c.folder);
        std::filesystem::create_directories(File("d"));
        std::filesystem::create_directories(File("w"));
        if (c.subfolder)
            std::filesystem::create_directories(File(c.subfolder));
        if (c.file) {
            ASSERT_TRUE(WriteFileBytes(File(c.file), "x"));
        }

        std::mutex reportMutex;
        std::vector<std::string> reports;
        std::thread::id reportThread;
        TJobSaver saver([&](const std::string& path, const std::string& why) {
            std::scoped_lock lock(reportMutex);
            reports.push_back(path + " | " + why);
            reportThread = std::this_thread::get_id();
        });
        TRemarkEntry entry;
        entry.Folder = folder;
        entry.Item.FileName = "x.bin";
        entry.Item.URL = "http://example.com/x.bin";

        rlimit savedLimit{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &savedLimit), 0);
        if (c.sizeLimit != 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit = savedLimit;
            limit.rlim_cur = c.sizeLimit;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        }
        saver.RequestRemark(entry);
        const bool idle = saver.WaitIdle(kPatience);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &savedLimit), 0);
        ASSERT_TRUE(idle);

        std::scoped_lock lock(reportMutex);
        ASSERT_EQ(reports.size(), 1u);
        const std::string remarkFile = folder + std::string(kRemarkFileName);
        EXPECT_EQ(reports[0].rfind(remarkFile + " | ", 0), 0u) << reports[0];
        EXPECT_NE(reports[0].find(c.why), std::string::npos) << reports[0];
        EXPECT_NE(reportThread, std::this_thread::get_id());  // on the saver's thread
        EXPECT_EQ(saver.FailureCount(), 1u);
    }
}
