#include "engine/task_mgr.h"

#include <filesystem>
#include <fstream>
#include <unordered_set>

#include "engine/job_saver.h"
#include "engine/task_runtime.h"
#include "settings/config.h"
#include "platform/codepage.h"
#include "platform/file_ops.h"

namespace {

// Records read from a job file per read call.
constexpr int kRecordsPerRead = 256;

bool IsActiveStatus(TTaskStatus status)
{
    return status == TTaskStatus::Running || status == TTaskStatus::Waiting;
}

// The load rules for one record read from a job file. `storedFolder` is the DefaultPath setting
// with a trailing '/', in the stored code page.
void PrepareLoadedRecord(TTaskInfo& record, const std::string& storedFolder)
{
    // The file may be damaged or made up: no number of it reaches a run unchecked.
    (void)RepairLoadedRecord(record);
    if (IsActiveStatus(record.Status))
        record.Status = TTaskStatus::Stopped;
    // Worked on the stored bytes, so a name that is not valid text survives unchanged; '/'
    // never occurs inside a multi-byte character of code page 936.
    const std::string fileName = record.FileName.GetBytes();
    if (!fileName.empty() && fileName.find('/') == std::string::npos)
        record.FileName.SetBytes(storedFolder + fileName);
    for (TBlockRec& block : record.Blocks)
        block.Active = 0;
}

std::string StoredDefaultFolder()
{
    std::string folder = Config.DefaultPath;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return Utf8ToCodePage(folder);
}

void GiveRunTimeState(TTaskInfo& task)
{
    if (!task.Info) {
        task.Info = std::make_unique<TTaskInfo2>();
        InitTaskInfo2(*task.Info);
    }
    task.Info->Task = &task;
}

} // namespace

TTaskMgr::~TTaskMgr()
{
    if (Clear())
        return;
    // A run still alive when its list ends is a bug of the host; its workers still use these
    // records, so they are left allocated rather than freed under them.
    std::scoped_lock lock(ListLock);
    for (auto& task : TaskList)
        (void)task.release();
}

bool TTaskMgr::IsTaskInUse(const TTaskInfo& task)
{
    return task.Info && (task.Info->RunActive.load() || task.Info->ThreadList.Count() > 0);
}

std::unique_lock<std::recursive_mutex> TTaskMgr::Lock() const
{
    return std::unique_lock<std::recursive_mutex>(ListLock);
}

int TTaskMgr::Count() const
{
    std::scoped_lock lock(ListLock);
    return static_cast<int>(TaskList.size());
}

TTaskInfo* TTaskMgr::Items(int i) const
{
    std::scoped_lock lock(ListLock);
    if (i < 0 || i >= static_cast<int>(TaskList.size()))
        return nullptr;
    return TaskList[static_cast<std::size_t>(i)].get();
}

int TTaskMgr::IndexOf(const TTaskInfo* task) const
{
    std::scoped_lock lock(ListLock);
    for (std::size_t i = 0; i < TaskList.size(); ++i) {
        if (TaskList[i].get() == task)
            return static_cast<int>(i);
    }
    return -1;
}

int TTaskMgr::IndexOfURL(std::string_view storedUrl) const
{
    for (std::size_t i = 0; i < TaskList.size(); ++i) {
        if (TaskList[i]->URLs[0].GetBytes() == storedUrl)
            return static_cast<int>(i);
    }
    return -1;
}

TTaskInfo* TTaskMgr::Find(std::string_view url) const
{
    const std::string storedUrl = Utf8ToCodePage(url);
    std::scoped_lock lock(ListLock);
    const int i = IndexOfURL(storedUrl);
    return i < 0 ? nullptr : TaskList[static_cast<std::size_t>(i)].get();
}

TTaskInfo* TTaskMgr::Add(const TTaskInfo& record)
{
    const std::string storedUrl = record.URLs[0].GetBytes();
    std::scoped_lock lock(ListLock);
    if (IndexOfURL(storedUrl) >= 0)
        return nullptr;
    auto copy = std::make_unique<TTaskInfo>(record);
    copy->ListItem = nullptr;
    GiveRunTimeState(*copy);
    if (m_listener)
        m_listener->TaskInserting(static_cast<int>(TaskList.size()));
    TaskList.push_back(std::move(copy));
    if (m_listener)
        m_listener->TaskInserted();
    return TaskList.back().get();
}

TTaskInfo* TTaskMgr::Append(std::unique_ptr<TTaskInfo>& task)
{
    if (!task)
        return nullptr;
    const std::string storedUrl = task->URLs[0].GetBytes();
    std::scoped_lock lock(ListLock);
    if (IndexOfURL(storedUrl) >= 0)
        return nullptr;
    GiveRunTimeState(*task);
    if (m_listener)
        m_listener->TaskInserting(static_cast<int>(TaskList.size()));
    TaskList.push_back(std::move(task));
    if (m_listener)
        m_listener->TaskInserted();
    return TaskList.back().get();
}

std::unique_ptr<TTaskInfo> TTaskMgr::RemoveByURL(std::string_view url)
{
    const std::string storedUrl = Utf8ToCodePage(url);
    std::scoped_lock lock(ListLock);
    const int i = IndexOfURL(storedUrl);
    if (i < 0 || IsTaskInUse(*TaskList[static_cast<std::size_t>(i)]))
        return nullptr;
    if (m_listener)
        m_listener->TaskRemoving(i);
    auto it = TaskList.begin() + i;
    std::unique_ptr<TTaskInfo> task = std::move(*it);
    TaskList.erase(it);
    if (m_listener)
        m_listener->TaskRemoved();
    return task;
}

std::unique_ptr<TTaskInfo> TTaskMgr::Remove(const TTaskInfo* task)
{
    std::scoped_lock lock(ListLock);
    for (auto it = TaskList.begin(); it != TaskList.end(); ++it) {
        if (it->get() == task) {
            if (IsTaskInUse(**it))
                return nullptr;
            if (m_listener)
                m_listener->TaskRemoving(static_cast<int>(it - TaskList.begin()));
            std::unique_ptr<TTaskInfo> owned = std::move(*it);
            TaskList.erase(it);
            if (m_listener)
                m_listener->TaskRemoved();
            return owned;
        }
    }
    return nullptr;
}

int TTaskMgr::CountRunning() const
{
    std::scoped_lock lock(ListLock);
    int count = 0;
    for (const auto& task : TaskList)
        count += task->Status == TTaskStatus::Running ? 1 : 0;
    return count;
}

int TTaskMgr::CountActive() const
{
    std::scoped_lock lock(ListLock);
    int count = 0;
    for (const auto& task : TaskList)
        count += IsActiveStatus(task->Status) ? 1 : 0;
    return count;
}

bool TTaskMgr::Clear()
{
    std::vector<std::unique_ptr<TTaskInfo>> freed;
    bool keptAny = false;
    {
        std::scoped_lock lock(ListLock);
        if (m_listener)
            m_listener->ListResetting();
        std::vector<std::unique_ptr<TTaskInfo>> kept;
        for (auto& task : TaskList) {
            if (IsTaskInUse(*task)) {
                kept.push_back(std::move(task));
                keptAny = true;
            } else {
                freed.push_back(std::move(task));
            }
        }
        TaskList.swap(kept);
        if (m_listener)
            m_listener->ListReset();
    }
    // Freeing a record frees its run-time state, which closes a partial file left open; done
    // outside the list lock.
    freed.clear();
    return !keptAny;
}

bool TTaskMgr::LoadFromFile(const std::string& name)
{
    (void)Clear();
    JobFile = name;
    std::error_code ec;
    if (!std::filesystem::exists(name, ec))
        return !ec;
    if (std::filesystem::is_directory(name, ec))
        return false;
    std::ifstream in(name, std::ios::binary);
    if (!in)
        return false;

    // Decoded outside the list lock, then listed in one step.
    const std::string storedFolder = StoredDefaultFolder();
    std::vector<std::unique_ptr<TTaskInfo>> loaded;
    const std::uintmax_t fileSize = std::filesystem::file_size(name, ec);
    if (!ec)
        loaded.reserve(static_cast<std::size_t>(fileSize / kTaskInfoSize));
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(kTaskInfoSize) * kRecordsPerRead);
    bool ok = true;
    for (;;) {
        in.read(reinterpret_cast<char*>(buffer.data()),
                static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        const std::size_t whole = got / kTaskInfoSize;
        for (std::size_t r = 0; r < whole; ++r) {
            auto task = std::make_unique<TTaskInfo>();
            task->Decode(std::span<const std::uint8_t, kTaskInfoSize>(
                buffer.data() + r * kTaskInfoSize, kTaskInfoSize));
            PrepareLoadedRecord(*task, storedFolder);
            loaded.push_back(std::move(task));
        }
        if (got % kTaskInfoSize != 0) {
            ok = false;  // a cut-off last record is not a task
            break;
        }
        if (got < buffer.size()) {
            ok = !in.bad();
            break;
        }
    }

    std::scoped_lock lock(ListLock);
    // The duplicate check of Add, by a set: one scan of the list per record made a long queue
    // load in quadratic time.
    std::unordered_set<std::string> urls;
    urls.reserve(TaskList.size() + loaded.size());
    for (const auto& task : TaskList)
        urls.insert(task->URLs[0].GetBytes());
    TaskList.reserve(TaskList.size() + loaded.size());
    if (m_listener)
        m_listener->ListResetting();
    for (auto& task : loaded) {
        // A main address repeated in the file is dropped.
        if (!urls.insert(task->URLs[0].GetBytes()).second)
            continue;
        GiveRunTimeState(*task);
        TaskList.push_back(std::move(task));
    }
    if (m_listener)
        m_listener->ListReset();
    return ok;
}

void TTaskMgr::TakeSnapshot(TJobSnapshot& snapshot) const
{
    const bool writeThrough = Config.WriteThrough;
    snapshot.Allocate(TaskList.size() * kTaskInfoSize);
    std::uint8_t* out = snapshot.Data();
    for (const auto& task : TaskList) {
        const std::span<std::uint8_t, kTaskInfoSize> record(out, kTaskInfoSize);
        out += kTaskInfoSize;
        if (!task->Info) {
            task->Encode(record);
            continue;
        }
        // Under the task lock: a range split changes two block entries in one step, and an
        // image taken half-way would lose the range between them at the next resume. The
        // handle is duplicated under the same lock, where it cannot be closed and its number
        // reused for another file.
        std::scoped_lock taskLock(task->Info->Lock);
        task->Encode(record);
        if (writeThrough)
            snapshot.AddDataFile(TDataFileHandle::Duplicate(task->Info->FileHandle.load()));
    }
}

TJobSnapshot TTaskMgr::Snapshot() const
{
    TJobSnapshot snapshot;
    std::scoped_lock lock(ListLock);
    TakeSnapshot(snapshot);
    return snapshot;
}

bool TTaskMgr::SaveToFile(const std::string& name) const
{
    if (name.empty())
        return true;
    TJobSnapshot snapshot = Snapshot();
    return WriteJobSnapshot(name, snapshot);
}

bool TTaskMgr::Save() const
{
    return SaveToFile(JobFile);
}

void TTaskMgr::RequestSaveTo(TJobSaver& saver, const std::string& name) const
{
    if (name.empty())
        return;
    // Handed over under the list lock, so that two snapshots of this list taken on two threads
    // reach the saver in the order they were taken and the newer one is written last.
    std::scoped_lock lock(ListLock);
    TJobSnapshot snapshot = saver.RecycledSnapshot(TaskList.size() * kTaskInfoSize);
    TakeSnapshot(snapshot);
    saver.Request(name, std::move(snapshot));
}

void TTaskMgr::RequestSave(TJobSaver& saver) const
{
    RequestSaveTo(saver, JobFile);
}

void TTaskMgr::SetListener(TTaskListListener* listener)
{
    std::scoped_lock lock(ListLock);
    m_listener = listener;
}
