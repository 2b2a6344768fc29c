#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <QMainWindow>
#include <QString>
#include <QTimer>

#include "app/main_window_ui.h"
#include "app/qt_event_sink.h"
#include "engine/job_saver.h"
#include "engine/scheduler.h"
#include "engine/task_info.h"
#include "engine/task_mgr.h"

class QTreeWidget;
class QTreeWidgetItem;
class TFormAdd;
class TSoundPlayer;
class TqmClockPanel;

// The main window: the download queue and the completed downloads with their job files, the
// commands that add, start, stop, edit and delete tasks, and the views of both lists. It hosts
// the scheduler: worker events reach it through the Qt event sink on the GUI thread, the
// one-second timer drives the scheduler's tick, and the views are refreshed from the tick and
// from the coalesced progress notices, never once per piece.
class TQuillMothForm : public QMainWindow, public TSchedulerHost {
    Q_OBJECT
public:
    // How an arriving address is added: 0 shows the dialog unless quick add is on, 1 always
    // shows it, 2 never does.
    enum TAddMode { kAddAsSet = 0, kAddWithDialog = 1, kAddQuietly = 2 };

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

    // An address arriving from outside (the dialog's owner, the clipboard, a drop, a browser).
    // While the task dialog is showing, the address goes to it and its answer is returned.
    // Otherwise the add is queued for the event loop (several adds before it runs each become a
    // task) and the result says whether the queue held no task of that address at this moment.
    bool AddUrl(const QString& url, const QString& comment, int mode,
                const QString& referer = QString());
    // Adds a task for `record` (after the dialog when `showDialog`); false when it was cancelled
    // or refused as a duplicate.
    bool AddTask(TTaskInfo record, bool showDialog);

    // The commands of the task menu, on the download list's selection.
    void TaskAdd();
    void TaskStart();
    void TaskStop();
    void TaskStartAll();
    void TaskStopAll();
    void TaskRestart();
    void TaskEdit();
    // `shift`: Shift was held when the command started (in the completed list it deletes files).
    void TaskDelete(bool shift = false);
    void TaskRun();
    // The completed list: back to the queue (data cleared), and emptied (with Shift held, the
    // finished files are deleted too).
    void TaskRestore();
    void TaskClearAll(bool shift = false);
    // Writes the selected task's connection log to "Log.txt" and opens it.
    void ExportConnectionLog();
    void CopyURL();
    void SelectAll(bool invert);
    // Restarts `task` from zero (its data and partial file are cleared).
    void RestartTask(TTaskInfo* task);

    // Opens a file with the desktop's program for it; tests replace it.
    std::function<void(const QString& path)> OpenFile;

    // The lists and the dialog, for the views and for tests.
    [[nodiscard]] TTaskMgr& Queue() { return m_queue; }
    [[nodiscard]] TTaskMgr& Completed() { return m_completed; }
    [[nodiscard]] TScheduler& Scheduler() { return m_scheduler; }
    [[nodiscard]] TJobSaver& Saver() { return m_saver; }
    [[nodiscard]] TFormAdd& AddForm() { return *m_formAdd; }
    [[nodiscard]] const TMainWindowUi& Ui() const { return m_ui; }
    [[nodiscard]] TqmClockPanel& ClockPanel() { return *m_clock; }
    // Keeps an edit of the comment pane in the task it shows (its row, its record and, for a
    // finished task, its folder's remark file). Runs when the selection leaves the task, when
    // the pane loses the focus, when another tree node is chosen and at exit.
    void CommitComment();
    // The task shown by a row, nullptr for none.
    [[nodiscard]] static TTaskInfo* TaskOf(const QTreeWidgetItem* row);
    // The status-bar texts.
    void SetStatusText(const QString& text);
    void ShowSpeed(std::int64_t bytesPerSecond);
    void ShowWorkerCount(int count);

    // The scheduler's host.
    void SaveQueue() override;
    void SaveCompleted() override;
    void PostTaskDone(TTaskInfo* task) override;
    void TaskEnded(TTaskInfo* task, const std::string& reason) override;
    void RunEnded(TTaskInfo* task) override;
    void TaskStatusChanged(TTaskInfo* task) override;
    void TaskProgress(TTaskInfo* task) override;
    void WorkerCount(int count) override;
    void Ticked(std::int64_t lastSecondBytes, int activeTasks) override;
    void ConnectionText(TTaskInfo* task, int index, const std::string& text) override;
    bool AskYesNo(const std::string& question) override;
    void PlaySound(const std::string& fileName) override;
    void RunProgram(const std::string& program, const std::vector<std::string>& arguments) override;

signals:
    // A request to end the program through the orderly exit (the exit command, a signal).
    void ExitRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    enum class TRowPart { All, Progress, Speed };
    enum class TDetailPart { All, Received, Timing };
    enum class TViewMode { Down, Recycle, File };
    struct TPendingAdd {
        std::unique_ptr<TTaskInfo> Record;
        int Mode = kAddAsSet;
    };

    // Start-up.
    void LoadLists();
    void WireActions();
    void UpdateActionStates();
    void UpdateSpeedLimitCaption();

    // Views.
    QTreeWidgetItem* AddTaskRow(QTreeWidget* list, TTaskInfo* task);
    void FillTaskList(QTreeWidget* list, TTaskMgr& tasks);
    void UpdateTaskRow(TTaskInfo* task, TRowPart part);
    void UpdateTaskIcon(TTaskInfo* task);
    void ShowSelectedTask(QTreeWidget* list);
    void ClearTaskDetails();
    // The progress bar of the detail area shows `task`.
    void ShowProgress(const TTaskInfo& task);
    void UpdateTaskDetails(const TTaskInfo& task, TDetailPart part);
    void UpdateConnectionTable(const TTaskInfo& task);
    void SetupDetailArea();
    void SetupClockPanel();
    // Finds a sound file beside the executable, else in the program folder; empty when none.
    [[nodiscard]] QString SoundFile(const std::string& fileName) const;
    void SetViewMode(TViewMode mode);
    void TreeNodeChanged();
    [[nodiscard]] QTreeWidget* VisibleList() const;
    [[nodiscard]] QTreeWidget* FocusedList() const;
    [[nodiscard]] TTaskInfo* SelectedTask(const QTreeWidget* list) const;
    [[nodiscard]] bool IsSelectedTask(const TTaskInfo* task) const;
    void RowDoubleClicked(QTreeWidgetItem* row);

    // Commands.
    void RunPendingAdd();
    void TaskDoneNotice(TTaskInfo* task);
    // Deletes the row, the partial file (and the file with `deleteFile`), the record, and saves
    // the list. A task whose run has not let go of it yet is deleted when it has.
    void RemoveTaskItem(QTreeWidgetItem* row, TTaskMgr& list, bool deleteFile);
    void FinishPendingRemovals();
    void RestoreCompletedTask(QTreeWidgetItem* row);
    void SaveList(const TTaskMgr& list);

    std::string m_programFolder;
    TJobSaver m_saver;
    TQtEventSink m_sink;
    TTaskMgr m_queue;
    TTaskMgr m_completed;
    TScheduler m_scheduler{m_queue, m_completed, m_sink, *this};
    TMainWindowUi m_ui;
    TFormAdd* m_formAdd = nullptr;
    TqmClockPanel* m_clock = nullptr;
    TSoundPlayer* m_sound = nullptr;
    // The task whose comment the comment pane shows.
    TTaskInfo* m_commentTask = nullptr;
    QTimer m_timer;
    std::deque<TPendingAdd> m_pendingAdds;
    // Tasks deleted by the user while their run still held them: removed when it lets go.
    struct TPendingRemoval {
        TTaskInfo* Task;
        bool Completed;
        bool DeleteFile;
    };
    std::deque<TPendingRemoval> m_pendingRemovals;
    TViewMode m_viewMode = TViewMode::Down;
    bool m_shutDown = false;
    bool m_shutDownClean = true;
};
