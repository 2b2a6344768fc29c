#pragma once

#include <array>
#include <map>

#include <QHash>
#include <QSet>
#include <QString>

#include "engine/task_info.h"

class QAction;

// What the window shows: the download list, the completed list or the file view of a folder.
enum class TViewKind { Down, Recycle, File };

// How many tasks have each status.
struct TStatusCounts {
    std::array<int, 5> ByStatus{};  // indexed by the TTaskStatus value

    void Add(TTaskStatus status);
    [[nodiscard]] int operator[](TTaskStatus status) const;
    [[nodiscard]] int Total() const;
};

// The names of the actions whose commands are not built yet (folder and file commands, the
// options dialog, the drop basket, shutdown, help, ...). They stay disabled whatever the rules
// say; when a feature lands, its names leave this list.
[[nodiscard]] QSet<QString> UnwiredActions();

// Everything the states of the window's actions depend on. The window fills it from its view,
// its lists and its queue; nothing here refers to a widget.
struct TActionContext {
    TViewKind View = TViewKind::Down;
    // The selected rows of the visible task list, counted by their tasks' statuses; empty in the
    // file view.
    TStatusCounts Selected{};
    // The visible list (the task list of the view, or the file view) has at least one row.
    bool ListHasRows = false;
    // Every task of the download queue, counted by status: "start all" and "stop all" act on it
    // from any view.
    TStatusCounts Queue{};
    // The category tree has the keyboard focus: the commands the lists share with the tree
    // (delete, rename, copy link, select all) then act on the tree, not on a list.
    bool TreeFocused = false;
    // The task dialog is open: it is modal, but the tray menu still reaches the add command.
    bool TaskDialogOpen = false;
    // The file view's selected files (0 outside the file view).
    int SelectedFiles = 0;
    // The tree's selected node is a file-system folder with a path, and whether that node is the
    // download-root node ("我的下载"), which cannot be renamed or deleted.
    bool FolderSelected = false;
    bool DownloadRootSelected = false;
    // Actions that are disabled whatever the rules say.
    QSet<QString> Unwired = UnwiredActions();
};

struct TActionState {
    bool Enabled = false;
    bool Visible = true;

    friend bool operator==(const TActionState&, const TActionState&) = default;
};

// The state of every action of the main window, by the action's name ("TaskStartAction"):
// one entry for each action the window builds.
[[nodiscard]] std::map<QString, TActionState> ActionStates(const TActionContext& context);

// Sets `states` on the actions of `actions` (by name); menus and tool bar buttons follow their
// actions. Names missing from either side are left alone.
void ApplyActionStates(const QHash<QString, QAction*>& actions,
                       const std::map<QString, TActionState>& states);
