#include "app/folder_properties.h"

#include <array>
#include <atomic>
#include <exception>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "net/error_log.h"

namespace {

constexpr int kRefreshMs = 100;
// How long closing the window waits for the walk to notice its stop; the walk checks between
// two entries, so only a hanging file system makes it wait this long.
constexpr int kJoinMs = 2000;

QString Grouped(std::int64_t number)
{
    QString digits = QString::number(number);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return digits;
}

QString Ellipsis(bool counting)
{
    return counting ? QStringLiteral("…") : QString();
}

} // namespace

QString FolderSizeText(std::int64_t bytes)
{
    if (bytes < 0)
        bytes = 0;
    const QString exact = Grouped(bytes) + QStringLiteral(" 字节");
    if (bytes < 1024)
        return exact;
    static const std::array<const char*, 5> kUnits = {"KB", "MB", "GB", "TB", "PB"};
    size_t unit = 0;
    std::int64_t scale = 1024;
    while (unit + 1 < kUnits.size() && bytes / scale >= 1000) {
        ++unit;
        scale *= 1024;
    }
    const std::int64_t whole = bytes / scale;
    const int decimals = whole < 10 ? 2 : whole < 100 ? 1 : 0;
    const std::int64_t factor = decimals == 2 ? 100 : decimals == 1 ? 10 : 1;
    // The remainder is below 2^50, so it times 100 stays far inside 64 bits.
    const std::int64_t fraction = (bytes % scale) * factor / scale;
    QString figure = QString::number(whole);
    if (fraction > 0) {
        QString digits = QString::number(fraction).rightJustified(decimals, QLatin1Char('0'));
        while (digits.endsWith(QLatin1Char('0')))
            digits.chop(1);
        figure += QLatin1Char('.') + digits;
    }
    return figure + QLatin1Char(' ') + QLatin1String(kUnits[unit]) + QStringLiteral(" (") + exact +
           QLatin1Char(')');
}

// The figures of one walk, shared by the window and its thread: the window may be gone before
// the thread ends.
struct TFolderPropertiesDialog::TWalk {
    std::atomic<bool> Stop{false};
    std::atomic<std::int64_t> Files{0};
    std::atomic<std::int64_t> Folders{0};
    std::atomic<std::int64_t> Bytes{0};
};

namespace {

// The window's walk state is private to it; the template reaches it without naming it.
template <typename TWalkState>
void WalkFolder(const QString& root, TWalkState& walk)
{
    // Without FollowSymlinks the iterator never descends through a link, so a link back to an
    // ancestor cannot loop; a folder it cannot read simply yields no entries.
    QDirIterator entries(root,
                         QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
    while (!walk.Stop.load(std::memory_order_relaxed) && entries.hasNext()) {
        entries.next();
        const QFileInfo info = entries.fileInfo();
        if (info.isSymLink()) {
            walk.Files.fetch_add(1, std::memory_order_relaxed);
        } else if (info.isDir()) {
            walk.Folders.fetch_add(1, std::memory_order_relaxed);
        } else {
            walk.Files.fetch_add(1, std::memory_order_relaxed);
            walk.Bytes.fetch_add(info.size(), std::memory_order_relaxed);
        }
    }
}

} // namespace

TFolderPropertiesDialog::TFolderPropertiesDialog(const QString& path, QWidget* parent)
    : QDialog(parent), m_walk(std::make_shared<TWalk>())
{
    const QString folder = QDir::cleanPath(path);
    const QFileInfo info(folder);
    const QString name = info.fileName().isEmpty() ? folder : info.fileName();
    setWindowTitle(name + QStringLiteral(" 属性"));

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    const auto addRow = [this, form](const char* field) {
        auto* value = new QLabel(this);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setAccessibleName(QString::fromUtf8(field));
        form->addRow(QString::fromUtf8(field) + QStringLiteral("："), value);
        return value;
    };
    addRow("名称")->setText(name);
    addRow("位置")->setText(QDir::toNativeSeparators(info.absolutePath()));
    m_contents = addRow("包含");
    m_size = addRow("大小");
    addRow("修改时间")
        ->setText(info.lastModified().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    setMinimumWidth(360);

    m_timer = new QTimer(this);
    m_timer->setInterval(kRefreshMs);
    connect(m_timer, &QTimer::timeout, this, &TFolderPropertiesDialog::ShowFigures);

    m_thread = QThread::create([walk = m_walk, folder] {
        try {
            WalkFolder(folder, *walk);
        } catch (const std::exception& e) {
            ReportError(e);
        } catch (...) {
            ReportError("unknown exception", "counting the contents of a folder");
        }
    });
    // Not a child of the window: a running thread must never be destroyed with it.
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    connect(m_thread, &QThread::finished, this, &TFolderPropertiesDialog::WalkFinished);
    ShowFigures();
    m_timer->start();
    m_thread->start(QThread::LowPriority);
}

TFolderPropertiesDialog::~TFolderPropertiesDialog()
{
    m_walk->Stop = true;
    if (m_thread)
        m_thread->wait(QDeadlineTimer(kJoinMs));
}

void TFolderPropertiesDialog::WalkFinished()
{
    m_counting = false;
    m_timer->stop();
    ShowFigures();
}

void TFolderPropertiesDialog::ShowFigures()
{
    m_contents->setText(
        QStringLiteral("%1 个文件，%2 个文件夹%3")
            .arg(Grouped(m_walk->Files), Grouped(m_walk->Folders), Ellipsis(m_counting)));
    m_size->setText(FolderSizeText(m_walk->Bytes) + Ellipsis(m_counting));
}

void ShowFolderProperties(QWidget* parent, const QString& path)
{
    auto* dialog = new TFolderPropertiesDialog(path, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}
