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
#include "engine/job_saver.h"
#include "engine/scheduler.h"
#include "engine/task_mgr.h"


// The console host of the download engine: it queues the tasks of one command line, starts at
// most MaxTasks of them at once, keeps each unfinished task in a job file beside its file
// ("<file>.job") so that a later run with the same command resumes it, shows progress, and
// stops cleanly on request.
class TConsoleRunner : public TSchedulerHost {
public:
    explicit TConsoleRunner(const TCliOptions& options);
    ~TConsoleRunner() override;
    TConsoleRunner(const TConsoleRunner&) = delete;
    TConsoleRunner& operator=(const TConsoleRunner&) = delete;

    // Runs every task to its end. Returns the exit status: 0 when every task is complete, 1
    // when one failed, 2 for bad input, 130 after a stop request.
    int Run();

    // Asks the run to stop: the tasks are stopped, their progress saved. Async-signal-safe.
    void RequestStop() { m_stopRequested = true; }

    // The scheduler's host: job files beside the files, messages and the progress view.
    void SaveQueue() override;
    void PostTaskDone(TTaskInfo* task) override;
    void TaskEnded(TTaskInfo* task, const std::string& reason) override;
    void RunEnded(TTaskInfo* task) override;
    void Ticked(int64_t lastSecondBytes, int activeTasks) override;

private:
    struct TTaskState {
        std::string Reason;
        int64_t SavedReceived = -1;
        int64_t SavedAtMs = 0;
        // The task's job file, once known: the one it was resumed from, the one of the file
        // -o names, or the one of the file's name when the partial file was made.
        std::string JobPath;
        bool Ended = false;
    };

    [[nodiscard]] bool PrepareTasks();
    void SaveProgress(bool force);
    void StopAll();
    void WaitWorkersGone() const;
    [[nodiscard]] int ExitStatus() const;

    TCliOptions m_options;
    TJobSaver m_saver;            // writes the job files; finishes pending ones when it ends
    TMutexEventSink m_sink;       // serialises the event handlers and this runner's own work
    TTaskMgr m_queue;
    TTaskMgr m_completed;         // stays empty: finished tasks leave no record here
    TScheduler m_scheduler{m_queue, m_completed, m_sink, *this};
    std::map<const TTaskInfo*, TTaskState> m_states;
    TProgressView m_view;
    std::atomic<bool> m_stopRequested{false};
    std::mutex m_wakeMutex;             // pairs with m_wake
    std::condition_variable m_wake;     // a run ended: look at the queue now
    bool m_stopped = false;
};
