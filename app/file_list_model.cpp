/*
 * Presents the files of one folder and their remarks as a four-column Qt table model. TFileMgr
 * m_files owns the entries and the remark file; m_rows holds pointers into it in display order,
 * filled by SetFolder through Load and reordered by sort. Changes come in through setData to
 * Rename, through SetRemark and through RemoveRow; each changes the entry, sets the manager's
 * Modified flag and writes through SaveChanges. Icons are found by file suffix and cached in
 * m_icons as rows are drawn.
 */
#include "app/file_list_model.h"

#include "app/cell_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <QApplication>
#include <QMimeData>
#include <QMimeDatabase>
#include <QStyle>
#include <QTextDocument>

#include "controls/file_drop.h"
#include "controls/utf8_text.h"
#include "platform/file_ops.h"

namespace {

std::string ToUtf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

const QString& ColumnCaption(int column)
{
    static const QString captions[kFileColumnCount] = {
        QStringLiteral("文件名"), QStringLiteral("大小"), QStringLiteral("日期"),
        QStringLiteral("注释")};
    // `column` must be 0 to 3; headerData checks this before calling.
    return captions[column];
}

// Whether `name` can be a file of the folder: one path component, not the remark file.
bool IsPlainFileName(const QString& name)
{
    // The remark file's own name is rejected in any letter case.
    return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) &&
           // The remark file's lines could not hold the entry of such a name.
           !name.contains(QLatin1Char('\t')) && !name.contains(QLatin1Char('\r')) &&
           !name.contains(QLatin1Char('\n')) &&
           name.compare(QLatin1String(kRemarkFileName.data(),
                                      static_cast<qsizetype>(kRemarkFileName.size())),
                        Qt::CaseInsensitive) != 0;
}

// -1, 0 or 1 as `a` sorts before, with or after `b` in `column`.
int CompareEntries(const TFileItem& a, const TFileItem& b, int column)
{
    switch (column) {
    case kFileColSize:
        return a.Size < b.Size ? -1 : (a.Size > b.Size ? 1 : 0);
    case kFileColDate:
        // Dates compare as text, not as times.
        return Utf8(a.Date).compare(Utf8(b.Date), Qt::CaseInsensitive);
    case kFileColRemark:
        return Utf8(a.Remark).compare(Utf8(b.Remark), Qt::CaseInsensitive);
    default:
        return Utf8(a.FileName).compare(Utf8(b.FileName), Qt::CaseInsensitive);
    }
}

} // namespace

// Rounds half to even: 1536 is 1 KB rest 512 with odd 1, so 2KB; 2560 is 2 rest 512, even, so 2KB.
// Commas go in every three digits from the right: 1234567 becomes "1,234,567". Negative sizes
// count as 0.
QString FileSizeText(std::int64_t bytes)
{
    if (bytes < 0)
        bytes = 0;
    std::int64_t kilo = bytes / 1024;
    const std::int64_t rest = bytes % 1024;
    if (rest > 512 || (rest == 512 && kilo % 2 != 0))
        ++kilo;
    QString digits = QString::number(kilo);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return digits + QStringLiteral("KB");
}

TFileListModel::TFileListModel(QObject* parent) : QAbstractTableModel(parent)
{
    // Written when something changed, never merely because the folder changes.
    m_files.AutoSave = false;
}

TFileListModel::~TFileListModel()
{
    // Drop the rows before the manager frees the entries they point at.
    m_rows.clear();
}

int TFileListModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: no index has children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int TFileListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kFileColumnCount;
}

QVariant TFileListModel::data(const QModelIndex& index, int role) const
{
    const TFileItem* item = EntryAt(index);
    if (item == nullptr || index.column() >= kFileColumnCount)
        return QVariant();
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (column) {
        case kFileColName:
            return Utf8(item->FileName);
        case kFileColSize:
            // The size cell has no EditRole value; only the name cell is editable.
            return role == Qt::DisplayRole ? QVariant(FileSizeText(item->Size)) : QVariant();
        case kFileColDate:
            return Utf8(item->Date);
        default: {
            const QString remark = Utf8(item->Remark);
            // The cell shows the remark up to FirstLineEnd.
            return remark.left(FirstLineEnd(remark));
        }
        }
    case Qt::TextAlignmentRole:
        return static_cast<int>(column == kFileColSize ? Qt::AlignRight | Qt::AlignVCenter
                                                       : Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::DecorationRole:
        return column == kFileColName ? QVariant(IconFor(*item)) : QVariant();
    case Qt::ToolTipRole: {
        if (column != kFileColRemark || item->Remark.empty())
            return QVariant();
        const QString remark = Utf8(item->Remark);
        return PlainToolTip(remark);
    }
    default:
        return QVariant();
    }
}

QVariant TFileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= kFileColumnCount)
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return static_cast<int>(section == kFileColSize ? Qt::AlignRight | Qt::AlignVCenter
                                                        : Qt::AlignLeft | Qt::AlignVCenter);
    return role == Qt::DisplayRole ? QVariant(ColumnCaption(section)) : QVariant();
}

Qt::ItemFlags TFileListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Every valid cell can be dragged; only the name column is editable.
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren |
                          Qt::ItemIsDragEnabled;
    if (index.column() == kFileColName)
        flags |= Qt::ItemIsEditable;
    return flags;
}

QStringList TFileListModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list")};
}

QMimeData* TFileListModel::mimeData(const QModelIndexList& indexes) const
{
    // Each dragged row is turned into its full path through FilePath.
    return MakeRowsMimeData(indexes, [this](int row) { return FilePath(row); });
}

Qt::DropActions TFileListModel::supportedDragActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

bool TFileListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Only name-cell edits of rows in the list reach Rename.
    if (role != Qt::EditRole || index.column() != kFileColName || EntryAt(index) == nullptr)
        return false;
    return Rename(index.row(), value.toString());
}

void TFileListModel::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= kFileColumnCount)
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Persistent indexes are turned into entry pointers before the sort and looked up again
    // afterwards, so selections and the current item follow their files; a lost entry maps to an
    // invalid index.
    const QModelIndexList before = persistentIndexList();
    std::vector<TFileItem*> entries;
    entries.reserve(static_cast<size_t>(before.size()));
    for (const QModelIndex& index : before)
        entries.push_back(EntryAt(index));
    SortRows();
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        const auto found = std::find(m_rows.begin(), m_rows.end(), entries[static_cast<size_t>(i)]);
        after.push_back(found == m_rows.end()
                            ? QModelIndex()
                            : index(static_cast<int>(found - m_rows.begin()), before[i].column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TFileListModel::SortRows()
{
    const int column = m_sortColumn;
    const bool descending = m_sortOrder == Qt::DescendingOrder;
    // The stable sort keeps the order of equal rows; descending flips the comparison instead of
    // reversing the result, so ties keep their order in both directions.
    std::stable_sort(m_rows.begin(), m_rows.end(), [&](const TFileItem* a, const TFileItem* b) {
        const int order = CompareEntries(*a, *b, column);
        return descending ? order > 0 : order < 0;
    });
}

void TFileListModel::SetFolder(const QString& folder)
{
    beginResetModel();
    // The rows are cleared before the manager reloads, so between begin and end reset no row
    // points at an old entry; pending changes of the old folder are saved first.
    m_rows.clear();
    SaveChanges();
    m_files.SetFolder(ToUtf8(folder));
    Load();
    endResetModel();
}

QString TFileListModel::Folder() const
{
    return Utf8(m_files.Folder());
}

void TFileListModel::Refresh()
{
    // Goes through SetFolder, so pending changes are saved before the folder is read again.
    SetFolder(Folder());
}

void TFileListModel::Load()
{
    // SetFolder has listed the folder and read its remark file; the rows take the entries.
    m_rows.reserve(static_cast<size_t>(m_files.Count()));
    for (int i = 0; i < m_files.Count(); ++i)
        m_rows.push_back(m_files.Get(i));
    // The manager lists by name ascending; any other order is sorted again.
    if (m_sortColumn != kFileColName || m_sortOrder != Qt::AscendingOrder)
        SortRows();
}

TFileItem* TFileListModel::EntryAt(int row) const
{
    // Uses rowCount() with the default parent, which is the row count.
    if (row < 0 || row >= rowCount())
        return nullptr;
    return m_rows[static_cast<size_t>(row)];
}

TFileItem* TFileListModel::EntryAt(const QModelIndex& index) const
{
    return index.isValid() && index.model() == this ? EntryAt(index.row()) : nullptr;
}

int TFileListModel::RowOf(const QString& name) const
{
    // Linear search; the first row matching without regard to letter case wins.
    for (size_t row = 0; row < m_rows.size(); ++row)
        if (Utf8(m_rows[row]->FileName).compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(row);
    return -1;
}

QString TFileListModel::FilePath(int row) const
{
    const TFileItem* item = EntryAt(row);
    // Folder() ends with '/', so the name is appended directly.
    return item == nullptr ? QString() : Folder() + Utf8(item->FileName);
}

bool TFileListModel::Rename(int row, const QString& newName)
{
    TFileItem* item = EntryAt(row);
    if (item == nullptr)
        return false;
    const QString oldName = Utf8(item->FileName);
    if (newName == oldName)
        return true;
    if (!IsPlainFileName(newName)) {
        emit RenameFailed(oldName, newName, QStringLiteral("文件名无效。"));
        return false;
    }
    // The remark file keys its entries without regard to letter case: two such names could not
    // keep a remark each.
    const int other = RowOf(newName);
    if (other >= 0 && other != row) {
        emit RenameFailed(oldName, newName, QStringLiteral("已有同名的文件。"));
        return false;
    }
    const std::string from = m_files.Folder() + item->FileName;
    const std::string to = m_files.Folder() + ToUtf8(newName);
    // errno is cleared so a failure that sets none is reported with the EIO text; an existing
    // target is reported as a duplicate whatever errno says.
    errno = 0;
    if (!MoveFileNoReplace(from, to)) {
        const int error = errno;
        std::error_code ec;
        const QString reason = std::filesystem::exists(to, ec)
                                   ? QStringLiteral("已有同名的文件。")
                                   : QString::fromLocal8Bit(std::strerror(error != 0 ? error : EIO));
        emit RenameFailed(oldName, newName, reason);
        return false;
    }
    // The remark goes with the file.
    item->FileName = ToUtf8(newName);
    m_files.Modified = true;
    SaveChanges();
    emit dataChanged(index(row, kFileColName), index(row, kFileColName));
    return true;
}

bool TFileListModel::SetRemark(int row, const QString& text)
{
    TFileItem* item = EntryAt(row);
    if (item == nullptr)
        return false;
    item->Remark = ToUtf8(text);
    m_files.Modified = true;
    emit dataChanged(index(row, kFileColRemark), index(row, kFileColRemark));
    return SaveChanges();
}

void TFileListModel::RemoveRow(int row)
{
    TFileItem* item = EntryAt(row);
    if (item == nullptr)
        return;
    // The row's pointer leaves m_rows before the manager removes the entry, all inside the
    // row-removal bracket.
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.erase(m_rows.begin() + row);
    m_files.Remove(item);
    endRemoveRows();
    SaveChanges();
}

bool TFileListModel::SaveChanges()
{
    // Nothing is written when nothing changed or the manager has no remark file path.
    if (!m_files.Modified || m_files.RemarkFile().empty())
        return true;
    // An emptied folder: Save removes the remark file and answers false with nothing left to
    // keep.
    if (m_files.Count() == 0) {
        (void)m_files.Save();
        // Modified is cleared after an emptied folder's save, so it is not tried again.
        m_files.Modified = false;
        return true;
    }
    return m_files.Save();
}

QIcon TFileListModel::IconFor(const TFileItem& item) const
{
    const QString name = Utf8(item.FileName);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A name whose only dot is the first character, like ".bashrc", has no suffix; "a.TXT" gives
    // "txt". Names without a suffix share the "" entry.
    const QString suffix = dot > 0 ? name.mid(dot + 1).toLower() : QString();
    const auto found = m_icons.constFind(suffix);
    if (found != m_icons.constEnd())
        return *found;
    // By the name alone: reading 10 000 files' contents to draw a list is not worth it.
    static const QMimeDatabase mimes;
    const QMimeType type = mimes.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    // Tries the type's theme icon, then its generic icon, then the style's plain file icon.
    QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    // The first file of a suffix decides the icon for every later file with that suffix, even when
    // a longer name would match another type ("a.tar.gz" and "b.gz" share "gz").
    m_icons.insert(suffix, icon);
    return icon;
}

// The moc output is compiled with this file rather than in the target's shared moc unit.
#include "moc_file_list_model.cpp"
