#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "engine/task_info.h"

struct TTaskInfo2;

// The block table of a task: the file cut into byte ranges, entry i belonging to connection
// index i (address index x Threads + k). [Start, End] of an entry is what is still to fetch, End
// inclusive; an entry is finished when Start = End + 1 and empty when End <= 0 (so no range can
// end at byte 0). The open ranges of all entries never overlap.
//
// The functions taking a TBlockTable expect the caller to hold the task lock. The ones taking a
// TTaskInfo2 take the lock themselves; use them from worker threads.

// Lays out a fresh table for `count` connections and a file of `size` bytes: one range per
// connection, the last one taking the remainder; a single range [0, size - 1] when count < 2 or
// size is below the MinRedownSize setting (kilobytes). Every Active byte becomes 0.
void SplitBlocks(int count, std::int64_t size, TBlockTable& blocks);
// The same with the threshold given in bytes instead of read from the settings.
void SplitBlocks(int count, std::int64_t size, std::int64_t minSplitBytes, TBlockTable& blocks);

// Gives connection `index` the range of the first (lowest) entry that is not Active, not its
// own, and still open; that entry becomes empty. False when there is none.
[[nodiscard]] bool TakeOrphanBlock(int index, TBlockTable& blocks);

// Bytes each connection has received for its range but not written yet; null when not known.
using TInFlight = std::array<std::atomic<std::int64_t>, kMaxBlocks>;

// Gives connection `index` the back part of the entry with the most bytes left (at least
// 2 x half; of equal ones the highest index): the donor keeps `max / 2 + 1` bytes. Bytes the
// donor's connection holds already (`inFlight`) are not counted as left and stay the donor's:
// the split lies half-way through what follows them, so they are never fetched twice. False
// when no entry has that much left or the largest is the caller's own.
[[nodiscard]] bool SplitLargestBlock(int index, TBlockTable& blocks, std::int64_t half,
                                     const TInFlight* inFlight = nullptr);

// New work for connection `index` after its own range is finished: an orphan, else half of the
// largest range (half = 256). True when the connection's entry holds a new range.
[[nodiscard]] bool ClaimBlock(int index, TBlockTable& blocks, const TInFlight* inFlight = nullptr);

// True when no entry has End > 0 and End >= Start.
[[nodiscard]] bool AllBlocksDone(const TBlockTable& blocks);
// True when the table was ever laid out for a file (some entry has End > 0): a run that fetched
// a single stream leaves it empty.
[[nodiscard]] bool BlocksLaidOut(const TBlockTable& blocks);

// ---- Task-level operations for the worker threads; each takes the task lock itself. ----

// Marks entry `index` Active for its connection, under the task lock, so that no other
// connection can take it over as an orphan from then on. False when it is Active already
// (another connection works on it); the caller must then leave the entry alone, including
// its Active byte.
[[nodiscard]] bool ActivateBlock(TTaskInfo2& info, int index);
// Marks entry `index` not Active (its range, if still open, becomes an orphan). Only the
// connection whose ActivateBlock succeeded calls it.
void DeactivateBlock(TTaskInfo2& info, int index);
// ClaimBlock under the task lock.
[[nodiscard]] bool ClaimBlock(TTaskInfo2& info, int index);

// The part of a piece of `bytes` bytes that still belongs to entry `index`: min(bytes,
// End - Start + 1), never negative. Another connection may have lowered End meanwhile. The
// caller holds the task lock.
[[nodiscard]] std::int64_t ClipPiece(const TTaskInfo2& info, int index, std::int64_t bytes);
// Books a piece of `bytes` bytes written at Start of entry `index`: Start, the task's Received
// and ThreadBytes[index] grow by it and LastChunk := bytes. Returns true when the entry is now
// finished (Start = End + 1). The caller holds the task lock.
bool AdvanceBlock(TTaskInfo2& info, int index, std::int64_t bytes);
