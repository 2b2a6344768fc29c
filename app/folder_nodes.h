#pragma once

#include <QObject>
#include <QString>

class QFileSystemWatcher;
class QTreeWidget;
class QTreeWidgetItem;

// The file-system part of the category tree: the user's home as a top node (named as the desktop
// names it) with the download root "我的下载" as its first child and the home's folders after it,
// then the mounted volumes and "/". Folder nodes are filled when they are first expanded (folders
// only, no dot-folders, sorted by name as the file system compares them) and follow changes
// made by other programs while they are expanded; where the system refuses a watch (inotify
// limits) they simply do not follow, without an error.
//
// The nodes of listed folders can be dragged; the top nodes and the download root cannot.
class TFolderNodes : public QObject {
    Q_OBJECT
public:
    explicit TFolderNodes(QTreeWidget* tree);

    // The role of a node's folder path in its item data (empty for nodes of no folder).
    static constexpr int kPathRole = Qt::UserRole + 1;

    // Builds the home, volume and root nodes below the tree's existing top nodes, with the
    // download root `downloadRoot` first under the home node, and expands the home node.
    void Build(const QString& downloadRoot);
    // Makes `folder` the download root node's folder.
    void SetDownloadRoot(const QString& folder);

    [[nodiscard]] QTreeWidgetItem* HomeNode() const { return m_home; }
    [[nodiscard]] QTreeWidgetItem* DownloadRootNode() const { return m_downloadRoot; }
    // The folder of `node`; empty for a node that is no folder.
    [[nodiscard]] static QString PathOf(const QTreeWidgetItem* node);
    // The node showing `folder` among the nodes made so far, or nullptr.
    [[nodiscard]] QTreeWidgetItem* FindNode(const QString& folder) const;
    // Lists `node`'s folder again (a node never listed gets listed) and expands it.
    void Refill(QTreeWidgetItem* node);
    // `node` now shows `folder` (after a rename): its children are listed afresh when it opens.
    void Repoint(QTreeWidgetItem* node, const QString& folder);
    // The node of `folder`, listing and expanding the folders on the way from the nearest top
    // node (the download root first, then the home, the volumes and "/"); nullptr when the
    // folder does not exist.
    QTreeWidgetItem* Reveal(const QString& folder);

private:
    QTreeWidgetItem* MakeNode(const QString& text, const QString& path);
    // Lists the folder's subfolders into `node` (its children are replaced, keeping the nodes of
    // folders still there with what they hold).
    void Fill(QTreeWidgetItem* node);
    void Watch(const QString& folder);
    void FolderChanged(const QString& folder);

    QTreeWidget* m_tree;
    QFileSystemWatcher* m_watcher;
    QTreeWidgetItem* m_home = nullptr;
    QTreeWidgetItem* m_downloadRoot = nullptr;
};
