/*
 * Runs server binaries as child processes of a test and follows them by pid. SpawnServerProcess
 * forks and execs with stdin from /dev/null and output appended to a log file. WaitForLoopbackPort
 * polls the port while watching the child, and StartListeningServer chains the two, returning the
 * log's text as the reason when the server does not come up. StopServerProcess and WaitExit end or
 * wait for the child and reap it; once reaped, a pid cannot be waited for again.
 */
#include "tests/support/server_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

int WaitExit(pid_t pid, int seconds)
{
    // Checks every 50 ms and makes one more check than it sleeps: seconds = 2 gives 41 checks and
    // 40 sleeps, and seconds = 0 gives a single check with no sleep.
    for (int i = 0; i <= seconds * 20; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (i < seconds * 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

std::string MissingServerMessage(const std::string& binary)
{
    return binary + " is not installed; install with: bash scripts/install-deps.sh";
}

pid_t SpawnServerProcess(const std::vector<std::string>& argv, const std::string& logPath)
{
    if (argv.empty())
        return -1;
    // Everything the child needs is prepared before fork: between fork and exec a child of a
    // threaded process may only make async-signal-safe calls.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const char* log = logPath.c_str();
    // Read before fork so that the child can tell whether its parent died before the death signal
    // was armed.
    const pid_t parent = getpid();

    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that ended between fork and prctl never delivers the death signal, so the child
        // gives up rather than run as an orphan.
        if (getppid() != parent)
            _exit(127);
        int in = open("/dev/null", O_RDONLY);
        int out = open(log, O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (in >= 0)
            dup2(in, 0);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        // Do not hand the test's own descriptors (listening sockets of other fixtures) on.
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        // execv does no PATH search, so argv[0] must be a path; if it fails, the child exits with
        // 127 instead of running on in the test's code.
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

void StopServerProcess(pid_t pid, int signal, int graceMs)
{
    if (pid <= 0)
        return;
    kill(pid, signal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        // ECHILD means the child was already reaped elsewhere, so there is nothing left to wait
        // for.
        if (r == pid || (r < 0 && errno == ECHILD))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // With graceMs = 0 the loop body does not run and the child is killed at once; the blocking
    // waitpid then reaps it.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

bool WaitForLoopbackPort(int port, pid_t pid, int timeoutMs, bool* exited)
{
    if (exited != nullptr)
        *exited = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // A fresh socket for each attempt, because a socket whose connect failed is not used
        // again.
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd >= 0) {
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<uint16_t>(port));
            bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
            close(fd);
            if (ok)
                return true;
        }
        if (pid > 0) {
            int status = 0;
            // This waitpid reaps the exited child, which is why StartListeningServer does not stop
            // it afterwards.
            if (waitpid(pid, &status, WNOHANG) == pid) {
                if (exited != nullptr)
                    *exited = true;
                return false;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

pid_t StartListeningServer(const std::vector<std::string>& argv, const std::string& logPath,
                           int port, std::string& why)
{
    pid_t pid = SpawnServerProcess(argv, logPath);
    if (pid <= 0) {
        why = "cannot start " + argv.front();
        return -1;
    }
    bool exited = false;
    if (WaitForLoopbackPort(port, pid, 10000, &exited))
        return pid;
    if (!exited)
        StopServerProcess(pid, SIGKILL, 0);
    // The reason given is whatever the server wrote to its log.
    why = ReadFileBytes(logPath);
    return -1;
}
