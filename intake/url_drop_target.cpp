#include "intake/url_drop_target.h"

#include <string>

#include <QClipboard>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QMimeData>
#include <QStringDecoder>
#include <QUrl>
#include <QWidget>

#include "net/url.h"
#include "platform/codepage.h"

namespace {

QString MozUrlFormat()
{
    return QStringLiteral("text/x-moz-url");
}

QString UriListFormat()
{
    return QStringLiteral("text/uri-list");
}

// A shortcut or link file is a few hundred bytes; anything far larger is not one, and reading it
// whole would only stall the drop.
constexpr qint64 kMaxLinkFileSize = 1 << 20;

bool HasPlainText(const QMimeData& data)
{
    return data.hasFormat(QStringLiteral("text/plain")) ||
           data.hasFormat(QStringLiteral("text/plain;charset=utf-8"));
}

// The lines of text/x-moz-url: UTF-16 as browsers write it (the host's byte order unless a byte
// order mark says otherwise), or UTF-8 from writers that know no better. Text after a NUL is
// padding.
QStringList MozUrlLines(const QByteArray& bytes)
{
    QString text;
    const bool wide = bytes.size() % 2 == 0 && bytes.contains('\0');
    if (wide) {
        QStringDecoder decoder(QStringConverter::Utf16);
        text = decoder.decode(bytes);
    } else {
        QStringDecoder decoder(QStringConverter::Utf8);
        text = decoder.decode(bytes);
    }
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0)
        text.truncate(nul);
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = line.trimmed();
    return lines;
}

// The first entry of a text/uri-list: the first line that is not empty and not a comment.
QByteArray FirstUriListEntry(const QByteArray& bytes)
{
    for (const QByteArray& raw : bytes.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (!line.isEmpty() && !line.startsWith('#'))
            return line;
    }
    return {};
}

// The path of a file URL naming a file of this machine (no host, or "localhost"); empty for
// anything else.
QString LocalFilePath(const QByteArray& entry)
{
    QUrl url = QUrl::fromEncoded(entry);
    if (!url.isValid() || !url.isLocalFile())
        return {};
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return {};
    url.setHost(QString());
    return url.toLocalFile();
}

// A text file in UTF-8 (with or without a byte order mark) or, when it is not valid UTF-8, code
// page 936, as Windows writes shortcut files on Chinese systems. False when unreadable.
bool ReadTextFile(const QString& path, QString& text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    if (file.size() > kMaxLinkFileSize)
        return false;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QStringDecoder utf8(QStringConverter::Utf8);
    text = utf8.decode(bytes);
    if (utf8.hasError()) {
        const std::string converted =
            CodePageToUtf8(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
        text = QString::fromUtf8(converted.data(), static_cast<qsizetype>(converted.size()));
    }
    return true;
}

// The keys of one "[section]" of an INI-like text, values trimmed, the first of a repeated key
// kept. With Qt::CaseInsensitive the section name is matched without letter case and the keys
// come back lower-cased.
QHash<QString, QString> SectionKeys(const QString& text, const QString& section,
                                    Qt::CaseSensitivity sectionCase)
{
    QHash<QString, QString> keys;
    bool inside = false;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) ||
            line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            inside = line.mid(1, line.size() - 2).compare(section, sectionCase) == 0;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inside || equals <= 0)
            continue;
        QString key = line.left(equals).trimmed();
        if (sectionCase == Qt::CaseInsensitive)
            key = key.toLower();
        if (!keys.contains(key))
            keys.insert(key, line.mid(equals + 1).trimmed());
    }
    return keys;
}

// The escapes of a desktop entry's string values.
QString UnescapeDesktopValue(const QString& value)
{
    QString result;
    result.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            result += c;
            continue;
        }
        const QChar next = value[++i];
        switch (next.unicode()) {
        case 's': result += QLatin1Char(' '); break;
        case 'n': result += QLatin1Char('\n'); break;
        case 't': result += QLatin1Char('\t'); break;
        case 'r': result += QLatin1Char('\r'); break;
        default: result += next; break;
        }
    }
    return result;
}

bool EndsWithNoCase(const QString& text, const QString& suffix)
{
    return text.endsWith(suffix, Qt::CaseInsensitive);
}

// A dropped local file: a link only when it is a shortcut or a link entry.
bool ReadLinkFile(const QString& path, QString& url, QString& title)
{
    const QString name = QFileInfo(path).fileName();
    const QString urlSuffix = QStringLiteral(".url");
    const QString desktopSuffix = QStringLiteral(".desktop");
    if (EndsWithNoCase(name, urlSuffix)) {
        if (!ReadUrlFile(path, url))
            return false;
        title = name.left(name.size() - urlSuffix.size()).trimmed();
        return true;
    }
    if (EndsWithNoCase(name, desktopSuffix)) {
        QString entryName;
        if (!ReadDesktopLinkFile(path, url, entryName))
            return false;
        title = entryName.isEmpty() ? name.left(name.size() - desktopSuffix.size()).trimmed()
                                    : entryName;
        return true;
    }
    return false;
}

// The link of `data` without the title fallback; false when there is none.
bool ReadLink(const QMimeData& data, QString& url, QString& title)
{
    if (data.hasFormat(MozUrlFormat())) {
        const QStringList lines = MozUrlLines(data.data(MozUrlFormat()));
        if (!lines.isEmpty() && !lines.first().isEmpty()) {
            url = lines.first();
            title = lines.size() > 1 ? lines[1] : QString();
            return true;
        }
    }
    if (data.hasFormat(UriListFormat())) {
        const QByteArray entry = FirstUriListEntry(data.data(UriListFormat()));
        if (!entry.isEmpty()) {
            const QString path = LocalFilePath(entry);
            if (!path.isEmpty())
                return ReadLinkFile(path, url, title);
            url = QString::fromUtf8(entry);
            return true;
        }
    }
    if (HasPlainText(data)) {
        const QString text = data.text().trimmed();
        const QString line = text.left(text.indexOf(QLatin1Char('\n'))).trimmed();
        if (IsSupportedURL(line.toStdString())) {
            url = line;
            return true;
        }
    }
    return false;
}

}  // namespace

bool HasValidFormats(const QMimeData* data)
{
    return data != nullptr && (data->hasFormat(MozUrlFormat()) ||
                               data->hasFormat(UriListFormat()) || HasPlainText(*data));
}

bool DoGetData(const QMimeData* data, QString& url, QString& title)
{
    url.clear();
    title.clear();
    if (data == nullptr || !ReadLink(*data, url, title) || url.isEmpty()) {
        url.clear();
        title.clear();
        return false;
    }
    if (title.isEmpty())
        title = url;
    return true;
}

bool ReadUrlFile(const QString& path, QString& url)
{
    url.clear();
    QString text;
    if (!ReadTextFile(path, text))
        return false;
    const QHash<QString, QString> keys =
        SectionKeys(text, QStringLiteral("InternetShortcut"), Qt::CaseInsensitive);
    url = keys.value(QStringLiteral("url"));
    return !url.isEmpty();
}

bool ReadDesktopLinkFile(const QString& path, QString& url, QString& name)
{
    url.clear();
    name.clear();
    QString text;
    if (!ReadTextFile(path, text))
        return false;
    const QHash<QString, QString> keys =
        SectionKeys(text, QStringLiteral("Desktop Entry"), Qt::CaseSensitive);
    if (keys.value(QStringLiteral("Type")) != QLatin1String("Link"))
        return false;
    url = UnescapeDesktopValue(keys.value(QStringLiteral("URL"))).trimmed();
    if (url.isEmpty())
        return false;
    name = UnescapeDesktopValue(keys.value(QStringLiteral("Name"))).trimmed();
    return true;
}

bool PasteFromMimeData(const QMimeData* data, QString& url, QString& title)
{
    url.clear();
    title.clear();
    if (data == nullptr)
        return false;
    QString linkUrl;
    if (data->hasFormat(MozUrlFormat())) {
        const QStringList lines = MozUrlLines(data->data(MozUrlFormat()));
        linkUrl = lines.value(0);
        title = lines.value(1);
    } else if (data->hasFormat(UriListFormat())) {
        const QByteArray entry = FirstUriListEntry(data->data(UriListFormat()));
        // Copied files are not links.
        if (LocalFilePath(entry).isEmpty())
            linkUrl = QString::fromUtf8(entry);
    }
    if (linkUrl.isEmpty()) {
        title.clear();
        return false;
    }
    url = HasPlainText(*data) ? data->text().trimmed() : linkUrl;
    if (url.isEmpty())
        url = linkUrl;
    return true;
}

TDropURLTarget::TDropURLTarget(QWidget* widget, TDropHandler onDrop)
    : QObject(widget), m_widget(widget), m_onDrop(std::move(onDrop))
{
    SetOnGetDropEffect({});
    widget->setAcceptDrops(true);
    widget->installEventFilter(this);
}

void TDropURLTarget::SetOnGetDropEffect(TAcceptTest accepts)
{
    if (accepts) {
        m_accepts = std::move(accepts);
        return;
    }
    m_accepts = [](const QString& url) { return IsSupportedURL(url.toStdString()); };
}

bool TDropURLTarget::DoGetData(const QMimeData* data)
{
    return ::DoGetData(data, m_url, m_title);
}

bool TDropURLTarget::PasteFromClipboard(QClipboard* clipboard)
{
    if (clipboard == nullptr) {
        if (qGuiApp == nullptr) {
            m_url.clear();
            m_title.clear();
            return false;
        }
        clipboard = QGuiApplication::clipboard();
    }
    return PasteFromMimeData(clipboard->mimeData(QClipboard::Clipboard), m_url, m_title);
}

bool TDropURLTarget::Offered() const
{
    return !m_url.isEmpty() && m_accepts(m_url);
}

namespace {

// A link, else a copy; a move would let the source delete what was dropped.
Qt::DropAction LinkDropAction(Qt::DropActions possible)
{
    if (possible.testFlag(Qt::LinkAction))
        return Qt::LinkAction;
    if (possible.testFlag(Qt::CopyAction))
        return Qt::CopyAction;
    return Qt::IgnoreAction;
}

// Accepts `event` with the link action when `offered`, else refuses it.
void Answer(QDropEvent* event, bool offered)
{
    const Qt::DropAction action =
        offered ? LinkDropAction(event->possibleActions()) : Qt::IgnoreAction;
    if (action == Qt::IgnoreAction) {
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

}  // namespace

bool TDropURLTarget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_widget)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto* drag = static_cast<QDragEnterEvent*>(event);
        const bool found = HasValidFormats(drag->mimeData()) && DoGetData(drag->mimeData());
        if (!found)
            ClearData();
        Answer(drag, found && Offered());
        return true;
    }
    case QEvent::DragMove: Answer(static_cast<QDragMoveEvent*>(event), Offered()); return true;
    case QEvent::DragLeave: ClearData(); return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const bool offered = DoGetData(drop->mimeData()) && Offered();
        Answer(drop, offered);
        if (offered && drop->isAccepted() && m_onDrop) {
            // Handed over once the drop has been answered: the handler may open a dialog, and
            // the dragging program waits for the answer until then.
            QMetaObject::invokeMethod(
                this,
                [this, url = m_url, title = m_title] {
                    if (m_onDrop)
                        m_onDrop(url, title);
                },
                Qt::QueuedConnection);
        }
        return true;
    }
    default: return QObject::eventFilter(watched, event);
    }
}
