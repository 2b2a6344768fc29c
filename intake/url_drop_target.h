#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QString>

class QClipboard;
class QEvent;
class QMimeData;
class QWidget;

// A dragged or copied link read from what browsers, file managers and editors offer on Linux.
//
// The formats, in the order they are tried:
// 1. text/x-moz-url (Firefox, Chromium): UTF-16 in the host's byte order, "address\ntitle";
//    a byte order mark is honoured, and data without zero bytes is read as UTF-8.
// 2. text/uri-list: the first line that is neither empty nor a "#" comment. A web address is
//    taken as it stands. A local file (file:// without a host, or with "localhost") is a link
//    only when it is an Internet shortcut (".url", read by ReadUrlFile) or a freedesktop
//    ".desktop" file of Type=Link; any other local file gives no address, and then text/plain
//    is not looked at either, since file managers put the file's name there.
// 3. text/plain: its first line, trimmed, when IsSupportedURL holds for it.
//
// The title is the second line of text/x-moz-url; for a shortcut file its name without the
// ".url" (a ".desktop" file: its Name, else its file name without ".desktop"); otherwise the
// address itself. Addresses and titles come back trimmed. All functions are plain functions of
// their arguments (and of the files named in them).

// True when `data` carries one of the formats above, before looking at the contents: the test
// made when a drag enters. Null data carries none.
[[nodiscard]] bool HasValidFormats(const QMimeData* data);

// Reads the link of `data` into `url` and `title` by the rules above. False, with both empty,
// when `data` (null included) holds no address.
[[nodiscard]] bool DoGetData(const QMimeData* data, QString& url, QString& title);

// The address of the Internet shortcut file `path`: the value of the "URL" key in its
// "[InternetShortcut]" section (names compared without letter case; other sections and keys,
// such as the property sections newer Windows versions write first, are skipped). The file
// may be UTF-8 (with or without a byte order mark) or code page 936. False when the file cannot
// be read or has no such key with a value.
[[nodiscard]] bool ReadUrlFile(const QString& path, QString& url);

// The address of the freedesktop link file `path`: the "URL" key of its "[Desktop Entry]" group
// when its Type is Link (escapes such as "\s" decoded), and its untranslated Name into `name`
// (empty when it has none). False for other types, a missing URL, or a file that cannot be read.
[[nodiscard]] bool ReadDesktopLinkFile(const QString& path, QString& url, QString& name);

// The link on a clipboard holding `data`: false, with both empty, unless it holds a link format
// (text/x-moz-url, or a text/uri-list whose first entry is not a local file). Then `url` is the
// clipboard's text/plain (trimmed) when it has one, else the address of the link format, and
// `title` is the second line of text/x-moz-url, else empty.
[[nodiscard]] bool PasteFromMimeData(const QMimeData* data, QString& url, QString& title);

// Makes a widget a drop target for links: from construction on the widget accepts drops and its
// drag events are filtered here. Deleting this object first removes the filter, and drags reach
// the widget's own handlers again (a plain QWidget refuses them). The data is read when a drag
// enters, so the drop is offered only when DoGetData found an address that the acceptance test
// takes (by default IsSupportedURL: http, https, ftp and file addresses). The drop is offered as
// a link, else a copy; never as a move, so a file manager never deletes a dropped shortcut. GUI
// thread only.
class TDropURLTarget : public QObject {
    Q_OBJECT
public:
    using TDropHandler = std::function<void(const QString& url, const QString& title)>;
    using TAcceptTest = std::function<bool(const QString& url)>;

    // Registers on `widget` (not null), which becomes the parent and so the owner of this object.
    explicit TDropURLTarget(QWidget* widget, TDropHandler onDrop = {});

    // Called for a drop with the link read from the dropped data, from the event loop just after
    // the drop was answered (a dialog it opens does not keep the dragging program waiting).
    void SetOnDrop(TDropHandler onDrop) { m_onDrop = std::move(onDrop); }
    // Replaces the acceptance test of the address read when a drag enters; an empty test restores
    // the default.
    void SetOnGetDropEffect(TAcceptTest accepts);

    // The functions above, keeping their result in URL() and Title().
    bool DoGetData(const QMimeData* data);
    bool PasteFromClipboard(QClipboard* clipboard = nullptr);
    // Empties URL(); Title() stays.
    void ClearData() { m_url.clear(); }

    [[nodiscard]] const QString& URL() const { return m_url; }
    [[nodiscard]] const QString& Title() const { return m_title; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    [[nodiscard]] bool Offered() const;

    QPointer<QWidget> m_widget;
    TDropHandler m_onDrop;
    TAcceptTest m_accepts;
    QString m_url;
    QString m_title;
};
