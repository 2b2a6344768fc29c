#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/task_thread.h"
#include "engine/transfer_meter.h"

class TEventSink;
class TTaskInfo;
class TTaskMgr;
struct TRemarkEntry;

// What only a host can do for the scheduler: save, ask, play a sound, start a program, refresh
// its views. Every call comes on the host's thread or inside a synchronised worker event (which
// the host's event sink serialises with its own work), never two at once.
class TSchedulerHost {
public:
    virtual ~TSchedulerHost() = default;

    // Save the queue now: after a run ended, after AutoSave kilobytes arrived, after a move to
    // the completed list. And the completed list, after a move to it.
    virtual void SaveQueue() = 0;
    virtual void SaveCompleted() {}
    // A complete task is to move to the completed list. Called once its run has let go of the
    // task; the host calls TScheduler::TaskDone(task) when it gets round to it (the window posts
    // it to its message loop), so the move never happens inside a worker event.
    virtual void PostTaskDone(TTaskInfo* task) = 0;

    // A run of `task` ended with its final status; `reason` is why connection 0 ended.
    virtual void TaskEnded(TTaskInfo* /*task*/, const std::string& /*reason*/) {}
    // The run of `task` has let go of it: from now on it may be freed.
    virtual void RunEnded(TTaskInfo* /*task*/) {}
    // No task is Running or Waiting after a run that ended without a user's stop.
    virtual void QueueDone() {}
    // The status of `task` changed outside a run (Waiting, Stopped, Running at start).
    virtual void TaskStatusChanged(TTaskInfo* /*task*/) {}
    // Bytes of `task` arrived (a few times a second at most).
    virtual void TaskProgress(TTaskInfo* /*task*/) {}
    // A connection of `task` logged `text` (already added to its log and status texts).
    virtual void ConnectionText(TTaskInfo* /*task*/, int /*index*/, const std::string& /*text*/) {}
    // The number of worker threads alive.
    virtual void WorkerCount(int /*count*/) {}
    // The end of a one-second tick: the bytes of the second that ended and the tasks Running or
    // Waiting; per-task speeds are in their run-time state.
    virtual void Ticked(std::int64_t /*lastSecondBytes*/, int /*activeTasks*/) {}

    // A yes/no question to the user; false unless answered yes.
    virtual bool AskYesNo(const std::string& /*question*/) { return false; }
    // Plays a sound file of the program folder without waiting for it.
    virtual void PlaySound(const std::string& /*fileName*/) {}
    // Starts `program` with `arguments` (no shell) without waiting for it.
    virtual void RunProgram(const std::string& /*program*/,
                            const std::vector<std::string>& /*arguments*/) {}
    // Asks the system to go online before a task starts (the automatic dial-up setting).
    virtual void DialUp() {}
    // Gives the remark of a finished task to the view showing its folder; false when no view
    // shows it (the scheduler then writes the folder's remark file itself).
    virtual bool AddRemarkToView(const TTaskInfo& /*task*/) { return false; }
    // Writes `entry` (copied from a finished task) into its folder's remark file. The default
    // writes it at once on the calling thread, the outcome ignored: for a host without a thread
    // for the disk. A host whose thread must never wait for a flush hands it to its job saver
    // (TJobSaver::RequestRemark), behind the job file saves it requested before.
    virtual void RequestRemark(const TRemarkEntry& entry);
};

// Whether the virus scanner looks at `fileName`: its extension (with the dot, letter case
// ignored) is one of the blank-separated extensions of `filter`. A file without an extension is
// in no filter, and ".EX" is not ".EXE".
[[nodiscard]] bool ScanFilterMatches(const std::string& fileName, const std::string& filter);

// The download queue's rules, below any window: starting and queueing tasks within MaxTasks, the
// one-second tick (speeds, elapsed time, the speed limit, the fastest mirror, auto-save), the
// five worker events, the end of a run (saves, waiting tasks, virus scan, the queue-finished
// notice) and the move of a finished task to the completed list with its remark.
//
// Threads: every call on the host's thread, serialised with the worker events by the host's
// event sink (a handler of a worker event never runs beside another call). The settings are read
// on that thread; each run gets a copy of them when it starts.
class TScheduler {
public:
    TScheduler(TTaskMgr& queue, TTaskMgr& completed, TEventSink& sink, TSchedulerHost& host);
    ~TScheduler();
    TScheduler(const TScheduler&) = delete;
    TScheduler& operator=(const TScheduler&) = delete;

    // The per-piece counters and the speed-limit gate of every run.
    TTransferMeter Meter;
    // The local names were chosen by the user: redirects do not rename the files.
    bool KeepFileNames = false;

    // Starts `task` when fewer than MaxTasks tasks run, else marks it Waiting. A task that could
    // not start (complete, or data of an unknown size) is left as it is, except that a Waiting
    // one becomes Stopped: it would otherwise wait for ever. True when it started or waits.
    bool StartOrQueueTask(TTaskInfo* task);
    // Starts the first connection of `task`. False when it runs already, cannot start (see
    // StartOrQueueTask), or its thread could not be created (it is then Failed).
    bool StartTask(TTaskInfo* task);
    // Offers every Waiting task a start, in queue order.
    void StartWaitingTasks();
    // The user's stop of one task: a Waiting task becomes Stopped; a running one is stopped and
    // its end is known to be asked for (no queue-finished notice for it).
    void StopTask(TTaskInfo* task);
    // Stops every task (stop all, exit). With `asked`, each running task's end counts as asked
    // for, as at exit.
    void StopAll(bool asked);

    // The one-second tick.
    void Tick();
    // Keeps the connections of the address that delivered the most bytes and stops the others.
    void OptimizeMirror(TTaskInfo* task);

    // The posted task-done notice: moves `task` to the completed list, asking before it replaces
    // a completed task of the same address. Ignored (false) unless `task` is still in the queue,
    // Complete and no longer held by a run.
    bool TaskDone(TTaskInfo* task);
    // Moves a complete task to the completed list (see TaskDone) and writes its remark. With
    // `ask`, a completed task of the same address is replaced only when the user says yes.
    bool MoveToCompleted(TTaskInfo* task, bool ask);
    // Records the remark of a finished task: through the view showing its folder, else by the
    // host's RequestRemark with the entry copied from the record now.
    void WriteRemark(const TTaskInfo& task);

    // Runs that have not let go of their task yet.
    [[nodiscard]] int RunsInProgress() const;
    // Blocks until no run holds a task, or `timeoutMs` passed; true when none does. Not for a
    // thread that delivers the worker events (a GUI thread): the runs could not end.
    [[nodiscard]] bool WaitRunsEnded(int timeoutMs);

private:
    [[nodiscard]] bool CanStart(const TTaskInfo& task) const;
    [[nodiscard]] TTaskEvents MakeEvents();
    void ThreadStarted(TTaskInfo* task);
    void DataArrived(TTaskInfo* task);
    void ThreadEnded();
    void TaskEnd(TTaskThread* sender, TTaskInfo* task);
    void Message(TTaskInfo* task, const std::string& text, int index);
    void RunEnd(TTaskInfo* task);
    void ScanForViruses(const TTaskInfo& task);

    TTaskMgr& m_queue;
    TTaskMgr& m_completed;
    TEventSink& m_sink;
    TSchedulerHost& m_host;
    std::recursive_mutex m_taskLock;      // held for a whole task-end event; before a list lock
    mutable std::mutex m_runsMutex;       // guards m_runs; pairs with m_runsEnded
    std::condition_variable m_runsEnded;
    int m_runs = 0;
};
