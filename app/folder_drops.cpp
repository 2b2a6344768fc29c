/*
 * Handles drops onto the download folder tree and the clipboard paste of files. Three kinds of
 * drop are handled: finished downloads dragged from the completed list, a folder dragged within
 * the tree, and files dragged from the file panel. The constructor installs CanDropOn and DropOn
 * on the tree pane, and both map the drag's source object to a TSource through SourceOf. File
 * copies and moves go through TFileTransfer, which asks about overwrites and shows a progress
 * dialog, and failures are gathered into one message afterwards. Each drop that passes
 * CanDropOnTree and each paste that runs emits Changed, and the file panel is refreshed when it
 * shows the receiving folder.
 */
#include "app/folder_drops.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QProgressDialog>
#include <QTreeWidget>

#include "app/category_tree_pane.h"
#include "app/file_list_pane.h"
#include "app/file_operations.h"
#include "app/folder_nodes.h"
#include "app/task_list_pane.h"
#include "app/task_lists.h"
#include "controls/prompter.h"
#include "controls/utf8_text.h"
#include "engine/task_info.h"
#include "platform/paths.h"

namespace {

const QString kTitle = QStringLiteral("QuillMoth");

QString WithoutTrailingSlash(QString folder)
{
    // A lone '/' is kept, so the root stays '/'; for example, '/data/dl//' becomes '/data/dl'.
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

// The wait cursor for the life of a scope.
class TWaitCursor {
public:
    // The override is set in the constructor and restored in the destructor, so every exit from
    // the scope restores it, early returns included. Copying is deleted so that the restore runs
    // only once.
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// The progress of a copy: a dialog that appears when the copy takes more than half a second,
// shows the share copied and can cancel it. Its events are delivered while the copy runs.
class TCopyProgress {
public:
    explicit TCopyProgress(QWidget* parent) : m_parent(parent) {}

    TFileTransfer::TProgress Callback()
    {
        return [this](std::int64_t done, std::int64_t total, bool& cancel) {
            // The dialog is made on the first report, so a run that never copies file data never
            // creates one.
            if (!m_dialog) {
                m_dialog = std::make_unique<QProgressDialog>(
                    QStringLiteral("正在复制文件..."), QStringLiteral("取消"), 0, 1000, m_parent);
                m_dialog->setWindowTitle(kTitle);
                m_dialog->setAccessibleName(QStringLiteral("正在复制文件"));
                m_dialog->setWindowModality(Qt::WindowModal);
                m_dialog->setMinimumDuration(500);
                // With auto close and auto reset off, the dialog is neither hidden nor reset when
                // one value reaches the maximum.
                m_dialog->setAutoClose(false);
                m_dialog->setAutoReset(false);
            }
            // The bytes done are scaled to 0..1000. For example, 250 of 1000 bytes gives 250, and
            // 3 of 4 bytes gives 750. A total of 0 shows 0 and avoids a division by zero.
            const int value =
                total > 0 ? static_cast<int>(done * 1000 / total) : 0;
            m_dialog->setValue(value);  // delivers the events of a modal dialog
            // Events are delivered here as well, so a click on Cancel is seen while the copy runs
            // on this thread.
            QApplication::processEvents();
            if (m_dialog->wasCanceled())
                cancel = true;
        };
    }

private:
    QWidget* m_parent;
    std::unique_ptr<QProgressDialog> m_dialog;
};

TOverwriteAnswer AskOverwrite(QWidget* window, const std::string& text)
{
    switch (Prompter().Ask(window, kTitle, Utf8(text), TPromptIcon::Question,
                           TPromptButtons::YesNoCancel)) {
    case TPromptAnswer::Yes:
    // Ok counts as Yes; any answer other than Yes, Ok or No ends as Cancel.
    case TPromptAnswer::Ok:
        return TOverwriteAnswer::Yes;
    case TPromptAnswer::No:
        return TOverwriteAnswer::No;
    case TPromptAnswer::Cancel:
        break;
    }
    return TOverwriteAnswer::Cancel;
}

// One message naming the files that did not go, with their reasons; nothing when all went.
void ReportFailures(QWidget* window, const std::vector<TTransferOutcome>& outcomes,
                    const QString& heading)
{
    QString lines;
    for (const TTransferOutcome& outcome : outcomes) {
        // Only Failed, Missing and Refused outcomes are listed; Done, Skipped, Unchanged and
        // Cancelled are not.
        if (outcome.Result != TTransferResult::Failed &&
            outcome.Result != TTransferResult::Missing &&
            outcome.Result != TTransferResult::Refused)
            continue;
        // Each line shows only the source's file name, followed by its reason when there is one.
        lines += QStringLiteral("\r") + QFileInfo(Utf8(outcome.Source)).fileName();
        if (!outcome.Reason.empty())
            lines += QStringLiteral("：") + Utf8(outcome.Reason);
    }
    if (!lines.isEmpty())
        ShowMessage(window, kTitle, heading + QStringLiteral("\r") + lines, TPromptIcon::Error);
}

}  // namespace

TFolderDrops::TFolderDrops(TCategoryTreePane& tree, TFileListPane& files, TTaskLists& lists,
                           QWidget* window)
    : QObject(window), m_tree(tree), m_files(files), m_lists(lists), m_window(window)
{
    // Both hooks receive the drag's source object, and each first turns it into a TSource.
    m_tree.CanDropOn = [this](QObject* source, QTreeWidgetItem* target) {
        return CanDropOnTree(SourceOf(source), target);
    };
    m_tree.DropOn = [this](QObject* source, QTreeWidgetItem* target) {
        DropOnTree(SourceOf(source), target);
    };
}

TFolderDrops::TSource TFolderDrops::SourceOf(const QObject* source) const
{
    if (source == nullptr)
        return TSource::Other;
    if (source == m_lists.CompletedPane)
        return TSource::Completed;
    if (source == m_tree.DownTree)
        return TSource::Tree;
    if (source == &m_files)
        return TSource::Files;
    return TSource::Other;
}

bool TFolderDrops::CanDropOnTree(TSource source, const QTreeWidgetItem* target) const
{
    if (target == nullptr)
        return false;
    const QString dest = TFolderNodes::PathOf(target);
    // A target node without a path takes no drop.
    if (dest.isEmpty())
        return false;
    switch (source) {
    case TSource::Completed:
        // Finished downloads may go onto any folder; MoveFinishedFile refuses the file's own
        // folder later.
        return true;
    case TSource::Files:
        // Onto the folder the files are in: nothing to do.
        return target != m_tree.DownTree->currentItem();
    case TSource::Tree: {
        // The dragged folder is taken to be the tree's current node.
        const QTreeWidgetItem* dragged = m_tree.DownTree->currentItem();
        const QString folder = TFolderNodes::PathOf(dragged);
        if (folder.isEmpty() || dragged == target || dragged->parent() == nullptr ||
            dragged == m_tree.Folders->DownloadRootNode())
            return false;
        // Not into itself or below it, not where it is already, and never a folder that
        // holds the download root.
        const QString root = WithoutTrailingSlash(
            TFolderNodes::PathOf(m_tree.Folders->DownloadRootNode()));
        const auto within = [](const QString& path, const QString& folder) {
            return path == folder || path.startsWith(folder + QLatin1Char('/'));
        };
        // For example, within("/dl/a/b", "/dl/a") is true, and within("/dl/ab", "/dl/a") is false
        // because of the added '/'. The middle test refuses the folder's own parent, and the last
        // refuses a folder that holds the download root or is the root itself.
        return !within(dest, folder) && QFileInfo(folder).dir().absolutePath() != dest &&
               !within(root, folder);
    }
    case TSource::Other:
        break;
    }
    return false;
}

void TFolderDrops::DropOnTree(TSource source, QTreeWidgetItem* target)
{
    // The drop is checked again, so no drop is carried out that CanDropOnTree would refuse.
    if (!CanDropOnTree(source, target))
        return;
    const QString dest = TFolderNodes::PathOf(target);
    switch (source) {
    case TSource::Completed:
        DropCompleted(dest);
        break;
    case TSource::Tree:
        DropFolder(target);
        break;
    case TSource::Files:
        DropFiles(dest);
        break;
    case TSource::Other:
        return;
    }
    emit Changed();
}

void TFolderDrops::DropCompleted(const QString& dest)
{
    TTaskListPane* pane = m_lists.CompletedPane;
    const std::vector<TTaskInfo*> tasks = pane->SelectedTasks();
    TWaitCursor wait;
    TCopyProgress progress(m_window);
    bool moved = false;
    // From the last selected row to the first.
    for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) {
        TTaskInfo* task = *it;
        const std::string fileName = task->FileName.Get();
        std::string newName;
        std::string why;
        // Each file is moved on its own and never replaces a file in the target. A failure is
        // shown at once, and the loop goes on with the next task.
        if (!MoveFinishedFile(fileName, WithTrailingSlash(Std(dest)), newName, why,
                              progress.Callback())) {
            ShowMessage(m_window, kTitle, Utf8(why), TPromptIcon::Error);
            continue;
        }
        // The file lives in its new folder now; the task leaves the completed list.
        m_lists.Remove(m_lists.Completed, task, false);
        moved = true;
    }
    // The file panel is refreshed once, and only when at least one file moved.
    if (moved)
        RefreshFilesOf(dest);
}

void TFolderDrops::DropFolder(QTreeWidgetItem* target)
{
    QTreeWidgetItem* dragged = m_tree.DownTree->currentItem();
    const QString folder = WithoutTrailingSlash(TFolderNodes::PathOf(dragged));
    const QString dest = WithoutTrailingSlash(TFolderNodes::PathOf(target));
    if (!AskYes(m_window, kTitle, QStringLiteral("确实要移动文件夹吗？\r\r") + folder))
        return;
    const QString name = QFileInfo(folder).fileName();
    const QString moved = QDir(dest).filePath(name);
    QString why;
    {
        TWaitCursor wait;
        // An existing entry of the same name in the target is refused, not merged or replaced.
        if (QFileInfo::exists(moved)) {
            why = QStringLiteral("目的文件夹中已有同名的文件或文件夹");
        } else if (std::rename(Std(folder).c_str(), Std(moved).c_str()) != 0) {
            why = errno == EXDEV ? QStringLiteral("不能在不同的磁盘之间移动文件夹")
                                 : QString::fromLocal8Bit(std::strerror(errno));
        }
    }
    if (!why.isEmpty()) {
        ShowMessage(m_window, kTitle,
                    QStringLiteral("不能移动文件夹：") + folder + QStringLiteral("\r\r") + why,
                    TPromptIcon::Error);
        return;
    }
    // The node goes with its folder: the old one leaves, the target lists its new child.
    QTreeWidgetItem* parent = dragged->parent();
    // The parent becomes current before the dragged node is deleted, so the selection does not
    // rest on the deleted node.
    m_tree.DownTree->setCurrentItem(parent);
    delete dragged;
    // The target is refilled from disk so its new child appears, and the moved folder's node is
    // selected when it is found.
    m_tree.Folders->Refill(target);
    if (QTreeWidgetItem* node = m_tree.Folders->FindNode(moved))
        m_tree.DownTree->setCurrentItem(node);
}

void TFolderDrops::DropFiles(const QString& dest)
{
    const QString folder = m_files.Path();
    QStringList paths;
    for (int row : m_files.SelectedRows())
        paths << m_files.Model().FilePath(row);
    // Nothing is done without selected rows or without a known path for the panel's folder.
    if (paths.isEmpty() || folder.isEmpty())
        return;
    // From the last selected row to the first, as the rows go.
    std::vector<std::string> sources;
    for (auto it = paths.crbegin(); it != paths.crend(); ++it)
        sources.push_back(Std(*it));
    // Move mode is used, so existing targets are asked about and failures are reported after the
    // run.
    Transfer(TFileTransfer::TMode::Move, sources, dest);
    // The panel shows the source folder, which has lost the moved files, so it is refreshed in
    // every case.
    m_files.Refresh();
}

void TFolderDrops::CopyFilesToClipboard()
{
    QStringList paths;
    for (int row : m_files.SelectedRows())
        paths << m_files.Model().FilePath(row);
    if (!paths.isEmpty())
        ::CopyFilesToClipboard(paths);
}

bool TFolderDrops::PasteFromClipboard()
{
    QStringList files;
    // The returned effect tells whether the files were copied or cut, and `files` receives their
    // paths.
    const TDropEffect effect = PasteFilesFromClipboard(files);
    if (effect == TDropEffect::None || files.isEmpty())
        return false;
    const bool pasted = PasteFiles(files, effect);
    // Files that were cut are gone from where they were: the clipboard has nothing more.
    if (pasted && effect == TDropEffect::Move)
        QApplication::clipboard()->clear();
    return pasted;
}

bool TFolderDrops::PasteFiles(const QStringList& files, TDropEffect effect)
{
    const QString dest = m_tree.CurrentPath();
    // The files go into the tree's current folder, which must exist as a directory.
    if (dest.isEmpty() || !QFileInfo(dest).isDir())
        return false;
    std::vector<std::string> sources;
    for (const QString& file : files) {
        // A single folder among the files stops the whole paste with a beep, before anything is
        // transferred.
        if (QFileInfo(file).isDir()) {
            Prompter().Beep();  // folders are not pasted
            return false;
        }
        sources.push_back(Std(file));
    }
    if (sources.empty())
        return false;
    // A cut becomes a move, and any other effect becomes a copy.
    Transfer(effect == TDropEffect::Move ? TFileTransfer::TMode::Move
                                         : TFileTransfer::TMode::Copy,
             sources, dest);
    RefreshFilesOf(dest);
    emit Changed();
    return true;
}

void TFolderDrops::Transfer(TFileTransfer::TMode mode, const std::vector<std::string>& sources,
                            const QString& dest)
{
    TFileTransfer transfer(mode);
    // The target path is not used here, because the question's text already holds it.
    transfer.SetQuestion([this](const std::string& text, const std::string&) {
        return AskOverwrite(m_window, text);
    });
    // The progress object lives on the stack until Run returns, so the callback's pointer to it
    // stays valid for the whole run.
    TCopyProgress progress(m_window);
    transfer.SetProgress(progress.Callback());
    std::vector<TTransferOutcome> outcomes;
    {
        // The wait cursor ends with this scope, before the failure report is shown.
        TWaitCursor wait;
        outcomes = transfer.Run(sources, WithTrailingSlash(Std(dest)));
    }
    ReportFailures(m_window, outcomes,
                   mode == TFileTransfer::TMode::Move ? QStringLiteral("不能移动文件：")
                                                      : QStringLiteral("不能复制文件："));
}

void TFolderDrops::RefreshFilesOf(const QString& folder)
{
    // Both paths are compared without trailing slashes, so '/dl/' and '/dl' count as the same
    // folder.
    if (WithoutTrailingSlash(m_files.Path()) == WithoutTrailingSlash(folder))
        m_files.Refresh();
}
