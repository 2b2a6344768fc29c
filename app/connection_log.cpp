#include "app/connection_log.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/task_info.h"
#include "engine/task_runtime.h"
#include "net/http_parse.h"
#include "platform/codepage.h"

namespace {

// The password part of every "scheme://user:password@" in `text` becomes "****".
std::string MaskUrlPasswords(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t scheme = text.find("://", i);
        if (scheme == std::string_view::npos)
            break;
        const size_t start = scheme + 3;
        // The authority ends at the first '/', '?', '#', blank or line end.
        size_t end = text.find_first_of("/?# \t\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        const size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
        const size_t colon = text.find(':', start);
        out.append(text.substr(i, start - i));
        if (at != std::string_view::npos && at >= start && at < end && colon < at) {
            out.append(text.substr(start, colon + 1 - start));
            out += "****";
            out.append(text.substr(at, end - at));
        } else {
            out.append(text.substr(start, end - start));
        }
        i = end;
    }
    out.append(text.substr(std::min(i, text.size())));
    return out;
}

// "PASS <anything>" at the start of a line (after a time stamp or not) becomes "PASS ****".
std::string MaskFtpPasswords(std::string text)
{
    size_t pos = 0;
    while ((pos = text.find("PASS ", pos)) != std::string::npos) {
        const bool lineStart = pos == 0 || text[pos - 1] == '\n' || text[pos - 1] == ' ';
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = text.size();
        if (lineStart)
            text.replace(pos + 5, end - pos - 5, "****");
        pos += 5;
    }
    return text;
}

} // namespace

std::string MaskLogSecrets(std::string_view text)
{
    return MaskFtpPasswords(MaskHeaderSecrets(MaskUrlPasswords(text)));
}

std::string ConnectionLogText(const TTaskInfo& task)
{
    std::string text;
    const int sites = CountSites(task);
    const int threads = task.Threads > 0 ? task.Threads : 1;
    const std::string rule(70, '-');
    for (int site = 0; site < sites; ++site) {
        text += "\r\n\r\n■ 地址" + std::to_string(site + 1) + "：" +
                task.URLs[static_cast<size_t>(site)].Get() + "\r\n";
        for (int thread = 0; thread < threads; ++thread) {
            text += "\r\n线程" + std::to_string(thread + 1) + "\r\n" + rule + "\r\n";
            const int index = site * threads + thread;
            if (task.Info && index < kMaxBlocks)
                text += task.Info->Logs[static_cast<size_t>(index)];
        }
    }
    return MaskLogSecrets(text);
}

bool WriteConnectionLog(const std::string& path, const std::string& utf8Text, std::string* why)
{
    const std::string bytes = Utf8ToCodePage(utf8Text);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (why)
            *why = std::strerror(errno);
        return false;
    }
    bool ok = ::fchmod(fd, 0600) == 0;  // an older log may have been readable by others
    size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    if (!ok && why)
        *why = std::strerror(errno);
    if (::close(fd) != 0 && ok) {
        ok = false;
        if (why)
            *why = std::strerror(errno);
    }
    return ok;
}
