#include "app/completed_commands.h"

#include <filesystem>
#include <system_error>

#include "app/detail_pane.h"
#include "app/task_list_pane.h"
#include "app/task_lists.h"
#include "controls/prompter.h"
#include "controls/utf8_text.h"
#include "engine/scheduler.h"
#include "engine/task_info.h"

namespace {

const QString kTitle = QStringLiteral("QuillMoth");

}  // namespace

TCompletedCommands::TCompletedCommands(TTaskLists& lists, TScheduler& scheduler, QWidget* window)
    : QObject(window), m_lists(lists), m_scheduler(scheduler), m_window(window)
{
}

void TCompletedCommands::Open(bool fromQueue)
{
    TTaskInfo* task =
        (fromQueue ? m_lists.QueuePane : m_lists.CompletedPane)->CurrentTask();
    if (!task)
        return;
    const std::string fileName = task->FileName.Get();
    std::error_code ec;
    if (!fileName.empty() && std::filesystem::is_regular_file(fileName, ec))
        m_lists.OpenFile(Utf8(fileName));
    else
        ShowMessage(m_window, kTitle, QStringLiteral("文件已被移动或删除了！"),
                    TPromptIcon::Information);
}

void TCompletedCommands::Restore()
{
    const std::vector<TTaskInfo*> tasks = m_lists.CompletedPane->SelectedTasks();
    if (tasks.empty())
        return;
    if (!AskOk(m_window, kTitle,
               QStringLiteral("警告：这将会清除选择任务的下载数据  \r\r确实要继续吗？")))
        return;
    for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) {
        TTaskInfo* task = *it;
        const std::string url = task->URLs[0].Get();
        if (m_lists.Queue.Find(url)) {
            ShowMessage(m_window, kTitle,
                        QStringLiteral("不能添加：已经存在相同的下载任务\r\r") + Utf8(url),
                        TPromptIcon::Information);
            continue;
        }
        m_lists.Details->Forget(task);
        std::unique_ptr<TTaskInfo> owned = m_lists.Completed.Remove(task);
        if (!owned)
            continue;
        m_lists.Save(m_lists.Completed);
        owned->Status = TTaskStatus::Stopped;
        owned->Received = 0;
        owned->Seconds = 0;
        RemoveFileQuietly(owned->FileName.Get());
        if (m_lists.Queue.Append(owned))
            m_lists.Save(m_lists.Queue);
    }
    emit Changed();
}

void TCompletedCommands::Delete(bool shift)
{
    const std::vector<TTaskInfo*> tasks = m_lists.CompletedPane->SelectedTasks();
    if (tasks.empty())
        return;
    const bool yes =
        shift ? AskYes(m_window, kTitle,
                       QStringLiteral("警告： 此操作将会删除已经完成的文件 \r\r确实要继续吗？"),
                       TPromptIcon::Warning)
              : AskYes(m_window, kTitle,
                       QStringLiteral("提示： 如果按Shift+Delete键将会删除已经完成的文件 \r\r"
                                      "此操作不会删除下载文件, 确实要继续吗？"));
    if (!yes)
        return;
    for (auto it = tasks.rbegin(); it != tasks.rend(); ++it)
        m_lists.Remove(m_lists.Completed, *it, shift);
    emit Changed();
}

void TCompletedCommands::ClearAll(bool shift)
{
    // With Shift held the finished files go too: the question says so.
    const bool yes =
        shift ? AskYes(m_window, kTitle,
                       QStringLiteral("警告： 此操作将会删除已经完成的文件 \r\r确实要继续吗？"),
                       TPromptIcon::Warning)
              : AskYes(m_window, kTitle, QStringLiteral("确实要清空所有已经完成的任务信息吗？"));
    if (!yes)
        return;
    for (int i = m_lists.Completed.Count() - 1; i >= 0; --i)
        m_lists.Remove(m_lists.Completed, m_lists.Completed.Items(i), shift);
    emit Changed();
}

void TCompletedCommands::TaskDone(TTaskInfo* task)
{
    if (m_lists.Queue.IndexOf(task) < 0)
        return;  // deleted or moved since the notice was posted
    TTaskListPane* queue = m_lists.QueuePane;
    const bool wasShown = queue->IsSelected(task);
    const int row = m_lists.Queue.IndexOf(task);
    if (!m_scheduler.TaskDone(task))
        return;
    m_lists.Details->Forget(task);
    // The selection moves on to the row that took its place.
    if (wasShown && row < queue->RowCount())
        queue->Select(queue->TaskAtRow(row));
    m_lists.CompletedPane->Model().Refresh(task);
    emit Changed();
}
