#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <QMainWindow>
#include <QString>
#include <QTimer>

#include "app/category_tree_pane.h"
#include "app/qt_event_sink.h"
#include "app/task_lists.h"
#include "app/window_host.h"
#include "app/window_layout.h"
#include "engine/scheduler.h"

class TCompletedCommands;
class TDesktopSide;
class TDropForm;
class TFolderCommands;
class TFolderDrops;
class TFormAdd;
class TLayoutStore;
class TQueueCommands;
class TSoundPlayer;
class TTaskListPane;
class TTrayIcon;
class TqmClockPanel;

// The main window: it builds the panes, the actions and the menus, connects them, and hosts the
// scheduler (TWindowHost). The lists and their saver are TTaskLists; the commands live with the
// lists they act on (TQueueCommands, TCompletedCommands); the action states come from one
// function (UpdateActionStates).
class TQuillMothForm : public QMainWindow {
    Q_OBJECT
public:
    // Creates the window over the program folder `programFolder` (trailing '/'): loads both job
    // files and fills the lists. The settings are loaded before.
    explicit TQuillMothForm(const std::string& programFolder, QWidget* parent = nullptr);
    // Runs Shutdown when it has not run.
    ~TQuillMothForm() override;

    // The orderly end: the timer stops, both lists are saved, every task is stopped and the
    // workers are waited for (at most about 30 s, delivering their events meanwhile), and the
    // lists are saved again. True when no run holds a task any more; false when some worker
    // did not end: the caller must then end the process without freeing this window.
    bool Shutdown();

    // An address arriving from outside (the clipboard, a drop, a browser); see TQueueCommands.
    bool AddUrl(const QString& url, const QString& comment, int mode,
                const QString& referer = QString());
    bool AddTask(TTaskInfo record, bool showDialog);

    [[nodiscard]] TTaskLists& Lists() { return *m_lists; }
    [[nodiscard]] TTaskMgr& Queue() { return m_lists->Queue; }
    [[nodiscard]] TTaskMgr& Completed() { return m_lists->Completed; }
    [[nodiscard]] TScheduler& Scheduler() { return m_scheduler; }
    [[nodiscard]] TJobSaver& Saver() { return m_lists->Saver; }
    [[nodiscard]] TFormAdd& AddForm() { return *m_formAdd; }
    [[nodiscard]] const TMainWindowUi& Ui() const { return m_ui; }
    [[nodiscard]] TqmClockPanel& ClockPanel() { return *m_clock; }
    [[nodiscard]] TQueueCommands& QueueCommands() { return *m_queueCommands; }
    [[nodiscard]] TCompletedCommands& CompletedCommands() { return *m_completedCommands; }
    [[nodiscard]] TFolderCommands& FolderCommands() { return *m_folderCommands; }
    [[nodiscard]] TFolderDrops& FolderDrops() { return *m_folderDrops; }
    [[nodiscard]] TDesktopSide& Desktop() { return *m_desktop; }
    [[nodiscard]] TDropForm& Basket();
    [[nodiscard]] TWindowHost& Host() { return *m_host; }
    // The icon in the notification area, which also shows and hides the window.
    [[nodiscard]] TTrayIcon& Tray() { return *m_tray; }

    // Keeps an edit of the comment pane in the task it shows (its row, its record and, for a
    // finished task, its folder's remark file). Runs when the selection leaves the task, when
    // the pane loses the focus, when another tree node is chosen and at exit.
    void CommitComment();
    // Sets every action's state from the view, the selection and the tasks' statuses.
    void UpdateActionStates();

signals:
    // A request to end the program through the orderly exit (the exit command, a signal).
    void ExitRequested();

protected:
    // The close button hides the window (see TTrayIcon::CloseRequested); the exit command ends
    // the program (the close Qt asks for while quitting is let through).
    void closeEvent(QCloseEvent* event) override;
    // Minimised, the window goes into the tray where there is one.
    void changeEvent(QEvent* event) override;

private:
    void WireActions();
    void SetViewMode(TViewKind view);
    void ShowSelectedTask(TTaskListPane* list);
    [[nodiscard]] TTaskListPane* VisibleList() const;
    // The list the task commands act on: the visible one, unless the tree has the focus.
    [[nodiscard]] TTaskListPane* FocusedList() const;
    // The file panel: the chosen folder's files, and the remark editor that follows the selected
    // file (an edit goes to the remark file when the selection or the view moves on).
    void ShowFolder(const QString& folder);
    void ShowFileRemark(const QString& url, const QString& name);
    void CommitFileRemark();
    void Delete(bool shift);
    void Open();
    void ExportConnectionLog();
    void CopyURL();
    void SelectAll(bool invert);
    void EditCopy();
    void EditPaste();
    // Shows the folder of the selected finished download in the tree.
    void GoToSavedFolder();

    std::unique_ptr<TTaskLists> m_lists;
    TQtEventSink m_sink;
    std::unique_ptr<TWindowHost> m_host;
    TScheduler m_scheduler;
    TMainWindowUi m_ui;
    TFormAdd* m_formAdd = nullptr;
    TqmClockPanel* m_clock = nullptr;
    TSoundPlayer* m_sound = nullptr;
    TQueueCommands* m_queueCommands = nullptr;
    TCompletedCommands* m_completedCommands = nullptr;
    TFolderCommands* m_folderCommands = nullptr;
    TFolderDrops* m_folderDrops = nullptr;
    TDesktopSide* m_desktop = nullptr;
    TTrayIcon* m_tray = nullptr;
    TLayoutStore* m_layout = nullptr;
    QTimer m_timer;
    TViewKind m_view = TViewKind::Down;
    // The file whose remark the file panel's editor shows.
    QString m_remarkFile;
    bool m_shutDown = false;
    bool m_shutDownClean = true;
};
