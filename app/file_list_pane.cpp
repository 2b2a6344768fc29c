/*
 * A list view of one folder's files over its own TFileListModel, with single-file and multi-file
 * commands and signals for the surrounding window. The constructor sets up a sort-by-caption,
 * whole-row, drag-only view. It routes every selection or model change to SelectionMoved, which
 * emits FileSelectionChanged only when the selected file's address or name actually differs from
 * the last one sent. Single-file commands resolve their row through SelectedRow. Refresh and
 * DeleteSelected work from sorted row numbers taken before the model changes.
 */
#include "app/file_list_pane.h"

#include <algorithm>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QStandardPaths>
#include <QUrl>

#include "controls/prompter.h"

namespace {

// Caption of every message box this pane shows.
const QString kTitle = QStringLiteral("QuillMoth");
// Room a caption needs beside its text: the style's margins, the sort arrow and a little air.
constexpr int kCaptionPadding = 32;
constexpr int kIconSize = 16;

// The designed widths of the name, size and date columns; the remark column takes the rest.
constexpr int kColumnWidths[] = {120, 60, 75};
// The longest texts the size and date cells usually hold, so that they show whole at any font.
const char* const kWidestCells[] = {"", "8,888,888KB", "8888-88-88"};
// Room a cell needs beside its text.
constexpr int kCellPadding = 12;

// The opener used while m_opener is empty; OpenSelected discards its result.
bool OpenWithDesktop(const QUrl& file)
{
    return QDesktopServices::openUrl(file);
}

} // namespace

TFileListPane::TFileListPane(QWidget* parent) : QTreeView(parent), m_model(this)
{
    setObjectName(QStringLiteral("FileList"));
    setAccessibleName(QStringLiteral("文件"));
    setModel(&m_model);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    // Only RenameSelected edits the name.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Files are dragged onto the folder tree, or out to a file manager.
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::MoveAction);
    setIconSize(QSize(kIconSize, kIconSize));
    setContextMenuPolicy(Qt::CustomContextMenu);
    setTextElideMode(Qt::ElideRight);
    header()->setStretchLastSection(true);
    header()->setSectionsMovable(false);
    header()->setSortIndicatorShown(true);
    // The manager lists by name ascending: that is the sort until a caption is clicked.
    header()->setSortIndicator(kFileColName, Qt::AscendingOrder);
    setSortingEnabled(true);
    SizeColumns();

    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TFileListPane::SelectionMoved);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TFileListPane::SelectionMoved);
    // A rename changes the selected file's name, a removal may take it.
    connect(&m_model, &QAbstractItemModel::modelReset, this, &TFileListPane::SelectionMoved);
    connect(&m_model, &QAbstractItemModel::dataChanged, this, &TFileListPane::SelectionMoved);
    connect(&m_model, &QAbstractItemModel::rowsRemoved, this, &TFileListPane::SelectionMoved);
    // Makes the activated row the current and only selected one before OpenSelected, because
    // SelectedRow would otherwise pick a different row when the current row is unselected or other
    // rows are selected; rows without a file path are ignored.
    connect(this, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
        const QString path = m_model.FilePath(index.row());
        if (path.isEmpty())
            return;
        selectionModel()->setCurrentIndex(
            m_model.index(index.row(), 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        OpenSelected();
        emit FileActivated(path);
    });
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { emit MenuRequested(viewport()->mapToGlobal(at)); });
    connect(&m_model, &TFileListModel::RenameFailed, this,
            [this](const QString& oldName, const QString& newName, const QString& reason) {
                ShowMessage(this, kTitle,
                            QStringLiteral("无法将“%1”重命名为“%2”：%3")
                                .arg(oldName, newName, reason),
                            TPromptIcon::Error);
            });
}

// Each column before the remark column gets the largest of its designed width, its caption plus
// kCaptionPadding, and its widest typical cell plus kCellPadding. For example, a caption measuring
// 40px gives 72, which is below 120, so the name column stays 120. The arrays are indexed by
// column number.
void TFileListPane::SizeColumns()
{
    const QFontMetrics metrics(header()->font());
    const QFontMetrics cells(font());
    for (int column = 0; column < kFileColRemark; ++column) {
        const int caption =
            metrics.horizontalAdvance(
                m_model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString()) +
            kCaptionPadding;
        const int cell =
            cells.horizontalAdvance(QString::fromLatin1(kWidestCells[column])) + kCellPadding;
        setColumnWidth(column, std::max({kColumnWidths[column], caption, cell}));
    }
}

void TFileListPane::SetPath(const QString& folder)
{
    // The wait cursor is pushed and popped in pairs around the listing, so an enclosing override
    // survives.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    m_model.SetFolder(folder);
    QGuiApplication::restoreOverrideCursor();
}

void TFileListPane::Refresh()
{
    // Selection is remembered by file name, not by row, because relisting can change both the set
    // of rows and their order.
    QStringList selected;
    for (int row : SelectedRows())
        if (const TFileItem* item = m_model.EntryAt(row))
            selected.push_back(QString::fromUtf8(item->FileName));
    const TFileItem* current = m_model.EntryAt(currentIndex());
    const QString currentName = current ? QString::fromUtf8(current->FileName) : QString();
    // Relists the same folder; this resets the model and drops the old selection.
    SetPath(Path());
    QItemSelection rows;
    for (const QString& name : selected) {
        const int row = m_model.RowOf(name);
        if (row >= 0)
            rows.select(m_model.index(row, 0), m_model.index(row, kFileColumnCount - 1));
    }
    // Current is set with NoUpdate first so that it does not touch the selection. ClearAndSelect
    // then replaces the whole selection, so when none of the files are still there, nothing stays
    // selected.
    const int currentRow = currentName.isEmpty() ? -1 : m_model.RowOf(currentName);
    if (currentRow >= 0)
        selectionModel()->setCurrentIndex(m_model.index(currentRow, 0),
                                          QItemSelectionModel::NoUpdate);
    selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect |
                                       QItemSelectionModel::Rows);
}

std::vector<int> TFileListPane::SelectedRows() const
{
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows.push_back(index.row());
    // selectedRows() follows selection order; sorting gives ascending row order, which
    // DeleteSelected relies on.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Returns -1 when nothing is selected. For example, with rows 2 and 5 selected and an unselected
// current row 7, the result is 2.
int TFileListPane::SelectedRow() const
{
    const QModelIndex current = currentIndex();
    if (current.isValid() && selectionModel()->isRowSelected(current.row(), QModelIndex()))
        return current.row();
    const std::vector<int> rows = SelectedRows();
    return rows.empty() ? -1 : rows.front();
}

TFileItem* TFileListPane::SelectedEntry() const
{
    return m_model.EntryAt(SelectedRow());
}

QString TFileListPane::SelectedFile() const
{
    return m_model.FilePath(SelectedRow());
}

bool TFileListPane::SelectFile(const QString& name)
{
    const int row = m_model.RowOf(name);
    if (row < 0)
        return false;
    const QModelIndex index = m_model.index(row, 0);
    selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
    return true;
}

void TFileListPane::OpenSelected()
{
    const QString path = SelectedFile();
    if (path.isEmpty())
        return;
    (void)(m_opener ? m_opener : OpenWithDesktop)(QUrl::fromLocalFile(path));
}

void TFileListPane::RenameSelected()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    const QModelIndex index = m_model.index(row, kFileColName);
    // edit() opens the editor directly, which the NoEditTriggers policy does not block.
    setCurrentIndex(index);
    scrollTo(index);
    edit(index);
}

void TFileListPane::DeleteSelected()
{
    const std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return;
    // One file is named in the question; several are only counted.
    const QString question =
        rows.size() == 1
            ? QStringLiteral("确实要把“%1”放入回收站吗？")
                  .arg(QString::fromUtf8(m_model.EntryAt(rows.front())->FileName))
            : QStringLiteral("确实要把这 %1 项放入回收站吗？").arg(rows.size());
    if (!AskYes(this, kTitle, question))
        return;
    // Without its data folder Qt 6.4 answers success and moves the file under the working
    // folder instead of into the trash.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty() || !QDir().mkpath(dataHome)) {
        ShowMessage(this, kTitle, QStringLiteral("找不到回收站。"), TPromptIcon::Error);
        return;
    }
    QStringList failed;
    // From the bottom up, so the rows still to do keep their numbers.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const QString path = m_model.FilePath(*it);
        // The row is removed only after the move succeeds, so files that could not be trashed keep
        // their rows.
        if (QFile::moveToTrash(path))
            m_model.RemoveRow(*it);
        else
            failed.push_front(QString::fromUtf8(m_model.EntryAt(*it)->FileName));
    }
    if (!failed.isEmpty())
        ShowMessage(this, kTitle,
                    QStringLiteral("下列文件无法放入回收站：\n%1").arg(failed.join(QLatin1Char('\n'))),
                    TPromptIcon::Error);
}

QString TFileListPane::SelectedRemark() const
{
    const TFileItem* item = SelectedEntry();
    return item ? QString::fromUtf8(item->Remark) : QString();
}

bool TFileListPane::SetSelectedRemark(const QString& text)
{
    const int row = SelectedRow();
    // Short-circuits, so the model is not asked when nothing is selected.
    return row >= 0 && m_model.SetRemark(row, text);
}

void TFileListPane::SetOpener(TOpener opener)
{
    m_opener = std::move(opener);
}

void TFileListPane::SelectionMoved()
{
    const TFileItem* item = SelectedEntry();
    const QString url = item ? QString::fromUtf8(item->URL) : QString();
    const QString name = item ? QString::fromUtf8(item->FileName) : QString();
    // m_shown makes the first call always emit. Without it, an initial empty selection would match
    // the empty stored strings and never be announced.
    if (m_shown && url == m_shownUrl && name == m_shownName)
        return;
    m_shown = true;
    m_shownUrl = url;
    m_shownName = name;
    emit FileSelectionChanged(url, name);
}
