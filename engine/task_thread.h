#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/url.h"

class TDownSocket;
class TEventSink;
struct TConfig;
class TTaskInfo;
class TTaskMgr;
class TTransferMeter;
struct TTaskInfo2;

// What every connection of a run shares with its host: where events go, the meter of the data
// path, and the queue that a redirect is checked against. Set by the host on connection 0 and
// copied by every connection into the ones it starts.
struct TTaskEvents {
    using TTaskEvent = std::function<void(class TTaskThread* sender, TTaskInfo* task, int index)>;
    using TMessageEvent = std::function<void(class TTaskThread* sender, TTaskInfo* task,
                                             const std::string& text, int index)>;

    TEventSink* Sink = nullptr;      // required: runs every handler below synchronised
    TTransferMeter* Meter = nullptr; // required: per-piece counters and the speed-limit gate
    TTaskMgr* Queue = nullptr;       // optional: the queue a redirected main address must not be in
    // The user named the local file himself: a redirect does not rename it.
    bool KeepFileName = false;
    // The settings of the run, copied when it starts, so that settings written meanwhile (the
    // options dialog, the automation object) never race with the workers. StartTaskRun fills it
    // from the global settings when it is empty.
    std::shared_ptr<const TConfig> Settings;

    TTaskEvent OnThreadStart;
    // Raised after pieces were written, coalesced to a few calls per second per task (the byte
    // counts themselves are kept in the task and the meter). `LastChunk` of the task's state holds
    // the size of the latest piece.
    TTaskEvent OnData;
    TTaskEvent OnThreadEnd;
    TTaskEvent OnTaskEnd;
    TMessageEvent OnMessage;
    // Raised once per run after OnTaskEnd, when the last connection has let go of the task: from
    // the handler on, the task may be freed. (RunActive of the task's state is cleared just
    // before, inside the same synchronised call.) The handler gets no thread: it is ending.
    std::function<void(TTaskInfo* task)> OnRunEnded;
};

// Starts a run of `task` as a host does: clears the connection texts, marks it Running, resets the
// run's per-task values and starts connection 0 on the main address with `events`. The task must
// be in a list (it has its run-time state). Returns connection 0, which owns itself; null when
// its thread could not be created: the task is then Failed and no event will come.
class TTaskThread* StartTaskRun(TTaskInfo* task, const TTaskEvents& events);

// One connection of a running task, in a thread of its own. Connection 0 probes the main address,
// prepares the partial file (the final name followed by "%"), starts the connections of the
// mirror addresses and the extra connections, and after the last connection has ended gives the
// file its final name and raises OnTaskEnd. Every connection fetches ranges of the block table into
// the shared partial file, with retries up to the MaxErrors budget.
//
// Ownership: a started thread frees itself after its end step; from Start() until then it is
// listed in its task's ThreadList, and the host may call Stop() or SetReason() on it only while
// holding that list (ThreadList.ForEach). An object that was never started is the creator's.
class TTaskThread {
public:
    // Live TTaskThread objects in the process.
    static std::atomic<int> LiveWorkers;

    TTaskThread();
    ~TTaskThread();
    TTaskThread(const TTaskThread&) = delete;
    TTaskThread& operator=(const TTaskThread&) = delete;

    // Text of the most recent log line. Worker thread only.
    std::string LastText;
    // The address this connection fetches, and its parts (split with percent-decoding).
    std::string URL;
    TURLRec URLParts;
    // Set by Stop(): the user (or the fastest-address choice) ended the run.
    std::atomic<bool> UserStop{false};
    // Errors met by this connection, compared with MaxErrors; never reset.
    int Errors = 0;
    TTaskInfo* Task = nullptr;
    // Connection index: address index x Threads + k; also its block entry and text slots.
    int Index = 0;
    // True for a connection that asks the server itself (connection 0 and the first connection
    // of each mirror address).
    bool Primary = true;
    TTaskEvents Events;

    void SetURL(const std::string& url);
    // Lists the thread in its task's ThreadList and starts it. Call once, after Task, Events and
    // the URL are set; from then on the thread owns itself. False when the system could not
    // create the thread: it is then unlisted again and still the caller's to free.
    [[nodiscard]] bool Start();
    // Ends the connection as soon as possible: marks a user stop, aborts the current network
    // wait, lets it through the speed gate, and makes every loop end before its next attempt.
    // Any thread.
    void Stop();
    // The same without marking a user stop: the run ends for a reason of its own.
    void Halt();
    [[nodiscard]] bool Terminated() const { return m_terminated.load(); }

    // Why this connection ended. The host may write it before Stop() (fastest-address choice).
    [[nodiscard]] std::string Reason() const;
    void SetReason(const std::string& reason);
    // SetReason for a failure, which the task keeps as its reason when connection 0 has none of
    // its own.
    void Fail(const std::string& reason);

private:
    void ThreadMain();
    void Execute();
    void EndConnection();
    void FinishTask();

    // Life of a connection.
    void CopyLocalFile();
    void SetupConnection();
    [[nodiscard]] std::unique_ptr<TDownSocket> MakeConnection(int scheme);
    void StartMirrors();
    void WaitForMainAddress();
    [[nodiscard]] bool ConnectWithRetry();
    void QueryWithRetry();
    [[nodiscard]] bool CheckRedirect();
    void CheckAnswer();
    [[nodiscard]] bool PrepareFile();
    // Whether this connection fetches from the main address (whose answers the task's
    // validators come from).
    [[nodiscard]] bool OnMainAddress() const;
    // The address this connection fetches from: 0 for the main address, 1-4 for the mirrors.
    [[nodiscard]] int Site() const;
    // Keeps the ETag and Last-Modified (FTP: MDTM) of the answer that starts a download.
    void RememberVersion(const TDownSocket& connection);
    // Ends every connection of the run because the data cannot be trusted to come from one
    // version of the file (`fileChanged`: the main address's validators changed; else the
    // bytes differ): logs it, and connection 0 fails the task and forgets its data.
    void AbandonRun(bool fileChanged);
    void StartSiblings();
    [[nodiscard]] bool TransferWhole();
    // TransferWhole for connection 0, with the run's reason.
    void StreamWhole();
    // Forgets the data of the task: nothing received, no blocks, no kept comparisons. The
    // caller holds the task lock.
    void ForgetData();
    // The task's reason for a failed run.
    [[nodiscard]] std::string FailureReason() const;
    enum class TStreamResult { Done, Retry, Give };
    [[nodiscard]] TStreamResult FetchWhole();
    [[nodiscard]] bool StartOver();
    void RenameAfterRedirect();
    // What names a file the user did not name, for MakeLocalFileName: the name the server gave
    // in the last answer of `connection` (Content-Disposition) when it gave one and the run does
    // not keep the user's names, else the connection's URL path.
    [[nodiscard]] std::string NameSource(TDownSocket& connection) const;
    void RunBlocks();
    // How a request for a range ended: the entry is finished; the server sent an honest part of
    // it (a 206 that ended where it said) and the rest is to be asked for again at once; or
    // the request failed and counts as an error.
    enum class TBlockResult { Done, Again, Failed };
    [[nodiscard]] TBlockResult TransferBlock();
    // Whether an answer on the main address shows that it will not serve this range after all
    // (a whole file for a ranged request, a restarted FTP RETR refused): the run then ends its
    // block connections and connection 0 fetches the file in one stream.
    [[nodiscard]] bool RangeRefusedLate(int64_t from, bool answered);
    void RefuseRanges();
    // Connection 0, once every other connection of a run whose ranges were refused has ended:
    // the blocks are forgotten and the file is fetched from byte 0 in one stream.
    void FetchAgainInOneStream();
    // Reads the `lead` bytes a range answer carries before the range itself (from `at`) and
    // compares them with the partial file (see overlap_check.h).
    enum class TLead { Matches, Differs, Missing };
    [[nodiscard]] TLead ReadLead(int64_t at, int64_t lead);
    // Writes the part `start`..`end` of the block entry from the probe's answer when that held
    // the whole file; false (nothing done) when it did not. `done` says whether the entry is
    // finished.
    [[nodiscard]] bool TakeFromProbe(int64_t start, int64_t end, bool& done);
    // Asks for the data of the connection's URL and range: on the probe's connection when the
    // server kept it (see THttpSocket::KeptAlive), else on a fresh one. A kept connection that
    // brings no answer (the server closed it meanwhile) is replaced by a fresh one once, without
    // counting an error. `connected` is false when no connection could be had (the connect
    // budget is used up, or stopped); the result says whether the request was answered.
    [[nodiscard]] bool RequestOnConnection(bool& connected);

    // Helpers.
    void StartChild(const std::string& url, int index, bool primary);
    void Log(const std::string& text);
    void LogAt(int index, const std::string& text);
    void FireEvent(int kind);
    void NotifyData(bool force);
    void Wait(int seconds);
    [[nodiscard]] bool NextError();
    [[nodiscard]] bool WriteAt(const char* buffer, int64_t count, int64_t offset);
    void SyncIfDue(bool force);
    [[nodiscard]] TTaskInfo2& Info() const;
    [[nodiscard]] const TConfig& Settings() const { return *Events.Settings; }
    [[nodiscard]] int PieceSize() const;
    // PieceSize, with m_buffer made at least that large.
    [[nodiscard]] int PieceBuffer();

    std::atomic<bool> m_terminated{false};
    std::mutex m_stopMutex;               // pairs with m_stopped, for Wait()
    std::condition_variable m_stopped;
    mutable std::mutex m_reasonMutex;  // guards m_reason (the host may write it)
    std::string m_reason;
    std::mutex m_connectionMutex;      // guards replacing m_connection against Stop's Abort
    std::unique_ptr<TDownSocket> m_connection;
    bool m_localCopied = false;        // a file address was copied successfully
    bool m_streamDone = false;         // a single stream delivered the whole file
    bool m_probeAnswered = false;      // the last probe returned success
    bool m_blockActive = false;        // this connection marked its block entry Active
    std::vector<char> m_buffer;
};
