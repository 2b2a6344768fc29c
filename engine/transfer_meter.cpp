#include "engine/transfer_meter.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr int64_t kSecondMs = 1000;
constexpr int64_t kLongestWaitMs = 100;
// Pieces the limit is cut into per second (see LimitedPiece).
constexpr int64_t kPiecesPerSecond = 8;

// `perSecond` x `ms` / 1000 without overflow for any 64-bit speed.
int64_t PartOfSecond(int64_t perSecond, int64_t ms)
{
    return perSecond / kSecondMs * ms + perSecond % kSecondMs * ms / kSecondMs;
}

} // namespace

int64_t TTransferMeter::NowMs() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t TTransferMeter::Allowance(int64_t now) const
{
    const int64_t tickAt = m_tickAtMs.load();
    if (tickAt < 0)
        return MaxSpeed.load();  // nothing limited has happened yet
    return PartOfSecond(MaxSpeed.load(), std::clamp<int64_t>(now - tickAt, 0, kSecondMs));
}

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
    const int64_t now = NowMs();
    // Before the host's first tick the first limited piece starts the first second.
    int64_t noTick = -1;
    const bool first = m_tickAtMs.compare_exchange_strong(noTick, now);
    const int64_t maxSpeed = MaxSpeed.load();
    if (maxSpeed <= 0)
        return 0;
    const int64_t allowed = Allowance(now);
    int64_t due = bytes;
    // The first piece after a quiet second: the part of this second that has gone by is spent
    // already, it cannot be made up for in one burst.
    if (m_quiet.exchange(false) && !first)
        due += allowed;
    // At most one second's worth ahead of the allowance: what goes beyond is not carried.
    const int64_t ceiling = allowed + maxSpeed;
    int64_t charged = m_charged.load();
    int64_t after = std::min(charged + due, ceiling);
    while (!m_charged.compare_exchange_weak(charged, after))
        after = std::min(charged + due, ceiling);
    if (after <= allowed)
        return 0;
    return m_openings.load() + 1;
}

int64_t TTransferMeter::LimitedPiece() const
{
    if (!LimitSpeed.load(std::memory_order_relaxed))
        return 0;
    return std::max<int64_t>(MaxSpeed.load(std::memory_order_relaxed) / kPiecesPerSecond, 1);
}

bool TTransferMeter::Passes(uint64_t ticket) const
{
    return ticket == 0 || m_openings.load() >= ticket || m_charged.load() <= Allowance(NowMs());
}

void TTransferMeter::WaitAtGate(uint64_t ticket, const std::atomic<bool>& stop)
{
    std::unique_lock lock(m_gateMutex);
    while (!Passes(ticket) && !stop.load() && LimitSpeed.load()) {
        // Until the second has gone on far enough to cover the charge, when that is within it.
        int64_t waitMs = kLongestWaitMs;
        const int64_t maxSpeed = MaxSpeed.load();
        const int64_t tickAt = m_tickAtMs.load();
        if (maxSpeed > 0 && tickAt >= 0) {
            const double coveredAt =
                static_cast<double>(m_charged.load()) * kSecondMs / static_cast<double>(maxSpeed);
            if (coveredAt <= kSecondMs)
                waitMs = std::clamp<int64_t>(static_cast<int64_t>(coveredAt) + 1 -
                                                 (NowMs() - tickAt),
                                             1, kLongestWaitMs);
        }
        m_gateOpened.wait_for(lock, std::chrono::milliseconds(waitMs));
    }
}

int64_t TTransferMeter::Tick()
{
    const int64_t last = m_secondBytes.exchange(0);
    const int64_t maxSpeed = MaxSpeed.load();
    const bool limited = LimitSpeed.load();
    // What went beyond the limit is paid for by the new second, up to the whole of it. A charge
    // can only grow between the load and the store by pieces of the new second, which keep being
    // counted.
    auto carryOf = [&](int64_t charged) {
        return limited ? std::clamp<int64_t>(charged - maxSpeed, 0, std::max<int64_t>(maxSpeed, 0))
                       : 0;
    };
    int64_t charged = m_charged.load();
    int64_t carry = carryOf(charged);
    while (!m_charged.compare_exchange_weak(charged, carry))
        carry = carryOf(charged);
    m_tickAtMs = NowMs();
    m_quiet = carry == 0 && last == 0;
    // Turning the limit off must not leave anybody waiting at the gate.
    if (carry < maxSpeed || !limited || maxSpeed <= 0) {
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
