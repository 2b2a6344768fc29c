#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"          // DirectoryExists
#include "platform/registry_store.h" // TRegRoot

// File-system, shortcut and registry helpers of setup and uninstall. Folders are returned with a
// trailing '/'. Nothing here throws: failures show in the results. Thread-safe except where
// noted.

// The five-character base-32 form of `i` (digits 0-9 then A-V, most significant first, leading
// zeros): 0 -> "00000", 31 -> "0000V", 32 -> "00010". Only the low 25 bits count.
[[nodiscard]] std::string UniqueNameDigits(uint32_t i);
// A name `folder` + "is-" + five characters + `ext` that does not exist yet (as a file, folder
// or link): the numbers after a random start are tried in turn, wrapping after 2^25 - 1. A '/'
// is added to a non-empty folder that lacks one. Empty when all 2^25 names are taken.
[[nodiscard]] std::string MakeUniqueName(const std::string& folder, const std::string& ext);
// The same with a given start; the first candidate is start + 1.
[[nodiscard]] std::string MakeUniqueNameFrom(const std::string& folder, const std::string& ext,
                                             uint32_t start);

// The pending-operations list: ExeFolder() + "WININIT.INI", whose "[rename]" section holds lines
// destination "=" source ("NUL" as destination deletes the source). Paths are kept as the file
// system's own bytes.
[[nodiscard]] std::string PendingReplacementsFile();
// Schedules for the program's next start the move of `source` onto `target` (replacing it), or
// the deletion of `source` when `target` is empty, by adding the line to the end of the
// "[rename]" section (created after all other lines when missing) through a temporary file.
// False, with a reason in `error` when given, when the list could not be written (the list is
// then unchanged and no temporary file is left) or when a path cannot be written as such a line
// (a line break in it, '=' in the target, an empty source).
[[nodiscard]] bool ReplaceAtRestart(const std::string& source, const std::string& target,
                                    std::string* error = nullptr);
// Carries out every entry of the list in order, then renames the list to "WININIT.BAK", so each
// entry is tried once. Returns the number of entries carried out. Run once at start-up, before
// anything opens the files concerned; not thread-safe against ReplaceAtRestart.
int ApplyPendingReplacements();

// The path itself: this platform has no short (8.3) names.
[[nodiscard]] std::string ShortPath(const std::string& path);
// Creates the folder and every missing parent, outermost first. False for an empty path or when
// a folder could not be created; true for "/" and for an existing folder.
[[nodiscard]] bool MakeFolder(const std::string& path);

// Stand-ins for the Windows, system and temporary folders: "/", "/usr/lib/", and $TMPDIR (when
// absolute) or "/tmp/".
[[nodiscard]] std::string WindowsFolder();
[[nodiscard]] std::string SystemFolder();
[[nodiscard]] std::string TempFolder();
// The string value "ProgramFilesDir" (plain or expandable) of HKEY_LOCAL_MACHINE
// "Software\Microsoft\Windows\CurrentVersion" in the registry store; empty when absent.
[[nodiscard]] std::string ProgramFilesFolder();
// The menu-entry folder (XDG applications) and the desktop folder.
[[nodiscard]] std::string ProgramsFolder();
[[nodiscard]] std::string DesktopFolder();

// Writes the shortcut `folder` + "/" + `name` + ".desktop" (a freedesktop desktop entry, mode
// 0755 so desktops accept it as a launcher): an executable `target` becomes an Application whose
// command line is `target` followed by `arguments` (split at blanks outside double quotes), run
// in `workDir` or, when that is empty, the folder of `target`; any other target becomes a Link to
// its file URL. The icon `iconFile` is written only when not empty; `iconIndex` has no
// counterpart here. False when the name holds '/' or the file could not be written.
[[nodiscard]] bool CreateShortcut(const std::string& folder, const std::string& target,
                                  const std::string& name, int iconIndex,
                                  const std::string& iconFile, const std::string& arguments,
                                  const std::string& workDir);

// Open `key` under `root` (creating it), write the value; true when that succeeded.
[[nodiscard]] bool WriteRegString(TRegRoot root, const std::string& key, const std::string& name,
                                  const std::string& value);
[[nodiscard]] bool WriteRegInteger(TRegRoot root, const std::string& key, const std::string& name,
                                   int32_t value);
// Deletes the key's subkeys one by one (depth first), then the key; true when the key itself was
// deleted.
[[nodiscard]] bool DeleteRegKey(TRegRoot root, const std::string& key);

// Splits a command-line text into arguments at blanks outside double quotes; the quotes are
// dropped.
[[nodiscard]] std::vector<std::string> SplitArguments(std::string_view text);
