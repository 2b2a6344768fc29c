#include "engine/task_info.h"

#include <bit>
#include <climits>
#include <cstring>

#include "engine/task_runtime.h"
#include "settings/config.h"
#include "platform/date_time.h"

namespace L = task_layout;

namespace {

void PutInt32(std::uint8_t* out, std::int32_t value)
{
    const auto u = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

std::int32_t GetInt32(const std::uint8_t* in)
{
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i)
        u |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    return static_cast<std::int32_t>(u);
}

// Sizes and positions are 64-bit in memory; the stored form keeps the low 32 bits, which is
// the value itself for every size below 2^31.
void PutSize(std::uint8_t* out, std::int64_t value)
{
    PutInt32(out, static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
}

void PutDouble(std::uint8_t* out, double value)
{
    const auto u = std::bit_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

double GetDouble(const std::uint8_t* in)
{
    std::uint64_t u = 0;
    for (int i = 0; i < 8; ++i)
        u |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    return std::bit_cast<double>(u);
}

template <typename Field>
void PutText(std::uint8_t* out, const Field& field)
{
    const auto bytes = field.StoredBytes();
    std::memcpy(out, bytes.data(), bytes.size());
}

template <typename Field>
void GetText(const std::uint8_t* in, Field& field)
{
    field.SetStoredBytes(reinterpret_cast<const char*>(in));
}

} // namespace

TTaskInfo::TTaskInfo() = default;

TTaskInfo::~TTaskInfo() = default;

TTaskInfo::TTaskInfo(const TTaskInfo& other)
{
    *this = other;
}

TTaskInfo& TTaskInfo::operator=(const TTaskInfo& other)
{
    if (this == &other)
        return *this;
    URLs = other.URLs;
    Threads = other.Threads;
    Referer = other.Referer;
    Comment = other.Comment;
    FileName = other.FileName;
    Status.store(other.Status.load());
    FileSize.store(other.FileSize.load());
    Received.store(other.Received.load());
    AvgSpeed.store(other.AvgSpeed.load());
    CreateTime = other.CreateTime;
    FileDate.store(other.FileDate.load());
    Seconds.store(other.Seconds.load());
    UserName = other.UserName;
    Password = other.Password;
    Blocks = other.Blocks;
    m_stored = other.m_stored;
    return *this;
}

void TTaskInfo::Encode(std::span<std::uint8_t, kTaskInfoSize> out) const
{
    std::uint8_t* p = out.data();
    std::memcpy(p, m_stored.data(), kTaskInfoSize);
    for (int i = 0; i < kMaxSites; ++i)
        PutText(p + L::kURLs + i * L::kURLSize, URLs[static_cast<std::size_t>(i)]);
    PutInt32(p + L::kThreads, Threads);
    PutText(p + L::kReferer, Referer);
    PutText(p + L::kComment, Comment);
    PutText(p + L::kFileName, FileName);
    p[L::kStatus] = static_cast<std::uint8_t>(Status.load());
    // The stored sizes are 32-bit. A file of 2 GiB or more is stored as a download that has not
    // begun (size unknown, nothing received, no blocks): read back, it starts again from its
    // first byte. Its cut-down numbers would otherwise place resumed data at wrong offsets.
    const bool fits = FitsStoredSizes();
    PutSize(p + L::kFileSize, fits ? FileSize.load() : -1);
    PutSize(p + L::kReceived, fits ? Received.load() : 0);
    PutInt32(p + L::kAvgSpeed, AvgSpeed.load());
    PutDouble(p + L::kCreateTime, CreateTime);
    PutDouble(p + L::kFileDate, FileDate.load());
    PutInt32(p + L::kSeconds, Seconds.load());
    PutText(p + L::kUserName, UserName);
    PutText(p + L::kPassword, Password);
    for (int i = 0; i < kMaxBlocks; ++i) {
        const TBlockRec& block = Blocks[static_cast<std::size_t>(i)];
        std::uint8_t* b = p + L::kBlocks + i * kBlockRecSize;
        b[L::kBlockActive] = block.Active.load();
        PutSize(b + L::kBlockStart, fits ? block.Start.load() : 0);
        PutSize(b + L::kBlockEnd, fits ? block.End.load() : 0);
    }
    // The run-time words mean nothing outside this process.
    PutInt32(p + L::kListItem, 0);
    PutInt32(p + L::kInfo, 0);
}

bool TTaskInfo::FitsStoredSizes() const
{
    constexpr std::int64_t kMax = INT32_MAX;
    if (FileSize.load() > kMax || Received.load() > kMax)
        return false;
    for (const TBlockRec& block : Blocks)
        if (block.Start.load() > kMax || block.End.load() > kMax)
            return false;
    return true;
}

std::array<std::uint8_t, kTaskInfoSize> TTaskInfo::Encode() const
{
    std::array<std::uint8_t, kTaskInfoSize> out{};
    Encode(std::span<std::uint8_t, kTaskInfoSize>(out));
    return out;
}

void TTaskInfo::Decode(std::span<const std::uint8_t, kTaskInfoSize> in)
{
    const std::uint8_t* p = in.data();
    std::memcpy(m_stored.data(), p, kTaskInfoSize);
    for (int i = 0; i < kMaxSites; ++i)
        GetText(p + L::kURLs + i * L::kURLSize, URLs[static_cast<std::size_t>(i)]);
    Threads = GetInt32(p + L::kThreads);
    GetText(p + L::kReferer, Referer);
    GetText(p + L::kComment, Comment);
    GetText(p + L::kFileName, FileName);
    Status.store(static_cast<TTaskStatus>(p[L::kStatus]));
    FileSize.store(GetInt32(p + L::kFileSize));
    Received.store(GetInt32(p + L::kReceived));
    AvgSpeed.store(GetInt32(p + L::kAvgSpeed));
    CreateTime = GetDouble(p + L::kCreateTime);
    FileDate.store(GetDouble(p + L::kFileDate));
    Seconds.store(GetInt32(p + L::kSeconds));
    GetText(p + L::kUserName, UserName);
    GetText(p + L::kPassword, Password);
    for (int i = 0; i < kMaxBlocks; ++i) {
        TBlockRec& block = Blocks[static_cast<std::size_t>(i)];
        const std::uint8_t* b = p + L::kBlocks + i * kBlockRecSize;
        block.Active.store(b[L::kBlockActive]);
        block.Start.store(GetInt32(b + L::kBlockStart));
        block.End.store(GetInt32(b + L::kBlockEnd));
    }
}

void InitTask(TTaskInfo& task)
{
    // Every text, padding and reserved byte starts as zero; the fields below are the rest.
    task.m_stored.fill(0);
    PutInt32(task.m_stored.data() + L::kReserved4544, 80);
    for (auto& url : task.URLs)
        url.Set("");
    task.Referer.Set("");
    task.Comment.Set("");
    task.FileName.Set("");
    task.Threads = Config.LastThreads;
    task.Status = TTaskStatus::Stopped;
    task.FileSize = 0;
    task.Received = 0;
    task.AvgSpeed = 0;
    task.Seconds = 0;
    const TDateTime now = Now();
    task.CreateTime = now;
    task.FileDate = now;
    for (TBlockRec& block : task.Blocks) {
        block.Active = 0;
        block.Start = 0;
        block.End = 0;
    }
    task.UserName.Set("");
    task.Password.Set("");
    if (Config.UseLogin) {
        task.UserName.Set(Config.UserName);
        task.Password.Set(Config.Password);
    }
}

void SetURLField(TURLField& entry, std::string_view utf8)
{
    entry.Set(utf8);
}

void SetFileNameField(TTaskInfo& task, std::string_view utf8)
{
    task.FileName.Set(utf8);
}

int CountSites(const TTaskInfo& task)
{
    int count = 0;
    while (count < kMaxSites && !task.URLs[static_cast<std::size_t>(count)].IsEmpty())
        ++count;
    return count;
}
