// The commands of the main window that act on tasks, and the roads by which new tasks arrive.
#include "app/main_window.h"

#include <filesystem>
#include <system_error>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QMenu>
#include <QTreeWidget>
#include <QUrl>

#include "app/connection_log.h"
#include "controls/clock_panel.h"
#include "controls/prompter.h"
#include "engine/task_runtime.h"
#include "intake/add_form.h"
#include "net/url.h"
#include "platform/paths.h"
#include "settings/config.h"

namespace {

namespace fs = std::filesystem;

// Used as the caption of every message box these commands show.
const QString kTitle = QStringLiteral("QuillMoth");

QString Utf8(const std::string& text)
{
    // The explicit size keeps any bytes after an embedded NUL, which a plain C-string conversion
    // would drop.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string Std(const QString& text)
{
    return text.toUtf8().toStdString();
}

void RemoveFile(const std::string& path)
{
    // The error_code overload of remove reports failure without throwing. An empty path is
    // skipped.
    std::error_code ec;
    if (!path.empty())
        fs::remove(path, ec);  // a file that cannot be deleted is left
}

// A number with one decimal and grouped thousands: 3.0, 1,234.5.
QString OneDecimal(double value)
{
    // Worked example for 1234.5: the text is "1234.5" with the dot at 4, so i starts at 1 and a
    // comma goes in there, giving "1,234.5". For -1234.5 the dot is at 5 and i starts at 2, giving
    // "-1,234.5". Inserting from the right keeps the earlier positions valid.
    QString text = QString::number(value, 'f', 1);
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    const qsizetype digitsStart = text.startsWith(QLatin1Char('-')) ? 1 : 0;
    for (qsizetype i = dot - 3; i > digitsStart; i -= 3)
        text.insert(i, QLatin1Char(','));
    return text;
}

// The rows of `list` that are selected, from the last to the first.
QList<QTreeWidgetItem*> SelectedRowsLastFirst(QTreeWidget* list)
{
    QList<QTreeWidgetItem*> rows;
    // Rows are gathered bottom-up, so a caller that deletes them in this order never shifts the
    // index of a row still to come. Hidden rows are left out; these are the ones awaiting a
    // deferred removal.
    for (int i = list->topLevelItemCount() - 1; i >= 0; --i)
        if (QTreeWidgetItem* row = list->topLevelItem(i); row->isSelected() && !row->isHidden())
            rows << row;
    return rows;
}

// Whether Shift is held down at this moment.
bool ShiftHeld()
{
    // queryKeyboardModifiers reads the keyboard's state now rather than at the last input event,
    // so Shift counts however the action was triggered.
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
}

bool IsRunning(const TTaskInfo* task)
{
    // A null task counts as not running.
    return task && task->Status.load() == TTaskStatus::Running;
}

} // namespace

// ---- wiring ----

void TQuillMothForm::WireActions()
{
    // Each action is looked up by object name, connected to its handler, and enabled once it has
    // one.
    const auto wire = [this](const char* name, auto handler) {
        QAction* action = m_ui.Action(name);
        connect(action, &QAction::triggered, this, handler);
        action->setEnabled(true);
    };
    wire("TaskAddAction", [this] { TaskAdd(); });
    wire("TaskStartAction", [this] { TaskStart(); });
    wire("TaskStopAction", [this] { TaskStop(); });
    wire("TaskStartAllAction", [this] { TaskStartAll(); });
    wire("TaskStopAllAction", [this] { TaskStopAll(); });
    wire("TaskReStartAction", [this] { TaskRestart(); });
    wire("TaskEditAction", [this] { TaskEdit(); });
    // Both delete actions pass whether Shift is held. In the completed list this also deletes the
    // finished files.
    wire("TaskDeleteAction", [this] { TaskDelete(ShiftHeld()); });
    wire("EditDeleteAction", [this] { TaskDelete(ShiftHeld()); });
    wire("TaskRunAction", [this] { TaskRun(); });
    wire("TaskOpenAction", [this] { TaskRun(); });
    wire("TaskRestoreAction", [this] { TaskRestore(); });
    wire("TaskClearAllAction", [this] { TaskClearAll(ShiftHeld()); });
    wire("TaskLogAction", [this] { ExportConnectionLog(); });
    wire("FileCopyURLAction", [this] { CopyURL(); });
    wire("EditSelectAllAction", [this] { SelectAll(false); });
    wire("EditUnSelectAction", [this] { SelectAll(true); });
    wire("FileExitAction", [this] { emit ExitRequested(); });

    // The toggles flip their settings; the check marks show them.
    const auto toggle = [this](const char* name, bool TConfig::*setting) {
        QAction* action = m_ui.Action(name);
        action->setChecked(Config.*setting);
        connect(action, &QAction::toggled, this, [setting](bool on) { Config.*setting = on; });
        action->setEnabled(true);
    };
    toggle("ToolsQuickAddAction", &TConfig::QuickAdd);
    toggle("ToolsDownNowAction", &TConfig::DownNow);
    toggle("ToolsUseClipBoardAction", &TConfig::UseClipBoard);
    toggle("ToolsAutoHangUpAction", &TConfig::AutoHangUp);
    // The speed limit gets only its check mark here: its own handler below must also update the
    // scheduler's meter and the caption.
    m_ui.Action("ToolsLimitSpeedAction")->setChecked(Config.LimitSpeed);
    for (QAction* item : m_ui.ChartTypeGroup->actions()) {
        item->setChecked(item->data().toInt() == Config.ChartType);
        item->setEnabled(true);
        connect(item, &QAction::triggered, this, [this, item] {
            Config.ChartType = item->data().toInt();
            m_clock->SetDisplay(static_cast<TqmClockPanel::TDisplay>(Config.ChartType));
        });
    }
    // The speed limit: the menu item switches it on and off (its value is an option).
    QAction* limit = m_ui.Action("ToolsLimitSpeedAction");
    limit->setEnabled(true);
    connect(limit, &QAction::toggled, this, [this](bool on) {
        Config.LimitSpeed = on;
        // The meter gets the new state at once, so the limit takes effect without waiting for a
        // reload of the settings.
        m_scheduler.Meter.LimitSpeed = on;
        UpdateSpeedLimitCaption();
    });
    // Called once at wiring time, so the caption shows the current MaxSpeed before any toggle.
    UpdateSpeedLimitCaption();
    // The dialog writes some of the toggled settings itself: show them again when it closes.
    connect(m_formAdd, &QDialog::finished, this, [this] {
        m_ui.Action("ToolsQuickAddAction")->setChecked(Config.QuickAdd);
        m_ui.Action("ToolsDownNowAction")->setChecked(Config.DownNow);
    });

    connect(m_ui.DownTree, &QTreeWidget::currentItemChanged, this, [this] { TreeNodeChanged(); });
    for (QTreeWidget* list : {m_ui.ListViewDown, m_ui.ListViewRecycle}) {
        // CommitComment runs before the new selection is shown, and the action states follow the
        // selection only after both.
        connect(list, &QTreeWidget::itemSelectionChanged, this, [this, list] {
            CommitComment();
            ShowSelectedTask(list);
            UpdateActionStates();
        });
        connect(list, &QTreeWidget::itemDoubleClicked, this,
                [this](QTreeWidgetItem* row) { RowDoubleClicked(row); });
    }
    connect(m_ui.ListViewDown, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
        // The signal gives a position in viewport coordinates, and popup needs a global one.
        m_ui.PopupMenuDown->popup(m_ui.ListViewDown->viewport()->mapToGlobal(at));
    });
    connect(m_ui.ListViewRecycle, &QWidget::customContextMenuRequested, this, [this](QPoint at) {
        m_ui.PopupMenuRecycle->popup(m_ui.ListViewRecycle->viewport()->mapToGlobal(at));
    });
}

void TQuillMothForm::UpdateActionStates()
{
    TTaskInfo* down = SelectedTask(m_ui.ListViewDown);
    TTaskInfo* done = SelectedTask(m_ui.ListViewRecycle);
    const bool downShown = m_viewMode == TViewMode::Down;
    // Edit and restart only while the selected task does not run.
    m_ui.Action("TaskEditAction")->setEnabled(downShown && down && !IsRunning(down));
    m_ui.Action("TaskReStartAction")->setEnabled(downShown && down && !IsRunning(down));
    // In the download view only a selected task that is not running can be deleted. In the
    // completed view any selected task can.
    const bool canDelete = (downShown && down && !IsRunning(down)) ||
                           (m_viewMode == TViewMode::Recycle && done);
    m_ui.Action("TaskDeleteAction")->setEnabled(canDelete);
    m_ui.Action("EditDeleteAction")->setEnabled(canDelete);
}

void TQuillMothForm::UpdateSpeedLimitCaption()
{
    m_ui.Action("ToolsLimitSpeedAction")
        ->setText(QStringLiteral("速度限制(&S) %1K").arg(OneDecimal(Config.MaxSpeed / 1024.0)));
}

// ---- adding ----

bool TQuillMothForm::AddUrl(const QString& url, const QString& comment, int mode,
                            const QString& referer)
{
    // While the add dialog is open, the address goes into it instead of into a new record, and the
    // dialog's answer is returned.
    if (m_formAdd->IsShowing())
        return m_formAdd->AddAddress(url);
    auto record = std::make_unique<TTaskInfo>();
    InitTask(*record);
    // The address and referer are cut to 512 characters and the comment to 1024. An empty referer
    // is stored as "/".
    SetURLField(record->URLs[0], Std(url.left(512)));
    record->Comment.Set(Std(comment.left(1024)));
    record->Referer.Set(referer.isEmpty() ? std::string("/") : Std(referer.left(512)));
    // The return value only tells whether the address is absent from the queue at this moment. The
    // record is added later, so it may still turn out to be a duplicate.
    const bool fresh = m_queue.Find(record->URLs[0].Get()) == nullptr;
    // Every request keeps its own record until the event loop adds it.
    m_pendingAdds.push_back({std::move(record), mode});
    // The queued call lets the caller return at once. Each call takes one record from the front,
    // so records are added in the order they were requested.
    QMetaObject::invokeMethod(this, [this] { RunPendingAdd(); }, Qt::QueuedConnection);
    return fresh;
}

void TQuillMothForm::RunPendingAdd()
{
    // After shutdown, records still waiting are never added.
    if (m_pendingAdds.empty() || m_shutDown)
        return;
    TPendingAdd add = std::move(m_pendingAdds.front());
    m_pendingAdds.pop_front();
    // The dialog appears for kAddWithDialog, or for kAddAsSet while QuickAdd is off. Any other
    // mode adds without asking.
    const bool dialog = add.Mode == kAddWithDialog || (add.Mode == kAddAsSet && !Config.QuickAdd);
    (void)AddTask(*add.Record, dialog);
}

// The record is taken by value, so the dialog edits this copy and m_queue.Add receives the edited
// one.
bool TQuillMothForm::AddTask(TTaskInfo record, bool showDialog)
{
    if (showDialog && !m_formAdd->EditTask(record))
        return false;
    // A null result is treated as a duplicate. With a dialog the user gets a message naming the
    // address; without one, only a beep.
    TTaskInfo* task = m_queue.Add(record);
    if (!task) {
        const QString url = Utf8(record.URLs[0].Get());
        if (showDialog)
            ShowMessage(this, kTitle,
                        QStringLiteral("不能添加任务，因为已存在相同的任务！\r\r") + url,
                        TPromptIcon::Error);
        else
            Prompter().Beep();
        return false;
    }
    std::error_code ec;
    // Only the last folder level is created, and a failure is ignored.
    if (!DirectoryExists(Config.DefaultPath))
        fs::create_directory(Config.DefaultPath, ec);
    // A task without a file name gets one made from its address inside the default folder.
    if (task->FileName.IsEmpty())
        SetFileNameField(*task, MakeLocalFileName(URLNameSource(task->URLs[0].Get()),
                                                  WithTrailingSlash(Config.DefaultPath), ""));
    if (Config.SoundAdd)
        PlaySound("Add.wav");
    // The new row becomes the only selected row and the current one.
    m_ui.ListViewDown->clearSelection();
    QTreeWidgetItem* row = AddTaskRow(m_ui.ListViewDown, task);
    m_ui.ListViewDown->setCurrentItem(row);
    row->setSelected(true);
    // With DownNow set, the task starts at once, or is queued when no slot is free.
    if (Config.DownNow)
        (void)m_scheduler.StartOrQueueTask(task);
    // A new task is on the disk at once, not only at the next save.
    SaveList(m_queue);
    UpdateActionStates();
    return true;
}

void TQuillMothForm::TaskAdd()
{
    TTaskInfo record;
    InitTask(record);
    (void)AddTask(record, true);
}

// ---- starting and stopping ----

void TQuillMothForm::TaskStart()
{
    // Running and waiting tasks are skipped, so starting twice never queues a task twice.
    for (QTreeWidgetItem* row : m_ui.ListViewDown->selectedItems()) {
        TTaskInfo* task = TaskOf(row);
        const TTaskStatus status = task->Status.load();
        if (status != TTaskStatus::Running && status != TTaskStatus::Waiting)
            (void)m_scheduler.StartOrQueueTask(task);
    }
    UpdateActionStates();
}

void TQuillMothForm::TaskStop()
{
    // One question covers all selected rows. If any running task cannot resume, the user is asked
    // once: "no" stops nothing, "yes" stops every selected task.
    const auto rows = m_ui.ListViewDown->selectedItems();
    for (QTreeWidgetItem* row : rows) {
        TTaskInfo* task = TaskOf(row);
        if (IsRunning(task) && task->Info->ResumeMode.load() == TResumeMode::SingleStream) {
            if (!AskYes(this, kTitle,
                        QStringLiteral("有些下载任务不支持续传，如果停止则将会重新下载，确实要停止吗？"),
                        TPromptIcon::Warning))
                return;
            break;
        }
    }
    for (QTreeWidgetItem* row : rows)
        m_scheduler.StopTask(TaskOf(row));
}

void TQuillMothForm::TaskStartAll()
{
    for (int i = 0; i < m_ui.ListViewDown->topLevelItemCount(); ++i) {
        TTaskInfo* task = TaskOf(m_ui.ListViewDown->topLevelItem(i));
        const TTaskStatus status = task->Status.load();
        if (status != TTaskStatus::Running && status != TTaskStatus::Complete)
            (void)m_scheduler.StartOrQueueTask(task);
    }
    UpdateActionStates();
}

void TQuillMothForm::TaskStopAll()
{
    // Not counted as asked for: the end of the queue is announced as after a natural end.
    m_scheduler.StopAll(false);
}

void TQuillMothForm::TaskRestart()
{
    TTaskInfo* task = SelectedTask(m_ui.ListViewDown);
    if (!task || IsRunning(task))
        return;
    if (AskOk(this, kTitle, QStringLiteral("警告：这将会清除选择任务的下载数据  \r\r确实要继续吗？")))
        RestartTask(task);
}

void TQuillMothForm::RestartTask(TTaskInfo* task)
{
    // Counters are zeroed and the file deleted before the start, so the run begins from the first
    // byte. The row is then refreshed and the list saved.
    task->Received = 0;
    task->Seconds = 0;
    RemoveFile(task->FileName.Get());
    (void)m_scheduler.StartOrQueueTask(task);
    UpdateTaskRow(task, TRowPart::All);
    SaveList(m_queue);
}

// ---- editing ----

void TQuillMothForm::TaskEdit()
{
    TTaskInfo* task = SelectedTask(m_ui.ListViewDown);
    if (!task || IsRunning(task))
        return;
    // The dialog edits a copy: a run that starts meanwhile (a waiting task given a slot) keeps
    // its status, counters and blocks whatever the dialog ends with.
    TTaskInfo copy = *task;
    if (!m_formAdd->EditTask(copy))
        return;
    // The dialog is modal, so the queue may have changed while it was open. The task pointer is
    // checked for membership before anything is used.
    if (m_queue.IndexOf(task) < 0)
        return;  // finished and moved, or deleted, while the dialog was open
    // This is checked again after the dialog, because a waiting task may have started while it was
    // open.
    if (IsRunning(task) || TTaskMgr::IsTaskInUse(*task)) {
        ShowMessage(this, kTitle,
                    QStringLiteral("任务已经开始下载，所作的修改没有保存。\r\r请先停止任务再修改。"),
                    TPromptIcon::Information);
        return;
    }
    const std::string url = copy.URLs[0].Get();
    // The duplicate check runs only when the address changed; otherwise it would find the task
    // itself.
    if (url != task->URLs[0].Get() && m_queue.Find(url)) {
        ShowMessage(this, kTitle,
                    QStringLiteral("不能添加任务，因为已存在相同的任务！\r\r") + Utf8(url),
                    TPromptIcon::Error);
        return;
    }
    // Only the fields the dialog edits are copied back. Status, counters and blocks stay the
    // task's own.
    for (int i = 0; i < kMaxSites; ++i)
        task->URLs[static_cast<size_t>(i)] = copy.URLs[static_cast<size_t>(i)];
    task->Threads = copy.Threads;
    task->Referer = copy.Referer;
    task->Comment = copy.Comment;
    task->FileName = copy.FileName;
    task->UserName = copy.UserName;
    task->Password = copy.Password;
    UpdateTaskRow(task, TRowPart::All);
    ShowSelectedTask(m_ui.ListViewDown);
    SaveList(m_queue);
}

// ---- deleting ----

void TQuillMothForm::TaskDelete(bool shift)
{
    QTreeWidget* list = FocusedList();
    if (!list || !SelectedTask(list))
        return;
    TTaskMgr* tasks = nullptr;
    bool deleteFiles = false;
    // The download list asks once and never deletes finished files. The completed list asks
    // differently depending on Shift, and deletes the files only when Shift was held.
    if (list == m_ui.ListViewDown) {
        if (IsRunning(SelectedTask(list))) {
            ShowMessage(this, kTitle, QStringLiteral("请先停止下载任务，才能删除 "),
                        TPromptIcon::Error);
            return;
        }
        if (!AskYes(this, kTitle,
                    QStringLiteral("警告：此操作将会清除已下载的数据 \r\r确实要删除下载任务吗？")))
            return;
        tasks = &m_queue;
    } else {
        const bool yes =
            shift ? AskYes(this, kTitle,
                           QStringLiteral("警告： 此操作将会删除已经完成的文件 \r\r确实要继续吗？"),
                           TPromptIcon::Warning)
                  : AskYes(this, kTitle,
                           QStringLiteral("提示： 如果按Shift+Delete键将会删除已经完成的文件 \r\r"
                                          "此操作不会删除下载文件, 确实要继续吗？"));
        if (!yes)
            return;
        tasks = &m_completed;
        deleteFiles = shift;
    }
    // Any running task among several selected rows is skipped silently. Bottom-up order keeps the
    // remaining rows valid while earlier ones are deleted.
    for (QTreeWidgetItem* row : SelectedRowsLastFirst(list))
        if (!IsRunning(TaskOf(row)))
            RemoveTaskItem(row, *tasks, deleteFiles);
    // The current row is selected again, so the selection does not vanish after a removal.
    if (QTreeWidgetItem* current = list->currentItem())
        current->setSelected(true);
    ShowSelectedTask(list);
    UpdateActionStates();
}

void TQuillMothForm::RemoveTaskItem(QTreeWidgetItem* row, TTaskMgr& list, bool deleteFile)
{
    TTaskInfo* task = TaskOf(row);
    if (!task)
        return;
    // A task still in use stays in its list. Its row is hidden and deselected, and the removal is
    // queued with the list and the file choice.
    if (TTaskMgr::IsTaskInUse(*task)) {
        // Its run is letting go of it: gone from the view now, from the list when it has.
        row->setHidden(true);
        row->setSelected(false);
        m_pendingRemovals.push_back({task, &list == &m_completed, deleteFile});
        return;
    }
    // The name is copied before the task leaves the list, because the removed record is released
    // when this function returns.
    const std::string fileName = task->FileName.Get();
    if (m_commentTask == task)
        m_commentTask = nullptr;
    task->ListItem = nullptr;
    delete row;
    std::unique_ptr<TTaskInfo> removed = list.Remove(task);
    // The file named with a trailing % is always removed; the file itself only when deleteFile is
    // set.
    RemoveFile(fileName + "%");
    if (deleteFile)
        RemoveFile(fileName);
    SaveList(list);
}

void TQuillMothForm::FinishPendingRemovals()
{
    // Entries whose task has already left its list are dropped. Tasks still in use carry over to
    // the next call, and the rest are removed now. RemoveTaskItem does not queue them again,
    // because they were just found not in use.
    std::deque<TPendingRemoval> waiting;
    while (!m_pendingRemovals.empty()) {
        TPendingRemoval removal = m_pendingRemovals.front();
        m_pendingRemovals.pop_front();
        TTaskMgr& list = removal.Completed ? m_completed : m_queue;
        if (list.IndexOf(removal.Task) < 0)
            continue;
        if (TTaskMgr::IsTaskInUse(*removal.Task)) {
            waiting.push_back(removal);
            continue;
        }
        // ListItem holds the task's row, which stayed in the view, hidden.
        RemoveTaskItem(static_cast<QTreeWidgetItem*>(removal.Task->ListItem), list,
                       removal.DeleteFile);
    }
    m_pendingRemovals = std::move(waiting);
}

// ---- the completed list ----

void TQuillMothForm::TaskRestore()
{
    QTreeWidget* list = m_ui.ListViewRecycle;
    // Only acts when the completed list has the focus and a selected task.
    if (FocusedList() != list || !SelectedTask(list))
        return;
    if (!AskOk(this, kTitle, QStringLiteral("警告：这将会清除选择任务的下载数据  \r\r确实要继续吗？")))
        return;
    for (QTreeWidgetItem* row : SelectedRowsLastFirst(list))
        RestoreCompletedTask(row);
    UpdateActionStates();
}

void TQuillMothForm::RestoreCompletedTask(QTreeWidgetItem* row)
{
    TTaskInfo* task = TaskOf(row);
    if (!task)
        return;
    const std::string url = task->URLs[0].Get();
    // An address already in the queue blocks the restore of that row only. The other selected rows
    // go on.
    if (m_queue.Find(url)) {
        ShowMessage(this, kTitle, QStringLiteral("不能添加：已经存在相同的下载任务\r\r") + Utf8(url),
                    TPromptIcon::Information);
        return;
    }
    // Remove hands back ownership. A null result means the task was no longer in the list.
    std::unique_ptr<TTaskInfo> owned = m_completed.Remove(task);
    if (!owned)
        return;
    if (m_commentTask == task)
        m_commentTask = nullptr;
    task->ListItem = nullptr;
    delete row;
    SaveList(m_completed);
    // The restored task starts over: stopped, counters zeroed, and any existing file deleted.
    owned->Status = TTaskStatus::Stopped;
    owned->Received = 0;
    owned->Seconds = 0;
    RemoveFile(owned->FileName.Get());
    TTaskInfo* restored = m_queue.Append(owned);
    if (!restored)
        return;  // cannot happen: the address was looked for above
    SaveList(m_queue);
    AddTaskRow(m_ui.ListViewDown, restored);
}

void TQuillMothForm::TaskClearAll(bool shift)
{
    // With Shift held the finished files go too: the question says so.
    const bool yes =
        shift ? AskYes(this, kTitle,
                       QStringLiteral("警告： 此操作将会删除已经完成的文件 \r\r确实要继续吗？"),
                       TPromptIcon::Warning)
              : AskYes(this, kTitle, QStringLiteral("确实要清空所有已经完成的任务信息吗？"));
    if (!yes)
        return;
    QTreeWidget* list = m_ui.ListViewRecycle;
    // Painting is paused while every row is removed, from the bottom up. With Shift held the
    // finished files are deleted too.
    list->setUpdatesEnabled(false);
    for (int i = list->topLevelItemCount() - 1; i >= 0; --i)
        RemoveTaskItem(list->topLevelItem(i), m_completed, shift);
    list->setUpdatesEnabled(true);
    ShowSelectedTask(list);
    UpdateActionStates();
}

void TQuillMothForm::ExportConnectionLog()
{
    TTaskInfo* task = SelectedTask(VisibleList());
    if (!task)
        return;
    // The log goes to Log.txt in the program folder. A failed write reports the path and the
    // reason; a successful one opens the file.
    const std::string path = m_programFolder + "Log.txt";
    std::string why;
    if (!WriteConnectionLog(path, ConnectionLogText(*task), &why)) {
        ShowMessage(this, kTitle, QStringLiteral("不能写入连接日志：") + Utf8(path + ": " + why),
                    TPromptIcon::Error);
        return;
    }
    OpenFile(Utf8(path));
}

// ---- completion ----

void TQuillMothForm::TaskDoneNotice(TTaskInfo* task)
{
    // The notice is posted, so the task may have left the queue before it arrives.
    if (m_queue.IndexOf(task) < 0)
        return;  // deleted or moved since the notice was posted
    auto* row = static_cast<QTreeWidgetItem*>(task->ListItem);
    QTreeWidget* list = m_ui.ListViewDown;
    // If the finished row was selected, the selection moves to the row below, so the user's place
    // in the list is kept. On the last row nothing gets selected.
    if (row && row->isSelected()) {
        const int index = list->indexOfTopLevelItem(row);
        if (QTreeWidgetItem* next = list->topLevelItem(index + 1)) {
            list->clearSelection();
            list->setCurrentItem(next);
            next->setSelected(true);
        }
    }
    // A completed task with the same address is noted before TaskDone, which may replace it. If it
    // is no longer in m_completed afterwards, its row is deleted.
    TTaskInfo* old = m_completed.Find(task->URLs[0].Get());
    auto* oldRow = old ? static_cast<QTreeWidgetItem*>(old->ListItem) : nullptr;
    // When TaskDone refuses, the task and its row stay where they are.
    if (!m_scheduler.TaskDone(task))
        return;
    if (oldRow && m_completed.IndexOf(old) < 0)
        delete oldRow;  // the completed task it replaced
    task->ListItem = nullptr;
    delete row;
    AddTaskRow(m_ui.ListViewRecycle, task);
    UpdateActionStates();
}

// ---- other commands ----

void TQuillMothForm::RowDoubleClicked(QTreeWidgetItem* row)
{
    TTaskInfo* task = TaskOf(row);
    if (!task)
        return;
    // In the completed list a double click always opens the file.
    if (row->treeWidget() == m_ui.ListViewRecycle) {
        TaskRun();
        return;
    }
    // A waiting or running task is stopped, a complete one opened, and any other one started.
    switch (task->Status.load()) {
    case TTaskStatus::Waiting:
    case TTaskStatus::Running:
        TaskStop();
        break;
    case TTaskStatus::Complete:
        TaskRun();
        break;
    default:
        TaskStart();
        break;
    }
}

void TQuillMothForm::TaskRun()
{
    TTaskInfo* task = SelectedTask(VisibleList());
    if (!task)
        return;
    const std::string fileName = task->FileName.Get();
    std::error_code ec;
    // The file is opened only if the name is set and names a regular file. Otherwise the user is
    // told it was moved or deleted.
    if (!fileName.empty() && fs::is_regular_file(fileName, ec))
        OpenFile(Utf8(fileName));
    else
        ShowMessage(this, kTitle, QStringLiteral("文件已被移动或删除了！"),
                    TPromptIcon::Information);
}

void TQuillMothForm::CopyURL()
{
    if (TTaskInfo* task = SelectedTask(FocusedList()))
        QGuiApplication::clipboard()->setText(Utf8(task->URLs[0].Get()));
}

void TQuillMothForm::SelectAll(bool invert)
{
    QTreeWidget* list = FocusedList();
    if (!list)
        return;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = list->topLevelItem(i);
        // Hidden rows are never touched. With invert, each visible row's selection flips;
        // otherwise every visible row is selected.
        if (!row->isHidden())
            row->setSelected(invert ? !row->isSelected() : true);
    }
}
