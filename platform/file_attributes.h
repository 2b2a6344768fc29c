#pragma once

#include <cstdint>
#include <string>

#include "platform/date_time.h"

// The hidden and system marks of files and folders, and file times.
//
// The marks are kept in the extended attribute "user.DOSATTRIB" in the form Samba reads and
// writes, so a file shared over SMB shows them too. A file system without extended attributes
// silently keeps no marks. A name starting with '.' always counts as hidden.

inline constexpr uint32_t kFileAttrReadOnly = 0x01;
inline constexpr uint32_t kFileAttrHidden = 0x02;
inline constexpr uint32_t kFileAttrSystem = 0x04;
inline constexpr uint32_t kFileAttrDirectory = 0x10;
inline constexpr uint32_t kFileAttrArchive = 0x20;

// The stored marks plus kFileAttrDirectory for a folder and kFileAttrHidden for a dot-name.
// 0xFFFFFFFF when the path does not exist.
[[nodiscard]] uint32_t GetFileAttributesOf(const std::string& path);
// Stores `attributes` (without the directory bit) as the path's marks. False when the path does
// not exist or the file system keeps no extended attributes.
[[nodiscard]] bool SetFileAttributesOf(const std::string& path, uint32_t attributes);
// Adds (on) or removes (off) kFileAttrHidden / kFileAttrSystem, keeping the other marks.
[[nodiscard]] bool SetFileHidden(const std::string& path, bool on);
[[nodiscard]] bool SetFileSystem(const std::string& path, bool on);
[[nodiscard]] bool IsFileHidden(const std::string& path);
[[nodiscard]] bool IsFileSystem(const std::string& path);

// The file's last-modification time, local. False when the path does not exist.
[[nodiscard]] bool GetFileModifiedTime(const std::string& path, TDateTime& value);
// Sets the last-modification time (to the millisecond); the access time is left alone.
[[nodiscard]] bool SetFileModifiedTime(const std::string& path, TDateTime value);
