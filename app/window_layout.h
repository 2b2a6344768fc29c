#pragma once

#include <array>

#include "app/window_actions.h"

class QLabel;
class QPlainTextEdit;
class TFileListPane;
class QProgressBar;
class QScrollArea;
class QSplitter;
class QStackedWidget;
class QStatusBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TCategoryTreePane;
class TDetailArea;
class TDetailPane;
class TStatusBarPane;
class TTaskListPane;
class TTaskLists;

// The main window as built: its actions and menus, and its panes in their places. From left to
// right the category tree and, by the tree's choice, the download panel (the two task lists
// stacked above the detail pane) or the file panel; the status bar below.
struct TMainWindowUi : TWindowActions {
    TCategoryTreePane* Tree = nullptr;
    TTaskListPane* ListViewDown = nullptr;
    TTaskListPane* ListViewRecycle = nullptr;
    TDetailPane* Details = nullptr;
    TStatusBarPane* Status = nullptr;

    // The widgets of the panes and of the layout, by the names the window has always used.
    QWidget* PanelFolder = nullptr;
    QLabel* FolderHeader = nullptr;
    QToolButton* ButtonFolderClose = nullptr;
    QTreeWidget* DownTree = nullptr;
    QTreeWidgetItem* ProgramNode = nullptr;
    QTreeWidgetItem* QueueNode = nullptr;
    QTreeWidgetItem* CompletedNode = nullptr;
    QSplitter* WorkArea = nullptr;
    QStackedWidget* RightPanels = nullptr;
    QWidget* PanelDowns = nullptr;
    QWidget* PanelFiles = nullptr;
    // The file panel: the files of the chosen folder with their remarks, and the remark editor.
    TFileListPane* ListViewFile = nullptr;
    QSplitter* FileSplitter = nullptr;
    QPlainTextEdit* MemoFile = nullptr;
    QSplitter* DownSplitter = nullptr;
    QStackedWidget* PanelDown = nullptr;
    QScrollArea* ScrollBox = nullptr;
    TDetailArea* DetailArea = nullptr;
    QProgressBar* Progress = nullptr;
    QStatusBar* StatusBar = nullptr;
    std::array<QLabel*, 3> StatusPanels{};
};

// Builds the actions, menus, tool bar, panes and status bar into `window`, the list panes over
// the lists of `lists` (whose pane pointers it sets), and gives the window its first size: the
// designed 643 x 437 or, where the font needs more, as large as the columns and the detail
// values need to show whole.
void BuildMainWindowUi(QMainWindow* window, TMainWindowUi& ui, TTaskLists& lists);
