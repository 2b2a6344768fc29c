/*
 * Receives the task engine's notices (a task ended, its status changed, progress, connection text,
 * the once-a-second tick) and passes each one on to the queue pane's model, the detail pane, the
 * status bar, the clock panel and optional callbacks. Shown decides whether the detail pane
 * follows a task: only while the queue is displayed and that task is the current one. Two notices
 * are deferred through queued calls on this object so that they run later from its event loop. The
 * file also finds sound files next to the executable or in the program folder, and starts external
 * programs detached.
 */
#include "app/window_host.h"

#include <algorithm>
#include <filesystem>

#include <QProcess>
#include <QStringList>
#include <QWidget>

#include "app/completed_commands.h"
#include "app/detail_pane.h"
#include "app/sound_player.h"
#include "app/status_bar_pane.h"
#include "app/task_list_pane.h"
#include "app/task_lists.h"
#include "app/window_layout.h"
#include "controls/clock_panel.h"
#include "controls/prompter.h"
#include "controls/utf8_text.h"
#include "engine/task_thread.h"
#include "platform/paths.h"

TWindowHost::TWindowHost(TTaskLists& lists, QWidget* window)
    : m_lists(lists), m_window(window)
{
}

bool TWindowHost::Shown(const TTaskInfo* task) const
{
    // The task must be non-null, the QueueShown callback must be set and return true, and the task
    // must be the queue pane's current task.
    return task && QueueShown && QueueShown() && m_lists.QueuePane->CurrentTask() == task;
}

void TWindowHost::SaveQueue()
{
    m_lists.Save(m_lists.Queue);
}

void TWindowHost::SaveCompleted()
{
    m_lists.Save(m_lists.Completed);
}

void TWindowHost::PostTaskDone(TTaskInfo* task)
{
    // Queued, so Completed->TaskDone runs later from this object's event loop, not inside the
    // caller.
    QMetaObject::invokeMethod(
        this, [this, task] { Completed->TaskDone(task); }, Qt::QueuedConnection);
}

void TWindowHost::TaskEnded(TTaskInfo* task, const std::string& reason)
{
    m_lists.QueuePane->Model().Refresh(task);
    if (Shown(task))
        m_lists.Details->ShowTask(task);
    // After the details, which show the address: the reason is what the user needs to read.
    if (task->Status.load() == TTaskStatus::Failed) {
        // The failure line names the file; if the file name is empty it names the first address
        // instead, followed by a full-width colon and the reason.
        QString name = Utf8(task->FileName.Get());
        if (name.isEmpty())
            name = Utf8(task->URLs[0].Get());
        Ui->Status->SetText(name + QStringLiteral("：") + Utf8(reason));
    }
    if (Changed)
        Changed();
}

void TWindowHost::RunEnded(TTaskInfo*)
{
    // The removals are queued, so they run only after this call and its caller have returned.
    if (m_lists.RemovalsPending())
        QMetaObject::invokeMethod(
            this, [this] { m_lists.FinishPendingRemovals(); }, Qt::QueuedConnection);
}

void TWindowHost::TaskStatusChanged(TTaskInfo* task)
{
    m_lists.QueuePane->Model().Refresh(task);
    if (Shown(task))
        m_lists.Details->UpdateDetails(*task, TDetailPane::TPart::All);
    if (Changed)
        Changed();
}

void TWindowHost::TaskProgress(TTaskInfo* task)
{
    m_lists.QueuePane->Model().Refresh(task, TTaskListModel::TPart::Progress);
    if (!Shown(task))
        return;
    m_lists.Details->UpdateDetails(*task, TDetailPane::TPart::Received);
    m_lists.Details->UpdateConnections(*task);
    m_lists.Details->UpdateProgress(*task);
}

void TWindowHost::ConnectionText(TTaskInfo* task, int index, const std::string& text)
{
    if (Shown(task))
        m_lists.Details->SetConnectionText(*task, index, Utf8(text));
}

void TWindowHost::WorkerCount(int count)
{
    Ui->Status->ShowWorkerCount(count);
}

void TWindowHost::Ticked(std::int64_t lastSecondBytes, int activeTasks)
{
    // Only running tasks are refreshed; any null or non-running entry is skipped.
    for (int i = 0; i < m_lists.Queue.Count(); ++i) {
        TTaskInfo* task = m_lists.Queue.Items(i);
        if (!task || task->Status.load() != TTaskStatus::Running)
            continue;
        m_lists.QueuePane->Model().Refresh(task, TTaskListModel::TPart::Speed);
        // The data notices are coalesced: the tick also brings the progress up to date.
        m_lists.QueuePane->Model().Refresh(task, TTaskListModel::TPart::Progress);
        if (Shown(task)) {
            m_lists.Details->UpdateDetails(*task, TDetailPane::TPart::Timing);
            m_lists.Details->UpdateProgress(*task);
        }
    }
    Clock->SetJobs(activeTasks);
    // The clock takes an int, so large rates are capped: 3,000,000,000 bytes becomes
    // 2,147,483,647, while the status bar below still gets the full 64-bit value.
    Clock->SetSpeed(static_cast<int>(std::min<std::int64_t>(lastSecondBytes, INT32_MAX)));
    Ui->Status->ShowSpeed(lastSecondBytes);
    Ui->Status->ShowWorkerCount(TTaskThread::LiveWorkers.load());
    if (SpeedShown)
        SpeedShown(lastSecondBytes, activeTasks);
}

void TWindowHost::QueueDone()
{
    if (QueueFinished)
        QueueFinished();
}

bool TWindowHost::AskYesNo(const std::string& question)
{
    return AskYes(m_window, QStringLiteral("QuillMoth"), Utf8(question), TPromptIcon::Warning);
}

QString TWindowHost::SoundFile(const std::string& fileName) const
{
    const std::string exe = ExecutablePath();
    const auto slash = exe.rfind('/');
    // Searched in order: first the executable's own folder, cut after its last '/' (for
    // "/opt/qm/bin/qm" that is "/opt/qm/bin/"), then ProgramFolder. An empty folder, such as the
    // one from a path with no slash, is skipped.
    for (const std::string& folder : {slash == std::string::npos ? std::string()
                                                                 : exe.substr(0, slash + 1),
                                      m_lists.ProgramFolder}) {
        // The error_code overload reports problems by value instead of throwing, so an unreadable
        // folder counts as "not found".
        std::error_code ec;
        if (!folder.empty() && std::filesystem::is_regular_file(folder + fileName, ec))
            return Utf8(folder + fileName);
    }
    return QString();
}

void TWindowHost::PlaySound(const std::string& fileName)
{
    const QString path = SoundFile(fileName);
    if (!path.isEmpty() && Sound)
        Sound->Play(path);
}

void TWindowHost::RunProgram(const std::string& program, const std::vector<std::string>& arguments)
{
    QStringList list;
    for (const auto& argument : arguments)
        list << Utf8(argument);
    (void)QProcess::startDetached(Utf8(program), list);
}

void TWindowHost::RequestRemark(const TRemarkEntry& entry)
{
    m_lists.Saver.RequestRemark(entry);
}
