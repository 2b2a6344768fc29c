/*
 * Builds every command of the main window from one table and places the commands by name into the
 * menu bar, the pop-up menus and the tool bar. BuildActions must run first: it creates each
 * QAction, parents it to the window and records it in TWindowActions::Actions. BuildMenus and
 * BuildToolBar then only look names up through TWindowActions::Action. The display-style actions
 * also join one exclusive group whose data values carry the ChartType setting.
 */
#include "app/window_actions.h"

#include <initializer_list>

#include <QAction>
#include <QActionGroup>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

#include "controls/status_icons.h"

namespace {

QString U(const char* text)
{
    return QString::fromUtf8(text);
}

// One command of the window. `shortcut` is in portable text ("Ctrl+J"), `hint` goes to the
// tool tip and the status tip; an empty `toolBarText` keeps Qt's own text for tool buttons.
struct TActionDef {
    // Plain Latin-1 name: it becomes both the objectName and the key in TWindowActions::Actions.
    const char* Name;
    // UTF-8 text, converted through U; an "&X" in it marks the menu accelerator letter.
    const char* Caption;
    // The empty-string defaults let a row give only a name and a caption. For example
    // {"TaskStartAllAction", "全部开始(&L)"} gets no short-cut, no hint, no tool-bar text and is not
    // checkable.
    const char* Shortcut = "";
    const char* Hint = "";
    bool Checkable = false;
    const char* ToolBarText = "";
};

// Each name must be unique and must be listed here before any menu, pop-up or tool bar below can
// refer to it.
const TActionDef kActions[] = {
    // tasks
    {"TaskAddAction", "添加(&A)", "Ctrl+J", "", false, " 添加 "},
    {"TaskStartAction", "开始(&S)", "", "开始或续传", false, " 开始"},
    {"TaskStopAction", "停止(&P)", "", "", false, " 停止"},
    {"TaskStartAllAction", "全部开始(&L)"},
    {"TaskStopAllAction", "全部停止(&T)"},
    {"TaskReStartAction", "重新下载(&G)"},
    {"TaskEditAction", "修改(&E)..."},
    {"TaskDeleteAction", "删除(&D)"},
    {"TaskLogAction", "连接日志(&C)..."},  // &L is 全部开始's
    {"TaskRunAction", "用默认程序打开(&R)..."},
    {"TaskOpenAction", "打开", "", "", false, " 打开"},
    {"TaskRestoreAction", "重新下载(&G)"},
    {"TaskClearAllAction", "清空", "", "", false, " 清空"},
    {"TaskGoPathAction", "跳到保存目录..."},
    // edit
    {"EditCopyAction", "复制(&C)", "", "", false, " 复制"},
    {"EditPasteAction", "粘贴(&P)", "", "", false, " 粘贴"},
    {"EditDeleteAction", "删除(&D)", "Del", "", false, " 删除"},
    {"EditSelectAllAction", "全部选择(&A)", "Ctrl+A"},
    {"EditUnSelectAction", "反向选择(&U)"},
    // files and folders
    {"FileReDownAction", "重新下载(&R)..."},
    {"FileCopyURLAction", "复制下载链接"},
    {"FileCopyToAction", "移到文件夹..."},
    {"FileRenameAction", "重命名(&M)", "F2"},
    {"FileDeleteAction", "删除(&D)"},
    {"FilePropertyAction", "属性(&P)..."},
    {"FileFindAction", "查找..."},
    {"FileExplorerAction", "资源管理器..."},
    {"FileMyDownAction", "设为“我的下载”目录"},
    {"FileDefaultDirAction", "设为“默认保存“目录"},
    {"FileNewFolderAction", "新建(&N)"},
    {"FileOpenAction", "打开(&O)"},
    {"FileRefreshAction", "刷新", "F5"},
    {"FileExitAction", "退出(&X)", "Alt+X"},
    // options
    {"ToolsOptionAction", "选项(&O)...", "Ctrl+O"},
    {"ToolsDefaultPathAction", "默认保存目录..."},
    {"ToolsDropFormAction", "显示/隐藏拖放篮(&B)", "", "", true},
    {"ToolsUseClipBoardAction", "监视剪贴板(&V)", "", "", true},
    {"ToolsAutoHangUpAction", "完成后挂断(&H)", "", "", true},
    {"ToolsShutDownAction", "完成后关机", "", "", true},
    {"ToolsLimitSpeedAction", "速度限制", "", "", true},
    {"ToolsDownNowAction", "立即下载(&N)", "", "", true},
    {"ToolsQuickAddAction", "快速添加(&Q)", "", "", true},
    {"ToolsDisplayDigitalAction", "速度和任务", "", "", true},
    {"ToolsDisplayChartAction", "速度图1和任务", "", "", true},
    {"ToolsDisplayChart2Action", "速度图和任务", "", "", true},
    {"ToolsDisplaySysTimeAction", "系统时间和任务", "", "", true},
    {"ToolsDateTimeAction", "调整日期/时间(&A)..."},
    // help
    {"HelpManualAction", "用户手册", "F1"},
    {"HelpMyHomeAction", "访问我的主页"},
    {"HelpMyMailAction", "电子邮件"},
    {"HelpAboutAction", "关于本软件..."},
};

// The display styles, with the ChartType value each one stores.
struct TDisplayDef {
    const char* Name;
    // Written into the action's data() so that a handler can read the style back from whichever
    // action was checked.
    int ChartType;
};
const TDisplayDef kDisplays[] = {
    {"ToolsDisplayDigitalAction", 0},
    {"ToolsDisplayChartAction", 1},
    {"ToolsDisplayChart2Action", 2},
    {"ToolsDisplaySysTimeAction", 3},
};

// Items of a menu or tool bar in order; nullptr is a separator.
using TItems = std::initializer_list<const char*>;

// Each name is resolved through TWindowActions::Action, so `ui` must already hold the actions
// built by BuildActions.
void Fill(QMenu* menu, const TWindowActions& ui, TItems items)
{
    for (const char* name : items) {
        if (name == nullptr)
            menu->addSeparator();
        else
            menu->addAction(ui.Action(name));
    }
}

// The pop-up is parented to the window, so it lives as long as the window and is not placed in the
// menu bar.
QMenu* Popup(QMainWindow* window, const TWindowActions& ui, const char* objectName, TItems items)
{
    auto* menu = new QMenu(window);
    menu->setObjectName(QLatin1String(objectName));
    Fill(menu, ui, items);
    return menu;
}

void BuildActions(QMainWindow* window, TWindowActions& ui)
{
    for (const TActionDef& def : kActions) {
        // Parented to the window, which therefore owns every action built here.
        auto* action = new QAction(U(def.Caption), window);
        const QString name = QLatin1String(def.Name);
        action->setObjectName(name);
        // An empty field is tested by its first character, so the default "" skips the call and
        // leaves the action without a short-cut.
        if (*def.Shortcut != '\0')
            action->setShortcut(QKeySequence(QLatin1String(def.Shortcut)));
        if (*def.Hint != '\0') {
            action->setToolTip(U(def.Hint));
            action->setStatusTip(U(def.Hint));
        }
        // Set only when given; otherwise the tool button shows Qt's own text, which is derived
        // from the caption.
        if (*def.ToolBarText != '\0')
            action->setIconText(U(def.ToolBarText));
        action->setCheckable(def.Checkable);
        // Actions with no tool-bar image get a null icon and keep no icon at all.
        const QIcon icon = ToolBarIcon(name);
        if (!icon.isNull())
            action->setIcon(icon);
        // Menus show captions only; the images belong to the tool bar.
        action->setIconVisibleInMenu(false);
        // Enabling is left entirely to the window's action rules, so nothing can be triggered
        // before those rules first run.
        action->setEnabled(false);
        ui.Actions.insert(name, action);
        // Added to the window as well as to menus, so the short-cuts work even for actions held
        // only in a pop-up or in no visible menu.
        window->addAction(action);
    }
    // Listed in the download list's pop-up but never shown; it has no command.
    ui.Action("FileCopyToAction")->setVisible(false);

    ui.ChartTypeGroup = new QActionGroup(window);
    // Checking one style unchecks the others, so at most one of the four values 0 to 3 is checked
    // at a time.
    ui.ChartTypeGroup->setExclusive(true);
    for (const TDisplayDef& def : kDisplays) {
        QAction* action = ui.Action(def.Name);
        // For example, checking "速度图和任务" leaves data() == 2 on the checked action.
        action->setData(def.ChartType);
        ui.ChartTypeGroup->addAction(action);
    }
    // Only the tray menu lists the first chart style, and hides it there too.
    ui.Action("ToolsDisplayChartAction")->setVisible(false);
}

// The order of the addMenu calls is the order of the menus in the bar; within each menu, nullptr
// entries become separators.
void BuildMenus(QMainWindow* window, TWindowActions& ui)
{
    QMenuBar* bar = window->menuBar();
    bar->setObjectName(QStringLiteral("ToolbarMenu"));
    bar->setAccessibleName(U("菜单栏"));

    ui.FileMenu = bar->addMenu(U("文件(&F)"));
    ui.FileMenu->setObjectName(QStringLiteral("FileMenu"));
    Fill(ui.FileMenu, ui,
         {"FileReDownAction", "FileCopyURLAction", nullptr, "FileRenameAction",
          "FilePropertyAction", nullptr, "FileFindAction", "FileExplorerAction", nullptr,
          "FileMyDownAction", nullptr, "FileExitAction"});

    ui.EditMenu = bar->addMenu(U("编辑(&E)"));
    ui.EditMenu->setObjectName(QStringLiteral("EditMenu"));
    Fill(ui.EditMenu, ui,
         {"EditCopyAction", "EditPasteAction", "EditDeleteAction", nullptr, "EditSelectAllAction",
          "EditUnSelectAction"});

    ui.TaskMenu = bar->addMenu(U("任务(&J)"));
    ui.TaskMenu->setObjectName(QStringLiteral("TaskMenu"));
    Fill(ui.TaskMenu, ui,
         {"TaskStartAction", "TaskStopAction", "TaskStartAllAction", "TaskStopAllAction", nullptr,
          "TaskAddAction", "TaskEditAction", "TaskDeleteAction", "TaskReStartAction", nullptr,
          "TaskLogAction", "TaskRunAction"});

    ui.ToolsMenu = bar->addMenu(U("选项(&T)"));
    ui.ToolsMenu->setObjectName(QStringLiteral("ToolsMenu"));
    Fill(ui.ToolsMenu, ui,
         {"ToolsOptionAction", "ToolsDefaultPathAction", nullptr, "ToolsDropFormAction",
          "ToolsUseClipBoardAction", nullptr, "ToolsAutoHangUpAction", "ToolsShutDownAction",
          nullptr, "ToolsLimitSpeedAction", "ToolsDownNowAction", "ToolsQuickAddAction", nullptr,
          "ToolsDisplayDigitalAction", "ToolsDisplayChart2Action", "ToolsDisplaySysTimeAction"});

    ui.HelpMenu = bar->addMenu(U("帮助(&H)"));
    ui.HelpMenu->setObjectName(QStringLiteral("HelpMenu"));
    Fill(ui.HelpMenu, ui,
         {"HelpManualAction", nullptr, "HelpMyHomeAction", "HelpMyMailAction", nullptr,
          "HelpAboutAction"});

    // The same QAction objects appear in several pop-ups, so disabling one action greys it out
    // everywhere at once.
    ui.PopupMenuDown =
        Popup(window, ui, "PopupMenuDown",
              {"TaskStartAction", "TaskStopAction", "TaskStartAllAction", "TaskStopAllAction",
               "TaskReStartAction", nullptr, "TaskDeleteAction", "TaskEditAction", nullptr,
               "FileCopyURLAction", "FileCopyToAction", nullptr, "ToolsOptionAction"});
    ui.PopupMenuRecycle =
        Popup(window, ui, "PopupMenuRecycle",
              {"TaskOpenAction", "TaskDeleteAction", "TaskClearAllAction", "TaskRestoreAction",
               nullptr, "FileCopyURLAction", "TaskGoPathAction"});
    // The default action is shown in bold in the menu.
    ui.PopupMenuRecycle->setDefaultAction(ui.Action("TaskOpenAction"));
    ui.PopupMenuFolder =
        Popup(window, ui, "PopupMenuFolder",
              {"TaskClearAllAction", "FileNewFolderAction", "FileDeleteAction", "FileRenameAction",
               nullptr, "FileRefreshAction", "FilePropertyAction", nullptr, "FileFindAction",
               "FileExplorerAction", nullptr, "FileMyDownAction", "FileDefaultDirAction"});
    ui.PopupMenuFile =
        Popup(window, ui, "PopupMenuFile",
              {"FileOpenAction", "FileRenameAction", "FileDeleteAction", nullptr,
               "FileReDownAction", "FileCopyURLAction", nullptr, "FileRefreshAction"});
    ui.PopupMenuFile->setDefaultAction(ui.Action("FileOpenAction"));
}

void BuildToolBar(QMainWindow* window, TWindowActions& ui)
{
    ui.ToolBar = new QToolBar(U("工具栏"), window);
    ui.ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ui.ToolBar->setAccessibleName(U("工具栏"));
    ui.ToolBar->setMovable(false);
    ui.ToolBar->setFloatable(false);
    ui.ToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Icons are drawn at 20×20 pixels, with the text beside them.
    ui.ToolBar->setIconSize(QSize(20, 20));
    // The tool bar stays; its show/hide entry in the window's context menu would only lose it.
    ui.ToolBar->toggleViewAction()->setVisible(false);
    for (const char* name :
         {"TaskAddAction", "EditDeleteAction", "EditCopyAction", "EditPasteAction",
          "TaskStartAction", "TaskStopAction", "TaskClearAllAction", "TaskOpenAction"})
        ui.ToolBar->addAction(ui.Action(name));
    // The tool bar is placed only after it has been filled.
    window->addToolBar(Qt::TopToolBarArea, ui.ToolBar);
}

}  // namespace

// Returns nullptr for a name that is not in the table, because of the default passed to value.
QAction* TWindowActions::Action(const char* name) const
{
    return Actions.value(QLatin1String(name), nullptr);
}

// The order is required: BuildMenus and BuildToolBar look up actions that only BuildActions
// creates.
void BuildWindowActions(QMainWindow* window, TWindowActions& actions)
{
    BuildActions(window, actions);
    BuildMenus(window, actions);
    BuildToolBar(window, actions);
}
