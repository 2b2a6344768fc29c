#pragma once

#include <functional>
#include <string>

class QWidget;

// The download root "我的下载": the folder that holds the category folders and that the shell
// and Linux file managers show with the program's icon and tip.

// The category folders made inside a new download root.
inline constexpr const char* kCategoryFolders[] = {
    "(未分类)", "常用工具", "驱动程序", "音乐影片", "电子书籍", "游戏人生", "编程技巧",
};

// Makes `path` the download root (Config.MyDownPath, kept with a trailing '/'):
// - creates the folder with any missing parents (more than the one level a bare mkdir makes,
//   so a root picked as a new path below a new folder still comes to exist);
// - clears the marks of the previous root (plain folder) and removes the Icon and Comment this
//   function put into the previous root's ".directory";
// - writes "Desktop.ini" (section ".ShellClassInfo": IconFile = the program folder +
//   "MyDowns.ico", IconIndex = 0, InfoTip), marks it hidden and system and the folder system;
// - writes ".directory" ("[Desktop Entry]" Icon and Comment) for Linux file managers;
// - creates the seven category folders, ignoring errors (one that exists is fine).
// False, with the reason in `why` and the root unchanged, when the folder does not exist and
// cannot be created. Failures to write the marks or the two files are ignored.
[[nodiscard]] bool SetMyDownPath(const std::string& path, std::string& why);

// Asks for a folder: `path` holds the proposal and receives the confirmed folder. False when
// the user cancelled. The program's chooser is ChooseFolder(parent, path, false).
using TChooseFolderHook = std::function<bool(std::string& path)>;

// The request for a download root at start-up. Nothing happens (true) while Config.MyDownPath
// is an existing folder. Otherwise the information message "“我的下载”为管理下载文件的根目录，请设置..."
// goes through the current prompter, then `choose` (the folder chooser when empty) is opened
// on Config.MyDownPath and the confirmed folder made the root with SetMyDownPath. When the
// folder cannot be created, an error message tells why and the chooser opens again on the
// folder asked for. Cancel in the chooser returns false: the program cannot run without a
// download root and ends.
[[nodiscard]] bool RequestDownloadRoot(QWidget* parent, const TChooseFolderHook& choose = {});
