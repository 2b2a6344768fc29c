/*
 * Keeps the byte ranges a task's connections still have to fetch. SplitBlocks lays the table out
 * once per file. Each worker then marks its entry Active, books received pieces with ClipPiece and
 * AdvanceBlock, and, once its range is finished, asks ClaimBlock for more work. ClaimBlock first
 * takes an orphaned range and otherwise splits the largest one left. The TBlockTable functions
 * rely on the caller holding the task lock. Of the TTaskInfo2 overloads, ActivateBlock,
 * DeactivateBlock and ClaimBlock lock info.Lock themselves; ClipPiece and AdvanceBlock do not.
 */
#include "engine/block_table.h"

#include <algorithm>
#include <mutex>

#include "engine/task_runtime.h"
#include "settings/config.h"

namespace {

// Unchecked access: callers check the index with ValidIndex first, or loop below kMaxBlocks.
TBlockRec& Entry(TBlockTable& blocks, int index)
{
    return blocks[static_cast<std::size_t>(index)];
}

bool ValidIndex(int index)
{
    return index >= 0 && index < kMaxBlocks;
}

} // namespace

void SplitBlocks(int count, std::int64_t size, std::int64_t minSplitBytes, TBlockTable& blocks)
{
    // Every entry is reset first, so entries beyond `count` end up empty (End 0) and can never be
    // taken as orphans.
    for (TBlockRec& block : blocks) {
        block.Active = 0;
        block.Start = 0;
        block.End = 0;
    }
    // A zero-byte file leaves entry 0 at End -1, so AllBlocksDone is true at once and
    // BlocksLaidOut false.
    if (count < 2 || size < minSplitBytes) {
        blocks[0].End = size - 1;
        return;
    }
    // More connections than entries cannot own a range each; the table has 128.
    count = std::min(count, kMaxBlocks);
    // Example: count 3, size 10 gives part 3 and ranges [0,2], [3,5], [6,8]; the remainder 1 then
    // moves the last End to 9.
    const std::int64_t part = size / count;
    for (int i = 0; i < count; ++i) {
        Entry(blocks, i).Start = part * i;
        Entry(blocks, i).End = part * (i + 1) - 1;
    }
    Entry(blocks, count - 1).End += size % count;
}

void SplitBlocks(int count, std::int64_t size, TBlockTable& blocks)
{
    SplitBlocks(count, size, static_cast<std::int64_t>(Config.MinRedownSize) * 1024, blocks);
}

bool TakeOrphanBlock(int index, TBlockTable& blocks)
{
    if (!ValidIndex(index))
        return false;
    for (int i = 0; i < kMaxBlocks; ++i) {
        TBlockRec& orphan = Entry(blocks, i);
        // Entries a connection is working on and the caller's own entry are never handed over.
        if (orphan.Active != 0 || i == index)
            continue;
        const std::int64_t start = orphan.Start;
        const std::int64_t end = orphan.End;
        // Start past End means finished and End <= 0 means empty; neither holds work.
        if (start > end || end <= 0)
            continue;
        TBlockRec& own = Entry(blocks, index);
        own.Start = start;
        own.End = end;
        // The orphan is emptied so that no later caller can take the same bytes again.
        orphan.Start = 0;
        orphan.End = 0;
        return true;
    }
    return false;
}

bool SplitLargestBlock(int index, TBlockTable& blocks, std::int64_t half, const TInFlight* inFlight)
{
    if (!ValidIndex(index))
        return false;
    int best = -1;
    // Only an entry with at least 2 x half bytes left qualifies; the >= comparison lets the later
    // of equal entries win.
    std::int64_t max = 2 * half;
    std::int64_t bestAhead = 0;
    for (int i = 0; i < kMaxBlocks; ++i) {
        const TBlockRec& entry = Entry(blocks, i);
        const std::int64_t start = entry.Start;
        const std::int64_t end = entry.End;
        // The part the donor's connection has not received yet.
        const std::int64_t held =
            inFlight ? std::max<std::int64_t>((*inFlight)[static_cast<std::size_t>(i)].load(), 0)
                     : 0;
        // Capped at End + 1, so in-flight bytes reaching past the range leave rest at 0 rather
        // than negative.
        const std::int64_t ahead = std::min(start + held, end + 1);
        const std::int64_t rest = end - ahead + 1;
        if (rest >= max) {
            max = rest;
            best = i;
            bestAhead = ahead;
        }
    }
    // The largest entry may be the caller's own; nothing is split then.
    if (best == -1 || best == index)
        return false;
    TBlockRec& own = Entry(blocks, index);
    TBlockRec& donor = Entry(blocks, best);
    // Example: donor [1000, 1999] with 200 bytes in flight gives ahead 1200 and rest 800. The
    // caller takes End 1999, the donor's End drops to 1600, and the caller starts at 1601.
    own.End = donor.End.load();
    donor.End = bestAhead + max / 2;
    own.Start = donor.End + 1;
    return true;
}

bool ClaimBlock(int index, TBlockTable& blocks, const TInFlight* inFlight)
{
    if (TakeOrphanBlock(index, blocks))
        return true;
    return SplitLargestBlock(index, blocks, 256, inFlight);
}

bool AllBlocksDone(const TBlockTable& blocks)
{
    // Empty and finished entries both count as done; only End > 0 with Start not past End is open.
    return std::none_of(blocks.begin(), blocks.end(), [](const TBlockRec& block) {
        const std::int64_t end = block.End;
        return end > 0 && end >= block.Start;
    });
}

bool BlocksLaidOut(const TBlockTable& blocks)
{
    return std::any_of(blocks.begin(), blocks.end(),
                       [](const TBlockRec& block) { return block.End > 0; });
}

bool ActivateBlock(TTaskInfo2& info, int index)
{
    if (!ValidIndex(index) || info.Task == nullptr)
        return false;
    std::scoped_lock lock(info.Lock);
    TBlockRec& own = Entry(info.Task->Blocks, index);
    // The test and the set happen under the same lock, so at most one connection owns an entry.
    if (own.Active != 0)
        return false;
    own.Active = 1;
    return true;
}

void DeactivateBlock(TTaskInfo2& info, int index)
{
    if (!ValidIndex(index) || info.Task == nullptr)
        return;
    std::scoped_lock lock(info.Lock);
    Entry(info.Task->Blocks, index).Active = 0;
}

bool ClaimBlock(TTaskInfo2& info, int index)
{
    if (info.Task == nullptr)
        return false;
    std::scoped_lock lock(info.Lock);
    return ClaimBlock(index, info.Task->Blocks, &info.InFlight);
}

std::int64_t ClipPiece(const TTaskInfo2& info, int index, std::int64_t bytes)
{
    if (!ValidIndex(index) || info.Task == nullptr)
        return 0;
    const TBlockRec& own = info.Task->Blocks[static_cast<std::size_t>(index)];
    const std::int64_t end = own.End;
    // An empty entry has nothing to receive.
    if (end <= 0)
        return 0;
    // Example: Start 900, End 999, bytes 256 gives 100. If another connection lowered End below
    // Start, the clamp gives 0.
    return std::clamp<std::int64_t>(end - own.Start + 1, 0, std::max<std::int64_t>(bytes, 0));
}

bool AdvanceBlock(TTaskInfo2& info, int index, std::int64_t bytes)
{
    if (!ValidIndex(index) || info.Task == nullptr)
        return false;
    TBlockRec& own = Entry(info.Task->Blocks, index);
    // `bytes` is added as given, with no clipping against End.
    own.Start += bytes;
    info.Task->Received += bytes;
    info.ThreadBytes[static_cast<std::size_t>(index)] += bytes;
    info.LastChunk = static_cast<std::int32_t>(bytes);
    // True once Start has passed End: the entry's whole range has been booked.
    return own.Start > own.End;
}
