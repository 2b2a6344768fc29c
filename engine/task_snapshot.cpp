#include "engine/task_snapshot.h"

#include <mutex>
#include <string_view>

#include "engine/task_runtime.h"
#include "settings/config.h"
#include "platform/file_ops.h"

namespace {
constexpr unsigned kJobMode = 0600;
}

std::array<std::uint8_t, kTaskInfoSize> SnapshotTask(const TTaskInfo& task)
{
    if (!task.Info)
        return task.Encode();
    std::scoped_lock lock(task.Info->Lock);
    return task.Encode();
}

bool SaveTaskJobFile(const TTaskInfo& task, const std::string& path)
{
    const auto bytes = SnapshotTask(task);
    if (Config.WriteThrough && task.Info) {
        TFileHandle handle = task.Info->FileHandle.load();
        if (handle >= 0)
            (void)SyncFileData(handle);
    }
    return ReplaceFileDurably(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
        kJobMode);
}
