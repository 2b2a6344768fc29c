/*
 * Builds the scrolling detail area for one download task and fills its figures table, thread
 * table, progress bar and comment memo from a TTaskInfo. ShowTask is the entry point: it records
 * the shown task, refreshes every part, and reloads the memo only when the task changes, so text
 * being typed survives refreshes of the same task. UpdateDetails, UpdateConnections and
 * UpdateProgress can then be called again for partial refreshes. TakeCommentEdit hands a pending
 * memo edit back with the task it belongs to, and Forget clears both stored task pointers when
 * they point at a task that goes away.
 */
#include "app/detail_pane.h"

#include <algorithm>
#include <string>

#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollArea>

#include "app/detail_area.h"
#include "controls/task_table.h"
#include "controls/thread_table.h"
#include "controls/utf8_text.h"
#include "engine/task_info.h"
#include "engine/task_runtime.h"
#include "net/format.h"
#include "platform/date_time.h"

// The pane is a QObject child of `parent`, while the scroll box is a widget child of it; the
// area's three signals are forwarded unchanged, and ShowTask(nullptr) leaves every cell blank from
// the start.
TDetailPane::TDetailPane(QWidget* parent) : QObject(parent)
{
    ScrollBox = new QScrollArea(parent);
    ScrollBox->setObjectName(QStringLiteral("ScrollBox"));
    ScrollBox->setAccessibleName(QStringLiteral("任务详情"));
    // With horizontal scrolling off and the widget resizable, the area follows the box's width and
    // scrolls only vertically.
    ScrollBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollBox->setWidgetResizable(true);
    Area = new TDetailArea(ScrollBox);
    Progress = Area->Progress;
    ScrollBox->setWidget(Area);

    static const char* const captions[] = {"当前速度：", "平均速度：", "文件大小：",
                                           "接收字节：", "创建时间：", "已用时间：",
                                           "剩余时间：", "剩余字节：", "保存文件："};
    // Captions go to rows 0 to 8 in this order; UpdateDetails writes values by the same row
    // numbers (0 current speed, 6 time left, 7 bytes left, 8 save file).
    for (int i = 0; i < 9; ++i)
        Area->TaskTable->SetCaption(i, QString::fromUtf8(captions[i]));
    connect(Area, &TDetailArea::CommentToggled, this, &TDetailPane::CommentToggled);
    connect(Area, &TDetailArea::CommentLeft, this, &TDetailPane::CommentLeft);
    connect(Area, &TDetailArea::LogRequested, this, &TDetailPane::LogRequested);
    ShowTask(nullptr);
}

void TDetailPane::ShowTask(const TTaskInfo* task)
{
    m_task = task;
    if (task == nullptr) {
        // A blank record shows empty cells.
        TTaskInfo blank;
        UpdateDetails(blank, TPart::All);
        UpdateConnections(blank);
        Progress->setValue(0);
        Area->MemoComment->clear();
        // With no comment task, TakeCommentEdit discards any edit made now, and the next task
        // shown always reloads the memo.
        m_commentTask = nullptr;
        return;
    }
    UpdateDetails(*task, TPart::All);
    UpdateConnections(*task);
    UpdateProgress(*task);
    // The memo is reloaded only for a different task; clearing the modified flag marks the loaded
    // text as not an edit, so TakeCommentEdit ignores it.
    if (m_commentTask != task) {
        // Stored non-const because TakeCommentEdit hands it back for the caller to store the
        // edited comment.
        m_commentTask = const_cast<TTaskInfo*>(task);
        Area->MemoComment->setPlainText(Utf8(task->Comment.Get()));
        Area->MemoComment->document()->setModified(false);
    }
}

// Compares pointers only.
void TDetailPane::Forget(const TTaskInfo* task)
{
    if (m_commentTask == task)
        m_commentTask = nullptr;
    if (m_task == task)
        m_task = nullptr;
}

void TDetailPane::UpdateProgress(const TTaskInfo& task)
{
    const int64_t size = task.FileSize.load();
    // A negative (unknown) or zero size shows 0 and never reaches Percent; setValue is skipped
    // when the bar already shows the value.
    const int percent = size > 0 ? Percent(task.Received.load(), size) : 0;
    if (Progress->value() != percent)
        Progress->setValue(percent);
}

// `part` picks the rows: All writes every row; Timing writes 0, 1, 4, 5 and time left; Received
// writes 3 and bytes left.
void TDetailPane::UpdateDetails(const TTaskInfo& task, TPart part)
{
    TqmTaskTable* table = Area->TaskTable;
    const int64_t size = task.FileSize.load();
    const int64_t received = task.Received.load();
    const int32_t average = task.AvgSpeed.load();
    const bool all = part == TPart::All;
    const bool blank = task.URLs[0].IsEmpty();
    const auto count = [blank](double n) { return blank ? QString() : Utf8(FormatCount(n)); };
    const QString unknown = blank ? QString() : QStringLiteral("????");
    if (all || part == TPart::Timing) {
        table->SetValue(0, count(static_cast<double>(task.Info ? task.Info->Speed.load() : 0)));
        table->SetValue(1, count(average));
        table->SetValue(4, blank ? QString() : Utf8(DateTimeToText(task.CreateTime)));
        table->SetValue(5, blank ? QString() : Utf8(FormatDuration(task.Seconds.load())));
    }
    if (all || part == TPart::Received)
        table->SetValue(3, count(static_cast<double>(received)));
    if (all) {
        table->SetValue(2, size < 0 ? unknown : count(static_cast<double>(size)));
        table->SetValue(8, Utf8(task.FileName.Get()));
    }
    // Time left and bytes left: written by the tick and the data only while they mean something.
    if (all || (part == TPart::Timing && size > 0 && average > 0))
        table->SetValue(6, size < 0 || average <= 0
                               ? unknown
                               : Utf8(FormatDuration((size - received) / average)));
    if (all || (part == TPart::Received && size > 0))
        table->SetValue(7, size < 0 ? unknown : count(static_cast<double>(size - received)));
}

// Lays the connections out as a grid of sites by threads; block k = site * threads + row, so with
// 4 threads site 1 row 2 reads block 6. Threads and sites are at least 1, so there is always one
// row.
void TDetailPane::UpdateConnections(const TTaskInfo& task)
{
    TqmThreadTable* table = Area->ThreadTable;
    const int threads = std::max(1, static_cast<int>(task.Threads));
    const int sites = std::max(1, CountSites(task));
    table->SetThreads(threads);
    table->SetSites(sites);
    for (int site = 0; site < sites; ++site) {
        table->SetSiteText(site, 1, Utf8(task.URLs[static_cast<size_t>(site)].Get()));
        int64_t sum = 0;
        bool shown = false;
        for (int row = 0; row < threads; ++row) {
            const int k = site * threads + row;
            // Blocks past kMaxBlocks, a task without runtime Info, or a site with an empty URL get
            // blank cells and add nothing to the total.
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
        // The site's total is the sum of its rows' bytes, blank when no row had data.
        table->SetSiteText(site, 0,
                           shown ? Utf8(FormatCount12(static_cast<double>(sum))) +
                                       QStringLiteral(" 字节")
                                 : QString());
    }
}

// Inverts the block numbering of UpdateConnections (4 threads, index 6: site 1, row 2) and writes
// the state column; it has to see the same thread count as that layout.
void TDetailPane::SetConnectionText(const TTaskInfo& task, int index, const QString& text)
{
    const int threads = std::max(1, static_cast<int>(task.Threads));
    Area->ThreadTable->SetThreadText(index / threads, index % threads, text, 1);
}

TTaskInfo* TDetailPane::TakeCommentEdit(std::string& text)
{
    QPlainTextEdit* memo = Area->MemoComment;
    if (!memo->document()->isModified())
        return nullptr;
    // The flag is cleared before the task check, so an edit made while no task is shown is dropped
    // rather than kept for later.
    memo->document()->setModified(false);
    if (m_commentTask == nullptr)
        return nullptr;
    // Line breaks are stored as CR LF, like the dialog's.
    QString edited = memo->toPlainText();
    edited.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    // The cut to 1024 UTF-16 units comes after the CR LF expansion, so each line break counts as
    // two; toStdString gives UTF-8.
    text = edited.left(1024).toStdString();
    return m_commentTask;
}
