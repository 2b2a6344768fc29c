#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "cli/cli_options.h"
#include "cli/progress_view.h"
#include "engine/event_sink.h"
#include "engine/task_mgr.h"
#include "engine/transfer_meter.h"

class TTaskThread;

// The console host of the download engine: it queues the tasks of one command line, starts at
// most MaxTasks of them at once, keeps each unfinished task in a job file beside its file
// ("<file>.job") so that a later run with the same command resumes it, shows progress, and
// stops cleanly on request.
class TConsoleRunner {
public:
    explicit TConsoleRunner(const TCliOptions& options);
    ~TConsoleRunner();
    TConsoleRunner(const TConsoleRunner&) = delete;
    TConsoleRunner& operator=(const TConsoleRunner&) = delete;

    // Runs every task to its end. Returns the exit status: 0 when every task is complete, 1
    // when one failed, 2 for bad input, 130 after a stop request.
    int Run();

    // Asks the run to stop: the tasks are stopped, their progress saved. Async-signal-safe.
    void RequestStop() { m_stopRequested = true; }

private:
    struct TTaskState {
        std::string Reason;
        int64_t SavedReceived = -1;
        int64_t SavedAtMs = 0;
        bool Ended = false;
    };

    [[nodiscard]] bool PrepareTasks();
    void StartTask(TTaskInfo* task);
    void StartWaitingTasks();
    void TaskEnded(const std::string& reason, TTaskInfo* task);
    void Tick();
    void SaveProgress(bool force);
    void StopAll();
    [[nodiscard]] bool AnyActive() const;
    void WaitWorkersGone() const;
    [[nodiscard]] int ExitStatus() const;

    TCliOptions m_options;
    TMutexEventSink m_sink;       // serialises the event handlers and this runner's own work
    TTransferMeter m_meter;
    TTaskMgr m_queue;
    std::map<const TTaskInfo*, TTaskState> m_states;
    TProgressView m_view;
    std::atomic<bool> m_stopRequested{false};
    std::mutex m_wakeMutex;             // pairs with m_wake
    std::condition_variable m_wake;     // a task ended: look at the queue now
    bool m_stopped = false;
    bool m_keepFileName = false;        // -o named the file: redirects do not rename it
};
