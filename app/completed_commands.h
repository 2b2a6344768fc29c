#pragma once

#include <QObject>

class QWidget;
class TScheduler;
class TTaskInfo;
class TTaskLists;

// The commands of the completed downloads: opening a finished file, putting a task back into
// the queue, deleting (with Shift, the files too) and emptying the list, and the move of a task
// that has just finished out of the queue.
class TCompletedCommands : public QObject {
    Q_OBJECT
public:
    TCompletedCommands(TTaskLists& lists, TScheduler& scheduler, QWidget* window);

    // Opens the file of the selected task of `fromQueue`'s list (else the completed list's).
    void Open(bool fromQueue);
    void Restore();
    // `shift`: Shift was held when the command started; the finished files go too.
    void Delete(bool shift);
    void ClearAll(bool shift);
    // The notice that `task` finished: it moves to the completed list (the selection of the
    // queue moves on to the next row when it was on it).
    void TaskDone(TTaskInfo* task);

signals:
    void Changed();

private:
    TTaskLists& m_lists;
    TScheduler& m_scheduler;
    QWidget* m_window;
};
