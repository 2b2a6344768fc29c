#include "cli/console_runner.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

#include "engine/job_saver.h"
#include "engine/task_runtime.h"
#include "engine/task_snapshot.h"
#include "engine/task_thread.h"
#include "settings/config.h"
#include "platform/file_ops.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;

// How often the run looks at its tasks, and the shortest time between two saves of one task's
// job file (a kill loses at most what arrived since the last save).
constexpr auto kLoopStep = std::chrono::milliseconds(50);
constexpr int64_t kSaveIntervalMs = 100;
constexpr int64_t kStopWaitMs = 60000;

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string JobPathOf(const TTaskInfo& task)
{
    std::string fileName = task.FileName.Get();
    return fileName.empty() ? std::string() : fileName + ".job";
}

std::string DisplayName(const TTaskInfo& task)
{
    std::string name = task.FileName.Get();
    if (name.empty())
        name = task.URLs[0].Get();
    auto slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// A path as the folder that holds it resolves (links and "..") followed by its own last part,
// which is not resolved: a link there is the file itself, not where it points.
fs::path ResolvedPath(const fs::path& path)
{
    std::error_code ec;
    fs::path folder = fs::weakly_canonical(fs::absolute(path, ec).parent_path(), ec);
    return ec ? fs::path() : folder / path.filename();
}

// Why the job file `jobPath`, which belongs to the file `target`, cannot resume the download of
// `url` into that file; empty when it can, and `record` then holds its task. A job file is
// trusted only with what this command says anyway: its record must name `target` and the
// command's address (the main address, or after a redirect the comment, where the address of
// the command line is kept). `concerns` is set when the record names the command's address.
std::string CheckJob(const fs::path& jobPath, const fs::path& target, const std::string& url,
                     TTaskInfo& record, bool& concerns)
{
    TTaskMgr job;
    if (!job.LoadFromFile(jobPath.string()) || job.Count() != 1)
        return "it does not hold one whole task record";
    const TTaskInfo* task = job.Items(0);
    concerns = concerns || task->URLs[0].Get() == url || task->Comment.Get() == url;
    if (task->URLs[0].Get() != url && task->Comment.Get() != url)
        return "it is for another address (" + task->URLs[0].Get() + ")";
    const std::string fileName = task->FileName.Get();
    const fs::path named = ResolvedPath(fileName);
    if (fileName.empty() || named.empty() || named != ResolvedPath(target))
        return "it names another file (" + fileName + ")";
    if (task->Status.load() == TTaskStatus::Complete)
        return "its download is complete";
    record = *task;
    return {};
}

// The job file of the file being written: `output` + ".job", for a download named by -o.
bool UseOutputJob(const std::string& output, const std::string& url, TTaskInfo& record,
                  TProgressView& view)
{
    const fs::path jobPath = output + ".job";
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(jobPath, ec)))
        return false;
    bool concerns = true;
    const std::string why = CheckJob(jobPath, output, url, record, concerns);
    if (why.empty())
        return true;
    view.Message("quillmoth-get: " + jobPath.string() + ": not used, " + why +
                 "; this run replaces it");
    return false;
}

// A job file in `folder` left by an earlier run for `url`, whose file is not known before the
// server answers (the address or a redirect names it): each "<file>.job" there is looked at as
// the job file of "<file>". The job files of other downloads are passed over in silence; one
// that names the command's address but cannot be used is left alone with a message.
bool FindJob(const std::string& folder, const std::string& url, TTaskInfo& record,
             std::string& jobFile, TProgressView& view)
{
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        std::error_code statEc;
        if (path.extension() != ".job" || !it->is_regular_file(statEc) ||
            it->file_size(statEc) != static_cast<uintmax_t>(kTaskInfoSize))
            continue;
        bool concerns = false;
        const std::string why =
            CheckJob(path, path.parent_path() / path.stem(), url, record, concerns);
        if (why.empty()) {
            jobFile = path.string();
            return true;
        }
        if (concerns)
            view.Message("quillmoth-get: " + path.string() + ": not used, " + why);
    }
    return false;
}

} // namespace

TConsoleRunner::TConsoleRunner(const TCliOptions& options) : m_options(options)
{
    m_view.SetQuiet(options.Quiet);
}

TConsoleRunner::~TConsoleRunner()
{
    StopAll();
}

bool TConsoleRunner::PrepareTasks()
{
    std::error_code ec;
    std::string folder = fs::current_path(ec).string();
    std::string fixedName;
    if (!m_options.Output.empty()) {
        fs::path output = fs::absolute(m_options.Output, ec);
        if (fs::is_directory(output, ec)) {
            folder = output.string();
        } else if (m_options.Tasks.size() > 1) {
            m_view.Message("quillmoth-get: -o must name an existing folder for several tasks");
            return false;
        } else {
            fixedName = output.string();
            folder = output.parent_path().string();
        }
    }
    Config.DefaultPath = WithTrailingSlash(folder);
    m_scheduler.KeepFileNames = !fixedName.empty();

    for (const auto& cliTask : m_options.Tasks) {
        const std::string& url = cliTask.URLs.front();
        TTaskInfo record;
        std::string jobFile = fixedName.empty() ? std::string() : fixedName + ".job";
        const bool resumed = fixedName.empty() ? FindJob(folder, url, record, jobFile, m_view)
                                               : UseOutputJob(fixedName, url, record, m_view);
        if (resumed) {
            // Only what the command says is followed: its address (a redirect is asked for
            // again) and the file that owns the job file.
            SetURLField(record.URLs[0], url);
            record.Comment.Set(url);
            SetFileNameField(record, jobFile.substr(0, jobFile.size() - 4));
        }
        if (!resumed) {
            InitTask(record);
            SetURLField(record.URLs[0], url);
            record.Comment.Set(url);
            if (!fixedName.empty())
                SetFileNameField(record, fixedName);
            if (!m_options.UserName.empty()) {
                record.UserName.Set(m_options.UserName);
                record.Password.Set(m_options.Password);
            }
        } else if (record.Received.load() >= record.FileSize.load()) {
            // Saved as all there but never finished, or data of a size never learned (a
            // single stream, which cannot be continued): fetch it again.
            record.Received = 0;
        }
        // The mirrors are the ones of this command line, also for a resumed task.
        for (size_t i = 1; i < kMaxSites; ++i)
            SetURLField(record.URLs[i], i < cliTask.URLs.size() ? cliTask.URLs[i] : std::string());
        record.Threads = m_options.Threads;
        if (CountSites(record) * record.Threads > kMaxBlocks)
            record.Threads = kMaxBlocks / CountSites(record);
        TTaskInfo* task = m_queue.Add(record);
        if (!task) {
            m_view.Message("quillmoth-get: " + url + ": listed twice, fetched once");
            continue;
        }
        // -o names the file: one that exists is replaced once the download is complete.
        task->Info->ReplaceFileAtFinish = !fixedName.empty();
        m_states[task].SavedReceived = resumed ? task->Received.load() : -1;
        m_states[task].JobPath = jobFile;
        if (resumed && !m_options.Quiet)
            m_view.Message("quillmoth-get: resuming " + DisplayName(*task));
    }
    return m_queue.Count() > 0;
}

// Runs synchronised, in connection 0's thread, after the task's last connection has ended (or
// in the runner's own thread when the run could not start).
void TConsoleRunner::TaskEnded(TTaskInfo* task, const std::string& reason)
{
    auto& state = m_states[task];
    state.Ended = true;
    state.Reason = reason;
    // The job file is the one of the name the file had while it was written: a complete file
    // may have been given another name at the end.
    if (state.JobPath.empty())
        state.JobPath = JobPathOf(*task);
    const std::string jobPath = state.JobPath;
    const TTaskStatus status = task->Status.load();
    if (status == TTaskStatus::Complete) {
        // In order after the saves of it still pending, which would bring it back.
        if (!jobPath.empty())
            m_saver.RequestRemove(jobPath);
        if (!m_options.Quiet)
            m_view.Message("quillmoth-get: " + task->FileName.Get() + ": complete");
    } else {
        if (!jobPath.empty() && (task->Received.load() > 0 || fs::exists(jobPath)))
            RequestTaskJobSave(m_saver, *task, jobPath);
        if (status == TTaskStatus::Failed)
            m_view.Message("quillmoth-get: " + task->URLs[0].Get() + ": " + state.Reason);
    }
}

void TConsoleRunner::SaveQueue()
{
    SaveProgress(true);
}

void TConsoleRunner::PostTaskDone(TTaskInfo*)
{
    // The console keeps no completed list: the job file went when the task ended.
}

void TConsoleRunner::RunEnded(TTaskInfo*)
{
    std::scoped_lock lock(m_wakeMutex);
    m_wake.notify_all();
}

void TConsoleRunner::SaveProgress(bool force)
{
    const int64_t now = NowMs();
    for (int i = 0; i < m_queue.Count(); ++i) {
        TTaskInfo* task = m_queue.Items(i);
        auto& state = m_states[task];
        if (task->Status.load() != TTaskStatus::Running || !task->Info ||
            task->Info->FileHandle.load() < 0)
            continue;
        const int64_t received = task->Received.load();
        if (received == state.SavedReceived)
            continue;
        if (!force && now - state.SavedAtMs < kSaveIntervalMs)
            continue;
        if (state.JobPath.empty())
            state.JobPath = JobPathOf(*task);
        const std::string jobPath = state.JobPath;
        if (jobPath.empty())
            continue;
        // The image is taken here; the saver thread flushes the data and writes the file.
        RequestTaskJobSave(m_saver, *task, jobPath);
        state.SavedReceived = received;
        state.SavedAtMs = now;
    }
}

void TConsoleRunner::Ticked(int64_t, int)
{
    std::vector<TProgressLine> lines;
    for (int i = 0; i < m_queue.Count(); ++i) {
        TTaskInfo* task = m_queue.Items(i);
        if (task->Status.load() != TTaskStatus::Running)
            continue;
        TProgressLine line;
        line.Name = DisplayName(*task);
        line.Received = task->Received.load();
        line.FileSize = task->FileSize.load();
        line.Speed = task->Info->Speed.load();
        line.Connections = task->Info->ThreadList.Count();
        lines.push_back(line);
    }
    m_view.Draw(lines);
}

void TConsoleRunner::StopAll()
{
    {
        std::scoped_lock lock(m_sink.Mutex());
        m_stopped = true;
        m_scheduler.StopAll(true);
    }
    (void)m_scheduler.WaitRunsEnded(kStopWaitMs);
}

void TConsoleRunner::WaitWorkersGone() const
{
    // The last connection of a run still unwinds for a moment after it let go of its task.
    const int64_t until = NowMs() + kStopWaitMs;
    while (TTaskThread::LiveWorkers.load() > 0 && NowMs() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int TConsoleRunner::ExitStatus() const
{
    if (m_stopped)
        return 130;
    for (int i = 0; i < m_queue.Count(); ++i)
        if (m_queue.Items(i)->Status.load() != TTaskStatus::Complete)
            return 1;
    return 0;
}

int TConsoleRunner::Run()
{
    Config.TimeOut = m_options.TimeOut > 0 ? m_options.TimeOut : Config.TimeOut;
    if (m_options.Retries >= 0)
        Config.MaxErrors = m_options.Retries;
    Config.WriteThrough = m_options.WriteThrough;
    Config.MaxTasks = m_options.MaxTasks;
    Config.UseAutoDial = false;
    Config.CheckVirus = false;
    Config.FinishSound = false;
    if (!m_options.HttpProxy.empty()) {
        Config.HttpCheck = SplitHostPort(m_options.HttpProxy, Config.HttpHost, Config.HttpPort);
        Config.HttpUserName = m_options.ProxyUserName;
        Config.HttpPassword = m_options.ProxyPassword;
    }
    if (!m_options.FtpProxy.empty()) {
        Config.FtpCheck = SplitHostPort(m_options.FtpProxy, Config.FtpHost, Config.FtpPort);
        Config.FtpUserName = m_options.ProxyUserName;
        Config.FtpPassword = m_options.ProxyPassword;
        Config.FtpProxyType = m_options.FtpProxyType;
    }
    Config.LimitSpeed = m_options.MaxSpeed > 0;
    if (m_options.MaxSpeed > 0)
        Config.MaxSpeed = static_cast<int>(std::min<int64_t>(m_options.MaxSpeed, INT32_MAX));
    m_scheduler.Meter.LimitSpeed = Config.LimitSpeed;
    m_scheduler.Meter.MaxSpeed = Config.MaxSpeed;
    m_scheduler.Meter.AutoSaveBytes = int64_t(Config.AutoSave) * 1024;

    if (!PrepareTasks())
        return 2;
    {
        std::scoped_lock lock(m_sink.Mutex());
        for (int i = 0; i < m_queue.Count(); ++i)
            (void)m_scheduler.StartOrQueueTask(m_queue.Items(i));
    }

    int64_t nextTick = NowMs() + 1000;
    while (true) {
        {
            // Woken by the end of a run; otherwise the job files are looked at every step.
            std::unique_lock lock(m_wakeMutex);
            m_wake.wait_for(lock, kLoopStep);
        }
        if (m_stopRequested) {
            StopAll();
            std::scoped_lock lock(m_sink.Mutex());
            SaveProgress(true);
            break;
        }
        std::scoped_lock lock(m_sink.Mutex());
        SaveProgress(false);
        if (NowMs() >= nextTick) {
            nextTick += 1000;
            m_scheduler.Tick();
        }
        if (m_queue.CountActive() == 0 && m_scheduler.RunsInProgress() == 0)
            break;
    }
    WaitWorkersGone();
    if (!m_saver.WaitIdle(std::chrono::milliseconds(kStopWaitMs)) || m_saver.FailureCount() > 0)
        m_view.Message("quillmoth-get: job file not saved: " + m_saver.LastFailure());
    m_view.Finish();
    const int status = ExitStatus();
    if (status == 130)
        m_view.Message("quillmoth-get: stopped; run the same command again to resume");
    return status;
}
