#include "engine/task_thread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

#include "engine/block_table.h"
#include "engine/event_sink.h"
#include "engine/partial_file.h"
#include "engine/task_info.h"
#include "engine/task_mgr.h"
#include "engine/task_runtime.h"
#include "engine/task_thread_p.h"
#include "engine/transfer_meter.h"
#include "settings/config.h"
#include "net/down_socket.h"
#include "net/error_log.h"
#include "net/ftp_reply.h"
#include "net/ftp_socket.h"
#include "net/http_socket.h"
#include "net/tls_session.h"
#include "platform/paths.h"

std::atomic<int> TTaskThread::LiveWorkers{0};


std::string RefusalReason(bool http, int code)
{
    if (http ? code == 0 || code == 200 || code == 206 : code <= 400)
        return {};
    switch (code) {
    case 404:
    case 550:
        return "找不到此文件！";
    case 401:
    case 530:
        return "登录失败";
    case 403:
        return "禁止访问";
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
        return "重定向嵌套错误";  // a redirect that could not be followed
    default:
        return "请求错误";
    }
}

bool IsFinalTlsFailure(const TDownSocket& connection)
{
    // A certificate that fails its check, or a server that speaks no TLS we accept, does not
    // change by asking again; a handshake that timed out may.
    const std::string& why = connection.TlsError;
    return why.rfind("证书验证失败", 0) == 0 || why.rfind("TLS 握手失败", 0) == 0;
}

std::string RequestFailure(TDownSocket& connection, bool http)
{
    if (auto* httpConnection = dynamic_cast<THttpSocket*>(&connection);
        httpConnection != nullptr && httpConnection->HeaderTooLong)
        return "响应头太长";
    if (IsFinalTlsFailure(connection))
        return connection.TlsError;
    if (!connection.ProxyError.empty())
        return connection.ProxyError;
    return RefusalReason(http, connection.GetReplyCode());
}

TTaskThread* StartTaskRun(TTaskInfo* task, const TTaskEvents& events)
{
    auto& info = *task->Info;
    info.RunActive = true;
    ClearThreadTexts(info);
    task->Status = TTaskStatus::Running;
    info.OptimizeCount = 0;
    info.BestSite = -1;
    info.LastReceived = task->Received.load();
    info.ResumeMode = TResumeMode::Unknown;
    info.DataMismatch = false;
    info.ServerFileChanged = false;
    info.RangesRefused = false;
    {
        std::scoped_lock lock(info.Lock);
        ClearOverlapChecks(info);
        info.LastFailure.clear();
    }

    auto* thread = new TTaskThread;
    thread->Task = task;
    thread->SetURL(task->URLs[0].Get());
    thread->Events = events;
    if (!thread->Events.Settings)
        thread->Events.Settings = std::make_shared<const TConfig>(Config);
    if (!thread->Start()) {
        delete thread;
        task->Status = TTaskStatus::Failed;
        info.RunActive = false;
        return nullptr;
    }
    return thread;
}

TTaskThread::TTaskThread()
{
    ++LiveWorkers;
}

TTaskThread::~TTaskThread()
{
    --LiveWorkers;
}

void TTaskThread::SetURL(const std::string& url)
{
    URL = url;
    URLParts = SplitURL(url, kURLDecode);
}

std::string TTaskThread::Reason() const
{
    std::scoped_lock lock(m_reasonMutex);
    return m_reason;
}

void TTaskThread::SetReason(const std::string& reason)
{
    std::scoped_lock lock(m_reasonMutex);
    m_reason = reason;
}

void TTaskThread::Fail(const std::string& reason)
{
    SetReason(reason);
    if (reason.empty() || !Task || !Task->Info)
        return;
    std::scoped_lock lock(Info().Lock);
    Info().LastFailure = reason;
}

TTaskInfo2& TTaskThread::Info() const
{
    return *Task->Info;
}

bool TTaskThread::Start()
{
    // Listed before it runs, so that a stop of the task reaches it and connection 0 waits for it
    // even when it has not got far enough to say so itself.
    RegisterThread(this, Info());
    try {
        std::thread([this] { ThreadMain(); }).detach();
    } catch (const std::system_error&) {
        // Out of threads: nothing will run to take it off the list, so connection 0 would wait
        // for it for ever.
        (void)UnregisterThread(this, Info());
        return false;
    }
    return true;
}

void TTaskThread::Stop()
{
    UserStop = true;
    Halt();
}

void TTaskThread::Halt()
{
    {
        std::scoped_lock lock(m_stopMutex);
        m_terminated = true;
    }
    m_stopped.notify_all();
    if (Task && Task->Info)
        Info().WakeWaiters();
    {
        std::scoped_lock lock(m_connectionMutex);
        if (m_connection)
            m_connection->Abort();
    }
    if (Events.Meter)
        Events.Meter->Wake();
}

void TTaskThread::ThreadMain()
{
    try {
        Execute();
    } catch (const std::exception& e) {
        ReportError(e);
    } catch (...) {
        ReportError("TTaskThread", "unknown exception in a worker");
    }
    try {
        EndConnection();
    } catch (const std::exception& e) {
        ReportError(e);
    } catch (...) {
        ReportError("TTaskThread", "unknown exception while ending a worker");
    }
    // The only place a worker releases itself; it is out of ThreadList by now.
    delete this;
}

// ---- events ----

void TTaskThread::Log(const std::string& text)
{
    LogAt(Index, text);
}

void TTaskThread::LogAt(int index, const std::string& text)
{
    if (index == Index)
        LastText = text;
    if (!Events.OnMessage || !Events.Sink)
        return;
    try {
        Events.Sink->Deliver([&] { Events.OnMessage(this, Task, text, index); });
    } catch (...) {
        // A failing log handler must not end the download.
    }
}

void TTaskThread::FireEvent(int kind)
{
    const TTaskEvents::TTaskEvent* handler = nullptr;
    switch (kind) {
    case 1: handler = &Events.OnThreadStart; break;
    case 2: handler = &Events.OnData; break;
    case 3: handler = &Events.OnThreadEnd; break;
    case 4: handler = &Events.OnTaskEnd; break;
    default: return;
    }
    if (!*handler || !Events.Sink)
        return;
    try {
        Events.Sink->Deliver([&] { (*handler)(this, Task, Index); });
    } catch (const std::exception& e) {
        Log(std::string("DoEvent(): ") + e.what());
    } catch (...) {
        Log("DoEvent(): unknown error");
    }
}

void TTaskThread::Wait(int seconds)
{
    std::unique_lock lock(m_stopMutex);
    m_stopped.wait_for(lock, std::chrono::seconds(seconds), [this] { return Terminated(); });
}

bool TTaskThread::NextError()
{
    ++Errors;
    return Errors > Settings().MaxErrors;
}

// ---- the life of a connection ----

void TTaskThread::WaitForMainAddress()
{
    // The main address names the file: its size decides, so a mirror of another size cannot
    // take the run over just because it answered first. Bounded by the connection time-out.
    if (Index == 0)
        return;
    auto& info = Info();
    std::unique_lock lock(info.RunMutex);
    info.RunChanged.wait_for(lock, std::chrono::seconds(Settings().TimeOut),
                             [&] { return info.MainAnswered.load() || Terminated(); });
}

void TTaskThread::Execute()
{
    if (Index == 0)
        Info().MainAnswered = false;
    FireEvent(1);
    if (Task->Received.load() == 0)
        ClearThreadBytes(Info());
    switch (URLParts.Scheme) {
    case kSchemeFile:
        CopyLocalFile();
        return;
    case kSchemeFtp:
    case kSchemeHttp:
    case kSchemeHttps:
        break;
    default:
        Task->Status = TTaskStatus::Failed;
        SetReason("不支持的协议：" + URLParts.SchemeName);
        return;
    }

    SetupConnection();
    if (!Primary) {
        RunBlocks();
        return;
    }
    if (!ConnectWithRetry())
        return;
    QueryWithRetry();
    if (Terminated())
        return;  // a stop during the probe: the answer (and a redirect in it) is not taken
    if (IsHttpScheme(URLParts.Scheme) && !CheckRedirect())
        return;
    CheckAnswer();
}

void TTaskThread::CopyLocalFile()
{
    const std::string source = URLParts.URLPath;
    int64_t size = LocalFileSize(source);
    if (size >= 0)
        Task->FileSize = size;
    std::string target = MakeLocalFileName(NamePart(source), Settings().DefaultPath, "");
    SetFileNameField(*Task, target);
    if (size >= 0 && CopyFileNoReplace(source, target)) {
        m_localCopied = true;
        Task->Received = size;
        return;
    }
    Task->Status = TTaskStatus::Failed;
    SetReason("任务失败！本地文件拷贝失败");
}

std::unique_ptr<TDownSocket> TTaskThread::MakeConnection(int scheme)
{
    std::unique_ptr<TDownSocket> connection;
    if (scheme == kSchemeFtp)
        connection = std::make_unique<TFtpSocket>();
    else
        connection = std::make_unique<THttpSocket>();
    connection->SetURL(URL);

    if (IsHttpScheme(scheme) && Settings().HttpCheck) {
        connection->ProxyMode = 0;
        connection->SetProxyHost(Settings().HttpHost);
        connection->SetProxyPort(static_cast<uint16_t>(Settings().HttpPort));
        connection->SetProxyUserName(Settings().HttpUserName);
        connection->SetProxyPassword(Settings().HttpPassword);
    } else if (scheme == kSchemeFtp && Settings().FtpCheck) {
        connection->SetProxyHost(Settings().FtpHost);
        connection->SetProxyPort(static_cast<uint16_t>(Settings().FtpPort));
        connection->SetProxyUserName(Settings().FtpUserName);
        connection->SetProxyPassword(Settings().FtpPassword);
        switch (Settings().FtpProxyType) {
        case 1: connection->ProxyMode = 2; break;
        case 2: connection->ProxyMode = 3; break;
        case 3: connection->ProxyMode = 4; break;
        case 4:
            // Through the HTTP proxy's CONNECT tunnel: its address and its login.
            connection->ProxyMode = 5;
            connection->SetProxyHost(Settings().HttpHost);
            connection->SetProxyPort(static_cast<uint16_t>(Settings().HttpPort));
            connection->SetProxyUserName(Settings().HttpUserName);
            connection->SetProxyPassword(Settings().HttpPassword);
            break;
        default: connection->ProxyMode = 1; break;
        }
    }

    // A connection whose range ended where its answer did carries the next range.
    if (auto* http = dynamic_cast<THttpSocket*>(connection.get()))
        http->KeepConnection = true;
    connection->Timeout = Settings().TimeOut * 1000;
    connection->UserAgent = Settings().HttpAgent;
    connection->SetOnLog([this](TDownSocket*, const std::string& text) { Log(text); });
    if (!URLParts.UserName.empty()) {
        connection->SetUserName(URLParts.UserName);
        connection->SetPassword(URLParts.Password);
    } else if ((Task->LoginWithheld.load() & (1u << Site())) == 0) {
        // The task's login belongs to the origin of the address it was given for; an address
        // that a redirect took elsewhere (another host, port or scheme) goes without it.
        connection->SetUserName(Task->UserName.Get());
        connection->SetPassword(Task->Password.Get());
    }
    return connection;
}

void TTaskThread::SetupConnection()
{
    auto connection = MakeConnection(URLParts.Scheme);
    {
        std::scoped_lock lock(m_connectionMutex);
        m_connection = std::move(connection);
    }
    if (Index == 0)
        StartMirrors();
}

void TTaskThread::StartMirrors()
{
    const int threads = std::max(1, static_cast<int>(Task->Threads));
    const int sites = CountSites(*Task);
    for (int i = 1; i < sites; ++i) {
        const int index = i * threads;
        if (index >= kMaxBlocks)
            break;
        StartChild(Task->URLs[i].Get(), index, true);
    }
}

void TTaskThread::StartChild(const std::string& url, int index, bool primary)
{
    auto* thread = new TTaskThread;
    thread->Task = Task;
    thread->SetURL(url);
    thread->Index = index;
    thread->Primary = primary;
    thread->Events = Events;
    if (!thread->Start()) {
        LogAt(index, "线程终止！线程创建失败");
        delete thread;
        return;
    }
    // A stop of the task that went over the thread list before the new thread was listed has
    // stopped this one: pass it on.
    if (Terminated()) {
        Info().ThreadList.ForEach([thread](TTaskThread* listed) {
            if (listed == thread)
                listed->Stop();
        });
    }
}

bool TTaskThread::ConnectWithRetry()
{
    auto& connection = *m_connection;
    if (connection.Connected)
        connection.CloseConnection();
    const bool viaProxy = !connection.ProxyHost.empty();
    std::string label = viaProxy                      ? connection.ProxyHost
                        : !connection.Address.empty() ? connection.Address
                                                      : connection.Host;
    // An IPv6 address shows in brackets before its port: [::1]:8080.
    const int port = viaProxy ? int(connection.ProxyPort) : int(connection.Port);
    Log((viaProxy ? "开始连接代理...[" : "开始连接...[") + HostForHeader(label, port, -1) + "]");

    while (true) {
        // A stop that comes after this check aborts the connect; one that came before it ends
        // the loop here.
        connection.ClearAbort();
        if (Terminated())
            break;
        if (connection.ConnectServer()) {
            Log("连接成功");
            return true;
        }
        if (!connection.TlsError.empty())
            Log(connection.TlsError);
        if (IsFinalTlsFailure(connection)) {
            ++Errors;
            Fail(connection.TlsError);
            return false;
        }
        if (!connection.ProxyError.empty())
            Log(connection.ProxyError);
        if (connection.ProxyError.rfind("代理服务器要求登录", 0) == 0) {
            // The proxy wants a login it was not given: asking again gets the same answer.
            ++Errors;
            Fail(connection.ProxyError);
            return false;
        }
        if (NextError()) {
            Fail(!connection.ProxyError.empty() ? connection.ProxyError
                 : viaProxy                     ? "连接代理错误:" + label
                                                : "连接错误:" + label);
            return false;
        }
        Log(Format("[%d/%d]连接主机,%d秒后重试...", Errors, Settings().MaxErrors, 2));
        Wait(2);
        const int64_t received = Task->Received.load();
        if (received > 0 && received == Task->FileSize.load())
            return false;
    }
    return false;
}

void TTaskThread::QueryWithRetry()
{
    m_probeAnswered = m_connection->QueryFileInfo();
    for (int attempt = 0; attempt < 5 && !Terminated(); ++attempt) {
        if (m_connection->GetReplyCode() != 0 || !RequestFailure(*m_connection, true).empty())
            break;  // an answer, or one that asking again cannot change
        Log("网站没响应或太慢, 重试...");
        m_probeAnswered = ConnectWithRetry() && m_connection->QueryFileInfo();
        if (m_probeAnswered)
            break;
    }
    // A server that refuses the probe's range outright (400, 403) may still give the file
    // whole: asked once more without a range, it then comes in one stream.
    auto* http = dynamic_cast<THttpSocket*>(m_connection.get());
    const int code = m_connection->GetReplyCode();
    if (http != nullptr && !m_probeAnswered && (code == 400 || code == 403) && !Terminated()) {
        Log("服务器拒绝了分块请求，不带 Range 重新询问");
        http->RangedProbe = false;
        m_connection->CloseConnection();
        m_probeAnswered = ConnectWithRetry() && m_connection->QueryFileInfo();
    }
}

bool TTaskThread::CheckRedirect()
{
    const int site = Site();
    const std::string target = m_connection->URL;
    if (Task->URLs[site].Get() == target)
        return true;
    if (site == 0 && Events.Queue && Events.Queue->Find(target)) {
        ++Errors;
        SetReason("重定向:已经存在相同的任务" + target);
        return false;
    }
    const int code = m_connection->GetReplyCode();
    const bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    if (redirect && IsHttpScheme(m_connection->URLParts.Scheme)) {
        ++Errors;
        SetReason("重定向嵌套错误");
        return false;
    }
    if (TDownSocket::OriginOf(URLParts) != TDownSocket::OriginOf(SplitURL(target, kURLDecode)))
        Task->LoginWithheld.fetch_or(static_cast<uint8_t>(1u << site));
    SetURLField(Task->URLs[site], target.substr(0, 512));
    SetURL(Task->URLs[site].Get());
    Log("重定向到：" + URL);

    RenameAfterRedirect();

    if (URLParts.Scheme == kSchemeFtp) {
        auto connection = MakeConnection(kSchemeFtp);
        {
            std::scoped_lock lock(m_connectionMutex);
            m_connection = std::move(connection);
        }
        if (Terminated())
            return false;
        m_connection->CloseConnection();
        if (!ConnectWithRetry())
            return false;
        QueryWithRetry();
    }
    return true;
}

void TTaskThread::RenameAfterRedirect()
{
    // Under the task lock, so that no other address prepares the partial file meanwhile; once
    // that file exists (this run's or a saved one) its name is the task's for good.
    std::scoped_lock lock(Info().Lock);
    // The connection still holds the answer that ended the redirects: a name it gave wins
    // over the new address's.
    const std::string source = NameSource(*m_connection);
    const std::string fileName = Task->FileName.Get();
    if (fileName.empty())
        SetFileNameField(*Task, MakeLocalFileName(source, Settings().DefaultPath, ""));
    else if (!Events.KeepFileName && Info().FileHandle.load() < 0 && !PathExists(fileName + "%"))
        SetFileNameField(*Task, MakeLocalFileName(source, FolderPart(fileName), ""));
}

std::string TTaskThread::NameSource(TDownSocket& connection) const
{
    if (!Events.KeepFileName) {
        if (auto* http = dynamic_cast<THttpSocket*>(&connection);
            http != nullptr && !http->DispositionFileName.empty())
            return http->DispositionFileName;
    }
    return connection.URLParts.URLPath;
}

void TTaskThread::CheckAnswer()
{
    auto& info = Info();
    Task->FileDate = m_connection->FileDate;
    // An empty file answers a range request with 416 and "bytes */0": the probe's success says so.
    const std::string refusal =
        m_probeAnswered ? std::string()
                        : RequestFailure(*m_connection, IsHttpScheme(URLParts.Scheme));
    if (!refusal.empty()) {
        ++Errors;
        Fail(refusal);
        return;
    }
    if (Index == 0)
        info.ModifiedStrong = ModifiedIsStrong(*m_connection);
    // Blocks need a size of at least two bytes: a range ending at byte 0 means an empty entry
    // in the block table, so a file of 0 or 1 bytes comes in one stream.
    const bool resumable = m_connection->CanResume() && m_connection->FileSize >= 2;
    if (resumable) {
        Log("支持断点续传");
        WaitForMainAddress();
        if (info.ResumeMode.load() == TResumeMode::Unknown)
            info.ResumeMode = TResumeMode::Resumable;
        bool prepared;
        {
            std::scoped_lock lock(info.Lock);
            prepared = PrepareFile();
        }
        if (Index == 0)
            info.SetMainAnswered();
        if (prepared)
            RunBlocks();
        if (Index == 0 && info.RangesRefused.load())
            FetchAgainInOneStream();
        return;
    }
    if (Task->Received.load() > 0 && !StartOver()) {
        Fail("不能续传");
        return;
    }
    Log("不支持断点续传");
    StreamWhole();
}

void TTaskThread::StreamWhole()
{
    if (TransferWhole()) {
        SetReason("传送完成");
    } else {
        ++Errors;
        if (Reason().empty())
            Fail("中断响应或登录失败");
    }
}

void TTaskThread::FetchAgainInOneStream()
{
    auto& info = Info();
    // The others were halted by whoever found the ranges refused; their data is of no use to
    // a stream that starts at byte 0.
    info.ThreadList.WaitUntilAtMost(1);
    {
        std::scoped_lock lock(m_stopMutex);
        if (UserStop.load())
            return;
        m_terminated = false;  // halted with the others, for the run to go on in one stream
    }
    {
        std::scoped_lock lock(info.Lock);
        CloseFileHandle(info.FileHandle.exchange(kNoFileHandle));
        ForgetData();
        info.LastFailure.clear();
    }
    m_blockActive = false;
    auto& connection = *m_connection;
    connection.CloseConnection();
    connection.RangeStart = 0;
    connection.RangeEnd = -1;
    connection.IfRange.clear();
    Log("服务器不提供分块数据，改为单线程从头下载");
    StreamWhole();
}

bool TTaskThread::StartOver()
{
    // Data that an earlier single stream left cannot be continued, only fetched again. Data of a
    // block download is kept for a later run that can resume it.
    if (BlocksLaidOut(Task->Blocks))
        return false;
    Log("不能续传，重新开始下载");
    Task->Received = 0;
    ClearThreadBytes(Info());
    return true;
}

bool TTaskThread::OnMainAddress() const
{
    return Site() == 0;
}

int TTaskThread::Site() const
{
    return std::clamp(Index / std::max(1, static_cast<int>(Task->Threads)), 0, kMaxSites - 1);
}

bool IsWeakTag(const std::string& tag)
{
    return tag.rfind("W/", 0) == 0;
}

bool FileChanged(const TTaskInfo& task, const TDownSocket& connection)
{
    // Two strong entity tags decide. Weak ones are the same when their opaque parts are (a
    // server may mark a tag weak while the file is new and strong a second later); weak tags
    // that differ prove nothing, and the modification times decide, as when a tag is missing.
    const std::string tag = task.ETag.GetBytes();
    const std::string& now = connection.ETag;
    if (!tag.empty() && !now.empty()) {
        if (!IsWeakTag(tag) && !IsWeakTag(now))
            return tag != now;
        const auto opaque = [](const std::string& t) { return IsWeakTag(t) ? t.substr(2) : t; };
        if (opaque(tag) == opaque(now))
            return false;
    }
    const std::string modified = task.LastModified.GetBytes();
    return !modified.empty() && !connection.ModifiedText.empty() &&
           modified != connection.ModifiedText;
}

void TTaskThread::RememberVersion(const TDownSocket& connection)
{
    // Only the main address's: a mirror's server names the same file in its own way.
    const bool keep = OnMainAddress();
    const auto fits = [](const std::string& text, std::size_t capacity) {
        return text.size() <= capacity && !HasLineBreak(text);
    };
    Task->ETag.SetBytes(keep && fits(connection.ETag, Task->ETag.kCapacity) ? connection.ETag
                                                                             : std::string());
    Task->LastModified.SetBytes(
        keep && fits(connection.ModifiedText, Task->LastModified.kCapacity)
            ? connection.ModifiedText
            : std::string());
}

void TTaskThread::AbandonRun(bool fileChanged)
{
    auto& info = Info();
    if (fileChanged)
        info.ServerFileChanged = true;
    if (info.DataMismatch.exchange(true))
        return;  // another connection found it first
    Log(fileChanged ? "服务器上的文件已改变" : "数据校验失败: 服务器发送的数据与已下载的不符");
    // Every connection ends; connection 0 then fails the task and forgets its data.
    info.ThreadList.ForEach([this](TTaskThread* thread) {
        if (thread != this)
            thread->Halt();
    });
    Halt();
}

bool TTaskThread::PrepareFile()
{
    auto& info = Info();
    auto& connection = *m_connection;
    if (info.FileHandle.load() >= 0) {
        if (connection.FileSize != Task->FileSize.load()) {
            Fail("不能进行多地址下载：文件大小不等");
            return false;
        }
        info.ResumeMode = TResumeMode::MultiSite;
        StartSiblings();
        return true;
    }
    // Data that a single stream left (a run killed before it could say so) has no block table
    // to resume by: the file is laid out afresh and fetched from its first byte.
    const bool laidOut = BlocksLaidOut(Task->Blocks);
    if (Task->Received.load() > 0 && !laidOut)
        Log("不能续传，重新开始下载");
    if (Task->Received.load() > 0 && laidOut && connection.FileSize != Task->FileSize.load()) {
        Fail("不能进行续传：文件大小不等");
        return false;
    }

    std::string fileName = Task->FileName.Get();
    const bool resume = Task->Received.load() != 0 && laidOut && !fileName.empty() &&
                        PathExists(fileName + "%");
    if (resume && OnMainAddress() && FileChanged(*Task, connection))
        Log("服务器上的文件已改变，重新开始下载");
    else if (resume) {
        if (Task->Received.load() >= Task->FileSize.load() || AllBlocksDone(Task->Blocks)) {
            // Every byte is here: what is left is the final rename, which the end of the run
            // does (or reports why it cannot).
            return false;
        }
        TFileHandle handle = OpenPartialFile(fileName + "%", false);
        if (handle < 0) {
            Fail("文件打开失败: " + fileName + "%");
            return false;
        }
        info.FileHandle = handle;
        info.SyncedAt = SteadyMs();
        StartSiblings();
        return true;
    }

    Task->Received = 0;
    Task->FileSize = connection.FileSize;
    ClearThreadBytes(info);
    ClearOverlapChecks(info);
    RememberVersion(connection);
    if (fileName.empty()) {
        fileName = MakeLocalFileName(NameSource(connection), Settings().DefaultPath,
                                     connection.ContentType);
        SetFileNameField(*Task, fileName);
    } else if (DirectoryExists(fileName)) {
        fileName = MakeLocalFileName(NameSource(connection), WithTrailingSlash(fileName),
                                     connection.ContentType);
        SetFileNameField(*Task, fileName);
    }
    fileName = Task->FileName.Get();
    TFileHandle handle = OpenPartialFile(fileName + "%", true);
    if (handle < 0) {
        Fail("请检查文件名是否正确!" + fileName);
        return false;
    }
    info.FileHandle = handle;
    info.SyncedAt = SteadyMs();
    if (!SizePartialFile(handle, Task->FileSize.load())) {
        Fail(errno == ENOSPC ? "磁盘空间不足: " + fileName
                             : "文件创建失败: SetEndOfFile " + fileName);
        return false;
    }
    SplitBlocks(CountSites(*Task) * std::max(1, static_cast<int>(Task->Threads)),
                Task->FileSize.load(), int64_t(Settings().MinRedownSize) * 1024, Task->Blocks);
    StartSiblings();
    return true;
}

void TTaskThread::StartSiblings()
{
    // A file below the split size is laid out as one range: further connections would only cut
    // it up again, each for a connection of its own and no gain. (A range they would have found
    // left open, as after a change of the setting, is taken up by this one when its own ends.)
    if (Task->FileSize.load() < int64_t(Settings().MinRedownSize) * 1024)
        return;
    const int threads = std::max(1, static_cast<int>(Task->Threads));
    for (int k = 1; k < threads && Index + k < kMaxBlocks; ++k)
        StartChild(URL, Index + k, false);
}

// ---- the end of a connection and of the task ----

void TTaskThread::EndConnection()
{
    auto& info = Info();
    Log("线程终止！" + Reason());
    if (Index == 0)
        info.SetMainAnswered();
    if (m_blockActive)
        DeactivateBlock(info, Index);
    FireEvent(3);
    if (Index == 0) {
        // Connection 0 ends the task only after every connection of the run has ended; it is
        // itself still listed.
        info.ThreadList.WaitUntilAtMost(1);
        try {
            FinishTask();
        } catch (const std::exception& e) {
            ReportError(e);
        }
    }
    {
        std::scoped_lock lock(m_connectionMutex);
        m_connection.reset();
    }
    // Before the thread counts as done: the program may end as soon as the last one is.
    TTlsSession::ThreadDone();
    UnregisterThread(this, info);
    if (Index == 0) {
        // The run lets go of the task: from the handler on the host may free it, so nothing
        // here touches the task after this call.
        TTaskInfo* task = Task;
        auto letGo = [this, task] {
            task->Info->RunActive = false;
            if (Events.OnRunEnded)
                Events.OnRunEnded(task);
        };
        if (Events.Sink)
            Events.Sink->Deliver(letGo);
        else
            letGo();
    }
}

void TTaskThread::ForgetData()
{
    auto& info = Info();
    Task->Received = 0;
    for (TBlockRec& block : Task->Blocks) {
        block.Active = 0;
        block.Start = 0;
        block.End = 0;
    }
    ClearThreadBytes(info);
    ClearOverlapChecks(info);
}

std::string TTaskThread::FailureReason() const
{
    // Connection 0's own words say what went wrong, unless it ended well itself while others
    // failed: then the latest failure of the run does.
    std::string reason = Reason();
    if (!reason.empty() && reason != "传送成功" && reason != "传送完成")
        return reason;
    {
        std::scoped_lock lock(Info().Lock);
        reason = Info().LastFailure;
    }
    return reason.empty() ? std::string("下载未完成") : reason;
}

void TTaskThread::FinishTask()
{
    auto& info = Info();
    {
        std::scoped_lock lock(info.Lock);
        TFileHandle handle = info.FileHandle.exchange(kNoFileHandle);
        if (handle >= 0) {
            if (Settings().WriteThrough)
                (void)SyncFileData(handle);
            SetFileTime(handle, Task->FileDate.load());
            CloseFileHandle(handle);
        }
    }
    info.Transferring = false;
    info.LastReceived = 0;
    NotifyData(true);

    if (info.DataMismatch.load()) {
        // What is on disk cannot be trusted to be one version of the file: the next run
        // fetches it from its first byte.
        {
            std::scoped_lock lock(info.Lock);
            ForgetData();
        }
        Task->Status = TTaskStatus::Failed;
        SetReason(info.ServerFileChanged.load() ? "服务器上的文件已改变" : "数据校验失败");
        Log("任务失败！" + Reason() + "，下次从头下载");
        FireEvent(4);
        return;
    }
    const int64_t received = Task->Received.load();
    // A single stream that ended as the server announced may be empty; blocks count bytes.
    const bool complete = m_localCopied || m_streamDone ||
                          (Task->Status.load() != TTaskStatus::Complete && received > 0 &&
                           received == Task->FileSize.load());
    if (complete) {
        std::string failure;
        if (!m_localCopied)
            failure = FinishPartialFile(*Task);
        if (failure.empty()) {
            Task->Status = TTaskStatus::Complete;
            Log("任务完成！全部线程终止");
        } else {
            Task->Status = TTaskStatus::Failed;
            SetReason(failure);
            Log("任务失败！" + failure);
        }
    } else if (UserStop) {
        Task->Status = TTaskStatus::Stopped;
        Log("任务未完成！用户终止");
    } else {
        Task->Status = TTaskStatus::Failed;
        SetReason(FailureReason());
        Log("任务失败！" + Reason());
    }
    FireEvent(4);
}
