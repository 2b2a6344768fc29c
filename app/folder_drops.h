#pragma once

#include <string>
#include <vector>

#include <QObject>
#include <QStringList>

#include "app/file_operations.h"
#include "controls/file_drop.h"

class QTreeWidgetItem;
class QWidget;
class TCategoryTreePane;
class TFileListPane;
class TTaskLists;

// Files and folders dropped on the folder tree, and files on the clipboard:
// - finished downloads dragged from the completed list move into the folder they are dropped
//   on, with their remarks, and leave the list; one that cannot move is named in an error and
//   the others still move;
// - a folder of the tree dragged onto another moves there, after a question;
// - files of the file panel dragged onto a folder move there with their remarks, asking before
//   a file of the same name is replaced (Yes, No, Cancel);
// - the file panel's copy puts its selected files on the clipboard; a paste copies the files on
//   the clipboard (moves them when a file manager cut them) into the tree's folder, with their
//   remarks. Folders are not pasted.
// Long copies (across file systems) show a progress dialog that can cancel them.
class TFolderDrops : public QObject {
    Q_OBJECT
public:
    TFolderDrops(TCategoryTreePane& tree, TFileListPane& files, TTaskLists& lists,
                 QWidget* window);

    // What started a drag that reaches the tree.
    enum class TSource { Completed, Tree, Files, Other };
    [[nodiscard]] TSource SourceOf(const QObject* source) const;

    // Whether a drag from `source` may drop on `target`.
    [[nodiscard]] bool CanDropOnTree(TSource source, const QTreeWidgetItem* target) const;
    // The drop of `source`'s selection on `target`.
    void DropOnTree(TSource source, QTreeWidgetItem* target);

    // The file panel's selected files onto the clipboard, as a copy.
    void CopyFilesToClipboard();
    // The files on the clipboard into the tree's folder. False when there were none, the
    // tree shows no existing folder, or the list holds a folder (nothing is copied then).
    bool PasteFromClipboard();
    bool PasteFiles(const QStringList& files, TDropEffect effect);

signals:
    // Tasks left the completed list, or files or folders changed: the window updates its
    // action states.
    void Changed();

private:
    void DropCompleted(const QString& dest);
    void DropFolder(QTreeWidgetItem* target);
    void DropFiles(const QString& dest);
    // Copies or moves `sources` into `dest` with their remarks, asking before a file is
    // replaced, showing the progress of long copies and naming the files that did not go.
    void Transfer(TFileTransfer::TMode mode, const std::vector<std::string>& sources,
                  const QString& dest);
    // Lists the file panel's folder again when it is `folder` (or shows a file of it).
    void RefreshFilesOf(const QString& folder);

    TCategoryTreePane& m_tree;
    TFileListPane& m_files;
    TTaskLists& m_lists;
    QWidget* m_window;
};
