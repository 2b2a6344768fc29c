#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/task_info.h"

class TJobSaver;
class TJobSnapshot;

// Consistent stored images of a running task. A worker splitting a range changes two block
// entries in one step under the task lock; an image taken without that lock could hold the
// lowered end of one entry without the new entry that took the rest, and a resume from it would
// leave a hole in the file. So images are taken under the task lock, which is held only for the
// copy.

// The stored bytes of `task`, taken under its task lock when it has a run-time state.
[[nodiscard]] std::array<std::uint8_t, kTaskInfoSize> SnapshotTask(const TTaskInfo& task);

// A job file image holding `task` alone, taken under its task lock, with a duplicate of its open
// partial file when the WriteThrough setting is on. No disk work.
[[nodiscard]] TJobSnapshot SnapshotTaskJob(const TTaskInfo& task);

// Writes a job file holding `task` alone, replacing `path` durably (mode 0600), on the calling
// thread. With the WriteThrough setting the partial file's data is flushed to the disk after the
// image is taken and before the job file is written, so the saved block table never claims data
// the disk does not hold. False when the file could not be written.
[[nodiscard]] bool SaveTaskJobFile(const TTaskInfo& task, const std::string& path);

// SaveTaskJobFile with the disk work on `saver`'s thread: takes the image here and returns at
// once. Images of one task reach the saver in the order they were taken. A failed write is
// reported by the saver; an empty path does nothing.
void RequestTaskJobSave(TJobSaver& saver, const TTaskInfo& task, const std::string& path);
