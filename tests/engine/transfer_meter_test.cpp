#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/transfer_meter.h"

namespace {

using namespace std::chrono_literals;

// A meter whose clock the test moves.
class TTestMeter : public TTransferMeter {
public:
    std::atomic<int64_t> Now{0};  // the waiters read it on their threads

protected:
    int64_t NowMs() const override { return Now.load(); }
};

// A worker waiting at the gate on a thread of its own.
class TGateWaiter {
public:
    TGateWaiter(TTransferMeter& meter, uint64_t ticket)
        : m_thread([this, &meter, ticket] {
              meter.WaitAtGate(ticket, m_stop);
              m_passed = true;
          })
    {
    }
    ~TGateWaiter()
    {
        m_stop = true;
        m_thread.join();
    }
    // True when the waiter got through within `wait`.
    bool PassedWithin(std::chrono::milliseconds wait)
    {
        auto until = std::chrono::steady_clock::now() + wait;
        while (!m_passed && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        return m_passed;
    }
    void Stop() { m_stop = true; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_passed{false};
    std::thread m_thread;
};

TEST(TransferMeter, PiecesArePacedOverTheSecond)
{
    TTestMeter meter;
    meter.LimitSpeed = true;
    meter.MaxSpeed = 200000;
    (void)meter.Tick();
    const uint64_t ticket = meter.CountPiece(4096);
    ASSERT_NE(ticket, 0u) << "nothing of the second has gone by yet";
    {
        TGateWaiter waiter(meter, ticket);
        meter.Now = 20;  // 4000 bytes' worth
        EXPECT_FALSE(waiter.PassedWithin(150ms));
        meter.Now = 21;  // 4200
        EXPECT_TRUE(waiter.PassedWithin(1000ms));
    }
    meter.Now = 500;
    int64_t passed = 4096;
    while (meter.CountPiece(4096) == 0)
        passed += 4096;
    EXPECT_LE(passed, 100000);
    EXPECT_GT(passed, 100000 - 4096) << "half a second allows half the limit";
}

TEST(TransferMeter, OvershootIsPaidForByTheNextSecond)
{
    TTestMeter meter;
    meter.MaxSpeed = 200000;
    (void)meter.CountPiece(1000);  // a transfer under way, unlimited so far
    (void)meter.Tick();
    meter.LimitSpeed = true;
    meter.Now = 900;  // 180000 allowed so far
    const uint64_t ticket = meter.CountPiece(280000);
    ASSERT_NE(ticket, 0u);
    TGateWaiter waiter(meter, ticket);
    meter.Now = 999;
    EXPECT_FALSE(waiter.PassedWithin(150ms));
    meter.Now = 1000;
    EXPECT_EQ(meter.Tick(), 280000);
    EXPECT_TRUE(waiter.PassedWithin(1000ms)) << "80000 carried leave room: the tick opens";
    // The carry is paid first: 80000 + 4096 are covered 420.5 ms into the new second.
    const uint64_t next = meter.CountPiece(4096);
    ASSERT_NE(next, 0u);
    meter.Now = 1420;
    EXPECT_FALSE(meter.Passes(next));
    meter.Now = 1421;
    EXPECT_TRUE(meter.Passes(next));
}

// Pieces as large as an unlimited transfer reads them, charged just after the limit was switched
// on or lowered, hold their worker for a second or so, not for their size over the new limit:
// the debt never runs more than a second's worth ahead. The clock moves in 10 ms steps with a
// tick on every second; the host started long before.
TEST(TransferMeter, DebtOfPiecesUnderWayIsAtMostOneSecond)
{
    struct TCase {
        const char* name;
        int64_t before;      // the limit before the piece (0: off)
        int64_t limit;       // the limit the piece is charged to
        int64_t at;          // ms into the second
        int64_t piece;
        int64_t mostWaitMs;  // until the worker may read again
    };
    const TCase cases[] = {
        {"switched on early in a second", 0, 3072, 10, 256 * 1024, 1000},
        {"switched on mid-second", 0, 3072, 500, 256 * 1024, 1000},
        {"switched on at the end of a second", 0, 3072, 990, 256 * 1024, 1000},
        {"switched on, four pieces", 0, 3072, 300, 4 * 64 * 1024, 1000},
        {"lowered from 1 MB/s", 1000000, 3072, 100, 900000, 2000},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTestMeter meter;
        meter.Now = 50000;
        meter.LimitSpeed = c.before > 0;
        meter.MaxSpeed = c.before > 0 ? c.before : c.limit;
        (void)meter.Tick();
        meter.Now += c.at;
        uint64_t ticket = 0;
        if (c.before > 0)
            ticket = meter.CountPiece(c.piece);
        meter.LimitSpeed = true;
        meter.MaxSpeed = c.limit;
        if (c.before == 0)
            ticket = meter.CountPiece(c.piece);
        ASSERT_NE(ticket, 0u);
        const int64_t charged = meter.Now;
        while (!meter.Passes(ticket) && meter.Now < charged + 60000) {
            meter.Now += 10;
            if (meter.Now % 1000 == 0)
                (void)meter.Tick();
        }
        EXPECT_LE(meter.Now - charged, c.mostWaitMs);
        // From then on the limit holds: the next ten seconds let through ten seconds' worth, less
        // the debt left (at most a second's).
        const int64_t piece = meter.LimitedPiece();
        const int64_t start = meter.Now;
        int64_t total = 0;
        ticket = 0;
        while (meter.Now < start + 10000) {
            while (meter.Passes(ticket)) {
                ticket = meter.CountPiece(piece);
                total += piece;
            }
            meter.Now += 10;
            if (meter.Now % 1000 == 0)
                (void)meter.Tick();
        }
        EXPECT_GE(total, 9 * c.limit - 2 * piece);
        EXPECT_LE(total, 10 * c.limit + 2 * piece);
    }
}

// Workers reading pieces of the size the limit gives them as fast as the network gives them, in
// 10 ms steps of a clock the test moves, with the host ticking once a second. The bytes
// received by any moment stay within a piece per connection of the limit times the time, from
// the first piece on; the average over ten seconds holds the limit, and every second after the
// first shows the limit within 10% (the gate lets pieces through evenly over the second).
TEST(TransferMeter, AverageOverTenSecondsHoldsTheLimit)
{
    struct TCase {
        int64_t limit;
        int connections;
    };
    for (const TCase c : {TCase{200000, 1}, TCase{200000, 4}, TCase{200000, 16},
                          TCase{3072, 1}, TCase{3072, 2}, TCase{1024000, 8}}) {
        SCOPED_TRACE(std::to_string(c.limit) + " B/s, " + std::to_string(c.connections) +
                     " connections");
        TTestMeter meter;
        meter.LimitSpeed = true;
        meter.MaxSpeed = c.limit;
        // A connection's share, as workers size their reads (at least 64 bytes, at most 4 KiB).
        const int64_t piece = std::clamp<int64_t>(meter.LimitedPiece() / c.connections, 64, 4096);
        meter.Now = 123000;  // the host started long before the transfer
        (void)meter.Tick();
        meter.Now += 370;  // the first piece comes in the middle of a second
        const int64_t start = meter.Now;
        int64_t total = 0;
        std::vector<int64_t> seconds;
        std::vector<uint64_t> tickets(static_cast<size_t>(c.connections), 0);
        for (int step = 0; step < 1000; ++step) {
            for (auto& ticket : tickets) {
                if (!meter.Passes(ticket))
                    continue;
                do {
                    ticket = meter.CountPiece(piece);
                    total += piece;
                } while (ticket == 0);
            }
            ASSERT_LE(total, c.limit * (meter.Now - start) / 1000 + (c.connections + 1) * piece);
            meter.Now += 10;
            if (meter.Now % 1000 == 0)
                seconds.push_back(meter.Tick());
        }
        const double average = static_cast<double>(total) / 10.0;
        EXPECT_NEAR(average, static_cast<double>(c.limit), c.limit * 0.05);
        for (size_t i = 1; i < seconds.size(); ++i)
            EXPECT_NEAR(static_cast<double>(seconds[i]), static_cast<double>(c.limit),
                        c.limit * 0.1)
                << "second " << i;
    }
}

TEST(TransferMeter, StopAndSwitchingTheLimitOffLetWorkersThrough)
{
    TTestMeter meter;
    meter.LimitSpeed = true;
    meter.MaxSpeed = 100;
    {
        TGateWaiter waiter(meter, meter.CountPiece(4096));
        waiter.Stop();
        meter.Wake();
        EXPECT_TRUE(waiter.PassedWithin(1000ms));
    }
    const uint64_t ticket = meter.CountPiece(4096);
    ASSERT_NE(ticket, 0u);
    TGateWaiter waiter(meter, ticket);
    EXPECT_FALSE(waiter.PassedWithin(150ms));
    meter.LimitSpeed = false;
    meter.Wake();
    EXPECT_TRUE(waiter.PassedWithin(1000ms)) << "switching the limit off opens the gate";
    EXPECT_EQ(meter.CountPiece(1 << 20), 0u) << "no gate while the limit is off";
}

TEST(TransferMeter, AutoSaveAfterMoreThanItsAmount)
{
    TTestMeter meter;
    meter.AutoSaveBytes = 200 * 1024;
    (void)meter.CountPiece(200 * 1024);
    EXPECT_FALSE(meter.TakeSaveRequest()) << "exactly the amount is not more than it";
    (void)meter.CountPiece(1);
    EXPECT_TRUE(meter.TakeSaveRequest());
    EXPECT_FALSE(meter.TakeSaveRequest()) << "one save per amount";
    EXPECT_EQ(meter.DownloadSum.load(), 200 * 1024 + 1);
}

} // namespace
