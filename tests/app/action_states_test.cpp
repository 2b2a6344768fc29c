/*
 * Tests the table that maps a view, a selection and the queue's task statuses to each main-window
 * action's enabled and visible state. Case tables check that table alone. The fixture builds the
 * real window to check that its actions and the table name the same set, and that
 * ApplyActionStates carries the states onto the QActions and the tool bar buttons.
 */
#include "app/action_states.h"

#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMainWindow>
#include <QToolBar>
#include <QWidget>

#include "app/task_lists.h"
#include "app/window_layout.h"
#include "tests/qt_support/qt_test.h"

namespace {

using S = TTaskStatus;

// Each listed status is added once, so a repeated status such as {Stopped, Stopped} counts two
// tasks of that kind.
TStatusCounts Tasks(std::initializer_list<TTaskStatus> statuses)
{
    TStatusCounts counts;
    for (const TTaskStatus status : statuses)
        counts.Add(status);
    return counts;
}

// The actions whose state follows the view, the selection and the tasks.
const char* const kWatched[] = {
    "TaskAddAction",       "TaskStartAction",      "TaskStopAction",      "TaskStartAllAction",
    "TaskStopAllAction",   "TaskReStartAction",    "TaskEditAction",      "TaskDeleteAction",
    "EditDeleteAction",    "TaskLogAction",        "TaskRunAction",       "TaskOpenAction",
    "TaskRestoreAction",   "TaskClearAllAction",   "TaskGoPathAction",    "FileCopyURLAction",
    "EditSelectAllAction", "EditUnSelectAction",   "EditCopyAction",      "EditPasteAction",
    "FileReDownAction",    "FileRenameAction",     "FileDeleteAction",    "FileOpenAction",
    "FileRefreshAction",   "FilePropertyAction",   "FileFindAction",      "FileExplorerAction",
    "FileMyDownAction",    "FileDefaultDirAction", "FileNewFolderAction",
};

// Returns only the enabled names among kWatched, so a case states just what should be on. A name
// with no state records a failure without stopping the loop, so every other name is still checked.
std::set<std::string> EnabledWatched(const TActionContext& context)
{
    const auto states = ActionStates(context);
    std::set<std::string> enabled;
    for (const char* name : kWatched) {
        const auto it = states.find(QLatin1String(name));
        if (it == states.end())
            ADD_FAILURE() << name << " has no state";
        else if (it->second.Enabled)
            enabled.insert(name);
    }
    return enabled;
}

struct TCase {
    const char* Title;
    TActionContext Context;
    // Compared as a set, so the order the names are listed in does not matter.
    std::set<std::string> Enabled;  // of kWatched; the others are disabled
};

// A queue with one stopped and one running task, for the cases that are not about the queue.
const TStatusCounts kMixedQueue = Tasks({S::Stopped, S::Running});

std::vector<TCase> Cases()
{
    // Empty, so a case that passes it as Unwired has no command treated as not yet built; this is
    // what the titles call "every command built". Cases without it keep TActionContext's own
    // Unwired.
    const QSet<QString> allWired;
    // Among the expectations: with the task dialog open, add and edit are off. With the tree
    // focused, the list commands (delete, copy URL, select all) are off. A waiting task can be
    // restarted but not started. A running task can still be deleted.
    return {
        {"download list, nothing selected",
         {.View = TViewKind::Down, .ListHasRows = true, .Queue = kMixedQueue},
         {"TaskAddAction", "TaskStartAllAction", "TaskStopAllAction", "EditSelectAllAction",
          "EditUnSelectAction"}},
        {"download list, empty queue", {.View = TViewKind::Down}, {"TaskAddAction"}},
        {"one stopped task",
         {.View = TViewKind::Down,
          .Selected = Tasks({S::Stopped}),
          .ListHasRows = true,
          .Queue = Tasks({S::Stopped})},
         {"TaskAddAction", "TaskStartAction", "TaskStartAllAction", "TaskReStartAction",
          "TaskEditAction", "TaskDeleteAction", "EditDeleteAction", "TaskLogAction",
          "FileCopyURLAction", "EditSelectAllAction", "EditUnSelectAction"}},
        {"one failed task, the task dialog open",
         {.View = TViewKind::Down,
          .Selected = Tasks({S::Failed}),
          .ListHasRows = true,
          .Queue = Tasks({S::Failed}),
          .TaskDialogOpen = true},
         {"TaskStartAction", "TaskStartAllAction", "TaskReStartAction", "TaskDeleteAction",
          "EditDeleteAction", "TaskLogAction", "FileCopyURLAction", "EditSelectAllAction",
          "EditUnSelectAction"}},
        {"one running task (delete says to stop it first)",
         {.View = TViewKind::Down,
          .Selected = Tasks({S::Running}),
          .ListHasRows = true,
          .Queue = Tasks({S::Running})},
         {"TaskAddAction", "TaskStopAction", "TaskStopAllAction", "TaskDeleteAction",
          "EditDeleteAction", "TaskLogAction", "FileCopyURLAction", "EditSelectAllAction",
          "EditUnSelectAction"}},
        {"one waiting task",
         {.View = TViewKind::Down,
          .Selected = Tasks({S::Waiting}),
          .ListHasRows = true,
          .Queue = Tasks({S::Waiting, S::Running})},
         {"TaskAddAction", "TaskStopAction", "TaskStopAllAction", "TaskReStartAction",
          "TaskEditAction", "TaskDeleteAction", "EditDeleteAction", "TaskLogAction",
          "FileCopyURLAction", "EditSelectAllAction", "EditUnSelectAction"}},
        {"two stopped tasks",
         {.View = TViewKind::Down,
          .Selected = Tasks({S::Stopped, S::Stopped}),
          .ListHasRows = true,
          .Queue = Tasks({S::Stopped, S::Stopped})},
         {"TaskAddAction", "TaskStartAction", "TaskStartAllAction", "TaskDeleteAction",
          "EditDeleteAction", "TaskLogAction", "FileCopyURLAction", "EditSelectAllAction",
          "EditUnSelectAction"}},
        {"a running and a stopped task",
         {.View = TViewKind::Down,
          .Selected = Tasks({S::Running, S::Stopped}),
          .ListHasRows = true,
          .Queue = kMixedQueue},
         {"TaskAddAction", "TaskStartAction", "TaskStopAction", "TaskStartAllAction",
          "TaskStopAllAction", "TaskDeleteAction", "EditDeleteAction", "TaskLogAction",
          "FileCopyURLAction", "EditSelectAllAction", "EditUnSelectAction"}},
        {"a complete task still in the queue",
         {.View = TViewKind::Down,
          .Selected = Tasks({S::Complete}),
          .ListHasRows = true,
          .Queue = Tasks({S::Complete})},
         {"TaskAddAction", "TaskReStartAction", "TaskEditAction", "TaskDeleteAction",
          "EditDeleteAction", "TaskLogAction", "TaskRunAction", "FileCopyURLAction",
          "EditSelectAllAction", "EditUnSelectAction"}},
        {"download list, the tree has the focus",
         {.View = TViewKind::Down,
          .Selected = Tasks({S::Stopped}),
          .ListHasRows = true,
          .Queue = Tasks({S::Stopped}),
          .TreeFocused = true},
         {"TaskAddAction", "TaskStartAction", "TaskStartAllAction", "TaskReStartAction",
          "TaskEditAction", "TaskLogAction"}},
        {"completed list, nothing selected",
         {.View = TViewKind::Recycle, .ListHasRows = true, .Queue = kMixedQueue},
         {"TaskAddAction", "TaskStartAllAction", "TaskStopAllAction", "TaskClearAllAction",
          "EditSelectAllAction", "EditUnSelectAction"}},
        {"completed list, empty",
         {.View = TViewKind::Recycle, .Queue = kMixedQueue},
         {"TaskAddAction", "TaskStartAllAction", "TaskStopAllAction"}},
        {"completed list, two selected, every command built",
         {.View = TViewKind::Recycle,
          .Selected = Tasks({S::Complete, S::Complete}),
          .ListHasRows = true,
          .Queue = kMixedQueue,
          .Unwired = allWired},
         {"TaskAddAction", "TaskStartAllAction", "TaskStopAllAction", "TaskDeleteAction",
          "EditDeleteAction", "TaskLogAction", "TaskRunAction", "TaskOpenAction",
          "TaskRestoreAction", "TaskClearAllAction", "TaskGoPathAction", "FileCopyURLAction",
          "EditSelectAllAction", "EditUnSelectAction"}},
        {"completed list, the tree has the focus",
         {.View = TViewKind::Recycle,
          .Selected = Tasks({S::Complete}),
          .ListHasRows = true,
          .TreeFocused = true,
          .Unwired = allWired},
         {"TaskAddAction", "TaskLogAction", "TaskRunAction", "TaskOpenAction",
          "TaskClearAllAction"}},
        {"file view with selected files, every command built",
         {.View = TViewKind::File,
          .ListHasRows = true,
          .Queue = kMixedQueue,
          .SelectedFiles = 2,
          .FolderSelected = true,
          .Unwired = allWired},
         {"TaskAddAction",        "TaskStartAllAction", "TaskStopAllAction",  "EditDeleteAction",
          "TaskRunAction",        "TaskOpenAction",     "FileCopyURLAction",  "EditSelectAllAction",
          "EditUnSelectAction",   "EditCopyAction",     "EditPasteAction",    "FileReDownAction",
          "FileRenameAction",     "FileDeleteAction",   "FileOpenAction",     "FileRefreshAction",
          "FilePropertyAction",   "FileFindAction",     "FileExplorerAction", "FileMyDownAction",
          "FileDefaultDirAction", "FileNewFolderAction"}},
        {"file view of an empty folder, every command built",
         {.View = TViewKind::File, .FolderSelected = true, .Unwired = allWired},
         {"TaskAddAction", "EditPasteAction", "FileRefreshAction", "FilePropertyAction",
          "FileFindAction", "FileExplorerAction", "FileMyDownAction", "FileDefaultDirAction",
          "FileNewFolderAction"}},
        {"the tree has the focus on a folder, every command built",
         {.View = TViewKind::File,
          .ListHasRows = true,
          .TreeFocused = true,
          .SelectedFiles = 1,
          .FolderSelected = true,
          .Unwired = allWired},
         {"TaskAddAction", "EditDeleteAction", "EditPasteAction", "FileRenameAction",
          "FileDeleteAction", "FileRefreshAction", "FilePropertyAction", "FileFindAction",
          "FileExplorerAction", "FileMyDownAction", "FileDefaultDirAction", "FileNewFolderAction"}},
        {"the tree has the focus on the download root, every command built",
         {.View = TViewKind::File,
          .TreeFocused = true,
          .FolderSelected = true,
          .DownloadRootSelected = true,
          .Unwired = allWired},
         {"TaskAddAction", "EditPasteAction", "FileRefreshAction", "FileFindAction",
          "FileExplorerAction", "FileMyDownAction", "FileDefaultDirAction", "FileNewFolderAction"}},
        {"the desktop node (no folder), every command built",
         {.View = TViewKind::File, .TreeFocused = true, .Unwired = allWired},
         {"TaskAddAction"}},
    };
}

TEST(ActionStates, EnabledByViewSelectionAndStatuses)
{
    for (const TCase& c : Cases()) {
        // Names the failing case in the output, since one test runs every row.
        SCOPED_TRACE(c.Title);
        // Set equality reports both the missing and the unexpected names when a case fails.
        EXPECT_EQ(EnabledWatched(c.Context), c.Enabled);
    }
}

// The actions each view hides; every other action shows.
TEST(ActionStates, VisibleByView)
{
    // Hidden is the complete set for the view; every action outside it must be visible.
    const struct {
        TViewKind View;
        std::set<std::string> Hidden;
    } cases[] = {
        {TViewKind::Down,
         {"EditCopyAction", "EditPasteAction", "TaskClearAllAction", "TaskOpenAction",
          "FileCopyToAction", "ToolsDisplayChartAction"}},
        {TViewKind::Recycle,
         {"TaskStartAction", "TaskStopAction", "EditCopyAction", "EditPasteAction",
          "FileCopyToAction", "ToolsDisplayChartAction"}},
        {TViewKind::File,
         {"TaskStartAction", "TaskStopAction", "TaskClearAllAction", "FileCopyToAction",
          "ToolsDisplayChartAction"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.View));
        // Visibility depends on the view only, not on what is selected.
        for (const bool busy : {false, true}) {
            TActionContext context{.View = c.View};
            if (busy) {
                context.Selected = Tasks({S::Running, S::Stopped});
                context.ListHasRows = true;
                // The queue holds the selected tasks, so the start-all and stop-all rules also see
                // a running and a stopped task.
                context.Queue = context.Selected;
                context.SelectedFiles = 1;
                context.FolderSelected = true;
            }
            std::set<std::string> hidden;
            for (const auto& [name, state] : ActionStates(context))
                if (!state.Visible)
                    hidden.insert(name.toStdString());
            EXPECT_EQ(hidden, c.Hidden);
        }
    }
}

// A command that is not built yet stays disabled whatever is selected; the settings toggles,
// the shown display styles and exit are always enabled; what never shows is never enabled.
TEST(ActionStates, UnwiredStayDisabledOthersAlwaysOn)
{
    // These two names must be in the set, so the loops below check real commands rather than
    // passing on an empty set.
    const QSet<QString> unwired = UnwiredActions();
    for (const char* name : {"ToolsDateTimeAction", "HelpAboutAction"})
        EXPECT_TRUE(unwired.contains(QLatin1String(name))) << name;
    for (const TViewKind view : {TViewKind::Down, TViewKind::Recycle, TViewKind::File}) {
        for (const bool treeFocused : {false, true}) {
            // The selection holds a stopped and a complete task and the queue a running one, so
            // nearly every command has a reason to be on. Any unwired command that came out
            // enabled would show up here.
            const TActionContext context{.View = view,
                                         .Selected = Tasks({S::Stopped, S::Complete}),
                                         .ListHasRows = true,
                                         .Queue = Tasks({S::Stopped, S::Running}),
                                         .TreeFocused = treeFocused,
                                         .SelectedFiles = 2,
                                         .FolderSelected = true};
            const auto states = ActionStates(context);
            for (const QString& name : unwired)
                EXPECT_FALSE(states.at(name).Enabled) << name.toStdString();
            // These stay on in every view and focus combination tried, because they do not depend
            // on the selection.
            for (const char* name : {"FileExitAction", "ToolsQuickAddAction", "ToolsDownNowAction",
                                     "ToolsUseClipBoardAction", "ToolsAutoHangUpAction",
                                     "ToolsLimitSpeedAction", "ToolsDisplayDigitalAction",
                                     "ToolsDisplayChart2Action", "ToolsDisplaySysTimeAction"})
                EXPECT_TRUE(states.at(QLatin1String(name)).Enabled) << name;
            // Hidden implies disabled: an action that is not visible must not be enabled.
            for (const auto& [name, state] : states)
                EXPECT_TRUE(state.Visible || !state.Enabled) << name.toStdString();
        }
    }
}

class ActionStatesUi : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt requires an application object before any widget exists, so this must come before the
        // QMainWindow is made.
        TestApp();
        m_window = std::make_unique<QMainWindow>();
        BuildMainWindowUi(m_window.get(), m_ui, m_lists);
    }

    // Declared before m_window, so it is destroyed after the window that BuildMainWindowUi is
    // given it for.
    TTaskLists m_lists{"unused/"};
    std::unique_ptr<QMainWindow> m_window;
    TMainWindowUi m_ui;
};

// Every action the window builds has a state, and every state names an action of the window.
TEST_F(ActionStatesUi, EveryActionOfTheWindowHasAState)
{
    std::set<std::string> built;
    for (auto it = m_ui.Actions.cbegin(); it != m_ui.Actions.cend(); ++it)
        built.insert(it.key().toStdString());
    std::set<std::string> named;
    // Only actions with an object name are counted, because the states are keyed by that name.
    for (QAction* action : m_window->actions())
        if (!action->objectName().isEmpty())
            named.insert(action->objectName().toStdString());
    EXPECT_EQ(built, named);
    // Pins the count, so an action added to both the window and the table without a test update is
    // noticed.
    EXPECT_EQ(built.size(), 51u);

    for (const TViewKind view : {TViewKind::Down, TViewKind::Recycle, TViewKind::File}) {
        std::set<std::string> stated;
        // An empty context per view is enough: the set of names with a state must not depend on
        // the view.
        for (const auto& [name, state] : ActionStates(TActionContext{.View = view}))
            stated.insert(name.toStdString());
        EXPECT_EQ(stated, built);
    }
}

// The states land on the window's actions, and the tool bar's buttons follow them.
TEST_F(ActionStatesUi, AppliedToTheWindowsActions)
{
    // A child widget reports isVisible() as false while its window is hidden, so the button checks
    // below need the window shown.
    m_window->show();
    // Recycle view with one complete task selected: start is hidden there, while clear-all and
    // open are shown and open is enabled.
    const TActionContext recycle{
        .View = TViewKind::Recycle, .Selected = Tasks({S::Complete}), .ListHasRows = true};
    ApplyActionStates(m_ui.Actions, ActionStates(recycle));
    for (const auto& [name, state] : ActionStates(recycle)) {
        const QAction* action = m_ui.Actions.value(name);
        ASSERT_NE(action, nullptr) << name.toStdString();
        // Checks every action the table returns, not only the watched ones.
        EXPECT_EQ(action->isEnabled(), state.Enabled) << name.toStdString();
        EXPECT_EQ(action->isVisible(), state.Visible) << name.toStdString();
    }
    // The tool bar lays its buttons out again when the event loop runs.
    QCoreApplication::processEvents();
    const auto button = [this](const char* name) {
        // The tool bar's own button for the action, so the checks see what the user sees rather
        // than the QAction.
        return m_ui.ToolBar->widgetForAction(m_ui.Action(name));
    };
    EXPECT_FALSE(button("TaskStartAction")->isVisible());
    EXPECT_TRUE(button("TaskClearAllAction")->isVisible());
    EXPECT_TRUE(button("TaskOpenAction")->isEnabled());

    // Down view with only a running task selected and no queue set: start shows but is off, stop
    // is on, and clear-all and open are hidden again.
    ApplyActionStates(m_ui.Actions,
                      ActionStates({.View = TViewKind::Down, .Selected = Tasks({S::Running})}));
    QCoreApplication::processEvents();
    EXPECT_TRUE(button("TaskStartAction")->isVisible());
    EXPECT_FALSE(button("TaskStartAction")->isEnabled());
    EXPECT_TRUE(button("TaskStopAction")->isEnabled());
    EXPECT_FALSE(button("TaskClearAllAction")->isVisible());
    EXPECT_FALSE(button("TaskOpenAction")->isVisible());
}

}  // namespace
