#pragma once

#include <deque>
#include <functional>
#include <string>

#include <QObject>
#include <QString>

#include "engine/job_saver.h"
#include "engine/task_mgr.h"

class TDetailPane;
class TTaskInfo;
class TTaskListPane;

// What the window's commands share: the download queue and the completed downloads with their
// job files and the saver that writes them, the two list panes over them and the detail pane,
// and the removal of tasks (at once, or when a run still holding a task lets go of it).
class TTaskLists : public QObject {
    Q_OBJECT
public:
    explicit TTaskLists(std::string programFolder, QObject* parent = nullptr);

    std::string ProgramFolder;
    TJobSaver Saver;
    TTaskMgr Queue;
    TTaskMgr Completed;
    TTaskListPane* QueuePane = nullptr;
    TTaskListPane* CompletedPane = nullptr;
    TDetailPane* Details = nullptr;
    // Opens a file with the desktop's program for it; tests replace it.
    std::function<void(const QString& path)> OpenFile;

    // Loads both job files; `failed` gets the name of each that could not be read.
    void Load(const std::function<void(const std::string& failed)>& failed);
    // Has the saver write `list`'s job file (a snapshot now, the disk work on its thread).
    void Save(const TTaskMgr& list);
    [[nodiscard]] TTaskListPane* PaneOf(const TTaskMgr& list) const;

    // Takes `task` out of `list` with its partial file (and, with `deleteFile`, its file) and
    // saves the list. A task that a run still holds leaves the view now and the list when the
    // run has let go of it (FinishPendingRemovals).
    void Remove(TTaskMgr& list, TTaskInfo* task, bool deleteFile);
    void FinishPendingRemovals();
    [[nodiscard]] bool RemovalsPending() const { return !m_pendingRemovals.empty(); }

private:
    struct TPendingRemoval {
        TTaskInfo* Task;
        TTaskMgr* List;
        bool DeleteFile;
    };
    std::deque<TPendingRemoval> m_pendingRemovals;
};

// Deletes a file; one that cannot be deleted is left.
void RemoveFileQuietly(const std::string& path);
