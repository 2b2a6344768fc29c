#pragma once

#include <functional>

#include <QWidget>

#include "app/action_states.h"

class QLabel;
class QToolButton;
class TFolderNodes;
class QTreeWidget;
class QTreeWidgetItem;

// The folder pane left of the work area: the header " 文件夹" with its close button above the
// category tree, which holds the program node "QuillMoth" with "下载队列" and "已经完成". Choosing
// a node tells the window which view to show.
class TCategoryTreePane : public QWidget {
    Q_OBJECT
public:
    explicit TCategoryTreePane(QWidget* parent = nullptr);

    QLabel* FolderHeader = nullptr;
    QToolButton* ButtonFolderClose = nullptr;
    QTreeWidget* DownTree = nullptr;
    QTreeWidgetItem* ProgramNode = nullptr;
    QTreeWidgetItem* QueueNode = nullptr;
    QTreeWidgetItem* CompletedNode = nullptr;

    // The file-system part of the tree (home, download root, volumes, "/"); built by the window
    // once the download root is known.
    TFolderNodes* Folders = nullptr;

    // Drops on the tree: whether what `source` drags may be dropped on `target` (a node under
    // the pointer, never null), and the drop itself. `source` is the widget the drag started
    // in, nullptr for a drag from another program. Without them the tree takes no drops.
    std::function<bool(QObject* source, QTreeWidgetItem* target)> CanDropOn;
    std::function<void(QObject* source, QTreeWidgetItem* target)> DropOn;

    // The view the current node stands for.
    [[nodiscard]] TViewKind CurrentView() const;
    // The folder of the current node; empty for the program's own nodes.
    [[nodiscard]] QString CurrentPath() const;
    // Makes the node of `view` current (the queue node for Down).
    void ShowView(TViewKind view);

signals:
    // The current node changed; `view` is what it shows.
    void ViewChosen(TViewKind view);
};
