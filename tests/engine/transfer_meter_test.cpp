#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

TEST(TransferMeter, OvershootIsPaidForByTheNextSeconds)
{
    TTestMeter meter;
    meter.LimitSpeed = true;
    meter.MaxSpeed = 200000;
    (void)meter.Tick();
    const uint64_t ticket = meter.CountPiece(500000);
    ASSERT_NE(ticket, 0u);
    TGateWaiter waiter(meter, ticket);
    meter.Now = 999;
    EXPECT_FALSE(waiter.PassedWithin(150ms));
    meter.Now = 1000;
    EXPECT_EQ(meter.Tick(), 500000);
    meter.Now = 1999;
    EXPECT_FALSE(waiter.PassedWithin(150ms)) << "300000 carried fill the second";
    meter.Now = 2000;
    EXPECT_EQ(meter.Tick(), 0);
    EXPECT_TRUE(waiter.PassedWithin(1000ms)) << "100000 carried leave room: the tick opens";
}

// Workers reading 4 KiB pieces as fast as the network gives them, in 10 ms steps of a clock the
// test moves, with the host ticking once a second. The bytes received by any moment stay within
// a piece per connection of the limit times the time, from the first piece on, and the average
// over ten seconds holds the limit.
TEST(TransferMeter, AverageOverTenSecondsHoldsTheLimit)
{
    constexpr int64_t kLimit = 200000;
    constexpr int64_t kPiece = 4096;
    for (int connections : {1, 4, 16}) {
        SCOPED_TRACE(connections);
        TTestMeter meter;
        meter.LimitSpeed = true;
        meter.MaxSpeed = kLimit;
        meter.Now = 123000;  // the host started long before the transfer
        (void)meter.Tick();
        meter.Now += 370;  // the first piece comes in the middle of a second
        const int64_t start = meter.Now;
        int64_t total = 0;
        std::vector<uint64_t> tickets(static_cast<size_t>(connections), 0);
        for (int step = 0; step < 1000; ++step) {
            for (auto& ticket : tickets) {
                if (!meter.Passes(ticket))
                    continue;
                do {
                    ticket = meter.CountPiece(kPiece);
                    total += kPiece;
                } while (ticket == 0);
            }
            ASSERT_LE(total, kLimit * (meter.Now - start) / 1000 + (connections + 1) * kPiece);
            meter.Now += 10;
            if (meter.Now % 1000 == 0)
                (void)meter.Tick();
        }
        const double average = static_cast<double>(total) / 10.0;
        EXPECT_NEAR(average, static_cast<double>(kLimit), kLimit * 0.05);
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
