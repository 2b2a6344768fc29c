// The state of every action of the main window, decided in one place from the view, the
// selection and the tasks' statuses.
//
// The rules, beyond "a command that would do nothing is disabled":
// - Start and stop show only in the download list; start needs a selected task that is stopped
//   or failed (a waiting task already has its turn coming, and start skips it), stop a selected
//   task that runs or waits.
// - Start all needs a stopped or failed task anywhere in the queue, stop all a running or
//   waiting one; both work from every view, since they act on the whole queue.
// - Edit and restart act on one task: exactly one selected row in the download list whose task
//   is not running; with several rows selected, which one they would act on is not obvious.
//   Edit and add are off while the task dialog is open (it is shared).
// - Delete (menu, tool bar, Delete key) acts on the list with the focus and needs a selection;
//   in the download list a running task among it gets the command's "stop it first" message,
//   which a disabled command would never show. When the tree has the focus, or in the file view, the Delete key and the edit
//   menu's delete reach the folder and file delete instead, and follow its state.
// - Open with the default program needs a finished file: in the download list only a selected
//   task that is complete (the others have no file at their name yet), in the completed list any
//   selection, in the file view the selected files (the file view's open command).
// - Restore and "go to folder" need a selection in the completed list; clear all shows only there
//   and needs a row in it.
// - The connection log needs a selected task in the visible task list; copy link a selected row
//   of the list with the focus (a task, or a file of the file view, whose remark keeps its link).
// - Select all and invert need a row in the list with the focus.
// - Folder commands (find, explorer, my downloads, default folder, new folder, refresh) need a
//   file-system folder selected in the tree; properties, rename and delete of a folder also refuse
//   the download-root node. Rename and delete act on the tree when it has the focus, else on the
//   file view's selected files. Re-download and open need selected files; paste a folder to paste
//   into.
// - Copy and paste show only in the file view; open in the completed list and the file view.
//   "Move to folder" never shows and has no command; the first chart style shows only in the tray
//   menu, hidden there too. A hidden action is always disabled, so its short-cut does nothing.
// - Exit, the options, the toggles, the shown display styles and help are always enabled.
#include "app/action_states.h"

#include <initializer_list>

#include <QAction>

namespace {

// The actions without a command yet, one line per feature.
const std::initializer_list<const char*> kUnwired[] = {
    {"ToolsDateTimeAction"},                          // the tray's clock
    {"HelpManualAction", "HelpMyHomeAction", "HelpMyMailAction", "HelpAboutAction"},  // help
};

}  // namespace

void TStatusCounts::Add(TTaskStatus status)
{
    const auto index = static_cast<size_t>(status);
    if (index < ByStatus.size())
        ++ByStatus[index];
}

int TStatusCounts::operator[](TTaskStatus status) const
{
    const auto index = static_cast<size_t>(status);
    return index < ByStatus.size() ? ByStatus[index] : 0;
}

int TStatusCounts::Total() const
{
    int total = 0;
    for (const int count : ByStatus)
        total += count;
    return total;
}

QSet<QString> UnwiredActions()
{
    QSet<QString> names;
    for (const auto& feature : kUnwired)
        for (const char* name : feature)
            names.insert(QLatin1String(name));
    return names;
}

std::map<QString, TActionState> ActionStates(const TActionContext& context)
{
    using S = TTaskStatus;
    const TStatusCounts& selected = context.Selected;
    const TStatusCounts& queue = context.Queue;
    const bool down = context.View == TViewKind::Down;
    const bool recycle = context.View == TViewKind::Recycle;
    const bool file = context.View == TViewKind::File;
    const bool taskView = down || recycle;
    // The list commands reach the task list of the view unless the tree has the focus; in the
    // file view they reach the file view.
    const bool listFocused = taskView && !context.TreeFocused;
    const bool filesFocused = file && !context.TreeFocused;

    const int rows = selected.Total();
    const int notRunning = rows - selected[S::Running];
    const bool oneIdle = rows == 1 && notRunning == 1;
    const bool dialogClosed = !context.TaskDialogOpen;
    const bool files = filesFocused && context.SelectedFiles > 0;
    const bool folder = context.FolderSelected;
    const bool ownFolder = folder && !context.DownloadRootSelected;

    std::map<QString, TActionState> states;
    const auto set = [&](const char* name, bool enabled, bool visible = true) {
        const QString key = QLatin1String(name);
        // A hidden action is disabled too, so no short-cut reaches it.
        states[key] = TActionState{enabled && visible && !context.Unwired.contains(key), visible};
    };
    const auto available = [&](const char* name) {
        return !context.Unwired.contains(QLatin1String(name));
    };

    // Tasks.
    set("TaskAddAction", dialogClosed);
    set("TaskStartAction", down && selected[S::Stopped] + selected[S::Failed] > 0, down);
    set("TaskStopAction", down && selected[S::Running] + selected[S::Waiting] > 0, down);
    set("TaskStartAllAction", queue[S::Stopped] + queue[S::Failed] > 0);
    set("TaskStopAllAction", queue[S::Running] + queue[S::Waiting] > 0);
    set("TaskReStartAction", down && oneIdle);
    set("TaskEditAction", down && oneIdle && dialogClosed);
    const bool taskDelete = listFocused && rows > 0;
    set("TaskDeleteAction", taskDelete);
    set("TaskLogAction", taskView && rows > 0);
    const bool openFiles = files && available("FileOpenAction");
    const bool run = (down && selected[S::Complete] > 0) || (recycle && rows > 0) || openFiles;
    set("TaskRunAction", run);
    set("TaskOpenAction", run, !down);
    set("TaskRestoreAction", recycle && listFocused && rows > 0);
    set("TaskClearAllAction", recycle && context.ListHasRows, recycle);
    set("TaskGoPathAction", recycle && listFocused && rows > 0);

    // Folders and files. Rename and delete act on the tree when it has the focus.
    const bool renameOrDelete = context.TreeFocused ? ownFolder : files;
    set("FileRenameAction", renameOrDelete);
    set("FileDeleteAction", renameOrDelete);
    set("FileReDownAction", files && dialogClosed);
    set("FileOpenAction", files);
    set("FileCopyURLAction", (listFocused && rows > 0) || files);
    set("FileCopyToAction", false, false);
    set("FilePropertyAction", ownFolder);
    for (const char* name : {"FileFindAction", "FileExplorerAction", "FileMyDownAction",
                             "FileDefaultDirAction", "FileNewFolderAction", "FileRefreshAction"})
        set(name, folder);
    set("FileExitAction", true);

    // Edit.
    set("EditCopyAction", files, file);
    set("EditPasteAction", file && folder, file);
    const bool fileDelete = !listFocused && renameOrDelete && available("FileDeleteAction");
    set("EditDeleteAction", taskDelete || fileDelete);
    const bool rowsToSelect = (listFocused || filesFocused) && context.ListHasRows;
    set("EditSelectAllAction", rowsToSelect);
    set("EditUnSelectAction", rowsToSelect);

    // Options and help: always there once they have a command.
    for (const char* name :
         {"ToolsOptionAction", "ToolsDefaultPathAction", "ToolsDropFormAction",
          "ToolsUseClipBoardAction", "ToolsAutoHangUpAction", "ToolsShutDownAction",
          "ToolsLimitSpeedAction", "ToolsDownNowAction", "ToolsQuickAddAction",
          "ToolsDisplayDigitalAction", "ToolsDisplayChart2Action", "ToolsDisplaySysTimeAction",
          "ToolsDateTimeAction", "HelpManualAction", "HelpMyHomeAction", "HelpMyMailAction",
          "HelpAboutAction"})
        set(name, true);
    set("ToolsDisplayChartAction", true, false);
    return states;
}

void ApplyActionStates(const QHash<QString, QAction*>& actions,
                       const std::map<QString, TActionState>& states)
{
    for (const auto& [name, state] : states) {
        QAction* action = actions.value(name, nullptr);
        if (!action)
            continue;
        action->setEnabled(state.Enabled);
        action->setVisible(state.Visible);
    }
}
