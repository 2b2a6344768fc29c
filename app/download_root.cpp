/*
 * Makes a folder the download root and marks it for file managers. SetMyDownPath creates the
 * folder, unmarks the previous root, stores the new one in Config, then writes a Desktop.ini
 * through TProfileFile with hidden and system attributes and a freedesktop ".directory" file, and
 * finally creates the category folders. TDirectoryFile edits ".directory" line by line inside its
 * "[Desktop Entry]" group only, so the marks written here can later be removed without touching
 * keys that others set or other groups. RequestDownloadRoot runs a folder chooser through
 * SetMyDownPath again and again until a root exists or the user cancels.
 */
#include "app/download_root.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <QString>

#include "controls/prompter.h"
#include "intake/folder_chooser.h"
#include "platform/file_attributes.h"
#include "platform/file_ops.h"
#include "platform/paths.h"
#include "platform/profile_file.h"
#include "settings/config.h"

namespace {

const QString kTitle = QStringLiteral("QuillMoth");
constexpr std::string_view kInfoTip = "保存从网上下载的文件";
constexpr std::string_view kThemeIcon = "folder-download";
constexpr std::string_view kEntrySection = "[Desktop Entry]";

std::string WithoutTrailingSlash(std::string path)
{
    // Strips every trailing '/' but keeps a lone "/": "/a/b//" becomes "/a/b". Used to compare
    // roots written with or without a slash, and to give create_directories a plain path.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string IconFile()
{
    return ExeFolder() + "MyDowns.ico";
}

// The icon a Linux file manager shows for the root: the program's own when it is installed,
// else the theme's download folder.
std::string DirectoryIcon()
{
    const std::string icon = IconFile();
    std::error_code error;
    // The error_code overload turns a failure to check into "absent", so the theme icon name is
    // used.
    return std::filesystem::is_regular_file(icon, error) ? icon : std::string(kThemeIcon);
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file reads as empty text, so editing starts from no lines.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of a ".directory" file (UTF-8, freedesktop desktop-entry syntax), with the keys of
// its "[Desktop Entry]" group set or removed; other groups and lines stay as they are.
class TDirectoryFile {
public:
    explicit TDirectoryFile(std::string path) : m_path(std::move(path))
    {
        m_lines = SplitTextLines(ReadText(m_path));
    }

    // Replaces the key's line when the group has one; otherwise adds the group if needed and
    // inserts there. Example: "[Desktop Entry]", "Icon=x", "", "[Other]" with Set("Comment", "c")
    // inserts "Comment=c" at index 2, before the blank line.
    void Set(std::string_view key, std::string_view value)
    {
        const std::string line = std::string(key) + "=" + std::string(value);
        if (const auto at = Find(key)) {
            m_lines[*at] = line;
            return;
        }
        auto [begin, end] = Section();
        if (begin == kNone) {
            // A new group is set off by one blank line, but only after a last line that has text.
            if (!m_lines.empty() && !m_lines.back().empty())
                m_lines.emplace_back();
            m_lines.emplace_back(kEntrySection);
            begin = m_lines.size() - 1;
            end = m_lines.size();
        }
        // After the group's last entry (blank lines before the next group stay there).
        size_t at = end;
        // Stops at begin + 1 so the entry never lands above the group's header.
        while (at > begin + 1 && m_lines[at - 1].empty())
            --at;
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(at), line);
    }

    // Removes the key when its value is one of `values`: a key someone else set stays.
    void RemoveIf(std::string_view key, const std::vector<std::string>& values)
    {
        const auto at = Find(key);
        if (!at)
            return;
        // Find only returns lines longer than the key with '=' right after it, so this substr is
        // in range; the value is everything after that '='.
        const std::string_view value = std::string_view(m_lines[*at]).substr(key.size() + 1);
        for (const std::string& ours : values) {
            if (value == ours) {
                // Only the first matching line in the group is removed.
                m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(*at));
                return;
            }
        }
    }

    // Writes the file back; a file left with nothing but the empty group is deleted.
    void Save() const
    {
        // A file holding only blank lines and group headers like ours counts as empty and is
        // deleted instead of being written.
        bool empty = true;
        for (const std::string& line : m_lines)
            empty = empty && (line.empty() || line == kEntrySection);
        if (empty) {
            std::error_code error;
            std::filesystem::remove(m_path, error);
            return;
        }
        std::string text;
        for (const std::string& line : m_lines)
            text += line + "\n";
        (void)ReplaceFileDurably(m_path, text, 0644);
    }

private:
    // Marks "no [Desktop Entry] group" for Section and Set.
    static constexpr size_t kNone = static_cast<size_t>(-1);

    // The group's header line and the line after its last line.
    std::pair<size_t, size_t> Section() const
    {
        size_t begin = kNone;
        for (size_t i = 0; i < m_lines.size(); ++i) {
            const bool header = !m_lines[i].empty() && m_lines[i].front() == '[';
            if (begin != kNone && header)
                return {begin, i};
            if (begin == kNone && m_lines[i] == kEntrySection)
                begin = i;
        }
        return {begin, m_lines.size()};
    }

    // The '=' test keeps "Icon" from matching "IconIndex=0"; lines outside the group are never
    // matched.
    std::optional<size_t> Find(std::string_view key) const
    {
        const auto [begin, end] = Section();
        if (begin == kNone)
            return std::nullopt;
        for (size_t i = begin + 1; i < end; ++i) {
            const std::string_view line = m_lines[i];
            if (line.size() > key.size() && line.substr(0, key.size()) == key &&
                line[key.size()] == '=')
                return i;
        }
        return std::nullopt;
    }

    std::string m_path;
    std::vector<std::string> m_lines;
};

// The previous root becomes a plain folder again: no marks, no icon of ours.
void UnmarkRoot(const std::string& folder)
{
    // An empty or vanished previous root needs nothing; Desktop.ini is left in place, with only
    // the folder's attributes cleared to 0.
    if (folder.empty() || !DirectoryExists(folder))
        return;
    (void)SetFileAttributesOf(folder, 0);
    const std::string file = WithTrailingSlash(folder) + ".directory";
    if (!std::filesystem::exists(file))
        return;
    TDirectoryFile entry(file);
    // Both icon values this program can write are accepted, so either kind of earlier mark is
    // removed.
    entry.RemoveIf("Icon", {IconFile(), std::string(kThemeIcon)});
    entry.RemoveIf("Comment", {std::string(kInfoTip)});
    entry.Save();
}

void MarkRoot(const std::string& folder)
{
    // `folder` ends with '/' as SetMyDownPath passes it; the && chain stops at the first failed
    // step, and then nothing is saved.
    const std::string desktopIni = folder + "Desktop.ini";
    TProfileFile profile;
    if (profile.Load(desktopIni) &&
        profile.WriteString(".ShellClassInfo", "IconFile", IconFile()) &&
        profile.WriteString(".ShellClassInfo", "IconIndex", "0") &&
        profile.WriteString(".ShellClassInfo", "InfoTip", kInfoTip))
        (void)profile.Save(desktopIni, TProfileAccess::Shared);
    // After the save: the file is replaced by a new one, which has no marks.
    (void)SetFileHidden(desktopIni, true);
    (void)SetFileSystem(desktopIni, true);
    (void)SetFileSystem(folder, true);

    TDirectoryFile entry(folder + ".directory");
    entry.Set("Icon", DirectoryIcon());
    entry.Set("Comment", kInfoTip);
    entry.Save();
}

} // namespace

bool SetMyDownPath(const std::string& path, std::string& why)
{
    // An empty `path` leaves `folder` empty, which is rejected here.
    const std::string folder = WithTrailingSlash(path);
    if (folder.empty()) {
        why = "no folder given";
        return false;
    }
    if (!DirectoryExists(folder)) {
        std::error_code error;
        // Existence is checked again after creating, so a path that names a file fails with "not a
        // folder" when no error code was set.
        std::filesystem::create_directories(WithoutTrailingSlash(folder), error);
        if (!DirectoryExists(folder)) {
            why = error ? error.message() : std::string("not a folder");
            return false;
        }
    }
    // Copied before Config is overwritten; comparing without trailing slashes keeps "/a" and "/a/"
    // from unmarking the root that is about to be marked.
    const std::string previous = Config.MyDownPath;
    if (WithoutTrailingSlash(previous) != WithoutTrailingSlash(folder))
        UnmarkRoot(previous);
    Config.MyDownPath = folder;
    MarkRoot(folder);
    // Errors are ignored, so a category folder that already exists does no harm.
    for (const char* category : kCategoryFolders) {
        std::error_code error;
        std::filesystem::create_directory(folder + category, error);
    }
    return true;
}

bool RequestDownloadRoot(QWidget* parent, const TChooseFolderHook& choose)
{
    // An existing root ends the request at once, without any message or chooser.
    if (DirectoryExists(Config.MyDownPath))
        return true;
    ShowMessage(parent, kTitle, QStringLiteral("“我的下载”为管理下载文件的根目录，请设置..."),
                TPromptIcon::Information);
    std::string path = Config.MyDownPath;
    for (;;) {
        // The hook, when set, replaces the program's chooser; `path` keeps the last choice, so
        // after a failure the chooser opens on it again.
        const bool confirmed =
            choose ? choose(path) : ChooseFolder(parent, path, false);
        if (!confirmed)
            return false;
        std::string why;
        if (SetMyDownPath(path, why))
            return true;
        ShowMessage(parent, kTitle,
                    QStringLiteral("无法建立文件夹“%1”：%2")
                        .arg(QString::fromStdString(path), QString::fromStdString(why)),
                    TPromptIcon::Error);
    }
}
