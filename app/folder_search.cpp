#include "app/folder_search.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "app/file_list_model.h"
#include "net/error_log.h"

namespace {

constexpr int kRefreshMs = 100;
// How long closing the window waits for the search to notice its stop (see the properties
// window: only a hanging file system makes it wait this long).
constexpr int kJoinMs = 2000;
constexpr int kPathRole = Qt::UserRole;

struct TFoundFile {
    QString Path;
    QString Name;
    QString Folder;
    std::int64_t Size = 0;
    QDateTime Modified;
};

// A name matches a pattern with '*' or '?' as a whole, else when it contains the text; case is
// ignored either way.
class TNameMatch {
public:
    explicit TNameMatch(const QString& text) : m_text(text)
    {
        if (text.contains(QLatin1Char('*')) || text.contains(QLatin1Char('?')))
            m_pattern = QRegularExpression(QRegularExpression::wildcardToRegularExpression(text),
                                           QRegularExpression::CaseInsensitiveOption);
    }

    bool operator()(const QString& name) const
    {
        if (m_pattern.pattern().isEmpty())
            return name.contains(m_text, Qt::CaseInsensitive);
        return m_pattern.match(name).hasMatch();
    }

private:
    QString m_text;
    QRegularExpression m_pattern;
};

} // namespace

// One search, shared by the window and its thread: the window may drop it (a new search, the
// window closed) before the thread ends.
struct TFolderSearchDialog::TSearch {
    std::atomic<bool> Stop{false};
    // Guards Found, Folder and Capped.
    std::mutex Lock;
    // Found and not yet taken by the window.
    std::vector<TFoundFile> Found;
    // The folder being searched.
    QString Folder;
    // More than kMaxResults files matched; the search ended at the limit.
    bool Capped = false;
};

namespace {

// The window's search state is private to it; the template reaches it without naming it.
template <typename TSearchState>
void SearchFolder(const QString& root, const TNameMatch& match, TSearchState& search)
{
    // Without FollowSymlinks the iterator never descends through a link, so a link back to an
    // ancestor cannot loop; a folder it cannot read simply yields no entries.
    QDirIterator entries(root,
                         QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
    int found = 0;
    QString folder;
    while (!search.Stop.load(std::memory_order_relaxed) && entries.hasNext()) {
        entries.next();
        const QFileInfo info = entries.fileInfo();
        if (info.path() != folder) {
            folder = info.path();
            std::scoped_lock lock(search.Lock);
            search.Folder = folder;
        }
        if (info.isDir() || !match(info.fileName()))
            continue;
        std::scoped_lock lock(search.Lock);
        if (found == TFolderSearchDialog::kMaxResults) {
            search.Capped = true;
            return;
        }
        ++found;
        search.Found.push_back(
            {info.filePath(), info.fileName(), folder, info.size(), info.lastModified()});
    }
}

QString Count(int number)
{
    QString digits = QString::number(number);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return digits;
}

} // namespace

TFolderSearchDialog::TFolderSearchDialog(const QString& folder, QWidget* parent)
    : QDialog(parent), m_folder(QDir::cleanPath(folder))
{
    const QString name = QFileInfo(m_folder).fileName();
    setWindowTitle(QStringLiteral("查找 - ") + (name.isEmpty() ? m_folder : name));

    auto* layout = new QVBoxLayout(this);
    auto* row = new QGridLayout;
    layout->addLayout(row);
    auto* caption = new QLabel(QStringLiteral("名称包含(&N)："), this);
    m_name = new QLineEdit(this);
    m_name->setAccessibleName(QStringLiteral("名称包含"));
    m_name->setPlaceholderText(QStringLiteral("文字，或带 * 和 ? 的样式，如 *.zip"));
    caption->setBuddy(m_name);
    m_start = new QPushButton(QStringLiteral("开始查找"), this);
    m_start->setDefault(true);
    m_stop = new QPushButton(QStringLiteral("停止"), this);
    m_stop->setAutoDefault(false);
    m_stop->setEnabled(false);
    row->addWidget(caption, 0, 0);
    row->addWidget(m_name, 0, 1);
    row->addWidget(m_start, 0, 2);
    row->addWidget(m_stop, 0, 3);
    row->setColumnStretch(1, 1);

    m_results = new QTreeWidget(this);
    m_results->setAccessibleName(QStringLiteral("查找结果"));
    m_results->setHeaderLabels({QStringLiteral("名称"), QStringLiteral("所在文件夹"),
                                QStringLiteral("大小"), QStringLiteral("修改时间")});
    m_results->setRootIsDecorated(false);
    m_results->setUniformRowHeights(true);
    m_results->setAllColumnsShowFocus(true);
    m_results->header()->resizeSection(0, 200);
    m_results->header()->resizeSection(1, 260);
    layout->addWidget(m_results, 1);

    m_status = new QLabel(QStringLiteral("查找范围：") + QDir::toNativeSeparators(m_folder), this);
    m_status->setAccessibleName(QStringLiteral("查找状态"));
    // A long folder name is cut off rather than widening the window.
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(m_status);
    resize(720, 440);

    m_timer = new QTimer(this);
    m_timer->setInterval(kRefreshMs);
    connect(m_timer, &QTimer::timeout, this, &TFolderSearchDialog::TakeFound);
    connect(m_start, &QPushButton::clicked, this, &TFolderSearchDialog::StartSearch);
    connect(m_stop, &QPushButton::clicked, this, &TFolderSearchDialog::StopSearch);
    connect(m_results, &QTreeWidget::itemActivated, this, &TFolderSearchDialog::OpenResult);
    m_name->setFocus();
}

TFolderSearchDialog::~TFolderSearchDialog()
{
    if (!m_search)
        return;
    m_search->Stop = true;
    if (m_thread)
        m_thread->wait(QDeadlineTimer(kJoinMs));
}

void TFolderSearchDialog::StartSearch()
{
    if (m_search)
        m_search->Stop = true;
    m_results->clear();
    m_stopped = false;
    m_search = std::make_shared<TSearch>();
    const int generation = ++m_generation;
    m_thread = QThread::create(
        [search = m_search, root = m_folder, match = TNameMatch(m_name->text().trimmed())] {
            try {
                SearchFolder(root, match, *search);
            } catch (const std::exception& e) {
                ReportError(e);
            } catch (...) {
                ReportError("unknown exception", "searching a folder");
            }
        });
    // Not a child of the window: a running thread must never be destroyed with it.
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    connect(m_thread, &QThread::finished, this, [this, generation] { SearchFinished(generation); });
    m_status->setText(QStringLiteral("正在查找：%1…").arg(QDir::toNativeSeparators(m_folder)));
    m_stop->setEnabled(true);
    m_timer->start();
    m_thread->start(QThread::LowPriority);
}

void TFolderSearchDialog::StopSearch()
{
    if (!m_search)
        return;
    m_search->Stop = true;
    m_stopped = true;
}

void TFolderSearchDialog::TakeFound()
{
    if (!m_search)
        return;
    std::vector<TFoundFile> found;
    QString folder;
    {
        std::scoped_lock lock(m_search->Lock);
        found.swap(m_search->Found);
        folder = m_search->Folder;
    }
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(found.size()));
    for (const TFoundFile& file : found) {
        auto* item = new QTreeWidgetItem(
            {file.Name, QDir::toNativeSeparators(file.Folder), FileSizeText(file.Size),
             file.Modified.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))});
        item->setData(0, kPathRole, file.Path);
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        items.push_back(item);
    }
    m_results->addTopLevelItems(items);
    if (!folder.isEmpty() && !m_stopped)
        m_status->setText(QStringLiteral("正在查找：%1…").arg(QDir::toNativeSeparators(folder)));
}

void TFolderSearchDialog::SearchFinished(int generation)
{
    // A replaced search's thread ends after its successor started; its results are dropped.
    if (!m_search || generation != m_generation)
        return;
    TakeFound();
    m_timer->stop();
    const bool capped = m_search->Capped;
    m_search.reset();
    m_thread = nullptr;
    m_stop->setEnabled(false);
    const QString count = Count(m_results->topLevelItemCount());
    if (capped)
        m_status->setText(QStringLiteral("找到的文件超过 %1 个，只列出前 %1 个").arg(count));
    else if (m_stopped)
        m_status->setText(QStringLiteral("查找已停止，找到 %1 个文件").arg(count));
    else
        m_status->setText(QStringLiteral("找到 %1 个文件").arg(count));
}

void TFolderSearchDialog::OpenResult(QTreeWidgetItem* item)
{
    if (!item)
        return;
    const QUrl url = QUrl::fromLocalFile(item->data(0, kPathRole).toString());
    if (m_opener)
        m_opener(url);
    else
        QDesktopServices::openUrl(url);
}

void ShowFolderSearch(QWidget* parent, const QString& folder)
{
    auto* dialog = new TFolderSearchDialog(folder, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}
