// The scheduler driven without widgets: a test host records what the scheduler asks of a host,
// ticks it once a second and handles the posted task-done notices as a message loop would.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/event_sink.h"
#include "engine/scheduler.h"
#include "engine/task_info.h"
#include "engine/task_mgr.h"
#include "engine/task_remark.h"
#include "engine/task_runtime.h"
#include "settings/config.h"
#include "tests/support/engine_run.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Stands in for the host program. It owns the event sink, the running queue, the completed list
// and the scheduler, and records every host call in public fields that tests read. RunUntil plays
// the message loop. Those fields are touched under the sink's mutex, as the scheduler's calls are.
class TTestHost : public TSchedulerHost {
public:
    // The scheduler gets references to Queue, Completed and Sink, which are declared before it, so
    // they are built first. It is also destroyed first, before the lists it points into.
    TTestHost() : Scheduler(Queue, Completed, Sink, *this) {}
    // Stops everything while holding the sink's mutex, as every scheduler call here does. It then
    // waits for runs to end after that lock scope has closed, so it does not hold the mutex while
    // it blocks.
    ~TTestHost() override
    {
        {
            std::scoped_lock lock(Sink.Mutex());
            Scheduler.StopAll(true);
        }
        (void)Scheduler.WaitRunsEnded(30000);
        // The last worker of a run unwinds for a moment after it let go of its task.
        const auto until = Clock::now() + std::chrono::seconds(10);
        // Polls the global live-worker count every 5 ms for up to ten seconds, so the next test
        // does not start while a worker from this host is still unwinding. If the deadline passes,
        // the destructor returns anyway.
        while (TTaskThread::LiveWorkers.load() > 0 && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // Its mutex serialises the test thread with the scheduler's calls into this host.
    TMutexEventSink Sink;
    TTaskMgr Queue;
    // Finished tasks are moved here; tests count it and look tasks up in it.
    TTaskMgr Completed;
    TScheduler Scheduler;

    // What the scheduler asked; guarded by the sink's mutex like every host call.
    int QueueSaves = 0;
    std::vector<int64_t> SavedAt;  // the first task's Received at each save
    // Expected to be 1 when the last task finishes on its own, and 0 when the user stopped the
    // last one.
    int QueueDoneCount = 0;
    int Sounds = 0;
    bool Answer = false;           // the answer to AskYesNo
    std::vector<std::string> Questions;
    std::vector<std::string> Started;  // main addresses, in the order they became Running
    // Task-done notices waiting for RunUntil to hand them to the scheduler, as posted messages
    // would wait for a loop.
    std::vector<TTaskInfo*> Posted;
    std::vector<TRemarkEntry> Remarks;  // what RequestRemark was handed
    bool WriteRemarks = true;           // and then written at once, as a host without a saver

    // Builds the record with InitTask and only takes the sink's mutex around Queue.Add. The
    // returned pointer is the one the queue gives back, and tests use it from then on.
    TTaskInfo* Add(const std::string& url, const std::string& fileName, int threads = 1,
                   const std::vector<std::string>& mirrors = {})
    {
        TTaskInfo record;
        InitTask(record);
        SetURLField(record.URLs[0], url);
        // Mirror i goes to URLs[i + 1], after the main address in URLs[0]. With one mirror, the
        // optimize test expects log lines for Url[1] and Url[2].
        for (size_t i = 0; i < mirrors.size(); ++i)
            SetURLField(record.URLs[i + 1], mirrors[i]);
        record.Threads = threads;
        SetFileNameField(record, fileName);
        std::scoped_lock lock(Sink.Mutex());
        return Queue.Add(record);
    }

    // Runs the host's loop until `done` holds (checked under the sink's mutex) or `seconds`
    // pass: a tick every second, and the posted task-done notices handled as they come.
    bool RunUntil(const std::function<bool()>& done, int seconds = 60)
    {
        const auto until = Clock::now() + std::chrono::seconds(seconds);
        // The first tick comes one second after the call, not at once.
        auto nextTick = Clock::now() + std::chrono::seconds(1);
        while (Clock::now() < until) {
            {
                std::unique_lock wait(m_wakeMutex);
                // Sleeps until Wake, the next tick or the deadline, whichever comes first. A
                // notice posted just before this wait only waits until the next tick, because the
                // wait is bounded.
                m_wake.wait_until(wait, std::min(nextTick, until));
            }
            std::scoped_lock lock(Sink.Mutex());
            if (Clock::now() >= nextTick) {
                // The tick deadline advances by exactly one second. If the loop fell behind, later
                // waits return at once and ticks catch up one per pass.
                nextTick += std::chrono::seconds(1);
                Scheduler.Tick();
            }
            std::vector<TTaskInfo*> posted;
            // Swapping the notices out first means any notice posted while TaskDone runs goes into
            // the fresh Posted list. It is handled on the next pass, not during this loop over the
            // vector.
            posted.swap(Posted);
            for (TTaskInfo* task : posted)
                (void)Scheduler.TaskDone(task);
            // Checked under the mutex after the tick and the notices, so it sees the state they
            // left.
            if (done())
                return true;
        }
        return false;
    }
    bool RunUntilIdle(int seconds = 60)
    {
        // All three conditions are needed. A run can have left the active count with its notice
        // still unhandled, and RunsInProgress can lag the queue.
        return RunUntil([this] { return Queue.CountActive() == 0 && Scheduler.RunsInProgress() == 0 &&
                                        Posted.empty(); },
                        seconds);
    }

    void SaveQueue() override
    {
        // Counted even when the queue is empty; the first task's Received is recorded only when
        // there is a task.
        ++QueueSaves;
        if (Queue.Count() > 0)
            SavedAt.push_back(Queue.Items(0)->Received.load());
    }
    void PostTaskDone(TTaskInfo* task) override
    {
        // Only queues the notice and wakes the loop. The scheduler's TaskDone runs later on the
        // loop thread, never inside this call.
        Posted.push_back(task);
        Wake();
    }
    // Wakes the loop so RunUntilIdle rechecks RunsInProgress without waiting for the next tick.
    void RunEnded(TTaskInfo*) override { Wake(); }
    void QueueDone() override { ++QueueDoneCount; }
    void RequestRemark(const TRemarkEntry& entry) override
    {
        Remarks.push_back(entry);
        // With WriteRemarks on, the base class call writes the entry at once. The last test shows
        // this lands in the folder's remark file.
        if (WriteRemarks)
            TSchedulerHost::RequestRemark(entry);
    }
    void PlaySound(const std::string& fileName) override
    {
        // Counting sounds lets tests tell a natural end of the queue (1) from a user stop (0).
        EXPECT_EQ(fileName, "Stop.wav");
        ++Sounds;
    }
    bool AskYesNo(const std::string& question) override
    {
        Questions.push_back(question);
        // Answer starts false; the overwrite test turns it on before calling TaskDone again.
        return Answer;
    }
    void TaskStatusChanged(TTaskInfo* task) override
    {
        const std::string url = task->URLs[0].Get();
        // Only the first Running report of each main address is kept, so Started holds start order
        // without repeats.
        if (task->Status.load() == TTaskStatus::Running &&
            std::find(Started.begin(), Started.end(), url) == Started.end())
            Started.push_back(url);
    }

private:
    void Wake()
    {
        // Notifying under m_wakeMutex pairs with the wait in RunUntil. That mutex is separate from
        // the sink's, so PostTaskDone can wake the loop while the sink's mutex is held.
        std::scoped_lock lock(m_wakeMutex);
        m_wake.notify_all();
    }
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
};

// nginx limit_rate is per connection. For example, 300 KiB under /slow/ at 256k takes about 1.2 s,
// while 2 MiB under /slower/ at 48k takes about 43 s.
std::string ServerConfig()
{
    return "location /slow/ { limit_rate 256k; }\n"
           "location /slower/ { limit_rate 48k; }\n";
}

class SchedulerTest : public ::testing::Test {
protected:
    // Config is global, so every test starts from the same values here and only then changes what
    // it tests. Examples are MaxTasks for slot counts and AutoSave for the save threshold.
    void SetUp() override
    {
        ASSERT_TRUE(m_nginx.Started());
        Config.MaxTasks = 5;
        Config.FinishSound = true;
        Config.SpeedOptimize = false;
        Config.LimitSpeed = false;
        Config.AutoSave = 200;
        Config.UseAutoDial = false;
        Config.CheckVirus = false;
    }
    std::string File(const std::string& name) { return m_dir.File(name); }

    TTempDir m_dir;
    // Declared after m_dir, so the temporary folder exists before the settings are built on its
    // path.
    TEngineSettings m_settings{m_dir.Path().string()};
    TNginxServer m_nginx{ServerConfig()};
};

// The cases pin down the rules. Tokens in the filter are split on spaces or tabs, and case is
// ignored (".zip" against ".ZIP"). Only the file's last extension counts (a.zip.part). A dot in a
// folder name is not an extension, and a bare trailing dot never matches.
TEST(ScanFilter, MatchesWholeExtensionsOnly)
{
    const struct {
        const char* File;
        const char* Filter;
        bool Scanned;
    } cases[] = {
        {"/d/a b.zip", ".EXE .ZIP", true},
        {"/d/setup.EXE", ".EXE .ZIP", true},
        {"/d/x.txt", ".EXE .ZIP", false},
        {"/d/README", ".EXE .ZIP", false},       // no extension: in no filter
        {"/d/tool.ex", ".EXE .ZIP", false},      // a part of ".EXE" is not ".EXE"
        {"/d/a.zip.part", ".EXE .ZIP", false},
        {"/d/v1.2/notes", ".EXE .2/NOTES", false},  // a dot in a folder is no extension
        {"/d/x.", ". .EXE", false},
        {"/d/a.rar", "  .rar\t.7z ", true},
    };
    // The file and filter are printed with each failure, so a broken case can be told apart from
    // the others.
    for (const auto& c : cases)
        EXPECT_EQ(ScanFilterMatches(c.File, c.Filter), c.Scanned) << c.File << " / " << c.Filter;
}

// With MaxTasks at 5, the first five calls start at once and the sixth is left Waiting. Once any
// slot frees, the sixth must start, and it is the last address Started sees.
TEST_F(SchedulerTest, SixTasksWithFiveSlotsRunFiveAndQueueTheSixth)
{
    std::vector<std::string> data;
    TTestHost host;
    std::vector<TTaskInfo*> tasks;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        data.push_back(m_nginx.PutPatternFile("slow/" + name, 300 * 1024, 40 + i));
        tasks.push_back(host.Add(m_nginx.Url("/slow/" + name), File(name)));
    }
    {
        std::scoped_lock lock(host.Sink.Mutex());
        for (TTaskInfo* task : tasks)
            EXPECT_TRUE(host.Scheduler.StartOrQueueTask(task));
        EXPECT_EQ(host.Queue.CountRunning(), 5);
        EXPECT_EQ(tasks[5]->Status.load(), TTaskStatus::Waiting);
    }
    ASSERT_TRUE(host.RunUntilIdle());
    EXPECT_EQ(host.Started.size(), 6u);
    EXPECT_EQ(host.Started.back(), m_nginx.Url("/slow/f5.bin")) << "the sixth starts last";
    EXPECT_EQ(host.Completed.Count(), 6) << "every finished task moved to the completed list";
    EXPECT_EQ(host.Queue.Count(), 0);
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(ReadFileBytes(File("f" + std::to_string(i) + ".bin")) == data[i]);
    EXPECT_EQ(host.QueueDoneCount, 1) << "the queue finished once";
    EXPECT_EQ(host.Sounds, 1);
    // The remark file is written into the download folder, since RequestRemark falls through to
    // the host's default writer here.
    const std::string remarks = ReadFileBytes(File("QuillMoth.cmt"));
    EXPECT_NE(remarks.find("/slow/f3.bin"), std::string::npos) << "the remark names the address";
    EXPECT_EQ(host.Remarks.size(), 6u) << "each finished task handed its remark to the host";
}

// Two ways a task can never run. Whole has FileSize == Received == 100, so nothing is left to
// fetch. Waiting is changed while queued to hold 10 bytes of unknown size (-1), which cannot be
// continued. RunUntilIdle only returns once the scheduler drops Waiting instead of keeping it
// queued.
TEST_F(SchedulerTest, ATaskThatCannotStartNeverWaitsForEver)
{
    m_nginx.PutPatternFile("slow/busy.bin", 400 * 1024, 3);
    Config.MaxTasks = 1;
    TTestHost host;
    TTaskInfo* busy = host.Add(m_nginx.Url("/slow/busy.bin"), File("busy.bin"));
    TTaskInfo* whole = host.Add(m_nginx.Url("/slow/whole.bin"), File("whole.bin"));
    TTaskInfo* waiting = host.Add(m_nginx.Url("/slow/waiting.bin"), File("waiting.bin"));
    {
        std::scoped_lock lock(host.Sink.Mutex());
        // Changed under the sink's mutex because the scheduler reads these fields under that
        // mutex.
        whole->FileSize = 100;
        whole->Received = 100;  // all there: nothing to start
        ASSERT_TRUE(host.Scheduler.StartOrQueueTask(busy));
        EXPECT_FALSE(host.Scheduler.StartOrQueueTask(whole));
        EXPECT_EQ(whole->Status.load(), TTaskStatus::Stopped) << "not Waiting: it could never start";
        ASSERT_TRUE(host.Scheduler.StartOrQueueTask(waiting));
        EXPECT_EQ(waiting->Status.load(), TTaskStatus::Waiting);
        waiting->FileSize = -1;
        waiting->Received = 10;  // data of an unknown size: it cannot be continued either
    }
    ASSERT_TRUE(host.RunUntilIdle());
    EXPECT_EQ(waiting->Status.load(), TTaskStatus::Stopped) << "dropped from the queue of waiters";
    EXPECT_EQ(host.QueueDoneCount, 1);
}

TEST_F(SchedulerTest, AUserStopIsToldApartFromANaturalEnd)
{
    m_nginx.PutPatternFile("slower/long.bin", 2 * 1024 * 1024, 5);
    m_nginx.PutPatternFile("slow/short.bin", 200 * 1024, 6);
    {
        SCOPED_TRACE("stopping the only running task: no sound, no queue-finished notice");
        TTestHost host;
        TTaskInfo* task = host.Add(m_nginx.Url("/slower/long.bin"), File("only.bin"));
        // The lock is declared after host, so it is released before ~TTestHost locks the same
        // mutex again. Swapping the two lines would lock the mutex twice on one thread.
        std::scoped_lock lock(host.Sink.Mutex());
        ASSERT_TRUE(host.Scheduler.StartOrQueueTask(task));
        host.Scheduler.StopTask(task);
    }
    // QueueDone and the sound are expected only when the last task to end finished naturally. That
    // happens when the stop came first; when the user stopped the last task, both stay at 0.
    for (bool stopFirst : {true, false}) {
        SCOPED_TRACE(stopFirst ? "a stopped task ends, then another ends naturally"
                               : "a task ends naturally, then the user stops the last");
        TTestHost host;
        TTaskInfo* stopped = host.Add(m_nginx.Url("/slower/long.bin"),
                                      File(stopFirst ? "long1.bin" : "long2.bin"));
        TTaskInfo* natural = host.Add(m_nginx.Url("/slow/short.bin"),
                                      File(stopFirst ? "short1.bin" : "short2.bin"));
        {
            std::scoped_lock lock(host.Sink.Mutex());
            ASSERT_TRUE(host.Scheduler.StartOrQueueTask(stopped));
            ASSERT_TRUE(host.Scheduler.StartOrQueueTask(natural));
            if (stopFirst)
                host.Scheduler.StopTask(stopped);
        }
        // Waits for the short file, about 0.8 s at 256k, to leave Running while the 2 MiB file at
        // 48k still runs.
        ASSERT_TRUE(host.RunUntil([&] { return natural->Status.load() != TTaskStatus::Running ||
                                               host.Completed.Count() > 0; }));
        if (!stopFirst) {
            std::scoped_lock lock(host.Sink.Mutex());
            EXPECT_EQ(host.QueueDoneCount, 0) << "one task still runs";
            host.Scheduler.StopTask(stopped);
        }
        ASSERT_TRUE(host.RunUntilIdle());
        EXPECT_EQ(stopped->Status.load(), TTaskStatus::Stopped);
        EXPECT_EQ(host.QueueDoneCount, stopFirst ? 1 : 0);
        EXPECT_EQ(host.Sounds, stopFirst ? 1 : 0);
    }
}

// The same bytes are served from /slow/ (256k) and /slower/ (48k). With OptimizeTime at 1, each
// address's speed is logged at second 1. BestSite stays -1 until a choice is made and must become
// 0, the main address.
TEST_F(SchedulerTest, TheFasterMirrorIsKeptAfterOptimizeTime)
{
    const std::string data = m_nginx.PutPatternFile("slow/m.bin", 3 * 1024 * 1024, 7);
    m_nginx.PutFile("slower/m.bin", data);
    Config.SpeedOptimize = true;
    Config.OptimizeTime = 1;
    TTestHost host;
    TTaskInfo* task = host.Add(m_nginx.Url("/slow/m.bin"), File("m.bin"), 1,
                               {m_nginx.Url("/slower/m.bin")});
    std::vector<std::string> reasons;
    {
        std::scoped_lock lock(host.Sink.Mutex());
        ASSERT_TRUE(host.Scheduler.StartOrQueueTask(task));
    }
    // On timeout, the message prints the optimize count, seconds, bytes and status to show how far
    // the run got.
    ASSERT_TRUE(host.RunUntil([&] { return task->Info->BestSite.load() != -1; }, 30))
        << task->Info->OptimizeCount.load() << " " << task->Seconds.load() << " "
        << task->Received.load() << " " << static_cast<int>(task->Status.load());
    std::string logs;
    {
        std::scoped_lock lock(host.Sink.Mutex());
        // The logs are copied under the sink's mutex because the run may still append to them.
        logs = task->Info->Logs[0];
    }
    EXPECT_NE(logs.find("Speed Optimize: Second=1 Url[1]="), std::string::npos) << logs;
    EXPECT_NE(logs.find("Speed Optimize: Second=1 Url[2]="), std::string::npos) << logs;
    EXPECT_EQ(task->Info->BestSite.load(), 0) << "the main address is the faster";
    ASSERT_TRUE(host.RunUntilIdle());
    const TTaskInfo* done = host.Completed.Find(m_nginx.Url("/slow/m.bin"));
    ASSERT_NE(done, nullptr);
    // Logs[1] belongs to the mirror's connection; it must record that the connection ended in
    // favour of the faster address.
    EXPECT_NE(done->Info->Logs[1].find("速度优化，最大速度-地址1"), std::string::npos)
        << "the mirror's connection ended for the faster address: " << done->Info->Logs[1];
    EXPECT_TRUE(ReadFileBytes(File("m.bin")) == data);
}

// AutoSave 50 means a save each 50 KiB, so the 300 KiB file passes about six thresholds. At least
// three saves are required, counting the final one. The first must see Received above 51200 bytes.
TEST_F(SchedulerTest, QueueIsSavedAfterAutoSaveKilobytesAndNotBefore)
{
    // Slow enough (about six seconds) that a loaded machine still sees several thresholds pass
    // between the coalesced data events.
    m_nginx.PutPatternFile("slower/a.bin", 300 * 1024, 8);
    Config.AutoSave = 50;
    TTestHost host;
    TTaskInfo* task = host.Add(m_nginx.Url("/slower/a.bin"), File("a.bin"));
    {
        std::scoped_lock lock(host.Sink.Mutex());
        ASSERT_TRUE(host.Scheduler.StartOrQueueTask(task));
    }
    ASSERT_TRUE(host.RunUntilIdle());
    ASSERT_GE(host.SavedAt.size(), 3u) << "some auto-saves and the one at the end";
    EXPECT_GT(host.SavedAt[0], 50 * 1024) << "the first save comes after 50 KiB, not before";
}

// The second task for an already completed address asks before replacing it. Answer is false, so
// the task stays in the queue marked Complete. After turning Answer on, the completed list still
// has one entry, now pointing at again.bin.
TEST_F(SchedulerTest, ACompletedTaskOfAnAddressAlreadyCompletedAsksFirst)
{
    const std::string data = m_nginx.PutPatternFile("slow/twice.bin", 64 * 1024, 9);
    TTestHost host;
    const std::string url = m_nginx.Url("/slow/twice.bin");
    TTaskInfo* first = host.Add(url, File("twice.bin"));
    {
        std::scoped_lock lock(host.Sink.Mutex());
        ASSERT_TRUE(host.Scheduler.StartOrQueueTask(first));
    }
    ASSERT_TRUE(host.RunUntilIdle());
    ASSERT_EQ(host.Completed.Count(), 1);

    TTaskInfo* again = host.Add(url, File("again.bin"));
    {
        std::scoped_lock lock(host.Sink.Mutex());
        ASSERT_TRUE(host.Scheduler.StartOrQueueTask(again));
    }
    ASSERT_TRUE(host.RunUntilIdle());
    ASSERT_EQ(host.Questions.size(), 1u);
    EXPECT_NE(host.Questions[0].find("警告：已经存在相同的已经完成任务，是否覆盖？"), std::string::npos);
    EXPECT_EQ(host.Queue.IndexOf(again), 0) << "answered no: it stays in the queue";
    EXPECT_EQ(again->Status.load(), TTaskStatus::Complete);

    std::scoped_lock lock(host.Sink.Mutex());
    host.Answer = true;
    // Called directly, as RunUntil would call it for a posted notice.
    EXPECT_TRUE(host.Scheduler.TaskDone(again));
    EXPECT_EQ(host.Queue.Count(), 0);
    ASSERT_EQ(host.Completed.Count(), 1);
    EXPECT_EQ(host.Completed.Items(0)->FileName.Get(), File("again.bin"));
    // A second notice for a task that has already left the queue returns false and changes
    // nothing.
    EXPECT_FALSE(host.Scheduler.TaskDone(again)) << "a notice for a task no longer queued is ignored";
}

// Settings written on the host's thread while workers run never reach the workers: each run has
// its copy (ThreadSanitizer watches this test).
TEST_F(SchedulerTest, SettingsWrittenDuringARunDoNotRaceWithItsWorkers)
{
    // At 48k per connection, the 400 KiB file split over four connections runs for about two
    // seconds. That gives the millisecond writes below time to overlap the workers.
    const std::string data = m_nginx.PutPatternFile("slower/s.bin", 400 * 1024, 10);
    TTestHost host;
    TTaskInfo* task = host.Add(m_nginx.Url("/slower/s.bin"), File("s.bin"), 4);
    {
        std::scoped_lock lock(host.Sink.Mutex());
        ASSERT_TRUE(host.Scheduler.StartOrQueueTask(task));
    }
    // The host's thread writes settings every millisecond while the run goes on.
    int writes = 0;
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < until) {
        {
            std::scoped_lock lock(host.Sink.Mutex());
            // Each write alternates the values, so every pass really changes the settings the run
            // would see if it read them live.
            Config.TimeOut = 5 + writes % 2;
            Config.MaxErrors = 3 + writes % 2;
            Config.HttpAgent = "agent " + std::to_string(writes);
            Config.DefaultPath = m_dir.Path().string() + "/";
            Config.WriteThrough = writes % 2 == 0;
            Config.MinRedownSize = 10 + writes % 2;
            ++writes;
            // The loop ends as soon as the task stops running, checked under the same lock as the
            // writes.
            if (task->Status.load() != TTaskStatus::Running)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(host.RunUntilIdle());
    // More than ten writes shows the writes actually overlapped the run.
    EXPECT_GT(writes, 10);
    EXPECT_EQ(host.Completed.Count(), 1);
    EXPECT_TRUE(ReadFileBytes(File("s.bin")) == data);
}

} // namespace

TEST(SchedulerRemark, TheRemarkOfAFinishedTaskGoesToTheHostAsACopy)
{
    TTempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.File("song.mp3"), "music"));
    TTestHost host;
    // With WriteRemarks off, RequestRemark only records the entry, so the test can check what the
    // scheduler handed over before anything is written.
    host.WriteRemarks = false;
    TTaskInfo* task = host.Add("http://example.com/song.mp3", dir.File("song.mp3"));
    ASSERT_NE(task, nullptr);
    // Set before the scheduler sees the task, so no lock is needed yet.
    task->Comment.Set("好听");
    {
        std::scoped_lock lock(host.Sink.Mutex());
        host.Scheduler.WriteRemark(*task);
    }
    // The host's thread wrote nothing: the entry is the host's to queue.
    EXPECT_FALSE(fs::exists(dir.File(std::string(kRemarkFileName))));
    ASSERT_EQ(host.Remarks.size(), 1u);
    const TRemarkEntry& entry = host.Remarks[0];
    // The entry splits the path: the folder keeps its trailing slash, and the item holds only the
    // file name.
    EXPECT_EQ(entry.Folder, dir.Path().string() + "/");
    EXPECT_EQ(entry.Item.FileName, "song.mp3");
    EXPECT_EQ(entry.Item.URL, "http://example.com/song.mp3");
    EXPECT_EQ(entry.Item.Remark, "好听");

    // A host that keeps the default writes the entry itself, at once.
    host.TSchedulerHost::RequestRemark(entry);
    // The file is read back through TFileMgr on the folder, showing the default RequestRemark
    // wrote the remark for that file name.
    TFileMgr manager;
    manager.SetFolder(dir.Path().string());
    ASSERT_NE(manager.Find("song.mp3"), nullptr);
    EXPECT_EQ(manager.Find("song.mp3")->Remark, "好听");
}
