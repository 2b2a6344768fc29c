#include "engine/transfer_meter.h"

#include <chrono>

uint64_t TTransferMeter::CountPiece(int64_t bytes)
{
    DownloadSum.fetch_add(bytes, std::memory_order_relaxed);
    int64_t second = m_secondBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    int64_t unsaved = m_unsavedBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    if (unsaved > AutoSaveBytes.load(std::memory_order_relaxed)) {
        m_unsavedBytes.store(0, std::memory_order_relaxed);
        m_saveRequested.store(true);
    }
    if (!LimitSpeed.load(std::memory_order_relaxed) ||
        second <= MaxSpeed.load(std::memory_order_relaxed))
        return 0;
    return m_openings.load() + 1;
}

void TTransferMeter::WaitAtGate(uint64_t ticket, const std::atomic<bool>& stop)
{
    std::unique_lock lock(m_gateMutex);
    while (ticket != 0 && m_openings.load() < ticket && !stop.load() && LimitSpeed.load())
        m_gateOpened.wait_for(lock, std::chrono::milliseconds(100));
}

int64_t TTransferMeter::Tick()
{
    int64_t last = m_secondBytes.exchange(0);
    // Turning the limit off must not leave anybody waiting at the gate.
    if (last < MaxSpeed.load() || !LimitSpeed.load()) {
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
