#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "platform/codepage.h"

// The task record: one download's addresses, local file, login, status, counters, times and
// block table. Its stored form is a fixed 6716-byte layout that the job files hold record after
// record, so every offset below is a file format shared with other readers of those files.
//
// In memory the record is a plain object whose fields carry the stored names. Text fields keep
// their raw code page 936 bytes (so a record read and written again is byte-identical) and are
// read and written through UTF-8 accessors.
//
// Sizes and byte positions are 64-bit in memory. The stored form has 32-bit signed fields for
// them, which every reader of the job files knows. A task that fits them is stored there and
// nowhere else, exactly as those readers write it. A larger task, up to positions below 2^44
// (16 TiB), is stored with an extension that those readers cannot misread: its 32-bit fields say
// "not begun" (FileSize -1, Received 0), which they take as a download to start again, while a
// marker and the full numbers sit in the reserved area at 4412 and the high bits of each block
// position in its entry's padding bytes. Beyond 2^44 the task is stored as not begun, with no
// extension. Two HTTP validators (ETag, LastModified) live behind a marker of their own in the
// reserved tail; a record without them keeps its tail as read.
//
// Sharing between threads: the user-interface thread and the task's worker threads use the same
// heap record without a lock of its own. Every field a worker writes while the user-interface
// thread may read it (`Status`, `FileSize`, `Received`, `FileDate`, the block entries) is
// atomic; text fields guard their bytes with a small lock of their own.

struct TTaskInfo2;

inline constexpr int kTaskInfoSize = 6716;
inline constexpr int kBlockRecSize = 12;
inline constexpr int kMaxBlocks = 128;
inline constexpr int kMaxSites = 5;

// Offsets of the stored record. Padding and reserved areas between them are part of the format.
namespace task_layout {
inline constexpr int kURLs = 0;
inline constexpr int kURLSize = 513;
inline constexpr int kThreads = 2568;
inline constexpr int kReferer = 2572;
inline constexpr int kRefererSize = 513;
inline constexpr int kComment = 3085;
inline constexpr int kCommentSize = 1025;
inline constexpr int kFileName = 4110;
inline constexpr int kFileNameSize = 261;
inline constexpr int kReserved4372 = 4372;
inline constexpr int kStatus = 4376;
inline constexpr int kFileSize = 4380;
inline constexpr int kReceived = 4384;
inline constexpr int kAvgSpeed = 4388;
inline constexpr int kCreateTime = 4392;
inline constexpr int kFileDate = 4400;
inline constexpr int kSeconds = 4408;
inline constexpr int kReserved4412 = 4412;
inline constexpr int kReserved4412Size = 132;
inline constexpr int kReserved4544 = 4544;
inline constexpr int kUserName = 4548;
inline constexpr int kUserNameChars = 32;
inline constexpr int kPassword = 4581;
inline constexpr int kPasswordChars = 64;
inline constexpr int kBlocks = 4648;
inline constexpr int kReserved6184 = 6184;
inline constexpr int kListItem = 6188;
inline constexpr int kInfo = 6192;
inline constexpr int kReserved6196 = 6196;
inline constexpr int kReserved6200 = 6200;
inline constexpr int kReservedTail = 6204;
inline constexpr int kReservedTailSize = 512;

static_assert(kURLs + 5 * kURLSize + 3 == kThreads, "3 padding bytes follow the addresses");
static_assert(kThreads + 4 == kReferer);
static_assert(kReferer + kRefererSize == kComment);
static_assert(kComment + kCommentSize == kFileName);
static_assert(kFileName + kFileNameSize + 1 == kReserved4372, "1 padding byte after FileName");
static_assert(kReserved4372 + 4 == kStatus);
static_assert(kStatus + 1 + 3 == kFileSize, "3 padding bytes after Status");
static_assert(kFileSize + 4 == kReceived);
static_assert(kReceived + 4 == kAvgSpeed);
static_assert(kAvgSpeed + 4 == kCreateTime);
static_assert(kCreateTime + 8 == kFileDate);
static_assert(kFileDate + 8 == kSeconds);
static_assert(kSeconds + 4 == kReserved4412);
static_assert(kReserved4412 + kReserved4412Size == kReserved4544);
static_assert(kReserved4544 + 4 == kUserName);
static_assert(kUserName + 1 + kUserNameChars == kPassword);
static_assert(kPassword + 1 + kPasswordChars + 2 == kBlocks, "2 padding bytes after Password");
static_assert(kBlocks + kMaxBlocks * kBlockRecSize == kReserved6184);
static_assert(kReserved6184 + 4 == kListItem);
static_assert(kListItem + 4 == kInfo);
static_assert(kInfo + 4 == kReserved6196);
static_assert(kReserved6196 + 4 == kReserved6200);
static_assert(kReserved6200 + 4 == kReservedTail);
static_assert(kReservedTail + kReservedTailSize == kTaskInfoSize);

// Inside one 12-byte block entry: Active at 0, 3 padding bytes, Start at 4, End at 8.
inline constexpr int kBlockActive = 0;
inline constexpr int kBlockStart = 4;
inline constexpr int kBlockEnd = 8;

// The large-file extension. Present only when the marker is there and the 32-bit FileSize and
// Received read -1 and 0: a program that knows only those fields and stored numbers of its own
// has made the extension stale. FileSize and Received are then signed 64-bit little-endian; in
// each block entry the 32-bit Start and End hold the low 32 bits and the padding bytes the rest:
// bits 32..39 of Start, bits 32..39 of End, and bits 40..43 of Start (low nibble) and of End
// (high nibble).
inline constexpr std::string_view kLargeMarkerText = "QM64";
inline constexpr int kLargeMarker = kReserved4412;
inline constexpr int kLargeFileSize = kLargeMarker + 4;
inline constexpr int kLargeReceived = kLargeFileSize + 8;
inline constexpr int kLargeEnd = kLargeReceived + 8;
inline constexpr int kBlockHighStart = 1;
inline constexpr int kBlockHighEnd = 2;
inline constexpr int kBlockHighNibbles = 3;
// Every size and position of the extension stays below 2^44; block positions are unsigned.
inline constexpr std::int64_t kLargeLimit = std::int64_t{1} << 44;

static_assert(kLargeMarker == 4412 && kLargeFileSize == 4416 && kLargeReceived == 4424);
static_assert(kLargeMarker >= kReserved4412);
static_assert(kLargeEnd <= kReserved4412 + kReserved4412Size);
static_assert(kBlockActive < kBlockHighStart && kBlockHighNibbles < kBlockStart);

// The HTTP validators, in the reserved tail: a marker, then ETag and LastModified in the stored
// form of a length-prefixed text (count byte, then the bytes).
inline constexpr std::string_view kValidatorMarkerText = "QMVL";
inline constexpr int kValidatorMarker = kReservedTail;
inline constexpr int kETag = kValidatorMarker + 4;
inline constexpr int kETagChars = 191;
inline constexpr int kLastModified = kETag + 1 + kETagChars;
inline constexpr int kLastModifiedChars = 63;
inline constexpr int kValidatorsEnd = kLastModified + 1 + kLastModifiedChars;

// After the validators, behind a marker of its own: one byte whose bit i is set when address i
// was redirected away from the origin (scheme, host, port) its login was given for, so the
// task's login is not sent to it. Records that never met such a redirect have no marker.
inline constexpr std::string_view kLoginMarkerText = "QMLW";
inline constexpr int kLoginMarker = kValidatorsEnd;
inline constexpr int kLoginWithheld = kLoginMarker + 4;

static_assert(kLargeMarkerText.size() == 4 && kValidatorMarkerText.size() == 4);
static_assert(kETag == 6208 && kLastModified == 6400 && kValidatorsEnd == 6464);
static_assert(kValidatorMarker >= kReservedTail);
static_assert(kValidatorsEnd <= kReservedTail + kReservedTailSize);
static_assert(kLoginWithheld < kReservedTail + kReservedTailSize);
} // namespace task_layout

enum class TTaskStatus : std::uint8_t {
    Stopped = 0,
    Waiting = 1,
    Complete = 2,
    Failed = 3,
    Running = 4,
};

// A NUL-terminated text field of `N` stored bytes: at most N - 1 bytes of code page 936 text,
// where a character takes 1, 2 or 4 bytes and is never cut. All N bytes are kept as read,
// including whatever follows the terminating NUL, so a stored record survives a read and a write
// unchanged. Thread-safe: each access takes the field's lock.
template <std::size_t N>
class TTextField {
public:
    static constexpr std::size_t kStoredSize = N;
    static constexpr std::size_t kCapacity = N - 1;

    TTextField() { m_bytes.fill(0); }
    TTextField(const TTextField& other) { m_bytes = other.StoredBytes(); }
    TTextField& operator=(const TTextField& other)
    {
        if (this != &other) {
            const auto bytes = other.StoredBytes();
            std::scoped_lock lock(m_mutex);
            m_bytes = bytes;
        }
        return *this;
    }

    // The text as UTF-8: the bytes up to the first NUL, or all N bytes when there is none.
    [[nodiscard]] std::string Get() const;
    // Stores a UTF-8 text in code page 936, cut to N - 1 bytes at a character boundary; the
    // bytes after the text become 0.
    void Set(std::string_view utf8);
    // The stored code page 936 text, up to the first NUL (or all N bytes).
    [[nodiscard]] std::string GetBytes() const;
    // Stores code page 936 bytes as they are, cut to N - 1 bytes (at a character boundary).
    void SetBytes(std::string_view stored);
    [[nodiscard]] bool IsEmpty() const
    {
        std::scoped_lock lock(m_mutex);
        return m_bytes[0] == 0;
    }

    // All N stored bytes, for the record codec.
    [[nodiscard]] std::array<char, N> StoredBytes() const
    {
        std::scoped_lock lock(m_mutex);
        return m_bytes;
    }
    void SetStoredBytes(const char* bytes);

private:
    mutable std::mutex m_mutex;
    std::array<char, N> m_bytes;
};

// A length-prefixed text field: a count byte followed by room for `Chars` bytes of code page
// 936 text. A count byte above `Chars` (a damaged record) reads as `Chars`.
template <std::size_t Chars>
class TShortTextField {
public:
    static constexpr std::size_t kStoredSize = Chars + 1;
    static constexpr std::size_t kCapacity = Chars;

    TShortTextField() { m_bytes.fill(0); }
    TShortTextField(const TShortTextField& other) { m_bytes = other.StoredBytes(); }
    TShortTextField& operator=(const TShortTextField& other)
    {
        if (this != &other) {
            const auto bytes = other.StoredBytes();
            std::scoped_lock lock(m_mutex);
            m_bytes = bytes;
        }
        return *this;
    }

    [[nodiscard]] std::string Get() const;
    // Stores a UTF-8 text in code page 936, cut to `Chars` bytes at a character boundary; the
    // bytes after the text become 0.
    void Set(std::string_view utf8);
    [[nodiscard]] std::string GetBytes() const;
    void SetBytes(std::string_view stored);
    [[nodiscard]] bool IsEmpty() const
    {
        std::scoped_lock lock(m_mutex);
        return m_bytes[0] == 0;
    }

    [[nodiscard]] std::array<char, Chars + 1> StoredBytes() const
    {
        std::scoped_lock lock(m_mutex);
        return m_bytes;
    }
    void SetStoredBytes(const char* bytes);

private:
    mutable std::mutex m_mutex;
    std::array<char, Chars + 1> m_bytes;
};

using TURLField = TTextField<task_layout::kURLSize>;

// One entry of the block table. [Start, End] is the part still to fetch, End inclusive; an entry
// with End <= 0 is empty. Stored as 12 bytes (Active byte, 3 padding bytes, int32 Start, int32
// End; the padding carries high bits in a large task's record); in memory Start and End are
// 64-bit. Start and End change only under the task lock; the
// user-interface thread and the owning connection read them without it.
struct TBlockRec {
    std::atomic<std::uint8_t> Active{0};
    std::atomic<std::int64_t> Start{0};
    std::atomic<std::int64_t> End{0};

    TBlockRec() = default;
    TBlockRec(const TBlockRec& other) { *this = other; }
    TBlockRec& operator=(const TBlockRec& other)
    {
        Active.store(other.Active.load());
        Start.store(other.Start.load());
        End.store(other.End.load());
        return *this;
    }
};

using TBlockTable = std::array<TBlockRec, kMaxBlocks>;

class TTaskInfo {
public:
    // Addresses of the file; URLs[0] is the main address and the identity of the task.
    std::array<TURLField, kMaxSites> URLs;
    // Connections per address; addresses x Threads is at most 128. Written by the task dialog
    // only while the task is not running.
    std::int32_t Threads = 0;
    TTextField<task_layout::kRefererSize> Referer;
    TTextField<task_layout::kCommentSize> Comment;
    // Full path of the local file; the partial file is this name followed by "%".
    TTextField<task_layout::kFileNameSize> FileName;
    std::atomic<TTaskStatus> Status{TTaskStatus::Stopped};
    // -1 (any negative value) while no server has told the size.
    std::atomic<std::int64_t> FileSize{0};
    std::atomic<std::int64_t> Received{0};
    std::atomic<std::int32_t> AvgSpeed{0};
    // Days since 1899-12-30, fraction = local time of day.
    double CreateTime = 0;
    std::atomic<double> FileDate{0};
    std::atomic<std::int32_t> Seconds{0};
    TShortTextField<task_layout::kUserNameChars> UserName;
    TShortTextField<task_layout::kPasswordChars> Password;
    TBlockTable Blocks;
    // The validators the server gave for the file, as raw ASCII text kept byte for byte: the
    // ETag header, and the Last-Modified header (for FTP, the MDTM time). Empty when none was
    // given. Written by a worker while the user-interface thread may encode the record; use
    // SetBytes and GetBytes, since these texts are not code page text.
    TShortTextField<task_layout::kETagChars> ETag;
    TShortTextField<task_layout::kLastModifiedChars> LastModified;
    // Bit i: address i now names another origin than the one the login was given for (a
    // redirect took it there); the task's login is not sent to it.
    std::atomic<std::uint8_t> LoginWithheld{0};

    // Run time only, never copied and never stored (the stored record has zeroes there).
    // The task's row in its list view; opaque to the engine.
    void* ListItem = nullptr;
    // The task's run-time state; owned by the record. Set by the task list that takes the
    // record, absent in records that are not in a list.
    std::unique_ptr<TTaskInfo2> Info;

    // A record whose stored bytes are all zero (not a new task: see InitTask).
    TTaskInfo();
    ~TTaskInfo();
    // Copies the stored fields (and the padding and reserved bytes); a copy has no ListItem
    // and no Info, and assignment keeps the target's own ListItem and Info.
    TTaskInfo(const TTaskInfo& other);
    TTaskInfo& operator=(const TTaskInfo& other);

    // The stored form, field by field at the documented offsets. The run-time words at 6188 and
    // 6192 are written as zeroes. A task that fits the signed 32-bit fields gives the same bytes
    // as a record without the extension; the large-file extension left in the kept bytes by an
    // earlier large record is cleared then. A task past them but below 2^44 is stored with the
    // extension; beyond that, as not begun: FileSize -1, Received 0, empty blocks. The
    // validators are written with their marker when either is set; when both are empty, a
    // marker in the kept bytes is cleared with their area, and otherwise the tail stays as kept.
    void Encode(std::span<std::uint8_t, kTaskInfoSize> out) const;
    [[nodiscard]] std::array<std::uint8_t, kTaskInfoSize> Encode() const;
    // Whether every size and position fits the stored 32-bit fields (no extension needed).
    [[nodiscard]] bool FitsStoredSizes() const;
    // Replaces every stored field by the fields of a stored record; leaves ListItem and Info.
    // The large-file extension and the validators are read when their markers say they are
    // valid; otherwise the 32-bit fields stand and the validators are empty.
    void Decode(std::span<const std::uint8_t, kTaskInfoSize> in);

private:
    friend void InitTask(TTaskInfo& task);

    // The padding and reserved bytes as last read or initialised; the named fields overwrite
    // their own spans when the record is encoded.
    std::array<std::uint8_t, kTaskInfoSize> m_stored{};
};

// Makes `task` a new record: empty texts and validators, Threads := the LastThreads setting,
// Stopped, size and counters 0, CreateTime and FileDate := now, the reserved word at 4544 := 80,
// an empty block table, and the login of the settings when UseLogin is on. Leaves ListItem and
// Info.
void InitTask(TTaskInfo& task);

// What RepairLoadedRecord did to a record read from a job file.
enum TRecordRepair : unsigned {
    kRecordUntouched = 0,
    // A field out of its range was brought into it; the rest of the record stands (Threads,
    // Status, counters, dates, texts that overran their fields or carried control characters).
    kRecordClamped = 1u << 0,
    // The sizes or the block table could not be trusted: the download is taken as not begun
    // (Received 0, empty block table), so its next run starts from byte 0.
    kRecordNotBegun = 1u << 1,
};

// Makes a decoded record safe to run, whatever its bytes: a job file is data from the disk and
// may be damaged or made up. Status outside the enum becomes Stopped; Threads is brought into
// 1 .. kMaxBlocks / addresses; negative AvgSpeed and Seconds become 0; a date that is not a
// finite day count between 0 and 9999-12-31 becomes 0; a text without its terminating NUL or
// with a count byte past its room is cut to its room; control characters end the texts that
// go into requests (addresses, Referer, login); validators with control characters are
// dropped. The download is taken as not begun when a size is out of range (FileSize at or past
// 2^44, Received negative, past 2^44 or past a known FileSize) or when a block entry is (an
// open or finished range needs a known size of at least 2 bytes, 0 <= Start <= End + 1 and
// End < FileSize; open ranges never overlap); an empty entry (End <= 0) with stray numbers is
// zeroed. A record of a real download is left untouched, so it stays byte-identical on save.
// Returns a set of TRecordRepair bits.
unsigned RepairLoadedRecord(TTaskInfo& task);

// Stores a text into one address entry (at most 512 bytes of code page 936 kept).
void SetURLField(TURLField& entry, std::string_view utf8);
// Stores a text into FileName (at most 260 bytes of code page 936 kept).
void SetFileNameField(TTaskInfo& task, std::string_view utf8);
// The number of addresses: non-empty URLs entries from entry 0 up to the first empty one.
[[nodiscard]] int CountSites(const TTaskInfo& task);

template <std::size_t N>
std::string TTextField<N>::GetBytes() const
{
    std::scoped_lock lock(m_mutex);
    std::size_t len = 0;
    while (len < N && m_bytes[len] != 0)
        ++len;
    return std::string(m_bytes.data(), len);
}

template <std::size_t N>
void TTextField<N>::SetBytes(std::string_view stored)
{
    const std::size_t len = CodePageCutPoint(stored, kCapacity);
    std::scoped_lock lock(m_mutex);
    m_bytes.fill(0);
    stored.copy(m_bytes.data(), len);
}

template <std::size_t N>
void TTextField<N>::SetStoredBytes(const char* bytes)
{
    std::scoped_lock lock(m_mutex);
    std::copy(bytes, bytes + N, m_bytes.begin());
}

template <std::size_t Chars>
std::string TShortTextField<Chars>::GetBytes() const
{
    std::scoped_lock lock(m_mutex);
    std::size_t len = static_cast<unsigned char>(m_bytes[0]);
    if (len > Chars)
        len = Chars;
    return std::string(m_bytes.data() + 1, len);
}

template <std::size_t Chars>
void TShortTextField<Chars>::SetBytes(std::string_view stored)
{
    const std::size_t len = CodePageCutPoint(stored, kCapacity);
    std::scoped_lock lock(m_mutex);
    m_bytes.fill(0);
    m_bytes[0] = static_cast<char>(len);
    stored.copy(m_bytes.data() + 1, len);
}

template <std::size_t Chars>
void TShortTextField<Chars>::SetStoredBytes(const char* bytes)
{
    std::scoped_lock lock(m_mutex);
    std::copy(bytes, bytes + Chars + 1, m_bytes.begin());
}

template <std::size_t N>
std::string TTextField<N>::Get() const
{
    return CodePageToUtf8(GetBytes());
}

template <std::size_t N>
void TTextField<N>::Set(std::string_view utf8)
{
    SetBytes(Utf8ToCodePage(utf8));
}

template <std::size_t Chars>
std::string TShortTextField<Chars>::Get() const
{
    return CodePageToUtf8(GetBytes());
}

template <std::size_t Chars>
void TShortTextField<Chars>::Set(std::string_view utf8)
{
    SetBytes(Utf8ToCodePage(utf8));
}
