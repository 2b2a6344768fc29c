/*
 * Turns lists of local paths into drag or clipboard data and back, and picks a drop effect from
 * the keyboard state. Writing goes through MakeFileMimeData, which cleans each path and sets the
 * URL list, the plain text and both cut marks from the same list. Reading goes through FilesOf,
 * which takes the URL list first and falls back to the GNOME mark's URLs; MarkedAsCut then decides
 * between Move and Copy. The clipboard helpers use the application clipboard when none is given
 * and do nothing when no QGuiApplication exists.
 */
#include "controls/file_drop.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QList>
#include <QMimeData>
#include <QSet>
#include <QSysInfo>
#include <QUrl>

namespace {

QString GnomeMarkFormat()
{
    return QStringLiteral("x-special/gnome-copied-files");
}

QString KdeMarkFormat()
{
    return QStringLiteral("application/x-kde-cutselection");
}

// A file URL names a file of this machine when it has no host, "localhost" or this machine's
// name (some older programs write the name); file://otherhost/... is another machine's file.
bool IsLocalFileUrl(const QUrl& url)
{
    if (!url.isValid() || !url.isLocalFile())
        return false;
    const QString host = url.host();
    // The machine name is compared without case, so a name written in capitals still counts as
    // local.
    return host.isEmpty() || host == QLatin1String("localhost") ||
           host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0;
}

QString LocalPath(const QUrl& url)
{
    // The host is dropped first: toLocalFile() would turn file://localhost/a into "//localhost/a".
    QUrl local(url);
    local.setHost(QString());
    // cleanPath removes a trailing '/' of a folder and doubled slashes, and keeps "/" itself.
    return QDir::cleanPath(local.toLocalFile());
}

QStringList LocalPaths(const QList<QUrl>& urls)
{
    QStringList paths;
    // Keeps the input order; invalid URLs, URLs of other hosts and URLs giving an empty path are
    // dropped silently, so the result may be shorter than `urls` or empty.
    for (const QUrl& url : urls) {
        if (IsLocalFileUrl(url)) {
            const QString path = LocalPath(url);
            if (!path.isEmpty())
                paths.append(path);
        }
    }
    return paths;
}

// The GNOME mark's lines: the first says "copy" or "cut", each further one is a URL. Lines may end
// in "\r\n", and some writers add a last newline.
QList<QByteArray> GnomeMarkLines(const QMimeData& data)
{
    // A missing format gives an empty byte array, which splits into one empty line, so callers see
    // neither "cut" nor any URL.
    QList<QByteArray> lines = data.data(GnomeMarkFormat()).split('\n');
    for (QByteArray& line : lines)
        line = line.trimmed();
    return lines;
}

QStringList GnomeMarkPaths(const QMimeData& data)
{
    const QList<QByteArray> lines = GnomeMarkLines(data);
    QList<QUrl> urls;
    // Starts at 1 to skip the copy/cut word; the empty line a trailing newline leaves is skipped.
    // StrictMode turns a malformed line into an invalid URL, which LocalPaths then drops.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (!lines[i].isEmpty())
            urls.append(QUrl::fromEncoded(lines[i], QUrl::StrictMode));
    }
    return LocalPaths(urls);
}

QStringList FilesOf(const QMimeData* data)
{
    if (data == nullptr)
        return {};
    QStringList paths;
    if (data->hasUrls())
        paths = LocalPaths(data->urls());
    // The mark is read only when the URL list is absent or gives no local file, e.g. a uri-list of
    // web links beside a mark of file URLs yields the mark's files.
    if (paths.isEmpty() && data->hasFormat(GnomeMarkFormat()))
        paths = GnomeMarkPaths(*data);
    return paths;
}

bool MarkedAsCut(const QMimeData& data)
{
    // Either mark saying cut is enough; with neither format present the answer is false, so
    // ReadFiles reports Copy.
    const QList<QByteArray> gnome = GnomeMarkLines(data);
    if (!gnome.isEmpty() && gnome.first() == QByteArrayLiteral("cut"))
        return true;
    // KDE writes "1" or "0" and reads only the first byte.
    return data.data(KdeMarkFormat()).startsWith('1');
}

void PutOnClipboard(const QStringList& paths, TDropEffect effect, QClipboard* clipboard)
{
    // Returning before the clipboard is touched keeps its current contents; the clipboard takes
    // ownership of the new data.
    if (paths.isEmpty())
        return;
    if (clipboard == nullptr) {
        if (qGuiApp == nullptr)
            return;
        clipboard = QGuiApplication::clipboard();
    }
    clipboard->setMimeData(MakeFileMimeData(paths, effect), QClipboard::Clipboard);
}

// Qt's flags onto TDropEffect bits, e.g. Copy|Move gives 1|2 = 3; other Qt actions are left out.
int ToEffectBits(Qt::DropActions actions)
{
    int bits = 0;
    if (actions.testFlag(Qt::CopyAction))
        bits |= static_cast<int>(TDropEffect::Copy);
    if (actions.testFlag(Qt::MoveAction))
        bits |= static_cast<int>(TDropEffect::Move);
    if (actions.testFlag(Qt::LinkAction))
        bits |= static_cast<int>(TDropEffect::Link);
    return bits;
}

}  // namespace

QMimeData* MakeFileMimeData(const QStringList& paths, TDropEffect effect)
{
    auto* data = new QMimeData;
    QList<QUrl> urls;
    QStringList cleanPaths;
    // Empty paths are skipped and the rest cleaned first, so the URL list, the text and the GNOME
    // mark all carry the same cleaned paths in the caller's order.
    for (const QString& path : paths) {
        if (path.isEmpty())
            continue;
        cleanPaths.append(QDir::cleanPath(path));
        urls.append(QUrl::fromLocalFile(cleanPaths.last()));
    }
    // Nothing usable: the data goes back with no format set, still owned by the caller.
    if (urls.isEmpty())
        return data;

    data->setUrls(urls);
    data->setText(cleanPaths.join(QLatin1Char('\n')));

    const bool cut = effect == TDropEffect::Move;
    // The URLs percent-encoded (UTF-8), as GNOME writes them.
    QByteArray gnome = cut ? QByteArrayLiteral("cut") : QByteArrayLiteral("copy");
    for (const QUrl& url : urls)
        gnome += '\n' + url.toEncoded();
    data->setData(GnomeMarkFormat(), gnome);
    data->setData(KdeMarkFormat(), cut ? QByteArrayLiteral("1") : QByteArrayLiteral("0"));
    return data;
}

bool HasFiles(const QMimeData* data)
{
    return !FilesOf(data).isEmpty();
}

TDropEffect ReadFiles(const QMimeData* data, QStringList& paths)
{
    paths = FilesOf(data);
    if (paths.isEmpty())
        return TDropEffect::None;
    // Reached only with at least one path, and FilesOf gives none for null data, so `data` is
    // non-null here.
    return MarkedAsCut(*data) ? TDropEffect::Move : TDropEffect::Copy;
}

void CopyFilesToClipboard(const QStringList& paths, QClipboard* clipboard)
{
    PutOnClipboard(paths, TDropEffect::Copy, clipboard);
}

void CutFilesToClipboard(const QStringList& paths, QClipboard* clipboard)
{
    PutOnClipboard(paths, TDropEffect::Move, clipboard);
}

TDropEffect PasteFilesFromClipboard(QStringList& paths, QClipboard* clipboard)
{
    // Cleared first so that the early None return also leaves `paths` empty.
    paths.clear();
    if (clipboard == nullptr) {
        if (qGuiApp == nullptr)
            return TDropEffect::None;
        clipboard = QGuiApplication::clipboard();
    }
    return ReadFiles(clipboard->mimeData(QClipboard::Clipboard), paths);
}

TDropEffect DropEffectFor(Qt::KeyboardModifiers modifiers, Qt::DropActions sourceAllows,
                          int targetTakes)
{
    // Effects both sides accept, e.g. source Copy|Move (3) with target 2 leaves 2, so the loop
    // below answers Move whatever the keys.
    const int allowed = ToEffectBits(sourceAllows) & targetTakes;
    const auto allows = [allowed](TDropEffect effect) {
        return (allowed & static_cast<int>(effect)) != 0;
    };
    const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
    const bool shift = modifiers.testFlag(Qt::ShiftModifier);
    if (ctrl && shift && allows(TDropEffect::Link))
        return TDropEffect::Link;
    // Shift without Ctrl; Ctrl alone falls through to the default order, which tries copy first.
    if (shift && !ctrl && allows(TDropEffect::Move))
        return TDropEffect::Move;
    for (TDropEffect effect : {TDropEffect::Copy, TDropEffect::Move, TDropEffect::Link}) {
        if (allows(effect))
            return effect;
    }
    return TDropEffect::None;
}

Qt::DropAction ToDropAction(TDropEffect effect)
{
    switch (effect) {
    case TDropEffect::Copy: return Qt::CopyAction;
    case TDropEffect::Move: return Qt::MoveAction;
    case TDropEffect::Link: return Qt::LinkAction;
    // None, and any value outside the enum, fall through to IgnoreAction.
    case TDropEffect::None: break;
    }
    return Qt::IgnoreAction;
}

QMimeData* MakeRowsMimeData(const QModelIndexList& indexes,
                            const std::function<QString(int row)>& fileOfRow)
{
    QStringList paths;
    QSet<int> rows;
    // A view may hand over one index per cell of a row; the set skips a row already seen before
    // fileOfRow is asked, and rows keep the order of their first index. E.g. (row 3, col 0), (row
    // 3, col 1), (row 1, col 0) ask for rows 3 and 1 only.
    for (const QModelIndex& index : indexes) {
        if (rows.contains(index.row()))
            continue;
        rows.insert(index.row());
        const QString path = fileOfRow(index.row());
        if (!path.isEmpty())
            paths << path;
    }
    return paths.isEmpty() ? nullptr : MakeFileMimeData(paths, TDropEffect::Copy);
}
