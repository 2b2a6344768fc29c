/*
 * Builds a fresh main window through BuildMainWindowUi for each test, then checks what
 * TMainWindowUi points at: menu captions and order, pop-up default items, action names, shortcuts
 * and starting state, toggles and the exclusive chart group, the tool bar, the folder tree, the
 * two task list panes, status bar sizing and accessible names. The fixture keeps the task lists
 * alive for as long as the window. Tests that need layout show the window and pump events before
 * measuring. A last test needs no window and checks the status, tool bar and program icons
 * directly.
 */
#include "app/window_layout.h"

#include "app/detail_pane.h"
#include "app/status_bar_pane.h"
#include "app/task_list_model.h"
#include "app/task_list_pane.h"
#include "app/task_lists.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QActionGroup>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include "controls/status_icons.h"
#include "tests/qt_support/scripted_prompter.h"

namespace {

// Turns a UTF-8 literal into a QString, so expected captions compare equal to the texts the
// widgets return.
QString U(const char* text)
{
    return QString::fromUtf8(text);
}

// Each test gets its own window and a freshly filled m_ui, so a test that shows, resizes or edits
// widgets cannot affect another.
class MainWindowUi : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Runs before any widget is constructed, since Qt needs an application object before a
        // QMainWindow can exist.
        TestApp();
        m_window = std::make_unique<QMainWindow>();
        BuildMainWindowUi(m_window.get(), m_ui, m_lists);
    }

    // Outlives the window, whose list panes watch its lists.
    TTaskLists m_lists{"unused/"};
    // Declared after m_lists, so it is destroyed first; members are destroyed in reverse order of
    // declaration.
    std::unique_ptr<QMainWindow> m_window;
    TMainWindowUi m_ui;
};

// The visible items of a menu as captions, "-" for a separator.
std::vector<QString> Items(const QMenu* menu)
{
    std::vector<QString> items;
    for (const QAction* action : menu->actions()) {
        // Hidden actions are left out: FileCopyToAction sits in the download pop-up but is
        // invisible, so that pop-up's expected list omits it.
        if (!action->isVisible())
            continue;
        // text() keeps the '&' mnemonic markers, so expected captions include them, e.g. "(&R)".
        items.push_back(action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return items;
}

// Builds the expected list in the given order; EXPECT_EQ on two vectors checks count, order and
// every element.
std::vector<QString> Captions(std::initializer_list<const char*> texts)
{
    std::vector<QString> captions;
    for (const char* text : texts)
        captions.push_back(U(text));
    return captions;
}

struct TMenuCase {
    const char* Menu;
    // A pointer to member, so one table can read menus stored in different fields of
    // TMainWindowUi, through m_ui.*c.Member.
    QMenu* TMainWindowUi::*Member;
    std::initializer_list<const char*> Items;
};

}  // namespace

TEST_F(MainWindowUi, MenusListTheirItemsInOrder)
{
    // Each entry names a menu, the field that holds it and its visible items top to bottom, with
    // "-" for each separator.
    const TMenuCase cases[] = {
        {"file",
         &TMainWindowUi::FileMenu,
         {"重新下载(&R)...", "复制下载链接", "-", "重命名(&M)", "属性(&P)...", "-", "查找...",
          "资源管理器...", "-", "设为“我的下载”目录", "-", "退出(&X)"}},
        {"edit",
         &TMainWindowUi::EditMenu,
         {"复制(&C)", "粘贴(&P)", "删除(&D)", "-", "全部选择(&A)", "反向选择(&U)"}},
        {"task",
         &TMainWindowUi::TaskMenu,
         {"开始(&S)", "停止(&P)", "全部开始(&L)", "全部停止(&T)", "-", "添加(&A)", "修改(&E)...",
          "删除(&D)", "重新下载(&G)", "-", "连接日志(&C)...", "用默认程序打开(&R)..."}},
        {"options",
         &TMainWindowUi::ToolsMenu,
         {"选项(&O)...", "默认保存目录...", "-", "显示/隐藏拖放篮(&B)", "监视剪贴板(&V)", "-",
          "完成后挂断(&H)", "完成后关机", "-", "速度限制", "立即下载(&N)", "快速添加(&Q)", "-",
          "速度和任务", "速度图和任务", "系统时间和任务"}},
        {"help",
         &TMainWindowUi::HelpMenu,
         {"用户手册", "-", "访问我的主页", "电子邮件", "-", "关于本软件..."}},
        {"download pop-up",
         &TMainWindowUi::PopupMenuDown,
         {"开始(&S)", "停止(&P)", "全部开始(&L)", "全部停止(&T)", "重新下载(&G)", "-", "删除(&D)",
          "修改(&E)...", "-", "复制下载链接", "-", "选项(&O)..."}},
        {"completed pop-up",
         &TMainWindowUi::PopupMenuRecycle,
         {"打开", "删除(&D)", "清空", "重新下载(&G)", "-", "复制下载链接", "跳到保存目录..."}},
        {"tree pop-up",
         &TMainWindowUi::PopupMenuFolder,
         {"清空", "新建(&N)", "删除(&D)", "重命名(&M)", "-", "刷新", "属性(&P)...", "-", "查找...",
          "资源管理器...", "-", "设为“我的下载”目录", "设为“默认保存“目录"}},
        {"file pop-up",
         &TMainWindowUi::PopupMenuFile,
         {"打开(&O)", "重命名(&M)", "删除(&D)", "-", "重新下载(&R)...", "复制下载链接", "-",
          "刷新"}},
    };
    for (const TMenuCase& c : cases) {
        // Tags any failure inside this iteration with the menu's name, since every case shares the
        // same assertions.
        SCOPED_TRACE(c.Menu);
        const QMenu* menu = m_ui.*c.Member;
        // Stops the test before Items would dereference a missing menu.
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(Items(menu), Captions(c.Items));
    }

    // The menu bar's titles in the order they appear, left to right.
    std::vector<QString> titles;
    for (const QAction* action : m_window->menuBar()->actions())
        titles.push_back(action->text());
    EXPECT_EQ(titles, Captions({"文件(&F)", "编辑(&E)", "任务(&J)", "选项(&T)", "帮助(&H)"}));
}

TEST_F(MainWindowUi, PopUpsPointAtTheirActionsAndMarkTheDefaultItem)
{
    // The default action is the one a menu draws in bold.
    EXPECT_EQ(m_ui.PopupMenuRecycle->defaultAction(), m_ui.Action("TaskOpenAction"));
    EXPECT_EQ(m_ui.PopupMenuFile->defaultAction(), m_ui.Action("FileOpenAction"));
    // The completed pop-up reaches TaskRestoreAction and must not reach TaskReStartAction.
    EXPECT_TRUE(m_ui.PopupMenuRecycle->actions().contains(m_ui.Action("TaskRestoreAction")));
    EXPECT_FALSE(m_ui.PopupMenuRecycle->actions().contains(m_ui.Action("TaskReStartAction")));
    QAction* copyTo = m_ui.Action("FileCopyToAction");
    ASSERT_NE(copyTo, nullptr);
    EXPECT_TRUE(m_ui.PopupMenuDown->actions().contains(copyTo));
    // The action is in the menu yet hidden, which is why Items skips it.
    EXPECT_FALSE(copyTo->isVisible());
}

TEST_F(MainWindowUi, ActionsCarryNamesShortCutsAndStartDisabled)
{
    // Without this the loop below could pass without checking anything.
    ASSERT_FALSE(m_ui.Actions.isEmpty());
    for (auto it = m_ui.Actions.cbegin(); it != m_ui.Actions.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        // The map key equals the object name, and Action(key) hands back that same action; an
        // unknown name gives nullptr.
        EXPECT_EQ(it.value()->objectName(), it.key());
        // Every action starts disabled.
        EXPECT_FALSE(it.value()->isEnabled());
        EXPECT_EQ(m_ui.Action(it.key().toUtf8().constData()), it.value());
    }
    EXPECT_EQ(m_ui.Action("NoSuchAction"), nullptr);

    // A sample of shortcuts, plus one status tip.
    EXPECT_EQ(m_ui.Action("TaskAddAction")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_J));
    EXPECT_EQ(m_ui.Action("ToolsOptionAction")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    EXPECT_EQ(m_ui.Action("EditSelectAllAction")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_A));
    EXPECT_EQ(m_ui.Action("EditDeleteAction")->shortcut(), QKeySequence(Qt::Key_Delete));
    EXPECT_EQ(m_ui.Action("FileRenameAction")->shortcut(), QKeySequence(Qt::Key_F2));
    EXPECT_EQ(m_ui.Action("FileRefreshAction")->shortcut(), QKeySequence(Qt::Key_F5));
    EXPECT_EQ(m_ui.Action("FileExitAction")->shortcut(), QKeySequence(Qt::ALT | Qt::Key_X));
    EXPECT_EQ(m_ui.Action("HelpManualAction")->shortcut(), QKeySequence(Qt::Key_F1));
    EXPECT_EQ(m_ui.Action("TaskStartAction")->statusTip(), U("开始或续传"));
}

TEST_F(MainWindowUi, TogglesAreCheckableAndDisplayStylesExclusive)
{
    // These toggles are checkable and belong to no group, so each can be on or off independently
    // of the others.
    for (const char* name : {"ToolsQuickAddAction", "ToolsDownNowAction", "ToolsUseClipBoardAction",
                             "ToolsAutoHangUpAction", "ToolsLimitSpeedAction",
                             "ToolsShutDownAction", "ToolsDropFormAction"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(m_ui.Action(name)->isCheckable());
        EXPECT_FALSE(m_ui.Action(name)->actionGroup());
    }
    ASSERT_NE(m_ui.ChartTypeGroup, nullptr);
    EXPECT_TRUE(m_ui.ChartTypeGroup->isExclusive());
    // Pairs each chart style's caption with its data value; the expected values run 0 to 3 in
    // group order.
    std::vector<std::pair<QString, int>> styles;
    for (const QAction* action : m_ui.ChartTypeGroup->actions())
        styles.emplace_back(action->text(), action->data().toInt());
    // The style with data 1 is in the group but is not among the options menu's visible items
    // checked earlier.
    const std::vector<std::pair<QString, int>> expected = {{U("速度和任务"), 0},
                                                           {U("速度图1和任务"), 1},
                                                           {U("速度图和任务"), 2},
                                                           {U("系统时间和任务"), 3}};
    EXPECT_EQ(styles, expected);
}

TEST_F(MainWindowUi, ToolBarShowsEightCaptionedButtons)
{
    ASSERT_NE(m_ui.ToolBar, nullptr);
    EXPECT_EQ(m_ui.ToolBar->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_EQ(m_ui.ToolBar->iconSize(), QSize(20, 20));
    std::vector<QString> captions;
    for (QAction* action : m_ui.ToolBar->actions()) {
        // widgetForAction gives the button the tool bar made for the action; a null result means
        // the entry is not a tool button.
        auto* button = qobject_cast<QToolButton*>(m_ui.ToolBar->widgetForAction(action));
        ASSERT_NE(button, nullptr);
        EXPECT_FALSE(action->icon().isNull()) << action->objectName().toStdString();
        captions.push_back(button->text());
    }
    // Button texts keep their padding spaces exactly as shown, leading and in one case trailing.
    EXPECT_EQ(captions,
              Captions({" 添加 ", " 删除", " 复制", " 粘贴", " 开始", " 停止", " 清空", " 打开"}));
}

TEST_F(MainWindowUi, TreeHoldsTheProgramNodeWithQueueAndCompleted)
{
    QTreeWidget* tree = m_ui.DownTree;
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->objectName(), QStringLiteral("DownTree"));
    EXPECT_EQ(tree->accessibleName(), U("文件夹"));
    EXPECT_TRUE(tree->isHeaderHidden());
    // Exactly one top-level node; the queue and completed nodes are its children in that order.
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0), m_ui.ProgramNode);
    EXPECT_EQ(m_ui.ProgramNode->text(0), QStringLiteral("QuillMoth"));
    ASSERT_EQ(m_ui.ProgramNode->childCount(), 2);
    EXPECT_EQ(m_ui.ProgramNode->child(0), m_ui.QueueNode);
    EXPECT_EQ(m_ui.ProgramNode->child(1), m_ui.CompletedNode);
    EXPECT_EQ(m_ui.QueueNode->text(0), U("下载队列"));
    EXPECT_EQ(m_ui.CompletedNode->text(0), U("已经完成"));
    EXPECT_TRUE(m_ui.ProgramNode->isExpanded());
    for (QTreeWidgetItem* node : {m_ui.ProgramNode, m_ui.QueueNode, m_ui.CompletedNode}) {
        // No node can be edited in place, and each carries an icon.
        EXPECT_FALSE(node->flags() & Qt::ItemIsEditable);
        EXPECT_FALSE(node->icon(0).isNull());
    }
    EXPECT_EQ(m_ui.FolderHeader->text(), U(" 文件夹"));
}

TEST_F(MainWindowUi, TaskListsHaveTheFiveColumns)
{
    const QStringList captions = {U("进度"), U("速度"), U("大小"), U("注释"), U("链接")};
    // Expected horizontal alignment per column: speed and size are right aligned, the others left.
    const Qt::Alignment aligns[] = {Qt::AlignLeft, Qt::AlignRight, Qt::AlignRight, Qt::AlignLeft,
                                    Qt::AlignLeft};
    for (TTaskListPane* list : {m_ui.ListViewDown, m_ui.ListViewRecycle}) {
        ASSERT_NE(list, nullptr);
        SCOPED_TRACE(list->objectName().toStdString());
        const QAbstractItemModel* model = list->model();
        ASSERT_EQ(model->columnCount(), 5);
        for (int column = 0; column < 5; ++column) {
            EXPECT_EQ(model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(),
                      captions[column]);
            // The alignment role comes back as an int; masking with AlignHorizontal_Mask keeps
            // vertical flags out of the comparison.
            const auto align = Qt::Alignment(
                model->headerData(column, Qt::Horizontal, Qt::TextAlignmentRole).toInt());
            EXPECT_EQ(align & Qt::AlignHorizontal_Mask, aligns[column]);
        }
        // The comment column is 180 wide, and the last column stretches to fill the rest.
        EXPECT_EQ(list->columnWidth(kColComment), 180);
        EXPECT_TRUE(list->header()->stretchLastSection());
        EXPECT_FALSE(list->rootIsDecorated());
        EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
        EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
        EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
        EXPECT_EQ(list->iconSize(), QSize(14, 14));
        EXPECT_EQ(list->contextMenuPolicy(), Qt::CustomContextMenu);
    }
    EXPECT_EQ(m_ui.ListViewDown->accessibleName(), U("下载队列"));
    EXPECT_EQ(m_ui.ListViewRecycle->accessibleName(), U("已经完成"));
    // Both panes share the PanelDown stack, the queue at index 0 and completed at 1, and
    // RightPanels starts on PanelDowns.
    EXPECT_EQ(m_ui.PanelDown->indexOf(m_ui.ListViewDown), 0);
    EXPECT_EQ(m_ui.PanelDown->indexOf(m_ui.ListViewRecycle), 1);
    EXPECT_EQ(m_ui.RightPanels->currentWidget(), m_ui.PanelDowns);
    EXPECT_EQ(m_ui.Progress->minimum(), 0);
    EXPECT_EQ(m_ui.Progress->maximum(), 100);
    EXPECT_EQ(m_ui.ScrollBox->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(MainWindowUi, WindowAndStatusBarStartAsDesigned)
{
    EXPECT_EQ(m_window->windowTitle(), QStringLiteral("QuillMoth"));
    // The designed size, or larger where the font needs it.
    EXPECT_GE(m_window->width(), 643);
    EXPECT_GE(m_window->height(), 437);
    EXPECT_FALSE(m_window->windowIcon().isNull());
    const char* const texts[] = {"准备就绪", "速度：0.0K", "线程：00"};
    // texts holds each status panel's starting text, by index.
    for (size_t i = 0; i < m_ui.StatusPanels.size(); ++i) {
        ASSERT_NE(m_ui.StatusPanels[i], nullptr);
        EXPECT_EQ(m_ui.StatusPanels[i]->text(), U(texts[i]));
    }

    // Shown and resized before pumping events, so the layout runs at 900 by 500: panels 1 and 2
    // keep at least 70 each and panel 0 takes more than 500.
    m_window->show();
    m_window->resize(900, 500);
    QCoreApplication::processEvents();
    EXPECT_GE(m_ui.StatusPanels[1]->width(), 70);
    EXPECT_GE(m_ui.StatusPanels[2]->width(), 70);
    EXPECT_GT(m_ui.StatusPanels[0]->width(), 500);
    // A speed of megabytes is shown whole.
    m_ui.StatusPanels[1]->setText(U("速度：1,234,567K"));
    QCoreApplication::processEvents();
    // After a longer text, the panel widens to at least its size hint rather than clipping.
    EXPECT_GE(m_ui.StatusPanels[1]->width(), m_ui.StatusPanels[1]->sizeHint().width());
    // The folder pane stays 181 wide while the window grows.
    EXPECT_EQ(m_ui.PanelFolder->width(), 181);
}

TEST_F(MainWindowUi, EveryVisibleWidgetHasAName)
{
    // Showing the window first makes isVisible true for the widgets a user can see.
    m_window->show();
    QCoreApplication::processEvents();
    for (QWidget* widget : m_window->findChildren<QWidget*>()) {
        // Hidden widgets and widgets that never take focus are skipped.
        if (!widget->isVisible() || widget->focusPolicy() == Qt::NoFocus)
            continue;
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(face, nullptr);
        // trimmed makes a name of only spaces count as empty.
        EXPECT_FALSE(face->text(QAccessible::Name).trimmed().isEmpty())
            << widget->metaObject()->className() << " " << widget->objectName().toStdString();
    }
}

// Needs no window, only the application object that icons and pixmaps require.
TEST(StatusIcons, SevenDistinctImagesOf14Pixels)
{
    TestApp();
    std::vector<QImage> images;
    // Each index from 0 to kStatusIconCount - 1 must give a 14 by 14 image that differs from every
    // earlier one.
    for (int i = 0; i < kStatusIconCount; ++i) {
        SCOPED_TRACE(i);
        const QIcon icon = StatusIcon(i);
        ASSERT_FALSE(icon.isNull());
        const QImage image = icon.pixmap(QSize(14, 14)).toImage();
        EXPECT_EQ(image.size(), QSize(14, 14));
        for (const QImage& earlier : images)
            EXPECT_NE(image, earlier);
        images.push_back(image);
    }
    // Indexes just outside the range, an unknown tool bar name, give null icons.
    EXPECT_TRUE(StatusIcon(-1).isNull());
    EXPECT_TRUE(StatusIcon(kStatusIconCount).isNull());
    EXPECT_TRUE(ToolBarIcon(QStringLiteral("NoSuchAction")).isNull());
    EXPECT_FALSE(ProgramIcon().isNull());
}
