#pragma once

#include <string>

#include "net/remark_file.h"

class TFileMgr;
class TTaskInfo;

// Remarks of finished downloads: the task's main address and comment become the remark entry of
// its file in the folder's remark file.

// The remark entry of a finished task, copied out of its record so that it can be written later
// and on another thread (the job saver's) while the record changes or goes away.
struct TRemarkEntry {
    // The folder of the task's file, with a trailing '/'; empty when FileName has no folder part.
    std::string Folder;
    // The file-name part of FileName, CreateTime as "yyyy-mm-dd", URLs[0], Comment, FileSize,
    // no icon.
    TFileItem Item;
};

// The entry of `task`. Takes the same care as reading any field of the record: the caller holds
// what keeps the task alive.
[[nodiscard]] TRemarkEntry MakeTaskRemark(const TTaskInfo& task);

// Makes an entry from `task` in `manager` (see MakeTaskRemark). An entry of that name is
// replaced whole, otherwise the entry is added; the manager becomes Modified. Main
// (user-interface) thread, like the manager of a view.
void AddTaskRemark(TFileMgr& manager, const TTaskInfo& task);

// Writes `entry` into the remark file of its folder: reads the file with the folder's listing,
// replaces or adds the entry, and replaces the file durably (a flush: keep it off the GUI
// thread). Any one thread at a time per folder. True when the remark file now holds the entry,
// or when there is nothing to write (no folder part); else false with why in `*reason` when
// given (the folder cannot be listed, its remark file cannot be read or written).
bool WriteRemarkEntry(const TRemarkEntry& entry, std::string* reason = nullptr);

// MakeTaskRemark and WriteRemarkEntry on the calling thread, the outcome ignored. For a host
// without a thread of its own for the disk.
void RecordTaskRemark(const TTaskInfo& task);
