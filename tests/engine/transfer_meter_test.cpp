#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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

TEST(TransferMeter, WorkerCrossingTheLimitWaitsUntilASecondBelowIt)
{
    TTransferMeter meter;
    meter.LimitSpeed = true;
    meter.MaxSpeed = 3072;
    EXPECT_EQ(meter.CountPiece(2048), 0u);
    const uint64_t ticket = meter.CountPiece(2048);
    EXPECT_NE(ticket, 0u) << "4096 bytes in a second pass 3072";
    TGateWaiter waiter(meter, ticket);
    EXPECT_FALSE(waiter.PassedWithin(150ms));
    EXPECT_EQ(meter.Tick(), 4096);
    EXPECT_FALSE(waiter.PassedWithin(150ms)) << "a second at or above the limit keeps it shut";
    EXPECT_EQ(meter.Tick(), 0);
    EXPECT_TRUE(waiter.PassedWithin(1000ms)) << "the first second below the limit opens it";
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
