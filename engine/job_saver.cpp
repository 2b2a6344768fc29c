/*
 * Saves job files on one background thread. A caller builds a TJobSnapshot (the encoded image plus
 * duplicated handles of the partial data files it describes) and passes it to Request. Run takes
 * requests in queue order: it flushes the data files, then replaces the job file. A newer request
 * for the same path replaces the one still waiting and keeps its data-file handles. The storage of
 * finished and replaced images is kept as spares, which RecycledSnapshot hands out for the next
 * image of similar size. One mutex guards the queue, the spares and the counters; remove, remark
 * and prepare requests share the same queue.
 */
#include "engine/job_saver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

#include "net/error_log.h"

namespace {
// Storage of finished images kept for the next snapshots: one per list the program saves.
constexpr std::size_t kMaxSpares = 2;

// Whether storage of one capacity would be handed out for images of the other's size.
bool SimilarSize(std::size_t a, std::size_t b)
{
    // Example: 100 and 60 are similar (50 <= 60), while 100 and 40 are not (50 > 40).
    return std::max(a, b) / 2 <= std::min(a, b);
}
} // namespace

TDataFileHandle::~TDataFileHandle()
{
    CloseFileHandle(m_handle);
}

// The source is left holding kNoFileHandle, so only one destructor closes the descriptor.
TDataFileHandle::TDataFileHandle(TDataFileHandle&& other) noexcept
    : m_handle(std::exchange(other.m_handle, kNoFileHandle)),
      m_device(other.m_device),
      m_inode(other.m_inode)
{
}

TDataFileHandle& TDataFileHandle::operator=(TDataFileHandle&& other) noexcept
{
    if (this != &other) {
        CloseFileHandle(m_handle);
        m_handle = std::exchange(other.m_handle, kNoFileHandle);
        m_device = other.m_device;
        m_inode = other.m_inode;
    }
    return *this;
}

TDataFileHandle TDataFileHandle::Duplicate(TFileHandle handle)
{
    TDataFileHandle result;
    if (handle < 0)
        return result;
    // A duplicate shares the open file with the task's handle; closing either leaves the other.
    const int copy = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return result;
    result.m_handle = copy;
    struct stat st {};
    // The device and inode are what SameFile compares; when fstat fails they keep their initial
    // values.
    if (::fstat(copy, &st) == 0) {
        result.m_device = static_cast<std::uint64_t>(st.st_dev);
        result.m_inode = static_cast<std::uint64_t>(st.st_ino);
    }
    return result;
}

bool TDataFileHandle::SameFile(const TDataFileHandle& other) const
{
    // Inode 0 means the identity is unknown: never merged away.
    return m_inode != 0 && m_device == other.m_device && m_inode == other.m_inode;
}

TJobSnapshot::TJobSnapshot(TJobSnapshot&& other) noexcept
    : m_bytes(std::move(other.m_bytes)),
      m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0)),
      m_dataFiles(std::move(other.m_dataFiles))
{
    // Cleared explicitly because a moved-from vector is only valid, with unspecified contents.
    other.m_dataFiles.clear();
}

TJobSnapshot& TJobSnapshot::operator=(TJobSnapshot&& other) noexcept
{
    if (this != &other) {
        m_bytes = std::move(other.m_bytes);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
        m_dataFiles = std::move(other.m_dataFiles);
        other.m_dataFiles.clear();
    }
    return *this;
}

void TJobSnapshot::Allocate(std::size_t size)
{
    // Storage only grows: a smaller size reuses the buffer, so Capacity can exceed the size. The
    // buffer and capacity are dropped before allocating, so a throwing allocation leaves an empty
    // snapshot. The new bytes are left uninitialised.
    if (size > m_capacity) {
        m_bytes.reset();
        m_capacity = 0;
        m_bytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        m_capacity = size;
    }
    m_size = size;
}

void TJobSnapshot::SwapStorage(TJobSnapshot& other) noexcept
{
    // Only the image storage moves; each snapshot keeps its own data-file handles.
    std::swap(m_bytes, other.m_bytes);
    std::swap(m_size, other.m_size);
    std::swap(m_capacity, other.m_capacity);
}

std::string_view TJobSnapshot::Bytes() const
{
    return std::string_view(reinterpret_cast<const char*>(m_bytes.get()), m_size);
}

void TJobSnapshot::AddDataFile(TDataFileHandle handle)
{
    if (handle.Empty())
        return;
    for (const TDataFileHandle& held : m_dataFiles) {
        if (held.SameFile(handle))
            return;  // `handle` closes here
    }
    m_dataFiles.push_back(std::move(handle));
}

void TJobSnapshot::MergeDataFiles(TJobSnapshot& older)
{
    // Handles of files this snapshot already holds are closed as they are added.
    for (TDataFileHandle& handle : older.m_dataFiles)
        AddDataFile(std::move(handle));
    older.m_dataFiles.clear();
}

bool WriteJobSnapshot(const std::string& path, TJobSnapshot& snapshot, const TJobSaveIo& io,
                      std::string* reason)
{
    auto fail = [&](std::string why) {
        snapshot.CloseDataFiles();
        if (reason)
            *reason = std::move(why);
        return false;
    };
    // The data files are flushed before the job file is replaced, so the image never claims bytes
    // that are not yet on the disk. The handles are closed on every path.
    for (const TDataFileHandle& file : snapshot.DataFiles()) {
        if (io.SyncData(file.Get()))
            continue;
        // A file system that cannot flush at all gives no durability to wait for; any other
        // failure may have lost data the image claims.
        const int error = errno;
        if (error != EINVAL && error != ENOSYS)
            return fail("a partial file could not be flushed to the disk: " +
                        std::generic_category().message(error));
    }
    if (!io.ReplaceFile(path, snapshot.Bytes(), kJobFileMode))
        return fail("the job file could not be written");
    snapshot.CloseDataFiles();
    return true;
}

// The worker thread starts here and runs Run until the destructor ends it.
TJobSaver::TJobSaver(TFailureHandler onFailure, TJobSaveIo io)
    : m_onFailure(std::move(onFailure)), m_io(std::move(io)), m_thread([this] { Run(); })
{
}

TJobSaver::~TJobSaver()
{
    {
        std::scoped_lock lock(m_mutex);
        // Run leaves only once the queue is empty, so join waits for every request queued before
        // destruction.
        m_ending = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void TJobSaver::Request(const std::string& path, TJobSnapshot snapshot)
{
    if (path.empty())
        return;
    TRequest request;
    request.Path = path;
    request.Snapshot = std::move(snapshot);
    Queue(std::move(request));
}

void TJobSaver::RequestRemove(const std::string& path)
{
    if (path.empty())
        return;
    TRequest request;
    request.Kind = TKind::Remove;
    request.Path = path;
    Queue(std::move(request));
}

void TJobSaver::RequestRemark(TRemarkEntry entry)
{
    if (entry.Folder.empty())
        return;
    TRequest request;
    request.Kind = TKind::Remark;
    request.Path = entry.Folder + std::string(kRemarkFileName);
    request.Remark = std::move(entry);
    Queue(std::move(request));
}

void TJobSaver::PrepareStorage(std::size_t size)
{
    if (size == 0)
        return;
    TRequest request;
    request.Kind = TKind::Prepare;
    request.PrepareSize = size;
    Queue(std::move(request));
}

void TJobSaver::Queue(TRequest request)
{
    // What a replaced request held is freed after the lock is left: freeing 67 MB is no work
    // for a leaf lock.
    TRequest replaced;
    {
        std::scoped_lock lock(m_mutex);
        // A waiting request with the same path and the same prepare-or-not status is replaced in
        // place and keeps its queue position; remark requests never merge. Example: two writes of
        // one job queued before the worker reaches them become one write of the newer image,
        // holding the handles of both.
        for (TRequest& waiting : m_queue) {
            // Every remark entry is written: two for one folder are two different files' entries.
            if (request.Kind == TKind::Remark || waiting.Kind == TKind::Remark ||
                waiting.Path != request.Path ||
                (waiting.Kind == TKind::Prepare) != (request.Kind == TKind::Prepare))
                continue;
            if (request.Kind == TKind::Write)
                request.Snapshot.MergeDataFiles(waiting.Snapshot);
            replaced = std::exchange(waiting, std::move(request));
            KeepSpare(replaced.Snapshot);
            // No notify: the replaced entry was already queued and signalled.
            return;
        }
        m_queue.push_back(std::move(request));
    }
    m_wake.notify_one();
}

void TJobSaver::KeepSpare(TJobSnapshot& used)
{
    const std::size_t capacity = used.Capacity();
    if (capacity == 0)
        return;
    // At most kMaxSpares buffers are kept. A similar spare is upgraded when the used buffer is
    // larger. Otherwise a free slot takes it, or it replaces the smallest spare when larger.
    // `used` ends with the other buffer or none, for its owner to free. Example: spares of 64 MB
    // and 1 MB with a used 70 MB buffer swap with the 64 MB one.
    for (TJobSnapshot& spare : m_spares) {
        if (SimilarSize(spare.Capacity(), capacity)) {
            if (capacity > spare.Capacity())
                spare.SwapStorage(used);
            return;
        }
    }
    if (m_spares.size() < kMaxSpares) {
        m_spares.emplace_back().SwapStorage(used);
        return;
    }
    auto smallest = std::min_element(
        m_spares.begin(), m_spares.end(),
        [](const TJobSnapshot& a, const TJobSnapshot& b) { return a.Capacity() < b.Capacity(); });
    if (capacity > smallest->Capacity())
        smallest->SwapStorage(used);
}

TJobSnapshot TJobSaver::RecycledSnapshot(std::size_t size)
{
    TJobSnapshot snapshot;
    std::scoped_lock lock(m_mutex);
    for (auto it = m_spares.begin(); it != m_spares.end(); ++it) {
        const std::size_t capacity = it->Capacity();
        // A spare fits when it holds at least `size` bytes and at most twice that. Example: size
        // 40 rejects a 100-byte spare, since 50 > 40. With no fit, the snapshot comes back empty
        // and its Allocate allocates fresh storage.
        if (capacity >= size && capacity / 2 <= size) {
            snapshot.SwapStorage(*it);
            m_spares.erase(it);
            break;
        }
    }
    return snapshot;
}

bool TJobSaver::WaitIdle(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    // Idle means nothing queued and nothing in progress, since m_busy covers the request Run has
    // taken off the queue.
    return m_idle.wait_for(lock, limit, [this] { return m_queue.empty() && !m_busy; });
}

std::uint64_t TJobSaver::WrittenCount() const
{
    std::scoped_lock lock(m_mutex);
    return m_written;
}

std::uint64_t TJobSaver::FailureCount() const
{
    std::scoped_lock lock(m_mutex);
    return m_failures;
}

std::string TJobSaver::LastFailure() const
{
    std::scoped_lock lock(m_mutex);
    return m_lastFailure;
}

std::string TJobSaver::Execute(TRequest& request)
{
    if (request.Kind == TKind::Prepare) {
        // Touched here so that the page faults are taken on this thread.
        request.Snapshot.Allocate(request.PrepareSize);
        // Once zeroed, the buffer is kept as a spare by Run's KeepSpare, ready for
        // RecycledSnapshot.
        std::memset(request.Snapshot.Data(), 0, request.PrepareSize);
        return {};
    }
    if (request.Kind == TKind::Remark) {
        std::string why;
        return WriteRemarkEntry(request.Remark, &why) ? std::string() : why;
    }
    if (request.Kind == TKind::Remove) {
        std::error_code ec;
        std::filesystem::remove(request.Path, ec);
        return ec ? "the job file could not be removed: " + ec.message() : std::string();
    }
    std::string why;
    if (WriteJobSnapshot(request.Path, request.Snapshot, m_io, &why))
        return {};
    return why;
}

void TJobSaver::Run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_ending || !m_queue.empty(); });
        if (m_queue.empty())
            break;  // ending, and every request has been carried out
        TRequest request = std::move(m_queue.front());
        m_queue.pop_front();
        m_busy = true;
        // The lock is dropped during the work, so callers can queue requests and read counters
        // while a slow save runs.
        lock.unlock();

        std::string why;
        try {
            why = Execute(request);
        } catch (const std::exception& e) {
            ReportError(e);
            why = e.what();
        } catch (...) {
            ReportError("TJobSaver", "unknown exception while saving " + request.Path);
            why = "unknown exception";
        }
        const bool wrote = why.empty() && request.Kind == TKind::Write;
        const std::string path = std::move(request.Path);
        lock.lock();
        // A prepared, written or failed image's storage all go through KeepSpare.
        KeepSpare(request.Snapshot);
        if (!why.empty()) {
            ++m_failures;
            m_lastFailure = path + ": " + why;
        }
        lock.unlock();
        request = TRequest();  // storage not kept is freed outside the lock
        // The failure handler runs without the lock, so it may queue new requests or read the
        // counters.
        if (!why.empty()) {
            if (m_onFailure) {
                try {
                    m_onFailure(path, why);
                } catch (const std::exception& e) {
                    ReportError(e);
                } catch (...) {
                    ReportError("TJobSaver", "unknown exception in the failure handler");
                }
            }
        }

        lock.lock();
        m_busy = false;
        // m_busy and m_written change only after the handler, so a caller woken by WaitIdle sees
        // the final counts.
        if (wrote)
            ++m_written;
        if (m_queue.empty())
            m_idle.notify_all();
    }
}
