#pragma once

#include <cstdint>
#include <vector>

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QString>

#include "net/remark_file.h"

// Columns of the file list.
enum TFileColumn { kFileColName = 0, kFileColSize = 1, kFileColDate = 2, kFileColRemark = 3 };
inline constexpr int kFileColumnCount = 4;

// The size cell's text: bytes / 1024 rounded to the nearest whole number (a half to the even
// neighbour), digits grouped by ',', then "KB": 1536 -> "2KB", 2560 -> "2KB", 511 -> "0KB".
[[nodiscard]] QString FileSizeText(std::int64_t bytes);

// The files of one download folder with their remarks, as a table for the file list: a row per
// entry of its own TFileMgr, the columns "文件名", "大小", "日期", "注释", an icon by file type in
// the name cell. A remark of several lines shows its first line; the tooltip shows it whole.
//
// The model owns the TFileMgr. A load (SetFolder, Refresh) lists the folder and reads its remark
// file once; the rows then point at the manager's entries, in the order of the last sort (by
// name, ascending, until a sort asks otherwise). Every change made here (a rename, a remark, a
// removal) is written to the remark file at once. An unchanged list is never written back when
// the folder changes: that could only lose what another writer added since the load.
//
// GUI thread only.
class TFileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TFileListModel(QObject* parent = nullptr);
    ~TFileListModel() override;

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // DisplayRole: the cell's text (the name cell's EditRole too); TextAlignmentRole: the size
    // right-aligned, the rest left; DecorationRole of the name cell: the icon of the file's type;
    // ToolTipRole of the remark cell: the whole remark (none when empty; escaped into markup
    // when it would pass for markup).
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role) const override;
    // Selectable, enabled, draggable, no children; the name cell is editable (a rename).
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A drag carries the files of the dragged rows (text/uri-list and the file managers' marks),
    // to be copied or moved; rows are never removed by a drag (the drop's taker does that).
    [[nodiscard]] QStringList mimeTypes() const override;
    [[nodiscard]] QMimeData* mimeData(const QModelIndexList& indexes) const override;
    [[nodiscard]] Qt::DropActions supportedDragActions() const override;
    // EditRole of the name cell: Rename(row, text).
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    // Orders the rows by `column`: name, date and remark ignoring letter case, size by bytes;
    // equal rows keep their order. Later loads keep this order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Lists `folder` (the previous folder's changes, if any, saved first); an empty path
    // empties the list.
    void SetFolder(const QString& folder);
    // The folder, with a trailing '/'; empty when none is set.
    [[nodiscard]] QString Folder() const;
    // Lists the folder again.
    void Refresh();

    [[nodiscard]] TFileItem* EntryAt(int row) const;
    [[nodiscard]] TFileItem* EntryAt(const QModelIndex& index) const;
    // The row of the file named `name` (letter case ignored, as the remark file keys it); -1
    // when none.
    [[nodiscard]] int RowOf(const QString& name) const;
    // Folder + the row's file name; empty outside the list.
    [[nodiscard]] QString FilePath(int row) const;

    // Renames the row's file on disk to `newName` (same folder, never over another file) and
    // files its remark under the new name, saving the remark file. The same name does nothing
    // and answers true. False, and nothing changed, for a name that is not a plain file name
    // (empty, "." or "..", with '/', NUL, a tab or a line break, the remark
    // file's), a name another entry holds
    // (letter case ignored), or a failed rename; RenameFailed then says why.
    bool Rename(int row, const QString& newName);
    // Stores `text` as the remark of the row's file, shows it and saves the remark file. False
    // for a row outside the list or when the remark file could not be written (the remark
    // stays in memory and is written with the next change).
    bool SetRemark(int row, const QString& text);
    // Drops the row and its entry (after its file went), saving the remark file.
    void RemoveRow(int row);

    // The manager of the shown folder.
    [[nodiscard]] TFileMgr& Files() { return m_files; }

signals:
    // A rename of `oldName` to `newName` failed for `reason` (a system error text).
    void RenameFailed(const QString& oldName, const QString& newName, const QString& reason);

private:
    void Load();
    void SortRows();
    [[nodiscard]] QIcon IconFor(const TFileItem& item) const;
    // Saves the manager when it has changes.
    bool SaveChanges();

    TFileMgr m_files;
    std::vector<TFileItem*> m_rows;
    int m_sortColumn = kFileColName;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    // Icons by lower-case suffix, filled as rows are drawn.
    mutable QHash<QString, QIcon> m_icons;
};
