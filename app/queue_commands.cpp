/*
 * Runs the queue's commands against the shared task lists, the scheduler and the add dialog. Adds
 * that come from outside are stored in a deque and drained one per queued call on the event loop,
 * then go through AddTask like the dialog's own adds. A successful add places the task, may start
 * it, saves the queue and emits Changed. Start, stop, edit and delete act on the queue pane's
 * selection or current row, refuse or ask about running tasks, and refresh or save afterwards.
 */
#include "app/queue_commands.h"

#include <filesystem>
#include <system_error>

#include "app/detail_pane.h"
#include "app/task_list_pane.h"
#include "app/task_lists.h"
#include "controls/prompter.h"
#include "controls/utf8_text.h"
#include "engine/scheduler.h"
#include "engine/task_runtime.h"
#include "intake/add_form.h"
#include "intake/folder_chooser.h"
#include "net/url.h"
#include "platform/paths.h"
#include "settings/config.h"

namespace {

const QString kTitle = QStringLiteral("QuillMoth");

// Accepts null; a waiting task does not count as running.
bool IsRunning(const TTaskInfo* task)
{
    return task && task->Status.load() == TTaskStatus::Running;
}

}  // namespace

TQueueCommands::TQueueCommands(TTaskLists& lists, TScheduler& scheduler, TFormAdd& form,
                               QWidget* window)
    : QObject(window), m_lists(lists), m_scheduler(scheduler), m_form(form), m_window(window)
{
}

// ---- adding ----

bool TQueueCommands::AddUrl(const QString& url, const QString& comment, int mode,
                            const QString& referer)
{
    // With the dialog open, the address joins it and nothing is queued here.
    if (m_form.IsShowing())
        return m_form.AddAddress(url);
    auto record = std::make_unique<TTaskInfo>();
    InitTask(*record);
    // Address and referer are cut to 512 characters and the comment to 1024; an empty referer
    // becomes "/".
    SetURLField(record->URLs[0], Std(url.left(512)));
    record->Comment.Set(Std(comment.left(1024)));
    record->Referer.Set(referer.isEmpty() ? std::string("/") : Std(referer.left(512)));
    // Checked now, before the queued add runs; the queue's own check in AddTask can still refuse
    // the record later.
    const bool fresh = m_lists.Queue.Find(record->URLs[0].Get()) == nullptr;
    // Every request keeps its own record until the event loop adds it.
    m_pendingAdds.push_back({std::move(record), mode});
    // One queued call per request, each taking the front record, so three quick calls make three
    // adds in arrival order.
    QMetaObject::invokeMethod(this, [this] { RunPendingAdd(); }, Qt::QueuedConnection);
    return fresh;
}

void TQueueCommands::RunPendingAdd()
{
    // After DropPendingAdds the remaining calls do nothing, and their records stay in the deque.
    if (m_pendingAdds.empty() || m_closing)
        return;
    TPendingAdd add = std::move(m_pendingAdds.front());
    m_pendingAdds.pop_front();
    // Mode 1 always shows the dialog, mode 0 only when QuickAdd is off; mode 2 and any other value
    // add without it.
    const bool dialog = add.Mode == kAddWithDialog || (add.Mode == kAddAsSet && !Config.QuickAdd);
    (void)AddTask(*add.Record, dialog);
}

bool TQueueCommands::AddTask(TTaskInfo record, bool showDialog)
{
    // Cancelling the dialog leaves the queue untouched.
    if (showDialog && !m_form.EditTask(record))
        return false;
    TTaskInfo* task = m_lists.Queue.Add(record);
    // A null result means the queue refused the record: with the dialog the user is told,
    // otherwise there is only a beep.
    if (!task) {
        const QString url = Utf8(record.URLs[0].Get());
        if (showDialog)
            ShowMessage(m_window, kTitle,
                        QStringLiteral("不能添加任务，因为已存在相同的任务！\r\r") + url,
                        TPromptIcon::Error);
        else
            Prompter().Beep();
        return false;
    }
    Place(task);
    if (Config.SoundAdd && PlaySound)
        PlaySound("Add.wav");
    m_lists.QueuePane->Select(task);
    // With DownNow the new task starts, or waits for a slot, at once.
    if (Config.DownNow)
        (void)m_scheduler.StartOrQueueTask(task);
    // A new task is on the disk at once, not only at the next save.
    m_lists.Save(m_lists.Queue);
    emit Changed();
    return true;
}

void TQueueCommands::Place(TTaskInfo* task)
{
    // A failure to create the folder is swallowed by ec; the file name is still built under it.
    std::error_code ec;
    if (!DirectoryExists(Config.DefaultPath))
        std::filesystem::create_directory(Config.DefaultPath, ec);
    // Only a task without a file name gets one, derived from its first address in the default
    // folder, so a name set in the dialog stays.
    if (task->FileName.IsEmpty())
        SetFileNameField(*task, MakeLocalFileName(URLNameSource(task->URLs[0].Get()),
                                                  WithTrailingSlash(Config.DefaultPath), ""));
    m_lists.QueuePane->Model().Refresh(task);
}

int TQueueCommands::AddTasks(const QStringList& list)
{
    // At least the page and one address with its description: three elements.
    if (list.size() <= 2)
        return 0;
    if (!DirectoryExists(Config.DefaultPath)) {
        ShowMessage(m_window, kTitle, QStringLiteral("默认保存文件不存在，请重新设置..."),
                    TPromptIcon::Warning);
        std::string folder = Config.DefaultPath;
        if (ChooseFolder(m_window, folder, true) && !folder.empty())
            Config.DefaultPath = WithTrailingSlash(folder);
    }
    int added = 0;
    // Pairs start at 1: with six elements i takes 1 and 3, and the lone element 5 is ignored.
    for (qsizetype i = 1; i + 1 < list.size(); i += 2) {
        TTaskInfo record;
        InitTask(record);
        // Every link gets the page it came from as its referer.
        record.Referer.Set(Std(list[0].left(512)));
        SetURLField(record.URLs[0], Std(list[i].left(512)));
        record.Comment.Set(Std(list[i + 1].left(1024)));
        TTaskInfo* task = m_lists.Queue.Add(record);
        if (task == nullptr)
            continue;  // already queued
        Place(task);
        if (Config.DownNow)
            (void)m_scheduler.StartOrQueueTask(task);
        ++added;
    }
    // Saving and Changed happen once for the batch, and only when something was added.
    if (added > 0) {
        m_lists.Save(m_lists.Queue);
        emit Changed();
    }
    return added;
}

void TQueueCommands::Add()
{
    TTaskInfo record;
    InitTask(record);
    (void)AddTask(record, true);
}

// ---- starting and stopping ----

void TQueueCommands::Start()
{
    for (TTaskInfo* task : m_lists.QueuePane->SelectedTasks()) {
        const TTaskStatus status = task->Status.load();
        // Running and waiting tasks are left alone; any other status is started or queued.
        if (status != TTaskStatus::Running && status != TTaskStatus::Waiting)
            (void)m_scheduler.StartOrQueueTask(task);
    }
    emit Changed();
}

void TQueueCommands::Stop()
{
    const std::vector<TTaskInfo*> tasks = m_lists.QueuePane->SelectedTasks();
    // One question covers the whole selection. It is asked at the first running single-stream
    // task, and a No stops none of the tasks.
    for (TTaskInfo* task : tasks) {
        if (IsRunning(task) && task->Info->ResumeMode.load() == TResumeMode::SingleStream) {
            if (!AskYes(m_window, kTitle,
                        QStringLiteral("有些下载任务不支持续传，如果停止则将会重新下载，确实要停止吗？"),
                        TPromptIcon::Warning))
                return;
            break;
        }
    }
    for (TTaskInfo* task : tasks)
        m_scheduler.StopTask(task);
    emit Changed();
}

void TQueueCommands::StartAll()
{
    for (int i = 0; i < m_lists.Queue.Count(); ++i) {
        TTaskInfo* task = m_lists.Queue.Items(i);
        const TTaskStatus status = task->Status.load();
        // Unlike Start, waiting tasks are handed to the scheduler again and completed ones are
        // skipped.
        if (status != TTaskStatus::Running && status != TTaskStatus::Complete)
            (void)m_scheduler.StartOrQueueTask(task);
    }
    emit Changed();
}

void TQueueCommands::StopAll()
{
    // Not counted as asked for: the end of the queue is announced as after a natural end.
    m_scheduler.StopAll(false);
    emit Changed();
}

void TQueueCommands::Restart()
{
    TTaskInfo* task = m_lists.QueuePane->CurrentTask();
    // Only the current row, and only while it is not running.
    if (!task || IsRunning(task))
        return;
    if (AskOk(m_window, kTitle,
              QStringLiteral("警告：这将会清除选择任务的下载数据  \r\r确实要继续吗？")))
        RestartTask(task);
}

void TQueueCommands::RestartTask(TTaskInfo* task)
{
    // The counters and the partial file are cleared before the start, so the run begins at zero.
    task->Received = 0;
    task->Seconds = 0;
    RemoveFileQuietly(task->FileName.Get());
    (void)m_scheduler.StartOrQueueTask(task);
    m_lists.QueuePane->Model().Refresh(task);
    m_lists.Save(m_lists.Queue);
    emit Changed();
}

// ---- editing ----

void TQueueCommands::Edit()
{
    TTaskInfo* task = m_lists.QueuePane->CurrentTask();
    if (!task || IsRunning(task))
        return;
    // The dialog edits a copy: a run that starts meanwhile (a waiting task given a slot) keeps
    // its status, counters and blocks whatever the dialog ends with.
    TTaskInfo copy = *task;
    if (!m_form.EditTask(copy))
        return;
    // The pointer is checked against the queue again because the dialog ran the event loop.
    if (m_lists.Queue.IndexOf(task) < 0)
        return;  // finished and moved, or deleted, while the dialog was open
    // A run that began while the dialog was open discards the edits instead of changing a task in
    // use.
    if (IsRunning(task) || TTaskMgr::IsTaskInUse(*task)) {
        ShowMessage(m_window, kTitle,
                    QStringLiteral("任务已经开始下载，所作的修改没有保存。\r\r请先停止任务再修改。"),
                    TPromptIcon::Information);
        return;
    }
    const std::string url = copy.URLs[0].Get();
    // A changed first address must not match another queued task; an unchanged one would match the
    // task itself and is allowed.
    if (url != task->URLs[0].Get() && m_lists.Queue.Find(url)) {
        ShowMessage(m_window, kTitle,
                    QStringLiteral("不能添加任务，因为已存在相同的任务！\r\r") + Utf8(url),
                    TPromptIcon::Error);
        return;
    }
    for (int i = 0; i < kMaxSites; ++i) {
        // For site 2, a changed address clears bit 2 of LoginWithheld (mask ~0b100) before the
        // address is copied over.
        const auto site = static_cast<size_t>(i);
        // An address the user changed is his again: its login goes with it.
        if (task->URLs[site].Get() != copy.URLs[site].Get())
            task->LoginWithheld.fetch_and(static_cast<uint8_t>(~(1u << i)));
        task->URLs[site] = copy.URLs[site];
    }
    // Only these fields are copied back; status, counters and blocks stay as the task has them.
    task->Threads = copy.Threads;
    task->Referer = copy.Referer;
    task->Comment = copy.Comment;
    task->FileName = copy.FileName;
    task->UserName = copy.UserName;
    task->Password = copy.Password;
    m_lists.QueuePane->Model().Refresh(task);
    m_lists.Details->ShowTask(task);
    m_lists.Save(m_lists.Queue);
}

// ---- deleting ----

void TQueueCommands::Delete()
{
    const std::vector<TTaskInfo*> tasks = m_lists.QueuePane->SelectedTasks();
    if (tasks.empty())
        return;
    // Any running task in the selection blocks the whole delete before the question is asked.
    for (TTaskInfo* task : tasks) {
        if (IsRunning(task)) {
            ShowMessage(m_window, kTitle, QStringLiteral("请先停止下载任务，才能删除 "),
                        TPromptIcon::Error);
            return;
        }
    }
    if (!AskYes(m_window, kTitle,
                QStringLiteral("警告：此操作将会清除已下载的数据 \r\r确实要删除下载任务吗？")))
        return;
    // Removed from the last selected to the first. The status is checked again because a task may
    // have started while the question was open.
    for (auto it = tasks.rbegin(); it != tasks.rend(); ++it)
        if (!IsRunning(*it))
            m_lists.Remove(m_lists.Queue, *it, false);
    emit Changed();
}

// ---- a double click ----

void TQueueCommands::Activate(TTaskInfo* task)
{
    if (!task)
        return;
    // Stop and Start act on the pane's whole selection, not on `task` alone; a completed task asks
    // for the open command instead.
    switch (task->Status.load()) {
    case TTaskStatus::Waiting:
    case TTaskStatus::Running:
        Stop();
        break;
    case TTaskStatus::Complete:
        emit OpenRequested();
        break;
    default:
        Start();
        break;
    }
}
