// The data path of a connection: fetching ranges of the block table, or the whole file from a
// server that cannot resume, into the task's partial file.
#include "engine/task_thread.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "engine/block_table.h"
#include "engine/event_sink.h"
#include "engine/overlap_check.h"
#include "engine/partial_file.h"
#include "engine/task_info.h"
#include "engine/task_runtime.h"
#include "engine/task_thread_p.h"
#include "engine/transfer_meter.h"
#include "settings/config.h"
#include "net/down_socket.h"
#include "net/ftp_socket.h"
#include "net/http_socket.h"
#include "net/url.h"
#include "platform/paths.h"

namespace {

// Pieces are read as large as the task's share of the buffer budget allows (fewer system calls
// and lock round trips per byte), unless the speed limit asks for its finer granularity: then a
// connection's share of what the limit lets through in a piece, within these bounds.
constexpr int kMaxPiece = 256 * 1024;
constexpr int kMinPiece = 64 * 1024;
constexpr int kTaskBufferBudget = 1024 * 1024;
constexpr int kSmallPiece = 4096;
constexpr int kSmallestPiece = 64;
// At most this many reads of data already received when a connection is stopped.
constexpr int kDrainReads = 64;
// The data event reaches the host at most this often per task.
constexpr int64_t kDataEventMs = 200;
// With WriteThrough, the partial file's data reaches the disk at least this often.
constexpr int64_t kSyncIntervalMs = 1000;
constexpr int64_t kSyncBytes = 8 * 1024 * 1024;
// Files above this size get the tail time-out for their last bytes.
constexpr int64_t kTailFileSize = 102400;
constexpr int64_t kTailBytes = 4096;

// Whether the answer to a ranged request starts at `start` of the same file (the size the task
// was prepared for). Anything else (a whole file for a range after byte 0, another first byte,
// another total, a refused restart) must not be written into the partial file.
bool RangeServedAsAsked(TDownSocket& connection, int64_t start, int64_t size)
{
    if (auto* http = dynamic_cast<THttpSocket*>(&connection)) {
        int64_t first = 0, last = 0, total = 0;
        if (http->ParseContentRange(first, last, total))
            return first == start && total == size && last >= first;
        return start == 0 && http->GetReplyCode() == 200;
    }
    if (auto* ftp = dynamic_cast<TFtpSocket*>(&connection))
        return ftp->RestartAccepted && ftp->FileSize == size;
    return false;
}

} // namespace

void TTaskThread::NotifyData(bool force)
{
    auto& info = Info();
    int64_t now = SteadyMs();
    int64_t last = info.DataEventAt.load();
    if (!force && now - last < kDataEventMs)
        return;
    if (!info.DataEventAt.compare_exchange_strong(last, now) && !force)
        return;  // another connection of the task reports this round
    FireEvent(2);
}

int TTaskThread::PieceSize() const
{
    const int connections =
        std::max(1, CountSites(*Task)) * std::max(1, static_cast<int>(Task->Threads));
    const int64_t limited = Events.Meter ? Events.Meter->LimitedPiece() : 0;
    if (limited > 0)
        return static_cast<int>(
            std::clamp<int64_t>(limited / connections, kSmallestPiece, kSmallPiece));
    return std::clamp(kTaskBufferBudget / connections, kMinPiece, kMaxPiece);
}

int TTaskThread::PieceBuffer()
{
    // The buffer grows back when the limit is switched off in the middle of a range.
    const int want = PieceSize();
    if (m_buffer.size() < static_cast<size_t>(want))
        m_buffer.resize(static_cast<size_t>(want));
    return want;
}

bool TTaskThread::WriteAt(const char* buffer, int64_t count, int64_t offset)
{
    return WritePartialFile(Info().FileHandle.load(), buffer, count, offset);
}

void TTaskThread::SyncIfDue(bool force)
{
    if (!Settings().WriteThrough)
        return;
    auto& info = Info();
    int64_t now = SteadyMs();
    if (!force && info.UnsyncedBytes.load() < kSyncBytes &&
        now - info.SyncedAt.load() < kSyncIntervalMs)
        return;
    SyncTaskFile(info);
}

bool TTaskThread::TransferWhole()
{
    if (Index > 0)
        return false;
    auto& info = Info();
    info.ResumeMode = TResumeMode::SingleStream;
    const int threads = std::max(1, static_cast<int>(Task->Threads));
    for (int k = 1; k < threads && Index + k < kMaxBlocks; ++k)
        LogAt(Index + k, "不支持断点续传");
    m_connection->Timeout = 60000;
    // A stream that ends before its announced end cannot be continued: it starts over, within
    // the connection's error budget.
    while (!Terminated()) {
        switch (FetchWhole()) {
        case TStreamResult::Done:
            m_streamDone = true;
            return true;
        case TStreamResult::Give:
            return false;
        case TStreamResult::Retry:
            break;
        }
        if (NextError() || Terminated())
            return false;
        Log(Format("[%d/%d]传送失败,%d秒后重试...", Errors, Settings().MaxErrors, 2));
        Wait(2);
    }
    return false;
}

TTaskThread::TStreamResult TTaskThread::FetchWhole()
{
    auto& info = Info();
    auto& connection = *m_connection;
    bool connected = false;
    const bool answered = RequestOnConnection(connected);
    if (!connected)
        return TStreamResult::Give;  // the connect budget is used up, or stopped
    if (!answered) {
        const std::string refusal = RequestFailure(connection, IsHttpScheme(URLParts.Scheme));
        Fail(refusal.empty() ? std::string("网站没响应或太慢") : refusal);
        connection.CloseConnection();
        return TStreamResult::Retry;
    }
    SetReason("");

    // The size the server announced for this answer; -1 when it did not say.
    const int64_t size = connection.ContentLength;
    Task->FileSize = size;
    Task->Received = 0;
    info.ThreadBytes[Index] = 0;
    std::string fileName = Task->FileName.Get();
    if (!fileName.empty() && fileName.find('/') == std::string::npos) {
        fileName = Settings().DefaultPath + fileName;
        SetFileNameField(*Task, fileName);
    }
    if (fileName.empty()) {
        SetFileNameField(*Task, MakeLocalFileName(NameSource(connection), Settings().DefaultPath,
                                                  connection.ContentType));
    } else if (DirectoryExists(fileName)) {
        SetFileNameField(*Task, MakeLocalFileName(NameSource(connection),
                                                  WithTrailingSlash(fileName),
                                                  connection.ContentType));
    }
    fileName = Task->FileName.Get();
    TFileHandle handle = OpenPartialFile(fileName + "%", true);
    if (handle < 0) {
        Fail("请检查文件名是否正确!" + fileName);
        connection.CloseConnection();
        return TStreamResult::Give;
    }
    info.FileHandle = handle;
    info.SyncedAt = SteadyMs();

    Log("数据传送中...");
    info.Transferring = true;
    m_buffer.resize(PieceSize());
    int64_t offset = 0;
    bool writeFailed = false;
    bool ended = false;  // the data ended (rather than a stop or a failed write)
    while (!Terminated()) {
        const int want = PieceBuffer();
        const int n = connection.ReadData(m_buffer.data(), want);
        if (n < 1) {
            ended = true;
            break;
        }
        uint64_t gate = 0;
        // The stream is the only writer: the write needs no lock, so a save of the job file
        // never waits for the disk.
        if (!WriteAt(m_buffer.data(), n, offset)) {
            writeFailed = true;
            break;
        }
        {
            std::scoped_lock lock(info.Lock);
            offset += n;
            Task->Received += n;
            info.ThreadBytes[Index] += n;
            info.LastChunk = n;
            info.UnsyncedBytes += n;
            gate = Events.Meter->CountPiece(n);
        }
        NotifyData(false);
        SyncIfDue(false);
        if (gate != 0)
            Events.Meter->WaitAtGate(gate, m_terminated);
    }
    const bool whole = ended && connection.DataComplete() && (size < 0 || offset == size);
    connection.CloseConnection();
    NotifyData(true);
    SyncIfDue(true);
    {
        std::scoped_lock lock(info.Lock);
        CloseFileHandle(info.FileHandle.exchange(kNoFileHandle));
    }
    if (whole) {
        Task->FileSize = offset;
        return TStreamResult::Done;
    }
    if (writeFailed) {
        Fail("文件写入失败: " + fileName);
        return TStreamResult::Retry;
    }
    if (UserStop)
        Task->Received = 0;  // a single stream cannot be continued
    if (!Terminated()) {
        Log(Format("数据不完整: %lld/%lld", static_cast<long long>(offset),
                   static_cast<long long>(size)));
        Fail("连接被中断，数据不完整");
    }
    return TStreamResult::Retry;
}

TTaskThread::TLead TTaskThread::ReadLead(int64_t at, int64_t lead)
{
    if (lead <= 0)
        return TLead::Matches;
    auto& connection = *m_connection;
    std::string bytes;
    char piece[kOverlapBytes];
    while (static_cast<int64_t>(bytes.size()) < lead && !Terminated()) {
        const int n = connection.ReadData(piece, static_cast<int>(lead - int64_t(bytes.size())));
        if (n < 1)
            return TLead::Missing;
        bytes.append(piece, static_cast<size_t>(n));
    }
    if (static_cast<int64_t>(bytes.size()) < lead)
        return TLead::Missing;
    std::scoped_lock lock(Info().Lock);
    return CheckOverlap(Info(), at, bytes) ? TLead::Matches : TLead::Differs;
}

std::string IfRangeValue(const TTaskInfo& task, bool modifiedStrong)
{
    const std::string tag = task.ETag.GetBytes();
    if (!tag.empty())
        return IsWeakTag(tag) ? std::string() : tag;
    return modifiedStrong ? task.LastModified.GetBytes() : std::string();
}

bool ModifiedIsStrong(TDownSocket& connection)
{
    auto* http = dynamic_cast<THttpSocket*>(&connection);
    if (http == nullptr)
        return false;
    double date = 0;
    double modified = 0;
    if (!ParseHTTPDate(http->GetHeader("Date"), date) ||
        !ParseHTTPDate(http->GetHeader("Last-Modified"), modified))
        return false;
    constexpr double kMargin = 60.0 / 86400.0;  // dates count in days
    return date - modified >= kMargin;
}

void TTaskThread::RunBlocks()
{
    if (!ActivateBlock(Info(), Index))
        return;
    m_blockActive = true;
    while (!Terminated()) {
        switch (TransferBlock()) {
        case TBlockResult::Done:
            SetReason("传送成功");
            if (!ClaimBlock(Info(), Index))
                return;
            break;
        case TBlockResult::Again:
            break;  // the rest of the range, on the same connection when the server kept it
        case TBlockResult::Failed:
            if (NextError() || Terminated() || Info().RangesRefused.load())
                return;
            Log(Format("[%d/%d]传送失败,%d秒后重试...", Errors, Settings().MaxErrors, 2));
            Wait(2);
            break;
        }
    }
}

void TTaskThread::RefuseRanges()
{
    auto& info = Info();
    if (info.RangesRefused.exchange(true))
        return;  // another connection found it first
    // Every connection ends; connection 0 then fetches the file again in one stream.
    info.ThreadList.ForEach([this](TTaskThread* thread) {
        if (thread != this)
            thread->Halt();
    });
    if (Index != 0)
        Halt();
}

bool TTaskThread::RangeRefusedLate(int64_t from, bool answered)
{
    // Only the main address decides how the file is fetched; a mirror that will not serve a
    // range just fails its request.
    if (!OnMainAddress())
        return false;
    auto& connection = *m_connection;
    const int code = connection.GetReplyCode();
    if (auto* ftp = dynamic_cast<TFtpSocket*>(&connection)) {
        // REST accepted, then the restarted RETR refused.
        const bool refused = !answered && from > 0 && ftp->RestartAccepted && code >= 500 &&
                             code < 600 && connection.Connected;
        if (refused)
            Log("服务器拒绝从断点传送");
        return refused;
    }
    // The whole file for a range: either the server found our If-Range stale (the file changed,
    // or its back ends tag it each in their own way) or it does not serve ranges after all. The
    // file then comes in one stream, whole in whatever version it is now. A whole file for a
    // range from byte 0 that no If-Range asked about is the range itself.
    if (code != 200 || (from == 0 && connection.IfRange.empty() && answered))
        return false;
    Log(connection.IfRange.empty() ? "服务器对分块请求返回了整个文件"
                                   : "服务器不认可 If-Range，返回了整个文件");
    return true;
}

TTaskThread::TBlockResult TTaskThread::TransferBlock()
{
    auto& info = Info();
    auto& block = Task->Blocks[Index];
    const int64_t start = block.Start.load();
    const int64_t end = block.End.load();
    if (start > end || end <= 0)
        return TBlockResult::Done;
    auto& connection = *m_connection;
    // The range is asked for from a few bytes early: they must match what is (or will be)
    // in the file there, or the server is not sending the file the task began with.
    const int64_t lead = OverlapBefore(start);
    connection.RangeStart = start - lead;
    connection.RangeEnd = end;
    connection.IfRange =
        OnMainAddress() ? IfRangeValue(*Task, info.ModifiedStrong.load()) : std::string();
    const int64_t size = Task->FileSize.load();
    if (size > kTailFileSize && size - Task->Received.load() < kTailBytes)
        connection.Timeout = Settings().Last99s * 1000;
    bool done = false;
    if (TakeFromProbe(start, end, done)) {
        if (done)
            Log("传送完成-数据块");
        connection.CloseConnection();
        return done ? TBlockResult::Done : TBlockResult::Failed;
    }
    bool connected = false;
    const bool answered = RequestOnConnection(connected);
    if (!connected)
        return TBlockResult::Failed;
    auto* http = dynamic_cast<THttpSocket*>(&connection);
    const bool sentIfRange = !connection.IfRange.empty();
    const int code = connection.GetReplyCode();
    bool honestPart = false;
    int64_t stored = 0;
    if (RangeRefusedLate(start - lead, answered)) {
        RefuseRanges();
    } else if (OnMainAddress() && !sentIfRange && (code == 206 || (answered && !http)) &&
               FileChanged(*Task, connection)) {
        // Without If-Range the answer's own validators tell a changed file (with it, a 206 is
        // the server's word that the file is the one we asked about).
        AbandonRun(true);
    } else if (!answered) {
        ++Errors;
        const std::string refusal = RequestFailure(connection, IsHttpScheme(URLParts.Scheme));
        Fail(!refusal.empty() ? refusal
             : code == 200    ? std::string("服务器不支持断点续传")
             : code == 206    ? std::string("服务器返回的数据范围不符")
             : code == 0      ? std::string("网站没响应或太慢")
                              : std::string("请求错误"));
    } else if (!RangeServedAsAsked(connection, start - lead, size)) {
        ++Errors;
        Fail("服务器返回的数据范围不符");
    } else if (const TLead ahead = ReadLead(start - lead, lead); ahead != TLead::Matches) {
        if (ahead == TLead::Differs) {
            AbandonRun(false);
        } else {
            ++Errors;
            Fail("连接被中断，数据不完整");
        }
    } else {
        Log("数据传送中...");
        info.Transferring = true;
        m_buffer.resize(PieceSize());
        bool stop = false;
        bool mismatch = false;
        bool writeFailed = false;
        // Writes one piece that arrived for this entry at its Start; false when the entry is
        // finished or the write failed. Returns the speed gate's ticket through `gate`. The
        // write itself is outside the task lock, so a save of the job file never waits for the
        // disk: while it runs, the piece counts as in flight (a split leaves it to this
        // connection) and the entry's Start stays before it (a save claims only what is written).
        auto store = [&](int n, uint64_t& gate) {
            int64_t piece = 0;
            int64_t at = 0;
            {
                std::scoped_lock lock(info.Lock);
                piece = ClipPiece(info, Index, n);
                if (piece <= 0) {
                    done = true;
                    return false;
                }
                at = block.Start.load();
                auto& inFlight = info.InFlight[static_cast<size_t>(Index)];
                inFlight = std::max(inFlight.load(), piece);
            }
            if (!WriteAt(m_buffer.data(), piece, at)) {
                writeFailed = true;
                return false;
            }
            std::scoped_lock lock(info.Lock);
            if (!VerifyWrittenPiece(info, at, m_buffer.data(), piece))
                mismatch = true;
            done = AdvanceBlock(info, Index, piece);
            stored += piece;
            info.UnsyncedBytes += piece;
            gate = Events.Meter->CountPiece(piece);
            return !done;
        };
        while (!stop && !Terminated() && connection.Connected) {
            const int want = PieceBuffer();
            const int n = connection.ReadData(m_buffer.data(), want);
            if (n < 1)
                break;
            uint64_t gate = 0;
            stop = !store(n, gate);
            if (mismatch) {
                AbandonRun(false);
                break;
            }
            info.InFlight[static_cast<size_t>(Index)] = stop ? 0 : connection.BufferedDataBytes();
            NotifyData(false);
            SyncIfDue(false);
            if (gate != 0 && !stop)
                Events.Meter->WaitAtGate(gate, m_terminated);
        }
        // A stop keeps what has already arrived: the server sent it, and fetching it again
        // after a restart would cost it twice. Nothing is waited for.
        for (int reads = 0; !stop && Terminated() && reads < kDrainReads; ++reads) {
            const int want = PieceBuffer();
            const int n = connection.ReadReadyData(m_buffer.data(), want);
            uint64_t ignored = 0;
            if (n < 1 || !store(n, ignored))
                break;
        }
        if (mismatch)
            AbandonRun(false);
        info.InFlight[static_cast<size_t>(Index)] = 0;
        NotifyData(true);
        if (done) {
            Log("传送完成-数据块");
        } else if (writeFailed) {
            Fail("文件写入失败: " + Task->FileName.Get());
        } else if (!Terminated()) {
            // A 206 that ended where it said, short of the range: a server that caps its
            // answers. What came is kept and the rest is asked for at once.
            honestPart = http != nullptr && code == 206 && connection.DataComplete() && stored > 0;
            if (!honestPart)
                Fail("连接被中断，数据不完整");
        }
    }
    // A range that ended with its answer leaves the connection fit for the next one.
    if ((done || honestPart) && http != nullptr && http->KeptAlive())
        return done ? TBlockResult::Done : TBlockResult::Again;
    Log("关闭连接");
    connection.CloseConnection();
    return done ? TBlockResult::Done : honestPart ? TBlockResult::Again : TBlockResult::Failed;
}

bool TTaskThread::RequestOnConnection(bool& connected)
{
    auto& connection = *m_connection;
    auto* http = dynamic_cast<THttpSocket*>(&connection);
    const bool kept = http != nullptr && http->KeptAlive();
    if (kept)
        Log("使用已有连接");
    connected = kept || ConnectWithRetry();
    if (!connected)
        return false;
    if (connection.RequestData())
        return true;
    // A server may close an idle connection at any moment; the request then finds no answer at
    // all, which is no fault of the file or the server.
    if (!kept || Terminated() || connection.GetReplyCode() != 0 || http->HeaderTooLong ||
        IsFinalTlsFailure(connection))
        return false;
    Log("连接已被关闭，重新连接");
    connected = ConnectWithRetry();
    return connected && connection.RequestData();
}

bool TTaskThread::TakeFromProbe(int64_t start, int64_t end, bool& done)
{
    auto* http = dynamic_cast<THttpSocket*>(m_connection.get());
    const int64_t size = Task->FileSize.load();
    if (http == nullptr || http->ProbeBody.empty() ||
        static_cast<int64_t>(http->ProbeBody.size()) != size || start < 0 || end >= size)
        return false;
    auto& info = Info();
    const std::string body = std::move(http->ProbeBody);
    http->ProbeBody.clear();
    bool written = false;
    {
        std::scoped_lock lock(info.Lock);
        const int64_t at = Task->Blocks[Index].Start.load();
        const int64_t piece = at < size ? ClipPiece(info, Index, size - at) : 0;
        if (piece > 0 && WriteAt(body.data() + at, piece, at)) {
            written = true;
            if (!VerifyWrittenPiece(info, at, body.data() + at, piece))
                info.DataMismatch = true;
            done = AdvanceBlock(info, Index, piece);
            info.UnsyncedBytes += piece;
            (void)Events.Meter->CountPiece(piece);
        } else {
            done = piece <= 0;
        }
    }
    if (!written && !done)
        return false;  // the write failed: a request of its own tries again
    NotifyData(true);
    SyncIfDue(true);
    return true;
}
