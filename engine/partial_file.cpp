#include "engine/partial_file.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/task_info.h"
#include "engine/task_runtime.h"
#include "net/url.h"
#include "platform/date_time.h"

int64_t SteadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string FolderPart(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NamePart(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

TFileHandle OpenPartialFile(const std::string& path, bool fresh)
{
    int flags = O_RDWR | O_CLOEXEC;
    if (fresh)
        flags |= O_CREAT | O_TRUNC;
    int fd = ::open(path.c_str(), flags, 0644);
    return fd < 0 ? kNoFileHandle : fd;
}

bool SizePartialFile(TFileHandle handle, int64_t size)
{
    // The file gets its length at once, so pieces can land in any order, and its space is
    // reserved where the file system can do that without writing (fallocate; unlike
    // posix_fallocate it never falls back to writing zeros): a full disk shows now, not after
    // gigabytes. Elsewhere the length alone is set, sparse.
    if (size < 0)
        return true;
    if (size > 0) {
        int result;
        do {
            result = ::fallocate(handle, 0, 0, size);
        } while (result != 0 && errno == EINTR);
        if (result == 0)
            return true;
        if (errno != EOPNOTSUPP && errno != ENOSYS)
            return false;  // ENOSPC, EFBIG, EIO: the file cannot hold the download
    }
    return ::ftruncate(handle, size) == 0;
}

namespace {

// Repeats a positioned read or write (`transfer`, pread or pwrite) until all `count` bytes
// are done. False on an error, and when a read meets the end of the file.
template <typename Byte, typename Transfer>
bool TransferAll(Transfer transfer, TFileHandle handle, Byte* buffer, int64_t count,
                 int64_t offset)
{
    if (handle < 0 || offset < 0)
        return false;
    while (count > 0) {
        const ssize_t n = transfer(handle, buffer, static_cast<size_t>(count), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buffer += n;
        count -= n;
        offset += n;
    }
    return true;
}

} // namespace

bool WritePartialFile(TFileHandle handle, const char* buffer, int64_t count, int64_t offset)
{
    return TransferAll(::pwrite, handle, buffer, count, offset);
}

bool ReadPartialFile(TFileHandle handle, char* buffer, int64_t count, int64_t offset)
{
    return TransferAll(::pread, handle, buffer, count, offset);
}

void SyncTaskFile(TTaskInfo2& info)
{
    if (info.Syncing.exchange(true))
        return;
    const int64_t pending = info.UnsyncedBytes.load();
    TFileHandle handle = info.FileHandle.load();
    if (handle >= 0 && SyncFileData(handle))
        info.UnsyncedBytes -= pending;
    info.SyncedAt = SteadyMs();
    info.Syncing = false;
}

void SetFileTime(TFileHandle handle, double fileDate)
{
    if (handle < 0 || !std::isfinite(fileDate) || fileDate <= 0)
        return;
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = DateTimeToTime(fileDate);
    times[1].tv_nsec = 0;
    (void)::futimens(handle, times);
}

std::string FinishPartialFile(TTaskInfo& task)
{
    std::string fileName = task.FileName.Get();
    const std::string partial = fileName + "%";
    if (task.Info && task.Info->ReplaceFileAtFinish.load()) {
        std::error_code ec;
        std::filesystem::rename(partial, fileName, ec);
        return ec ? "文件改名失败: " + fileName : std::string();
    }
    if (MoveFileNoReplace(partial, fileName))
        return {};
    fileName = MakeLocalFileName(NamePart(fileName), FolderPart(fileName), "");
    SetFileNameField(task, fileName);
    if (MoveFileNoReplace(partial, fileName))
        return {};
    return "文件改名失败: " + fileName;
}

int64_t LocalFileSize(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return st.st_size;
}

bool CopyFileNoReplace(const std::string& from, const std::string& to)
{
    std::error_code ec;
    if (std::filesystem::exists(to, ec))
        return false;
    bool ok = std::filesystem::copy_file(from, to, std::filesystem::copy_options::none, ec);
    if (ec == std::errc::file_exists)
        return false;  // somebody else's file: never remove it
    if (!ok || ec) {
        std::filesystem::remove(to, ec);
        return false;
    }
    return true;
}

bool PathExists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}
