// A job file (task records one after another) loaded into a task list, as the program loads
// its queue at start. The input is written to a file of this process's scratch folder, since
// the list loads from a file.

#include <cstdint>
#include <string>

#include "engine/task_mgr.h"
#include "fuzz/fuzz_support.h"
#include "settings/config.h"

namespace
{

std::string g_jobFile;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::IsolateHome();
    g_jobFile = fuzz::ScratchDir() + "QuillMoth.job";
    Config.DefaultPath = fuzz::ScratchDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::WriteWholeFile(g_jobFile, data, size);
    TTaskMgr list;
    const bool ok = list.LoadFromFile(g_jobFile);
    QM_FUZZ_CHECK(ok == (size % kTaskInfoSize == 0));
    const int count = list.Count();
    QM_FUZZ_CHECK(count >= 0 && static_cast<std::size_t>(count) <= size / kTaskInfoSize);
    for (int i = 0; i < count; ++i) {
        TTaskInfo* task = list.Items(i);
        QM_FUZZ_CHECK(task != nullptr && task->Info != nullptr);
        QM_FUZZ_CHECK(list.IndexOf(task) == i);
        QM_FUZZ_CHECK(task->Status != TTaskStatus::Running && task->Status != TTaskStatus::Waiting);
        (void)list.Find(task->URLs[0].Get());
        (void)task->FileName.Get();
        (void)task->Comment.Get();
        (void)task->Encode();
    }
    (void)list.CountRunning();
    (void)list.CountActive();
    return 0;
}
