/*
 * Checks the fixed-size binary record that TTaskInfo encodes and decodes: where each field sits,
 * how texts are cut to their rooms, which bytes are run-time only, and how sizes past 32 bits are
 * carried. Small little-endian readers pull numbers out of an encoded array so each test can
 * compare raw bytes with field values. SetSizes and ExpectSameSizes set and compare only the
 * size-related fields. Tests that change the global Config hold a ConfigGuard so later tests see
 * the saved settings, and several tests fill reserved and tail areas with patterns that Encode
 * must give back unchanged.
 */
#include "engine/task_info.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>

#include "engine/task_runtime.h"
#include "settings/config.h"
#include "platform/date_time.h"

namespace {

using Bytes = std::array<std::uint8_t, kTaskInfoSize>;

// Assembles four bytes least significant first, so the result does not depend on the host's byte
// order; the final cast makes 0xFFFFFFFF read as -1.
std::int32_t Int32At(const Bytes& b, int offset)
{
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i)
        u |= static_cast<std::uint32_t>(b[static_cast<std::size_t>(offset + i)]) << (8 * i);
    return static_cast<std::int32_t>(u);
}

std::int64_t Int64At(const Bytes& b, int offset)
{
    std::uint64_t u = 0;
    for (int i = 0; i < 8; ++i)
        u |= static_cast<std::uint64_t>(b[static_cast<std::size_t>(offset + i)]) << (8 * i);
    return static_cast<std::int64_t>(u);
}

void PutInt32At(Bytes& b, int offset, std::int32_t value)
{
    for (int i = 0; i < 4; ++i)
        b[static_cast<std::size_t>(offset + i)] =
            static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
}

// Rebuilds the eight stored bytes as a bit pattern and reinterprets it, so the comparison with the
// double that was set is exact.
double DoubleAt(const Bytes& b, int offset)
{
    std::uint64_t u = 0;
    for (int i = 0; i < 8; ++i)
        u |= static_cast<std::uint64_t>(b[static_cast<std::size_t>(offset + i)]) << (8 * i);
    return std::bit_cast<double>(u);
}

// Copies exactly count bytes, embedded NULs included, so expected strings must spell out a
// trailing NUL with an explicit length.
std::string BytesAt(const Bytes& b, int offset, int count)
{
    return std::string(reinterpret_cast<const char*>(b.data()) + offset,
                       static_cast<std::size_t>(count));
}

// Saves and restores the settings a test changes.
class ConfigGuard {
public:
    // Copies the whole global on construction and assigns it back on destruction, so it is
    // restored however the test body is left.
    ConfigGuard() : m_saved(Config) {}
    ~ConfigGuard() { Config = m_saved; }

private:
    TConfig m_saved;
};

} // namespace

TEST(TaskInfo, EveryFieldLandsAtItsOffset)
{
    TTaskInfo task;
    for (int i = 0; i < kMaxSites; ++i)
        SetURLField(task.URLs[static_cast<std::size_t>(i)], "u" + std::to_string(i));
    task.Threads = 0x01020304;
    task.Referer.Set("ref");
    task.Comment.Set("中文备注");
    SetFileNameField(task, "/d/f.zip");
    task.Status = TTaskStatus::Failed;
    task.FileSize = -1;
    task.Received = 0x11223344;
    task.AvgSpeed = 0x55667788;
    task.CreateTime = 45000.5;
    task.FileDate = 44000.25;
    task.Seconds = 77;
    task.UserName.Set("user");
    task.Password.Set("pw");
    task.Blocks[0].Active = 1;
    task.Blocks[0].Start = 5;
    task.Blocks[0].End = 6;
    task.Blocks[127].Start = 0x7FFFFFFE;
    task.Blocks[127].End = 0x7FFFFFFF;
    task.ListItem = &task;
    task.Info = std::make_unique<TTaskInfo2>();

    // The expectations below trace the layout: five 513-byte URL fields end at 2565, three padding
    // bytes follow, then Threads at 2568, a 513-byte Referer up to 3085, a 1025-byte Comment up to
    // 4110, a 261-byte FileName up to 4371, Status as one byte at 4376, and the numbers from 4380.
    const Bytes b = task.Encode();
    for (int i = 0; i < kMaxSites; ++i)
        EXPECT_EQ(BytesAt(b, i * 513, 3), "u" + std::to_string(i) + '\0');
    EXPECT_EQ(Int32At(b, 2568), 0x01020304);
    EXPECT_EQ(BytesAt(b, 2572, 4), std::string("ref\0", 4));
    // Code page 936 in the record, not UTF-8.
    EXPECT_EQ(BytesAt(b, 3085, 9), "\xD6\xD0\xCE\xC4\xB1\xB8\xD7\xA2" + std::string(1, '\0'));
    EXPECT_EQ(BytesAt(b, 4110, 9), std::string("/d/f.zip\0", 9));
    // Failed is stored as the byte 3.
    EXPECT_EQ(b[4376], 3);
    EXPECT_EQ(Int32At(b, 4380), -1);
    EXPECT_EQ(Int32At(b, 4384), 0x11223344);
    EXPECT_EQ(Int32At(b, 4388), 0x55667788);
    EXPECT_EQ(DoubleAt(b, 4392), 45000.5);
    EXPECT_EQ(DoubleAt(b, 4400), 44000.25);
    EXPECT_EQ(Int32At(b, 4408), 77);
    // UserName and Password are count-prefixed rather than NUL-terminated: the first byte holds
    // the length, 4 for "user".
    EXPECT_EQ(BytesAt(b, 4548, 5), "\x04user");
    EXPECT_EQ(BytesAt(b, 4581, 3), "\x02pw");
    // Each block entry takes 12 bytes from 4648: an Active byte, three padding bytes, then Start
    // and End as int32.
    EXPECT_EQ(b[4648], 1);
    EXPECT_EQ(Int32At(b, 4648 + 4), 5);
    EXPECT_EQ(Int32At(b, 4648 + 8), 6);
    EXPECT_EQ(Int32At(b, 4648 + 127 * 12 + 4), 0x7FFFFFFE);
    EXPECT_EQ(Int32At(b, 4648 + 127 * 12 + 8), 0x7FFFFFFF);
    // Run-time words are never stored, whatever the record points at.
    EXPECT_EQ(Int32At(b, 6188), 0);
    EXPECT_EQ(Int32At(b, 6192), 0);
    // Padding stays zero.
    for (int offset : {2565, 2566, 2567, 4371, 4377, 4378, 4379, 4646, 4647, 4649, 4650, 4651})
        EXPECT_EQ(b[static_cast<std::size_t>(offset)], 0) << "offset " << offset;
}

TEST(TaskInfo, AnyStoredRecordRoundTripsExceptTheRunTimeWords)
{
    std::mt19937 random(42);
    Bytes in{};
    for (auto& byte : in)
        byte = static_cast<std::uint8_t>(random());
    TTaskInfo task;
    task.Decode(in);
    Bytes expected = in;
    // Bytes 6188 to 6195 are the two run-time words, which Encode writes as zero whatever Decode
    // was given.
    std::memset(expected.data() + 6188, 0, 8);
    EXPECT_EQ(task.Encode(), expected);

    // A copy carries the same stored bytes, but not the run-time words.
    task.Info = std::make_unique<TTaskInfo2>();
    // The copy constructor leaves Info empty even though the source has one.
    TTaskInfo copy(task);
    EXPECT_EQ(copy.Encode(), expected);
    EXPECT_EQ(copy.Info, nullptr);
    // Copying back into a listed record keeps that record's own run-time state.
    TTaskInfo2* info = task.Info.get();
    copy.Comment.Set("edited");
    // Copy assignment replaces the stored fields but not Info, so the pointer taken before still
    // belongs to the record.
    task = copy;
    EXPECT_EQ(task.Info.get(), info);
    EXPECT_EQ(task.Comment.Get(), "edited");
}

TEST(TaskInfo, TextsAreCutToTheirFields)
{
    TTaskInfo task;
    // The URL field holds 512 bytes of text plus its terminating NUL.
    SetURLField(task.URLs[0], std::string(512, 'a'));
    EXPECT_EQ(task.URLs[0].Get(), std::string(512, 'a'));
    SetURLField(task.URLs[0], std::string(513, 'b'));
    EXPECT_EQ(task.URLs[0].Get(), std::string(512, 'b'));
    // A double-byte character that would not fit whole is left out rather than halved.
    SetURLField(task.URLs[0], std::string(511, 'c') + "中");
    EXPECT_EQ(task.URLs[0].Get(), std::string(511, 'c'));
    // So is a four-byte character (anything GBK lacks), whichever of its bytes the limit hits.
    for (std::size_t room = 1; room <= 4; ++room) {
        SCOPED_TRACE(room);
        // The name field holds 260 bytes and each Korean syllable takes four bytes in the record,
        // so with room bytes left the first one fits only when room is 4; otherwise both are
        // dropped and 260 - room bytes remain.
        const std::string head(260 - room, 'f');
        SetFileNameField(task, head + "다운");
        EXPECT_EQ(task.FileName.Get(), room == 4 ? head + "다" : head);
        EXPECT_EQ(task.FileName.GetBytes().size(), room == 4 ? 260u : 260u - room);
    }
    std::string korean;
    for (int i = 0; i < 100; ++i)
        korean += "다";
    task.UserName.Set(korean);
    // The 32-byte room holds exactly eight four-byte syllables.
    EXPECT_EQ(task.UserName.Get(), korean.substr(0, 8 * std::string("다").size()));
    task.Comment.Set("a" + korean + korean + korean);  // 1 + 1200 bytes, room for 1024
    // After the one-byte "a", 1023 bytes remain; 255 whole syllables use 1020 of them, giving
    // 1021, and the three leftover bytes get neither part of a character nor a replacement mark.
    EXPECT_EQ(task.Comment.GetBytes().size(), 1021u);
    EXPECT_EQ(task.Comment.Get().find('?'), std::string::npos);
    SetFileNameField(task, std::string(300, 'f'));
    EXPECT_EQ(task.FileName.Get().size(), 260u);
    task.Comment.Set(std::string(2000, 'x'));
    EXPECT_EQ(task.Comment.Get().size(), 1024u);
    task.UserName.Set(std::string(40, 'u'));
    EXPECT_EQ(task.UserName.Get(), std::string(32, 'u'));
    task.Password.Set(std::string(70, 'p'));
    EXPECT_EQ(task.Password.Get(), std::string(64, 'p'));

    // A field without a terminating NUL reads all its bytes; a count byte beyond the field's
    // room reads as the room.
    Bytes raw{};
    // All 261 bytes of the name field are set, so no NUL ends it within the field.
    std::memset(raw.data() + 4110, 'n', 261);
    // A count of 200 against a 32-byte room.
    raw[4548] = 200;
    std::memset(raw.data() + 4549, 'm', 32);
    task.Decode(raw);
    EXPECT_EQ(task.FileName.Get(), std::string(261, 'n'));
    EXPECT_EQ(task.UserName.Get(), std::string(32, 'm'));
}

TEST(TaskInfo, CountSitesStopsAtTheFirstEmptyAddress)
{
    TTaskInfo task;
    EXPECT_EQ(CountSites(task), 0);
    SetURLField(task.URLs[0], "http://a/");
    SetURLField(task.URLs[2], "http://c/");
    // The address in slot 2 is not counted because slot 1 is empty.
    EXPECT_EQ(CountSites(task), 1);
    for (auto& url : task.URLs)
        SetURLField(url, "http://x/");
    EXPECT_EQ(CountSites(task), 5);
}

TEST(TaskInfo, InitTaskMakesANewStoppedRecord)
{
    ConfigGuard guard;
    Config.LastThreads = 7;
    Config.UseLogin = true;
    Config.UserName = "用户";
    // 80 bytes, more than the 64-byte password room, so the stored password is cut.
    Config.Password = std::string(80, 'p');

    TTaskInfo task;
    Bytes dirty{};
    // Filling every byte with 0xEE shows which stored fields InitTask resets, since any field it
    // skipped would keep that pattern.
    dirty.fill(0xEE);
    task.Decode(dirty);
    task.Info = std::make_unique<TTaskInfo2>();
    task.ETag.SetBytes("\"old\"");
    task.LastModified.SetBytes("Mon, 01 Jan 2024 00:00:00 GMT");
    const TDateTime before = Now();
    // InitTask has to clear validators set after Decode as well.
    InitTask(task);

    EXPECT_NE(task.Info, nullptr);
    EXPECT_EQ(task.Threads, 7);
    EXPECT_EQ(task.Status, TTaskStatus::Stopped);
    EXPECT_EQ(task.FileSize, 0);
    EXPECT_EQ(task.UserName.Get(), "用户");
    EXPECT_EQ(task.Password.Get(), std::string(64, 'p'));
    EXPECT_GE(task.CreateTime, before);
    // CreateTime comes from the clock during the call, so it is bounded on both sides rather than
    // compared exactly.
    EXPECT_LT(task.CreateTime - before, 1.0 / 24);
    EXPECT_EQ(task.FileDate, task.CreateTime);
    EXPECT_TRUE(task.ETag.IsEmpty());
    EXPECT_TRUE(task.LastModified.IsEmpty());

    const Bytes b = task.Encode();
    // InitTask leaves 80 in the word at 4544, just before the user name.
    EXPECT_EQ(Int32At(b, 4544), 80);
    // Everything but the fields that InitTask sets to non-zero values is zero.
    Bytes expected{};
    // Kept ranges are Threads, the two dates, the word at 4544 and the user name and password
    // areas, so Status Stopped and FileSize 0 must encode as zero bytes.
    std::memcpy(expected.data() + 2568, b.data() + 2568, 4);
    std::memcpy(expected.data() + 4392, b.data() + 4392, 16);
    std::memcpy(expected.data() + 4544, b.data() + 4544, 4);
    std::memcpy(expected.data() + 4548, b.data() + 4548, 33 + 65);
    EXPECT_EQ(b, expected);

    // With login off, InitTask clears the credentials instead of keeping those of the previous
    // call.
    Config.UseLogin = false;
    InitTask(task);
    EXPECT_TRUE(task.UserName.IsEmpty());
    EXPECT_TRUE(task.Password.IsEmpty());
}

namespace {

constexpr std::int64_t kGiB = std::int64_t{1} << 30;
constexpr std::int64_t kTiB = std::int64_t{1} << 40;
// Sizes and block positions must stay below 2^44 to go through the extension: the 32-bit fields
// plus 12 more bits per block position.
constexpr std::int64_t kLimit = std::int64_t{1} << 44;

struct TBlockValues {
    std::int64_t start;
    std::int64_t end;
};

// Clears Start and End of every block before filling the first entries in order, leaving Active
// untouched, so values from an earlier state cannot leak into a comparison.
void SetSizes(TTaskInfo& task, std::int64_t fileSize, std::int64_t received,
              std::initializer_list<TBlockValues> blocks)
{
    task.FileSize = fileSize;
    task.Received = received;
    for (TBlockRec& block : task.Blocks) {
        block.Start = 0;
        block.End = 0;
    }
    std::size_t i = 0;
    for (const TBlockValues& block : blocks) {
        task.Blocks[i].Start = block.start;
        task.Blocks[i].End = block.end;
        ++i;
    }
}

void ExpectSameSizes(const TTaskInfo& actual, const TTaskInfo& expected)
{
    EXPECT_EQ(actual.FileSize.load(), expected.FileSize.load());
    EXPECT_EQ(actual.Received.load(), expected.Received.load());
    for (std::size_t i = 0; i < kMaxBlocks; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual.Blocks[i].Active.load(), expected.Blocks[i].Active.load());
        EXPECT_EQ(actual.Blocks[i].Start.load(), expected.Blocks[i].Start.load());
        EXPECT_EQ(actual.Blocks[i].End.load(), expected.Blocks[i].End.load());
    }
}

// A record of a 5 GiB download with blocks past 2 GiB, past 4 GiB, near 1 TiB and at the last
// position the extension holds.
TTaskInfo LargeTask()
{
    TTaskInfo task;
    InitTask(task);
    SetURLField(task.URLs[0], "http://127.0.0.1/big.iso");
    // Entry 3 starts at a position needing 44 bits and ends at the last storable one; entry 4 fits
    // 32 bits and shows that small entries stay plain.
    SetSizes(task, 5 * kGiB + 123, 3 * kGiB,
             {{2 * kGiB + 5, 4 * kGiB - 1},
              {4 * kGiB, 5 * kGiB + 122},
              {kTiB - 7, kTiB + 0x1234},
              {0x0ABC'DEF0'1234, kLimit - 1},
              {100, 200}});
    task.Blocks[0].Active = 1;
    task.Blocks[2].Active = 1;
    return task;
}

} // namespace

TEST(TaskInfo, ALargeTaskRoundTripsThroughTheExtension)
{
    const TTaskInfo big = LargeTask();
    // Any value beyond 32 bits makes FitsStoredSizes false.
    EXPECT_FALSE(big.FitsStoredSizes());
    const Bytes b = big.Encode();

    // What a reader of the 32-bit fields alone sees: a download that has not begun.
    EXPECT_EQ(Int32At(b, 4380), -1);
    EXPECT_EQ(Int32At(b, 4384), 0);
    // The extension.
    EXPECT_EQ(BytesAt(b, 4412, 4), "QM64");
    EXPECT_EQ(Int64At(b, 4416), 5 * kGiB + 123);
    EXPECT_EQ(Int64At(b, 4424), 3 * kGiB);
    // Entry 3: Start 0x0ABC'DEF0'1234, End 0x0FFF'FFFF'FFFF.
    const int entry = 4648 + 3 * 12;
    // The low halves go into the usual int32 fields: 0xDEF01234 for Start, and 0xFFFFFFFF, read as
    // -1, for End.
    EXPECT_EQ(Int32At(b, entry + 4), static_cast<std::int32_t>(0xDEF01234u));
    EXPECT_EQ(Int32At(b, entry + 8), -1);
    // The three padding bytes hold the top 12 bits of each position: byte 1 is bits 32-39 of Start
    // (0xBC), byte 2 bits 32-39 of End (0xFF), and byte 3 bits 40-43 of Start in its low nibble
    // and of End in its high nibble (0xA | 0xF0 = 0xFA).
    EXPECT_EQ(b[entry + 1], 0xBC);
    EXPECT_EQ(b[entry + 2], 0xFF);
    EXPECT_EQ(b[entry + 3], 0xFA);
    // An entry that fits 32 bits has its padding zero.
    EXPECT_EQ(BytesAt(b, 4648 + 4 * 12 + 1, 3), std::string(3, '\0'));

    TTaskInfo back;
    back.Decode(b);
    EXPECT_EQ(back.URLs[0].Get(), "http://127.0.0.1/big.iso");
    ExpectSameSizes(back, big);
    EXPECT_EQ(back.Encode(), b);
}

TEST(TaskInfo, EachTaskGetsTheStoredFormItsNumbersFit)
{
    // The 32-bit fields alone, the large-file extension, or a download that has not begun.
    enum TForm { Small, Large, NotBegun };
    struct TFormCase {
        const char* question;
        std::int64_t fileSize;
        std::int64_t received;
        TBlockValues block;
        TForm form;
    };
    // Small needs every number within int32, negative ones included; Large allows a FileSize of
    // -1, while a negative block position beside large numbers falls back like anything at or past
    // 2^44.
    const TFormCase cases[] = {
        {"does 2 GiB - 1 keep 32 bits?", INT32_MAX, 1000, {1000, INT32_MAX - 1}, Small},
        {"does an unknown size keep 32 bits?", -1, 0, {0, -2}, Small},
        {"does 3 GiB of an unknown size take the extension?", -1, 3 * kGiB, {0, 0}, Large},
        {"does a block end alone past 2 GiB take it?", 1000, 0, {0, INT32_MAX + 1LL}, Large},
        {"does 2^44 - 1 take it?", kLimit - 1, kLimit - 1, {kLimit - 2, kLimit - 1}, Large},
        {"does a size of 2^44 fall back?", kLimit, 0, {0, kLimit - 1}, NotBegun},
        {"does a received count of 2^44 fall back?", 5 * kGiB, kLimit, {0, 1}, NotBegun},
        {"does a block end of 2^44 fall back?", 5 * kGiB, 0, {0, kLimit}, NotBegun},
        {"does a negative block position fall back?", 5 * kGiB, 3 * kGiB, {0, -2}, NotBegun},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        TTaskInfo task;
        InitTask(task);
        SetSizes(task, c.fileSize, c.received, {c.block});
        // Only the Small form counts as fitting the stored sizes.
        EXPECT_EQ(task.FitsStoredSizes(), c.form == Small);
        const Bytes b = task.Encode();
        EXPECT_EQ(BytesAt(b, 4412, 4) == "QM64", c.form == Large);
        TTaskInfo back;
        back.Decode(b);
        if (c.form != NotBegun) {
            ExpectSameSizes(back, task);
            continue;
        }
        EXPECT_EQ(back.FileSize.load(), -1) << "never a cut-down size";
        EXPECT_EQ(back.Received.load(), 0);
        EXPECT_EQ(back.Blocks[0].Start.load(), 0);
        EXPECT_EQ(back.Blocks[0].End.load(), 0);
    }
}

TEST(TaskInfo, ASmallTaskIsStoredAlikeWhetherOrNotItWasLargeBefore)
{
    // Reserved bytes around the extension that a save must keep.
    Bytes raw{};
    // Patterns between the extension and 4544 and in the tail from 6204 must survive every encode
    // below.
    for (int i = 4432; i < 4544; ++i)
        raw[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    for (int i = 6204; i < kTaskInfoSize; ++i)
        raw[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 3);
    TTaskInfo small;
    small.Decode(raw);
    SetURLField(small.URLs[0], "http://127.0.0.1/big.iso");
    SetSizes(small, 10'000, 4'000, {{4'000, 9'999}});
    small.Blocks[0].Active = 1;
    const Bytes expected = small.Encode();

    // The same task saved large, read back, then restarted against a smaller file.
    TTaskInfo large(small);
    SetSizes(large, 5 * kGiB, 3 * kGiB, {{3 * kGiB, 5 * kGiB - 1}, {kTiB, kTiB + 1}});
    TTaskInfo restarted;
    // The record read back carries the extension marker and block padding that the larger sizes
    // wrote.
    restarted.Decode(large.Encode());
    SetSizes(restarted, 10'000, 4'000, {{4'000, 9'999}});
    // Shrinking the sizes must drop the marker and clear the block high bits, so the bytes match a
    // record that was never large.
    EXPECT_EQ(restarted.Encode(), expected);

    // Grown past the extension, it is stored as not begun, without the old extension's numbers.
    restarted.Decode(large.Encode());
    SetSizes(restarted, kLimit, 0, {});
    const Bytes b = restarted.Encode();
    // The marker and both 64-bit numbers, 20 bytes from 4412, are cleared.
    EXPECT_EQ(BytesAt(b, 4412, 20), std::string(20, '\0'));
    // Entry 1 held kTiB before; its high bits are cleared with it.
    EXPECT_EQ(BytesAt(b, 4648 + 12 + 1, 3), std::string(3, '\0'));
    TTaskInfo back;
    back.Decode(b);
    EXPECT_EQ(back.FileSize.load(), -1);
    EXPECT_EQ(back.Received.load(), 0);
    EXPECT_EQ(back.Blocks[1].Start.load(), 0);
}

TEST(TaskInfo, AnExtensionBehindNumbersOfAnotherProgramIsIgnored)
{
    // A program that knows only the 32-bit fields rewrote the record with numbers of its own;
    // the padding bytes it kept must not add to them.
    struct TRewriteCase {
        const char* question;
        std::int32_t fileSize;
        std::int32_t received;
    };
    const TRewriteCase cases[] = {
        {"is a known size honoured?", 1'000'000, 0},
        {"is a received count honoured?", -1, 5'000},
        {"are both honoured?", 1'000'000, 5'000},
    };
    const Bytes large = LargeTask().Encode();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        Bytes b = large;
        // Each case moves at least one of the two words away from the -1 and 0 the extension was
        // written with, which is enough for Decode to drop the extension for sizes and blocks
        // alike.
        PutInt32At(b, 4380, c.fileSize);
        PutInt32At(b, 4384, c.received);
        PutInt32At(b, 4648 + 4, 10);
        PutInt32At(b, 4648 + 8, 20);
        TTaskInfo task;
        task.Decode(b);
        EXPECT_EQ(task.FileSize.load(), c.fileSize);
        EXPECT_EQ(task.Received.load(), c.received);
        EXPECT_EQ(task.Blocks[0].Start.load(), 10);
        EXPECT_EQ(task.Blocks[0].End.load(), 20);
        EXPECT_EQ(task.Blocks[1].Start.load(), 0) << "the low 32 bits of 4 GiB";
        EXPECT_EQ(task.Blocks[3].End.load(), -1) << "the 32-bit field read as it stands";
    }
}

TEST(TaskInfo, ValidatorsRoundTripAndARecordWithoutThemKeepsItsTail)
{
    Bytes raw{};
    // The test expects this pattern to be read as having no validator marker.
    for (int i = 6204; i < kTaskInfoSize; ++i)
        raw[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7 + 1);
    TTaskInfo task;
    task.Decode(raw);
    EXPECT_TRUE(task.ETag.IsEmpty()) << "no marker, no validators";
    EXPECT_TRUE(task.LastModified.IsEmpty());
    EXPECT_EQ(task.Encode(), raw);

    // At 191 bytes the ETag fills its room exactly, so its count byte is 0xBF.
    const std::string etag = "W/\"" + std::string(187, 'e') + "\"";  // 191 bytes, the room
    const std::string date = "Wed, 21 Oct 2015 07:28:00 GMT";
    task.ETag.SetBytes(etag);
    task.LastModified.SetBytes(date);
    Bytes b = task.Encode();
    EXPECT_EQ(BytesAt(b, 6204, 4), "QMVL");
    EXPECT_EQ(BytesAt(b, 6208, 192), "\xBF" + etag);
    // The 29-byte date gets count 0x1D, and the rest of its 63-byte room is zero-filled.
    EXPECT_EQ(BytesAt(b, 6400, 64), std::string(1, '\x1D') + date + std::string(34, '\0'));
    EXPECT_EQ(BytesAt(b, 6464, kTaskInfoSize - 6464), BytesAt(raw, 6464, kTaskInfoSize - 6464));
    TTaskInfo back;
    back.Decode(b);
    EXPECT_EQ(back.ETag.GetBytes(), etag);
    EXPECT_EQ(back.LastModified.GetBytes(), date);
    // The copy constructor keeps the validators.
    const TTaskInfo copy(back);
    EXPECT_EQ(copy.Encode(), b);

    // Only one of them is enough to keep the marker; clearing both clears their area.
    back.ETag.SetBytes("");
    b = back.Encode();
    EXPECT_EQ(BytesAt(b, 6204, 4), "QMVL");
    EXPECT_EQ(BytesAt(b, 6208, 1), std::string(1, '\0'));
    back.Decode(b);
    EXPECT_TRUE(back.ETag.IsEmpty());
    EXPECT_EQ(back.LastModified.GetBytes(), date);
    back.LastModified.SetBytes("");
    b = back.Encode();
    // Marker, ETag and LastModified span 4 + 192 + 64 = 260 bytes, all zeroed once both are empty,
    // while the tail after them stays.
    EXPECT_EQ(BytesAt(b, 6204, 260), std::string(260, '\0'));
    EXPECT_EQ(BytesAt(b, 6464, kTaskInfoSize - 6464), BytesAt(raw, 6464, kTaskInfoSize - 6464));
}
