#include "engine/task_mgr.h"

#include <filesystem>
#include <fstream>

#include "engine/task_runtime.h"
#include "settings/config.h"
#include "platform/codepage.h"
#include "platform/file_ops.h"

namespace {

// Permission bits of a job file: the records hold site passwords.
constexpr unsigned kJobFileMode = 0600;

bool IsActiveStatus(TTaskStatus status)
{
    return status == TTaskStatus::Running || status == TTaskStatus::Waiting;
}

// The load rules for one record read from a job file.
void PrepareLoadedRecord(TTaskInfo& record)
{
    if (IsActiveStatus(record.Status))
        record.Status = TTaskStatus::Stopped;
    // Worked on the stored bytes, so a name that is not valid text survives unchanged; '/'
    // never occurs inside a multi-byte character of code page 936.
    const std::string fileName = record.FileName.GetBytes();
    if (!fileName.empty() && fileName.find('/') == std::string::npos) {
        std::string folder = Config.DefaultPath;
        if (!folder.empty() && folder.back() != '/')
            folder += '/';
        record.FileName.SetBytes(Utf8ToCodePage(folder) + fileName);
    }
    for (TBlockRec& block : record.Blocks)
        block.Active = 0;
}

} // namespace

TTaskMgr::~TTaskMgr()
{
    Clear();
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
    copy->Info = std::make_unique<TTaskInfo2>();
    InitTaskInfo2(*copy->Info);
    copy->Info->Task = copy.get();
    TaskList.push_back(std::move(copy));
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
    if (!task->Info) {
        task->Info = std::make_unique<TTaskInfo2>();
        InitTaskInfo2(*task->Info);
    }
    task->Info->Task = task.get();
    TaskList.push_back(std::move(task));
    return TaskList.back().get();
}

std::unique_ptr<TTaskInfo> TTaskMgr::RemoveByURL(std::string_view url)
{
    const std::string storedUrl = Utf8ToCodePage(url);
    std::scoped_lock lock(ListLock);
    const int i = IndexOfURL(storedUrl);
    if (i < 0)
        return nullptr;
    auto it = TaskList.begin() + i;
    std::unique_ptr<TTaskInfo> task = std::move(*it);
    TaskList.erase(it);
    return task;
}

std::unique_ptr<TTaskInfo> TTaskMgr::Remove(const TTaskInfo* task)
{
    std::scoped_lock lock(ListLock);
    for (auto it = TaskList.begin(); it != TaskList.end(); ++it) {
        if (it->get() == task) {
            std::unique_ptr<TTaskInfo> owned = std::move(*it);
            TaskList.erase(it);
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

void TTaskMgr::Clear()
{
    std::vector<std::unique_ptr<TTaskInfo>> tasks;
    {
        std::scoped_lock lock(ListLock);
        tasks.swap(TaskList);
    }
    // Freeing a record frees its run-time state, which closes a partial file left open.
    tasks.clear();
}

bool TTaskMgr::LoadFromFile(const std::string& name)
{
    Clear();
    JobFile = name;
    std::error_code ec;
    if (!std::filesystem::exists(name, ec))
        return !ec;
    if (std::filesystem::is_directory(name, ec))
        return false;
    std::ifstream in(name, std::ios::binary);
    if (!in)
        return false;
    std::array<std::uint8_t, kTaskInfoSize> buffer{};
    TTaskInfo record;
    for (;;) {
        in.read(reinterpret_cast<char*>(buffer.data()), kTaskInfoSize);
        const std::streamsize got = in.gcount();
        if (got == 0)
            return !in.bad();
        if (got < kTaskInfoSize)
            return false;  // a cut-off last record is not a task
        record.Decode(buffer);
        PrepareLoadedRecord(record);
        // A main address repeated in the file is dropped.
        (void)Add(record);
    }
}

bool TTaskMgr::SaveToFile(const std::string& name) const
{
    if (name.empty())
        return true;
    std::string data;
    std::vector<TFileHandle> openFiles;
    {
        std::scoped_lock lock(ListLock);
        data.reserve(TaskList.size() * kTaskInfoSize);
        for (const auto& task : TaskList) {
            // Under the task lock: a range split changes two block entries in one step, and an
            // image taken half-way would lose the range between them at the next resume.
            std::unique_lock<std::recursive_mutex> taskLock;
            if (task->Info)
                taskLock = std::unique_lock<std::recursive_mutex>(task->Info->Lock);
            const auto bytes = task->Encode();
            data.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            if (task->Info && task->Info->FileHandle >= 0)
                openFiles.push_back(task->Info->FileHandle);
        }
    }
    if (Config.WriteThrough) {
        // The data behind the block tables just taken must be on the disk before the job
        // file says it is there. A handle closed meanwhile has been flushed by its closer.
        for (TFileHandle handle : openFiles)
            (void)SyncFileData(handle);
    }
    return ReplaceFileDurably(name, data, kJobFileMode);
}

bool TTaskMgr::Save() const
{
    return SaveToFile(JobFile);
}
