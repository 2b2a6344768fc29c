#include "engine/task_remark.h"

#include <string>

#include "engine/partial_file.h"
#include "engine/task_info.h"
#include "net/remark_file.h"
#include "platform/date_time.h"

void AddTaskRemark(TFileMgr& manager, const TTaskInfo& task)
{
    TFileItem item;
    item.FileName = NamePart(task.FileName.Get());
    item.Date = DateToText(task.CreateTime);
    item.URL = task.URLs[0].Get();
    item.Remark = task.Comment.Get();
    item.Size = task.FileSize;
    item.IconIndex = -1;
    manager.SetItemRemark(item);
}

void RecordTaskRemark(const TTaskInfo& task)
{
    const std::string folder = FolderPart(task.FileName.Get());
    if (folder.empty())
        return;
    TFileMgr manager;
    manager.SetFolder(folder);
    AddTaskRemark(manager, task);
}
