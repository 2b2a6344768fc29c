// Records read from a job file are data from the disk: damaged or made up, every one of them
// must load into a task that a run can start from without crashing and without writing outside
// its file.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "engine/block_table.h"
#include "engine/task_info.h"
#include "engine/task_mgr.h"
#include "engine/task_runtime.h"
#include "settings/config.h"
#include "tests/support/engine_run.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::array<std::uint8_t, kTaskInfoSize>;

// 1 MiB, so the base record's four ranges are 262,144 bytes each.
constexpr std::int64_t kSize = 1 << 20;
constexpr std::int64_t kDone = 100'000;  // received of the first of four ranges

// Little-endian, lowest byte first; a negative value is written in two's complement, so -1 gives
// four 0xFF bytes and 0x01020304 gives 04 03 02 01.
void PutInt32At(Bytes& b, int offset, std::int32_t value)
{
    for (int i = 0; i < 4; ++i)
        b[static_cast<std::size_t>(offset + i)] =
            static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
}

// The same for 64-bit fields, such as the size and received count that follow the marker at 4412.
void PutInt64At(Bytes& b, int offset, std::int64_t value)
{
    for (int i = 0; i < 8; ++i)
        b[static_cast<std::size_t>(offset + i)] =
            static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
}

// Copies the text's bytes without a terminating NUL; the text must fit in the record from offset
// on, and the bytes after it keep their old values.
void PutBytesAt(Bytes& b, int offset, const std::string& text)
{
    std::memcpy(b.data() + offset, text.data(), text.size());
}

// Offset of a field of block entry `entry`: the tests place the table at 4648 with kBlockRecSize
// bytes per entry, and use field 0 as the Active byte, 4 as Start and 8 as End.
int BlockAt(int entry, int field)
{
    return 4648 + entry * kBlockRecSize + field;
}

// The record of a real download, interrupted: four connections on one address, a 1 MiB file,
// the first range partly fetched, validators kept.
TTaskInfo BaseTask(const std::string& url, const std::string& fileName)
{
    TTaskInfo task;
    InitTask(task);
    SetURLField(task.URLs[0], url);
    task.Comment.Set(url);
    SetFileNameField(task, fileName);
    task.Threads = 4;
    task.FileSize = kSize;
    // Threshold 0 with four connections gives [0,262143], [262144,524287], [524288,786431] and
    // [786432,1048575]; the crafted cases place their Starts and Ends against these.
    SplitBlocks(4, kSize, 0, task.Blocks);
    // Moving entry 0's Start by exactly the received count keeps the record consistent: 100,000
    // bytes fetched, all from the first range.
    task.Blocks[0].Start = kDone;
    task.Received = kDone;
    task.ETag.SetBytes("\"5f3-1\"");
    task.LastModified.SetBytes("Wed, 21 Oct 2015 07:28:00 GMT");
    return task;
}

Bytes BaseRecord()
{
    // Port 1 and an absolute name: records built from this one are only decoded, loaded and
    // claimed, never run against a server.
    return BaseTask("http://127.0.0.1:1/file.bin", "/downloads/file.bin").Encode();
}

// What a run does with a loaded task, without a server: the piece size of its connections, the
// layout of a fresh table when it starts over (at the server's size, here the record's or 1 MiB),
// then every connection taking its entry and writing pieces at the Start of its range, claiming
// new work until none is left. Every piece must lie inside the file.
void RunClaims(TTaskInfo& task)
{
    // Loading must attach the runtime record; every claim call below works on it.
    ASSERT_NE(task.Info, nullptr);
    // A count of 0 sites is treated as one.
    const int sites = std::max(1, CountSites(task));
    ASSERT_GE(task.Threads, 1);
    // Each connection owns the entry at its index, so sites times Threads must fit kMaxBlocks; a
    // loaded record has to be clamped to that.
    ASSERT_LE(sites * task.Threads, kMaxBlocks) << "connection indexes fit the block table";
    const int connections = sites * task.Threads;
    // With 128 connections this is 8192; it could reach 0 only with more than 1 MiB connections.
    EXPECT_GT(1024 * 1024 / connections, 0) << "a piece size";

    std::int64_t size = task.FileSize.load();
    // Resumes only when bytes were received and the table holds ranges; otherwise the saved table
    // is discarded and laid out again.
    const bool resume = task.Received.load() > 0 && BlocksLaidOut(task.Blocks);
    if (!resume) {
        // A run that does not resume asks the server for the size and lays out a fresh table.
        if (size < 2)
            size = kSize;
        task.Received = 0;
        SplitBlocks(connections, size, 0, task.Blocks);
    }
    ASSERT_GE(size, 2);
    TTaskInfo2& info = *task.Info;
    // For a 1 MiB file size/256 is 4096, so pieces are 64 KiB; only files above 16 MiB get 1/256
    // of their size.
    const std::int64_t piece = std::max<std::int64_t>(64 * 1024, size / 256);
    // Each connection marks its entry its own first, as RunBlocks does.
    std::array<bool, kMaxBlocks> idle{};
    // An entry that ActivateBlock refuses stays idle for the whole run.
    for (int i = 0; i < connections; ++i)
        idle[static_cast<std::size_t>(i)] = !ActivateBlock(info, i);
    int steps = 0;
    // Round-robin over the connections until every one is idle; the step cap ends a claim cycle
    // that never stops, and the check below then fails.
    for (bool busy = true; busy && steps < 1'000'000;) {
        busy = false;
        for (int i = 0; i < connections; ++i) {
            if (idle[static_cast<std::size_t>(i)])
                continue;
            busy = true;
            ++steps;
            const TBlockRec& own = task.Blocks[static_cast<std::size_t>(i)];
            // Read before ClipPiece, since the piece is written at the range's current Start.
            const std::int64_t start = own.Start.load();
            const std::int64_t n = ClipPiece(info, i, piece);
            if (n > 0) {
                ASSERT_GE(start, 0) << "entry " << i;
                // start + n may equal size, because the last byte of the file is at size - 1.
                ASSERT_LE(start + n, size) << "entry " << i << " writes past the file";
                (void)AdvanceBlock(info, i, n);
            } else if (!ClaimBlock(info, i)) {
                idle[static_cast<std::size_t>(i)] = true;
            }
        }
    }
    EXPECT_LT(steps, 1'000'000) << "the claims come to an end";
    EXPECT_TRUE(AllBlocksDone(task.Blocks));
}

class CraftedRecordTest : public ::testing::Test {
protected:
    // Points the global default path at the temp dir, with a trailing slash.
    void SetUp() override { Config.DefaultPath = m_dir.Path().string() + "/"; }
    // Restores the Config copied when the fixture was built, so no test's path outlives it.
    void TearDown() override { Config = m_saved; }

    // Loads `record` the way a host loads its job file.
    TTaskInfo* Load(const Bytes& record)
    {
        const std::string job = m_dir.File("crafted.job");
        // One record makes a job file of exactly kTaskInfoSize bytes, read by the same TTaskMgr
        // call a host uses.
        EXPECT_TRUE(WriteFileBytes(
            job, std::string(reinterpret_cast<const char*>(record.data()), record.size())));
        EXPECT_TRUE(m_list.LoadFromFile(job));
        return m_list.Items(0);
    }

    TTempDir m_dir;
    TTaskMgr m_list;
    TConfig m_saved = Config;
};

// Untouched means repair sets neither flag; Clamped means it returns exactly kRecordClamped;
// NotBegun means kRecordNotBegun is set, and the loaded task has Received 0 and no laid-out table.
enum TOutcome { Untouched, Clamped, NotBegun };

// question labels the trace, craft changes a copy of the base bytes and check inspects the loaded
// task.
struct TCraftedCase {
    const char* question;
    std::function<void(Bytes&)> craft;
    TOutcome outcome;
    std::function<void(const TTaskInfo&)> check;
};

} // namespace

TEST_F(CraftedRecordTest, EachCraftedRecordLoadsIntoATaskARunCanStartFrom)
{
    // Field 4 of an entry is its 32-bit Start, field 8 its 32-bit End.
    const auto entryStart = [](int entry, std::int32_t v) {
        return [=](Bytes& b) { PutInt32At(b, BlockAt(entry, 4), v); };
    };
    const auto entryEnd = [](int entry, std::int32_t v) {
        return [=](Bytes& b) { PutInt32At(b, BlockAt(entry, 8), v); };
    };
    // Writes the marker, a 32-bit size of -1 and received of 0, then the 64-bit size and received
    // after the marker; a later case shows the marker is not read while the 32-bit numbers hold a
    // real size.
    const auto large = [](std::int64_t fileSize, std::int64_t received) {
        return [=](Bytes& b) {
            PutBytesAt(b, 4412, "QM64");
            PutInt32At(b, 4380, -1);
            PutInt32At(b, 4384, 0);
            PutInt64At(b, 4416, fileSize);
            PutInt64At(b, 4424, received);
        };
    };
    const auto threads = [](std::int32_t expected) {
        return [=](const TTaskInfo& t) { EXPECT_EQ(t.Threads, expected); };
    };
    const auto noValidators = [](const TTaskInfo& t) {
        EXPECT_TRUE(t.ETag.IsEmpty());
        EXPECT_TRUE(t.LastModified.IsEmpty());
    };
    const auto none = [](const TTaskInfo&) {};
    // Against the base ranges: kSize/4 + 5 = 262149 puts entry 2's Start inside entry 1's range,
    // 3*kSize/4 + 10 = 786442 puts entry 1's Start past its End of 524287, and an End of kSize
    // lies one byte past the file's last byte.
    const TCraftedCase cases[] = {
        {"is the record of a real download left as it is?", [](Bytes&) {}, Untouched, none},
        {"are Threads of 2^30 clamped to the block table?",
         [](Bytes& b) { PutInt32At(b, 2568, 1 << 30); }, Clamped, threads(kMaxBlocks)},
        {"are 0 Threads made 1?", [](Bytes& b) { PutInt32At(b, 2568, 0); }, Clamped, threads(1)},
        {"are negative Threads made 1?", [](Bytes& b) { PutInt32At(b, 2568, -5); }, Clamped,
         threads(1)},
        {"do two addresses share the 128 entries?",
         [](Bytes& b) {
             // A second address in the next 513-byte slot makes two sites, so 100 Threads would
             // need 200 entries; they are clamped to 128/2 = 64.
             PutBytesAt(b, 513, "http://127.0.0.1:2/file.bin");
             PutInt32At(b, 2568, 100);
         },
         Clamped, threads(64)},
        {"does a status outside the enum become Stopped?", [](Bytes& b) { b[4376] = 9; },
         Clamped, [](const TTaskInfo& t) { EXPECT_EQ(t.Status, TTaskStatus::Stopped); }},
        {"do negative speed and seconds become 0?",
         [](Bytes& b) {
             // Average speed and seconds; negative values load as 0.
             PutInt32At(b, 4388, -1);
             PutInt32At(b, 4408, INT32_MIN);
         },
         Clamped,
         [](const TTaskInfo& t) {
             EXPECT_EQ(t.AvgSpeed, 0);
             EXPECT_EQ(t.Seconds, 0);
         }},
        {"do dates that are no dates become 0?",
         [](Bytes& b) {
             // NaN and 1e300 stored as raw doubles; neither is usable as a date, so both load as
             // 0.
             PutInt64At(b, 4392, std::bit_cast<std::int64_t>(std::nan("")));
             PutInt64At(b, 4400, std::bit_cast<std::int64_t>(1e300));
         },
         Clamped,
         [](const TTaskInfo& t) {
             EXPECT_EQ(t.CreateTime, 0);
             EXPECT_EQ(t.FileDate.load(), 0);
         }},
        {"are Active bytes cleared?", [](Bytes& b) { b[BlockAt(1, 0)] = 1; }, Untouched,
         [](const TTaskInfo& t) { EXPECT_EQ(t.Blocks[1].Active, 0); }},
        {"does a negative received count start over?", [](Bytes& b) { PutInt32At(b, 4384, -1); },
         NotBegun, none},
        {"does more received than the size start over?",
         [](Bytes& b) { PutInt32At(b, 4384, kSize + 1); }, NotBegun, none},
        {"does a laid-out table of an unknown size start over?",
         [](Bytes& b) { PutInt32At(b, 4380, -7); }, NotBegun, none},
        {"does a range past the end of the file start over?", entryEnd(3, kSize), NotBegun, none},
        {"does a range far past the end start over?", entryEnd(3, INT32_MAX), NotBegun, none},
        {"does a negative start start over?", entryStart(2, -4096), NotBegun, none},
        {"does a start past its end start over?", entryStart(1, 3 * kSize / 4 + 10), NotBegun,
         none},
        {"do overlapping ranges start over?", entryStart(2, kSize / 4 + 5), NotBegun, none},
        {"does a range of a 1-byte file start over?", [](Bytes& b) { PutInt32At(b, 4380, 1); },
         NotBegun, none},
        {"is an empty entry with stray numbers zeroed?",
         [](Bytes& b) {
             // Entry 9 lies past the four ranges; stray negative numbers there are zeroed rather
             // than treated as a range.
             PutInt32At(b, BlockAt(9, 4), -5);
             PutInt32At(b, BlockAt(9, 8), -100);
         },
         Clamped,
         [](const TTaskInfo& t) {
             EXPECT_EQ(t.Blocks[9].Start, 0);
             EXPECT_EQ(t.Blocks[9].End, 0);
         }},
        {"does an extension size of 2^50 start over?", large(std::int64_t{1} << 50, 0),
         NotBegun, [](const TTaskInfo& t) { EXPECT_EQ(t.FileSize, -1); }},
        {"does an extension of a negative received count start over?", large(kSize, -5),
         NotBegun, none},
        {"does an extension received past its size start over?", large(kSize, 2 * kSize),
         NotBegun, none},
        {"does a marker behind 32-bit numbers stay unread?",
         [](Bytes& b) {
             PutBytesAt(b, 4412, "QM64");
             PutInt64At(b, 4416, std::int64_t{1} << 50);
         },
         Untouched, [](const TTaskInfo& t) { EXPECT_EQ(t.FileSize, kSize); }},
        {"are validators with a count past their room dropped?", [](Bytes& b) { b[6208] = 255; },
         Clamped, noValidators},
        {"are validators with a line break dropped?",
         [](Bytes& b) {
             b[6208] = 9;
             // A count of 9 over bytes holding CR LF; a validator with a line break is dropped,
             // and so is the other one.
             PutBytesAt(b, 6209, "\"a\"\r\nX: 1");
         },
         Clamped, noValidators},
        {"is a login count past its room cut?",
         [](Bytes& b) {
             // A count of 200 over 32 written bytes loads as a name of 32 bytes.
             b[4548] = 200;
             PutBytesAt(b, 4549, std::string(32, 'u'));
         },
         Clamped,
         [](const TTaskInfo& t) { EXPECT_EQ(t.UserName.GetBytes().size(), 32u); }},
        {"is a line break ending a referer cut?",
         [](Bytes& b) { PutBytesAt(b, 2572, std::string("http://a/\r\nX-Injected: 1\0", 25)); },
         Clamped, [](const TTaskInfo& t) { EXPECT_EQ(t.Referer.Get(), "http://a/"); }},
        {"is an address without its NUL cut to its room?",
         [](Bytes& b) { PutBytesAt(b, 513 * 4, std::string(513, 'a')); }, Clamped,
         [](const TTaskInfo& t) { EXPECT_EQ(t.URLs[4].GetBytes().size(), 512u); }},
    };
    const Bytes base = BaseRecord();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        Bytes crafted = base;
        c.craft(crafted);

        TTaskInfo decoded;
        // Decoded and repaired directly to read the flags; the task loaded below is checked
        // separately.
        decoded.Decode(crafted);
        const unsigned repairs = RepairLoadedRecord(decoded);
        // Only a NotBegun case may set kRecordNotBegun, and only a Clamped case may return exactly
        // kRecordClamped.
        EXPECT_EQ((repairs & kRecordNotBegun) != 0, c.outcome == NotBegun);
        EXPECT_EQ(repairs == kRecordClamped, c.outcome == Clamped);

        TTaskInfo* task = Load(crafted);
        ASSERT_NE(task, nullptr);
        c.check(*task);
        for (const TBlockRec& block : task->Blocks)
            EXPECT_EQ(block.Active, 0);
        // A record that starts over keeps neither its received count nor its ranges.
        if (c.outcome == NotBegun) {
            EXPECT_EQ(task->Received, 0);
            EXPECT_FALSE(BlocksLaidOut(task->Blocks));
        }
        // The byte-for-byte save check is made only for unrepaired records whose status byte is
        // the base's.
        if (c.outcome == Untouched && base[4376] == crafted[4376]) {
            // Nothing that loading changes but the Active bytes: saved again, it is the same.
            Bytes expected = crafted;
            for (int i = 0; i < kMaxBlocks; ++i)
                expected[static_cast<std::size_t>(BlockAt(i, 0))] = 0;
            // A stale extension marker is cleared by any save of a task that fits 32 bits.
            std::memset(expected.data() + 4412, 0, 20);
            EXPECT_EQ(task->Encode(), expected);
        }
        // Every case, resumed or laid out again, must then run to the end with each piece inside
        // the file.
        RunClaims(*task);
    }
}

TEST_F(CraftedRecordTest, TheGoldenRecordsAreRealDownloadsAndLeftAsTheyAre)
{
    // Three real records in one job file, kTaskInfoSize bytes each.
    const std::string golden = ReadFileBytes(std::string(QM_TEST_DATA_DIR) + "/golden_tasks.job");
    ASSERT_EQ(golden.size(), 3u * kTaskInfoSize);
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        Bytes in{};
        std::memcpy(in.data(), golden.data() + r * kTaskInfoSize, kTaskInfoSize);
        TTaskInfo task;
        task.Decode(in);
        // Real downloads need no repair.
        EXPECT_EQ(RepairLoadedRecord(task), kRecordUntouched);
        Bytes expected = in;
        // The 8 bytes at 6188 are expected as zero after encoding; every other byte must match the
        // saved record.
        std::memset(expected.data() + 6188, 0, 8);
        EXPECT_EQ(task.Encode(), expected);
    }
}

TEST_F(CraftedRecordTest, AnyBytesLoadIntoATaskARunCanStartFrom)
{
    // Random records, and the real one with random bytes of its numbers and block table changed.
    std::mt19937 random(7);
    const Bytes base = BaseRecord();
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        Bytes crafted = base;
        // Every third round is wholly random bytes; the others change 1 to 7 bytes between offset
        // 2568, where Threads is, and 6215.
        if (round % 3 == 0) {
            for (auto& byte : crafted)
                byte = static_cast<std::uint8_t>(random());
        } else {
            std::uniform_int_distribution<int> offset(2568, 6215);
            for (int i = 0; i < 1 + round % 7; ++i)
                crafted[static_cast<std::size_t>(offset(random))] =
                    static_cast<std::uint8_t>(random());
        }
        // Every fifth round adds the 64-bit marker, so the extension path is also fed random
        // numbers.
        if (round % 5 == 0)
            PutBytesAt(crafted, 4412, "QM64");
        TTaskInfo* task = Load(crafted);
        ASSERT_NE(task, nullptr);
        // Whatever status byte was read, the loaded status is an enum value no later than Running.
        EXPECT_LE(static_cast<int>(task->Status.load()), static_cast<int>(TTaskStatus::Running));
        // Saved and read again, a loaded record needs no second repair.
        TTaskInfo again;
        again.Decode(task->Encode());
        // Repair is stable: a repaired record, saved and read again, needs no further change.
        EXPECT_EQ(RepairLoadedRecord(again), kRecordUntouched);
        RunClaims(*task);
        // A failed ASSERT inside RunClaims returns only from RunClaims, so the test stops here
        // instead of running the remaining rounds.
        if (HasFatalFailure())
            return;
    }
}

TEST_F(CraftedRecordTest, ARunFromACraftedRecordFetchesTheFileIntoItsPlace)
{
    TNginxServer nginx;
    ASSERT_TRUE(nginx.Started());
    // A 1 MiB pattern file served by the test nginx; the base record points at it, with its target
    // in the temp dir.
    const std::string data = nginx.PutPatternFile("file.bin", kSize, 21);
    const std::string fileName = m_dir.File("file.bin");
    const Bytes base = BaseTask(nginx.Url("/file.bin"), fileName).Encode();
    struct TRunCase {
        const char* question;
        std::function<void(Bytes&)> craft;
    };
    const TRunCase cases[] = {
        {"does a run resume with Threads of 2^30?", [](Bytes& b) { PutInt32At(b, 2568, 1 << 30); }},
        {"does a run start over after a range past the end?",
         [](Bytes& b) { PutInt32At(b, BlockAt(3, 8), 64 * kSize); }},
        {"does a run start over after overlapping ranges?",
         [](Bytes& b) { PutInt32At(b, BlockAt(2, 4), 16); }},
        {"does a run start over after more received than the size?",
         [](Bytes& b) {
             // Threads clamped and a received count of INT32_MAX, far past the 1 MiB size: the run
             // starts over.
             PutInt32At(b, 2568, 1 << 30);
             PutInt32At(b, 4384, INT32_MAX);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        // The partial file holds what the record says was fetched; the rest is zero.
        std::string partial(static_cast<std::size_t>(kSize), '\0');
        // The first 100,000 bytes match the record's received count; the partial file is the
        // target name with % appended.
        std::copy(data.begin(), data.begin() + kDone, partial.begin());
        ASSERT_TRUE(WriteFileBytes(fileName + "%", partial));
        Bytes crafted = base;
        c.craft(crafted);
        Bytes etagless = crafted;  // the test server's ETag is its own
        // Zeroing the count bytes at 6208 and 6400 empties the stored validators, which hold the
        // base record's own ETag, not the server's.
        etagless[6208] = 0;
        etagless[6400] = 0;
        ASSERT_TRUE(WriteFileBytes(m_dir.File("q.job"),
                                   std::string(reinterpret_cast<const char*>(etagless.data()),
                                               etagless.size())));
        // A fresh run per case loads the job file as a host would.
        TEngineRun run;
        ASSERT_TRUE(run.Queue.LoadFromFile(m_dir.File("q.job")));
        TTaskInfo* task = run.Queue.Items(0);
        ASSERT_NE(task, nullptr);
        ASSERT_TRUE(run.Run(task)) << run.AllLogs();
        EXPECT_EQ(task->Status, TTaskStatus::Complete) << run.TaskReason();
        // Whether it resumed or started over, the result must be the served bytes exactly, and
        // exactly 1 MiB long.
        EXPECT_TRUE(ReadFileBytes(fileName) == data);
        std::error_code ec;
        EXPECT_EQ(std::filesystem::file_size(fileName, ec), static_cast<std::uintmax_t>(kSize));
        // Removes the finished file so the next case begins from its partial file alone.
        std::filesystem::remove(fileName, ec);
    }
}
