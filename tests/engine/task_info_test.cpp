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

std::int32_t Int32At(const Bytes& b, int offset)
{
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i)
        u |= static_cast<std::uint32_t>(b[static_cast<std::size_t>(offset + i)]) << (8 * i);
    return static_cast<std::int32_t>(u);
}

double DoubleAt(const Bytes& b, int offset)
{
    std::uint64_t u = 0;
    for (int i = 0; i < 8; ++i)
        u |= static_cast<std::uint64_t>(b[static_cast<std::size_t>(offset + i)]) << (8 * i);
    return std::bit_cast<double>(u);
}

std::string BytesAt(const Bytes& b, int offset, int count)
{
    return std::string(reinterpret_cast<const char*>(b.data()) + offset,
                       static_cast<std::size_t>(count));
}

// Saves and restores the settings a test changes.
class ConfigGuard {
public:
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

    const Bytes b = task.Encode();
    for (int i = 0; i < kMaxSites; ++i)
        EXPECT_EQ(BytesAt(b, i * 513, 3), "u" + std::to_string(i) + '\0');
    EXPECT_EQ(Int32At(b, 2568), 0x01020304);
    EXPECT_EQ(BytesAt(b, 2572, 4), std::string("ref\0", 4));
    // Code page 936 in the record, not UTF-8.
    EXPECT_EQ(BytesAt(b, 3085, 9), "\xD6\xD0\xCE\xC4\xB1\xB8\xD7\xA2" + std::string(1, '\0'));
    EXPECT_EQ(BytesAt(b, 4110, 9), std::string("/d/f.zip\0", 9));
    EXPECT_EQ(b[4376], 3);
    EXPECT_EQ(Int32At(b, 4380), -1);
    EXPECT_EQ(Int32At(b, 4384), 0x11223344);
    EXPECT_EQ(Int32At(b, 4388), 0x55667788);
    EXPECT_EQ(DoubleAt(b, 4392), 45000.5);
    EXPECT_EQ(DoubleAt(b, 4400), 44000.25);
    EXPECT_EQ(Int32At(b, 4408), 77);
    EXPECT_EQ(BytesAt(b, 4548, 5), "\x04user");
    EXPECT_EQ(BytesAt(b, 4581, 3), "\x02pw");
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
    std::memset(expected.data() + 6188, 0, 8);
    EXPECT_EQ(task.Encode(), expected);

    // A copy carries the same stored bytes, but not the run-time words.
    task.Info = std::make_unique<TTaskInfo2>();
    TTaskInfo copy(task);
    EXPECT_EQ(copy.Encode(), expected);
    EXPECT_EQ(copy.Info, nullptr);
    // Copying back into a listed record keeps that record's own run-time state.
    TTaskInfo2* info = task.Info.get();
    copy.Comment.Set("edited");
    task = copy;
    EXPECT_EQ(task.Info.get(), info);
    EXPECT_EQ(task.Comment.Get(), "edited");
}

TEST(TaskInfo, TextsAreCutToTheirFields)
{
    TTaskInfo task;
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
        const std::string head(260 - room, 'f');
        SetFileNameField(task, head + "다운");
        EXPECT_EQ(task.FileName.Get(), room == 4 ? head + "다" : head);
        EXPECT_EQ(task.FileName.GetBytes().size(), room == 4 ? 260u : 260u - room);
    }
    std::string korean;
    for (int i = 0; i < 100; ++i)
        korean += "다";
    task.UserName.Set(korean);
    EXPECT_EQ(task.UserName.Get(), korean.substr(0, 8 * std::string("다").size()));
    task.Comment.Set("a" + korean + korean + korean);  // 1 + 1200 bytes, room for 1024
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
    std::memset(raw.data() + 4110, 'n', 261);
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
    Config.Password = std::string(80, 'p');

    TTaskInfo task;
    Bytes dirty{};
    dirty.fill(0xEE);
    task.Decode(dirty);
    task.Info = std::make_unique<TTaskInfo2>();
    const TDateTime before = Now();
    InitTask(task);

    EXPECT_NE(task.Info, nullptr);
    EXPECT_EQ(task.Threads, 7);
    EXPECT_EQ(task.Status, TTaskStatus::Stopped);
    EXPECT_EQ(task.FileSize, 0);
    EXPECT_EQ(task.UserName.Get(), "用户");
    EXPECT_EQ(task.Password.Get(), std::string(64, 'p'));
    EXPECT_GE(task.CreateTime, before);
    EXPECT_LT(task.CreateTime - before, 1.0 / 24);
    EXPECT_EQ(task.FileDate, task.CreateTime);

    const Bytes b = task.Encode();
    EXPECT_EQ(Int32At(b, 4544), 80);
    // Everything but the fields that InitTask sets to non-zero values is zero.
    Bytes expected{};
    std::memcpy(expected.data() + 2568, b.data() + 2568, 4);
    std::memcpy(expected.data() + 4392, b.data() + 4392, 16);
    std::memcpy(expected.data() + 4544, b.data() + 4544, 4);
    std::memcpy(expected.data() + 4548, b.data() + 4548, 33 + 65);
    EXPECT_EQ(b, expected);

    Config.UseLogin = false;
    InitTask(task);
    EXPECT_TRUE(task.UserName.IsEmpty());
    EXPECT_TRUE(task.Password.IsEmpty());
}

namespace {

TEST(TaskInfo, ATaskPastTheStoredSizesIsStoredAsNotBegun)
{
    TTaskInfo big;
    InitTask(big);
    SetURLField(big.URLs[0], "http://127.0.0.1/big.iso");
    big.FileSize = 5'000'000'000LL;
    big.Received = 3'000'000'000LL;
    big.Blocks[0].Start = 4'000'000'000LL;
    big.Blocks[0].End = 4'999'999'999LL;
    big.Blocks[1].Start = 100;
    big.Blocks[1].End = 200;
    EXPECT_FALSE(big.FitsStoredSizes());
    TTaskInfo back;
    back.Decode(big.Encode());
    EXPECT_EQ(back.URLs[0].Get(), "http://127.0.0.1/big.iso");
    EXPECT_EQ(back.FileSize.load(), -1) << "never a cut-down size";
    EXPECT_EQ(back.Received.load(), 0);
    for (const TBlockRec& block : back.Blocks) {
        EXPECT_EQ(block.Start.load(), 0);
        EXPECT_EQ(block.End.load(), 0);
    }

    // Just below 2 GiB everything is kept.
    big.FileSize = INT32_MAX;
    big.Received = 1'000;
    big.Blocks[0].Start = 1'000;
    big.Blocks[0].End = INT32_MAX - 1;
    EXPECT_TRUE(big.FitsStoredSizes());
    back.Decode(big.Encode());
    EXPECT_EQ(back.FileSize.load(), INT32_MAX);
    EXPECT_EQ(back.Received.load(), 1'000);
    EXPECT_EQ(back.Blocks[0].End.load(), INT32_MAX - 1);
    EXPECT_EQ(back.Blocks[1].End.load(), 200);
}

} // namespace
