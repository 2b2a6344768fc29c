#pragma once

#include <string>

// Folders of the program and of the user's desktop session. Every folder is returned with a
// trailing '/', so a file name can be appended directly. Thread-safe.

// The program folder: it holds Config.ini, the job files, the logs and the pending-replacement
// list. $QUILLMOTH_HOME when it is set (tests, portable use); else the executable's folder when
// it already holds Config.ini or a job file (an installed copy); else XDG data home +
// "QuillMoth/", so that a run from the build tree keeps the user's state out of the tree. The
// folder is created when missing. Worked out on the first call and kept, unless SetExeFolder
// overrides it.
[[nodiscard]] std::string ExeFolder();
// The rule of ExeFolder with its inputs given: `homeSetting` ($QUILLMOTH_HOME, may be empty or
// relative to the working folder), the executable's folder and XDG data home.
[[nodiscard]] std::string ChooseProgramFolder(const std::string& homeSetting,
                                              const std::string& executableFolder,
                                              const std::string& dataHome);
// Makes `path` the program folder from now on (a trailing '/' is added when missing). Tests and
// the console front end use it; an empty path returns to the automatic rule above.
void SetExeFolder(const std::string& path);
// Full path of the running executable, or an empty string when the system cannot tell.
[[nodiscard]] std::string ExecutablePath();

// $HOME, or the password database's home folder when HOME is unset.
[[nodiscard]] std::string HomeFolder();
// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config/.
[[nodiscard]] std::string XdgConfigHome();
// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share/.
[[nodiscard]] std::string XdgDataHome();
// The user's download folder from XDG_DOWNLOAD_DIR in user-dirs.dirs, else ~/Downloads/.
// The folder is not created and may not exist.
[[nodiscard]] std::string XdgDownloadFolder();
// The user's desktop folder from XDG_DESKTOP_DIR in user-dirs.dirs, else ~/Desktop/.
[[nodiscard]] std::string XdgDesktopFolder();
// Where menu entries (.desktop files) of the user live: XDG data home + "applications/".
[[nodiscard]] std::string XdgApplicationsFolder();

// True when `path` names an existing folder (a symbolic link to a folder counts). A trailing
// '/' is allowed.
[[nodiscard]] bool DirectoryExists(const std::string& path);
// `path` with a '/' appended unless it is empty or already ends with one.
[[nodiscard]] std::string WithTrailingSlash(std::string path);
