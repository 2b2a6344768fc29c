// The views of the main window: the rows of both task lists, the detail area of the selected
// task, and which panel the tree's selection shows.
#include "app/main_window.h"

#include <QAction>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTreeWidget>

#include "app/detail_area.h"
#include "controls/status_icons.h"
#include "controls/task_table.h"
#include "controls/thread_table.h"
#include "engine/task_runtime.h"
#include "net/format.h"
#include "platform/date_time.h"

namespace {

QString Utf8(const std::string& text)
{
    // The size is passed explicitly, so the text is not scanned for a terminating zero.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

int StatusIconIndex(const TTaskInfo& task)
{
    // Status is read once; a change during the call shows at the next refresh.
    switch (task.Status.load()) {
    case TTaskStatus::Stopped:
        return kIconStopped;
    case TTaskStatus::Waiting:
        return kIconWaiting;
    case TTaskStatus::Complete:
        return kIconComplete;
    case TTaskStatus::Failed:
        return kIconFailed;
    case TTaskStatus::Running:
        break;
    }
    // Only a running task gets here. A task with no run info counts as Unknown and gets the plain
    // running icon.
    const TResumeMode mode = task.Info ? task.Info->ResumeMode.load() : TResumeMode::Unknown;
    if (mode == TResumeMode::Resumable)
        return kIconRunningResumable;
    if (mode == TResumeMode::MultiSite)
        return kIconRunningMultiSite;
    return kIconRunning;
}

// Writes a cell only when its text changes.
void SetCell(QTreeWidgetItem* row, int column, const QString& text)
{
    // An equal text is not written again, so unchanged cells cause no redraw.
    if (row->text(column) != text)
        row->setText(column, text);
}

QString StatusName(TTaskStatus status)
{
    switch (status) {
    case TTaskStatus::Stopped:
        return QStringLiteral("已停止");
    case TTaskStatus::Waiting:
        return QStringLiteral("等待");
    case TTaskStatus::Complete:
        return QStringLiteral("已完成");
    case TTaskStatus::Failed:
        return QStringLiteral("失败");
    case TTaskStatus::Running:
        return QStringLiteral("正在下载");
    }
    // Reached only for a value outside the enum.
    return QString();
}

} // namespace

TTaskInfo* TQuillMothForm::TaskOf(const QTreeWidgetItem* row)
{
    if (!row)
        return nullptr;
    // AddTaskRow stores the task pointer as an integer under UserRole of the progress column.
    return reinterpret_cast<TTaskInfo*>(row->data(kColProgress, Qt::UserRole).value<quintptr>());
}

QTreeWidgetItem* TQuillMothForm::AddTaskRow(QTreeWidget* list, TTaskInfo* task)
{
    auto* row = new QTreeWidgetItem(list);
    row->setData(kColProgress, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(task)));
    row->setTextAlignment(kColSpeed, Qt::AlignRight | Qt::AlignVCenter);
    row->setTextAlignment(kColSize, Qt::AlignRight | Qt::AlignVCenter);
    // The back pointer lets UpdateTaskRow and UpdateTaskIcon find the row from the task.
    task->ListItem = row;
    // Fills every cell and the icon of the new row.
    UpdateTaskRow(task, TRowPart::All);
    return row;
}

void TQuillMothForm::FillTaskList(QTreeWidget* list, TTaskMgr& tasks)
{
    // Painting is off while the rows are added, so a long list repaints once at the end.
    list->setUpdatesEnabled(false);
    for (int i = 0; i < tasks.Count(); ++i)
        AddTaskRow(list, tasks.Items(i));
    list->setUpdatesEnabled(true);
}

void TQuillMothForm::UpdateTaskIcon(TTaskInfo* task)
{
    auto* row = static_cast<QTreeWidgetItem*>(task ? task->ListItem : nullptr);
    if (!row)
        return;
    const int index = StatusIconIndex(*task);
    // The role holds the icon index plus one, so an unset role (toInt gives 0) never equals a real
    // index. For example, icon 0 is stored as 1, and a fresh row reads 0, so the icon is set.
    if (row->data(kColProgress, Qt::UserRole + 1).toInt() != index + 1) {
        row->setData(kColProgress, Qt::UserRole + 1, index + 1);
        row->setIcon(kColProgress, StatusIcon(index));
        // Screen readers hear the status with the progress.
        row->setData(kColProgress, Qt::AccessibleDescriptionRole, StatusName(task->Status.load()));
    }
}

void TQuillMothForm::UpdateTaskRow(TTaskInfo* task, TRowPart part)
{
    auto* row = static_cast<QTreeWidgetItem*>(task ? task->ListItem : nullptr);
    if (!row)
        return;
    // The icon and the status name change only on a full refresh.
    if (part == TRowPart::All)
        UpdateTaskIcon(task);
    // Progress and Speed refresh only their own cell; size, comment and address change only with
    // All.
    if (part == TRowPart::All || part == TRowPart::Progress)
        SetCell(row, kColProgress,
                Utf8(FormatPercent(task->Received.load(), task->FileSize.load())));
    if (part == TRowPart::All || part == TRowPart::Speed)
        SetCell(row, kColSpeed,
                Utf8(FormatCount(static_cast<double>(task->Info ? task->Info->Speed.load() : 0))));
    if (part != TRowPart::All)
        return;
    SetCell(row, kColSize, Utf8(FormatKilo(static_cast<double>(task->FileSize.load()))));
    SetCell(row, kColComment, Utf8(task->Comment.Get()));
    // The address column shows only the first URL.
    SetCell(row, kColUrl, Utf8(task->URLs[0].Get()));
}

TTaskInfo* TQuillMothForm::SelectedTask(const QTreeWidget* list) const
{
    if (!list)
        return nullptr;
    const QTreeWidgetItem* row = list->currentItem();
    // The current item counts only when it is selected; otherwise the first of selectedItems is
    // used.
    if (!row || !row->isSelected()) {
        const auto rows = list->selectedItems();
        row = rows.isEmpty() ? nullptr : rows.front();
    }
    return TaskOf(row);
}

bool TQuillMothForm::IsSelectedTask(const TTaskInfo* task) const
{
    // Always false while the completed list or the file panel is showing.
    return task && m_viewMode == TViewMode::Down && SelectedTask(m_ui.ListViewDown) == task;
}

void TQuillMothForm::ClearTaskDetails()
{
    // A blank record shows empty cells.
    TTaskMgr blank;
    TTaskInfo record;
    TTaskInfo* task = blank.Add(record);
    UpdateTaskDetails(*task, TDetailPart::All);
    UpdateConnectionTable(*task);
    m_ui.Progress->setValue(0);
    m_ui.DetailArea->MemoComment->clear();
    // With no task, CommitComment has nothing to write to.
    m_commentTask = nullptr;
}

void TQuillMothForm::ShowSelectedTask(QTreeWidget* list)
{
    TTaskInfo* task = SelectedTask(list);
    if (!task) {
        ClearTaskDetails();
        return;
    }
    UpdateTaskDetails(*task, TDetailPart::All);
    UpdateConnectionTable(*task);
    ShowProgress(*task);
    // The memo is reloaded only for a different task, so refreshes of the same task never
    // overwrite a comment being typed.
    if (m_commentTask != task) {
        m_commentTask = task;
        m_ui.DetailArea->MemoComment->setPlainText(Utf8(task->Comment.Get()));
        // Loading the text is not an edit, so CommitComment will not write it back.
        m_ui.DetailArea->MemoComment->document()->setModified(false);
    }
    // The status bar shows the task's first URL.
    SetStatusText(Utf8(task->URLs[0].Get()));
}

void TQuillMothForm::ShowProgress(const TTaskInfo& task)
{
    const int64_t size = task.FileSize.load();
    // An unknown or empty size shows as 0%.
    const int percent = size > 0 ? Percent(task.Received.load(), size) : 0;
    if (m_ui.Progress->value() != percent)
        m_ui.Progress->setValue(percent);
}

void TQuillMothForm::UpdateTaskDetails(const TTaskInfo& task, TDetailPart part)
{
    TqmTaskTable* table = m_ui.DetailArea->TaskTable;
    const int64_t size = task.FileSize.load();
    const int64_t received = task.Received.load();
    const int32_t average = task.AvgSpeed.load();
    const bool all = part == TDetailPart::All;
    const bool blank = task.URLs[0].IsEmpty();
    const auto count = [blank](double n) { return blank ? QString() : Utf8(FormatCount(n)); };
    const QString unknown = blank ? QString() : QStringLiteral("????");
    // Cells 0, 1, 4 and 5 are the speed, average speed, creation time and elapsed time; cell 3 is
    // the bytes received; cells 2 and 8 are the size and the file name.
    if (all || part == TDetailPart::Timing) {
        table->SetValue(0, count(static_cast<double>(task.Info ? task.Info->Speed.load() : 0)));
        table->SetValue(1, count(average));
        table->SetValue(4, blank ? QString() : Utf8(DateTimeToText(task.CreateTime)));
        table->SetValue(5, blank ? QString() : Utf8(FormatDuration(task.Seconds.load())));
    }
    if (all || part == TDetailPart::Received)
        table->SetValue(3, count(static_cast<double>(received)));
    if (all) {
        table->SetValue(2, size < 0 ? unknown : count(static_cast<double>(size)));
        table->SetValue(8, Utf8(task.FileName.Get()));
    }
    // Time left and bytes left: written by the tick and the data only while they mean something.
    if (all || (part == TDetailPart::Timing && size > 0 && average > 0))
        table->SetValue(6, size < 0 || average <= 0
                               ? unknown
                               : Utf8(FormatDuration((size - received) / average)));
    // Bytes left: a Received update writes it only for a known size.
    if (all || (part == TDetailPart::Received && size > 0))
        table->SetValue(7, size < 0 ? unknown : count(static_cast<double>(size - received)));
}

void TQuillMothForm::UpdateConnectionTable(const TTaskInfo& task)
{
    TqmThreadTable* table = m_ui.DetailArea->ThreadTable;
    // At least one thread and one site are shown, even when the task records none.
    const int threads = std::max(1, static_cast<int>(task.Threads));
    const int sites = std::max(1, CountSites(task));
    table->SetThreads(threads);
    table->SetSites(sites);
    for (int site = 0; site < sites; ++site) {
        table->SetSiteText(site, 1, Utf8(task.URLs[static_cast<size_t>(site)].Get()));
        int64_t sum = 0;
        bool shown = false;
        for (int row = 0; row < threads; ++row) {
            // Blocks are laid out site by site. With 4 threads, site 1 row 2 is block 6.
            const int k = site * threads + row;
            // A block past kMaxBlocks, a task without a run, or a site without a URL gets empty
            // cells.
            if (k >= kMaxBlocks || !task.Info || task.URLs[static_cast<size_t>(site)].IsEmpty()) {
                table->SetThreadText(site, row, QString(), 0);
                table->SetThreadText(site, row, QString(), 1);
                continue;
            }
            const int64_t bytes = task.Info->ThreadBytes[static_cast<size_t>(k)].load();
            sum += bytes;
            shown = true;
            table->SetThreadText(site, row,
                                 Utf8(FormatCount12(static_cast<double>(bytes))) +
                                     QStringLiteral(" 字节"),
                                 0);
            table->SetThreadText(site, row, Utf8(task.Info->States[static_cast<size_t>(k)]), 1);
        }
        // The site's total shows only when at least one of its blocks was shown.
        table->SetSiteText(site, 0,
                           shown ? Utf8(FormatCount12(static_cast<double>(sum))) +
                                       QStringLiteral(" 字节")
                                 : QString());
    }
}

void TQuillMothForm::CommitComment()
{
    QPlainTextEdit* memo = m_ui.DetailArea->MemoComment;
    if (!memo->document()->isModified())
        return;
    // Cleared before the checks below, so the same edit is never committed twice.
    memo->document()->setModified(false);
    TTaskInfo* task = m_commentTask;
    if (!task)
        return;
    // The task is looked up in the completed list first; that decides which list is saved.
    const bool done = m_completed.IndexOf(task) >= 0;
    if (!done && m_queue.IndexOf(task) < 0)
        return;  // deleted meanwhile
    // Line breaks are stored as CR LF, like the dialog's.
    QString text = memo->toPlainText();
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    // The limit is 1024 UTF-16 units before conversion to UTF-8, so 1024 Chinese characters become
    // 3072 bytes.
    task->Comment.Set(text.left(1024).toStdString());
    // Refreshes the row so its comment cell shows the new text.
    UpdateTaskRow(task, TRowPart::All);
    if (done) {
        // A completed task also has its remark written by the scheduler before the completed list
        // is saved.
        m_scheduler.WriteRemark(*task);
        SaveList(m_completed);
    } else {
        SaveList(m_queue);
    }
}

QTreeWidget* TQuillMothForm::VisibleList() const
{
    // The file panel has no task list, so it gives nullptr.
    switch (m_viewMode) {
    case TViewMode::Down:
        return m_ui.ListViewDown;
    case TViewMode::Recycle:
        return m_ui.ListViewRecycle;
    case TViewMode::File:
        break;
    }
    return nullptr;
}

QTreeWidget* TQuillMothForm::FocusedList() const
{
    // One task list is shown at a time; the tree keeps the commands of the folders.
    return m_ui.DownTree->hasFocus() ? nullptr : VisibleList();
}

void TQuillMothForm::SetViewMode(TViewMode mode)
{
    m_viewMode = mode;
    // Start and stop show only for the queue, copy and paste only for files, clear-all only for
    // the completed list, and open everywhere except the queue.
    m_ui.Action("TaskStartAction")->setVisible(mode == TViewMode::Down);
    m_ui.Action("TaskStopAction")->setVisible(mode == TViewMode::Down);
    m_ui.Action("EditCopyAction")->setVisible(mode == TViewMode::File);
    m_ui.Action("EditPasteAction")->setVisible(mode == TViewMode::File);
    m_ui.Action("TaskClearAllAction")->setVisible(mode == TViewMode::Recycle);
    m_ui.Action("TaskOpenAction")->setVisible(mode != TViewMode::Down);
    switch (mode) {
    case TViewMode::Down:
        m_ui.RightPanels->setCurrentWidget(m_ui.PanelDowns);
        m_ui.PanelDown->setCurrentWidget(m_ui.ListViewDown);
        break;
    case TViewMode::Recycle:
        m_ui.RightPanels->setCurrentWidget(m_ui.PanelDowns);
        m_ui.PanelDown->setCurrentWidget(m_ui.ListViewRecycle);
        break;
    case TViewMode::File:
        m_ui.RightPanels->setCurrentWidget(m_ui.PanelFiles);
        break;
    }
    // Run after the mode is set, since the action states depend on it.
    UpdateActionStates();
}

void TQuillMothForm::TreeNodeChanged()
{
    const QTreeWidgetItem* node = m_ui.DownTree->currentItem();
    // With no current node nothing happens, and the comment is not committed either.
    if (!node)
        return;
    // The edited comment is saved before the detail area can show another task.
    CommitComment();
    // The program node and the queue node both show the download queue.
    if (node == m_ui.ProgramNode || node == m_ui.QueueNode) {
        SetViewMode(TViewMode::Down);
        ShowSelectedTask(m_ui.ListViewDown);
    } else if (node == m_ui.CompletedNode) {
        SetViewMode(TViewMode::Recycle);
        ShowSelectedTask(m_ui.ListViewRecycle);
    } else {
        // The other nodes show the file panel; the task details are left as they are.
        SetViewMode(TViewMode::File);
    }
}
