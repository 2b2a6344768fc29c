/*
 * Builds the main window's widgets, actions and menus from the tables and lists in this file.
 * BuildMainWindowUi is the entry point: it first creates every command from kActions and stores
 * each one in ui.Actions under its object name, then builds the menus, pop-ups and tool bar, which
 * look those commands up by name through TMainWindowUi::Action. For that reason the actions must
 * exist before anything that lists them. The central area is a horizontal splitter with the folder
 * tree on the left and a stack on the right. That stack holds the downloads page (two task lists
 * plus a detail area) and a file page, and the status bar below has three text panels.
 */
#include "app/main_window_ui.h"

#include "app/detail_area.h"

#include <initializer_list>

#include <QAction>
#include <QActionGroup>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "controls/status_icons.h"

namespace {

// Converts a UTF-8 literal into a QString; every caption, hint and label in this file passes
// through it, while the ASCII object names use QLatin1String instead.
QString U(const char* text)
{
    return QString::fromUtf8(text);
}

// One command of the window. `shortcut` is in portable text ("Ctrl+J"), `hint` goes to the
// tool tip and the status tip; an empty `toolBarText` keeps Qt's own text for tool buttons.
struct TActionDef {
    // The object name and the key in ui.Actions; ToolBarIcon also receives it to find the action's
    // image.
    const char* Name;
    // The menu text; an '&' marks the mnemonic letter.
    const char* Caption;
    // An empty string means none; entries that stop after Caption take this default and the ones
    // below.
    const char* Shortcut = "";
    const char* Hint = "";
    bool Checkable = false;
    const char* ToolBarText = "";
};

// The creation order of all commands. Each name used by the menu, pop-up, tool bar and display
// lists below must appear here, because those lists reach the actions only through ui.Action. Two
// entries may share a caption and still be separate commands, since the key is Name.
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
    {"TaskLogAction", "连接日志(&L)..."},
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
    // Must match a checkable entry of kActions, since BuildActions fetches it with ui.Action.
    const char* Name;
    // Stored as the action's data, so a chosen display style reports its number (0 to 3) through
    // QAction::data.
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

// Appends the named actions in order. For example, {"A", nullptr, "B"} gives A, a separator, then
// B. A QAction added to several menus is the same object in each, so enabling or hiding it once
// affects every place it appears.
void Fill(QMenu* menu, const TMainWindowUi& ui, TItems items)
{
    for (const char* name : items) {
        if (name == nullptr)
            menu->addSeparator();
        else
            menu->addAction(ui.Action(name));
    }
}

// Creates a pop-up menu owned by the window (so it is freed with it), names it, and fills it; the
// menu is returned without being shown.
QMenu* Popup(QMainWindow* window, const TMainWindowUi& ui, const char* objectName, TItems items)
{
    auto* menu = new QMenu(window);
    menu->setObjectName(QLatin1String(objectName));
    Fill(menu, ui, items);
    return menu;
}

// Creates one QAction per kActions entry, owned by the window, and records each in ui.Actions.
void BuildActions(QMainWindow* window, TMainWindowUi& ui)
{
    for (const TActionDef& def : kActions) {
        auto* action = new QAction(U(def.Caption), window);
        const QString name = QLatin1String(def.Name);
        action->setObjectName(name);
        // Each optional text field is tested by its first character, so the "" default leaves that
        // property unset.
        if (*def.Shortcut != '\0')
            action->setShortcut(QKeySequence(QLatin1String(def.Shortcut)));
        if (*def.Hint != '\0') {
            action->setToolTip(U(def.Hint));
            action->setStatusTip(U(def.Hint));
        }
        // Without an icon text, Qt derives the tool button text from the caption by dropping the
        // '&' and a trailing ellipsis.
        if (*def.ToolBarText != '\0')
            action->setIconText(U(def.ToolBarText));
        action->setCheckable(def.Checkable);
        // A null icon leaves the action without an image, so commands that have none simply show
        // text on the tool bar.
        const QIcon icon = ToolBarIcon(name);
        if (!icon.isNull())
            action->setIcon(icon);
        // Menus show captions only; the images belong to the tool bar.
        action->setIconVisibleInMenu(false);
        // Every command starts disabled; the window's UpdateActionStates is the one that sets
        // their states afterwards.
        action->setEnabled(false);
        ui.Actions.insert(name, action);
        // Adding the action to the window makes its shortcut work while the window is active, even
        // for commands that no visible menu shows.
        window->addAction(action);
    }
    // Listed in the download list's pop-up but never shown; it has no command.
    ui.Action("FileCopyToAction")->setVisible(false);

    // An exclusive group, so checking one display style unchecks the other three.
    ui.ChartTypeGroup = new QActionGroup(window);
    ui.ChartTypeGroup->setExclusive(true);
    for (const TDisplayDef& def : kDisplays) {
        QAction* action = ui.Action(def.Name);
        action->setData(def.ChartType);
        ui.ChartTypeGroup->addAction(action);
    }
    // Only the tray menu lists the first chart style, and hides it there too.
    ui.Action("ToolsDisplayChartAction")->setVisible(false);
}

// Fills the menu bar left to right in the order of the addMenu calls. It then builds four pop-ups:
// the queue list's, the completed list's, the folder tree's and the file panel's. They reuse the
// same actions, so one state change shows in the bar and the pop-ups alike.
void BuildMenus(QMainWindow* window, TMainWindowUi& ui)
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

    ui.PopupMenuDown =
        Popup(window, ui, "PopupMenuDown",
              {"TaskStartAction", "TaskStopAction", "TaskStartAllAction", "TaskStopAllAction",
               "TaskReStartAction", nullptr, "TaskDeleteAction", "TaskEditAction", nullptr,
               "FileCopyURLAction", "FileCopyToAction", nullptr, "ToolsOptionAction"});
    ui.PopupMenuRecycle =
        Popup(window, ui, "PopupMenuRecycle",
              {"TaskOpenAction", "TaskDeleteAction", "TaskClearAllAction", "TaskRestoreAction",
               nullptr, "FileCopyURLAction", "TaskGoPathAction"});
    // Qt draws the default action in bold to mark it as the main entry of this pop-up.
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

// A fixed tool bar at the top: it cannot be moved or floated, and it shows each action's icon text
// beside a 20 by 20 pixel image.
void BuildToolBar(QMainWindow* window, TMainWindowUi& ui)
{
    ui.ToolBar = new QToolBar(U("工具栏"), window);
    ui.ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ui.ToolBar->setAccessibleName(U("工具栏"));
    ui.ToolBar->setMovable(false);
    ui.ToolBar->setFloatable(false);
    ui.ToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    ui.ToolBar->setIconSize(QSize(20, 20));
    // The tool bar stays; its show/hide entry in the window's context menu would only lose it.
    ui.ToolBar->toggleViewAction()->setVisible(false);
    // The button order; the texts come from each action's ToolBarText, whose leading spaces pad
    // the buttons.
    for (const char* name :
         {"TaskAddAction", "EditDeleteAction", "EditCopyAction", "EditPasteAction",
          "TaskStartAction", "TaskStopAction", "TaskClearAllAction", "TaskOpenAction"})
        ui.ToolBar->addAction(ui.Action(name));
    window->addToolBar(Qt::TopToolBarArea, ui.ToolBar);
}

// Only selectable and enabled, so the nodes can't be edited, checked or dragged.
QTreeWidgetItem* TreeNode(const QString& text, const QIcon& icon)
{
    auto* item = new QTreeWidgetItem(QStringList{text});
    item->setIcon(0, icon);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

// The left pane: a header row (label plus close button), then the folder tree, which takes all
// spare height through its stretch of 1. The close button starts disabled.
QWidget* BuildFolderPane(QWidget* parent, TMainWindowUi& ui)
{
    ui.PanelFolder = new QWidget(parent);
    ui.PanelFolder->setObjectName(QStringLiteral("PanelFolder"));
    auto* layout = new QVBoxLayout(ui.PanelFolder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(ui.PanelFolder);
    header->setObjectName(QStringLiteral("FolderHeaderRow"));
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 1, 1, 1);
    headerLayout->setSpacing(0);
    ui.FolderHeader = new QLabel(U(" 文件夹"), header);
    ui.FolderHeader->setObjectName(QStringLiteral("pnlLabel"));
    ui.FolderHeader->setAccessibleName(U("文件夹"));
    ui.ButtonFolderClose = new QToolButton(header);
    ui.ButtonFolderClose->setObjectName(QStringLiteral("ButtonFolderClose"));
    ui.ButtonFolderClose->setIcon(
        ui.PanelFolder->style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    ui.ButtonFolderClose->setIconSize(QSize(10, 10));
    ui.ButtonFolderClose->setAutoRaise(true);
    ui.ButtonFolderClose->setToolTip(U("关闭"));
    ui.ButtonFolderClose->setAccessibleName(U("关闭文件夹"));
    ui.ButtonFolderClose->setEnabled(false);
    // The label's stretch of 1 pushes the close button to the right edge of the row.
    headerLayout->addWidget(ui.FolderHeader, 1);
    headerLayout->addWidget(ui.ButtonFolderClose);
    layout->addWidget(header);

    ui.DownTree = new QTreeWidget(ui.PanelFolder);
    ui.DownTree->setObjectName(QStringLiteral("DownTree"));
    ui.DownTree->setAccessibleName(U("文件夹"));
    ui.DownTree->setHeaderHidden(true);
    ui.DownTree->setColumnCount(1);
    ui.DownTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // With a custom policy the tree shows no menu of its own; it emits customContextMenuRequested,
    // leaving the choice of pop-up to the window.
    ui.DownTree->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(ui.DownTree, 1);

    // The root node and its two children are kept in ui so later code can recognise which node was
    // chosen.
    ui.ProgramNode = TreeNode(QStringLiteral("QuillMoth"), ProgramIcon());
    ui.ProgramNode->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    ui.QueueNode = TreeNode(U("下载队列"), QueueIcon());
    ui.CompletedNode = TreeNode(U("已经完成"), CompletedIcon());
    ui.ProgramNode->addChild(ui.QueueNode);
    ui.ProgramNode->addChild(ui.CompletedNode);
    ui.DownTree->addTopLevelItem(ui.ProgramNode);
    ui.ProgramNode->setExpanded(true);
    return ui.PanelFolder;
}

// Builds a flat, multi-select, row-based task list. A QTreeWidget is used for its columns; root
// decoration and expanding are switched off so that it behaves as a plain list. Both task lists
// come from here and share this setup.
QTreeWidget* BuildTaskList(QWidget* parent, const char* objectName, const QString& accessibleName)
{
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QLatin1String(objectName));
    list->setAccessibleName(accessibleName);
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setAllColumnsShowFocus(true);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setIconSize(QSize(14, 14));
    list->setContextMenuPolicy(Qt::CustomContextMenu);

    struct TColumnDef {
        const char* Caption;
        Qt::Alignment Align;
    };
    const TColumnDef columns[] = {
        {"进度", Qt::AlignLeft}, {"速度", Qt::AlignRight}, {"大小", Qt::AlignRight},
        {"注释", Qt::AlignLeft}, {"链接", Qt::AlignLeft},
    };
    // The column count is written out as 5 and must match the length of columns, since the loop
    // indexes that array up to 4.
    list->setColumnCount(5);
    QTreeWidgetItem* header = list->headerItem();
    for (int column = 0; column < 5; ++column) {
        header->setText(column, U(columns[column].Caption));
        header->setTextAlignment(column, Qt::Alignment(columns[column].Align | Qt::AlignVCenter));
    }
    // The last column takes the spare width, and the comment column starts at 180 pixels; columns
    // can't be reordered.
    list->header()->setStretchLastSection(true);
    list->header()->setSectionsMovable(false);
    list->setColumnWidth(kColComment, 180);
    return list;
}

// The right-hand downloads page is a vertical splitter. Its upper part is a stack holding the
// queue list at index 0 and the completed list at index 1; its lower part is a scroll area with
// the task details.
QWidget* BuildDownPanels(QWidget* parent, TMainWindowUi& ui)
{
    ui.PanelDowns = new QWidget(parent);
    ui.PanelDowns->setObjectName(QStringLiteral("PanelDowns"));
    auto* layout = new QVBoxLayout(ui.PanelDowns);
    layout->setContentsMargins(0, 0, 0, 0);

    ui.DownSplitter = new QSplitter(Qt::Vertical, ui.PanelDowns);
    ui.DownSplitter->setObjectName(QStringLiteral("SplitBar2"));
    ui.DownSplitter->setHandleWidth(3);
    layout->addWidget(ui.DownSplitter);

    ui.PanelDown = new QStackedWidget(ui.DownSplitter);
    ui.PanelDown->setObjectName(QStringLiteral("PanelDown"));
    ui.ListViewDown = BuildTaskList(ui.PanelDown, "ListViewDown", U("下载队列"));
    ui.ListViewRecycle = BuildTaskList(ui.PanelDown, "ListViewRecycle", U("已经完成"));
    ui.PanelDown->addWidget(ui.ListViewDown);
    ui.PanelDown->addWidget(ui.ListViewRecycle);

    ui.ScrollBox = new QScrollArea(ui.DownSplitter);
    ui.ScrollBox->setObjectName(QStringLiteral("ScrollBox"));
    ui.ScrollBox->setAccessibleName(U("任务详情"));
    ui.ScrollBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The detail area follows the scroll area's width and never scrolls sideways, so only its
    // height can overflow.
    ui.ScrollBox->setWidgetResizable(true);
    ui.DetailArea = new TDetailArea(ui.ScrollBox);
    // ui.Progress is an alias of the detail area's own progress bar, not a separate widget.
    ui.Progress = ui.DetailArea->Progress;
    ui.ScrollBox->setWidget(ui.DetailArea);

    ui.DownSplitter->addWidget(ui.PanelDown);
    ui.DownSplitter->addWidget(ui.ScrollBox);
    // Extra height goes to the details; the lists keep their size, starting at 197 pixels against
    // 160 for the details.
    ui.DownSplitter->setStretchFactor(0, 0);
    ui.DownSplitter->setStretchFactor(1, 1);
    ui.DownSplitter->setSizes({197, 160});
    return ui.PanelDowns;
}

// The second page of the right-hand stack; it shows only an empty, centred label.
QWidget* BuildFilePanel(QWidget* parent, TMainWindowUi& ui)
{
    ui.PanelFiles = new QWidget(parent);
    ui.PanelFiles->setObjectName(QStringLiteral("PanelFiles"));
    auto* layout = new QVBoxLayout(ui.PanelFiles);
    layout->setContentsMargins(0, 0, 0, 0);
    // Stands where the file view of a download folder goes.
    auto* placeholder = new QLabel(ui.PanelFiles);
    placeholder->setObjectName(QStringLiteral("ListViewFile"));
    placeholder->setAccessibleName(U("文件"));
    placeholder->setAlignment(Qt::AlignCenter);
    layout->addWidget(placeholder, 1);
    return ui.PanelFiles;
}

// Sets the central widget: the folder pane and the right-hand stack in a horizontal splitter whose
// panes can't be collapsed to nothing. The stack starts on the downloads page (index 0) rather
// than the file page (index 1).
void BuildWorkArea(QMainWindow* window, TMainWindowUi& ui)
{
    ui.WorkArea = new QSplitter(Qt::Horizontal, window);
    ui.WorkArea->setObjectName(QStringLiteral("WorkArea"));
    ui.WorkArea->setHandleWidth(3);
    ui.WorkArea->setChildrenCollapsible(false);
    ui.WorkArea->addWidget(BuildFolderPane(ui.WorkArea, ui));

    ui.RightPanels = new QStackedWidget(ui.WorkArea);
    ui.RightPanels->setObjectName(QStringLiteral("RightPanels"));
    ui.RightPanels->addWidget(BuildDownPanels(ui.RightPanels, ui));
    ui.RightPanels->addWidget(BuildFilePanel(ui.RightPanels, ui));
    ui.RightPanels->setCurrentWidget(ui.PanelDowns);
    ui.WorkArea->addWidget(ui.RightPanels);

    ui.WorkArea->setStretchFactor(0, 0);
    ui.WorkArea->setStretchFactor(1, 1);
    // The right pane's start width is the window width set in BuildMainWindowUi minus the tree's
    // 181 pixels and the 3-pixel handle: 643 - 181 - 3 = 459.
    ui.WorkArea->setSizes({181, 643 - 181 - 3});
    window->setCentralWidget(ui.WorkArea);
}

// Creates the status panels from texts. The loop runs to StatusPanels.size(), so texts needs at
// least that many entries; it holds three.
void BuildStatusBar(QMainWindow* window, TMainWindowUi& ui)
{
    ui.StatusBar = window->statusBar();
    ui.StatusBar->setObjectName(QStringLiteral("StatusBar"));
    ui.StatusBar->setAccessibleName(U("状态栏"));
    const char* const texts[] = {"准备就绪", "速度：0.0K", "线程：00"};
    // The panels have no accessible names of their own: a screen reader reads their texts.
    for (size_t i = 0; i < ui.StatusPanels.size(); ++i) {
        auto* panel = new QLabel(U(texts[i]), ui.StatusBar);
        // Object names StatusPanel0, StatusPanel1 and StatusPanel2 follow the panel index.
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        ui.StatusPanels[i] = panel;
    }
    // Panel 0 takes whatever panels 1 and 2 leave; a long text is cut, never widens the window.
    ui.StatusPanels[0]->setMinimumWidth(1);
    // addWidget places panel 0 on the left with a stretch of 1, while addPermanentWidget keeps
    // panels 1 and 2 on the right.
    ui.StatusBar->addWidget(ui.StatusPanels[0], 1);
    // Panels 1 and 2 are 70 pixels wide, wider when their text needs it (a speed of megabytes).
    for (size_t i = 1; i < ui.StatusPanels.size(); ++i) {
        ui.StatusPanels[i]->setMinimumWidth(70);
        ui.StatusBar->addPermanentWidget(ui.StatusPanels[i]);
    }
}

}  // namespace

// Looks an action up by object name; an unknown name gives nullptr.
QAction* TMainWindowUi::Action(const char* name) const
{
    return Actions.value(QLatin1String(name), nullptr);
}

// Runs the builders in a required order: actions first, because the menus and the tool bar fetch
// them by name. The window starts at 643 by 437 pixels, and the work area's splitter sizes are
// derived from that width.
void BuildMainWindowUi(QMainWindow* window, TMainWindowUi& ui)
{
    window->setWindowTitle(QStringLiteral("QuillMoth"));
    window->setWindowIcon(ProgramIcon());
    window->resize(643, 437);
    BuildActions(window, ui);
    BuildMenus(window, ui);
    BuildToolBar(window, ui);
    BuildWorkArea(window, ui);
    BuildStatusBar(window, ui);
}
