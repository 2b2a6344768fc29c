#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/event_sink.h"
#include "engine/task_mgr.h"
#include "engine/transfer_meter.h"

class TTaskInfo;
class TTaskThread;

// Drives tasks through the real worker threads the way a host does: a synchronised event sink,
// the transfer meter with a one-second tick, the queue a redirect is checked against, and a
// record of every connection's log lines and end reasons.
class TEngineRun {
public:
    TEngineRun();
    ~TEngineRun();

    TTaskMgr Queue;
    TMutexEventSink Sink;
    TTransferMeter Meter;

    // Adds a task for `urls` (main address first) with `threads` connections per address.
    // `fileName` may be empty (named from the URL into the DefaultPath setting) or a full path.
    TTaskInfo* Add(const std::vector<std::string>& urls, int threads,
                   const std::string& fileName = "");

    // Starts the task as the scheduler does (connection 0 on the main address).
    void Start(TTaskInfo* task);
    // Stops every connection of the task.
    void Stop(TTaskInfo* task);
    // Waits until the task's run has ended (OnTaskEnd raised and every worker gone), ticking the
    // meter once a second. False after `seconds` without an end.
    [[nodiscard]] bool WaitEnd(TTaskInfo* task, int seconds = 60);
    // Start and WaitEnd.
    [[nodiscard]] bool Run(TTaskInfo* task, int seconds = 60);
    // Waits until the task has received at least `bytes`; false after `seconds`.
    [[nodiscard]] bool WaitReceived(TTaskInfo* task, int64_t bytes, int seconds = 30);

    // Every log line of connection `index`, in order, and all of them joined by newlines.
    std::vector<std::string> Logs(int index);
    std::string AllLogs();
    // The reason the connection with `index` gave when it ended ("" when none ended).
    std::string EndReason(int index);
    // The reason connection 0 gave at the end of the last run of the task.
    std::string TaskReason();

private:
    std::mutex m_mutex;  // guards everything below
    std::condition_variable m_changed;
    std::map<int, std::vector<std::string>> m_logs;
    std::string m_taskReason;
    int m_endedRuns = 0;
};

// Sets the settings the engine tests rely on (short time-outs, a small error budget, downloads
// into `folder`) and restores the previous settings when it goes out of scope.
class TEngineSettings {
public:
    explicit TEngineSettings(const std::string& folder);
    ~TEngineSettings();

private:
    struct TSaved;
    TSaved* m_saved;
};
