#pragma once

#include <functional>

#include <QModelIndex>
#include <QStringList>
#include <Qt>

class QMimeData;
class QClipboard;

// Files dragged out of the program or put on the clipboard, and files dropped or pasted into it,
// in the forms Linux desktops exchange: a text/uri-list of file:// URLs, the paths as text/plain
// for a text editor, and the two marks GNOME and KDE file managers read to tell a cut from a copy
// (x-special/gnome-copied-files: "copy" or "cut", then the URLs one a line, no trailing newline;
// application/x-kde-cutselection: "1" for a cut). Reading accepts what those file managers write.
// No widgets here: the views call these from their drag, drop and clipboard handlers. GUI thread
// only (the clipboard functions); the others are plain functions of their arguments.

// What a drop or a paste does with the files. Numbered as the effects of a drag: copy 1, move 2,
// link 4.
enum class TDropEffect { None = 0, Copy = 1, Move = 2, Link = 4 };

// The data of a drag of files or of files put on the clipboard: `paths` (full local paths) as
// text/uri-list, text/plain, and the GNOME and KDE marks saying whether they were copied or cut
// (Move = cut). The caller owns the result (QDrag and QClipboard take it over). An empty `paths`
// gives data with no format at all.
[[nodiscard]] QMimeData* MakeFileMimeData(const QStringList& paths, TDropEffect effect);

// The drag data of the files of a view's dragged rows: `fileOfRow` gives a row's full path
// (empty: the row has no file). Each row counts once, whatever columns the view hands over.
// Null when no row has a file.
[[nodiscard]] QMimeData* MakeRowsMimeData(const QModelIndexList& indexes,
                                          const std::function<QString(int row)>& fileOfRow);

// True when `data` carries at least one local file (text/uri-list with a file:// URL). Text,
// web links and an empty list are refused (a text drag over a file target is refused at enter).
// Null data carries no files.
[[nodiscard]] bool HasFiles(const QMimeData* data);

// The local files of `data`, in order, non-local URLs left out (paths without a trailing '/';
// "file:///a%20b/c" gives "/a b/c"; names outside ASCII and GBK survive). The effect the data asks
// for: Move when the GNOME mark says "cut" or the KDE mark is "1", Copy otherwise, None when
// there are no files (then `paths` is empty). When text/uri-list holds no local file, the URLs
// of the GNOME mark are read instead (older GNOME file managers offer only the mark).
TDropEffect ReadFiles(const QMimeData* data, QStringList& paths);

// Puts `paths` on `clipboard` (QGuiApplication::clipboard() when null) as a copy or as a cut.
// An empty `paths` leaves the clipboard as it is.
void CopyFilesToClipboard(const QStringList& paths, QClipboard* clipboard = nullptr);
void CutFilesToClipboard(const QStringList& paths, QClipboard* clipboard = nullptr);
// The files on the clipboard into `paths`, answering the effect (Copy when no mark says cut),
// or None with `paths` empty when the clipboard holds no files.
TDropEffect PasteFilesFromClipboard(QStringList& paths, QClipboard* clipboard = nullptr);

// The effect of a drop from the keyboard state and what the source allows, with the effects the
// target takes (`targetTakes`, an OR of TDropEffect values as int) applied first: Ctrl+Shift gives
// link if allowed; Shift alone gives move if allowed; otherwise copy if allowed, else move, else
// link, else none. (Alt is ignored.) E.g. a target taking only copy gives copy even with Shift
// held.
[[nodiscard]] TDropEffect DropEffectFor(Qt::KeyboardModifiers modifiers,
                                        Qt::DropActions sourceAllows, int targetTakes);
// The Qt drop action of an effect (None -> Qt::IgnoreAction).
[[nodiscard]] Qt::DropAction ToDropAction(TDropEffect effect);
