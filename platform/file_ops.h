#pragma once

#include <string>
#include <string_view>

// Small file operations the standard library does not offer: closing a raw file handle,
// replacing a file so that a crash never leaves it truncated, and a move that never replaces
// an existing file. File names are UTF-8. Thread-safe.

// A file handle of the engine: a POSIX descriptor, -1 when not open.
using TFileHandle = int;
inline constexpr TFileHandle kNoFileHandle = -1;

// Closes `handle` unless it is negative.
void CloseFileHandle(TFileHandle handle);

// Makes the data written to `handle` so far reach the disk (fdatasync). False on failure or for
// a negative handle.
[[nodiscard]] bool SyncFileData(TFileHandle handle);

// Makes the entries of `folder` (files created, renamed or removed there) reach the disk.
// Failures are ignored.
void SyncFolder(const std::string& folder);

// Replaces the file `path` with `data`: writes a temporary file in the same folder with
// permission bits `mode` (for example 0600), flushes it to the disk, renames it onto `path` and
// flushes the folder. On failure the old file is unchanged and the temporary file removed.
[[nodiscard]] bool ReplaceFileDurably(const std::string& path, std::string_view data,
                                      unsigned mode);

// Moves the file `from` to `to`, also across file systems, but never onto an existing file.
// False when `to` exists or the move failed; `from` is then unchanged.
[[nodiscard]] bool MoveFileNoReplace(const std::string& from, const std::string& to);
