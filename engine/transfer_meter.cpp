#include "engine/transfer_meter.h"

#include <algorithm>
#include <chrono>

uint64_t TTransferMeter::CountPiece(int64_t bytes)
{
    DownloadSum.fetch_add(bytes, std::memory_order_relaxed);
    m_secondBytes.fetch_add(bytes, std::memory_order_relaxed);
    int64_t unsaved = m_unsavedBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    if (unsaved > AutoSaveBytes.load(std::memory_order_relaxed)) {
        m_unsavedBytes.store(0, std::memory_order_relaxed);
        m_saveRequested.store(true);
    }
    if (!LimitSpeed.load(std::memory_order_relaxed))
        return 0;
    const int64_t charged = m_charged.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    if (charged <= MaxSpeed.load(std::memory_order_relaxed))
        return 0;
    return m_openings.load() + 1;
}

void TTransferMeter::WaitAtGate(uint64_t ticket, const std::atomic<bool>& stop)
{
    std::unique_lock lock(m_gateMutex);
    while (!Passes(ticket) && !stop.load() && LimitSpeed.load())
        m_gateOpened.wait_for(lock, std::chrono::milliseconds(100));
}

int64_t TTransferMeter::Tick()
{
    const int64_t last = m_secondBytes.exchange(0);
    const int64_t maxSpeed = MaxSpeed.load();
    const bool limited = LimitSpeed.load();
    // What went beyond the limit is paid for by the new second. A charge can only grow between
    // the load and the store by pieces of the new second, which keep being counted.
    int64_t charged = m_charged.load();
    int64_t carry = limited ? std::max<int64_t>(charged - maxSpeed, 0) : 0;
    while (!m_charged.compare_exchange_weak(charged, carry))
        carry = limited ? std::max<int64_t>(charged - maxSpeed, 0) : 0;
    // Turning the limit off must not leave anybody waiting at the gate.
    if (carry < maxSpeed || !limited) {
        {
            std::scoped_lock lock(m_gateMutex);
            m_openings.fetch_add(1);
        }
        m_gateOpened.notify_all();
    }
    return last;
}

void TTransferMeter::Wake()
{
    m_gateOpened.notify_all();
}

bool TTransferMeter::TakeSaveRequest()
{
    return m_saveRequested.exchange(false);
}
