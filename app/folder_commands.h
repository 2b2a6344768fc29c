#pragma once

#include <functional>

#include <QObject>
#include <QString>

class QTreeWidgetItem;
class QWidget;
class TCategoryTreePane;
class TFileListPane;
class TTaskInfo;

// The commands of the download folders and their files: new folder, delete (to the Trash),
// rename, refresh, "我的下载" and the default folder on a folder of the tree; open, rename,
// delete and download again on the files of the file panel. The window chooses by the focus
// which of the two a shared command reaches.
class TFolderCommands : public QObject {
    Q_OBJECT
public:
    TFolderCommands(TCategoryTreePane& tree, TFileListPane& files, QWidget* window);

    // Adds a task (after the dialog) for a file downloaded before; the queue's add.
    std::function<bool(TTaskInfo record)> AddTask;
    // Opens a folder with the desktop's file manager; tests replace it.
    std::function<void(const QString& folder)> OpenFolder;

    // The tree's current node is a folder (not the program's own nodes).
    [[nodiscard]] bool FolderSelected() const;
    [[nodiscard]] bool DownloadRootSelected() const;
    [[nodiscard]] QString SelectedFolder() const;

    void NewFolder();
    void DeleteFolder();
    void RenameFolder();
    void RefreshFolder();
    void SetMyDownloads();
    void SetDefaultFolder();
    void Explore();
    void DownloadAgain();

private:
    void FolderRenamed(QTreeWidgetItem* node);

    TCategoryTreePane& m_tree;
    TFileListPane& m_files;
    QWidget* m_window;
    QTreeWidgetItem* m_renaming = nullptr;
};
