#pragma once

#include <cstdint>
#include <string>

#include "platform/file_ops.h"

class TTaskInfo;
struct TTaskInfo2;

// The partial file of a download: the final name followed by "%", shared by all connections of
// the task, written piece by piece at absolute offsets. File names are UTF-8.

// Opens the partial file for writing: created anew (or truncated) when `fresh`, else an
// existing file. Returns the handle, or kNoFileHandle on failure.
[[nodiscard]] TFileHandle OpenPartialFile(const std::string& path, bool fresh);

// Gives the file its full length at once, so pieces can arrive in any order, and reserves its
// space where the file system allows. A negative size (unknown) leaves the file as it is. False,
// with errno set (ENOSPC for a full disk), when the length or the space cannot be had.
[[nodiscard]] bool SizePartialFile(TFileHandle handle, int64_t size);

// Writes all `count` bytes at `offset`. False on any error (a full disk, a removed medium).
[[nodiscard]] bool WritePartialFile(TFileHandle handle, const char* buffer, int64_t count,
                                    int64_t offset);

// Reads all `count` bytes at `offset`. False on any error or when the file is shorter.
[[nodiscard]] bool ReadPartialFile(TFileHandle handle, char* buffer, int64_t count, int64_t offset);

// Makes the task's partial file reach the disk (fdatasync) outside the task lock, unless another
// connection is doing so right now, and records when and how much. Any worker thread.
void SyncTaskFile(TTaskInfo2& info);

// Sets the modification time of an open file to a date-time (days since 1899-12-30, local).
void SetFileTime(TFileHandle handle, double fileDate);

// Gives a complete download its final name by moving the partial file onto it (the connections
// write plain file data: chunk framing is taken off as the data arrives). When the final name is
// taken by another file, a fresh name is made beside it and `FileName` of the task follows;
// with ReplaceFileAtFinish of the task's state, that file is replaced instead.
// Returns an empty string on success, else the reason.
[[nodiscard]] std::string FinishPartialFile(TTaskInfo& task);

// Size of a local file in bytes, -1 when it cannot be read.
[[nodiscard]] int64_t LocalFileSize(const std::string& path);
// Copies a local file; fails when `to` exists. A failed copy leaves no `to` behind.
[[nodiscard]] bool CopyFileNoReplace(const std::string& from, const std::string& to);
[[nodiscard]] bool PathExists(const std::string& path);
// The folder part of a path with its trailing "/" ("" for a bare name), and the name part.
[[nodiscard]] std::string FolderPart(const std::string& path);
[[nodiscard]] std::string NamePart(const std::string& path);
// Milliseconds of the monotonic clock, for the engine's own intervals.
[[nodiscard]] int64_t SteadyMs();
