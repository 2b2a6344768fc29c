#pragma once

#include <QHash>
#include <QString>

class QAction;
class QActionGroup;
class QMainWindow;
class QMenu;
class QToolBar;

// The commands of the main window: every action with its caption and short-cut, in every menu,
// pop-up and tool bar that shows it. The panes and the window wire them to their commands; the
// action states come from one place (action_states.h). Every action starts disabled. The actions
// are also added to the window itself, so their short-cuts work while the window is active
// whichever menu holds them.
struct TWindowActions {
    // Every action, by its name ("TaskAddAction", "ToolsDownNowAction", ...); the name is also
    // the action's objectName. Actions of features that come later stay disabled.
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
};

// Builds the actions, the menu bar's menus, the pop-ups and the tool bar into `window`.
void BuildWindowActions(QMainWindow* window, TWindowActions& actions);
