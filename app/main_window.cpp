/*
 * The main window ties the task lists, the scheduler and the command objects to the widgets. The
 * constructor builds the widgets, loads the lists, wires every action and signal, and then
 * restores the saved layout. Nearly every signal ends in UpdateActionStates, which rebuilds the
 * enabled state of all actions from the current view, focus and statuses. Pending comment and
 * remark edits are committed before the view or the selection changes, and again at shutdown.
 * Shutdown saves the layout and lists, then stops and waits for the workers; it runs once, from
 * main or from the destructor.
 */
#include "app/main_window.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QStackedWidget>
#include <QTreeWidget>

#include "app/action_states.h"
#include "app/completed_commands.h"
#include "app/connection_log.h"
#include "app/detail_area.h"
#include "app/desktop_side.h"
#include "app/detail_pane.h"
#include "app/file_list_pane.h"
#include "app/folder_commands.h"
#include "app/folder_drops.h"
#include "app/folder_properties.h"
#include "app/folder_search.h"
#include "app/folder_nodes.h"
#include "app/layout_store.h"
#include "app/queue_commands.h"
#include "app/setting_toggles.h"
#include "app/sound_player.h"
#include "app/speed_panel_pane.h"
#include "app/status_bar_pane.h"
#include "app/task_list_pane.h"
#include "app/tray_icon.h"
#include "controls/clock_panel.h"
#include "controls/prompter.h"
#include "controls/utf8_text.h"
#include "engine/task_runtime.h"
#include "engine/task_thread.h"
#include "intake/add_form.h"
#include "intake/drop_basket.h"
#include "intake/folder_chooser.h"
#include "net/format.h"
#include "net/url.h"
#include "platform/paths.h"
#include "settings/config.h"

namespace {


// The exit waits at most this many rounds of 100 ms for the workers.
constexpr int kStopRounds = 300;
const QString kTitle = QStringLiteral("QuillMoth");

// Whether Shift is held down at this moment.
bool ShiftHeld()
{
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
}

}  // namespace

// Members initialise in declaration order, so these work only if m_lists is declared before m_host
// and m_scheduler, which take its lists and the host.
TQuillMothForm::TQuillMothForm(const std::string& programFolder, QWidget* parent)
    : QMainWindow(parent),
      m_lists(std::make_unique<TTaskLists>(programFolder)),
      m_host(std::make_unique<TWindowHost>(*m_lists, this)),
      m_scheduler(m_lists->Queue, m_lists->Completed, m_sink, *m_host)
{
    // Fills m_ui; everything below reads widgets from it.
    BuildMainWindowUi(this, m_ui, *m_lists);
    m_formAdd = new TFormAdd(this);
    m_scheduler.Meter.LimitSpeed = Config.LimitSpeed;
    m_scheduler.Meter.MaxSpeed = Config.MaxSpeed;
    // Kilobytes to bytes, widened to 64 bits before multiplying: 512 gives 524288.
    m_scheduler.Meter.AutoSaveBytes = int64_t(Config.AutoSave) * 1024;
    m_sound = new TSoundPlayer(this);
    // The pane is parented to the window; only its clock panel is kept.
    m_clock = &(new TSpeedPanelPane(this, m_ui))->Panel();

    m_queueCommands = new TQueueCommands(*m_lists, m_scheduler, *m_formAdd, this);
    m_queueCommands->PlaySound = [this](const std::string& name) { m_host->PlaySound(name); };
    m_completedCommands = new TCompletedCommands(*m_lists, m_scheduler, this);
    m_folderCommands = new TFolderCommands(*m_ui.Tree, *m_ui.ListViewFile, this);
    // Folder commands add tasks through the queue commands with the task dialog shown.
    m_folderCommands->AddTask = [this](TTaskInfo record) {
        return m_queueCommands->AddTask(std::move(record), true);
    };
    m_folderDrops = new TFolderDrops(*m_ui.Tree, *m_ui.ListViewFile, *m_lists, this);
    m_host->Ui = &m_ui;
    m_host->Clock = m_clock;
    m_host->Sound = m_sound;
    m_host->Completed = m_completedCommands;
    // The host learns whether the download list is the shown view.
    m_host->QueueShown = [this] { return m_view == TViewKind::Down; };
    m_host->Changed = [this] { UpdateActionStates(); };

    // A task file that fails to load is named in the status line.
    m_lists->Load([this](const std::string& failed) {
        m_ui.Status->SetText(QStringLiteral("读取任务文件出错：%1").arg(Utf8(failed)));
    });
    m_ui.Details->Area->SetCommentShown(Config.ShowDownComment);
    m_ui.Tree->Folders->Build(Utf8(Config.MyDownPath));
    WireActions();
    m_desktop = new TDesktopSide(*this, m_ui, *m_host, *m_lists, *m_formAdd, *m_clock,
                                 m_scheduler.Meter);
    m_desktop->AddUrl = [this](const QString& url, const QString& title) {
        return AddUrl(url, title, 0);
    };
    m_desktop->CommitComment = [this] { CommitComment(); };
    // After a comment changes from outside, the row is redrawn, the details are re-shown if the
    // download list is visible, and the queue is saved.
    m_desktop->CommentChanged = [this](TTaskInfo* task) {
        m_ui.ListViewDown->Model().Refresh(task);
        if (VisibleList() == m_ui.ListViewDown)
            ShowSelectedTask(m_ui.ListViewDown);
        m_lists->Save(m_lists->Queue);
    };
    m_desktop->Changed = [this] { UpdateActionStates(); };
    new TSettingToggles(m_ui, m_scheduler.Meter, *m_formAdd, this);
    // Needs every command object above, since SetViewMode ends in UpdateActionStates.
    SetViewMode(TViewKind::Down);
    m_ui.Tree->ShowView(TViewKind::Down);
    // The socket library's description has nothing to stand for here; the text keeps its
    // leading blank.
    m_ui.Status->SetText(QStringLiteral(" 准备就绪，共下载了%1K字节")
                             .arg(Utf8(FormatCount(static_cast<double>(Config.DownloadSum / 1024)))));
    m_ui.Status->ShowSpeed(0);
    m_ui.Status->ShowWorkerCount(0);
    UpdateActionStates();

    // Every second the scheduler ticks and, through the same timeout, the tray refreshes.
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, [this] { m_scheduler.Tick(); });
    m_timer.start();

    // The tray icon, and the layout of the last run (the window is not shown yet).
    m_tray = new TTrayIcon(*this, m_ui, *m_clock, *m_formAdd);
    connect(&m_timer, &QTimer::timeout, m_tray, &TTrayIcon::Refresh);
    m_layout = new TLayoutStore(*this, m_ui);
    // Must precede Load: Read restores the basket only when one is set.
    m_layout->SetBasket(&m_desktop->Basket(), [this](bool visible) {
        m_desktop->Basket().SetBasketVisible(visible);
        m_ui.Action("ToolsDropFormAction")->setChecked(visible);
    });
    m_layout->Load(m_lists->ProgramFolder + "Config.ini");
    // The basket's menu is the tray's.
    m_desktop->Basket().SetPopupMenu(m_tray->Menu());
}

// Returns at once when Shutdown has already run.
TQuillMothForm::~TQuillMothForm()
{
    (void)Shutdown();
    // Windows of our own still open (properties, search) close as the window goes, and move
    // the focus: the panes that the action states read are gone by then.
    disconnect(qApp, nullptr, this, nullptr);
    // The panes' models watch the lists: they go before the lists do.
    delete takeCentralWidget();
}

// ---- wiring ----

void TQuillMothForm::WireActions()
{
    // The window is the connection's context, so the handlers are dropped when it goes.
    const auto wire = [this](const char* name, auto handler) {
        connect(m_ui.Action(name), &QAction::triggered, this, handler);
    };
    TQueueCommands* queue = m_queueCommands;
    TCompletedCommands* done = m_completedCommands;
    wire("TaskAddAction", [queue] { queue->Add(); });
    wire("TaskStartAction", [queue] { queue->Start(); });
    wire("TaskStopAction", [queue] { queue->Stop(); });
    wire("TaskStartAllAction", [queue] { queue->StartAll(); });
    wire("TaskStopAllAction", [queue] { queue->StopAll(); });
    wire("TaskReStartAction", [queue] { queue->Restart(); });
    wire("TaskEditAction", [queue] { queue->Edit(); });
    // ShiftHeld reads the modifier when the action fires, not when the key went down.
    wire("TaskDeleteAction", [this] { Delete(ShiftHeld()); });
    wire("EditDeleteAction", [this] { Delete(ShiftHeld()); });
    wire("TaskRunAction", [this] { Open(); });
    wire("TaskOpenAction", [this] { Open(); });
    wire("TaskRestoreAction", [done] { done->Restore(); });
    wire("TaskClearAllAction", [done] { done->ClearAll(ShiftHeld()); });
    wire("TaskLogAction", [this] { ExportConnectionLog(); });
    wire("FileCopyURLAction", [this] { CopyURL(); });
    wire("EditSelectAllAction", [this] { SelectAll(false); });
    wire("EditUnSelectAction", [this] { SelectAll(true); });
    wire("FileExitAction", [this] { emit ExitRequested(); });
    TFolderCommands* folders = m_folderCommands;
    TFileListPane* files = m_ui.ListViewFile;
    // Rename, delete and refresh act on the tree when it has the focus, else on the file list.
    const auto treeFocused = [this] { return m_ui.DownTree->hasFocus(); };
    wire("FileNewFolderAction", [folders] { folders->NewFolder(); });
    wire("FileRenameAction", [folders, files, treeFocused] {
        if (treeFocused())
            folders->RenameFolder();
        else
            files->RenameSelected();
    });
    wire("FileDeleteAction", [folders, files, treeFocused] {
        if (treeFocused())
            folders->DeleteFolder();
        else
            files->DeleteSelected();
    });
    wire("FileRefreshAction", [folders, files, treeFocused] {
        if (treeFocused())
            folders->RefreshFolder();
        else
            files->Refresh();
    });
    wire("FileMyDownAction", [folders] { folders->SetMyDownloads(); });
    wire("FileDefaultDirAction", [folders] { folders->SetDefaultFolder(); });
    wire("FileExplorerAction", [folders] { folders->Explore(); });
    wire("FileOpenAction", [files] { files->OpenSelected(); });
    wire("FileReDownAction", [folders] { folders->DownloadAgain(); });
    wire("FilePropertyAction", [this, folders] {
        if (folders->FolderSelected())
            ShowFolderProperties(this, folders->SelectedFolder());
    });
    // Nothing happens unless a folder is selected.
    wire("FileFindAction", [this, folders] {
        if (folders->FolderSelected())
            ShowFolderSearch(this, folders->SelectedFolder());
    });
    wire("EditCopyAction", [this] { EditCopy(); });
    wire("EditPasteAction", [this] { EditPaste(); });
    wire("TaskGoPathAction", [this] { GoToSavedFolder(); });
    connect(m_folderDrops, &TFolderDrops::Changed, this, [this] { UpdateActionStates(); });
    // A right click on a node makes it current first; on empty space the menu acts on the current
    // node.
    connect(m_ui.DownTree, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (QTreeWidgetItem* node = m_ui.DownTree->itemAt(at))
            m_ui.DownTree->setCurrentItem(node);
        m_ui.PopupMenuFolder->popup(m_ui.DownTree->viewport()->mapToGlobal(at));
    });
    connect(files, &TFileListPane::MenuRequested, this,
            [this](const QPoint& at) { m_ui.PopupMenuFile->popup(at); });
    wire("ToolsDefaultPathAction", [this] {
        std::string folder = Config.DefaultPath;
        // The default folder changes only when a nonempty folder is chosen, and is stored with a
        // trailing slash.
        if (ChooseFolder(this, folder, true) && !folder.empty())
            Config.DefaultPath = WithTrailingSlash(folder);
    });
    // Shift+Delete deletes with the files: a key of its own, so that it is told from Delete
    // whatever the window system reports of the modifiers.
    auto* shiftDelete = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Delete), this);
    connect(shiftDelete, &QShortcut::activated, this, [this] { Delete(true); });

    // The commands the lists share with the tree act on the one with the focus.
    connect(qApp, &QApplication::focusChanged, this, [this] { UpdateActionStates(); });
    connect(queue, &TQueueCommands::Changed, this, [this] { UpdateActionStates(); });
    connect(queue, &TQueueCommands::OpenRequested, this, [this] { Open(); });
    connect(done, &TCompletedCommands::Changed, this, [this] { UpdateActionStates(); });
    // Pending edits are committed before the switch, so they reach the task or file they were
    // typed for.
    connect(m_ui.Tree, &TCategoryTreePane::ViewChosen, this, [this](TViewKind view) {
        CommitComment();
        CommitFileRemark();
        SetViewMode(view);
        if (view != TViewKind::File)
            ShowSelectedTask(VisibleList());
        else
            ShowFolder(m_ui.Tree->CurrentPath());
    });
    connect(m_ui.ListViewFile, &TFileListPane::FileSelectionChanged, this,
            [this](const QString& url, const QString& name) {
                CommitFileRemark();
                ShowFileRemark(url, name);
                UpdateActionStates();
            });
    // Selection changes and added or removed rows in either task list update the action states.
    for (TTaskListPane* list : {m_ui.ListViewDown, m_ui.ListViewRecycle}) {
        connect(list, &TTaskListPane::SelectionChanged, this, [this, list] {
            CommitComment();
            if (list == VisibleList())
                ShowSelectedTask(list);
            UpdateActionStates();
        });
        connect(list->model(), &QAbstractItemModel::rowsInserted, this,
                [this] { UpdateActionStates(); });
        connect(list->model(), &QAbstractItemModel::rowsRemoved, this,
                [this] { UpdateActionStates(); });
    }
    connect(m_ui.ListViewDown, &TTaskListPane::TaskActivated, queue, &TQueueCommands::Activate);
    connect(m_ui.ListViewRecycle, &TTaskListPane::TaskActivated, this, [this] { Open(); });
    connect(m_ui.ListViewDown, &TTaskListPane::MenuRequested, this,
            [this](const QPoint& at) { m_ui.PopupMenuDown->popup(at); });
    connect(m_ui.ListViewRecycle, &TTaskListPane::MenuRequested, this,
            [this](const QPoint& at) { m_ui.PopupMenuRecycle->popup(at); });

    TDetailPane* details = m_ui.Details;
    connect(details, &TDetailPane::CommentToggled, this, [this](bool shown) {
        m_host->PlaySound("Click.wav");
        Config.ShowDownComment = shown;
    });
    connect(details, &TDetailPane::CommentLeft, this, [this] { CommitComment(); });
    connect(details, &TDetailPane::LogRequested, this, [this] { ExportConnectionLog(); });
}

// Rebuilds the action context from scratch each time; nothing is cached between calls.
void TQuillMothForm::UpdateActionStates()
{
    TActionContext context;
    context.View = m_view;
    if (TTaskListPane* list = VisibleList()) {
        context.ListHasRows = list->RowCount() > 0;
        for (const TTaskInfo* task : list->SelectedTasks())
            context.Selected.Add(task->Status.load());
    }
    {
        // The queue is locked only while its statuses are read, since workers change them.
        auto lock = m_lists->Queue.Lock();
        for (int i = 0; i < m_lists->Queue.Count(); ++i)
            context.Queue.Add(m_lists->Queue.Items(i)->Status.load());
    }
    context.TreeFocused = m_ui.DownTree->hasFocus();
    context.FolderSelected = m_folderCommands->FolderSelected();
    context.DownloadRootSelected = m_folderCommands->DownloadRootSelected();
    // In the file view VisibleList is null, so Selected stays empty and the file list's counts are
    // used instead.
    if (m_view == TViewKind::File) {
        context.ListHasRows = m_ui.ListViewFile->RowCount() > 0;
        context.SelectedFiles = static_cast<int>(m_ui.ListViewFile->SelectedRows().size());
    }
    context.TaskDialogOpen = m_formAdd->isVisible();
    ApplyActionStates(m_ui.Actions, ActionStates(context));
}

// ---- views ----

void TQuillMothForm::SetViewMode(TViewKind view)
{
    m_view = view;
    switch (view) {
    case TViewKind::Down:
        m_ui.RightPanels->setCurrentWidget(m_ui.PanelDowns);
        m_ui.PanelDown->setCurrentWidget(m_ui.ListViewDown);
        break;
    case TViewKind::Recycle:
        m_ui.RightPanels->setCurrentWidget(m_ui.PanelDowns);
        m_ui.PanelDown->setCurrentWidget(m_ui.ListViewRecycle);
        break;
    case TViewKind::File:
        m_ui.RightPanels->setCurrentWidget(m_ui.PanelFiles);
        break;
    }
    UpdateActionStates();
}

void TQuillMothForm::ShowSelectedTask(TTaskListPane* list)
{
    // Passes null when there is no list or no current task.
    TTaskInfo* task = list ? list->CurrentTask() : nullptr;
    m_ui.Details->ShowTask(task);
    if (task)
        m_ui.Status->SetText(Utf8(task->URLs[0].Get()));
}

TTaskListPane* TQuillMothForm::VisibleList() const
{
    switch (m_view) {
    case TViewKind::Down:
        return m_ui.ListViewDown;
    case TViewKind::Recycle:
        return m_ui.ListViewRecycle;
    case TViewKind::File:
        break;
    }
    return nullptr;
}

// Null when the tree has the focus or the file view is shown.
TTaskListPane* TQuillMothForm::FocusedList() const
{
    // One task list is shown at a time; the tree keeps the commands of the folders.
    return m_ui.DownTree->hasFocus() ? nullptr : VisibleList();
}

// TakeCommentEdit yields the task whose comment was edited and the new text, or null when nothing
// is pending.
void TQuillMothForm::CommitComment()
{
    std::string text;
    TTaskInfo* task = m_ui.Details->TakeCommentEdit(text);
    if (!task)
        return;
    // The task is checked against both lists: it may have moved or been deleted since editing
    // began.
    const bool done = m_lists->Completed.IndexOf(task) >= 0;
    if (!done && m_lists->Queue.IndexOf(task) < 0)
        return;  // deleted meanwhile
    task->Comment.Set(text);
    m_lists->PaneOf(done ? m_lists->Completed : m_lists->Queue)->Model().Refresh(task);
    if (done) {
        // A finished task's comment is also written by the scheduler, and the completed list is
        // saved.
        m_scheduler.WriteRemark(*task);
        m_lists->Save(m_lists->Completed);
    } else {
        m_lists->Save(m_lists->Queue);
    }
}

// ---- the file panel ----

void TQuillMothForm::ShowFolder(const QString& folder)
{
    m_ui.Status->SetText(folder);
    // Clearing the name makes a later CommitFileRemark do nothing until a file is selected.
    m_remarkFile.clear();
    m_ui.MemoFile->clear();
    m_ui.ListViewFile->SetPath(folder);
}

void TQuillMothForm::ShowFileRemark(const QString& url, const QString& name)
{
    m_remarkFile = name;
    // An empty name means no file is selected, so the memo is emptied.
    m_ui.MemoFile->setPlainText(name.isEmpty() ? QString() : m_ui.ListViewFile->SelectedRemark());
    // Loaded text is not an edit, so it will not be written back.
    m_ui.MemoFile->document()->setModified(false);
    if (!name.isEmpty())
        m_ui.Status->SetText(url.isEmpty() ? name : url);
}

void TQuillMothForm::CommitFileRemark()
{
    // Writes only a changed remark of a named file.
    if (!m_ui.MemoFile->document()->isModified() || m_remarkFile.isEmpty())
        return;
    // Cleared first, so that a second call writes nothing again.
    m_ui.MemoFile->document()->setModified(false);
    TFileListModel& files = m_ui.ListViewFile->Model();
    QString text = m_ui.MemoFile->toPlainText();
    // Lines are stored with CRLF: "a\nb" becomes "a\r\nb".
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    (void)files.SetRemark(files.RowOf(m_remarkFile), text);
}

// ---- commands of either list ----

void TQuillMothForm::Delete(bool shift)
{
    // The Delete key and the edit menu reach the folders and files where they have the focus.
    if (m_ui.DownTree->hasFocus() || m_view == TViewKind::File) {
        // Going through the action lets its enabled state decide whether the delete may run.
        if (m_ui.Action("FileDeleteAction")->isEnabled())
            m_ui.Action("FileDeleteAction")->trigger();
        return;
    }
    // Only the recycle list passes shift on, so that files are deleted too.
    TTaskListPane* list = FocusedList();
    if (list == m_ui.ListViewDown)
        m_queueCommands->Delete();
    else if (list == m_ui.ListViewRecycle)
        m_completedCommands->Delete(shift);
}

void TQuillMothForm::Open()
{
    if (m_view == TViewKind::File) {
        m_ui.ListViewFile->OpenSelected();
        return;
    }
    // True tells Open that the task comes from the download list.
    if (TTaskListPane* list = VisibleList())
        m_completedCommands->Open(list == m_ui.ListViewDown);
}

void TQuillMothForm::ExportConnectionLog()
{
    TTaskListPane* list = VisibleList();
    TTaskInfo* task = list ? list->CurrentTask() : nullptr;
    if (!task)
        return;
    // The log always goes to Log.txt in the program folder, replacing the last one, and is then
    // opened.
    const std::string path = m_lists->ProgramFolder + "Log.txt";
    std::string why;
    if (!WriteConnectionLog(path, ConnectionLogText(*task), &why)) {
        ShowMessage(this, kTitle, QStringLiteral("不能写入连接日志：") + Utf8(path + ": " + why),
                    TPromptIcon::Error);
        return;
    }
    m_lists->OpenFile(Utf8(path));
}

void TQuillMothForm::CopyURL()
{
    // Nothing is copied when the tree has the focus or the file view is shown.
    TTaskListPane* list = FocusedList();
    if (TTaskInfo* task = list ? list->CurrentTask() : nullptr)
        QGuiApplication::clipboard()->setText(Utf8(task->URLs[0].Get()));
}

void TQuillMothForm::SelectAll(bool invert)
{
    // With invert true, each row's selection is flipped instead.
    if (TTaskListPane* list = FocusedList())
        list->SelectAllRows(invert);
}

TDropForm& TQuillMothForm::Basket()
{
    return m_desktop->Basket();
}

// ---- files on the clipboard, the folder of a finished download ----

void TQuillMothForm::EditCopy()
{
    TFileListPane* files = m_ui.ListViewFile;
    // A name being edited has the focus itself: its own copy is the editor's.
    if (files->hasFocus()) {
        m_folderDrops->CopyFilesToClipboard();
        return;
    }
    if (m_ui.MemoFile->hasFocus())
        m_ui.MemoFile->copy();
    else if (m_ui.Details->Area->MemoComment->hasFocus())
        m_ui.Details->Area->MemoComment->copy();
}

void TQuillMothForm::EditPaste()
{
    // A file paste that takes nothing falls through to the remark memo.
    if ((m_ui.ListViewFile->hasFocus() || m_ui.DownTree->hasFocus()) &&
        m_folderDrops->PasteFromClipboard())
        return;
    if (m_ui.MemoFile->hasFocus())
        m_ui.MemoFile->paste();
}

void TQuillMothForm::GoToSavedFolder()
{
    // Always the recycle list's current task, whatever view is shown.
    TTaskListPane* list = m_ui.ListViewRecycle;
    const TTaskInfo* task = list->CurrentTask();
    if (task == nullptr)
        return;
    // The folder holding the saved file: /d/x/a.zip gives /d/x.
    const QString folder = QFileInfo(Utf8(task->FileName.Get())).absolutePath();
    if (QTreeWidgetItem* node = m_ui.Tree->Folders->Reveal(folder)) {
        m_ui.DownTree->setCurrentItem(node);
        m_ui.DownTree->scrollToItem(node);
    } else {
        // Beeps when the folder is not in the tree.
        Prompter().Beep();
    }
}

// ---- adding from outside ----

bool TQuillMothForm::AddUrl(const QString& url, const QString& comment, int mode,
                            const QString& referer)
{
    return m_queueCommands->AddUrl(url, comment, mode, referer);
}

bool TQuillMothForm::AddTask(TTaskInfo record, bool showDialog)
{
    return m_queueCommands->AddTask(std::move(record), showDialog);
}

// ---- the end ----

bool TQuillMothForm::Shutdown()
{
    // A second call returns the first call's result without doing anything again.
    if (m_shutDown)
        return m_shutDownClean;
    m_shutDown = true;
    // No tick can start tasks while the program is stopping.
    m_timer.stop();
    std::string layoutError;
    if (!m_layout->Save(m_lists->ProgramFolder + "Config.ini", &layoutError))
        fprintf(stderr, "quillmoth: the window layout was not saved: %s\n", layoutError.c_str());
    // Queued additions are dropped before the lists are saved.
    m_queueCommands->DropPendingAdds();
    CommitComment();
    CommitFileRemark();
    if (m_formAdd->isVisible())
        m_formAdd->reject();
    // Saved before the stop too, so the lists are on disk even if the workers never end.
    m_lists->Save(m_lists->Queue);
    m_lists->Save(m_lists->Completed);

    // Stop every task and deliver the workers' events until they are gone: their task-end
    // events save the queue with the tasks Stopped.
    for (int round = 0; round < kStopRounds; ++round) {
        if (TTaskThread::LiveWorkers.load() <= 0 && m_scheduler.RunsInProgress() == 0)
            break;
        m_scheduler.StopAll(true);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (std::chrono::steady_clock::now() < until) {
            // Each call delivers events for at most 10 ms, so the poll stays frequent.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (TTaskThread::LiveWorkers.load() <= 0 && m_scheduler.RunsInProgress() == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Deliver what the last events posted (moves of complete tasks), then save the final state.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    m_lists->FinishPendingRemovals();
    m_lists->Save(m_lists->Queue);
    m_lists->Save(m_lists->Completed);
    // Clean only when the scheduler has no run in progress.
    m_shutDownClean = m_scheduler.RunsInProgress() == 0;
    // Waits up to 30 s for queued file writes, and reports any failed or unfinished write.
    if (!m_lists->Saver.WaitIdle(std::chrono::milliseconds(30000)) ||
        m_lists->Saver.FailureCount() > 0)
        fprintf(stderr, "quillmoth: a job file or remark file was not saved: %s\n",
                m_lists->Saver.LastFailure().c_str());
    return m_shutDownClean;
}

void TQuillMothForm::closeEvent(QCloseEvent* event)
{
    // Only a quit through the tray closes the window; a plain close goes to the tray.
    if (m_tray->Quitting()) {
        event->accept();
        return;
    }
    event->ignore();
    m_tray->CloseRequested();
}

void TQuillMothForm::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // The state change can arrive before m_tray is set during construction, hence the null check.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && m_tray != nullptr)
        (void)m_tray->WindowMinimised();
}
