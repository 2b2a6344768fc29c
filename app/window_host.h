#pragma once

#include <functional>

#include <QObject>

#include "engine/scheduler.h"

class QWidget;
class TCompletedCommands;
class TSoundPlayer;
class TTaskLists;
class TqmClockPanel;
struct TMainWindowUi;

// The window's side of the scheduler: worker events (delivered on the GUI thread by the Qt event
// sink) and the one-second tick refresh the panes; saves go to the job saver; questions, sounds
// and programs go to the desktop.
class TWindowHost : public QObject, public TSchedulerHost {
    Q_OBJECT
public:
    // `window` is the parent of its questions; the window owns the host.
    TWindowHost(TTaskLists& lists, QWidget* window);

    // Set once the window is built.
    TMainWindowUi* Ui = nullptr;
    TqmClockPanel* Clock = nullptr;
    TSoundPlayer* Sound = nullptr;
    TCompletedCommands* Completed = nullptr;
    // Whether the download list is the one shown.
    std::function<bool()> QueueShown;
    // Tasks or statuses changed: the action states are due.
    std::function<void()> Changed;
    // The speed of the second that ended and the tasks Running or Waiting (the drop basket).
    std::function<void(std::int64_t bytesPerSecond, int tasks)> SpeedShown;
    // No task is Running or Waiting any more after a run ended by itself.
    std::function<void()> QueueFinished;

    void SaveQueue() override;
    void SaveCompleted() override;
    void PostTaskDone(TTaskInfo* task) override;
    void TaskEnded(TTaskInfo* task, const std::string& reason) override;
    void RunEnded(TTaskInfo* task) override;
    void TaskStatusChanged(TTaskInfo* task) override;
    void TaskProgress(TTaskInfo* task) override;
    void WorkerCount(int count) override;
    void Ticked(std::int64_t lastSecondBytes, int activeTasks) override;
    void QueueDone() override;
    void ConnectionText(TTaskInfo* task, int index, const std::string& text) override;
    bool AskYesNo(const std::string& question) override;
    void PlaySound(const std::string& fileName) override;
    void RunProgram(const std::string& program, const std::vector<std::string>& arguments) override;
    // A remark entry goes to its folder's remark file on the saver's thread, in order with
    // the job saves.
    void RequestRemark(const TRemarkEntry& entry) override;

    // Finds a sound file beside the executable, else in the program folder; empty when none.
    [[nodiscard]] QString SoundFile(const std::string& fileName) const;

private:
    // Whether `task` is the one the detail pane shows from the download list.
    [[nodiscard]] bool Shown(const TTaskInfo* task) const;

    TTaskLists& m_lists;
    QWidget* m_window;
};
