// One stop of a task ends its run promptly whatever the connection is waiting for: the probe's
// answer, a redirect target's answer, the body of a block or of a single stream, the FTP login,
// or the FTP data connection. Each server below stalls in one such phase and says when it got
// there; the test then stops the task once, as the window does, and times the end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/task_info.h"
#include "engine/task_thread.h"
#include "tests/support/engine_run.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// Longer than any test here runs: a stalled script waits until its server is destroyed.
constexpr int kStallMs = 60000;
constexpr int kFileSize = 100000;
// Body bytes a stalling server sends before it falls silent.
const std::string kSomeBody(1000, 'x');

using TServers = std::vector<std::unique_ptr<TScriptedServer>>;

// The probe's answer from a server that serves ranges: the first 16 bytes of the file.
std::string RangedProbeAnswer()
{
    return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-15/" +
           std::to_string(kFileSize) + "\r\nContent-Length: 16\r\n\r\n" + kSomeBody.substr(0, 16);
}

bool IsProbe(const std::string& request)
{
    return request.find("\r\nRange: bytes=0-15\r\n") != std::string::npos;
}

// Reads a request; `stall` decides from it whether to stall. An answer not stalled on is sent
// as it is and the connection closed. A stalled connection gets `head` (may be empty), then
// signals `reached` and stays silent.
TScriptHandler HttpScript(std::atomic<bool>& reached,
                          std::function<bool(const std::string&)> stall,
                          std::function<std::string(const std::string&)> answer,
                          std::string head)
{
    return [&reached, stall, answer, head](TScriptedConnection& c) {
        const std::string request = c.ReadRequest(10000);
        if (request.empty())
            return;
        if (!stall(request)) {
            c.Send(answer(request));
            c.Close();
            return;
        }
        if (!head.empty())
            c.Send(head);
        reached = true;
        c.Pause(kStallMs);
    };
}

// An FTP dialogue answered by verb. With `stallLogin` the server never answers USER; otherwise
// RETR opens the data connection, answers 150, sends some bytes on it and stalls both.
TScriptHandler FtpScript(std::atomic<bool>& reached, bool stallLogin)
{
    return [&reached, stallLogin](TScriptedConnection& c) {
        c.Send("220 ready\r\n");
        std::unique_ptr<TLoopbackListener> listener;
        for (int i = 0; i < 32; ++i) {
            const std::string line = c.ReadLine(10000);
            if (line.empty())
                return;
            const std::string verb = line.substr(0, line.find(' '));
            if (verb == "USER") {
                if (stallLogin) {
                    reached = true;
                    c.Pause(kStallMs);
                    return;
                }
                c.Send("230 in\r\n");
            } else if (verb == "TYPE") {
                c.Send("200 ok\r\n");
            } else if (verb == "REST") {
                c.Send("350 ok\r\n");
            } else if (verb == "SIZE") {
                c.Send("213 " + std::to_string(kFileSize) + "\r\n");
            } else if (verb == "PASV") {
                listener = std::make_unique<TLoopbackListener>();
                const int port = listener->Port();
                c.Send("227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," +
                       std::to_string(port % 256) + ")\r\n");
            } else if (verb == "RETR" && listener) {
                auto data = listener->Accept(10000);
                if (!data)
                    return;
                c.Send("150 go\r\n");
                data->Send(kSomeBody);
                reached = true;
                c.Pause(kStallMs);  // `data` stays open, silent, until the server is destroyed
                return;
            } else {
                c.Send("502 no\r\n");
            }
        }
    };
}

struct TPhase {
    const char* name;
    // Starts the servers of the phase into `servers` and returns the task's address.
    std::function<std::string(TServers& servers, std::atomic<bool>& reached)> setup;
};

const TPhase kPhases[] = {
    {"HTTP probe: the request is read and never answered",
     [](TServers& servers, std::atomic<bool>& reached) {
         servers.push_back(std::make_unique<TScriptedServer>(HttpScript(
             reached, [](const std::string&) { return true; }, nullptr, "")));
         return servers.back()->Url("/file.bin");
     }},
    {"HTTP redirect: the probe is sent on to a server that never answers",
     [](TServers& servers, std::atomic<bool>& reached) {
         servers.push_back(std::make_unique<TScriptedServer>(HttpScript(
             reached, [](const std::string&) { return true; }, nullptr, "")));
         const std::string target = servers.back()->Url("/file.bin");
         servers.push_back(std::make_unique<TScriptedServer>(HttpScript(
             reached, [](const std::string&) { return false; },
             [target](const std::string&) {
                 return "HTTP/1.1 302 Found\r\nLocation: " + target +
                        "\r\nContent-Length: 0\r\n\r\n";
             },
             "")));
         return servers.back()->Url("/moved.bin");
     }},
    {"HTTP block: the probe is answered, the block's body stops part-way",
     [](TServers& servers, std::atomic<bool>& reached) {
         servers.push_back(std::make_unique<TScriptedServer>(HttpScript(
             reached, [](const std::string& request) { return !IsProbe(request); },
             [](const std::string&) { return RangedProbeAnswer(); },
             "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-" +
                 std::to_string(kFileSize - 1) + "/" + std::to_string(kFileSize) +
                 "\r\nContent-Length: " + std::to_string(kFileSize) + "\r\n\r\n" + kSomeBody)));
         return servers.back()->Url("/file.bin");
     }},
    {"HTTP single stream: no ranges, the whole file stops part-way",
     [](TServers& servers, std::atomic<bool>& reached) {
         const std::string head =
             "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kFileSize) + "\r\n\r\n";
         servers.push_back(std::make_unique<TScriptedServer>(HttpScript(
             reached, [](const std::string& request) { return !IsProbe(request); },
             [head](const std::string&) { return head; }, head + kSomeBody)));
         return servers.back()->Url("/file.bin");
     }},
    {"FTP login: the welcome comes, USER is never answered",
     [](TServers& servers, std::atomic<bool>& reached) {
         servers.push_back(std::make_unique<TScriptedServer>(FtpScript(reached, true)));
         return "ftp://127.0.0.1:" + std::to_string(servers.back()->Port()) + "/file.bin";
     }},
    {"FTP data: RETR answered 150, the data connection stops part-way",
     [](TServers& servers, std::atomic<bool>& reached) {
         servers.push_back(std::make_unique<TScriptedServer>(FtpScript(reached, false)));
         return "ftp://127.0.0.1:" + std::to_string(servers.back()->Port()) + "/file.bin";
     }},
};

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto until = TClock::now() + limit;
    while (!condition()) {
        if (TClock::now() >= until)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(TaskStop, OneStopEndsTheRunPromptlyInEveryPhase)
{
    TTempDir dir;
    TEngineSettings settings(dir.Path().string());  // connection time-out 5 s
    TEngineRun run;
    // A stop at once after the server got there may land between two waits of the connection;
    // a moment later it lands in the wait for the silent server.
    struct TRound {
        const TPhase* phase;
        std::chrono::milliseconds settle;
    };
    std::vector<TRound> rounds;
    for (const auto settle : {0ms, 200ms})
        for (const auto& phase : kPhases)
            rounds.push_back({&phase, settle});
    int number = 0;
    for (const auto& round : rounds) {
        const std::string name = std::string(round.phase->name) + " (stopped " +
                                 std::to_string(round.settle.count()) + " ms after)";
        SCOPED_TRACE(name);
        std::atomic<bool> reached{false};
        TServers servers;
        const std::string url = round.phase->setup(servers, reached);
        const int workersBefore = TTaskThread::LiveWorkers.load();
        TTaskInfo* task = run.Add({url}, 1, dir.File("stop-" + std::to_string(++number) + ".bin"));
        run.Start(task);
        ASSERT_TRUE(WaitFor([&] { return reached.load(); }, 15s))
            << "the server never reached its phase\n"
            << run.AllLogs();
        std::this_thread::sleep_for(round.settle);

        const auto stoppedAt = TClock::now();
        run.Stop(task);
        const bool ended = run.WaitEnd(task, 20);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - stoppedAt);
        std::cout << "[ stop     ] " << name << ": ended " << took.count()
                  << " ms after the stop\n";
        ASSERT_TRUE(ended) << run.AllLogs();
        EXPECT_EQ(task->Status.load(), TTaskStatus::Stopped) << run.AllLogs();
        EXPECT_LT(took, 2s) << run.AllLogs();
        EXPECT_TRUE(WaitFor([&] { return TTaskThread::LiveWorkers.load() == workersBefore; }, 5s))
            << "a worker outlived the run: " << TTaskThread::LiveWorkers.load() << " live, "
            << workersBefore << " before";
    }
}

} // namespace
