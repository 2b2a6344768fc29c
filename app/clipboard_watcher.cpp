#include "app/clipboard_watcher.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>

#include "controls/utf8_text.h"
#include "engine/task_info.h"
#include "intake/add_form.h"
#include "settings/config.h"

TClipboardWatcher::TClipboardWatcher(TFormAdd& dialog, QClipboard* clipboard, QObject* parent)
    : QObject(parent), m_dialog(dialog),
      m_clipboard(clipboard ? clipboard : QApplication::clipboard())
{
    // The clipboard only: the selection changes with every mark of the mouse.
    connect(m_clipboard, &QClipboard::dataChanged, this, &TClipboardWatcher::ClipboardChanged);
}

void TClipboardWatcher::ClipboardChanged()
{
    if (m_clipboard->ownsClipboard())
        return;  // our own copy
    const QMimeData* data = m_clipboard->mimeData(QClipboard::Clipboard);
    if (data == nullptr)
        return;
    QString text = data->text();
    while (!text.isEmpty() && (text.endsWith(QLatin1Char('\r')) || text.endsWith(QLatin1Char('\n')) ||
                               text.endsWith(QLatin1Char(' '))))
        text.chop(1);

    QString url;
    QString title;
    if (Config.UseClipBoard && ReadLink && ReadLink(data, url, title)) {
        if (AddUrl)
            (void)AddUrl(url, title);
        return;
    }
    if (!m_dialog.isVisible()) {
        TTaskInfo* task = SelectedTask ? SelectedTask() : nullptr;
        if (task != nullptr && !text.isEmpty() && text == m_previous) {
            std::string comment = task->Comment.Get();
            if (!comment.empty())
                comment += "\r\n";
            task->Comment.Set(Std(Utf8(comment + Std(text)).left(1024)));
            if (CommentChanged)
                CommentChanged(task);
            text.clear();
        }
        m_previous = text;
    } else if (data->hasText() && !(DialogInFront && DialogInFront())) {
        m_dialog.AddCommentLine(text);
    }
}
