#pragma once

#include <vector>

#include <QAbstractTableModel>
#include <QString>

#include "engine/task_info.h"

#include "engine/task_mgr.h"

// Columns of both task lists.
enum TTaskColumn { kColProgress = 0, kColSpeed = 1, kColSize = 2, kColComment = 3, kColUrl = 4 };
inline constexpr int kTaskColumnCount = 5;

// The status image of a task row (TStatusIcon, controls/status_icons.h): by Status, and for a
// running task by the resume mode of its run.
[[nodiscard]] int StatusIconIndex(const TTaskInfo& task);
// The status as a screen reader says it: "已停止", "等待", "已完成", "失败", "正在下载".
[[nodiscard]] QString StatusName(TTaskStatus status);

// One task list (the download queue or the completed downloads) as a table for the views: a row
// per task in the list's order, the five columns "进度", "速度", "大小", "注释", "链接" with their
// alignment, the status icon in the progress column and the status name for screen readers. A
// comment of several lines shows its first line.
//
// The model does not own the list; it listens to it (TTaskListListener), so every task added,
// removed or loaded, by a command or by the scheduler, gets or loses its row at once. The
// texts of every cell are kept, so a refresh signals only the cells whose text or icon changed
// (one dataChanged per changed cell range of one row), never a whole-list reset. The view reads
// the tasks through TaskAt; nothing else keeps a task pointer in the view.
//
// A row costs its cached texts and nothing else (no object per row). GUI thread only; the task
// fields are read as the workers leave them, a refresh later shows their newer values.
class TTaskListModel : public QAbstractTableModel, private TTaskListListener {
    Q_OBJECT
public:
    // What a refresh of a row looks at: every cell and the icon; the progress cell; the speed
    // cell.
    enum class TPart { All, Progress, Speed };

    // Of the progress cell: the percent Received / FileSize x 100 truncated toward zero (int),
    // -1 while the size is not known (FileSize not above 0). The progress bar draws it.
    static constexpr int kPercentRole = Qt::UserRole + 1;

    // Takes the rows of the list as it is now.
    // Listens to `list` from now on; the list must outlive the model.
    explicit TTaskListModel(TTaskMgr& list, QObject* parent = nullptr);
    ~TTaskListModel() override;

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // DisplayRole: the cell's text; TextAlignmentRole: speed and size right-aligned, the rest
    // left (vertically centred); DecorationRole of the progress cell: the status icon;
    // AccessibleDescriptionRole of the progress cell: the status name ("正在下载", "已停止",
    // ...); kPercentRole of the progress cell; ToolTipRole of the comment cell: the whole
    // comment (none when it is empty; escaped into markup when it would pass for markup).
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    // The captions of the horizontal header.
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role) const override;
    // Selectable, enabled, never has children (read-only rows of a flat list); draggable when
    // the rows' files may be dragged.
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The completed list's rows can be dragged: a drag carries the tasks' files
    // (text/uri-list), so that they can be dropped on a folder of the tree or in a file manager.
    void SetDragsFiles(bool drags) { m_dragsFiles = drags; }
    [[nodiscard]] QStringList mimeTypes() const override;
    [[nodiscard]] QMimeData* mimeData(const QModelIndexList& indexes) const override;
    [[nodiscard]] Qt::DropActions supportedDragActions() const override;

    [[nodiscard]] TTaskMgr& List() const { return m_list; }
    // The task of a row (any column of it); nullptr for an invalid index or a row outside the
    // model.
    [[nodiscard]] TTaskInfo* TaskAt(const QModelIndex& index) const;
    [[nodiscard]] TTaskInfo* TaskAt(int row) const;
    // The row of `task`, -1 when it is not in the list.
    [[nodiscard]] int RowOf(const TTaskInfo* task) const;

    // Recomputes `part` of the task's row and signals the cells that changed. Does nothing for
    // a task not in the list.
    void Refresh(const TTaskInfo* task, TPart part = TPart::All);
    // Refresh(part) of every row (the tick), signalling only what changed.
    void RefreshAll(TPart part);

private:
    // The list's changes.
    void TaskInserting(int index) override;
    void TaskInserted() override;
    void TaskRemoving(int index) override;
    void TaskRemoved() override;
    void ListResetting() override;
    void ListReset() override;

    struct TRowTexts {
        QString Cells[kTaskColumnCount];
        // The whole comment when it has more than one line, else empty (the cell says it all).
        QString CommentTip;
        int Icon = -1;
        int Percent = -1;
        TTaskStatus Status = TTaskStatus::Stopped;
    };
    [[nodiscard]] TRowTexts Compute(const TTaskInfo& task, TPart part,
                                    const TRowTexts& previous) const;
    // Compute(part) for `row` and dataChanged for each run of changed cells.
    void RefreshRow(int row, const TTaskInfo& task, TPart part);
    // Cached rows for every task of the list from m_rows.size() on.
    void AppendRows(int count);

    TTaskMgr& m_list;
    std::vector<TRowTexts> m_rows;
    int m_inserting = -1;
    int m_removing = -1;
    bool m_dragsFiles = false;
};
