#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/transfer_meter.h"

namespace {

using namespace std::chrono_literals;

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

TEST(TransferMeter, WorkerCrossingTheLimitWaitsForTheNextSecondThatHasRoom)
{
    TTransferMeter meter;
    meter.LimitSpeed = true;
    meter.MaxSpeed = 3072;
    EXPECT_EQ(meter.CountPiece(2048), 0u);
    const uint64_t ticket = meter.CountPiece(2048);
    EXPECT_NE(ticket, 0u) << "4096 bytes in a second pass 3072";
    {
        TGateWaiter waiter(meter, ticket);
        EXPECT_FALSE(waiter.PassedWithin(150ms));
        EXPECT_EQ(meter.Tick(), 4096);
        EXPECT_TRUE(waiter.PassedWithin(1000ms)) << "1024 carried over leaves room in the next";
    }
    EXPECT_EQ(meter.CountPiece(2048), 0u) << "the carried 1024 plus 2048 reach 3072";
    EXPECT_NE(meter.CountPiece(1), 0u) << "and one byte more passes it";

    // An overshoot of more than a second's worth keeps the gate shut until it is paid for.
    EXPECT_EQ(meter.Tick(), 2049);  // carries 1
    const uint64_t big = meter.CountPiece(8192);
    ASSERT_NE(big, 0u);
    TGateWaiter waiter(meter, big);
    EXPECT_EQ(meter.Tick(), 8192);
    EXPECT_FALSE(waiter.PassedWithin(150ms)) << "5121 carried: the next second is used up";
    EXPECT_EQ(meter.Tick(), 0);
    EXPECT_TRUE(waiter.PassedWithin(1000ms)) << "2049 carried leaves room";
}

// The arithmetic of the limit over ten seconds, as workers reading 4 KiB pieces see it: each
// connection writes a piece and is stopped by the gate when its piece crossed the limit, until a
// tick opens it. The average must hold the number, whatever the number of connections.
TEST(TransferMeter, AverageOverTenSecondsHoldsTheLimit)
{
    constexpr int64_t kLimit = 200000;
    constexpr int64_t kPiece = 4096;
    for (int connections : {1, 4, 16}) {
        SCOPED_TRACE(connections);
        TTransferMeter meter;
        meter.LimitSpeed = true;
        meter.MaxSpeed = kLimit;
        int64_t total = 0;
        std::vector<uint64_t> tickets(static_cast<size_t>(connections), 0);
        for (int second = 0; second < 10; ++second) {
            // Within one second, the connections take turns until every one waits at the gate.
            bool anyRunning = true;
            while (anyRunning) {
                anyRunning = false;
                for (auto& ticket : tickets) {
                    if (ticket != 0)
                        continue;
                    ticket = meter.CountPiece(kPiece);
                    total += kPiece;
                    anyRunning = anyRunning || ticket == 0;
                }
            }
            (void)meter.Tick();
            // The tick opened the gate for tickets given before it, unless the carry is too big.
            for (auto& ticket : tickets)
                if (meter.Passes(ticket))
                    ticket = 0;
        }
        const double average = static_cast<double>(total) / 10.0;
        EXPECT_NEAR(average, static_cast<double>(kLimit), kLimit * 0.05);
    }
}

TEST(TransferMeter, StopAndSwitchingTheLimitOffLetWorkersThrough)
{
    TTransferMeter meter;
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
    TTransferMeter meter;
    meter.AutoSaveBytes = 200 * 1024;
    (void)meter.CountPiece(200 * 1024);
    EXPECT_FALSE(meter.TakeSaveRequest()) << "exactly the amount is not more than it";
    (void)meter.CountPiece(1);
    EXPECT_TRUE(meter.TakeSaveRequest());
    EXPECT_FALSE(meter.TakeSaveRequest()) << "one save per amount";
    EXPECT_EQ(meter.DownloadSum.load(), 200 * 1024 + 1);
}

} // namespace
