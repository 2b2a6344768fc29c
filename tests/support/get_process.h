#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

// A run of the console front end (quillmoth-get) in `folder`, its standard error going to
// "stderr.txt" there. The destructor kills a run that is still going and reaps it.
class TGetProcess {
public:
    // `fileSizeLimit` > 0 caps the size of any file the child writes, as a full disk would.
    TGetProcess(const std::string& folder, const std::vector<std::string>& args,
                rlim_t fileSizeLimit = 0);
    ~TGetProcess();
    TGetProcess(const TGetProcess&) = delete;
    TGetProcess& operator=(const TGetProcess&) = delete;

    // The exit status (128 + signal for a killed run); -1 after `seconds`.
    int Wait(int seconds = 60);
    void Signal(int sig);
    // Bytes the run has written so far (its downloaded data, plus a few KiB of job files and
    // messages), from the kernel's count; -1 once it has ended or when the count is unreadable.
    [[nodiscard]] int64_t BytesWritten() const;
    [[nodiscard]] std::string Stderr() const;

private:
    pid_t m_pid = -1;
    std::string m_errFile;
};
