#include "engine/task_snapshot.h"

#include <mutex>
#include <span>
#include <utility>

#include "engine/job_saver.h"
#include "engine/task_runtime.h"
#include "settings/config.h"

namespace {

// The image of `task` into `snapshot`. Caller holds the task lock when the task has a run-time
// state.
void TakeTaskSnapshot(const TTaskInfo& task, TJobSnapshot& snapshot)
{
    snapshot.Allocate(kTaskInfoSize);
    task.Encode(std::span<std::uint8_t, kTaskInfoSize>(snapshot.Data(), kTaskInfoSize));
    // Duplicated under the task lock, where the handle cannot be closed and its number reused.
    if (Config.WriteThrough && task.Info)
        snapshot.AddDataFile(TDataFileHandle::Duplicate(task.Info->FileHandle.load()));
}

} // namespace

std::array<std::uint8_t, kTaskInfoSize> SnapshotTask(const TTaskInfo& task)
{
    if (!task.Info)
        return task.Encode();
    std::scoped_lock lock(task.Info->Lock);
    return task.Encode();
}

TJobSnapshot SnapshotTaskJob(const TTaskInfo& task)
{
    TJobSnapshot snapshot;
    if (!task.Info) {
        TakeTaskSnapshot(task, snapshot);
        return snapshot;
    }
    std::scoped_lock lock(task.Info->Lock);
    TakeTaskSnapshot(task, snapshot);
    return snapshot;
}

bool SaveTaskJobFile(const TTaskInfo& task, const std::string& path)
{
    TJobSnapshot snapshot = SnapshotTaskJob(task);
    return WriteJobSnapshot(path, snapshot);
}

void RequestTaskJobSave(TJobSaver& saver, const TTaskInfo& task, const std::string& path)
{
    if (path.empty())
        return;
    TJobSnapshot snapshot;
    if (!task.Info) {
        TakeTaskSnapshot(task, snapshot);
        saver.Request(path, std::move(snapshot));
        return;
    }
    // Handed over under the task lock (the saver's lock is a leaf), so two images of the task
    // taken on two threads reach the saver in the order they were taken.
    std::scoped_lock lock(task.Info->Lock);
    TakeTaskSnapshot(task, snapshot);
    saver.Request(path, std::move(snapshot));
}
