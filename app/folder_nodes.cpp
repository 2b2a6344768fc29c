/*
 * Keeps folder nodes of a QTreeWidget in step with the file system. MakeNode stores each node's
 * path under kPathRole and gives it a placeholder child so it shows an expand button. Expanding a
 * node that still holds its placeholder runs Fill, which lists the subfolders, keeps the nodes
 * still present, and starts watching the folder. A watcher change runs Fill again, but only on
 * nodes already listed. Reveal starts at the nearest top node and walks down, filling each node on
 * the way, while Fill leaves the download root node at the front of the home node.
 */
#include "app/folder_nodes.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSet>
#include <QStorageInfo>
#include <QStyle>
#include <QTreeWidget>

namespace {

// A node whose folder was not listed yet holds this placeholder, so that it shows an expand
// button.
constexpr int kPlaceholderRole = Qt::UserRole + 2;

// Trailing slashes go so that FindNode and Reveal compare paths as equal: "/home/u//" becomes
// "/home/u". The size check keeps "/" as "/".
QString WithoutTrailingSlash(QString folder)
{
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

bool IsPlaceholder(const QTreeWidgetItem* item)
{
    return item->data(0, kPlaceholderRole).toBool();
}

// Whether the node's folder was not listed yet (it still holds the placeholder).
bool Unlisted(const QTreeWidgetItem* node)
{
    for (int i = 0; i < node->childCount(); ++i)
        if (IsPlaceholder(node->child(i)))
            return true;
    return false;
}

}  // namespace

TFolderNodes::TFolderNodes(QTreeWidget* tree)
    : QObject(tree), m_tree(tree), m_watcher(new QFileSystemWatcher(this))
{
    connect(m_tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* node) {
        // Nodes with no path, such as the tree's own top nodes, are never filled.
        if (!PathOf(node).isEmpty() && Unlisted(node))
            Fill(node);
    });
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this,
            [this](const QString& folder) { FolderChanged(folder); });
}

QString TFolderNodes::PathOf(const QTreeWidgetItem* node)
{
    return node ? node->data(0, kPathRole).toString() : QString();
}

QTreeWidgetItem* TFolderNodes::MakeNode(const QString& text, const QString& path)
{
    auto* node = new QTreeWidgetItem(QStringList{text});
    node->setData(0, kPathRole, WithoutTrailingSlash(path));
    node->setIcon(0, m_tree->style()->standardIcon(QStyle::SP_DirIcon));
    // No ItemIsDragEnabled here; only Fill adds it, so top nodes and the download root cannot be
    // dragged.
    node->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    auto* placeholder = new QTreeWidgetItem(node);
    placeholder->setData(0, kPlaceholderRole, true);
    return node;
}

void TFolderNodes::Build(const QString& downloadRoot)
{
    const QString home = QDir::homePath();
    // dirName is empty when the home is "/", and the full path is shown then.
    m_home = MakeNode(QDir(home).dirName().isEmpty() ? home : QDir(home).dirName(), home);
    m_home->setIcon(0, m_tree->style()->standardIcon(QStyle::SP_DirHomeIcon));
    m_tree->addTopLevelItem(m_home);
    // The volumes mounted outside the home, then the root of everything.
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        const QString root = volume.rootPath();
        // "/" is skipped because it is added last. Volumes inside the home and pseudo or tmpfs
        // file systems are skipped too.
        if (!volume.isValid() || !volume.isReady() || root == QLatin1String("/") ||
            root.startsWith(home) || root.startsWith(QLatin1String("/proc")) ||
            root.startsWith(QLatin1String("/sys")) || root.startsWith(QLatin1String("/dev")) ||
            root.startsWith(QLatin1String("/run")) || volume.fileSystemType() == "tmpfs")
            continue;
        QTreeWidgetItem* node =
            MakeNode(volume.displayName().isEmpty() ? root : volume.displayName(), root);
        node->setIcon(0, m_tree->style()->standardIcon(QStyle::SP_DriveHDIcon));
        m_tree->addTopLevelItem(node);
    }
    QTreeWidgetItem* root = MakeNode(QStringLiteral("/"), QStringLiteral("/"));
    root->setIcon(0, m_tree->style()->standardIcon(QStyle::SP_DriveHDIcon));
    m_tree->addTopLevelItem(root);
    // SetDownloadRoot inserts under m_home, so it needs Build's home node first.
    SetDownloadRoot(downloadRoot);
    m_home->setExpanded(true);
}

void TFolderNodes::SetDownloadRoot(const QString& folder)
{
    // Deleting an item removes it from its parent. On the first call the pointer is null and
    // nothing happens.
    delete m_downloadRoot;
    m_downloadRoot = MakeNode(QStringLiteral("我的下载"), folder);
    m_downloadRoot->setToolTip(0, WithoutTrailingSlash(folder));
    m_downloadRoot->setIcon(0, m_tree->style()->standardIcon(QStyle::SP_DirLinkIcon));
    m_home->insertChild(0, m_downloadRoot);
}

QTreeWidgetItem* TFolderNodes::FindNode(const QString& folder) const
{
    const QString wanted = WithoutTrailingSlash(folder);
    // Breadth-first over every node made so far, placeholders included. A placeholder's empty path
    // cannot match a non-empty folder.
    QList<QTreeWidgetItem*> pending;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
        pending << m_tree->topLevelItem(i);
    while (!pending.isEmpty()) {
        QTreeWidgetItem* node = pending.takeFirst();
        if (PathOf(node) == wanted)
            return node;
        for (int i = 0; i < node->childCount(); ++i)
            pending << node->child(i);
    }
    return nullptr;
}

void TFolderNodes::Fill(QTreeWidgetItem* node)
{
    const QString folder = PathOf(node);
    QDir dir(folder);
    // Folders only, no dot-folders; the names as the file system has them, letter case counts.
    const QStringList names =
        dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    QSet<QString> wanted(names.begin(), names.end());
    // The download root keeps its place under the home node, whatever the folder listing says.
    for (int i = node->childCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* child = node->child(i);
        if (child == m_downloadRoot)
            continue;
        const QString name = QFileInfo(PathOf(child)).fileName();
        if (IsPlaceholder(child) || !wanted.contains(name))
            delete child;
        else
            wanted.remove(name);
    }
    // `at` follows the sorted names and grows for kept and new nodes alike, so new nodes land in
    // order. Example: children [root, a, c] and names [a, b, c]: a moves at to 2, b is inserted at
    // 2, and c follows.
    int at = node == m_home && m_downloadRoot ? 1 : 0;
    for (const QString& name : names) {
        // This avoids "//name" under the root.
        const QString path = folder == QLatin1String("/") ? folder + name : folder + u'/' + name;
        QTreeWidgetItem* existing = nullptr;
        for (int i = 0; i < node->childCount(); ++i)
            if (node->child(i) != m_downloadRoot && PathOf(node->child(i)) == path)
                existing = node->child(i);
        if (!existing && wanted.contains(name)) {
            QTreeWidgetItem* child = MakeNode(name, path);
            child->setFlags(child->flags() | Qt::ItemIsDragEnabled);
            node->insertChild(at, child);
        }
        ++at;
    }
    // A folder without subfolders loses its expand arrow.
    node->setChildIndicatorPolicy(node->childCount() > 0
                                      ? QTreeWidgetItem::ShowIndicator
                                      : QTreeWidgetItem::DontShowIndicator);
    Watch(folder);
}

void TFolderNodes::Watch(const QString& folder)
{
    // A refused watch (inotify limits, a folder gone) leaves the node without live updates.
    if (!m_watcher->directories().contains(folder))
        (void)m_watcher->addPath(folder);
}

void TFolderNodes::FolderChanged(const QString& folder)
{
    QTreeWidgetItem* node = FindNode(folder);
    // A folder that is gone is not removed here; its parent's Fill drops its node.
    if (node == nullptr || !QFileInfo(folder).isDir())
        return;
    // An unlisted node is left to the itemExpanded handler.
    if (Unlisted(node))
        return;  // never listed: its first expansion lists it
    Fill(node);
}

void TFolderNodes::Refill(QTreeWidgetItem* node)
{
    if (node == nullptr || PathOf(node).isEmpty())
        return;
    Fill(node);
    node->setExpanded(true);
}

void TFolderNodes::Repoint(QTreeWidgetItem* node, const QString& folder)
{
    if (node == nullptr)
        return;
    // The old children hold paths under the old folder, so they are all dropped and the
    // placeholder comes back.
    node->setData(0, kPathRole, WithoutTrailingSlash(folder));
    const bool open = node->isExpanded();
    // Collapsing first lets the expansion below emit itemExpanded, so an open node is listed again
    // at once.
    node->setExpanded(false);
    while (node->childCount() > 0)
        delete node->takeChild(0);
    auto* placeholder = new QTreeWidgetItem(node);
    placeholder->setData(0, kPlaceholderRole, true);
    node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    if (open)
        node->setExpanded(true);
}

QTreeWidgetItem* TFolderNodes::Reveal(const QString& folder)
{
    // cleanPath strips trailing slashes and "..", so the result matches the stored paths.
    const QString wanted = QDir::cleanPath(folder);
    if (!QFileInfo(wanted).isDir())
        return nullptr;
    // The deepest node already made whose folder holds `wanted`, the download root first.
    const auto holds = [&wanted](const QTreeWidgetItem* node) {
        const QString path = PathOf(node);
        if (path.isEmpty())
            return false;
        // "/" holds everything. Adding '/' to the prefix keeps "/home/ab" from counting as held by
        // "/home/a".
        return wanted == path || path == QLatin1String("/") ||
               wanted.startsWith(path + QLatin1Char('/'));
    };
    QTreeWidgetItem* node = nullptr;
    if (m_downloadRoot && holds(m_downloadRoot)) {
        node = m_downloadRoot;
    } else {
        // The top nodes other than "/" are tried first; "/" is only the last resort.
        for (int i = 0; i < m_tree->topLevelItemCount() && node == nullptr; ++i)
            if (holds(m_tree->topLevelItem(i)) && PathOf(m_tree->topLevelItem(i)) != QLatin1String("/"))
                node = m_tree->topLevelItem(i);
        for (int i = 0; i < m_tree->topLevelItemCount() && node == nullptr; ++i)
            if (holds(m_tree->topLevelItem(i)))
                node = m_tree->topLevelItem(i);
    }
    // Down one folder at a time, listing each on the way.
    while (node != nullptr && PathOf(node) != wanted) {
        // After Fill the node is listed, so the itemExpanded that setExpanded causes does not fill
        // it twice.
        if (Unlisted(node))
            Fill(node);
        node->setExpanded(true);
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < node->childCount() && next == nullptr; ++i) {
            QTreeWidgetItem* child = node->child(i);
            if (child != m_downloadRoot && holds(child))
                next = child;
        }
        // next is null when no listed child holds the folder, for example a dot-folder that Fill
        // leaves out, and Reveal then returns nullptr.
        node = next;
    }
    return node;
}
