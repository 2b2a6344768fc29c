#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

// Helpers for the fixtures that run real servers (nginx, tinyproxy, FTP servers) as children.

// The exit status of the child `pid` (128 + the signal when a signal ended it), or -1 when it
// has not ended within `seconds` (0: just look).
int WaitExit(pid_t pid, int seconds);

// The message of a test failure for a server binary that is not installed.
std::string MissingServerMessage(const std::string& binary);
// Starts `argv[0]` (a full path) with `argv`, stdin from /dev/null, stdout and stderr appended
// to `logPath`. The child asks the kernel to kill it when the calling thread ends, so a crashed
// test leaves no server behind. Returns the pid, or -1.
pid_t SpawnServerProcess(const std::vector<std::string>& argv, const std::string& logPath);
// Stops a child started by SpawnServerProcess: `signal`, up to `graceMs` for it to end, then
// SIGKILL; always reaps it. Does nothing for pid <= 0.
void StopServerProcess(pid_t pid, int signal, int graceMs = 3000);
// True once something accepts TCP connections on 127.0.0.1:port (polled every 20 ms); false
// after `timeoutMs`, or earlier when the child `pid` has exited (then *exited is set).
bool WaitForLoopbackPort(int port, pid_t pid, int timeoutMs = 10000, bool* exited = nullptr);

// Starts `argv` (see SpawnServerProcess) and waits until it listens on `port` of 127.0.0.1.
// Returns its pid, or -1 with `why` set to the reason (what the server wrote to `logPath`) when
// it could not be started or did not come up; a server that is still running then is killed.
pid_t StartListeningServer(const std::vector<std::string>& argv, const std::string& logPath,
                           int port, std::string& why);
