#pragma once

#include <functional>
#include <vector>

#include <QTreeView>

#include "app/file_list_model.h"

class QUrl;

// The files of one download folder with their remarks, for the file panel: a report-style,
// multi-select, whole-row view over its own TFileListModel, sorted by a click on a column's
// caption (the sort column's caption flips the direction, another starts ascending). The name
// cell is edited in place only through RenameSelected.
//
// The "selected" file of the single-file commands is the current row when it is selected, else
// the first selected row in the list's order.
class TFileListPane : public QTreeView {
    Q_OBJECT
public:
    // Opens a file with the desktop's default application; true when it was handed over.
    using TOpener = std::function<bool(const QUrl& file)>;

    explicit TFileListPane(QWidget* parent = nullptr);

    [[nodiscard]] TFileListModel& Model() { return m_model; }
    [[nodiscard]] int RowCount() const { return m_model.rowCount(); }

    // The folder shown, with a trailing '/'; empty when none.
    [[nodiscard]] QString Path() const { return m_model.Folder(); }
    // Shows the files of `folder` (the wait cursor while it lists); an empty path shows nothing.
    void SetPath(const QString& folder);
    // Lists the shown folder again, keeping the sort and, where the files are still there, the
    // selection.
    void Refresh();

    // The selected file's entry; nullptr when nothing is selected.
    [[nodiscard]] TFileItem* SelectedEntry() const;
    // The selected rows in the list's order.
    [[nodiscard]] std::vector<int> SelectedRows() const;
    // The full path of the selected file; empty when nothing is selected.
    [[nodiscard]] QString SelectedFile() const;
    // Makes the row of `name` the current and only selected one; false when there is none.
    bool SelectFile(const QString& name);

    // Opens the selected file with the desktop's default application. A file that cannot be
    // opened reports nothing.
    void OpenSelected();
    // Puts the selected file's name into in-place editing. Ending it with a new name renames the
    // file on disk and files its remark under the new name; the same name, or a rename that
    // fails (the reason is shown), leaves the row as it was.
    void RenameSelected();
    // Asks, then moves the selected files to the desktop's trash; the rows, and the remarks, of
    // the files that went are removed and the remark file written. Files that could not go are
    // named in one message and keep their rows.
    void DeleteSelected();

    // The remark of the selected file; empty when nothing is selected.
    [[nodiscard]] QString SelectedRemark() const;
    // Stores `text` as the selected file's remark, shows its first line in the remark cell and
    // writes the remark file at once. False when nothing is selected or the file could not be
    // written.
    bool SetSelectedRemark(const QString& text);

    // Replaces the opener (tests); nullptr returns to QDesktopServices::openUrl.
    void SetOpener(TOpener opener);

signals:
    // The selection changed. `url` is the address the selected file came from (empty when its
    // entry records none), `name` its file name; both empty when nothing is selected. (The
    // status bar shows the address, or the name when there is none.)
    void FileSelectionChanged(const QString& url, const QString& name);
    // A double click (or Enter) on a row, after the file was opened.
    void FileActivated(const QString& path);
    // The context menu was asked for at `globalPos`.
    void MenuRequested(const QPoint& globalPos);

private:
    void SizeColumns();
    void SelectionMoved();
    [[nodiscard]] int SelectedRow() const;

    TFileListModel m_model;
    TOpener m_opener;
    // What FileSelectionChanged said last, so that it speaks only of changes.
    QString m_shownUrl;
    QString m_shownName;
    bool m_shown = false;
};
