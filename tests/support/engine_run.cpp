/*
 * Test harness around the engine's task runs. TEngineRun owns a queue, an event sink and a
 * transfer meter. It creates tasks and starts them with callbacks that record each connection's
 * messages and the run's end reason. It then polls until a task ends or reaches a byte count,
 * ticking the meter as it waits. The callbacks run from the engine and share m_logs and
 * m_taskReason with the test thread under m_mutex. TEngineSettings overrides global Config values
 * for a test and restores the copy taken when it was built.
 */
#include "tests/support/engine_run.h"

#include <chrono>
#include <thread>

#include "engine/task_info.h"
#include "engine/task_runtime.h"
#include "engine/task_thread.h"
#include "settings/config.h"
#include "platform/paths.h"

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

TEngineRun::TEngineRun() = default;

TEngineRun::~TEngineRun()
{
    // Never leave workers running into the next test.
    for (int i = 0; i < Queue.Count(); ++i)
        Stop(Queue.Items(i));
    // After asking every queued task to stop, the destructor waits up to 30 s, polling every 50
    // ms, for the live worker count to reach zero. The callbacks capture `this`, so workers must
    // not outlive the object.
    auto until = Clock::now() + std::chrono::seconds(30);
    while (TTaskThread::LiveWorkers.load() > 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TTaskInfo* TEngineRun::Add(const std::vector<std::string>& urls, int threads,
                           const std::string& fileName)
{
    TTaskInfo record;
    InitTask(record);
    // URLs beyond kMaxSites are dropped without notice.
    for (size_t i = 0; i < urls.size() && i < kMaxSites; ++i)
        SetURLField(record.URLs[i], urls[i]);
    record.Threads = threads;
    if (!fileName.empty())
        SetFileNameField(record, fileName);
    return Queue.Add(record);
}

void TEngineRun::Start(TTaskInfo* task)
{
    {
        std::scoped_lock lock(m_mutex);
        // The reason is cleared before the run, so TaskReason reports only the end of this run.
        m_taskReason.clear();
    }
    TTaskEvents events;
    events.Sink = &Sink;
    events.Meter = &Meter;
    events.Queue = &Queue;
    events.OnMessage = [this](TTaskThread*, TTaskInfo*, const std::string& text, int index) {
        std::scoped_lock lock(m_mutex);
        m_logs[index].push_back(text);
    };
    // Keeps the ending sender's reason, counts the run and wakes any waiter on m_changed, all
    // under m_mutex.
    events.OnTaskEnd = [this](TTaskThread* sender, TTaskInfo*, int) {
        std::scoped_lock lock(m_mutex);
        m_taskReason = sender->Reason();
        ++m_endedRuns;
        m_changed.notify_all();
    };
    (void)StartTaskRun(task, events);
}

void TEngineRun::Stop(TTaskInfo* task)
{
    // The thread list is walked under the sink's mutex, the same lock that the meter ticks take.
    std::scoped_lock lock(Sink.Mutex());
    task->Info->ThreadList.ForEach([](TTaskThread* thread) { thread->Stop(); });
}

bool TEngineRun::WaitEnd(TTaskInfo* task, int seconds)
{
    auto until = Clock::now() + std::chrono::seconds(seconds);
    auto nextTick = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (Clock::now() >= nextTick) {
            // The next tick moves forward by exactly one second, so ticks do not drift with the 20
            // ms sleeps.
            nextTick += std::chrono::seconds(1);
            std::scoped_lock lock(Sink.Mutex());
            (void)Meter.Tick();
        }
        const auto status = task->Status.load();
        // The run counts as ended once the status has left Running and no worker thread is listed.
        if (status != TTaskStatus::Running && task->Info->ThreadList.Count() == 0)
            return true;
    }
    return false;
}

bool TEngineRun::Run(TTaskInfo* task, int seconds)
{
    Start(task);
    return WaitEnd(task, seconds);
}

bool TEngineRun::WaitReceived(TTaskInfo* task, int64_t bytes, int seconds)
{
    auto until = Clock::now() + std::chrono::seconds(seconds);
    auto nextTick = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < until) {
        // The count is checked before sleeping, so a total already reached returns at once.
        if (task->Received.load() >= bytes)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (Clock::now() >= nextTick) {
            nextTick += std::chrono::seconds(1);
            std::scoped_lock lock(Sink.Mutex());
            (void)Meter.Tick();
        }
    }
    return false;
}

std::vector<std::string> TEngineRun::Logs(int index)
{
    std::scoped_lock lock(m_mutex);
    // Returns a copy. An index that was never logged gives an empty list and adds an empty entry
    // to the map.
    return m_logs[index];
}

std::string TEngineRun::AllLogs()
{
    std::scoped_lock lock(m_mutex);
    std::string all;
    for (const auto& [index, lines] : m_logs)
        for (const auto& line : lines)
            all += "[" + std::to_string(index) + "] " + line + "\n";
    return all;
}

std::string TEngineRun::EndReason(int index)
{
    const std::string prefix = "线程终止！";
    // Logs takes the lock itself, so this loop works on a copy without holding m_mutex.
    for (const auto& line : Logs(index))
        if (line.rfind(prefix, 0) == 0)
            return line.substr(prefix.size());
    return {};
}

std::string TEngineRun::TaskReason()
{
    std::scoped_lock lock(m_mutex);
    return m_taskReason;
}

struct TEngineSettings::TSaved {
    TConfig config;
};

// m_saved copies Config in the initializer, before the body changes it, so the destructor brings
// back the values that were in force before.
TEngineSettings::TEngineSettings(const std::string& folder) : m_saved(new TSaved{Config})
{
    Config.TimeOut = 5;
    Config.MaxErrors = 3;
    Config.MinRedownSize = 10;
    Config.WriteThrough = true;
    Config.Last99s = 5;
    Config.HttpCheck = false;
    Config.FtpCheck = false;
    Config.DefaultPath = WithTrailingSlash(folder);
}

TEngineSettings::~TEngineSettings()
{
    // Restores the whole Config, including any changes a test made after construction.
    Config = m_saved->config;
    delete m_saved;
}
