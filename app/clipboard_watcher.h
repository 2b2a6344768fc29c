#pragma once

#include <functional>

#include <QObject>
#include <QString>

class QClipboard;
class QMimeData;
class TFormAdd;
class TTaskInfo;

// Links and texts copied in other programs: the clipboard (never the mouse selection) is read
// at every change.
// - A link, while "监视剪贴板" is on, becomes a task through AddUrl (or an address of the open
//   task dialog, which AddUrl decides).
// - Any other text: while the task dialog is open and another window is in front, it becomes
//   a new line of the dialog's comment; while the dialog is closed, the same text copied twice
//   in a row is added once to the comment of the selected queued task.
// What the program itself put on the clipboard (a copied address, copied files) is not read.
class TClipboardWatcher : public QObject {
    Q_OBJECT
public:
    // Watches `clipboard` (the application's when null) for `dialog`.
    TClipboardWatcher(TFormAdd& dialog, QClipboard* clipboard = nullptr,
                      QObject* parent = nullptr);

    // Reads a link from clipboard data: true with its address and title (the title may be
    // empty).
    std::function<bool(const QMimeData* data, QString& url, QString& title)> ReadLink;
    // Adds a link as a task (the window's AddUrl with mode 0).
    std::function<bool(const QString& url, const QString& title)> AddUrl;
    // The queued task selected in the download list, nullptr when none.
    std::function<TTaskInfo*()> SelectedTask;
    // A task's comment changed: its row and the comment pane show it again, the list is saved.
    std::function<void(TTaskInfo* task)> CommentChanged;
    // Whether the dialog is the window in front (the clipboard's text is then its own).
    std::function<bool()> DialogInFront;

    // One change of the clipboard.
    void ClipboardChanged();

private:
    TFormAdd& m_dialog;
    QClipboard* m_clipboard;
    // The text of the previous change, for the "copied twice" rule.
    QString m_previous;
};
