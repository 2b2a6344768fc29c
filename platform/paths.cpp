/*
 * Works out the program folder and the user's XDG folders, each returned with a trailing '/'.
 * ExeFolder builds the program folder once through ChooseProgramFolder, using $QUILLMOTH_HOME, the
 * executable's folder from /proc/self/exe and XdgDataHome, and caches it under a mutex.
 * SetExeFolder replaces or clears that cache. HomeFolder, XdgConfigHome and XdgDataHome read
 * environment variables and accept only absolute values. The download and desktop folders come
 * from user-dirs.dirs under the config home, with fixed names under the home folder as fallback.
 */
#include "platform/paths.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <fstream>
#include <mutex>
#include <optional>
#include <string_view>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

std::mutex g_exeFolderMutex;
// Empty means not worked out yet; ExeFolder fills it on its first call, and SetExeFolder("")
// empties it again.
std::optional<std::string> g_exeFolder; // guarded by g_exeFolderMutex

// An unset or relative value is returned as empty, so callers fall back to their defaults.
std::string AbsoluteEnv(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/')
        return {};
    return value;
}

// Creates `path` and its missing parents; existing folders are fine.
void MakeFolders(const std::string& path)
{
    // Creates each prefix that ends before a '/' and then the whole path. "/a/b/" makes "/a", then
    // "/a/b", then meets "/a/b/" as existing. New folders get 0700, and the walk stops at the
    // first error other than EEXIST.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return;
        }
    }
}


// Reads `name` (such as "XDG_DOWNLOAD_DIR") from user-dirs.dirs. Its lines look like
// XDG_DOWNLOAD_DIR="$HOME/Downloads" or carry an absolute path; a value that is the home folder
// itself means the folder is switched off.
std::string UserDir(std::string_view name)
{
    // A missing file leaves the stream failed, so the loop ends at once and the caller's fallback
    // applies; at most 1000 lines are read.
    std::ifstream in(XdgConfigHome() + "user-dirs.dirs");
    std::string line;
    const std::string home = HomeFolder();
    for (int count = 0; count < 1000 && std::getline(in, line); ++count) {
        std::string_view text(line);
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        // The name must be followed directly by '=', so a longer name that starts with it does not
        // match.
        if (text.substr(0, name.size()) != name || text.size() <= name.size() ||
            text[name.size()] != '=')
            continue;
        text.remove_prefix(name.size() + 1);
        // Only double-quoted values are taken; the closing quote is the next '"', with no escape
        // handling.
        if (text.size() < 2 || text.front() != '"')
            continue;
        size_t close = text.find('"', 1);
        if (close == std::string_view::npos)
            continue;
        std::string value(text.substr(1, close - 1));
        // "$HOME" may be followed by '/' or not: "$HOME/Downloads" becomes the home folder +
        // "Downloads", since HomeFolder already ends in '/'.
        if (value.rfind("$HOME", 0) == 0)
            value = home + value.substr(value.size() > 5 && value[5] == '/' ? 6 : 5);
        if (value.empty() || value[0] != '/')
            continue;
        value = WithTrailingSlash(value);
        // The check runs after the slash is added, so "$HOME" and "$HOME/" both count as switched
        // off.
        if (value == home)
            continue;
        return value;
    }
    return {};
}

} // namespace

std::string WithTrailingSlash(std::string path)
{
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path;
}

bool DirectoryExists(const std::string& path)
{
    struct stat st {
    };
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ExecutablePath()
{
    std::string buffer(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink adds no NUL and truncates silently, so a result that fills all 4096 bytes may be
    // cut and is refused.
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size())
        return {};
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

std::string ChooseProgramFolder(const std::string& homeSetting,
                                const std::string& executableFolder, const std::string& dataHome)
{
    std::string folder;
    if (!homeSetting.empty()) {
        std::error_code ec;
        // A relative setting is made absolute against the working folder; if that fails, the
        // setting is used as given.
        folder = std::filesystem::absolute(homeSetting, ec).string();
        if (ec)
            folder = homeSetting;
    } else {
        const std::string exe = WithTrailingSlash(executableFolder);
        struct stat st {};
        bool installed = false;
        // The executable's folder counts as installed when any of the three names is a regular
        // file there; an empty executable folder never does.
        for (const char* name : {"Config.ini", "QuillMoth.job", "Recycle.job"})
            installed = installed || (!exe.empty() && ::stat((exe + name).c_str(), &st) == 0 &&
                                      S_ISREG(st.st_mode));
        folder = installed ? exe : WithTrailingSlash(dataHome) + "QuillMoth/";
    }
    folder = WithTrailingSlash(folder);
    // The folder is created on every call; failures are not reported, so it may still be missing
    // afterwards.
    MakeFolders(folder);
    return folder;
}

std::string ExeFolder()
{
    std::scoped_lock lock(g_exeFolderMutex);
    if (g_exeFolder)
        return *g_exeFolder;
    const std::string exe = ExecutablePath();
    const size_t slash = exe.rfind('/');
    const char* home = std::getenv("QUILLMOTH_HOME");
    // Runs with the lock held, so concurrent first calls work the folder out once and all get the
    // same string.
    g_exeFolder = ChooseProgramFolder(home ? home : "",
                                      slash == std::string::npos ? "" : exe.substr(0, slash + 1),
                                      XdgDataHome());
    return *g_exeFolder;
}

void SetExeFolder(const std::string& path)
{
    std::scoped_lock lock(g_exeFolderMutex);
    // The override is stored as given apart from the slash: it is neither made absolute nor
    // created.
    if (path.empty())
        g_exeFolder.reset();
    else
        g_exeFolder = WithTrailingSlash(path);
}

std::string HomeFolder()
{
    std::string home = AbsoluteEnv("HOME");
    // The password database is asked only when HOME is unset or relative. Its strings use a 16 KiB
    // buffer, and the root folder "/" is the last resort. Nothing is cached, so every call reads
    // the environment again.
    if (home.empty()) {
        std::string buffer(16384, '\0');
        passwd entry{};
        passwd* result = nullptr;
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
            result != nullptr && result->pw_dir != nullptr)
            home = result->pw_dir;
    }
    if (home.empty())
        home = "/";
    return WithTrailingSlash(home);
}

std::string XdgConfigHome()
{
    std::string value = AbsoluteEnv("XDG_CONFIG_HOME");
    return value.empty() ? HomeFolder() + ".config/" : WithTrailingSlash(value);
}

std::string XdgDataHome()
{
    std::string value = AbsoluteEnv("XDG_DATA_HOME");
    return value.empty() ? HomeFolder() + ".local/share/" : WithTrailingSlash(value);
}

std::string XdgDownloadFolder()
{
    std::string value = UserDir("XDG_DOWNLOAD_DIR");
    // An entry that is switched off (equal to the home folder) also falls back to ~/Downloads/.
    return value.empty() ? HomeFolder() + "Downloads/" : value;
}

std::string XdgDesktopFolder()
{
    std::string value = UserDir("XDG_DESKTOP_DIR");
    return value.empty() ? HomeFolder() + "Desktop/" : value;
}

std::string XdgApplicationsFolder()
{
    return XdgDataHome() + "applications/";
}
