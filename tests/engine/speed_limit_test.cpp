// The speed a host shows and the speed limit, against a loopback server that sends its file at a
// steady pace in small writes, with the host's one-second tick driven by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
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

// A file served with ranges, each connection sending its answer's body at `BytesPerSecond` in
// writes of `WriteBytes`, paced by the clock from the answer's start.
struct TPacedFile {
    std::string Data;
    int64_t BytesPerSecond = 200000;
    size_t WriteBytes = 2000;
};

bool SendPaced(TScriptedConnection& c, const std::string& body, const TPacedFile& file)
{
    const auto start = TClock::now();
    size_t sent = 0;
    while (sent < body.size()) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count();
        const auto due = static_cast<size_t>(file.BytesPerSecond * ms / 1000);
        if (due <= sent) {
            c.Pause(2);
            continue;
        }
        const size_t part = std::min(file.WriteBytes, body.size() - sent);
        if (!c.Send(body.substr(sent, part)))
            return false;
        sent += part;
    }
    return true;
}

// Answers every request on a kept connection: a range (or the whole file), paced.
TScriptHandler PacedServer(const TPacedFile& file)
{
    return [&file](TScriptedConnection& c) {
        while (true) {
            const std::string request = c.ReadRequest(30000);
            if (request.empty())
                return;
            long long first = 0, last = 0;
            const long long size = static_cast<long long>(file.Data.size());
            const auto at = request.find("Range: bytes=");
            const bool ranged = at != std::string::npos &&
                                std::sscanf(request.c_str() + at, "Range: bytes=%lld-%lld",
                                            &first, &last) == 2;
            if (!ranged) {
                first = 0;
                last = size - 1;
            }
            last = std::min(last, size - 1);
            std::string header =
                ranged ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                             std::to_string(first) + "-" + std::to_string(last) + "/" +
                             std::to_string(size) + "\r\n"
                       : std::string("HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\n");
            header += "Content-Length: " + std::to_string(last - first + 1) + "\r\n\r\n";
            if (!c.Send(header))
                return;
            const std::string body = file.Data.substr(static_cast<size_t>(first),
                                                      static_cast<size_t>(last - first + 1));
            if (last - first + 1 <= 64) {
                if (!c.Send(body))
                    return;
            } else if (!SendPaced(c, body, file)) {
                return;
            }
        }
    };
}

// The host's side of a run: ticks the meter once a second (on the second, however late the
// previous one was) and samples what the task has received in between.
class THostClock {
public:
    explicit THostClock(TEngineRun& run) : m_run(run), m_nextTick(TClock::now() + 1s) {}

    // Runs until `until`, calling `sample` every few milliseconds.
    template <class F>
    void RunUntil(TClock::time_point until, F sample)
    {
        while (TClock::now() < until) {
            std::this_thread::sleep_for(5ms);
            sample(TClock::now());
            if (TClock::now() >= m_nextTick) {
                const auto now = TClock::now();
                int64_t bytes = 0;
                {
                    std::scoped_lock lock(m_run.Sink.Mutex());
                    bytes = m_run.Meter.Tick();
                }
                const double seconds =
                    std::chrono::duration<double>(now - m_lastTick).count();
                Seconds.push_back({bytes, seconds});
                m_lastTick = now;
                m_nextTick += 1s;
            }
        }
    }

    struct TSecond {
        int64_t Bytes;
        double Length;  // seconds since the previous tick
    };
    std::vector<TSecond> Seconds;

private:
    TEngineRun& m_run;
    TClock::time_point m_nextTick;
    TClock::time_point m_lastTick = TClock::now();
};

class SpeedLimitTest : public ::testing::Test {
protected:
    TTempDir m_dir;
    TEngineSettings m_settings{m_dir.Path().string()};
    TEngineRun m_run;
};

// A steady source shows a steady speed: every second's count after the first is within 10% of
// the others (each taken per second of the tick's actual length, so that a late tick on a busy
// machine does not count).
TEST_F(SpeedLimitTest, SteadySourceShowsSteadySpeed)
{
    TPacedFile file;
    file.Data = PatternBytes(200000 * 9);
    TScriptedServer server(PacedServer(file));
    TTaskInfo* task = m_run.Add({server.Url("/steady.bin")}, 1, m_dir.File("steady.bin"));
    m_run.Start(task);
    THostClock host(m_run);
    host.RunUntil(TClock::now() + 7500ms, [](TClock::time_point) {});
    ASSERT_GE(host.Seconds.size(), 7u);
    std::vector<double> perSecond;
    std::string shown;
    for (size_t i = 0; i < host.Seconds.size(); ++i) {
        const auto& s = host.Seconds[i];
        shown += " " + std::to_string(s.Bytes);
        if (i > 0 && i < 7)
            perSecond.push_back(static_cast<double>(s.Bytes) / s.Length);
    }
    const auto [low, high] = std::minmax_element(perSecond.begin(), perSecond.end());
    ASSERT_GT(*low, 0.0) << "bytes per tick:" << shown << "\n" << m_run.AllLogs();
    EXPECT_GE(*low, *high * 0.9) << "bytes per tick:" << shown;
}

// The limit switched on in the middle of a fast transfer takes hold at once: what the pieces
// under way at that moment are charged with never holds the task for more than a second or so,
// and from then on the task moves at the limit.
TEST_F(SpeedLimitTest, LimitSwitchedOnMidTransferTakesHoldWithoutFreezing)
{
    constexpr int64_t kLimit = 3072;
    TPacedFile file;
    file.Data = PatternBytes(4 * 1000 * 1000);
    file.BytesPerSecond = 200000;  // per connection
    file.WriteBytes = 64 * 1024;   // as a busy server sends: the reads under way are large
    TScriptedServer server(PacedServer(file));
    TTaskInfo* task = m_run.Add({server.Url("/fast.bin")}, 2, m_dir.File("fast.bin"));
    m_run.Start(task);
    THostClock host(m_run);
    host.RunUntil(TClock::now() + 2500ms, [](TClock::time_point) {});
    ASSERT_GT(task->Received.load(), 300000) << m_run.AllLogs();

    // As the window does it: mid-second, between two ticks.
    m_run.Meter.MaxSpeed = kLimit;
    m_run.Meter.LimitSpeed = true;
    const auto switched = TClock::now();
    int64_t last = task->Received.load();
    auto lastArrival = switched;
    double longestGap = 0;
    int64_t settled = -1;  // received 1.5 s after the switch
    host.RunUntil(switched + 8s, [&](TClock::time_point now) {
        const int64_t received = task->Received.load();
        if (settled < 0 && now >= switched + 1500ms)
            settled = received;
        if (received != last) {
            longestGap = std::max(longestGap,
                                  std::chrono::duration<double>(now - lastArrival).count());
            last = received;
            lastArrival = now;
        }
    });
    const auto end = TClock::now();
    longestGap =
        std::max(longestGap, std::chrono::duration<double>(end - lastArrival).count());
    const double seconds = std::chrono::duration<double>(end - switched).count() - 1.5;
    const double average = static_cast<double>(last - settled) / seconds;
    EXPECT_LT(longestGap, 2.0) << "bytes keep arriving";
    EXPECT_GT(average, kLimit * 0.6) << "no freeze";
    EXPECT_LT(average, kLimit * 1.4) << "no burst";
}

} // namespace
