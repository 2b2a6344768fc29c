#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// The per-piece bookkeeping of the data event, shared by every task of one host: the bytes of
// the current second, the download total, the amount received since the last auto-save, and
// the speed limit. Workers update it on atomic counters for every piece instead of making one
// synchronised call into the host per piece; the host reads it from its one-second tick.
//
// The speed limit: every piece is charged to the current second. A worker whose piece lifts the
// charge above what the second allows so far (`MaxSpeed` times the part of the second gone since
// the last tick) stops at the gate before it receives again, until the second has gone on far
// enough to cover the charge or a tick opens the gate. The tick carries the charge beyond
// `MaxSpeed` into the next second and opens the gate unless that carry alone fills the new
// second, so the pieces that overshoot one second are paid for by the next. A transfer that
// starts after a quiet second is charged for the part of the second already gone. So the bytes
// received by any moment stay within a piece per connection of `MaxSpeed` times the time (beyond
// what the bound below lets go), and the average holds `MaxSpeed` from the first second on.
// Stopping a worker always lets it through.
//
// The debt is bounded: the charge never runs more than one second's `MaxSpeed` ahead of what the
// second allows so far, and no tick carries more than `MaxSpeed`. Reads that were under way, as
// large as the unlimited transfer made them, when the limit was switched on (or lowered) hold
// their workers for a second at most instead of for their size over the new limit. Workers read
// pieces of at most `LimitedPiece()` while the limit is on, which keeps every connection's
// pieces together well below a second's worth, so the bound costs nothing in steady running.
class TTransferMeter {
public:
    TTransferMeter() = default;
    virtual ~TTransferMeter() = default;
    TTransferMeter(const TTransferMeter&) = delete;
    TTransferMeter& operator=(const TTransferMeter&) = delete;

    std::atomic<bool> LimitSpeed{false};
    std::atomic<int64_t> MaxSpeed{0};          // bytes per second
    std::atomic<int64_t> AutoSaveBytes{200 * 1024};
    std::atomic<int64_t> DownloadSum{0};       // bytes received by every task, ever

    // Counts a piece that was written to its file. Returns 0, or a ticket when the worker must
    // stop at the gate (call WaitAtGate with it once it has released its task lock; a tick that
    // opens the gate between the two still lets it through). Any thread.
    [[nodiscard]] uint64_t CountPiece(int64_t bytes);

    // Blocks until the ticket passes (see Passes), the limit is switched off, or `stop` is set
    // (checked at least every 100 ms and on Wake). Any worker thread.
    void WaitAtGate(uint64_t ticket, const std::atomic<bool>& stop);

    // True when a worker holding `ticket` may go on: 0; a tick has opened the gate since it was
    // given; or the second has gone on far enough to cover what is charged to it.
    [[nodiscard]] bool Passes(uint64_t ticket) const;

    // The host's one-second tick: returns the bytes counted in the second that ended, carries
    // the charge beyond `MaxSpeed` into the new second, and opens the gate unless that carry
    // alone reaches `MaxSpeed`. With the limit off it always opens and carries nothing.
    int64_t Tick();

    // Wakes every worker waiting at the gate so that a stopped one can leave.
    void Wake();

    // True once after more than `AutoSaveBytes` arrived since the last time it returned true.
    [[nodiscard]] bool TakeSaveRequest();

    // The bytes counted since the last tick.
    int64_t SecondBytes() const { return m_secondBytes.load(); }

    // While the limit is on, what the whole host may read in one piece: the limit's share of a
    // fraction of a second, so that pieces pass the gate evenly over the second. 0 while the
    // limit is off. Workers divide it among the connections they know of.
    [[nodiscard]] int64_t LimitedPiece() const;

protected:
    // Milliseconds of a monotonic clock (tests give their own).
    [[nodiscard]] virtual int64_t NowMs() const;

private:
    // What the current second allows by `now`: MaxSpeed times the part of the second gone.
    [[nodiscard]] int64_t Allowance(int64_t now) const;

    std::atomic<int64_t> m_secondBytes{0};
    std::atomic<int64_t> m_charged{0};        // bytes charged to the current second's limit
    std::atomic<int64_t> m_tickAtMs{-1};      // when the current second began; -1: no tick yet
    std::atomic<bool> m_quiet{true};          // nothing was charged since the last tick
    std::atomic<int64_t> m_unsavedBytes{0};
    std::atomic<bool> m_saveRequested{false};
    std::mutex m_gateMutex;                   // pairs with m_gateOpened
    std::condition_variable m_gateOpened;
    std::atomic<uint64_t> m_openings{0};
};
