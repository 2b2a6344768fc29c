#include "app/main_window.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QMenuBar>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QStatusBar>
#include <QTreeWidget>
#include <QUrl>

#include "app/detail_area.h"
#include "app/sound_player.h"
#include "controls/clock_panel.h"
#include "controls/prompter.h"
#include "controls/task_table.h"
#include "controls/thread_table.h"
#include "engine/task_runtime.h"
#include "engine/task_thread.h"
#include "intake/add_form.h"
#include "net/format.h"
#include "platform/paths.h"
#include "settings/config.h"

namespace {

// The exit waits at most this many rounds of 100 ms for the workers.
constexpr int kStopRounds = 300;

QString Utf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

TQuillMothForm::TQuillMothForm(const std::string& programFolder, QWidget* parent)
    : QMainWindow(parent), m_programFolder(programFolder)
{
    OpenFile = [](const QString& path) {
        (void)QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    };
    BuildMainWindowUi(this, m_ui);
    m_formAdd = new TFormAdd(this);
    m_scheduler.Meter.LimitSpeed = Config.LimitSpeed;
    m_scheduler.Meter.MaxSpeed = Config.MaxSpeed;
    m_scheduler.Meter.AutoSaveBytes = int64_t(Config.AutoSave) * 1024;

    m_sound = new TSoundPlayer(this);
    SetupDetailArea();
    SetupClockPanel();
    LoadLists();
    WireActions();
    SetViewMode(TViewMode::Down);
    m_ui.DownTree->setCurrentItem(m_ui.QueueNode);
    SetStatusText(QStringLiteral("准备就绪，共下载了%1K字节")
                      .arg(Utf8(FormatCount(Config.DownloadSum / 1024))));
    ShowSpeed(0);
    ShowWorkerCount(0);
    UpdateActionStates();

    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, [this] { m_scheduler.Tick(); });
    m_timer.start();
}

TQuillMothForm::~TQuillMothForm()
{
    (void)Shutdown();
}

void TQuillMothForm::SetupDetailArea()
{
    TDetailArea* area = m_ui.DetailArea;
    static const char* const captions[] = {"当前速度：", "平均速度：", "文件大小：",
                                           "接收字节：", "创建时间：", "已用时间：",
                                           "剩余时间：", "剩余字节：", "保存文件："};
    for (int i = 0; i < 9; ++i)
        area->TaskTable->SetCaption(i, QString::fromUtf8(captions[i]));
    area->SetCommentShown(Config.ShowDownComment);
    connect(area, &TDetailArea::CommentToggled, this, [this](bool shown) {
        PlaySound("Click.wav");
        Config.ShowDownComment = shown;
    });
    connect(area, &TDetailArea::CommentLeft, this, [this] { CommitComment(); });
    connect(area, &TDetailArea::LogRequested, this, [this] { ExportConnectionLog(); });
}

void TQuillMothForm::SetupClockPanel()
{
    // There is no task bar clock to sit over: the panel shows at the right end of the menu bar.
    m_clock = new TqmClockPanel(menuBar());
    m_clock->setObjectName(QStringLiteral("ClockPanel"));
    m_clock->setFixedSize(64, 18);
    m_clock->SetBWidth(3);
    m_clock->SetBHeight(14);
    m_clock->SetBSpace(1);
    m_clock->SetBChart2Lines(35);
    m_clock->SetDisplay(static_cast<TqmClockPanel::TDisplay>(std::clamp(Config.ChartType, 0, 3)));
    m_clock->SetBMaxSpeed(Config.ChartYMax > 0 ? Config.ChartYMax * 1024 : 6144);
    menuBar()->setCornerWidget(m_clock, Qt::TopRightCorner);
    (void)ShowInTaskbarClock(m_clock, Config.ShowChart);
    connect(m_clock, &TqmClockPanel::Clicked, this, [this] {
        if (isMinimized())
            setWindowState(windowState() & ~Qt::WindowMinimized);
        raise();
        activateWindow();
    });
}

QString TQuillMothForm::SoundFile(const std::string& fileName) const
{
    const std::string exe = ExecutablePath();
    const auto slash = exe.rfind('/');
    for (const std::string& folder :
         {slash == std::string::npos ? std::string() : exe.substr(0, slash + 1), m_programFolder}) {
        std::error_code ec;
        if (!folder.empty() && std::filesystem::is_regular_file(folder + fileName, ec))
            return Utf8(folder + fileName);
    }
    return QString();
}

void TQuillMothForm::PlaySound(const std::string& fileName)
{
    const QString path = SoundFile(fileName);
    if (!path.isEmpty())
        m_sound->Play(path);
}

void TQuillMothForm::LoadLists()
{
    const std::string queueFile = m_programFolder + "QuillMoth.job";
    const std::string completedFile = m_programFolder + "Recycle.job";
    if (!m_queue.LoadFromFile(queueFile))
        SetStatusText(QStringLiteral("读取任务文件出错：%1").arg(Utf8(queueFile)));
    if (!m_completed.LoadFromFile(completedFile))
        SetStatusText(QStringLiteral("读取任务文件出错：%1").arg(Utf8(completedFile)));
    FillTaskList(m_ui.ListViewDown, m_queue);
    FillTaskList(m_ui.ListViewRecycle, m_completed);
    // The first saves of long lists then cost no page faults on this thread.
    m_saver.PrepareStorage(static_cast<size_t>(m_queue.Count()) * kTaskInfoSize);
    m_saver.PrepareStorage(static_cast<size_t>(m_completed.Count()) * kTaskInfoSize);
}

bool TQuillMothForm::Shutdown()
{
    if (m_shutDown)
        return m_shutDownClean;
    m_shutDown = true;
    m_timer.stop();
    CommitComment();
    if (m_formAdd->isVisible())
        m_formAdd->reject();
    SaveList(m_queue);
    SaveList(m_completed);

    // Stop every task and deliver the workers' events until they are gone: their task-end
    // events save the queue with the tasks Stopped.
    for (int round = 0; round < kStopRounds; ++round) {
        if (TTaskThread::LiveWorkers.load() <= 0 && m_scheduler.RunsInProgress() == 0)
            break;
        m_scheduler.StopAll(true);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (TTaskThread::LiveWorkers.load() <= 0 && m_scheduler.RunsInProgress() == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Deliver what the last events posted (moves of complete tasks), then save the final state.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    FinishPendingRemovals();
    SaveList(m_queue);
    SaveList(m_completed);
    m_shutDownClean = m_scheduler.RunsInProgress() == 0;
    if (!m_saver.WaitIdle(std::chrono::milliseconds(30000)) || m_saver.FailureCount() > 0)
        fprintf(stderr, "quillmoth: a job file was not saved: %s\n",
                m_saver.LastFailure().c_str());
    return m_shutDownClean;
}

void TQuillMothForm::closeEvent(QCloseEvent* event)
{
    event->accept();
    emit ExitRequested();
}

void TQuillMothForm::SaveList(const TTaskMgr& list)
{
    list.RequestSave(m_saver);
}

// ---- the status bar ----

void TQuillMothForm::SetStatusText(const QString& text)
{
    m_ui.StatusPanels[0]->setText(text);
}

void TQuillMothForm::ShowSpeed(std::int64_t bytesPerSecond)
{
    m_ui.StatusPanels[1]->setText(QStringLiteral("速度：") +
                                  Utf8(FormatKilo(static_cast<double>(bytesPerSecond))));
}

void TQuillMothForm::ShowWorkerCount(int count)
{
    m_ui.StatusPanels[2]->setText(QStringLiteral("线程：%1").arg(count, 2, 10, QLatin1Char('0')));
}

// ---- the scheduler's host ----

void TQuillMothForm::SaveQueue()
{
    SaveList(m_queue);
}

void TQuillMothForm::SaveCompleted()
{
    SaveList(m_completed);
}

void TQuillMothForm::PostTaskDone(TTaskInfo* task)
{
    QMetaObject::invokeMethod(this, [this, task] { TaskDoneNotice(task); }, Qt::QueuedConnection);
}

void TQuillMothForm::TaskEnded(TTaskInfo* task, const std::string& reason)
{
    UpdateTaskRow(task, TRowPart::All);
    if (task->Status.load() == TTaskStatus::Failed) {
        QString name = Utf8(task->FileName.Get());
        if (name.isEmpty())
            name = Utf8(task->URLs[0].Get());
        SetStatusText(name + QStringLiteral("：") + Utf8(reason));
    }
    if (IsSelectedTask(task))
        ShowSelectedTask(m_ui.ListViewDown);
    UpdateActionStates();
}

void TQuillMothForm::RunEnded(TTaskInfo*)
{
    if (!m_pendingRemovals.empty())
        QMetaObject::invokeMethod(this, [this] { FinishPendingRemovals(); },
                                  Qt::QueuedConnection);
}

void TQuillMothForm::TaskStatusChanged(TTaskInfo* task)
{
    UpdateTaskIcon(task);
    UpdateTaskRow(task, TRowPart::Progress);
    if (m_queue.IndexOf(task) >= 0)
        UpdateTaskRow(task, TRowPart::All);
    if (IsSelectedTask(task))
        UpdateTaskDetails(*task, TDetailPart::All);
    UpdateActionStates();
}

void TQuillMothForm::TaskProgress(TTaskInfo* task)
{
    UpdateTaskRow(task, TRowPart::Progress);
    if (!IsSelectedTask(task))
        return;
    UpdateTaskDetails(*task, TDetailPart::Received);
    UpdateConnectionTable(*task);
    ShowProgress(*task);
}

void TQuillMothForm::ConnectionText(TTaskInfo* task, int index, const std::string& text)
{
    if (!IsSelectedTask(task))
        return;
    const int threads = std::max(1, static_cast<int>(task->Threads));
    m_ui.DetailArea->ThreadTable->SetThreadText(index / threads, index % threads, Utf8(text), 1);
}

void TQuillMothForm::WorkerCount(int count)
{
    ShowWorkerCount(count);
}

void TQuillMothForm::Ticked(std::int64_t lastSecondBytes, int activeTasks)
{
    for (int i = 0; i < m_queue.Count(); ++i) {
        TTaskInfo* task = m_queue.Items(i);
        if (!task || task->Status.load() != TTaskStatus::Running)
            continue;
        UpdateTaskRow(task, TRowPart::Speed);
        // The data notices are coalesced: the tick also brings the progress up to date.
        UpdateTaskRow(task, TRowPart::Progress);
        if (IsSelectedTask(task)) {
            UpdateTaskDetails(*task, TDetailPart::Timing);
            ShowProgress(*task);
        }
    }
    m_clock->SetJobs(activeTasks);
    m_clock->SetSpeed(static_cast<int>(std::min<std::int64_t>(lastSecondBytes, INT32_MAX)));
    ShowSpeed(lastSecondBytes);
    ShowWorkerCount(TTaskThread::LiveWorkers.load());
}

bool TQuillMothForm::AskYesNo(const std::string& question)
{
    return AskYes(this, QStringLiteral("QuillMoth"), Utf8(question), TPromptIcon::Warning);
}

void TQuillMothForm::RunProgram(const std::string& program,
                                const std::vector<std::string>& arguments)
{
    QStringList list;
    for (const auto& argument : arguments)
        list << Utf8(argument);
    (void)QProcess::startDetached(Utf8(program), list);
}
