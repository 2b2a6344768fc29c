#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/task_remark.h"
#include "platform/file_ops.h"

// Job file saves that never keep the host thread waiting for the disk.
//
// A save has two halves. The image is taken on the caller's thread, under the list and task
// locks, so that every record is consistent: that is a copy of memory and nothing else. The
// disk work -- flushing the partial files whose data the image claims, writing the job file's
// temporary, flushing it and renaming it into place -- runs on the saver's own thread.
//
// Resume safety rests on one order, kept for every save: the data of a partial file reaches the
// disk before a job file that records its block table does. A job file that claims bytes the
// disk never got would make a resume skip them and leave a hole in the finished file.

// A duplicate of a task's open partial file, taken under the task lock (where the task's own
// handle cannot be closed or reused), so the saver can flush the file later even when the task
// has closed its handle by then. Move-only; closes the duplicate when it ends.
class TDataFileHandle {
public:
    TDataFileHandle() = default;
    ~TDataFileHandle();
    TDataFileHandle(TDataFileHandle&& other) noexcept;
    TDataFileHandle& operator=(TDataFileHandle&& other) noexcept;
    TDataFileHandle(const TDataFileHandle&) = delete;
    TDataFileHandle& operator=(const TDataFileHandle&) = delete;

    // A close-on-exec duplicate of `handle`; empty when `handle` is negative or cannot be
    // duplicated (then there is nothing the saver could flush either).
    [[nodiscard]] static TDataFileHandle Duplicate(TFileHandle handle);

    [[nodiscard]] TFileHandle Get() const { return m_handle; }
    [[nodiscard]] bool Empty() const { return m_handle < 0; }
    // Whether both refer to the same file (device and inode), so flushing one flushes both.
    [[nodiscard]] bool SameFile(const TDataFileHandle& other) const;

private:
    TFileHandle m_handle = kNoFileHandle;
    std::uint64_t m_device = 0;
    std::uint64_t m_inode = 0;
};

// One image of a job file and the partial files whose data it claims.
class TJobSnapshot {
public:
    TJobSnapshot() = default;
    // A moved-from snapshot is empty.
    TJobSnapshot(TJobSnapshot&& other) noexcept;
    TJobSnapshot& operator=(TJobSnapshot&& other) noexcept;
    TJobSnapshot(const TJobSnapshot&) = delete;
    TJobSnapshot& operator=(const TJobSnapshot&) = delete;

    // Room for `size` bytes, not initialised (the image writes every byte); earlier content is
    // lost. Reuses the buffer when it is large enough.
    void Allocate(std::size_t size);
    [[nodiscard]] std::uint8_t* Data() { return m_bytes.get(); }
    [[nodiscard]] std::size_t Size() const { return m_size; }
    [[nodiscard]] std::string_view Bytes() const;

    // Adds a partial file to flush before the job file is written. An empty handle is ignored;
    // one for a file already held is closed at once (the held one flushes the same file).
    void AddDataFile(TDataFileHandle handle);
    // Takes over the data files of `older` (those not held yet), leaving it without any.
    void MergeDataFiles(TJobSnapshot& older);
    [[nodiscard]] const std::vector<TDataFileHandle>& DataFiles() const { return m_dataFiles; }
    // Closes the duplicates.
    void CloseDataFiles() { m_dataFiles.clear(); }
    // Bytes the storage can hold without a new allocation.
    [[nodiscard]] std::size_t Capacity() const { return m_capacity; }
    // Exchanges the storage (bytes, size and capacity) with `other`; the data files stay.
    void SwapStorage(TJobSnapshot& other) noexcept;

private:
    std::unique_ptr<std::uint8_t[]> m_bytes;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
    std::vector<TDataFileHandle> m_dataFiles;
};

// The disk operations of a save. Production code uses the defaults; tests replace them to watch
// the order or to fail on purpose. Both are called on the thread that writes.
struct TJobSaveIo {
    // Makes a file's written data reach the disk; false (errno set) on failure.
    std::function<bool(TFileHandle)> SyncData = SyncFileData;
    // Replaces `path` by the bytes durably with the given permission bits (see
    // ReplaceFileDurably); false on failure, the old file then unchanged.
    std::function<bool(const std::string& path, std::string_view bytes, unsigned mode)>
        ReplaceFile = ReplaceFileDurably;
};

// Permission bits of a job file: the records hold site passwords.
inline constexpr unsigned kJobFileMode = 0600;

// Writes `snapshot` to `path` on the calling thread: flushes its data files, then replaces the
// job file durably (mode 0600), then closes the data files. A data file that cannot be flushed
// (other than on a file system without flushing) leaves the job file untouched, so the old file
// never claims data the disk may not hold. Returns false, with the reason in `*reason` when
// given, when the job file was not written.
[[nodiscard]] bool WriteJobSnapshot(const std::string& path, TJobSnapshot& snapshot,
                                    const TJobSaveIo& io = {}, std::string* reason = nullptr);

// A thread of its own that writes job file snapshots, and the remark entries of finished tasks,
// in the order they were requested.
//
// Requests for one path are carried out one at a time and in request order; a request that
// finds an older one for the same path still waiting replaces it (the newer image wins, the
// partial files of both are flushed), so a burst of saves costs one write. Different paths do
// not wait for each other's coalescing but share the one thread.
//
// Threads: every method but the destructor may be called from any thread. The saver's lock is a
// leaf: a caller may hold list and task locks when it calls in (a list hands
// its snapshot over under its list lock, so two snapshots of one list arrive in the order they
// were taken), and the saver never calls out while holding it.
class TJobSaver {
public:
    // Called on the saver thread after a request failed, with no lock of the saver held: the
    // path and why. It may call Request but must not wait for the saver (WaitIdle, destruction).
    using TFailureHandler = std::function<void(const std::string& path, const std::string& why)>;

    explicit TJobSaver(TFailureHandler onFailure = {}, TJobSaveIo io = {});
    // Carries out every request made before it (unbounded: a host that needs a bounded exit
    // calls WaitIdle with a limit first), then ends the thread.
    ~TJobSaver();
    TJobSaver(const TJobSaver&) = delete;
    TJobSaver& operator=(const TJobSaver&) = delete;

    // Queues `snapshot` to be written to `path` and returns at once. An empty path is ignored.
    void Request(const std::string& path, TJobSnapshot snapshot);
    // Queues the removal of `path` behind the saves already requested for it, replacing one not
    // started yet (its data files are closed unflushed: no job file will claim them). A missing
    // file is no failure. For a job file that must not outlive its download.
    void RequestRemove(const std::string& path);
    // Queues writing `entry` into the remark file of its folder (read, entry replaced or added,
    // file replaced durably; see WriteRemarkEntry), behind every request made before it. Remark
    // requests never replace one another nor a job file request: each is carried out. A failure
    // reaches the failure handler with the remark file's path. An entry without a folder is
    // ignored.
    void RequestRemark(TRemarkEntry entry);

    // An empty snapshot holding kept storage of between `size` and twice `size` bytes, when
    // there is such; else an empty one. Filling storage already written costs no page faults,
    // which for a long queue cost more than the copy itself. Any thread.
    [[nodiscard]] TJobSnapshot RecycledSnapshot(std::size_t size);
    // Has the saver thread allocate and touch storage for an image of `size` bytes, kept for
    // RecycledSnapshot, and returns at once: a host calls it after loading a long list so that
    // the list's first save costs no page faults on the host thread either. The storage of
    // finished saves is kept the same way; at most two buffers are kept (one per list), the
    // larger winning, so a saver holds up to two images beside the ones it is writing.
    void PrepareStorage(std::size_t size);

    // Waits until the saver has nothing queued or in progress (so at least every request made
    // before the call is carried out), at most `limit`. False when the limit passed first.
    // Must not be called from the failure handler.
    [[nodiscard]] bool WaitIdle(std::chrono::milliseconds limit);

    // Job files written, and requests that failed (a job file not written or not removed, a
    // remark entry not written).
    [[nodiscard]] std::uint64_t WrittenCount() const;
    [[nodiscard]] std::uint64_t FailureCount() const;
    // "path: why" of the latest failure; empty when none failed.
    [[nodiscard]] std::string LastFailure() const;

private:
    enum class TKind : std::uint8_t { Write, Remove, Prepare, Remark };
    struct TRequest {
        TKind Kind = TKind::Write;
        // Empty for Prepare; the remark file for Remark.
        std::string Path;
        // For Remark.
        TRemarkEntry Remark;
        // The image to write; for Prepare, the storage being prepared.
        TJobSnapshot Snapshot;
        std::size_t PrepareSize = 0;
    };

    void Queue(TRequest request);
    // Keeps the storage of `used` for later snapshots: in place of a kept buffer of similar
    // size when it is larger, else in a free place, else in place of the smallest kept buffer
    // when larger. Whatever is not kept stays in `used` (with its data files), to be freed by
    // the caller outside the lock. Caller holds m_mutex.
    void KeepSpare(TJobSnapshot& used);
    void Run();
    // Carries out one request; empty on success, else why it failed.
    std::string Execute(TRequest& request);

    const TFailureHandler m_onFailure;
    const TJobSaveIo m_io;

    // Guards every member below. A leaf lock: nothing else is taken while it is held.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;  // a request was queued, or the saver is ending
    std::condition_variable m_idle;  // the queue ran empty with nothing in progress
    std::deque<TRequest> m_queue;
    bool m_busy = false;
    bool m_ending = false;
    std::uint64_t m_written = 0;
    std::uint64_t m_failures = 0;
    std::string m_lastFailure;
    // Storage of finished images, for the next snapshots (see RecycledSnapshot).
    std::vector<TJobSnapshot> m_spares;

    // Started last, so that everything above exists when it runs.
    std::thread m_thread;
};
