#pragma once

#include <array>

#include <QHash>
#include <QString>

class QAction;
class QActionGroup;
class QLabel;
class QMainWindow;
class QMenu;
class QProgressBar;
class TDetailArea;
class QScrollArea;
class QSplitter;
class QStackedWidget;
class QStatusBar;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

// Columns of both task lists.
enum TTaskColumn { kColProgress = 0, kColSpeed = 1, kColSize = 2, kColComment = 3, kColUrl = 4 };

// The widgets of the main window, made once by BuildMainWindowUi and owned by the window. The
// window's controller wires the actions to its commands; every action exists here with its
// caption and short-cut, in every menu, pop-up and tool bar that shows it. Every action starts
// disabled: the controller enables each one it has wired. The actions are also added to the
// window itself, so their short-cuts work while the window is active whichever menu holds them.
struct TMainWindowUi {
    // Every action, by its name ("TaskAddAction", "ToolsDownNowAction", ...); the name is also
    // the action's objectName. Actions of features that come later are disabled.
    QHash<QString, QAction*> Actions;
    [[nodiscard]] QAction* Action(const char* name) const;

    QToolBar* ToolBar = nullptr;
    QMenu* FileMenu = nullptr;
    QMenu* EditMenu = nullptr;
    QMenu* TaskMenu = nullptr;
    QMenu* ToolsMenu = nullptr;
    QMenu* HelpMenu = nullptr;
    QMenu* PopupMenuDown = nullptr;
    QMenu* PopupMenuRecycle = nullptr;
    QMenu* PopupMenuFolder = nullptr;
    QMenu* PopupMenuFile = nullptr;
    // The exclusive display styles of the speed panel; each action's data() is its ChartType
    // value: "速度和任务" 0, "速度图1和任务" 1 (hidden, kept for the tray menu), "速度图和任务" 2,
    // "系统时间和任务" 3. The options menu shows the three visible ones.
    QActionGroup* ChartTypeGroup = nullptr;

    // The folder pane left of the work area: the header " 文件夹" with its close button above
    // the category tree. The close button starts disabled, like the actions.
    QWidget* PanelFolder = nullptr;
    QLabel* FolderHeader = nullptr;
    QToolButton* ButtonFolderClose = nullptr;

    // The category tree: the program node "QuillMoth" with "下载队列" and "已经完成".
    QTreeWidget* DownTree = nullptr;
    QTreeWidgetItem* ProgramNode = nullptr;
    QTreeWidgetItem* QueueNode = nullptr;
    QTreeWidgetItem* CompletedNode = nullptr;

    // Right of the tree: PanelDowns (the task lists above the detail area) or PanelFiles.
    QSplitter* WorkArea = nullptr;
    QStackedWidget* RightPanels = nullptr;
    QWidget* PanelDowns = nullptr;
    QWidget* PanelFiles = nullptr;
    // PanelDowns' vertical splitter: the task lists above, the detail area below.
    QSplitter* DownSplitter = nullptr;
    // The two task lists, stacked in one place (PanelDown); one is shown at a time.
    QStackedWidget* PanelDown = nullptr;
    QTreeWidget* ListViewDown = nullptr;
    QTreeWidget* ListViewRecycle = nullptr;
    // The scroll box under the lists and its content, the detail area: progress bar, detail
    // table, comment pane and connection table.
    QScrollArea* ScrollBox = nullptr;
    TDetailArea* DetailArea = nullptr;
    QProgressBar* Progress = nullptr;

    // Status bar panels: 0 free text (takes the rest of the bar), 1 speed, 2 worker count (70
    // pixels each).
    QStatusBar* StatusBar = nullptr;
    std::array<QLabel*, 3> StatusPanels{};
};

// Builds the menus, tool bar, tree, lists, detail area and status bar into `window`.
void BuildMainWindowUi(QMainWindow* window, TMainWindowUi& ui);
