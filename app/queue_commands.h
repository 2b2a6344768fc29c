#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <QObject>
#include <QStringList>
#include <QString>

#include "engine/task_info.h"

class QWidget;
class TFormAdd;
class TScheduler;
class TTaskLists;

// The commands of the download queue: adding tasks (from the dialog and from outside), starting,
// stopping, restarting, editing and deleting them, and what a double click on a row does.
class TQueueCommands : public QObject {
    Q_OBJECT
public:
    // How an arriving address is added: 0 shows the dialog unless quick add is on, 1 always
    // shows it, 2 never does.
    enum TAddMode { kAddAsSet = 0, kAddWithDialog = 1, kAddQuietly = 2 };

    TQueueCommands(TTaskLists& lists, TScheduler& scheduler, TFormAdd& form, QWidget* window);

    // Plays a sound of the program (by file name).
    std::function<void(const std::string& fileName)> PlaySound;

    // An address arriving from outside. While the task dialog is showing, the address goes to
    // it and its answer is returned. Otherwise the add is queued for the event loop (several
    // adds before it runs each become a task) and the result says whether the queue held no
    // task of that address at this moment.
    bool AddUrl(const QString& url, const QString& comment, int mode, const QString& referer);
    // Adds a task for `record` (after the dialog when `showDialog`); false when it was cancelled
    // or refused as a duplicate.
    bool AddTask(TTaskInfo record, bool showDialog);
    // The links chosen in the link-harvest dialog: element 0 the page they came from, then
    // address and description pairs. Each becomes a task without the dialog (duplicates are
    // skipped silently) and starts when 立即下载 is on. A missing default folder is asked for
    // first. The number of tasks added.
    int AddTasks(const QStringList& list);
    // Ends the adds still queued (the program is closing).
    void DropPendingAdds() { m_closing = true; }

    void Add();
    void Start();
    void Stop();
    void StartAll();
    void StopAll();
    void Restart();
    void Edit();
    void Delete();
    // A double click on a row of the queue.
    void Activate(TTaskInfo* task);
    // Restarts `task` from zero (its data and partial file are cleared).
    void RestartTask(TTaskInfo* task);

signals:
    // Tasks or their statuses changed: the action states are due.
    void Changed();
    // The open command for the selected task (shared with the completed list).
    void OpenRequested();

private:
    // A new task of the queue gets its file name in the default folder and its row.
    void Place(TTaskInfo* task);
    struct TPendingAdd {
        std::unique_ptr<TTaskInfo> Record;
        int Mode = kAddAsSet;
    };
    void RunPendingAdd();

    TTaskLists& m_lists;
    TScheduler& m_scheduler;
    TFormAdd& m_form;
    QWidget* m_window;
    std::deque<TPendingAdd> m_pendingAdds;
    bool m_closing = false;
};
