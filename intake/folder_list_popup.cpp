#include "intake/folder_list_popup.h"

#include <algorithm>

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QStandardPaths>
#include <QTreeView>
#include <QVBoxLayout>

#include "controls/prompter.h"
#include "settings/config.h"

namespace {

// Rows of tree the list has room for.
constexpr int kVisibleRows = 14;

QString WithSlash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// A folder as the tree names it: clean, without a trailing '/' (except "/" itself).
QString CleanFolder(const QString& folder)
{
    return folder.isEmpty() ? QString() : QDir::cleanPath(folder);
}

}  // namespace

// Narrows the file system model to the download root and what lies below it; the folders
// above it stay, so the root can be reached, but none of their other folders. The root node is
// named "我的下载" and cannot be renamed in place.
class TDownRootFilter : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    // `root` clean, without a trailing '/'; nothing passes when it is not an existing folder.
    void SetRoot(const QString& root, bool exists)
    {
        m_root = root;
        m_exists = exists;
    }

    [[nodiscard]] QFileSystemModel* Files() const
    {
        return static_cast<QFileSystemModel*>(sourceModel());
    }

    [[nodiscard]] bool IsRoot(const QModelIndex& index) const
    {
        return index.isValid() && Files()->filePath(mapToSource(index)) == m_root;
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (index.column() == 0 && (role == Qt::DisplayRole || role == Qt::ToolTipRole) &&
            IsRoot(index))
            return role == Qt::DisplayRole ? QStringLiteral("我的下载") : WithSlash(m_root);
        return QSortFilterProxyModel::data(index, role);
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        Qt::ItemFlags result = QSortFilterProxyModel::flags(index);
        if (IsRoot(index))
            result &= ~Qt::ItemIsEditable;
        return result;
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        if (!m_exists)
            return false;
        if (m_root == QStringLiteral("/"))
            return true;
        const QString path = Files()->filePath(Files()->index(row, 0, parent));
        if (path == m_root || path.startsWith(m_root + QLatin1Char('/')))
            return true;
        return path == QStringLiteral("/") || m_root.startsWith(path + QLatin1Char('/'));
    }

private:
    QString m_root;
    bool m_exists = false;
};

TFormDir::TFormDir(QLineEdit* folderBox, QAbstractButton* toggle, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), m_folderBox(folderBox), m_toggle(toggle)
{
    setObjectName(QStringLiteral("FormDir"));
    setAccessibleName(QStringLiteral("下载目录列表"));

    m_tree = new QTreeView(this);
    m_tree->setObjectName(QStringLiteral("DirTree"));
    m_tree->setAccessibleName(QStringLiteral("下载目录"));
    m_tree->setHeaderHidden(true);
    m_tree->setEditTriggers(QAbstractItemView::EditKeyPressed);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->installEventFilter(this);
    m_filter = new TDownRootFilter(this);
    m_filter->setDynamicSortFilter(true);
    m_filter->setSortLocaleAware(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tree);

    m_menu = new QMenu(m_tree);
    m_menu->setObjectName(QStringLiteral("DirMenu"));
    m_menu->setAccessibleName(QStringLiteral("下载目录菜单"));
    QAction* newAction = m_menu->addAction(QStringLiteral("新建"), this, [this] { NewFolder(); });
    QAction* deleteAction =
        m_menu->addAction(QStringLiteral("删除"), this, [this] { DeleteFolder(); });
    m_menu->addAction(QStringLiteral("刷新"), this, &TFormDir::Refresh);
    connect(m_menu, &QMenu::aboutToShow, this, [this, newAction, deleteAction] {
        const QModelIndex node = m_tree->currentIndex();
        newAction->setEnabled(node.isValid() || NodeOf(m_root).isValid());
        deleteAction->setEnabled(node.isValid() && !m_filter->IsRoot(node));
    });
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex node = m_tree->indexAt(at);
        if (node.isValid())
            m_tree->setCurrentIndex(node);
        m_menu->popup(m_tree->viewport()->mapToGlobal(at));
    });
    connect(m_tree, &QTreeView::doubleClicked, this, &QWidget::hide);

    m_tree->setModel(m_filter);
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TFormDir::SelectionChange);
    Reroot();
}

TFormDir::~TFormDir() = default;

void TFormDir::Reroot()
{
    const QString root = CleanFolder(QString::fromStdString(Config.MyDownPath));
    const bool exists = !root.isEmpty() && QFileInfo(root).isDir();
    // A fresh model: the only sure way to have every folder read again.
    auto* model = new QFileSystemModel(this);
    model->setFilter(QDir::Dirs | QDir::NoDotAndDotDot | QDir::CaseSensitive);
    model->setReadOnly(false);
    model->setRootPath(exists ? root : QString());
    QFileSystemModel* old = m_model;
    m_model = model;
    m_root = root;
    m_filter->SetRoot(root, exists);
    m_filter->setSourceModel(model);
    m_filter->sort(0, Qt::AscendingOrder);
    delete old;

    for (int column = 1; column < m_filter->columnCount(); ++column)
        m_tree->hideColumn(column);
    const bool fileSystemRoot = root == QStringLiteral("/");
    QModelIndex top;
    if (exists && !fileSystemRoot)
        top = m_filter->mapFromSource(model->index(QFileInfo(root).path()));
    m_tree->setRootIndex(top);
    const QModelIndex rootNode = NodeOf(root);
    if (rootNode.isValid())
        m_tree->expand(rootNode);
}

QModelIndex TFormDir::NodeOf(const QString& folder) const
{
    const QString clean = CleanFolder(folder);
    if (clean.isEmpty() || !m_model)
        return {};
    const QModelIndex source = m_model->index(clean);
    return source.isValid() ? m_filter->mapFromSource(source) : QModelIndex();
}

QString TFormDir::FolderOf(const QModelIndex& node) const
{
    return node.isValid() ? m_model->filePath(m_filter->mapToSource(node)) : QString();
}

void TFormDir::Refresh()
{
    const QString current = FolderOf(m_tree->currentIndex());
    m_quiet = true;
    Reroot();
    const QModelIndex node = NodeOf(current);
    if (node.isValid())
        m_tree->setCurrentIndex(node);
    m_quiet = false;
}

void TFormDir::Toggle(QWidget* panel)
{
    if (isVisible())
        hide();
    else
        ShowAt(panel);
}

void TFormDir::ShowAt(QWidget* panel)
{
    const QString root = CleanFolder(QString::fromStdString(Config.MyDownPath));
    if (root != m_root || QFileInfo(root).isDir() != NodeOf(root).isValid())
        Reroot();

    const int height = m_tree->fontMetrics().height() * kVisibleRows;
    const QPoint panelTop = panel->mapToGlobal(QPoint(0, 0));
    const QRect area = panel->screen()->availableGeometry();
    int top = panelTop.y() - height - 2;
    if (top < area.top())
        top = panelTop.y() + panel->height() + 2;
    setGeometry(panelTop.x() - 1, top, std::max(panel->width() - 1, 1), height);

    // The folder in the box, when the tree has it, is the selected node to start from.
    m_quiet = true;
    const QModelIndex node = NodeOf(m_folderBox->text());
    if (node.isValid()) {
        m_tree->setCurrentIndex(node);
        m_tree->scrollTo(node);
    } else {
        m_tree->setCurrentIndex({});
    }
    m_quiet = false;
    show();
    m_tree->setFocus(Qt::PopupFocusReason);
}

void TFormDir::SelectionChange()
{
    if (m_quiet || !isVisible())
        return;
    const QString folder = FolderOf(m_tree->currentIndex());
    if (!folder.isEmpty())
        m_folderBox->setText(WithSlash(folder));
}

QString TFormDir::NewFolder()
{
    // Persistent: the tree sorts its nodes again as the new one comes.
    QPersistentModelIndex node = m_tree->currentIndex();
    if (!node.isValid())
        node = NodeOf(m_root);
    if (!node.isValid())
        return {};
    const QString parent = FolderOf(node);
    const QString base = WithSlash(parent) + QStringLiteral("New Folder");
    QString made = base;
    for (int n = 1; QFileInfo::exists(made) || QFileInfo(made).isSymLink(); ++n)
        made = base + QStringLiteral("(%1)").arg(n);
    const QModelIndex source =
        m_model->mkdir(m_filter->mapToSource(node), QFileInfo(made).fileName());
    if (!source.isValid()) {
        QWidget* owner = parentWidget();
        ShowMessage(owner, owner ? owner->windowTitle() : accessibleName(),
                    QStringLiteral("不能创建文件夹：") + made, TPromptIcon::Error);
        return {};
    }
    m_tree->expand(node);
    const QPersistentModelIndex created = m_filter->mapFromSource(source);
    m_tree->setCurrentIndex(created);
    m_tree->scrollTo(created);
    m_tree->edit(created);
    return made;
}

bool TFormDir::DeleteFolder()
{
    const QModelIndex node = m_tree->currentIndex();
    const QString folder = FolderOf(node);
    if (folder.isEmpty() || m_filter->IsRoot(node) || !folder.startsWith(WithSlash(m_root)))
        return false;
    const QPersistentModelIndex parent = node.parent();
    // The question is a window of its own: the list steps aside for it.
    hide();
    QWidget* owner = parentWidget();
    const QString title = owner ? owner->windowTitle() : accessibleName();
    if (!AskYes(owner, title, QStringLiteral("确实要删除文件夹吗？\r\r") + folder))
        return false;
    // Qt keeps the home Trash in the data folder; when that folder is missing it reports
    // success and moves the folder below the working folder instead.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (dataHome.isEmpty() || !QDir().mkpath(dataHome) || !QFile::moveToTrash(folder)) {
        ShowMessage(owner, title, QStringLiteral("不能删除：") + folder, TPromptIcon::Error);
        return false;
    }
    m_quiet = true;
    m_tree->setCurrentIndex(parent);
    m_quiet = false;
    return true;
}

void TFormDir::mousePressEvent(QMouseEvent* event)
{
    // A press outside closes the list. Where the platform then hands the press on to what lies
    // under it, a press on the toggle button would open the list again at once: there the
    // press only closes it.
    const QPoint global = event->globalPosition().toPoint();
    const bool onToggle = m_toggle && m_toggle->isVisible() &&
                          m_toggle->rect().contains(m_toggle->mapFromGlobal(global));
    setAttribute(Qt::WA_NoMouseReplay, onToggle);
    QWidget::mousePressEvent(event);
}

void TFormDir::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    setAttribute(Qt::WA_NoMouseReplay, false);
}

void TFormDir::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_folderBox->isVisible())
        m_folderBox->setFocus(Qt::PopupFocusReason);
}

bool TFormDir::eventFilter(QObject* watched, QEvent* event)
{
    // Not while a folder is being named in place: there the keys belong to the name box.
    if (watched == m_tree && event->type() == QEvent::KeyPress &&
        !m_tree->indexWidget(m_tree->currentIndex())) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            hide();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
