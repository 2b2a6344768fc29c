#pragma once

#include <QIcon>
#include <QString>

// The program's own images, painted in code so that they look the same under every style and
// need no files beside the executable. Each function paints once and hands out the same icon
// afterwards; GUI thread only.

// Number of task status images; StatusIcon accepts 0 .. kStatusIconCount - 1.
inline constexpr int kStatusIconCount = 7;

// The task status images by index, as StatusIcon takes them.
enum TStatusIcon {
    kIconStopped = 0,
    kIconWaiting = 1,
    kIconComplete = 2,
    kIconFailed = 3,
    kIconRunning = 4,
    kIconRunningResumable = 5,
    kIconRunningMultiSite = 6,
};

// The 14 x 14 status image of a task row, by index: 0 stopped, 1 waiting, 2 complete, 3 failed,
// 4 running, 5 running on a server that resumes, 6 running on a further address. Another index
// gives a null icon.
[[nodiscard]] QIcon StatusIcon(int index);

// The 20 x 20 image of a tool-bar button, by the name of the action it shows ("TaskAddAction",
// "EditDeleteAction", "EditCopyAction", "EditPasteAction", "TaskStartAction", "TaskStopAction",
// "TaskClearAllAction", "TaskOpenAction"); a null icon for any other name.
[[nodiscard]] QIcon ToolBarIcon(const QString& actionName);

// The program's icon (window, tray, the program node of the category tree), in 16, 20, 32 and
// 48 pixel sizes.
[[nodiscard]] QIcon ProgramIcon();
// The 16 x 16 images of the queue node and the completed node of the category tree.
[[nodiscard]] QIcon QueueIcon();
[[nodiscard]] QIcon CompletedIcon();
