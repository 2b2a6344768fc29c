#pragma once

#include <vector>

#include <QAbstractTableModel>
#include <QString>

class TTaskInfo;
class TTaskMgr;

// Columns of both task lists.
enum TTaskColumn { kColProgress = 0, kColSpeed = 1, kColSize = 2, kColComment = 3, kColUrl = 4 };
inline constexpr int kTaskColumnCount = 5;

// One task list (the download queue or the completed downloads) as a table for the views: a row
// per task in the list's order, the five columns "进度", "速度", "大小", "注释", "链接" with their
// alignment, the status icon in the progress column and the status name for screen readers. A
// comment of several lines shows its first line.
//
// The model does not own the list and is told of every change to it: TaskAdded after a task is
// appended, TaskRemoving before one is removed, Reset after the list was changed wholesale. The
// texts of every cell are kept, so a refresh signals only the cells whose text or icon changed
// (one dataChanged per changed cell range of one row), never a whole-list reset. The view reads
// the tasks through TaskAt; nothing else keeps a task pointer in the view.
class TTaskListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // What a refresh of a row looks at: every cell and the icon; the progress cell; the speed
    // cell.
    enum class TPart { All, Progress, Speed };

    explicit TTaskListModel(TTaskMgr& list, QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // DisplayRole: the cell's text; TextAlignmentRole: speed and size right-aligned, the rest
    // left; DecorationRole of the progress cell: the status icon; AccessibleDescriptionRole of
    // the progress cell: the status name ("正在下载", "已停止", ...); ToolTipRole of the comment
    // cell: the whole comment.
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role) const override;

    [[nodiscard]] TTaskMgr& List() const { return m_list; }
    // The task of a row (any column of it); nullptr for an invalid index.
    [[nodiscard]] TTaskInfo* TaskAt(const QModelIndex& index) const;
    [[nodiscard]] TTaskInfo* TaskAt(int row) const;
    // The row of `task`, -1 when it is not in the list.
    [[nodiscard]] int RowOf(const TTaskInfo* task) const;

    // Recomputes `part` of the task's row and signals the cells that changed. Does nothing for
    // a task not in the list.
    void Refresh(const TTaskInfo* task, TPart part = TPart::All);
    // Refresh(All) of every row (the tick), signalling only what changed.
    void RefreshAll(TPart part);
    // The last task of the list was just appended.
    void TaskAdded();
    // `task` is about to be removed from the list; call TaskRemoved right after removing it.
    void TaskRemoving(const TTaskInfo* task);
    void TaskRemoved();
    // The list was changed wholesale (loaded, cleared).
    void Reset();

private:
    struct TRowTexts {
        QString Cells[kTaskColumnCount];
        int Icon = -1;
    };
    [[nodiscard]] TRowTexts Compute(const TTaskInfo& task, TPart part,
                                    const TRowTexts& previous) const;

    TTaskMgr& m_list;
    std::vector<TRowTexts> m_rows;
    bool m_removing = false;
};
