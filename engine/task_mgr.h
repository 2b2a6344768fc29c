#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/task_info.h"

class TJobSaver;
class TJobSnapshot;

// An ordered, locked list of task records and the job file that stores it. The program keeps
// two: the download queue ("QuillMoth.job") and the completed downloads ("Recycle.job").
//
// A record in a list is a heap object owned by the list, with its run-time state (`Info`). A
// task's identity within a list is its main address URLs[0], compared as exact bytes (letter
// case matters); a list never holds two tasks with the same main address.
//
// A task in use is never freed or handed out: while a run holds it (`Info->RunActive`) or a
// connection is still listed in `Info->ThreadList`, its workers use the record, so Remove,
// RemoveByURL and Clear leave it in the list. The host frees a task once it has learnt that the
// run's last connection has let go of it.
//
// Job file: the stored records (6716 bytes each) one after another in list order; no header,
// count or trailer. An empty list is an empty file.
//
// Threads: every operation may be called from any thread; each takes the list lock for its
// whole work. Workers call only Find. The records themselves are not guarded by the list lock:
// a pointer obtained from Items or Find is used under the record's own rules, and stays valid
// only while the caller keeps the task in the list (the user-interface thread is the only one
// that removes or frees tasks).
//
// Lock order: the list lock, then a task lock (a save takes each task's lock for the image of
// its record), then a thread list's lock; a job saver's lock is a leaf taken under any of them.
// So a worker that holds its task lock never calls into a task list.
// Told of every change of a list's membership, by the thread that makes it, with the list lock
// held: a view of the list keeps its rows in step whoever changes the list. The calls come in
// pairs around the change; between them the list must not be read.
class TTaskListListener {
public:
    virtual ~TTaskListListener() = default;
    // A task is appended at position `index` (the old count).
    virtual void TaskInserting(int index) = 0;
    virtual void TaskInserted() = 0;
    // The task at `index` is taken out.
    virtual void TaskRemoving(int index) = 0;
    virtual void TaskRemoved() = 0;
    // The list is replaced or emptied as a whole.
    virtual void ListResetting() = 0;
    virtual void ListReset() = 0;
};

class TTaskMgr {
public:
    // Name of the job file last loaded; the target of Save. Empty until LoadFromFile.
    // User-interface thread only.
    std::string JobFile;

    TTaskMgr() = default;
    // Frees every task without a live run. A task whose run is still alive is left allocated
    // (leaked): a run outliving its list is a bug of the host, and freeing the record under its
    // workers would crash them.
    ~TTaskMgr();
    TTaskMgr(const TTaskMgr&) = delete;
    TTaskMgr& operator=(const TTaskMgr&) = delete;

    // Holds the list lock (re-entrant) until the returned guard ends, so that a caller can make
    // several operations one step (for example a walk over Items).
    [[nodiscard]] std::unique_lock<std::recursive_mutex> Lock() const;

    [[nodiscard]] int Count() const;
    // The task at position i (0-based); nullptr outside the list.
    [[nodiscard]] TTaskInfo* Items(int i) const;
    // Position of `task` in the list, -1 when it is not in it.
    [[nodiscard]] int IndexOf(const TTaskInfo* task) const;
    // The first task whose main address is exactly `url` (compared in the stored code page).
    [[nodiscard]] TTaskInfo* Find(std::string_view url) const;

    // Adds a heap copy of `record` with a fresh run-time state (no ListItem). nullptr, and
    // nothing added, when a task with the same main address is listed.
    TTaskInfo* Add(const TTaskInfo& record);
    // Adds the heap task itself, with its run-time state (one is made if it has none). On
    // success the list takes ownership (`task` becomes empty) and the task is returned; when
    // the main address is already listed, nullptr and `task` still owns it.
    TTaskInfo* Append(std::unique_ptr<TTaskInfo>& task);
    // Takes the task found by Find(url) out of the list and hands it to the caller, with its
    // run-time state; nullptr when there is none, or when it is in use (see IsTaskInUse): it
    // then stays listed.
    std::unique_ptr<TTaskInfo> RemoveByURL(std::string_view url);
    // Takes `task` out of the list and hands it to the caller; nullptr when it was not in it,
    // or when it is in use (it then stays listed).
    std::unique_ptr<TTaskInfo> Remove(const TTaskInfo* task);

    // Whether a run still holds `task`: RunActive is set or a connection is still listed.
    [[nodiscard]] static bool IsTaskInUse(const TTaskInfo& task);

    // Tasks with Status Running.
    [[nodiscard]] int CountRunning() const;
    // Tasks with Status Running or Waiting.
    [[nodiscard]] int CountActive() const;

    // Frees every task not in use with its run-time state (closing a partial file left open)
    // and takes it out of the list. Tasks in use stay listed, in their order. False when it
    // kept any.
    bool Clear();

    // Replaces the list by the tasks of the job file `name` and remembers the name (tasks in
    // use survive the Clear it starts with, and records repeating their addresses are
    // dropped). Each record:
    // is made safe to run first (RepairLoadedRecord: out-of-range numbers are clamped, or the
    // download is taken as not begun when its sizes or block table cannot be trusted);
    // Running and Waiting become Stopped; a bare FileName gets the DefaultPath setting in front
    // (cut to 260 bytes); every Active byte becomes 0; a main address repeated in the file is
    // dropped. A missing file is no error (the list stays empty). Returns false on a read error
    // or a last record shorter than 6716 bytes; the whole records before it stay in the list.
    [[nodiscard]] bool LoadFromFile(const std::string& name);
    // Writes the list to the job file `name`, in list order, records as they are in memory,
    // each taken under its task lock so that its block table is consistent.
    // The file is replaced as a whole (a temporary file flushed to the disk and renamed over
    // it, permissions 0600), so a failure or a crash leaves the old file intact. With the
    // WriteThrough setting, the partial files of the tasks are flushed to the disk after the
    // records are taken and before the job file is written, so a saved block table never
    // claims data the disk does not hold; a partial file that fails to flush leaves the old
    // job file in place. An empty name writes nothing and is no error. All on the calling
    // thread; false when the file was not written.
    [[nodiscard]] bool SaveToFile(const std::string& name) const;
    // SaveToFile(JobFile); nothing (and true) when JobFile is empty.
    [[nodiscard]] bool Save() const;

    // The image SaveToFile writes (TJobSnapshot: engine/job_saver.h), taken on the calling
    // thread under the list lock and each task's lock: the records in list order and, with the
    // WriteThrough setting, duplicates of the tasks' open partial files. Costs a copy of the
    // records; no disk work.
    [[nodiscard]] TJobSnapshot Snapshot() const;
    // The save of SaveToFile without its disk work: takes the Snapshot and hands it to `saver`,
    // which writes it to `name` on its own thread (same order, same replacement rules), and
    // returns at once. Snapshots of this list reach the saver in the order they were taken. An
    // empty name does nothing. A failed write is reported by the saver. A SaveToFile of the
    // same file is not ordered with the saver's writes: call the saver's WaitIdle before it.
    void RequestSaveTo(TJobSaver& saver, const std::string& name) const;
    // RequestSaveTo(saver, JobFile); nothing when JobFile is empty.
    void RequestSave(TJobSaver& saver) const;

    // The one listener of the list's changes (nullptr: none). It must outlive its use.
    void SetListener(TTaskListListener* listener);

private:
    // Position of the first task with main address `storedUrl`, or -1. Caller holds ListLock.
    int IndexOfURL(std::string_view storedUrl) const;
    // Snapshot into `snapshot`. Caller holds ListLock.
    void TakeSnapshot(TJobSnapshot& snapshot) const;

    // Guards TaskList. Re-entrant. Taken before a task lock when both are held.
    mutable std::recursive_mutex ListLock;
    std::vector<std::unique_ptr<TTaskInfo>> TaskList;
    TTaskListListener* m_listener = nullptr;
};
