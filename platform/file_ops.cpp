#include "platform/file_ops.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool WriteAll(int fd, std::string_view data)
{
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string FolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

} // namespace

void SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

void CloseFileHandle(TFileHandle handle)
{
    if (handle >= 0)
        ::close(handle);
}

bool SyncFileData(TFileHandle handle)
{
    return handle >= 0 && ::fdatasync(handle) == 0;
}

bool ReplaceFileDurably(const std::string& path, std::string_view data, unsigned mode)
{
    if (path.empty())
        return false;
    // Seeded once per thread: a random device opened for every save costs more than the save.
    thread_local std::mt19937 random{std::random_device{}()};
    std::string temp;
    int fd = -1;
    // A fresh name per attempt; O_EXCL refuses to reuse (or follow) anything already there.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = path + ".tmp" + std::to_string(random() % 1000000);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    static_cast<mode_t>(mode));
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    // The creation mode is filtered by the umask; set the bits asked for exactly.
    bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
    ok = ok && WriteAll(fd, data);
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    SyncFolder(FolderOf(path));
    return true;
}

bool MoveFileNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EINVAL || errno == ENOSYS) {
        // The file system cannot rename without replacing: a hard link refuses an existing
        // target just as well.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return true;
        }
    }
    if (errno != EXDEV)
        return false;
    // Another file system: copy (refusing an existing target), then remove the source.
    std::error_code ec;
    if (!std::filesystem::copy_file(from, to, std::filesystem::copy_options::none, ec) || ec)
        return false;
    std::filesystem::last_write_time(to, std::filesystem::last_write_time(from, ec), ec);
    if (!std::filesystem::remove(from, ec)) {
        std::filesystem::remove(to, ec);
        return false;
    }
    return true;
}
