/*
 * Runs the download queue for a host: it starts tasks up to MaxTasks or marks them Waiting, and
 * hands each run a set of events whose callbacks come back into this scheduler. It also does the
 * one-second tick, handles the end of a run and moves complete tasks to the completed list. A run
 * is counted in m_runs from just before StartTaskRun until RunEnd, or until a failed start undoes
 * the count. RunEnd posts the task-done notice to the host. The host later calls TaskDone, which
 * leads to MoveToCompleted and WriteRemark outside any worker event.
 */
#include "engine/scheduler.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "engine/event_sink.h"
#include "engine/file_helpers.h"
#include "engine/partial_file.h"
#include "engine/task_info.h"
#include "engine/task_mgr.h"
#include "engine/task_remark.h"
#include "engine/task_runtime.h"
#include "platform/date_time.h"
#include "settings/config.h"

namespace {

// Only ASCII a-z change, so bytes of multi-byte characters pass through untouched.
std::string UpperCase(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The extension of a file name with its dot ("" when there is none).
std::string Extension(const std::string& fileName)
{
    const std::string name = NamePart(fileName);
    // The last dot of the name part counts, so "a.tar.gz" gives ".gz" and "README" gives "".
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

} // namespace

bool ScanFilterMatches(const std::string& fileName, const std::string& filter)
{
    const std::string extension = UpperCase(Extension(fileName));
    // An empty extension, or a bare "." from a name ending in a dot, matches no filter.
    if (extension.size() < 2)
        return false;
    const std::string upper = UpperCase(filter);
    size_t pos = 0;
    // Walks the blank-separated tokens and compares each whole token with the extension. For
    // filter ".exe .zip" and "x.ZIP": the token [0,4) ".EXE" fails, pos becomes 4, the next token
    // runs from 5 to the end, and ".ZIP" matches.
    while (pos < upper.size()) {
        const size_t start = upper.find_first_not_of(" \t", pos);
        if (start == std::string::npos)
            break;
        // find_first_of gives npos for the last token, and min turns that into the string's end.
        const size_t end = std::min(upper.find_first_of(" \t", start), upper.size());
        if (upper.compare(start, end - start, extension) == 0)
            return true;
        pos = end;
    }
    return false;
}

TScheduler::TScheduler(TTaskMgr& queue, TTaskMgr& completed, TEventSink& sink,
                       TSchedulerHost& host)
    : m_queue(queue), m_completed(completed), m_sink(sink), m_host(host)
{
}

TScheduler::~TScheduler() = default;

// ---- starting and stopping ----

bool TScheduler::CanStart(const TTaskInfo& task) const
{
    if (task.Status.load() == TTaskStatus::Running)
        return false;
    // Data of a file whose size is unknown, or a file that is all there, cannot be continued:
    // such a task is restarted from zero by the user.
    const int64_t received = task.Received.load();
    // A fresh task (nothing received) may start even with an unknown size. A partial one needs
    // received below FileSize, so an unknown size (-1) or a full file refuses.
    return received == 0 || received < task.FileSize.load();
}

TTaskEvents TScheduler::MakeEvents()
{
    TTaskEvents events;
    events.Sink = &m_sink;
    events.Meter = &Meter;
    events.Queue = &m_queue;
    // Config is copied into a shared snapshot, so later changes to the settings do not reach this
    // run.
    events.Settings = std::make_shared<const TConfig>(Config);
    events.KeepFileName = KeepFileNames;
    // The callbacks capture this, so the scheduler must outlive every run started with these
    // events.
    events.OnThreadStart = [this](TTaskThread*, TTaskInfo* task, int) { ThreadStarted(task); };
    events.OnData = [this](TTaskThread*, TTaskInfo* task, int) { DataArrived(task); };
    events.OnThreadEnd = [this](TTaskThread*, TTaskInfo*, int) { ThreadEnded(); };
    events.OnTaskEnd = [this](TTaskThread* sender, TTaskInfo* task, int) { TaskEnd(sender, task); };
    events.OnMessage = [this](TTaskThread*, TTaskInfo* task, const std::string& text, int index) {
        Message(task, text, index);
    };
    events.OnRunEnded = [this](TTaskInfo* task) { RunEnd(task); };
    return events;
}

bool TScheduler::StartTask(TTaskInfo* task)
{
    if (Config.UseAutoDial)
        m_host.DialUp();
    if (!task || !task->Info || !CanStart(*task))
        return false;
    task->Info->UserStopping = false;
    {
        // The run is counted before it starts, so WaitRunsEnded cannot see zero while a run is
        // being created. RunEnd decrements the count.
        std::scoped_lock lock(m_runsMutex);
        ++m_runs;
    }
    if (!StartTaskRun(task, MakeEvents())) {
        {
            // A run that never started will not call RunEnd, so the count is undone here and
            // waiters are woken.
            std::scoped_lock lock(m_runsMutex);
            --m_runs;
        }
        m_runsEnded.notify_all();
        m_host.TaskEnded(task, "线程创建失败");
        return false;
    }
    m_host.TaskStatusChanged(task);
    return true;
}

bool TScheduler::StartOrQueueTask(TTaskInfo* task)
{
    if (!task)
        return false;
    if (!CanStart(*task)) {
        // A Waiting task that can no longer start would never leave Waiting, so it is set to
        // Stopped.
        if (task->Status.load() == TTaskStatus::Waiting) {
            task->Status = TTaskStatus::Stopped;
            m_host.TaskStatusChanged(task);
        }
        return false;
    }
    // With a free slot the task starts now; otherwise it waits for StartWaitingTasks after some
    // run ends.
    if (m_queue.CountRunning() < Config.MaxTasks)
        return StartTask(task);
    task->Status = TTaskStatus::Waiting;
    m_host.TaskStatusChanged(task);
    return true;
}

void TScheduler::StartWaitingTasks()
{
    // A start changes no position in the list, so one walk in order offers every Waiting task
    // a slot; once the slots are taken the rest stay Waiting without being looked at again.
    int running = m_queue.CountRunning();
    for (int i = 0; i < m_queue.Count(); ++i) {
        TTaskInfo* task = m_queue.Items(i);
        if (!task || task->Status.load() != TTaskStatus::Waiting)
            continue;
        if (running >= Config.MaxTasks)
            break;
        // The running count is read again after a start; a refused task has become Stopped and the
        // walk goes on.
        if (StartOrQueueTask(task))
            running = m_queue.CountRunning();
    }
}

void TScheduler::StopTask(TTaskInfo* task)
{
    if (!task || !task->Info)
        return;
    if (task->Status.load() == TTaskStatus::Waiting) {
        task->Status = TTaskStatus::Stopped;
        m_host.TaskStatusChanged(task);
        return;
    }
    if (task->Status.load() != TTaskStatus::Running)
        return;
    // Set before the workers stop, so that TaskEnd sees the end as asked for and gives no
    // queue-finished notice.
    task->Info->UserStopping = true;
    task->Info->ThreadList.ForEach([](TTaskThread* thread) { thread->Stop(); }, true);
}

void TScheduler::StopAll(bool asked)
{
    for (int i = 0; i < m_queue.Count(); ++i) {
        TTaskInfo* task = m_queue.Items(i);
        if (!task || !task->Info)
            continue;
        if (task->Status.load() == TTaskStatus::Waiting) {
            task->Status = TTaskStatus::Stopped;
            m_host.TaskStatusChanged(task);
        } else if (task->Info->RunActive.load()) {
            if (asked)
                task->Info->UserStopping = true;
            task->Info->ThreadList.ForEach([](TTaskThread* thread) { thread->Stop(); }, true);
        }
    }
}

// ---- the tick ----

void TScheduler::Tick()
{
    Meter.LimitSpeed = Config.LimitSpeed;
    Meter.MaxSpeed = Config.MaxSpeed;
    // AutoSave is in kilobytes: 512 becomes 524288 bytes.
    Meter.AutoSaveBytes = int64_t(Config.AutoSave) * 1024;
    const int64_t last = Meter.Tick();
    Config.DownloadSum += static_cast<double>(last);  // the bytes ever downloaded, kept in settings
    for (int i = m_queue.Count() - 1; i >= 0; --i) {
        TTaskInfo* task = m_queue.Items(i);
        if (!task || !task->Info || task->Status.load() != TTaskStatus::Running)
            continue;
        auto& info = *task->Info;
        // Elapsed seconds and speeds advance only while data is moving.
        if (!info.Transferring.load())
            continue;
        const int64_t received = task->Received.load();
        const int32_t seconds = task->Seconds.load() + 1;
        task->Seconds = seconds;
        // For example, 3,000,000 bytes over 60 seconds gives an AvgSpeed of 50,000.
        task->AvgSpeed = static_cast<int32_t>(seconds == 0 ? received : received / seconds);
        // The tick runs once a second, so the bytes since the last tick are the bytes per second.
        info.Speed = received - info.LastReceived.load();
        info.LastReceived = received;
        if (Config.SpeedOptimize && info.BestSite.load() == -1 && received > 0) {
            // The equality fires once per task. If fewer than two addresses exist, BestSite stays
            // -1 and the counter moves past OptimizeTime, so it never fires again.
            if (++info.OptimizeCount == Config.OptimizeTime)
                OptimizeMirror(task);
        }
    }
    if (Meter.TakeSaveRequest())
        m_host.SaveQueue();
    m_host.Ticked(last, m_queue.CountActive());
}

void TScheduler::OptimizeMirror(TTaskInfo* task)
{
    const int sites = CountSites(*task);
    if (sites < 2)
        return;
    auto& info = *task->Info;
    const int threads = std::max(1, static_cast<int>(task->Threads));
    int best = 0;
    int64_t max = 0;
    for (int site = 0; site < sites; ++site) {
        int64_t sum = 0;
        // Address s owns the entries s*threads to s*threads+threads-1. With 4 threads, address 1
        // sums entries 4 to 7.
        for (int k = 0; k < threads && site * threads + k < kMaxBlocks; ++k)
            sum += info.ThreadBytes[static_cast<size_t>(site * threads + k)].load();
        // The comparison is strict, so address 0 stays best when no address has delivered more.
        if (sum > max) {
            max = sum;
            best = site;
        }
        char line[128];
        std::snprintf(line, sizeof(line), "Speed Optimize: Second=%d Url[%d]=%lld\r\n",
                      Config.OptimizeTime, site + 1, static_cast<long long>(sum));
        info.Logs[0] += line;
    }
    info.BestSite = best;
    const std::string bestURL = task->URLs[best].Get();
    const std::string reason = "速度优化，最大速度-地址" + std::to_string(best + 1);
    info.ThreadList.ForEach(
        [&](TTaskThread* thread) {
            // A connection's address is known only by its URL text, and every connection not on
            // the best address is stopped with the reason set.
            if (thread->URL != bestURL) {
                thread->SetReason(reason);
                thread->Stop();
            }
        },
        true);
}

// ---- worker events ----

void TScheduler::ThreadStarted(TTaskInfo* task)
{
    m_host.TaskStatusChanged(task);
    m_host.WorkerCount(TTaskThread::LiveWorkers.load());
}

void TScheduler::DataArrived(TTaskInfo* task)
{
    // The save request is also checked here, so an auto-save can happen between ticks.
    if (Meter.TakeSaveRequest())
        m_host.SaveQueue();
    m_host.TaskProgress(task);
}

void TScheduler::ThreadEnded()
{
    // The ending worker still exists while its event runs.
    m_host.WorkerCount(TTaskThread::LiveWorkers.load() - 1);
}

void TScheduler::Message(TTaskInfo* task, const std::string& text, int index)
{
    // An index outside the block table would pass the end of Logs and States.
    if (index < 0 || index >= kMaxBlocks)
        return;
    auto& info = *task->Info;
    info.Logs[static_cast<size_t>(index)] += "\r\n" + DateTimeToText(Now()) + " " + text;
    info.States[static_cast<size_t>(index)] = text;
    m_host.ConnectionText(task, index, text);
}

void TScheduler::TaskEnd(TTaskThread* sender, TTaskInfo* task)
{
    // The lock is recursive because host calls made while it is held may re-enter the scheduler.
    std::scoped_lock lock(m_taskLock);
    const int32_t seconds = task->Seconds.load();
    const TTaskStatus status = task->Status.load();
    // The stored average is 32-bit: a large file copied within a second would wrap negative.
    const auto average = [](int64_t bytesPerSecond) {
        return static_cast<int32_t>(std::clamp<int64_t>(bytesPerSecond, 0, INT32_MAX));
    };
    // With no elapsed second, all received bytes count as one second. A complete task divides
    // FileSize: 10,000,000 bytes over 4 s gives 2,500,000.
    if (seconds == 0)
        task->AvgSpeed = average(task->Received.load());
    else if (status == TTaskStatus::Complete)
        task->AvgSpeed = average(task->FileSize.load() / seconds);
    else
        task->AvgSpeed = average(task->Received.load() / seconds);
    m_host.SaveQueue();
    m_host.TaskEnded(task, sender ? sender->Reason() : std::string());
    // Waiting tasks start before the active count is taken, so a task started here keeps the queue
    // from counting as done.
    StartWaitingTasks();
    const int left = m_queue.CountActive();
    if (status == TTaskStatus::Complete)
        ScanForViruses(*task);
    // Whether this task's own end was asked for: another task's stop says nothing about it.
    const bool asked = task->Info->UserStopping;
    task->Info->UserStopping = false;
    // The notice comes only when the last active task ended on its own.
    if (left == 0 && !asked) {
        if (Config.FinishSound)
            m_host.PlaySound("Stop.wav");
        m_host.QueueDone();
    }
}

void TScheduler::RunEnd(TTaskInfo* task)
{
    {
        std::scoped_lock lock(m_runsMutex);
        // Waiters in WaitRunsEnded are woken after the count drops.
        --m_runs;
    }
    m_runsEnded.notify_all();
    m_host.RunEnded(task);
    // The task-done notice is posted only now, after the run has let go, so TaskDone's RunActive
    // check can pass.
    if (task->Status.load() == TTaskStatus::Complete)
        m_host.PostTaskDone(task);
}

void TScheduler::ScanForViruses(const TTaskInfo& task)
{
    if (!Config.CheckVirus || Config.VirusProgram.empty())
        return;
    const std::string fileName = task.FileName.Get();
    if (!ScanFilterMatches(fileName, Config.VirusFilter))
        return;
    std::vector<std::string> arguments = SplitArguments(Config.VirusArg);
    // The downloaded file's name is passed as the last argument after the configured ones.
    arguments.push_back(fileName);
    m_host.RunProgram(Config.VirusProgram, arguments);
}

int TScheduler::RunsInProgress() const
{
    std::scoped_lock lock(m_runsMutex);
    return m_runs;
}

bool TScheduler::WaitRunsEnded(int timeoutMs)
{
    std::unique_lock lock(m_runsMutex);
    // The predicate guards against spurious wakeups; the result is false when the timeout passes
    // with runs still held.
    return m_runsEnded.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [this] { return m_runs == 0; });
}

// ---- completion ----

bool TScheduler::TaskDone(TTaskInfo* task)
{
    // The queue membership check comes first because a deleted task's pointer may already be
    // freed.
    if (m_queue.IndexOf(task) < 0)
        return false;  // deleted or moved meanwhile: the pointer is not looked at
    if (task->Status.load() != TTaskStatus::Complete || task->Info->RunActive.load())
        return false;
    return MoveToCompleted(task, true);
}

bool TScheduler::MoveToCompleted(TTaskInfo* task, bool ask)
{
    if (!task || m_queue.IndexOf(task) < 0 || task->Info->RunActive.load())
        return false;
    const std::string url = task->URLs[0].Get();
    // Completed tasks are matched by their first address only.
    if (TTaskInfo* old = m_completed.Find(url)) {
        if (ask && !m_host.AskYesNo("警告：已经存在相同的已经完成任务，是否覆盖？\r\r" + url))
            return false;
        std::error_code ec;
        // The error_code form makes a missing file no error and stops remove from throwing.
        std::filesystem::remove(old->FileName.Get() + "%", ec);
        if (!m_completed.Remove(old))
            return false;  // still held by something: leave both lists as they are
        m_host.SaveCompleted();
    }
    std::unique_ptr<TTaskInfo> moved = m_queue.Remove(task);
    if (!moved)
        return false;
    TTaskInfo* done = m_completed.Append(moved);
    if (!done) {
        (void)m_queue.Append(moved);  // never lose the record
        return false;
    }
    // Both lists are saved before the remark is written.
    m_host.SaveQueue();
    m_host.SaveCompleted();
    WriteRemark(*done);
    return true;
}

void TSchedulerHost::RequestRemark(const TRemarkEntry& entry)
{
    (void)WriteRemarkEntry(entry);
}

void TScheduler::WriteRemark(const TTaskInfo& task)
{
    // The view is tried first; only when no view shows the folder is the entry built from the
    // record and handed to the host.
    if (!m_host.AddRemarkToView(task))
        m_host.RequestRemark(MakeTaskRemark(task));
}
