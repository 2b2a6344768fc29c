/*
 * Carries out the folder commands of the download tree and the download-again command of the file
 * panel. It works through the tree pane and its folder nodes and reports errors in message boxes.
 * Renaming takes two steps. RenameFolder stores the current node in m_renaming and opens its
 * editor. The tree's itemChanged signal, connected in the constructor, reaches FolderRenamed only
 * for that node, which renames the folder on disk or puts the old text back. A new folder goes
 * straight into renaming, so the user names it at once.
 */
#include "app/folder_commands.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QTreeWidget>
#include <QUrl>

#include "app/category_tree_pane.h"
#include "app/download_root.h"
#include "app/file_list_pane.h"
#include "app/file_operations.h"
#include "app/folder_nodes.h"
#include "controls/prompter.h"
#include "controls/utf8_text.h"
#include "engine/task_info.h"
#include "net/remark_file.h"
#include "net/url.h"
#include "platform/paths.h"
#include "settings/config.h"

namespace {

const QString kTitle = QStringLiteral("QuillMoth");

}  // namespace

TFolderCommands::TFolderCommands(TCategoryTreePane& tree, TFileListPane& files, QWidget* window)
    : QObject(window), m_tree(tree), m_files(files), m_window(window)
{
    // The default opener hands the folder to the desktop as a local file URL, and its result is
    // ignored.
    OpenFolder = [](const QString& folder) {
        (void)QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    };
    connect(m_tree.DownTree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* node) {
        // itemChanged is raised for changes to any node, so only the node that RenameFolder put
        // into editing is taken as a rename.
        if (node == m_renaming)
            FolderRenamed(node);
    });
}

QString TFolderCommands::SelectedFolder() const
{
    return m_tree.CurrentPath();
}

bool TFolderCommands::FolderSelected() const
{
    return !SelectedFolder().isEmpty();
}

bool TFolderCommands::DownloadRootSelected() const
{
    // True only when there is a current node and it is the download root's own node; a folder
    // below the root gives false.
    return m_tree.DownTree->currentItem() != nullptr &&
           m_tree.DownTree->currentItem() == m_tree.Folders->DownloadRootNode();
}

void TFolderCommands::NewFolder()
{
    QTreeWidgetItem* node = m_tree.DownTree->currentItem();
    const QString parent = SelectedFolder();
    // An empty path means the current node is not a folder, so there is nowhere to create one.
    if (parent.isEmpty())
        return;
    std::string made;
    // MakeNewFolder leaves `made` empty on failure, so the error message then shows only its
    // prefix.
    if (!MakeNewFolder(WithTrailingSlash(Std(parent)), made)) {
        ShowMessage(m_window, kTitle, QStringLiteral("不能建立文件夹：") + Utf8(made),
                    TPromptIcon::Error);
        return;
    }
    // The parent node is refilled from disk first, so the new folder has a node that FindNode can
    // return.
    m_tree.Folders->Refill(node);
    if (QTreeWidgetItem* fresh = m_tree.Folders->FindNode(Utf8(made))) {
        m_tree.DownTree->setCurrentItem(fresh);
        // The new node becomes current and goes straight into editing, so its default name can be
        // replaced at once.
        RenameFolder();
    }
}

void TFolderCommands::DeleteFolder()
{
    QTreeWidgetItem* node = m_tree.DownTree->currentItem();
    const QString folder = SelectedFolder();
    // Not the download root, a top node or "/".
    if (folder.isEmpty() || DownloadRootSelected() || node->parent() == nullptr)
        return;
    if (!AskYes(m_window, kTitle, QStringLiteral("确实要把“%1”放入回收站吗？").arg(folder)))
        return;
    std::string why;
    if (!MoveToTrash(Std(folder), why)) {
        ShowMessage(m_window, kTitle, QStringLiteral("不能删除：") + Utf8(why), TPromptIcon::Error);
        return;
    }
    // The parent is taken before the node is deleted, because deleting the item removes it from
    // the tree.
    QTreeWidgetItem* parent = node->parent();
    delete node;
    m_tree.DownTree->setCurrentItem(parent);
}

void TFolderCommands::RenameFolder()
{
    QTreeWidgetItem* node = m_tree.DownTree->currentItem();
    if (!FolderSelected() || DownloadRootSelected() || node->parent() == nullptr)
        return;
    m_renaming = node;
    // The node is made editable only for this edit; FolderRenamed removes the flag again.
    node->setFlags(node->flags() | Qt::ItemIsEditable);
    m_tree.DownTree->editItem(node, 0);
}

void TFolderCommands::FolderRenamed(QTreeWidgetItem* node)
{
    // Cleared first, so later changes to this node in this method are not taken as a second
    // rename.
    m_renaming = nullptr;
    node->setFlags(node->flags() & ~Qt::ItemIsEditable);
    const QString old = TFolderNodes::PathOf(node);
    const QString name = node->text(0);
    const QFileInfo info(old);
    // An edit that leaves the name as it was changes nothing on disk.
    if (name == info.fileName())
        return;
    // Only the last part of the path is replaced; for example, /data/dl/a renamed to b gives
    // /data/dl/b.
    const QString renamed = info.dir().filePath(name);
    // Empty names, names holding a '/', and '.' or '..' are refused, because they would not name a
    // new entry in the same parent.
    const bool clean = !name.isEmpty() && !name.contains(QLatin1Char('/')) &&
                       name != QLatin1String(".") && name != QLatin1String("..");
    if (!clean || QFileInfo::exists(renamed) || !QDir().rename(old, renamed)) {
        // Signals are blocked while the old text is put back, so restoring it does not raise
        // itemChanged again.
        const QSignalBlocker quiet(m_tree.DownTree);
        node->setText(0, info.fileName());  // the folder keeps its name
        ShowMessage(m_window, kTitle, QStringLiteral("不能重命名文件夹：") + name,
                    TPromptIcon::Error);
        return;
    }
    m_tree.Folders->Repoint(node, renamed);
    // The current view is chosen again, so panes that showed the old path follow the renamed
    // folder.
    emit m_tree.ViewChosen(m_tree.CurrentView());
}

void TFolderCommands::RefreshFolder()
{
    m_tree.Folders->Refill(m_tree.DownTree->currentItem());
}

void TFolderCommands::SetMyDownloads()
{
    const QString folder = SelectedFolder();
    // Only a folder that exists on disk can become the download root.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    std::string why;
    if (!SetMyDownPath(Std(folder), why)) {
        ShowMessage(m_window, kTitle, Utf8(why), TPromptIcon::Error);
        return;
    }
    m_tree.Folders->SetDownloadRoot(Utf8(Config.MyDownPath));
    if (!DirectoryExists(Config.DefaultPath))
        Config.DefaultPath = WithTrailingSlash(Config.MyDownPath);
}

void TFolderCommands::SetDefaultFolder()
{
    const QString folder = SelectedFolder();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    Config.DefaultPath = WithTrailingSlash(Std(folder));
    ShowMessage(m_window, kTitle, QStringLiteral("默认保存目录为：") + Utf8(Config.DefaultPath),
                TPromptIcon::Information);
}

void TFolderCommands::Explore()
{
    const QString folder = SelectedFolder();
    if (!folder.isEmpty())
        OpenFolder(folder);
}

void TFolderCommands::DownloadAgain()
{
    const TFileItem* entry = m_files.SelectedEntry();
    // The command needs both a selected file entry and an AddTask handler; without either it does
    // nothing.
    if (entry == nullptr || !AddTask)
        return;
    TTaskInfo record;
    InitTask(record);
    SetURLField(record.URLs[0], entry->URL);
    SetFileNameField(record, WithTrailingSlash(Std(m_files.Path())) + entry->FileName);
    // The remark is cut to its first 1024 characters before it goes into the task's comment.
    record.Comment.Set(Std(Utf8(entry->Remark).left(1024)));
    record.Received = 0;
    (void)AddTask(record);
}
