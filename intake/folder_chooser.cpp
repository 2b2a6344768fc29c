/*
 * The save-folder chooser dialog and the helpers for its history file. The constructor loads the
 * history, accept adds the chosen folder to it, and done writes it back on every close. A
 * zero-interval single-shot timer, restarted by the model's loading signals, brings the start
 * folder into view once its rows exist. m_revealing keeps those programmatic selections away from
 * the folder box. The first folder the user picks clears m_shown, and no reveal runs after that.
 */
#include "intake/folder_chooser.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "platform/codepage.h"
#include "platform/file_ops.h"
#include "platform/paths.h"
#include "platform/profile_file.h"

namespace {

// Strips every trailing '/' but keeps a lone "/": "/a//" becomes "/a", and "/" stays "/".
std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

QString ToQ(const std::string& text)
{
    return QString::fromStdString(text);
}

// Returns the widget it was given, so a widget can be created and named in one expression.
template <typename TWidget>
TWidget* Named(TWidget* widget, const char* objectName, const QString& accessibleName)
{
    widget->setObjectName(QLatin1String(objectName));
    widget->setAccessibleName(accessibleName);
    return widget;
}

} // namespace

std::string FolderHistoryFile()
{
    return ExeFolder() + "History.txt";
}

std::vector<std::string> LoadFolderHistory(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    // Reads the whole file as raw bytes; each line is converted from the code page only after it
    // is split off.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> history;
    for (const std::string& line : SplitTextLines(bytes)) {
        if (line.empty())
            continue;
        history.push_back(CodePageToUtf8(line));
        // Reading stops once the limit is reached, so only the first ten non-empty lines of a
        // longer file are kept.
        if (history.size() == kFolderHistoryLimit)
            break;
    }
    return history;
}

bool SaveFolderHistory(const std::string& file, const std::vector<std::string>& history)
{
    std::string bytes;
    for (const std::string& folder : history)
        bytes += Utf8ToCodePage(folder) + "\r\n";
    return ReplaceFileDurably(file, bytes, 0644);
}

void AddFolderHistory(std::vector<std::string>& history, const std::string& folder)
{
    // Entries are compared without trailing slashes, but the folder is inserted exactly as given.
    // Example: adding "/b" to ["/a", "/b/"] gives ["/b", "/a"].
    const std::string key = WithoutTrailingSlash(folder);
    std::erase_if(history,
                  [&](const std::string& entry) { return WithoutTrailingSlash(entry) == key; });
    history.insert(history.begin(), folder);
    // Trimming happens after the insert, so an eleventh entry pushes out the oldest one.
    if (history.size() > kFolderHistoryLimit)
        history.resize(kFolderHistoryLimit);
}

TFormPathDialog::TFormPathDialog(QWidget* parent, const std::string& path, bool flag)
    : QDialog(parent), m_history(LoadFolderHistory(FolderHistoryFile()))
{
    // `flag` has no effect here; the cast only marks it as used.
    static_cast<void>(flag);
    setObjectName(QStringLiteral("FormPathDialog"));
    setWindowTitle(QStringLiteral("文件夹"));
    setAccessibleName(windowTitle());
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);

    m_label = Named(new QLabel(QStringLiteral("从下面选择文件夹"), this), "Label",
                    QStringLiteral("从下面选择文件夹"));

    // Folders only, without the dot-folders a file manager hides.
    m_model = new QFileSystemModel(this);
    m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    // Writable, so that mkdir, rmdir and in-place renaming through the model can work.
    m_model->setReadOnly(false);
    m_model->setRootPath(QDir::rootPath());
    m_tree = Named(new QTreeView(this), "ShellTree", QStringLiteral("文件夹树"));
    m_tree->setModel(m_model);
    // Only the name column stays visible.
    for (int column = 1; column < m_model->columnCount(); ++column)
        m_tree->hideColumn(column);
    m_tree->setHeaderHidden(true);
    // In-place renaming starts only from the edit key or from the menu's rename action, never from
    // a click.
    m_tree->setEditTriggers(QAbstractItemView::EditKeyPressed);

    m_treeMenu = Named(new QMenu(m_tree), "TreeMenu", QStringLiteral("文件夹菜单"));
    m_treeMenu->addAction(QStringLiteral("新建"), this, &TFormPathDialog::NewFolder);
    m_treeMenu->addAction(QStringLiteral("删除"), this, &TFormPathDialog::DeleteFolder);
    m_treeMenu->addAction(QStringLiteral("重命名"), this, &TFormPathDialog::RenameFolder);
    m_treeMenu->addAction(QStringLiteral("刷新"), this, &TFormPathDialog::RefreshTree);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // A right click on a node makes it current first, so the menu actions act on it; on empty
        // space the current node stays.
        const QModelIndex index = m_tree->indexAt(at);
        if (index.isValid())
            m_tree->setCurrentIndex(index);
        m_treeMenu->popup(m_tree->viewport()->mapToGlobal(at));
    });

    m_edit = Named(new QLineEdit(this), "Edit", QStringLiteral("文件夹"));
    m_dropButton = Named(new QToolButton(this), "ButtonDrop", QStringLiteral("最近使用的文件夹"));
    m_dropButton->setArrowType(Qt::DownArrow);
    m_dropButton->setToolTip(m_dropButton->accessibleName());

    m_popup = Named(new QListWidget(this), "HistoryList", QStringLiteral("最近使用的文件夹列表"));
    // As a popup window, the history list closes when the user clicks outside it.
    m_popup->setWindowFlags(Qt::Popup);
    m_popup->hide();

    m_newButton = Named(new QPushButton(QStringLiteral("新文件夹"), this), "ButtonNew",
                        QStringLiteral("新文件夹"));
    m_okButton = Named(new QPushButton(QStringLiteral("确定"), this), "ButtonOk",
                       QStringLiteral("确定"));
    m_okButton->setDefault(true);
    m_cancelButton = Named(new QPushButton(QStringLiteral("取消"), this), "ButtonCancel",
                           QStringLiteral("取消"));

    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(m_edit, 1);
    folderRow->addWidget(m_dropButton);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_newButton);
    buttonRow->addStretch(1);
    buttonRow->addWidget(m_okButton);
    buttonRow->addWidget(m_cancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addWidget(m_tree, 1);
    layout->addLayout(folderRow);
    layout->addLayout(buttonRow);
    // The size is in widths of 'M', so it scales with the font.
    const int em = fontMetrics().horizontalAdvance(QLatin1Char('M'));
    resize(em * 28, em * 30);

    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TFormPathDialog::TreeSelectionChange);
    connect(m_dropButton, &QToolButton::clicked, this, &TFormPathDialog::ToggleHistory);
    connect(m_popup, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { HistoryClick(item->text()); });
    connect(m_newButton, &QPushButton::clicked, this, &TFormPathDialog::NewFolder);
    connect(m_okButton, &QPushButton::clicked, this, &TFormPathDialog::accept);
    connect(m_cancelButton, &QPushButton::clicked, this, &TFormPathDialog::reject);

    // The tree falls back to the home folder, but the folder box below keeps `path` exactly as
    // given.
    const std::string shown = DirectoryExists(path) ? path : HomeFolder();
    m_shown = ToQ(WithoutTrailingSlash(shown));
    m_revealTimer = new QTimer(this);
    m_revealTimer->setSingleShot(true);
    // Several model signals in one pass of the event loop restart the same timer, so they lead to
    // a single reveal.
    m_revealTimer->setInterval(0);
    connect(m_revealTimer, &QTimer::timeout, this, &TFormPathDialog::RevealShown);
    const auto later = [this] {
        if (!m_shown.isEmpty())
            m_revealTimer->start();
    };
    connect(m_model, &QFileSystemModel::directoryLoaded, this, later);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, later);
    connect(m_model, &QAbstractItemModel::layoutChanged, this, later);
    // The first try can find no index while the model still lists folders in the background; the
    // signals above retry it.
    RevealShown();
    m_edit->setText(ToQ(path));
    m_edit->setToolTip(m_edit->text());
    connect(m_edit, &QLineEdit::textChanged, m_edit, &QLineEdit::setToolTip);
}

void TFormPathDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The tree has its size now: scroll again.
    if (!m_shown.isEmpty())
        m_revealTimer->start();
}

void TFormPathDialog::RevealShown()
{
    const QModelIndex index = m_model->index(m_shown);
    if (m_shown.isEmpty() || !index.isValid())
        return;
    // Set so that the currentChanged raised by setCurrentIndex neither clears m_shown nor rewrites
    // the folder box.
    m_revealing = true;
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
        m_tree->expand(parent);
    // Selecting only when the index differs avoids an extra currentChanged on every retry.
    if (m_tree->currentIndex() != index)
        m_tree->setCurrentIndex(index);
    m_tree->scrollTo(index, QAbstractItemView::PositionAtCenter);
    m_revealing = false;
}

std::string TFormPathDialog::Path() const
{
    return m_edit->text().toStdString();
}

void TFormPathDialog::Accept(const std::string& path)
{
    m_edit->setText(ToQ(path));
    accept();
}

void TFormPathDialog::ToggleHistory()
{
    if (m_popup->isVisible()) {
        m_popup->hide();
        return;
    }
    m_popup->clear();
    for (const std::string& folder : m_history) {
        auto* item = new QListWidgetItem(ToQ(folder), m_popup);
        item->setToolTip(item->text());
    }
    // Below the folder box, as wide as the box and the button.
    const QPoint topLeft = m_edit->mapToGlobal(QPoint(0, m_edit->height()));
    // The width runs from the left edge of the folder box to the right edge of the button, in
    // screen coordinates.
    const int width = m_dropButton->mapToGlobal(QPoint(m_dropButton->width(), 0)).x() -
                      topLeft.x();
    // An empty history still gets the height of one row, and never less than the folder box's
    // height.
    const int rows = std::max<int>(1, static_cast<int>(m_history.size()));
    const int height =
        m_popup->sizeHintForRow(0) * rows + 2 * m_popup->frameWidth();
    m_popup->setGeometry(topLeft.x(), topLeft.y(), width, std::max(height, m_edit->height()));
    m_popup->show();
}

void TFormPathDialog::HistoryClick(const QString& folder)
{
    m_popup->hide();
    m_edit->setText(folder);
    m_edit->setFocus();
}

void TFormPathDialog::TreeSelectionChange()
{
    // Our own reveal keeps the folder box as it was given.
    if (m_revealing)
        return;
    // A selection made by the user ends the reveals for good.
    m_shown.clear();
    const QModelIndex index = m_tree->currentIndex();
    if (index.isValid())
        m_edit->setText(m_model->filePath(index));
}

void TFormPathDialog::NewFolder()
{
    QModelIndex parent = m_tree->currentIndex();
    if (!parent.isValid())
        return;
    const QString base = QStringLiteral("新建文件夹");
    QString name = base;
    const QDir dir(m_model->filePath(parent));
    // Tries "新建文件夹", then " (2)" and onward; after " (999)" the loop stops with the last name it
    // tried.
    for (int n = 2; dir.exists(name) && n < 1000; ++n)
        name = base + QStringLiteral(" (%1)").arg(n);
    const QModelIndex created = m_model->mkdir(parent, name);
    // When mkdir fails, nothing is selected and no rename is started.
    if (!created.isValid())
        return;
    m_tree->setCurrentIndex(created);
    // Opens the new folder's name for editing right away.
    m_tree->edit(created);
}

// Only an empty folder: a slip in a folder tree must not take downloads with it.
void TFormPathDialog::DeleteFolder()
{
    const QModelIndex index = m_tree->currentIndex();
    // The folder box is cleared only when rmdir reports success.
    if (index.isValid() && m_model->rmdir(index))
        m_edit->clear();
}

void TFormPathDialog::RenameFolder()
{
    const QModelIndex index = m_tree->currentIndex();
    if (index.isValid())
        m_tree->edit(index);
}

void TFormPathDialog::RefreshTree()
{
    // The current folder is taken as a path before the root is reset and looked up again
    // afterwards. Indexes from before the reset are not reused.
    const QString current = m_model->filePath(m_tree->currentIndex());
    m_model->setRootPath(QString());
    m_model->setRootPath(QDir::rootPath());
    if (!current.isEmpty())
        m_tree->setCurrentIndex(m_model->index(current));
}

void TFormPathDialog::accept()
{
    const std::string path = Path();
    // Only a non-empty path naming an existing folder joins the history; OK still closes the
    // dialog with any other text.
    if (!path.empty() && DirectoryExists(path))
        AddFolderHistory(m_history, path);
    QDialog::accept();
}

void TFormPathDialog::done(int result)
{
    // done runs for both OK and Cancel, so the history is written on every close; a failed write
    // is ignored.
    m_popup->hide();
    (void)SaveFolderHistory(FolderHistoryFile(), m_history);
    QDialog::done(result);
}

bool ChooseFolder(QWidget* parent, std::string& path, bool flag)
{
    // The path is written back only when exec returns Accepted.
    TFormPathDialog dialog(parent, path, flag);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    path = dialog.Path();
    return true;
}
