#pragma once

#include <vector>

#include <QTreeView>

#include "app/task_list_model.h"

class TProgressDelegate;
class TTaskInfo;
class TTaskMgr;

// One task list of the download panel (the queue or the completed downloads): a report-style,
// read-only, multi-select, whole-row view over its own TTaskListModel, the progress cell painted
// by its delegate. Its columns are as wide as their texts need at the font in use.
class TTaskListPane : public QTreeView {
    Q_OBJECT
public:
    TTaskListPane(TTaskMgr& list, const QString& objectName, const QString& accessibleName,
                  QWidget* parent = nullptr);

    [[nodiscard]] TTaskListModel& Model() { return m_model; }
    [[nodiscard]] int RowCount() const { return m_model.rowCount(); }
    [[nodiscard]] TTaskInfo* TaskAtRow(int row) const { return m_model.TaskAt(row); }
    // The task whose details show: the current row when it is selected, else the first
    // selected row; nullptr when nothing is selected.
    [[nodiscard]] TTaskInfo* CurrentTask() const;
    // The selected tasks that are not hidden, in the list's order.
    [[nodiscard]] std::vector<TTaskInfo*> SelectedTasks() const;
    [[nodiscard]] bool IsSelected(const TTaskInfo* task) const;
    // Makes `task` the current and only selected row.
    void Select(const TTaskInfo* task);
    // Selects every row, or inverts the selection.
    void SelectAllRows(bool invert);
    // Hides the row of a task that is to go once its run lets go of it.
    void HideTask(const TTaskInfo* task);

signals:
    void SelectionChanged();
    // A double click (or Enter) on a row.
    void TaskActivated(TTaskInfo* task);
    // The context menu was asked for at `globalPos`.
    void MenuRequested(const QPoint& globalPos);

private:
    void SizeColumns();

    TTaskListModel m_model;
    TProgressDelegate* m_progress = nullptr;
};
