/*
 * Builds the main window's widget tree into the TMainWindowUi pointers and gives the window its
 * first size. BuildMainWindowUi makes a horizontal work-area splitter with the category tree on
 * the left and a stack on the right that holds the download panel and the file panel. The two
 * helpers build those panels, and the download panel also hands its list and detail panes to
 * TTaskLists. Sizing runs last because it measures the built list columns and the detail table's
 * font.
 */
#include "app/window_layout.h"

#include <algorithm>

#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QVBoxLayout>

#include "app/category_tree_pane.h"
#include "app/detail_area.h"
#include "app/detail_pane.h"
#include "app/file_list_pane.h"
#include "app/status_bar_pane.h"
#include "app/task_list_pane.h"
#include "app/task_lists.h"
#include "controls/status_icons.h"
#include "controls/task_table.h"

namespace {

// Turns the UTF-8 text of a source literal into a QString; the pane titles and accessible names
// below are written this way.
QString U(const char* text)
{
    return QString::fromUtf8(text);
}

// The designed sizes of the form.
constexpr int kFormWidth = 643;
constexpr int kFormHeight = 437;
constexpr int kFolderWidth = 181;
constexpr int kListsHeight = 197;
constexpr int kRemarkEditorHeight = 114;
// Room the address column keeps at least, and the frame and scroll bar around the lists.
constexpr int kUrlRoom = 160;
constexpr int kListFrame = 24;

// Builds the download panel: a vertical splitter with a stack of the two task list panes above the
// detail pane's scroll box. Stack page 0 is the queue and page 1 the finished list. The queue,
// finished and detail pointers are also stored in lists, so its code reaches the same panes the
// window shows.
void BuildDownPanels(QWidget* parent, TMainWindowUi& ui, TTaskLists& lists)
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
    ui.ListViewDown = new TTaskListPane(lists.Queue, QStringLiteral("ListViewDown"), U("下载队列"),
                                        ui.PanelDown);
    ui.ListViewRecycle = new TTaskListPane(lists.Completed, QStringLiteral("ListViewRecycle"),
                                           U("已经完成"), ui.PanelDown);
    // Finished downloads are dragged onto a folder of the tree (the queue is not dragged).
    ui.ListViewRecycle->Model().SetDragsFiles(true);
    ui.ListViewRecycle->setDragEnabled(true);
    ui.ListViewRecycle->setDragDropMode(QAbstractItemView::DragOnly);
    ui.ListViewRecycle->setDefaultDropAction(Qt::MoveAction);
    ui.PanelDown->addWidget(ui.ListViewDown);
    ui.PanelDown->addWidget(ui.ListViewRecycle);

    ui.Details = new TDetailPane(ui.DownSplitter);
    ui.ScrollBox = ui.Details->ScrollBox;
    ui.DetailArea = ui.Details->Area;
    ui.Progress = ui.Details->Progress;

    ui.DownSplitter->addWidget(ui.PanelDown);
    ui.DownSplitter->addWidget(ui.ScrollBox);
    // Stretch factors 0 and 1 mean that when the window grows, the extra height goes to the
    // details and the lists keep theirs.
    ui.DownSplitter->setStretchFactor(0, 0);
    ui.DownSplitter->setStretchFactor(1, 1);
    lists.QueuePane = ui.ListViewDown;
    lists.CompletedPane = ui.ListViewRecycle;
    lists.Details = ui.Details;
}

// Builds the file panel: the file list above the remark editor in a vertical splitter, starting at
// 240 and 114 pixels; the stretch factors give any extra height to the list, so the editor keeps
// its size.
void BuildFilePanel(QWidget* parent, TMainWindowUi& ui)
{
    ui.PanelFiles = new QWidget(parent);
    ui.PanelFiles->setObjectName(QStringLiteral("PanelFiles"));
    auto* layout = new QVBoxLayout(ui.PanelFiles);
    layout->setContentsMargins(0, 0, 0, 0);
    ui.FileSplitter = new QSplitter(Qt::Vertical, ui.PanelFiles);
    ui.FileSplitter->setObjectName(QStringLiteral("SplitBar1"));
    ui.FileSplitter->setHandleWidth(3);
    ui.ListViewFile = new TFileListPane(ui.FileSplitter);
    ui.MemoFile = new QPlainTextEdit(ui.FileSplitter);
    ui.MemoFile->setObjectName(QStringLiteral("MemoFile"));
    ui.MemoFile->setAccessibleName(U("文件注释"));
    ui.FileSplitter->addWidget(ui.ListViewFile);
    ui.FileSplitter->addWidget(ui.MemoFile);
    ui.FileSplitter->setStretchFactor(0, 1);
    ui.FileSplitter->setStretchFactor(1, 0);
    ui.FileSplitter->setSizes({240, kRemarkEditorHeight});
    layout->addWidget(ui.FileSplitter, 1);
}

// The width the download panel needs so that no list column and no detail value is cut: the
// first four columns, room for the address, and the detail table's longest values.
int DownPanelWidth(const TMainWindowUi& ui)
{
    int columns = kListFrame + kUrlRoom;
    for (int column = 0; column < 4; ++column)
        columns += ui.ListViewDown->columnWidth(column);
    // The detail table's values start 114 pixels into each half of the table and end two
    // pixels before its middle: a half must hold that and the longest value, a date and time.
    const QFontMetrics metrics(ui.DetailArea->TaskTable->font());
    // Worked example: a value text 120 pixels wide gives value 124 and details 2 × (124 + 116) +
    // 16 + 24 = 520; with four columns summing to 300 the lists need 184 + 300 = 484, so 520 is
    // returned.
    const int value = metrics.horizontalAdvance(QStringLiteral("2026-12-13 11:35:17")) + 4;
    const int details = 2 * (value + 116) + 2 * 8 + kListFrame;
    return std::max(columns, details);
}

}  // namespace

void BuildMainWindowUi(QMainWindow* window, TMainWindowUi& ui, TTaskLists& lists)
{
    window->setWindowTitle(QStringLiteral("QuillMoth"));
    window->setWindowIcon(ProgramIcon());
    BuildWindowActions(window, ui);

    ui.WorkArea = new QSplitter(Qt::Horizontal, window);
    ui.WorkArea->setObjectName(QStringLiteral("WorkArea"));
    ui.WorkArea->setHandleWidth(3);
    // Neither side can be dragged down to nothing, so the tree and the right stack stay reachable.
    ui.WorkArea->setChildrenCollapsible(false);
    ui.Tree = new TCategoryTreePane(ui.WorkArea);
    // The tree pane's parts are copied into the flat fields so the rest of the window reaches them
    // by those names.
    ui.PanelFolder = ui.Tree;
    ui.FolderHeader = ui.Tree->FolderHeader;
    ui.ButtonFolderClose = ui.Tree->ButtonFolderClose;
    ui.DownTree = ui.Tree->DownTree;
    ui.ProgramNode = ui.Tree->ProgramNode;
    ui.QueueNode = ui.Tree->QueueNode;
    ui.CompletedNode = ui.Tree->CompletedNode;
    ui.WorkArea->addWidget(ui.Tree);

    ui.RightPanels = new QStackedWidget(ui.WorkArea);
    ui.RightPanels->setObjectName(QStringLiteral("RightPanels"));
    BuildDownPanels(ui.RightPanels, ui, lists);
    BuildFilePanel(ui.RightPanels, ui);
    // Page 0 of the right stack is the download panel and page 1 the file panel; the download
    // panel is shown first.
    ui.RightPanels->addWidget(ui.PanelDowns);
    ui.RightPanels->addWidget(ui.PanelFiles);
    ui.RightPanels->setCurrentWidget(ui.PanelDowns);
    ui.WorkArea->addWidget(ui.RightPanels);
    ui.WorkArea->setStretchFactor(0, 0);
    ui.WorkArea->setStretchFactor(1, 1);
    window->setCentralWidget(ui.WorkArea);

    // The status bar is added before sizing so the window's size hint below includes it.
    ui.Status = new TStatusBarPane(window->statusBar());
    ui.StatusBar = ui.Status->Bar;
    ui.StatusPanels = ui.Status->Panels;

    // The designed size, or what the font in use needs.
    const int right = std::max(kFormWidth - kFolderWidth - 3, DownPanelWidth(ui));
    const int width = kFolderWidth + 3 + right;
    const int height = std::max(kFormHeight, window->sizeHint().height());
    ui.WorkArea->setSizes({kFolderWidth, right});
    // The lists get 197 pixels and the details the remaining height less 120, but at least 160: at
    // height 437 that is 437 − 197 − 120 = 120, so the details get 160.
    ui.DownSplitter->setSizes({kListsHeight, std::max(160, height - kListsHeight - 120)});
    window->resize(width, height);
}
