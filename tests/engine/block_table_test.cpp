/*
 * Exercises the block table that gives each connection one inclusive byte range [Start, End] of a
 * file and moves work between connections. SplitBlocks lays the table out. ActivateBlock and
 * DeactivateBlock mark the entry a connection uses. ClipPiece and AdvanceBlock fetch a range piece
 * by piece under info.Lock, and ClaimBlock hands out new work once a range is finished: first a
 * whole orphan range, otherwise the back part of the largest range. An entry whose Start is past
 * its End is finished, and [0,0] marks an unused entry. The last test checks that InitTaskInfo2
 * resets the runtime record.
 */
#include "engine/block_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "engine/task_runtime.h"

namespace {

// Start and End copied out of one block entry, so expectations can compare whole ranges with ==.
struct TRange {
    std::int64_t Start;
    std::int64_t End;
    bool operator==(const TRange&) const = default;
};

// Copies the inclusive range of entry i; the int index is cast to the table's size type.
TRange RangeOf(const TBlockTable& blocks, int i)
{
    return {blocks[static_cast<std::size_t>(i)].Start, blocks[static_cast<std::size_t>(i)].End};
}

// Overwrites entry i alone, storing Active as 1 or 0, so one table can be reused across scenarios
// while the other entries keep what earlier steps left in them.
void SetRange(TBlockTable& blocks, int i, std::int64_t start, std::int64_t end, bool active)
{
    auto& block = blocks[static_cast<std::size_t>(i)];
    block.Start = start;
    block.End = end;
    block.Active = active ? 1 : 0;
}

} // namespace

TEST(BlockTable, SplitBlocksLaysOutOneRangePerConnection)
{
    struct TCase {
        const char* question;
        int count;
        std::int64_t size;
        std::vector<TRange> ranges;
    };
    // Ranges are inclusive. For 10240 bytes over three connections each gets 10240/3 = 3413 bytes
    // ([0,3412], [3413,6825]) and the last takes the remaining 3414. A size of 10239 is under the
    // threshold of 10*1024 passed below, so it stays one range. [0,0] marks an unused entry and is
    // also the one range of a one-byte file.
    const TCase cases[] = {
        {"do three connections share 10 KiB, the last taking the remainder?", 3, 10240,
         {{0, 3412}, {3413, 6825}, {6826, 10239}}},
        {"is a file below the split threshold one range?", 3, 10239, {{0, 10238}, {0, 0}, {0, 0}}},
        {"is one connection always one range?", 1, 1 << 30, {{0, (1 << 30) - 1}, {0, 0}}},
        {"does a one-byte file give the empty range [0, 0]?", 1, 1, {{0, 0}}},
        {"may a range table grow past 2^31 in memory?", 2, 6LL << 30,
         {{0, (3LL << 30) - 1}, {3LL << 30, (6LL << 30) - 1}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.question);
        TBlockTable blocks;
        // Stale values with Active set in every entry, so the checks below prove SplitBlocks
        // rewrites all entries, not only the first count of them.
        for (auto& block : blocks) {
            block.Active = 1;
            block.Start = 9;
            block.End = 99;
        }
        SplitBlocks(c.count, c.size, 10 * 1024, blocks);
        for (std::size_t i = 0; i < c.ranges.size(); ++i)
            EXPECT_EQ(RangeOf(blocks, static_cast<int>(i)), c.ranges[i]) << "entry " << i;
        // Entries past the expected ones must come back as [0,0], not keep the stale 9..99.
        for (std::size_t i = c.ranges.size(); i < blocks.size(); ++i)
            EXPECT_EQ(RangeOf(blocks, static_cast<int>(i)), (TRange{0, 0})) << "entry " << i;
        // SplitBlocks clears every Active flag; a connection marks its own entry later with
        // ActivateBlock.
        EXPECT_TRUE(std::all_of(blocks.begin(), blocks.end(),
                                [](const TBlockRec& b) { return b.Active == 0; }));
    }
    // A one-byte file is nothing to fetch.
    TBlockTable blocks;
    // The single range [0,0] of a one-byte file reads the same as an empty entry, so the table
    // counts as done at once.
    SplitBlocks(1, 1, 10 * 1024, blocks);
    EXPECT_TRUE(AllBlocksDone(blocks));
}

TEST(BlockTable, SplitLargestBlockTakesTheBackHalf)
{
    TBlockTable blocks;
    // Entry 0 has 512 bytes left. A claim by the finished entry 1 moves the donor's End to Start +
    // 512/2 = 1256, so the donor keeps 257 bytes and the taker starts one byte later.
    SetRange(blocks, 0, 1000, 1511, true);  // 512 bytes left
    SetRange(blocks, 1, 5000, 4999, true);  // finished
    ASSERT_TRUE(ClaimBlock(1, blocks));
    EXPECT_EQ(RangeOf(blocks, 0), (TRange{1000, 1256}));  // the donor keeps 257 bytes
    EXPECT_EQ(RangeOf(blocks, 1), (TRange{1257, 1511}));  // the taker gets 255

    // One byte fewer and the claim is refused with the donor unchanged; entry 1 is reset because
    // the previous claim gave it a range.
    SetRange(blocks, 0, 1000, 1510, true);  // 511 bytes: not worth a split
    SetRange(blocks, 1, 5000, 4999, true);
    EXPECT_FALSE(ClaimBlock(1, blocks));
    EXPECT_EQ(RangeOf(blocks, 0), (TRange{1000, 1510}));

    // Of two equal remainders the higher index is split.
    SetRange(blocks, 0, 0, 999, true);
    SetRange(blocks, 2, 2000, 2999, true);
    // Both remainders are 1000 bytes; entry 2 keeps [2000, 2000 + 1000/2] and entry 1 takes the
    // 499 bytes after it.
    EXPECT_TRUE(SplitLargestBlock(1, blocks, 256));
    EXPECT_EQ(RangeOf(blocks, 0), (TRange{0, 999}));
    EXPECT_EQ(RangeOf(blocks, 2), (TRange{2000, 2500}));
    EXPECT_EQ(RangeOf(blocks, 1), (TRange{2501, 2999}));

    // The caller's own range being the largest gives nothing.
    TBlockTable own;
    SetRange(own, 3, 0, 99999, true);
    EXPECT_FALSE(SplitLargestBlock(3, own, 256));
}

TEST(BlockTable, ASplitKeepsClearOfTheBytesTheDonorHoldsAlready)
{
    // Value-initialised, so every connection has 0 bytes in flight unless set here.
    TInFlight inFlight{};
    TBlockTable blocks;
    SetRange(blocks, 0, 0, 1999999, true);    // 2,000,000 bytes left
    SetRange(blocks, 1, 5000, 4999, true);    // finished: the taker
    inFlight[0] = 1000000;                    // half of it already waits in the donor's socket
    // Only the 1,000,000 bytes not yet held are halved: End = 0 + 1,000,000 + 1,000,000/2 =
    // 1,500,000, leaving the taker the last 499,999 bytes.
    ASSERT_TRUE(ClaimBlock(1, blocks, &inFlight));
    EXPECT_EQ(RangeOf(blocks, 0), (TRange{0, 1500000}))
        << "the donor keeps what it holds and half of the rest";
    EXPECT_EQ(RangeOf(blocks, 1), (TRange{1500001, 1999999}));

    // A donor that holds nearly all of its range is not split; another one is.
    SetRange(blocks, 0, 0, 99999, true);
    SetRange(blocks, 1, 5000, 4999, true);
    SetRange(blocks, 2, 200000, 259999, true);  // 60,000 bytes, none held
    // Entry 0 is the larger range but only 200 of its bytes are not held, so it is left whole and
    // entry 2's 60,000 bytes are split at 200000 + 30000.
    inFlight[0] = 99800;
    ASSERT_TRUE(ClaimBlock(1, blocks, &inFlight));
    EXPECT_EQ(RangeOf(blocks, 0), (TRange{0, 99999}));
    EXPECT_EQ(RangeOf(blocks, 2), (TRange{200000, 230000}));
    EXPECT_EQ(RangeOf(blocks, 1), (TRange{230001, 259999}));
}

TEST(BlockTable, OrphansArePreferredLowestFirst)
{
    TBlockTable blocks;
    SetRange(blocks, 0, 100, 99, true);          // finished, the claimer
    SetRange(blocks, 1, 0, 99999, true);         // large but active
    SetRange(blocks, 5, 500, 599, false);        // orphan
    SetRange(blocks, 3, 300, 399, false);        // lower orphan
    SetRange(blocks, 4, 400, 399, false);        // finished, not an orphan
    // Although entry 1 is far larger, the claimer takes the whole range of the lowest orphan,
    // entry 3, which is left as [0,0]; entry 4 has a finished range and entry 5 is untouched.
    ASSERT_TRUE(ClaimBlock(0, blocks));
    EXPECT_EQ(RangeOf(blocks, 0), (TRange{300, 399}));
    EXPECT_EQ(RangeOf(blocks, 3), (TRange{0, 0}));
    EXPECT_EQ(RangeOf(blocks, 5), (TRange{500, 599}));
}

TEST(BlockTable, FewerConnectionsAfterARestartTakeOverTheRest)
{
    // Saved with Threads 3, restarted with Threads 1: entries 1 and 2 have no connection.
    TTaskInfo task;
    TTaskInfo2 info;
    info.Task = &task;
    // The split gives [0,3412], [3413,6825] and [6826,10239]; moving the Starts makes entries 0
    // and 1 look part-fetched, and only entry 0 is ever activated.
    SplitBlocks(3, 10240, 10 * 1024, task.Blocks);
    task.Blocks[0].Start = 2000;
    task.Blocks[1].Start = 5000;
    ASSERT_TRUE(ActivateBlock(info, 0));
    std::vector<TRange> fetched;
    // Ten rounds bound the loop should claims keep succeeding; three ranges need three.
    for (int round = 0; round < 10; ++round) {
        const TRange range = RangeOf(task.Blocks, 0);
        // Skips a finished range and the empty [0,0] left when nothing was claimed.
        if (range.Start <= range.End && range.End > 0) {
            fetched.push_back(range);
            // ClipPiece and AdvanceBlock run with info.Lock held, as a connection does; the whole
            // remaining range is asked for as one piece, so AdvanceBlock reports it finished.
            std::scoped_lock lock(info.Lock);
            const std::int64_t n = ClipPiece(info, 0, range.End - range.Start + 1);
            EXPECT_TRUE(AdvanceBlock(info, 0, n));
        }
        // Claims the orphans lowest first, entry 1 and then entry 2, and fails once none is left.
        if (!ClaimBlock(info, 0))
            break;
    }
    EXPECT_EQ(fetched, (std::vector<TRange>{{2000, 3412}, {5000, 6825}, {6826, 10239}}));
    EXPECT_TRUE(AllBlocksDone(task.Blocks));
    // 1413 + 1826 + 3414 = 6653 bytes: only what this run fetched, since the bytes before each
    // moved Start were never fetched here.
    EXPECT_EQ(task.Received, (3412 - 2000 + 1) + (6825 - 5000 + 1) + (10239 - 6826 + 1));
    // One connection fetched everything, so its own count equals the task's total.
    EXPECT_EQ(info.ThreadBytes[0], task.Received);
}

TEST(BlockTable, ActivateRefusesAnEntryInUse)
{
    TTaskInfo task;
    TTaskInfo2 info;
    info.Task = &task;
    // Entry 4 can be activated once; a second call fails until DeactivateBlock frees it.
    EXPECT_TRUE(ActivateBlock(info, 4));
    EXPECT_FALSE(ActivateBlock(info, 4));
    DeactivateBlock(info, 4);
    EXPECT_TRUE(ActivateBlock(info, 4));
    // Indexes outside the table are refused: 128 is past its 128 entries, and -1 is below them.
    EXPECT_FALSE(ActivateBlock(info, 128));
    EXPECT_FALSE(ActivateBlock(info, -1));
}

// Many connections, some starting late while others already hunt for orphans, fetch a file in
// random piece sizes. Every byte must be written exactly once.
TEST(BlockTable, ConcurrentConnectionsNeverFetchARangeTwice)
{
    constexpr int kConnections = 24;
    // 3 MiB plus 777 bytes does not divide evenly by 24, so the last range takes a remainder and
    // pieces end at uneven offsets.
    constexpr std::int64_t kSize = 3 * 1024 * 1024 + 777;
    for (int run = 0; run < 5; ++run) {
        TTaskInfo task;
        TTaskInfo2 info;
        info.Task = &task;
        task.FileSize = kSize;
        SplitBlocks(kConnections, kSize, 10 * 1024, task.Blocks);
        // One counter per file byte; each piece adds 1 to every byte it covers.
        std::vector<std::uint8_t> written(static_cast<std::size_t>(kSize), 0);

        auto connection = [&](int index, unsigned seed) {
            std::mt19937 random(seed);
            // Every third connection starts up to 2 ms late, so others may already have taken its
            // unfetched range as an orphan.
            if (index % 3 == 2)
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
            if (!ActivateBlock(info, index))
                return;
            // Bounds the claims per connection; the inner loop fetches the current range piece by
            // piece.
            for (int claims = 0; claims < 100000; ++claims) {
                for (;;) {
                    // The lock is taken per piece. Between pieces another connection may split
                    // this range, and the next ClipPiece sees the shorter End. Holding it across
                    // ClipPiece, the marking and AdvanceBlock keeps the range from moving between
                    // them.
                    std::scoped_lock lock(info.Lock);
                    // A random piece of 1 to 8192 bytes, which ClipPiece cuts to what is left of
                    // the range; 0 or less means nothing is left.
                    const std::int64_t want = 1 + static_cast<std::int64_t>(random() % 8192);
                    const std::int64_t n = ClipPiece(info, index, want);
                    if (n <= 0)
                        break;
                    const std::int64_t start = task.Blocks[static_cast<std::size_t>(index)].Start;
                    for (std::int64_t p = start; p < start + n; ++p)
                        ++written[static_cast<std::size_t>(p)];
                    // True once the range is finished, which ends the piece loop so the connection
                    // looks for more work.
                    if (AdvanceBlock(info, index, n))
                        break;
                }
                if (!ClaimBlock(info, index))
                    break;
            }
            // Clears the entry's active mark once the connection has no more work.
            DeactivateBlock(info, index);
        };
        std::vector<std::thread> threads;
        for (int i = 0; i < kConnections; ++i)
            threads.emplace_back(connection, i, static_cast<unsigned>(run * 100 + i));
        for (auto& thread : threads)
            thread.join();

        EXPECT_TRUE(AllBlocksDone(task.Blocks));
        EXPECT_EQ(task.Received, kSize);
        // A byte counted 0 times was never fetched; one counted more than once was fetched twice.
        const auto wrong = std::count_if(written.begin(), written.end(),
                                         [](std::uint8_t count) { return count != 1; });
        EXPECT_EQ(wrong, 0) << "run " << run;
        std::int64_t perConnection = 0;
        for (const auto& bytes : info.ThreadBytes)
            perConnection += bytes;
        // The per-connection counts must also add up to the file size.
        EXPECT_EQ(perConnection, kSize);
    }
}

TEST(TaskRuntime, InitAndFreeResetTheState)
{
    TTaskInfo2 info;
    // Non-default values throughout, including slot 127 of States, for InitTaskInfo2 to reset.
    info.BestSite = 3;
    info.Speed = 10;
    info.ResumeMode = TResumeMode::MultiSite;
    info.Logs[5] = "log";
    info.States[127] = "state";
    info.ThreadBytes[9] = 99;
    int dummy = 0;
    auto* thread = reinterpret_cast<TTaskThread*>(&dummy);
    RegisterThread(thread, info);
    EXPECT_EQ(info.ThreadList.Count(), 1);
    // Resets the whole runtime record: BestSite to -1, counters and per-connection bytes to 0,
    // text slots emptied, the thread list cleared and no file handle.
    InitTaskInfo2(info);
    EXPECT_EQ(info.BestSite, -1);
    EXPECT_EQ(info.Speed, 0);
    EXPECT_EQ(info.ResumeMode, TResumeMode::Unknown);
    EXPECT_EQ(info.Logs[5], "");
    EXPECT_EQ(info.States[127], "");
    EXPECT_EQ(info.ThreadBytes[9], 0);
    EXPECT_EQ(info.ThreadList.Count(), 0);
    EXPECT_EQ(info.FileHandle, kNoFileHandle);

    RegisterThread(thread, info);
    // Unregistering succeeds once and reports false for a thread no longer listed.
    EXPECT_TRUE(UnregisterThread(thread, info));
    EXPECT_FALSE(UnregisterThread(thread, info));
}
