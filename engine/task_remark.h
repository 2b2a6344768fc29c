#pragma once

class TFileMgr;
class TTaskInfo;

// Remarks of finished downloads: the task's main address and comment become the remark entry of
// its file in the folder's remark file. Main (user-interface) thread only.

// Makes an entry from `task` in `manager`: the file-name part of FileName, CreateTime as
// "yyyy-mm-dd", URLs[0], Comment, FileSize, no icon. An entry of that name is replaced whole,
// otherwise the entry is added; the manager becomes Modified.
void AddTaskRemark(TFileMgr& manager, const TTaskInfo& task);

// Records the remark of `task` in the remark file of its file's folder, through a manager of
// its own that saves when it ends. Used when no view is showing that folder. Nothing happens
// for a FileName without a folder part.
void RecordTaskRemark(const TTaskInfo& task);
