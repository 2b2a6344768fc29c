/*
 * Builds a read-only tree view that selects whole rows over its own TTaskListModel, sizes its
 * fixed columns from the font, and passes view events on as the pane's own signals. The
 * constructor sets up the view, puts the progress delegate on the progress column and sizes the
 * columns. Selection changes, activation and context-menu requests leave as SelectionChanged,
 * TaskActivated and MenuRequested. Rows hidden by HideTask stay in the model but are left out of
 * the selection queries and of select-all. Tasks are looked up by row through the model each time;
 * the pane keeps no task pointer.
 */
#include "app/task_list_pane.h"

#include <algorithm>

#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>

#include "app/progress_delegate.h"
#include "engine/task_info.h"

namespace {

// Room a cell needs beside its text: the style's margins on both sides and a little air.
constexpr int kCellPadding = 16;
// The status images of the progress cell.
constexpr int kIconSize = 14;

}  // namespace

TTaskListPane::TTaskListPane(TTaskMgr& list, const QString& objectName,
                             const QString& accessibleName, QWidget* parent)
    : QTreeView(parent), m_model(list, this)
{
    setObjectName(objectName);
    setAccessibleName(accessibleName);
    // Set before the rest, because selectionModel() and the header sections used below exist only
    // once the view has a model.
    setModel(&m_model);
    // Parented to the pane, so the view deletes it.
    m_progress = new TProgressDelegate(this);
    setItemDelegateForColumn(kColProgress, m_progress);
    // The rows are a flat list, so there are no expand arrows and no indentation.
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIconSize(QSize(kIconSize, kIconSize));
    // A right click raises customContextMenuRequested, which is passed on below as MenuRequested.
    setContextMenuPolicy(Qt::CustomContextMenu);
    setTextElideMode(Qt::ElideRight);
    // The address column, which SizeColumns leaves unsized, takes whatever width is left.
    header()->setStretchLastSection(true);
    header()->setSectionsMovable(false);
    SizeColumns();

    // The lambda drops the selection arguments; listeners ask the pane for the selection instead.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { emit SelectionChanged(); });
    connect(this, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
        // TaskAt gives nullptr for a row outside the model, and then no signal is sent.
        if (TTaskInfo* task = m_model.TaskAt(index))
            emit TaskActivated(task);
    });
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { emit MenuRequested(viewport()->mapToGlobal(at)); });
}

void TTaskListPane::SizeColumns()
{
    // The widest texts each column shows: the progress with its image, a speed and a size of
    // gigabytes; the comment keeps its designed 180 pixels, the address takes the rest.
    const QFontMetrics metrics(font());
    // The sample's pixel width plus padding; a sample 80 pixels wide gives 96.
    const auto fit = [&](const char* sample, int extra = 0) {
        return metrics.horizontalAdvance(QString::fromUtf8(sample)) + kCellPadding + extra;
    };
    const QFontMetrics headerMetrics(header()->font());
    // The caption needs 8 more pixels than a cell, for example 30 + 16 + 8 = 54 for a 30-pixel
    // caption.
    const auto caption = [&](int column) {
        return headerMetrics.horizontalAdvance(
                   m_model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString()) +
               kCellPadding + 8;
    };
    // Each column takes the larger of its content width and its caption width, so the caption is
    // not cut off.
    setColumnWidth(kColProgress, std::max(m_progress->MinimumWidth(this), caption(kColProgress)));
    setColumnWidth(kColSpeed, std::max(fit("999,999,999"), caption(kColSpeed)));
    setColumnWidth(kColSize, std::max(fit("9,999,999.9K"), caption(kColSize)));
    setColumnWidth(kColComment, std::max(180, caption(kColComment)));
}

TTaskInfo* TTaskListPane::CurrentTask() const
{
    // The current row counts only when it is both selected and visible; a hidden row is a task on
    // its way out.
    const QModelIndex current = currentIndex();
    if (current.isValid() && selectionModel()->isRowSelected(current.row(), QModelIndex()) &&
        !isRowHidden(current.row(), QModelIndex()))
        return m_model.TaskAt(current);
    // Otherwise the lowest selected visible row is used, because SelectedTasks sorts the rows.
    const std::vector<TTaskInfo*> selected = SelectedTasks();
    return selected.empty() ? nullptr : selected.front();
}

std::vector<TTaskInfo*> TTaskListPane::SelectedTasks() const
{
    std::vector<int> rows;
    // selectedRows gives one index per fully selected row. Rows hidden for a pending removal are
    // dropped.
    for (const QModelIndex& index : selectionModel()->selectedRows())
        if (!isRowHidden(index.row(), QModelIndex()))
            rows.push_back(index.row());
    // The selection's order follows the user's clicks; sorting by row gives the list's order.
    std::sort(rows.begin(), rows.end());
    std::vector<TTaskInfo*> tasks;
    for (int row : rows)
        if (TTaskInfo* task = m_model.TaskAt(row))
            tasks.push_back(task);
    return tasks;
}

bool TTaskListPane::IsSelected(const TTaskInfo* task) const
{
    const int row = m_model.RowOf(task);
    // A task that is not in the list (row -1) is never selected.
    return row >= 0 && selectionModel()->isRowSelected(row, QModelIndex());
}

void TTaskListPane::Select(const TTaskInfo* task)
{
    const int row = m_model.RowOf(task);
    if (row < 0)
        return;
    const QModelIndex index = m_model.index(row, 0);
    // This drops the old selection, selects the whole row and makes it current; selectionChanged
    // then fires SelectionChanged.
    selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
}

void TTaskListPane::SelectAllRows(bool invert)
{
    QItemSelection rows;
    // One range per visible row, so select-all and invert never touch hidden rows.
    for (int row = 0; row < m_model.rowCount(); ++row)
        if (!isRowHidden(row, QModelIndex()))
            rows.select(m_model.index(row, 0), m_model.index(row, kTaskColumnCount - 1));
    // Toggle flips each visible row, so selected rows become unselected and the others become
    // selected.
    selectionModel()->select(rows, (invert ? QItemSelectionModel::Toggle
                                           : QItemSelectionModel::Select) |
                                       QItemSelectionModel::Rows);
}

void TTaskListPane::HideTask(const TTaskInfo* task)
{
    const int row = m_model.RowOf(task);
    if (row < 0)
        return;
    // The row is deselected first because IsSelected does not check for hidden rows, and the
    // deselection also sends SelectionChanged.
    selectionModel()->select(m_model.index(row, 0),
                             QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    // The row stays in the model until the list removes the task, which removes the row.
    setRowHidden(row, QModelIndex(), true);
}
