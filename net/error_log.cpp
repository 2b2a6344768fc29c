/*
 * Records each unexpected error in the error log, then asks the user through an installable hook
 * whether to end the program. An atomic flag lets one report run at a time; any report that
 * arrives meanwhile returns without logging. The hooks are stored under a mutex and copied out
 * before use, so the question box runs without the lock held.
 */
#include "net/error_log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <typeinfo>

#include <cxxabi.h>

#include "platform/codepage.h"
#include "platform/date_time.h"
#include "platform/paths.h"

namespace
{

// Set while one report is being handled; every report that finds it set is dropped.
std::atomic<bool> g_reporting{false};

std::mutex g_hookMutex; // guards the two hooks
TErrorPromptHook g_promptHook;
std::function<void()> g_quitHook;

std::string Demangle(const char* name)
{
    int status = 0;
    // __cxa_demangle returns malloc'd memory, which is released with free. On any failure status
    // the mangled name is shown instead.
    std::unique_ptr<char, decltype(&std::free)> readable(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

// A record is one line: line breaks inside the message would split it.
std::string OneLine(std::string_view text)
{
    std::string line(text);
    for (char& c : line)
        if (c == '\r' || c == '\n')
            c = ' ';
    return line;
}

void AppendToLog(std::string_view className, std::string_view message)
{
    // The leading CR LF starts each record on its own line in the appended file.
    const std::string record =
        "\r\n" + DateTimeToText(Now()) + OneLine(className) + "  " + OneLine(message);
    std::ofstream log(ExeFolder() + "Error.log", std::ios::binary | std::ios::app);
    if (!log)
        return; // the question is still asked
    // The record is built in UTF-8 and converted to the code page just before writing.
    const std::string gbk = Utf8ToCodePage(record);
    log.write(gbk.data(), static_cast<std::streamsize>(gbk.size()));
}

// Clears the reporting flag in its destructor, so every exit path frees the next report, including
// an exception thrown by the prompt.
class TReportingFlag
{
public:
    ~TReportingFlag() { g_reporting.store(false); }
};

} // namespace

void SetErrorPromptHook(TErrorPromptHook hook)
{
    std::scoped_lock lock(g_hookMutex);
    g_promptHook = std::move(hook);
}

void SetErrorQuitHook(std::function<void()> hook)
{
    std::scoped_lock lock(g_hookMutex);
    g_quitHook = std::move(hook);
}

std::string ErrorPromptText(std::string_view message)
{
    return "程序发生了错误：\r\r" + std::string(message) +
           "\r\r请把这信息和您系统版本报告作者\r\r是否终止程序的运行？";
}

void ReportError(const std::exception& error)
{
    ReportError(Demangle(typeid(error).name()), error.what());
}

void ReportError(std::string_view className, std::string_view message)
{
    // exchange returns the old value, so true means another report is already running.
    if (g_reporting.exchange(true))
        return;
    TReportingFlag clearOnExit; // also when the question box fails
    AppendToLog(className, message);

    TErrorPromptHook prompt;
    // The copies are taken under the lock and used after it is released, so a modal box never
    // holds the mutex and hooks can be replaced while it is open.
    std::function<void()> quit;
    {
        std::scoped_lock lock(g_hookMutex);
        prompt = g_promptHook;
        quit = g_quitHook;
    }
    const std::string text = ErrorPromptText(message);
    bool endProgram = false;
    if (prompt) {
        endProgram = prompt(text);
    } else {
        // The program's "\r" line separators become "\n" for the terminal.
        std::string shown = text;
        for (char& c : shown)
            if (c == '\r')
                c = '\n';
        std::fprintf(stderr, "%s: %s\n", kErrorPromptCaption, shown.c_str());
    }
    // Ending the program needs both a Yes and an installed quit hook.
    if (endProgram && quit)
        quit();
}
