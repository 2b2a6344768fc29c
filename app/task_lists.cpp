/*
 * Holds the two task lists with their job files and the saver, and carries out the removal of
 * tasks for the window's commands. Load reads both job files from the program folder and reports
 * each one that fails; Save hands a list to the saver. Remove takes out at once a task that no run
 * holds, deleting its partial file (and, on request, its file) and saving the list. A task that a
 * run still holds is hidden in its pane and queued, and FinishPendingRemovals retries the queue.
 * The pane and detail pointers must be set before Remove runs.
 */
#include "app/task_lists.h"

#include <filesystem>
#include <system_error>

#include <QDesktopServices>
#include <QUrl>

#include "app/detail_pane.h"
#include "app/task_list_pane.h"

void RemoveFileQuietly(const std::string& path)
{
    // With the error_code overload a failure is reported in `ec` and ignored, not thrown.
    std::error_code ec;
    if (!path.empty())
        std::filesystem::remove(path, ec);
}

TTaskLists::TTaskLists(std::string programFolder, QObject* parent)
    : QObject(parent), ProgramFolder(std::move(programFolder))
{
    // The default opener ignores whether the desktop could open the file.
    OpenFile = [](const QString& path) {
        (void)QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    };
}

void TTaskLists::Load(const std::function<void(const std::string& failed)>& failed)
{
    // The folder is joined directly to the name, so ProgramFolder must end with a separator.
    const std::string queueFile = ProgramFolder + "QuillMoth.job";
    const std::string completedFile = ProgramFolder + "Recycle.job";
    // A failed file is reported and the other one is still loaded.
    if (!Queue.LoadFromFile(queueFile))
        failed(queueFile);
    if (!Completed.LoadFromFile(completedFile))
        failed(completedFile);
    // The first saves of long lists then cost no page faults on this thread.
    Saver.PrepareStorage(static_cast<size_t>(Queue.Count()) * kTaskInfoSize);
    Saver.PrepareStorage(static_cast<size_t>(Completed.Count()) * kTaskInfoSize);
}

void TTaskLists::Save(const TTaskMgr& list)
{
    list.RequestSave(Saver);
}

TTaskListPane* TTaskLists::PaneOf(const TTaskMgr& list) const
{
    // Any list other than Queue maps to the completed pane.
    return &list == &Queue ? QueuePane : CompletedPane;
}

void TTaskLists::Remove(TTaskMgr& list, TTaskInfo* task, bool deleteFile)
{
    // A null task, or one no longer in `list`, is ignored.
    if (!task || list.IndexOf(task) < 0)
        return;
    // Neither file is deleted and nothing is saved until the task has left the list.
    if (TTaskMgr::IsTaskInUse(*task)) {
        // Its run is letting go of it: gone from the view now, from the list when it has.
        PaneOf(list)->HideTask(task);
        m_pendingRemovals.push_back({task, &list, deleteFile});
        return;
    }
    // The name is copied before the task leaves the list and is destroyed with `removed`.
    const std::string fileName = task->FileName.Get();
    // The detail pane must drop the task before the task is destroyed.
    Details->Forget(task);
    std::unique_ptr<TTaskInfo> removed = list.Remove(task);
    if (!removed)
        return;
    // The partial file is the file name with "%" appended; it goes with every removal.
    RemoveFileQuietly(fileName + "%");
    if (deleteFile)
        RemoveFileQuietly(fileName);
    Save(list);
}

void TTaskLists::FinishPendingRemovals()
{
    // Tasks still held are gathered here, not pushed back onto m_pendingRemovals, which would keep
    // the loop from ending.
    std::deque<TPendingRemoval> waiting;
    while (!m_pendingRemovals.empty()) {
        const TPendingRemoval removal = m_pendingRemovals.front();
        m_pendingRemovals.pop_front();
        // The task has already left the list some other way.
        if (removal.List->IndexOf(removal.Task) < 0)
            continue;
        if (TTaskMgr::IsTaskInUse(*removal.Task)) {
            waiting.push_back(removal);
            continue;
        }
        // Remove now finds the task free, so it removes the task at once and queues nothing.
        Remove(*removal.List, removal.Task, removal.DeleteFile);
    }
    m_pendingRemovals = std::move(waiting);
}
