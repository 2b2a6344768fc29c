/*
 * Starts the console front end in a child process and watches it from the test. The constructor
 * forks, and the child sets its file-size cap, working folder and standard error, then execs the
 * binary. Wait, Signal and the destructor act on the saved pid, and BytesWritten reads the
 * kernel's per-process I/O count.
 */
#include "tests/support/get_process.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

#ifndef QM_GET_BINARY
#define QM_GET_BINARY "quillmoth-get"  // a build without the console front end
#endif

TGetProcess::TGetProcess(const std::string& folder, const std::vector<std::string>& args,
                         rlim_t fileSizeLimit)
    : m_errFile(folder + "/stderr.txt")
{
    // fork gives 0 in the child, the child's pid in the parent and -1 on failure; the parent
    // returns in both non-zero cases, so a failed fork leaves m_pid at -1 and Wait returns -1.
    m_pid = fork();
    if (m_pid != 0)
        return;
    if (fileSizeLimit > 0) {
        // With SIGXFSZ ignored, a write past the cap fails with an error the program sees, instead
        // of the signal killing it.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{fileSizeLimit, fileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    const int err = open(m_errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Exit status 127 means setup or exec failed in the child; Wait reports it like any other
    // status.
    if (chdir(folder.c_str()) != 0 || err < 0 || dup2(err, STDERR_FILENO) < 0)
        _exit(127);
    // argv[0] is the binary path, and the pointers stay valid because `args` outlives execv.
    std::vector<char*> argv{const_cast<char*>(QM_GET_BINARY)};
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(QM_GET_BINARY, argv.data());
    _exit(127);
}

TGetProcess::~TGetProcess()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

int TGetProcess::Wait(int seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (m_pid > 0 && std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            // Example: exit(3) gives 3, and a run killed by SIGKILL (9) gives 137. Clearing m_pid
            // keeps the destructor from killing and reaping again.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

void TGetProcess::Signal(int sig)
{
    if (m_pid > 0)
        kill(m_pid, sig);
}

int64_t TGetProcess::BytesWritten() const
{
    // Once Wait has reaped the run, m_pid is -1, so "/proc/-1/io" does not open and the result is
    // -1; "wchar:" is the count of bytes passed to write calls.
    std::ifstream io("/proc/" + std::to_string(m_pid) + "/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:")
            return value;
    return -1;
}

std::string TGetProcess::Stderr() const
{
    return ReadFileBytes(m_errFile);
}
