#include "engine/task_remark.h"

#include <string>

#include "engine/task_info.h"
#include "net/remark_file.h"
#include "platform/date_time.h"

namespace {

std::string FolderPart(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FileNamePart(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

void AddTaskRemark(TFileMgr& manager, const TTaskInfo& task)
{
    TFileItem item;
    item.FileName = FileNamePart(task.FileName.Get());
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
