#pragma once

#include <array>
#include <condition_variable>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/overlap_check.h"
#include "engine/task_info.h"
#include "platform/file_ops.h"

// The run-time state of a task in a list: its open partial file, its lock, its live connections,
// the per-connection texts and byte counters, and the values the scheduler keeps per task. It
// lives from the moment the task enters a list until the record that owns it is freed, and is
// never written to a file.

class TTaskThread;

// How the current run transfers the file.
enum class TResumeMode : std::uint8_t {
    Unknown = 0,       // not yet known
    SingleStream = 1,  // the server cannot resume: one connection, no blocks
    Resumable = 2,     // blocks
    MultiSite = 3,     // blocks, and a further address has joined the run
};

// The live connections of a task. It has a lock of its own, never the task lock: the
// user-interface thread walks it while a worker may hold the task lock (suspended by the speed
// limit), and several connections ending at once remove themselves without interfering.
class TThreadList {
public:
    void Add(TTaskThread* thread);
    // Takes `thread` out of the list; false when it was not listed.
    bool Remove(TTaskThread* thread);
    [[nodiscard]] int Count() const;
    [[nodiscard]] bool Contains(TTaskThread* thread) const;
    // Calls `visit` for every listed thread, in the order they were added (or from the last to
    // the first), while holding the list's lock: a thread that removes itself before it frees
    // itself cannot go away during the call. `visit` may not wait for a thread to end.
    void ForEach(const std::function<void(TTaskThread*)>& visit, bool lastToFirst = false) const;
    [[nodiscard]] std::vector<TTaskThread*> Snapshot() const;
    void Clear();
    // Blocks until at most `count` threads are listed (connection 0 waits for the others with
    // count 1, itself). The caller must not hold the list's lock.
    void WaitUntilAtMost(int count) const;

private:
    mutable std::recursive_mutex m_mutex;  // guards m_threads; taken after the task lock if both
    mutable std::condition_variable_any m_changed;  // a thread was removed
    std::vector<TTaskThread*> m_threads;
};

struct TTaskInfo2 {
    // The partial file of the task, shared by all its connections; -1 when not open.
    std::atomic<TFileHandle> FileHandle{kNoFileHandle};
    TThreadList ThreadList;
    // The record that owns this state.
    TTaskInfo* Task = nullptr;
    // The task lock: guards the block table's Start and End, Received and ThreadBytes in block
    // mode, and the preparation of the partial file. Re-entrant. It exists as long as this
    // state does (creating and destroying it per run would race with connections still
    // starting or ending). A task list's lock is taken before it when both are
    // needed (a list save images each record under its lock), so a holder of this lock never
    // calls into a task list.
    std::recursive_mutex Lock;
    // Bytes received by the task during the last second (written by the timer).
    std::atomic<std::int64_t> Speed{0};
    // Received at the last timer tick.
    std::atomic<std::int64_t> LastReceived{0};
    // Byte count of the most recent write of any connection of the task.
    std::atomic<std::int32_t> LastChunk{0};
    // Seconds counted towards the fastest-address choice.
    std::atomic<std::int32_t> OptimizeCount{0};
    // Address index chosen as the fastest; -1 while none is chosen.
    std::atomic<std::int32_t> BestSite{-1};
    // Set when a connection starts receiving file data; cleared at the end of the run.
    std::atomic<bool> Transferring{false};
    std::atomic<TResumeMode> ResumeMode{TResumeMode::Unknown};
    // Log text and last status text of each connection index. Host thread only (the
    // synchronised event handlers and the timer).
    std::array<std::string, kMaxBlocks> Logs;
    std::array<std::string, kMaxBlocks> States;
    // Bytes written by each connection index during the current run.
    std::array<std::atomic<std::int64_t>, kMaxBlocks> ThreadBytes{};
    // Bytes of its range each connection has received but not written yet (waiting in its
    // socket): a split of that range keeps clear of them, so they are not fetched twice.
    std::array<std::atomic<std::int64_t>, kMaxBlocks> InFlight{};
    // When the data event last reached the host (steady clock, ms): the event is coalesced to a
    // few per second per task, the byte counts themselves are always current.
    std::atomic<std::int64_t> DataEventAt{0};
    // Bytes written to the partial file since it was last flushed to the disk, when that was
    // (steady clock, ms), and whether a connection is flushing it now.
    std::atomic<std::int64_t> UnsyncedBytes{0};
    std::atomic<std::int64_t> SyncedAt{0};
    std::atomic<bool> Syncing{false};
    // Bytes servers sent ahead of their ranges, still to compare with what other connections
    // write there (see overlap_check.h). Guarded by Lock; emptied at the start of a run.
    std::vector<TOverlapCheck> OverlapChecks;
    // Set when the data of the run proved to come from another version of the file than the
    // data on disk: the run ends and the download starts again from byte 0 next time.
    std::atomic<bool> DataMismatch{false};
    // With DataMismatch: the main address answered for another version of the file.
    std::atomic<bool> ServerFileChanged{false};
    // Set when a server that said it gives ranges will not serve one after all (an answer with
    // the whole file to a range of a file whose validators still match, a restarted FTP RETR
    // refused): the block run ends, and connection 0 fetches the file again in one stream.
    std::atomic<bool> RangesRefused{false};
    // Whether the main address's Last-Modified is a strong validator for this run: its answer's
    // Date is well past it, so the file was not written within the same moment (RFC 9110
    // 8.8.2.2; servers honour such a date in If-Range only then).
    std::atomic<bool> ModifiedStrong{false};
    // Why the latest connection of the run that gave up or failed a request did so; the task's
    // reason when connection 0 has none of its own. Guarded by Lock.
    std::string LastFailure;
    // Set once the main address's first connection has prepared the file or given up; the
    // mirrors' first connections wait for it so that the main address decides the size.
    std::atomic<bool> MainAnswered{false};
    // Wakes the connections that wait for MainAnswered (or for their stop). Taken alone.
    std::mutex RunMutex;
    std::condition_variable RunChanged;
    // Set by a user's stop of this task, read and cleared when its run ends: tells the host
    // that the end was asked for (no queue-finished notice). Host thread only.
    bool UserStopping = false;
    // True from the start of a run until its last connection has let go of the task (after
    // OnTaskEnd, when the run-ended event is raised). A task list never frees a task while it is
    // set.
    std::atomic<bool> RunActive{false};
    // Set by a host whose user named the file (the console's -o): a complete download replaces
    // a file of that name instead of taking a fresh name beside it. Set before the run starts.
    std::atomic<bool> ReplaceFileAtFinish{false};

    // MainAnswered := true, waking the waiters.
    void SetMainAnswered();
    // Wakes the waiters so that they look at their stop flags.
    void WakeWaiters();

    TTaskInfo2() = default;
    // Closes a partial file still open.
    ~TTaskInfo2();
    TTaskInfo2(const TTaskInfo2&) = delete;
    TTaskInfo2& operator=(const TTaskInfo2&) = delete;
};

// The initial values: no file, an empty thread list, Speed, LastReceived, LastChunk and
// OptimizeCount 0, BestSite -1, not transferring, resume mode unknown, empty texts, zero bytes.
// Leaves Task.
void InitTaskInfo2(TTaskInfo2& info);
// Closes FileHandle if it is open and empties ThreadList (the threads themselves are not
// touched). The lock stays usable.
void FreeTaskInfo2(TTaskInfo2& info);
// All 128 Logs and States := empty. Does not touch the block table.
void ClearThreadTexts(TTaskInfo2& info);
// All 128 ThreadBytes := 0.
void ClearThreadBytes(TTaskInfo2& info);
// Appends `thread` to ThreadList (under the list's own lock).
void RegisterThread(TTaskThread* thread, TTaskInfo2& info);
// Takes `thread` out of ThreadList; false when it was not listed.
bool UnregisterThread(TTaskThread* thread, TTaskInfo2& info);
