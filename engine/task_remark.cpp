/*
 * Turns a finished task's record into a remark entry and writes it into the remark file of the
 * file's folder through a TFileMgr. AddTaskRemark puts the entry into a manager the caller already
 * has, while WriteRemarkEntry opens a fresh manager for the entry's folder and saves only after a
 * complete listing. On each failure path it clears Modified, so the manager does not write again
 * when it ends.
 */
#include "engine/task_remark.h"

#include <string>

#include "engine/partial_file.h"
#include "engine/task_info.h"
#include "platform/date_time.h"
#include "platform/paths.h"

TRemarkEntry MakeTaskRemark(const TTaskInfo& task)
{
    const std::string fileName = task.FileName.Get();
    TRemarkEntry entry;
    entry.Folder = FolderPart(fileName);
    // Only a non-empty folder gets the slash, so an empty Folder still means a bare file name,
    // which WriteRemarkEntry takes as nothing to write.
    if (!entry.Folder.empty())
        entry.Folder = WithTrailingSlash(entry.Folder);
    entry.Item.FileName = NamePart(fileName);
    entry.Item.Date = DateToText(task.CreateTime);
    entry.Item.URL = task.URLs[0].Get();
    entry.Item.Remark = task.Comment.Get();
    entry.Item.Size = task.FileSize;
    entry.Item.IconIndex = -1;
    return entry;
}

void AddTaskRemark(TFileMgr& manager, const TTaskInfo& task)
{
    // Only Item is used; the folder the manager already shows decides where the entry goes.
    manager.SetItemRemark(MakeTaskRemark(task).Item);
}

bool WriteRemarkEntry(const TRemarkEntry& entry, std::string* reason)
{
    if (entry.Folder.empty())
        return true;
    TFileMgr manager;
    manager.SetFolder(entry.Folder);
    if (!manager.IsComplete()) {
        // Saving now would drop the remarks of every file the listing missed.
        manager.Modified = false;
        if (reason)
            *reason = "the folder or its remark file could not be read";
        return false;
    }
    manager.SetItemRemark(entry.Item);
    if (manager.Save())
        return true;
    manager.Modified = false;  // no second attempt when the manager ends
    if (reason)
        *reason = "the remark file could not be written";
    return false;
}

void RecordTaskRemark(const TTaskInfo& task)
{
    (void)WriteRemarkEntry(MakeTaskRemark(task));
}
