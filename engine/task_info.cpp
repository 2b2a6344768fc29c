#include "engine/task_info.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/task_runtime.h"
#include "settings/config.h"
#include "platform/date_time.h"

namespace L = task_layout;

namespace {

// The bits of LoginWithheld that stand for an address.
constexpr std::uint8_t kAllSitesMask = (1u << kMaxSites) - 1;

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

void PutInt64(std::uint8_t* out, std::int64_t value)
{
    const auto u = static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

std::int64_t GetInt64(const std::uint8_t* in)
{
    std::uint64_t u = 0;
    for (int i = 0; i < 8; ++i)
        u |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    return static_cast<std::int64_t>(u);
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

bool HasMarker(const std::uint8_t* at, std::string_view marker)
{
    return std::memcmp(at, marker.data(), marker.size()) == 0;
}

void PutMarker(std::uint8_t* at, std::string_view marker)
{
    std::memcpy(at, marker.data(), marker.size());
}

// A block position of the extension: the low 32 bits in the entry's 32-bit field, bits 32..39 in
// a padding byte of their own and bits 40..43 in one nibble of the shared padding byte.
void PutLargePosition(std::uint8_t* entry, int field, int highByte, int nibbleShift,
                      std::int64_t value)
{
    const auto u = static_cast<std::uint64_t>(value);
    PutInt32(entry + field, static_cast<std::int32_t>(static_cast<std::uint32_t>(u)));
    entry[highByte] = static_cast<std::uint8_t>(u >> 32);
    entry[L::kBlockHighNibbles] |= static_cast<std::uint8_t>(((u >> 40) & 0x0F) << nibbleShift);
}

std::int64_t GetLargePosition(const std::uint8_t* entry, int field, int highByte, int nibbleShift)
{
    const std::uint64_t low = static_cast<std::uint32_t>(GetInt32(entry + field));
    const std::uint64_t mid = entry[highByte];
    const std::uint64_t high = (entry[L::kBlockHighNibbles] >> nibbleShift) & 0x0F;
    return static_cast<std::int64_t>(low | (mid << 32) | (high << 40));
}

// The sizes and positions of a record, loaded once: a worker may move them while the record is
// encoded, and the choice of stored form must hold for the very numbers written.
struct TSizes {
    std::int64_t fileSize = 0;
    std::int64_t received = 0;
    std::array<std::int64_t, kMaxBlocks> starts{};
    std::array<std::int64_t, kMaxBlocks> ends{};
};

TSizes LoadSizes(const TTaskInfo& task)
{
    TSizes sizes;
    sizes.fileSize = task.FileSize.load();
    sizes.received = task.Received.load();
    for (std::size_t i = 0; i < kMaxBlocks; ++i) {
        sizes.starts[i] = task.Blocks[i].Start.load();
        sizes.ends[i] = task.Blocks[i].End.load();
    }
    return sizes;
}

bool FitsInt32(const TSizes& sizes)
{
    constexpr std::int64_t kMax = INT32_MAX;
    const auto fits = [](std::int64_t value) { return value <= kMax; };
    return fits(sizes.fileSize) && fits(sizes.received) &&
           std::all_of(sizes.starts.begin(), sizes.starts.end(), fits) &&
           std::all_of(sizes.ends.begin(), sizes.ends.end(), fits);
}

bool FitsLarge(const TSizes& sizes)
{
    // Block positions are stored unsigned; a negative one could not be told from a large one.
    const auto fits = [](std::int64_t value) { return value >= 0 && value < L::kLargeLimit; };
    return sizes.fileSize < L::kLargeLimit && sizes.received < L::kLargeLimit &&
           std::all_of(sizes.starts.begin(), sizes.starts.end(), fits) &&
           std::all_of(sizes.ends.begin(), sizes.ends.end(), fits);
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
    ETag = other.ETag;
    LastModified = other.LastModified;
    LoginWithheld.store(other.LoginWithheld.load());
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
    // A task of 2 GiB or more is stored with 32-bit fields that read as a download that has not
    // begun (size unknown, nothing received, no blocks). A reader that knows only those fields
    // starts it again from its first byte; cut-down numbers would place resumed data at wrong
    // offsets. The full numbers go to the extension when they fit it, and are lost otherwise.
    const TSizes sizes = LoadSizes(*this);
    const bool fits = FitsInt32(sizes);
    const bool large = !fits && FitsLarge(sizes);
    // An extension that the kept bytes still carry from an earlier large record would contradict
    // the fields written now (and revive its old numbers under a not-begun record).
    const bool clearLarge = !large && HasMarker(p + L::kLargeMarker, L::kLargeMarkerText);
    if (clearLarge)
        std::memset(p + L::kLargeMarker, 0, L::kLargeEnd - L::kLargeMarker);
    PutSize(p + L::kFileSize, fits ? sizes.fileSize : -1);
    PutSize(p + L::kReceived, fits ? sizes.received : 0);
    if (large) {
        PutMarker(p + L::kLargeMarker, L::kLargeMarkerText);
        PutInt64(p + L::kLargeFileSize, sizes.fileSize);
        PutInt64(p + L::kLargeReceived, sizes.received);
    }
    PutInt32(p + L::kAvgSpeed, AvgSpeed.load());
    PutDouble(p + L::kCreateTime, CreateTime);
    PutDouble(p + L::kFileDate, FileDate.load());
    PutInt32(p + L::kSeconds, Seconds.load());
    PutText(p + L::kUserName, UserName);
    PutText(p + L::kPassword, Password);
    for (int i = 0; i < kMaxBlocks; ++i) {
        const auto entry = static_cast<std::size_t>(i);
        std::uint8_t* b = p + L::kBlocks + i * kBlockRecSize;
        b[L::kBlockActive] = Blocks[entry].Active.load();
        if (large || clearLarge) {
            b[L::kBlockHighStart] = 0;
            b[L::kBlockHighEnd] = 0;
            b[L::kBlockHighNibbles] = 0;
        }
        if (large) {
            PutLargePosition(b, L::kBlockStart, L::kBlockHighStart, 0, sizes.starts[entry]);
            PutLargePosition(b, L::kBlockEnd, L::kBlockHighEnd, 4, sizes.ends[entry]);
        } else {
            PutSize(b + L::kBlockStart, fits ? sizes.starts[entry] : 0);
            PutSize(b + L::kBlockEnd, fits ? sizes.ends[entry] : 0);
        }
    }
    // The run-time words mean nothing outside this process.
    PutInt32(p + L::kListItem, 0);
    PutInt32(p + L::kInfo, 0);
    // Without validators the tail stays as kept, so such a record is the same as before they
    // existed; a marker kept from earlier validators must not revive them.
    if (!ETag.IsEmpty() || !LastModified.IsEmpty()) {
        PutMarker(p + L::kValidatorMarker, L::kValidatorMarkerText);
        PutText(p + L::kETag, ETag);
        PutText(p + L::kLastModified, LastModified);
    } else if (HasMarker(p + L::kValidatorMarker, L::kValidatorMarkerText)) {
        std::memset(p + L::kValidatorMarker, 0, L::kValidatorsEnd - L::kValidatorMarker);
    }
    // Likewise: without withheld logins the tail stays as kept, and a kept marker is cleared.
    if (const std::uint8_t withheld = LoginWithheld.load() & kAllSitesMask; withheld != 0) {
        PutMarker(p + L::kLoginMarker, L::kLoginMarkerText);
        p[L::kLoginWithheld] = withheld;
    } else if (HasMarker(p + L::kLoginMarker, L::kLoginMarkerText)) {
        std::memset(p + L::kLoginMarker, 0, L::kLoginWithheld + 1 - L::kLoginMarker);
    }
}

bool TTaskInfo::FitsStoredSizes() const
{
    return FitsInt32(LoadSizes(*this));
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
    const std::int32_t fileSize32 = GetInt32(p + L::kFileSize);
    const std::int32_t received32 = GetInt32(p + L::kReceived);
    const bool large =
        HasMarker(p + L::kLargeMarker, L::kLargeMarkerText) && fileSize32 == -1 && received32 == 0;
    FileSize.store(large ? GetInt64(p + L::kLargeFileSize) : fileSize32);
    Received.store(large ? GetInt64(p + L::kLargeReceived) : received32);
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
        if (large) {
            block.Start.store(GetLargePosition(b, L::kBlockStart, L::kBlockHighStart, 0));
            block.End.store(GetLargePosition(b, L::kBlockEnd, L::kBlockHighEnd, 4));
        } else {
            block.Start.store(GetInt32(b + L::kBlockStart));
            block.End.store(GetInt32(b + L::kBlockEnd));
        }
    }
    if (HasMarker(p + L::kValidatorMarker, L::kValidatorMarkerText)) {
        GetText(p + L::kETag, ETag);
        GetText(p + L::kLastModified, LastModified);
    } else {
        ETag.SetBytes({});
        LastModified.SetBytes({});
    }
    LoginWithheld.store(HasMarker(p + L::kLoginMarker, L::kLoginMarkerText)
                            ? p[L::kLoginWithheld] & kAllSitesMask
                            : 0);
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
    task.ETag.SetBytes({});
    task.LastModified.SetBytes({});
    task.LoginWithheld = 0;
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

namespace {

// The last day a date-time field may name: 9999-12-31, as days since 1899-12-30.
constexpr double kLastDay = 2958465.0;

bool IsControl(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

// A text field that holds no terminating NUL, or (`wire`) holds a control character, is cut
// to the text before it. Code page 936 never uses bytes below 0x40 inside a multi-byte
// character but for the digits of its four-byte ones, so the cut never splits a character.
template <std::size_t N>
bool RepairText(TTextField<N>& field, bool wire)
{
    const auto stored = field.StoredBytes();
    std::string text = field.GetBytes();
    bool cut = std::find(stored.begin(), stored.end(), '\0') == stored.end();
    if (wire) {
        const auto control = std::find_if(text.begin(), text.end(), IsControl);
        cut = cut || control != text.end();
        text.erase(control, text.end());
    }
    if (cut)
        field.SetBytes(text);
    return cut;
}

// The same for a length-prefixed field, whose count byte may also claim more than its room.
template <std::size_t Chars>
bool RepairText(TShortTextField<Chars>& field, bool wire)
{
    const auto stored = field.StoredBytes();
    std::string text = field.GetBytes();
    bool cut = static_cast<unsigned char>(stored[0]) > Chars;
    if (wire) {
        const auto control = std::find_if(text.begin(), text.end(), IsControl);
        cut = cut || control != text.end();
        text.erase(control, text.end());
    }
    if (cut)
        field.SetBytes(text);
    return cut;
}

// Whether the block table can be resumed for a file of `fileSize` bytes (see
// RepairLoadedRecord). Empty entries with stray numbers are left to the caller.
bool BlockLayoutTrusted(const TBlockTable& blocks, std::int64_t fileSize)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> open;
    for (const TBlockRec& block : blocks) {
        const std::int64_t start = block.Start.load();
        const std::int64_t end = block.End.load();
        if (end <= 0)
            continue;
        if (fileSize < 2 || end >= fileSize || start < 0 || start > end + 1)
            return false;
        if (start <= end)
            open.emplace_back(start, end);
    }
    std::sort(open.begin(), open.end());
    for (std::size_t i = 1; i < open.size(); ++i) {
        if (open[i].first <= open[i - 1].second)
            return false;
    }
    return true;
}

} // namespace

unsigned RepairLoadedRecord(TTaskInfo& task)
{
    unsigned repairs = kRecordUntouched;
    const auto clamp = [&repairs](bool changed) {
        if (changed)
            repairs |= kRecordClamped;
    };

    // Texts first: the number of addresses decides the room for connections.
    bool cut = false;
    for (auto& url : task.URLs)
        cut = RepairText(url, true) || cut;
    cut = RepairText(task.Referer, true) || cut;
    cut = RepairText(task.Comment, false) || cut;
    cut = RepairText(task.FileName, false) || cut;
    cut = RepairText(task.UserName, true) || cut;
    cut = RepairText(task.Password, true) || cut;
    clamp(cut);
    // Validators go into request headers as they are; damaged ones cannot be trusted at all.
    const auto damaged = [](const std::string& text) {
        return std::any_of(text.begin(), text.end(), IsControl);
    };
    if (damaged(task.ETag.GetBytes()) || damaged(task.LastModified.GetBytes()) ||
        RepairText(task.ETag, false) || RepairText(task.LastModified, false)) {
        task.ETag.SetBytes({});
        task.LastModified.SetBytes({});
        repairs |= kRecordClamped;
    }

    if (static_cast<std::uint8_t>(task.Status.load()) >
        static_cast<std::uint8_t>(TTaskStatus::Running)) {
        task.Status = TTaskStatus::Stopped;
        repairs |= kRecordClamped;
    }
    // Connection i of address s owns entry s x Threads + i: every one of them must have one.
    const int most = kMaxBlocks / std::max(1, CountSites(task));
    const std::int32_t threads = std::clamp(task.Threads, 1, most);
    clamp(threads != task.Threads);
    task.Threads = threads;
    clamp(task.AvgSpeed.load() < 0);
    task.AvgSpeed = std::max(task.AvgSpeed.load(), 0);
    clamp(task.Seconds.load() < 0);
    task.Seconds = std::max(task.Seconds.load(), 0);
    const auto validDate = [](double date) {
        return std::isfinite(date) && date >= 0 && date <= kLastDay;
    };
    if (!validDate(task.CreateTime)) {
        task.CreateTime = 0;
        repairs |= kRecordClamped;
    }
    if (!validDate(task.FileDate.load())) {
        task.FileDate = 0;
        repairs |= kRecordClamped;
    }

    std::int64_t fileSize = task.FileSize.load();
    const std::int64_t received = task.Received.load();
    bool notBegun = false;
    if (fileSize >= task_layout::kLargeLimit) {
        fileSize = -1;
        notBegun = true;
    }
    if (received < 0 || received >= task_layout::kLargeLimit ||
        (fileSize >= 0 && received > fileSize))
        notBegun = true;
    if (notBegun || !BlockLayoutTrusted(task.Blocks, fileSize)) {
        task.FileSize = fileSize;
        task.Received = 0;
        for (TBlockRec& block : task.Blocks) {
            block.Active = 0;
            block.Start = 0;
            block.End = 0;
        }
        return repairs | kRecordNotBegun;
    }
    for (TBlockRec& block : task.Blocks) {
        const std::int64_t start = block.Start.load();
        const std::int64_t end = block.End.load();
        if (end <= 0 && (end < -1 || start < 0 || start > std::max<std::int64_t>(fileSize, 0))) {
            block.Start = 0;
            block.End = 0;
            repairs |= kRecordClamped;
        }
    }
    return repairs;
}
