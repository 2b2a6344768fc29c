/*
 * Presents a task list as a five-column table model whose cell texts are cached per row in m_rows,
 * kept parallel to the list's order. The list calls the model through its listener in pairs:
 * TaskInserting/TaskInserted, TaskRemoving/TaskRemoved and ListResetting/ListReset. These bracket
 * Qt's begin and end calls, so m_rows changes only between them. data reads only the cache, while
 * Refresh and RefreshAll recompute rows from the tasks and signal just the columns that changed.
 */
#include "app/task_list_model.h"

#include "app/cell_text.h"

#include <algorithm>

#include <QIcon>
#include <QMimeData>
#include <QTextDocument>

#include "controls/file_drop.h"
#include "controls/status_icons.h"
#include "controls/utf8_text.h"
#include "engine/task_mgr.h"
#include "engine/task_runtime.h"
#include "net/format.h"

namespace {

const QString& ColumnCaption(int column)
{
    static const QString captions[kTaskColumnCount] = {
        QStringLiteral("进度"), QStringLiteral("速度"), QStringLiteral("大小"),
        QStringLiteral("注释"), QStringLiteral("链接")};
    return captions[column];
}

} // namespace

int StatusIconIndex(const TTaskInfo& task)
{
    // Each status has one icon except Running, which picks one by resume mode.
    switch (task.Status.load()) {
    case TTaskStatus::Stopped:
        return kIconStopped;
    case TTaskStatus::Waiting:
        return kIconWaiting;
    case TTaskStatus::Complete:
        return kIconComplete;
    case TTaskStatus::Failed:
        return kIconFailed;
    case TTaskStatus::Running:
        break;
    }
    // A task without Info counts as Unknown and gets the plain running icon.
    const TResumeMode mode = task.Info ? task.Info->ResumeMode.load() : TResumeMode::Unknown;
    if (mode == TResumeMode::Resumable)
        return kIconRunningResumable;
    if (mode == TResumeMode::MultiSite)
        return kIconRunningMultiSite;
    return kIconRunning;
}

QString StatusName(TTaskStatus status)
{
    switch (status) {
    case TTaskStatus::Stopped:
        return QStringLiteral("已停止");
    case TTaskStatus::Waiting:
        return QStringLiteral("等待");
    case TTaskStatus::Complete:
        return QStringLiteral("已完成");
    case TTaskStatus::Failed:
        return QStringLiteral("失败");
    case TTaskStatus::Running:
        return QStringLiteral("正在下载");
    }
    // Reached only for a value outside the listed statuses.
    return QString();
}

TTaskListModel::TTaskListModel(TTaskMgr& list, QObject* parent)
    : QAbstractTableModel(parent), m_list(list)
{
    // The lock is held while the rows are filled and the listener is set, so no insertion or
    // removal falls between counting and registering.
    auto lock = m_list.Lock();
    AppendRows(m_list.Count());
    m_list.SetListener(this);
}

TTaskListModel::~TTaskListModel()
{
    // Unregistering here keeps the list from calling a destroyed model.
    m_list.SetListener(nullptr);
}

int TTaskListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int TTaskListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kTaskColumnCount;
}

QVariant TTaskListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= kTaskColumnCount)
        return QVariant();
    const TRowTexts& row = m_rows[static_cast<size_t>(index.row())];
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return row.Cells[column];
    case Qt::TextAlignmentRole:
        return static_cast<int>(column == kColSpeed || column == kColSize
                                    ? Qt::AlignRight | Qt::AlignVCenter
                                    : Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::DecorationRole:
        return column == kColProgress ? QVariant(StatusIcon(row.Icon)) : QVariant();
    case Qt::AccessibleDescriptionRole:
        return column == kColProgress ? QVariant(StatusName(row.Status)) : QVariant();
    case kPercentRole:
        return column == kColProgress ? QVariant(row.Percent) : QVariant();
    case Qt::ToolTipRole: {
        // The tooltip appears only on a non-empty comment cell. It shows the whole comment when
        // the cell holds only its first line.
        if (column != kColComment || row.Cells[kColComment].isEmpty())
            return QVariant();
        const QString& comment = row.CommentTip.isEmpty() ? row.Cells[kColComment] : row.CommentTip;
        return PlainToolTip(comment);
    }
    default:
        return QVariant();
    }
}

QVariant TTaskListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= kTaskColumnCount)
        return QVariant();
    if (role == Qt::TextAlignmentRole)  // the captions sit like their columns' texts
        return static_cast<int>(section == kColSpeed || section == kColSize
                                    ? Qt::AlignRight | Qt::AlignVCenter
                                    : Qt::AlignLeft | Qt::AlignVCenter);
    return role == Qt::DisplayRole ? QVariant(ColumnCaption(section)) : QVariant();
}

Qt::ItemFlags TTaskListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const Qt::ItemFlags flags =
        Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    return m_dragsFiles ? flags | Qt::ItemIsDragEnabled : flags;
}

QStringList TTaskListModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list")};
}

QMimeData* TTaskListModel::mimeData(const QModelIndexList& indexes) const
{
    if (!m_dragsFiles)
        return nullptr;
    // Each dragged row contributes its task's file name, or an empty name when the row has no
    // task.
    return MakeRowsMimeData(indexes, [this](int row) {
        const TTaskInfo* task = TaskAt(row);
        return task ? Utf8(task->FileName.Get()) : QString();
    });
}

Qt::DropActions TTaskListModel::supportedDragActions() const
{
    return m_dragsFiles ? Qt::CopyAction | Qt::MoveAction : Qt::IgnoreAction;
}

TTaskInfo* TTaskListModel::TaskAt(const QModelIndex& index) const
{
    return index.isValid() ? TaskAt(index.row()) : nullptr;
}

TTaskInfo* TTaskListModel::TaskAt(int row) const
{
    if (row < 0 || row >= rowCount())
        return nullptr;
    return m_list.Items(row);
}

int TTaskListModel::RowOf(const TTaskInfo* task) const
{
    if (!task)
        return -1;
    const int row = m_list.IndexOf(task);
    // A list index beyond the cache, such as a task the list holds before TaskInserted has run,
    // gives -1.
    return row < rowCount() ? row : -1;
}

TTaskListModel::TRowTexts TTaskListModel::Compute(const TTaskInfo& task, TPart part,
                                                  const TRowTexts& previous) const
{
    // Starting from the previous texts lets a partial update keep the cells it does not recompute.
    TRowTexts texts = previous;
    const bool all = part == TPart::All;
    if (all || part == TPart::Progress) {
        const int64_t size = task.FileSize.load();
        const int64_t received = task.Received.load();
        texts.Cells[kColProgress] = Utf8(FormatPercent(received, size));
        // With an unknown or zero size, Percent is -1.
        texts.Percent = size > 0 ? Percent(received, size) : -1;
    }
    if (all || part == TPart::Speed)
        texts.Cells[kColSpeed] =
            Utf8(FormatCount(static_cast<double>(task.Info ? task.Info->Speed.load() : 0)));
    // Progress and Speed stop here. Only All recomputes the icon, status, size, comment and
    // address.
    if (!all)
        return texts;
    texts.Icon = StatusIconIndex(task);
    texts.Status = task.Status.load();
    texts.Cells[kColSize] = Utf8(FormatKilo(static_cast<double>(task.FileSize.load())));
    QString comment = Utf8(task.Comment.Get());
    const qsizetype end = FirstLineEnd(comment);
    // Example: a comment "a\nb" shows "a" in the cell and keeps the whole text as its tip, while a
    // one-line comment clears the tip.
    if (end < comment.size()) {
        texts.Cells[kColComment] = comment.left(end);
        texts.CommentTip = std::move(comment);
    } else {
        texts.Cells[kColComment] = std::move(comment);
        texts.CommentTip.clear();
    }
    texts.Cells[kColUrl] = Utf8(task.URLs[0].Get());
    return texts;
}

void TTaskListModel::RefreshRow(int row, const TTaskInfo& task, TPart part)
{
    TRowTexts& cached = m_rows[static_cast<size_t>(row)];
    TRowTexts fresh = Compute(task, part, cached);
    bool changed[kTaskColumnCount];
    for (int column = 0; column < kTaskColumnCount; ++column)
        changed[column] = fresh.Cells[column] != cached.Cells[column];
    // Icon, status and percent are drawn in the progress column, and the tip belongs to the
    // comment column, so changes to them mark those columns.
    changed[kColProgress] = changed[kColProgress] || fresh.Icon != cached.Icon ||
                            fresh.Status != cached.Status || fresh.Percent != cached.Percent;
    changed[kColComment] = changed[kColComment] || fresh.CommentTip != cached.CommentTip;
    cached = std::move(fresh);
    // Each run of adjacent changed columns gets one signal. For changes {yes, yes, no, no, yes},
    // this sends columns 0-1 and then 4-4.
    for (int first = 0; first < kTaskColumnCount;) {
        if (!changed[first]) {
            ++first;
            continue;
        }
        int last = first;
        while (last + 1 < kTaskColumnCount && changed[last + 1])
            ++last;
        emit dataChanged(index(row, first), index(row, last));
        first = last + 1;
    }
}

void TTaskListModel::Refresh(const TTaskInfo* task, TPart part)
{
    const int row = RowOf(task);
    if (row >= 0)
        RefreshRow(row, *task, part);
}

void TTaskListModel::RefreshAll(TPart part)
{
    // No list lock while signalling: only this thread removes tasks, so the rows stay put.
    const int count = std::min(rowCount(), m_list.Count());
    for (int row = 0; row < count; ++row)
        if (const TTaskInfo* task = m_list.Items(row))
            RefreshRow(row, *task, part);
}

void TTaskListModel::AppendRows(int count)
{
    m_rows.reserve(m_rows.size() + static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        // Rows are computed for the list indexes that follow the cache's current size, so the
        // cache must already match the start of the list.
        const TTaskInfo* task = m_list.Items(static_cast<int>(m_rows.size()));
        m_rows.push_back(task ? Compute(*task, TPart::All, TRowTexts{}) : TRowTexts{});
    }
}

void TTaskListModel::TaskInserting(int index)
{
    // The clamped index is kept for TaskInserted, which reads the task at that row once the list
    // holds it.
    m_inserting = std::clamp(index, 0, rowCount());
    beginInsertRows(QModelIndex(), m_inserting, m_inserting);
}

void TTaskListModel::TaskInserted()
{
    const int row = m_inserting;
    m_inserting = -1;
    const TTaskInfo* task = m_list.Items(row);
    m_rows.insert(m_rows.begin() + row, task ? Compute(*task, TPart::All, TRowTexts{}) : TRowTexts{});
    endInsertRows();
}

void TTaskListModel::TaskRemoving(int index)
{
    m_removing = index;
    beginRemoveRows(QModelIndex(), index, index);
}

void TTaskListModel::TaskRemoved()
{
    // The bounds check keeps a call without a matching TaskRemoving from erasing anything.
    if (m_removing >= 0 && m_removing < rowCount())
        m_rows.erase(m_rows.begin() + m_removing);
    m_removing = -1;
    endRemoveRows();
}

void TTaskListModel::ListResetting()
{
    beginResetModel();
}

void TTaskListModel::ListReset()
{
    m_rows.clear();
    // The capacity is released before the cache is rebuilt from the list's current count.
    m_rows.shrink_to_fit();
    AppendRows(m_list.Count());
    endResetModel();
}

// The moc output is compiled with this file rather than in the target's shared moc unit, which
// also sees the main window's headers.
#include "moc_task_list_model.cpp"
