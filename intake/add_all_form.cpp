/*
 * A modal dialog that lists a page's harvested links for the user to tick. Open fills a
 * four-column source model with one row per link, storing each row's index into m_links on its
 * name cell. THarvestProxy hides rows whose file name fails the filter and numbers the rows it
 * shows. THarvestListView turns row presses and Space into ticks. ChosenList maps the shown rows
 * back through that index and passes their ticks to ChosenTaskList. Open must run before
 * ChosenList, and the stored indices stay valid only while m_links is not replaced.
 */
#include "intake/add_all_form.h"

#include <QAction>
#include <QComboBox>
#include <QFileIconProvider>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>

// The rows the filter lets through, numbered in the order they are listed.
class THarvestProxy : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    // invalidateFilter makes the proxy run filterAcceptsRow again on every source row; without it
    // the new filter would not apply until the source model changed.
    void SetFilter(const QString& filter)
    {
        m_filter = filter;
        invalidateFilter();
    }

    // The number column is computed from the proxy row rather than stored (Open leaves those
    // source cells empty), so numbering follows what is shown: if the filter passes only source
    // rows 4, 7 and 9, they read 1, 2 and 3.
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (index.isValid() && index.column() == 1) {
            if (role == Qt::DisplayRole)
                return QString::number(index.row() + 1);
            if (role == Qt::TextAlignmentRole)
                return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        }
        return QSortFilterProxyModel::data(index, role);
    }

protected:
    // Only the name column's text decides; the description and address columns never affect the
    // filter.
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override
    {
        const QString name = sourceModel()->index(sourceRow, 0, sourceParent).data().toString();
        return MatchesFilter(name, m_filter);
    }

private:
    QString m_filter;
};

namespace {

// Column 1 has no constant: it is the number column that THarvestProxy::data fills.
constexpr int kColumnName = 0;
constexpr int kColumnDescription = 2;
constexpr int kColumnAddress = 3;
// Where the link's index into the dialog's list of links is kept, on the name column.
constexpr int kLinkRole = Qt::UserRole + 1;

// The delegate's own layout of a cell, so the view can tell a press on the check box (which the
// delegate toggles itself) from a press anywhere else on the row.
class TCheckDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::initStyleOption;
    using QStyledItemDelegate::QStyledItemDelegate;
};

// The report view: a left press on a row, anywhere but on its check box, toggles its tick; so
// does Space on the current row.
class THarvestListView : public QTreeView {
public:
    // The delegate is parented to the view, so the view owns and deletes it.
    explicit THarvestListView(QWidget* parent) : QTreeView(parent)
    {
        m_delegate = new TCheckDelegate(this);
        setItemDelegate(m_delegate);
    }

protected:
    // The toggle runs before the base handler. A press on the check box itself is left to the
    // delegate, so the two never both act on it.
    void mousePressEvent(QMouseEvent* event) override
    {
        ToggleOnPress(event);
        QTreeView::mousePressEvent(event);
    }
    // The press that makes up a double click gets the same handling as a single press.
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        ToggleOnPress(event);
        QTreeView::mouseDoubleClickEvent(event);
    }
    // Only Space with no modifier on a valid current row is consumed. Every other key, Space with
    // a modifier included, goes to the base view.
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier &&
            currentIndex().isValid()) {
            Toggle(currentIndex());
            event->accept();
            return;
        }
        QTreeView::keyPressEvent(event);
    }

private:
    void ToggleOnPress(QMouseEvent* event)
    {
        // position() is in viewport coordinates, which are the same coordinates indexAt and
        // visualRect use.
        const QPoint at = event->position().toPoint();
        const QModelIndex index = indexAt(at);
        if (event->button() == Qt::LeftButton && index.isValid() && !OnCheckBox(index, at))
            Toggle(index);
    }
    // Builds the style option the delegate paints with, so the indicator rectangle tested matches
    // the one drawn. Cells that are not checkable never count as a check-box press; Open makes
    // only the name cell checkable, so presses on the other columns always toggle.
    bool OnCheckBox(const QModelIndex& index, const QPoint& at)
    {
        if (!(index.flags() & Qt::ItemIsUserCheckable))
            return false;
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = visualRect(index);
        // initStyleOption is protected in QStyledItemDelegate; TCheckDelegate's using-declaration
        // makes it callable here.
        m_delegate->initStyleOption(&option, index);
        const QWidget* widget = option.widget ? option.widget : this;
        QStyle* style = widget->style();
        return style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, widget)
            .contains(at);
    }
    void Toggle(const QModelIndex& index)
    {
        // Whatever column was pressed, the tick lives on the name cell. setData goes through the
        // proxy, which forwards it to the source model.
        const QModelIndex name = index.siblingAtColumn(kColumnName);
        const bool ticked = name.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        model()->setData(name, ticked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }

    TCheckDelegate* m_delegate = nullptr;
};

// The desktop's icon for a file of this name's type, found by the name alone.
QIcon IconForName(const QString& name)
{
    // The cache is static and keyed by MIME type name, so all names of one type share one theme
    // lookup across every dialog. MatchExtension judges by the name alone and never reads a file.
    static QHash<QString, QIcon> cache;
    static const QMimeDatabase mimeTypes;
    const QMimeType type = mimeTypes.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    const auto found = cache.constFind(type.name());
    if (found != cache.constEnd())
        return *found;
    // Fallback order: the type's own theme icon, then its generic theme icon, then the platform's
    // plain file icon.
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull())
        icon = QFileIconProvider().icon(QFileIconProvider::File);
    cache.insert(type.name(), icon);
    return icon;
}

QPushButton* MakeButton(QWidget* parent, const char* objectName, const QString& caption,
                        const QString& accessibleName)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(objectName));
    button->setAccessibleName(accessibleName);
    // Only OK answers Enter; Enter in the filter box applies the filter.
    button->setAutoDefault(false);
    return button;
}

// Example: "默认保存目录..." becomes "默认保存目录", and "&Save..." becomes "Save".
QString WithoutEllipsisOrMnemonic(QString text)
{
    text.remove(QLatin1Char('&'));
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text.trimmed();
}

}  // namespace

TAddAllForm::TAddAllForm(QWidget* parent, QAction* defaultPathAction) : QDialog(parent)
{
    setObjectName(QStringLiteral("AddAllForm"));
    setWindowTitle(QStringLiteral("多任务添加"));
    setAccessibleName(windowTitle());
    BuildControls(defaultPathAction);
}

TAddAllForm::~TAddAllForm() = default;

void TAddAllForm::BuildControls(QAction* defaultPathAction)
{
    auto* root = new QVBoxLayout(this);

    // Four columns: name, number, description, address, matching the kColumn constants.
    m_model = new QStandardItemModel(0, 4, this);
    m_model->setHorizontalHeaderLabels({QStringLiteral("文件名"), QStringLiteral("#"),
                                        QStringLiteral("注 释"), QStringLiteral("链 接")});
    // The header is right-aligned to match the number cells that THarvestProxy aligns.
    m_model->setHeaderData(1, Qt::Horizontal,
                           QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter),
                           Qt::TextAlignmentRole);
    m_proxy = new THarvestProxy(this);
    m_proxy->setSourceModel(m_model);

    m_hintLabel = new QLabel(QStringLiteral("单击下面的链接进行选择："), this);
    m_hintLabel->setObjectName(QStringLiteral("HintLabel"));
    m_hintLabel->setAccessibleName(m_hintLabel->text());
    root->addWidget(m_hintLabel);

    UrlListView = new THarvestListView(this);
    UrlListView->setObjectName(QStringLiteral("UrlListView"));
    UrlListView->setAccessibleName(QStringLiteral("链接列表"));
    UrlListView->setModel(m_proxy);
    UrlListView->setRootIsDecorated(false);
    UrlListView->setItemsExpandable(false);
    UrlListView->setUniformRowHeights(true);
    UrlListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    UrlListView->setSelectionMode(QAbstractItemView::SingleSelection);
    UrlListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Sorting stays off so rows keep the harvest order, which ListedLinks and ChosenList report.
    UrlListView->setSortingEnabled(false);
    const int small = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    UrlListView->setIconSize(QSize(small, small));
    QHeaderView* header = UrlListView->header();
    header->setAccessibleName(QStringLiteral("列标题"));
    header->setStretchLastSection(false);
    header->resizeSection(0, 120);
    header->resizeSection(1, 30);
    header->resizeSection(2, 200);
    header->resizeSection(3, 500);
    m_hintLabel->setBuddy(UrlListView);
    root->addWidget(UrlListView, 1);

    auto* bottom = new QHBoxLayout;
    root->addLayout(bottom);

    FilterComboBox = new QComboBox(this);
    FilterComboBox->setObjectName(QStringLiteral("FilterComboBox"));
    FilterComboBox->setAccessibleName(QStringLiteral("过滤条件"));
    FilterComboBox->setEditable(true);
    // NoInsert keeps typed masks out of the drop-down list.
    FilterComboBox->setInsertPolicy(QComboBox::NoInsert);
    // Typed masks stay as typed: no completion from the list.
    FilterComboBox->setCompleter(nullptr);
    FilterComboBox->addItems(HarvestFilters());
    // No item is selected at start, and the prompt is shown as edit text.
    FilterComboBox->setCurrentIndex(-1);
    FilterComboBox->setEditText(QStringLiteral("输入或选择过滤条件"));
    FilterComboBox->lineEdit()->setAccessibleName(QStringLiteral("过滤条件"));
    // The line edit is watched so that Enter can be caught in eventFilter.
    FilterComboBox->lineEdit()->installEventFilter(this);
    FilterComboBox->setMinimumContentsLength(24);
    // activated fires only on a user choice, not on programmatic index changes.
    connect(FilterComboBox, &QComboBox::activated, this, &TAddAllForm::FilterComboBoxSelect);
    bottom->addWidget(FilterComboBox, 1);

    SelectAllButton =
        MakeButton(this, "SelectAllButton", QStringLiteral("全 选"), QStringLiteral("全选"));
    connect(SelectAllButton, &QPushButton::clicked, this, &TAddAllForm::SelectAll);
    SelectReverseButton =
        MakeButton(this, "SelectReverseButton", QStringLiteral("反 选"), QStringLiteral("反选"));
    connect(SelectReverseButton, &QPushButton::clicked, this, &TAddAllForm::SelectReverse);
    ClearSelectButton =
        MakeButton(this, "ClearSelectButton", QStringLiteral("清 除"), QStringLiteral("清除"));
    connect(ClearSelectButton, &QPushButton::clicked, this, &TAddAllForm::ClearSelect);

    const QString pathCaption = QStringLiteral("默认保存目录...");
    DefaultPathButton =
        MakeButton(this, "DefaultPathButton", pathCaption, WithoutEllipsisOrMnemonic(pathCaption));
    if (defaultPathAction != nullptr) {
        // Keeps the button's caption, accessible name and enabled state in step with the action.
        // Because the connection uses the button as its context, it ends when the button is
        // destroyed.
        const auto follow = [this, defaultPathAction] {
            DefaultPathButton->setText(defaultPathAction->text());
            DefaultPathButton->setAccessibleName(
                WithoutEllipsisOrMnemonic(defaultPathAction->text()));
            DefaultPathButton->setEnabled(defaultPathAction->isEnabled());
        };
        follow();
        connect(defaultPathAction, &QAction::changed, DefaultPathButton, follow);
        connect(DefaultPathButton, &QPushButton::clicked, defaultPathAction, &QAction::trigger);
    } else {
        DefaultPathButton->setEnabled(false);
    }

    OkButton = MakeButton(this, "OkButton", QStringLiteral("确 定"), QStringLiteral("确定"));
    // Every button is made with autoDefault off, so OK alone answers Enter, except inside the
    // filter box.
    OkButton->setDefault(true);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    CancelButton =
        MakeButton(this, "CancelButton", QStringLiteral("取 消"), QStringLiteral("取消"));
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

    for (QPushButton* button : {SelectAllButton, SelectReverseButton, ClearSelectButton,
                                DefaultPathButton, OkButton, CancelButton})
        bottom->addWidget(button);

    resize(760, 420);
}

bool TAddAllForm::Open(const QStringList& list)
{
    // An empty list gives an empty referer, and ChosenList then starts with an empty element.
    m_referer = list.isEmpty() ? QString() : list.front();
    m_links = HarvestLinks(list);
    // Clears rows from any earlier Open before the new links are added.
    m_model->removeRows(0, m_model->rowCount());
    for (size_t i = 0; i < m_links.size(); ++i) {
        const THarvestLink& link = m_links[i];
        auto* name = new QStandardItem(IconForName(link.FileName), link.FileName);
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        name->setCheckState(Qt::Unchecked);
        // Row i stores i, its index into m_links; ListedLinks reads it back after filtering.
        name->setData(static_cast<int>(i), kLinkRole);
        auto* number = new QStandardItem;
        auto* description = new QStandardItem(link.Description);
        auto* address = new QStandardItem(link.Address);
        for (QStandardItem* item : {number, description, address})
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        m_model->appendRow({name, number, description, address});
    }
    FillList(QString());
    // The result comes from HarvestLinkCount on the raw list, not from m_links' size.
    return HarvestLinkCount(list) > 0;
}

void TAddAllForm::FillList(const QString& filter)
{
    // Repaints are held off while every row is unticked and the filter is applied, so the view
    // does not redraw once per row.
    UrlListView->setUpdatesEnabled(false);
    // Ticks are cleared on all source rows, hidden ones too, so rows that a new filter reveals
    // start unticked.
    for (int row = 0; row < m_model->rowCount(); ++row)
        m_model->item(row, kColumnName)->setCheckState(Qt::Unchecked);
    m_proxy->SetFilter(filter);
    UrlListView->setUpdatesEnabled(true);
}

void TAddAllForm::SetTicks(const std::function<bool(bool)>& tick)
{
    // Walks proxy rows, so only rows the filter shows change. Hidden rows keep their state, which
    // FillList has already cleared.
    for (int row = 0; row < m_proxy->rowCount(); ++row) {
        const QModelIndex index = m_proxy->index(row, kColumnName);
        const bool ticked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        m_proxy->setData(index, tick(ticked) ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    }
}

void TAddAllForm::SelectAll()
{
    SetTicks([](bool) { return true; });
}

void TAddAllForm::SelectReverse()
{
    SetTicks([](bool ticked) { return !ticked; });
}

void TAddAllForm::ClearSelect()
{
    SetTicks([](bool) { return false; });
}

std::vector<THarvestLink> TAddAllForm::ListedLinks() const
{
    std::vector<THarvestLink> listed;
    for (int row = 0; row < m_proxy->rowCount(); ++row) {
        // The index stored by Open maps a shown row back to its link, in proxy order from top to
        // bottom.
        const int link = m_proxy->index(row, kColumnName).data(kLinkRole).toInt();
        listed.push_back(m_links[static_cast<size_t>(link)]);
    }
    return listed;
}

// Same length and order as ListedLinks; ChosenTaskList pairs the two element by element.
std::vector<bool> TAddAllForm::Ticks() const
{
    std::vector<bool> ticks;
    for (int row = 0; row < m_proxy->rowCount(); ++row)
        ticks.push_back(m_proxy->index(row, kColumnName).data(Qt::CheckStateRole).toInt() ==
                        Qt::Checked);
    return ticks;
}

QStringList TAddAllForm::ChosenList() const
{
    return ChosenTaskList(m_referer, ListedLinks(), Ticks());
}

void TAddAllForm::FilterComboBoxSelect(int index)
{
    // Index 0 and -1 both give an empty filter, which lists every link.
    FillList(index <= 0 ? QString() : FilterComboBox->itemText(index));
}

bool TAddAllForm::eventFilter(QObject* watched, QEvent* event)
{
    // Enter in the filter box filters with the typed text (and does not close the dialog).
    if (watched == FilterComboBox->lineEdit() && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Returning true consumes the key, so the dialog's default OK button does not fire and the
        // dialog stays open.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            FillList(FilterComboBox->currentText());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

bool RunAddAllForm(QWidget* parent, const QStringList& list, QStringList& chosen,
                   const TAddAllHooks& hooks)
{
    // Returns before any dialog is built when the list holds no pair.
    if (HarvestLinkCount(list) == 0)
        return false;
    TAddAllForm form(parent, hooks.DefaultPathAction);
    form.Open(list);
    // Without IsMainShown the saved state is false, and visibility is restored only when both
    // hooks are given.
    const bool mainWasShown = hooks.IsMainShown ? hooks.IsMainShown() : false;
    if (hooks.ShowMain)
        hooks.ShowMain(false);
    // Modal before it shows: exec on a dialog already visible would not make it modal.
    form.setWindowModality(Qt::ApplicationModal);
    // show, raise and activateWindow bring the dialog to the front before exec starts its event
    // loop.
    form.show();
    form.raise();
    form.activateWindow();
    const bool ok = form.exec() == QDialog::Accepted;
    if (hooks.IsMainShown && hooks.ShowMain)
        hooks.ShowMain(mainWasShown);
    // chosen is written only on OK; on Cancel the caller's list stays as it was.
    if (ok)
        chosen = form.ChosenList();
    return ok;
}
