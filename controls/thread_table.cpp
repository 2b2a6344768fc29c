/*
 * Draws the address and connection table from two nested text stores, and serves every widget that
 * also derives from TqmAccessibleItems to screen readers as a flat list of lines. Geometry is
 * derived on demand from Sites, Threads, RowHeight, SiteHeight and the width through SiteLineTop,
 * ThreadRowTop and ColumnRect, which painting, single-cell updates and accessibility rectangles
 * share. A cell maps to item site x (Threads + 1) for a header line and that plus 1 + row for a
 * row. Changing Sites or Threads resizes the stores, refixes an auto height and tells screen
 * readers the list changed.
 */
#include "controls/thread_table.h"

#include <algorithm>
#include <utility>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QBitmap>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>

// ---------------------------------------------------------------------------------------------
// Accessibility: the widget is a List, each painted line a StaticText child created on demand.

namespace {

// Cross-cast from the widget to the interface; null for widgets that do not also derive from
// TqmAccessibleItems.
TqmAccessibleItems* ItemsOf(QWidget* widget)
{
    return dynamic_cast<TqmAccessibleItems*>(widget);
}

// One painted line as a StaticText child. It holds the widget through a QPointer, so once the
// widget is deleted every query sees a null widget and answers as invalid or empty.
class TItemAccessible : public QAccessibleInterface {
public:
    TItemAccessible(QWidget* widget, int index) : m_widget(widget), m_index(index) {}

    bool isValid() const override
    {
        const TqmAccessibleItems* items = Items();
        // Also invalid once the widget's item count drops to or below this index.
        return items && m_index >= 0 && m_index < items->AccessibleItemCount();
    }
    // Having no QObject, the item is registered by id only and is freed by its parent interface's
    // destructor.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override
    {
        return m_widget ? m_widget->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override
    {
        return m_widget ? QAccessible::queryAccessibleInterface(m_widget.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !isValid())
            return {};
        return Items()->AccessibleItemText(m_index);
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect area = Items()->AccessibleItemRect(m_index);
        // AccessibleItemRect is in widget coordinates while the interface reports screen
        // coordinates, so the top-left is mapped through mapToGlobal.
        return {m_widget->mapToGlobal(area.topLeft()), area.size()};
    }
    QAccessible::Role role() const override { return QAccessible::StaticText; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.readOnly = true;
        state.invisible = !m_widget || !m_widget->isVisible();
        return state;
    }

    [[nodiscard]] int Index() const { return m_index; }
    [[nodiscard]] QWidget* Widget() const { return m_widget.data(); }

private:
    [[nodiscard]] TqmAccessibleItems* Items() const
    {
        return m_widget ? ItemsOf(m_widget.data()) : nullptr;
    }

    QPointer<QWidget> m_widget;
    int m_index;
};

// The List interface of the widget. Children are created lazily per index and cached by their
// registered id, so repeated queries for one index return the same interface.
class TItemsAccessible : public QAccessibleWidget {
public:
    explicit TItemsAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::List) {}
    ~TItemsAccessible() override
    {
        // The children are registered without an object, so nothing else frees them.
        for (const QAccessible::Id id : std::as_const(m_children))
            QAccessible::deleteAccessibleInterface(id);
    }
    TItemsAccessible(const TItemsAccessible&) = delete;
    TItemsAccessible& operator=(const TItemsAccessible&) = delete;

    int childCount() const override
    {
        const TqmAccessibleItems* items = ItemsOf(widget());
        return items ? items->AccessibleItemCount() : 0;
    }
    QAccessibleInterface* child(int index) const override
    {
        // The range check comes before the cache lookup, so a cached item whose index lies past a
        // shrunk count is not handed out again.
        if (index < 0 || index >= childCount())
            return nullptr;
        const auto found = m_children.constFind(index);
        if (found != m_children.constEnd())
            return QAccessible::accessibleInterface(found.value());
        auto* item = new TItemAccessible(widget(), index);
        m_children.insert(index, QAccessible::registerAccessibleInterface(item));
        return item;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const auto* item = dynamic_cast<const TItemAccessible*>(child);
        // Only items of this widget that are still valid have an index here.
        if (!item || item->Widget() != widget() || !item->isValid())
            return -1;
        return item->Index();
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        const TqmAccessibleItems* items = ItemsOf(widget());
        if (!items)
            return nullptr;
        // Qt passes screen coordinates; the item rectangles are in widget coordinates. The first
        // item in index order whose rectangle contains the point is returned.
        const QPoint local = widget()->mapFromGlobal(QPoint(x, y));
        for (int i = 0; i < items->AccessibleItemCount(); ++i) {
            if (items->AccessibleItemRect(i).contains(local))
                return child(i);
        }
        return nullptr;
    }

private:
    mutable QHash<int, QAccessible::Id> m_children;
};

QAccessibleInterface* ItemsAccessibleFactory(const QString&, QObject* object)
{
    // Returns null for non-widgets and for widgets without TqmAccessibleItems, so this factory
    // serves only the tables.
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    return ItemsOf(widget) ? new TItemsAccessible(widget) : nullptr;
}

}  // namespace

void InstallTableAccessibility()
{
    // Every table constructor calls this; the static flag makes each call after the first return
    // without installing the factory again.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(&ItemsAccessibleFactory);
}

void TqmAccessibleItems::NotifyItemChanged(int index)
{
    if (!QAccessible::isActive())
        return;
    // Cross-cast to the widget that also derives from this class; an owner that is not a widget
    // sends nothing.
    auto* widget = dynamic_cast<QWidget*>(this);
    if (!widget)
        return;
    QAccessibleEvent event(widget, QAccessible::NameChanged);
    event.setChild(index);
    QAccessible::updateAccessibility(&event);
}

void TqmAccessibleItems::NotifyItemsReordered()
{
    if (!QAccessible::isActive())
        return;
    auto* widget = dynamic_cast<QWidget*>(this);
    if (!widget)
        return;
    // No child is set, as the whole list changed.
    QAccessibleEvent event(widget, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&event);
}

// ---------------------------------------------------------------------------------------------
// TqmThreadTable

namespace {

// Labels count from 1, so site 0 gets the number 1.
QString SiteLabel(int site)
{
    return QStringLiteral("地址%1：").arg(site + 1);
}

QString ThreadLabel(int row)
{
    return QStringLiteral("线程%1：").arg(row + 1);
}

QString JoinLine(const QString& label, const std::array<QString, 2>& cells)
{
    // The label is followed directly by the first non-empty cell and later ones after a single
    // blank; with cells {"", "x"} the result is the label then x.
    QString line = label;
    bool first = true;
    for (const QString& cell : cells) {
        if (cell.isEmpty())
            continue;
        if (!first)
            line += QLatin1Char(' ');
        line += cell;
        first = false;
    }
    return line;
}

}  // namespace

TqmThreadTable::TqmThreadTable(QWidget* parent) : QWidget(parent)
{
    InstallTableAccessibility();
    // Both heights follow the font; a 12-pixel font gives a row height of 15 and a header height
    // of 35.
    m_RowHeight = FontHeight() + 3;
    m_SiteHeight = FontHeight() + 23;
    // Sizes the stores to the default 5 blocks of 3 rows before any text can be set.
    ResizeStore();
}

int TqmThreadTable::FontHeight() const
{
    return QFontInfo(font()).pixelSize();
}

int TqmThreadTable::CellHeight() const
{
    return std::max(FontHeight(), QFontMetrics(font()).height());
}

void TqmThreadTable::RequestRepaint()
{
    if (!m_painting)
        update();
}

void TqmThreadTable::ResizeStore()
{
    // vector::resize keeps the texts whose indices survive and adds empty ones for new indices.
    m_siteTexts.resize(static_cast<size_t>(m_Sites));
    m_threadTexts.resize(static_cast<size_t>(m_Sites));
    for (auto& rows : m_threadTexts)
        rows.resize(static_cast<size_t>(m_Threads));
}

void TqmThreadTable::ApplyAutoHeight()
{
    if (m_AutoHeight) {
        // A fixed height rather than a resize, so that a layout cannot undo it.
        setFixedHeight(BlockHeight() * m_Sites + 50);
        m_heightFixed = true;
    } else if (m_heightFixed) {
        // m_heightFixed makes clearing release only a height this method fixed, leaving height
        // limits alone when AutoHeight was never on.
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
        m_heightFixed = false;
    }
    updateGeometry();
}

void TqmThreadTable::SetSites(int value)
{
    if (value <= 0 || value == m_Sites)
        return;
    m_Sites = value;
    ResizeStore();
    ApplyAutoHeight();
    // The item count changed, so screen readers are told to rebuild the list.
    NotifyItemsReordered();
    RequestRepaint();
}

void TqmThreadTable::SetThreads(int value)
{
    if (value <= 0 || value == m_Threads)
        return;
    m_Threads = value;
    ResizeStore();
    ApplyAutoHeight();
    NotifyItemsReordered();
    RequestRepaint();
}

void TqmThreadTable::SetRowHeight(int value)
{
    // A row must be taller than the font's pixel size; with a 12-pixel font, 12 is ignored and 13
    // is taken.
    if (value <= FontHeight() || value == m_RowHeight)
        return;
    m_RowHeight = value;
    ApplyAutoHeight();
    RequestRepaint();
}

void TqmThreadTable::SetSiteHeight(int value)
{
    if (value <= m_RowHeight || value == m_SiteHeight)
        return;
    m_SiteHeight = value;
    ApplyAutoHeight();
    RequestRepaint();
}

void TqmThreadTable::SetSiteColor(const QColor& value)
{
    if (value == m_SiteColor)
        return;
    m_SiteColor = value;
    RequestRepaint();
}

void TqmThreadTable::SetLineColor(const QColor& value)
{
    if (value == m_LineColor)
        return;
    m_LineColor = value;
    RequestRepaint();
}

void TqmThreadTable::SetPicture(const QPixmap& value)
{
    // Only a change from null to null is skipped; any other pixmap, even the current one, is
    // stored, masked and repainted.
    if (value.isNull() && m_Picture.isNull())
        return;
    m_Picture = value;
    if (!m_Picture.isNull() && !m_Picture.hasAlphaChannel()) {
        const QImage image = m_Picture.toImage();
        // Every pixel of the bottom-left pixel's colour, anywhere in the image, is masked out.
        const QColor key = image.pixelColor(0, image.height() - 1);
        m_Picture.setMask(m_Picture.createMaskFromColor(key, Qt::MaskInColor));
    }
    RequestRepaint();
}

void TqmThreadTable::SetAutoHeight(bool value)
{
    if (value == m_AutoHeight)
        return;
    m_AutoHeight = value;
    ApplyAutoHeight();
    RequestRepaint();
}

int TqmThreadTable::SiteLineTop(int site) const
{
    // With a 12-pixel font (row 15, header 35, 3 rows, block 80), block 0's header is at 35 - 15 -
    // 10 = 10 and block 1's at 90.
    return m_SiteHeight + site * BlockHeight() - m_RowHeight - 10;
}

int TqmThreadTable::ThreadRowTop(int site, int row) const
{
    // In the same example block 0's rows start at 35, 50 and 65, and block 1's at 115, 130 and
    // 145.
    return site * BlockHeight() + m_SiteHeight + row * m_RowHeight;
}

QRect TqmThreadTable::ColumnRect(int column, int top) const
{
    // Column 0 spans 77 .. 207 (130 wide); column 1 runs to the right edge and clamps to width 0
    // when the widget is narrower than 207.
    const int left = column == 0 ? kLeftCellLeft : kRightCellLeft;
    const int right = column == 0 ? kRightCellLeft : width();
    return {left, top, std::max(0, right - left), CellHeight()};
}

QRect TqmThreadTable::SiteCellRect(int site, int column) const
{
    if (site < 0 || site >= m_Sites || (column != 0 && column != 1))
        return {};
    return ColumnRect(column, SiteLineTop(site));
}

QRect TqmThreadTable::ThreadCellRect(int site, int row, int column) const
{
    if (site < 0 || site >= m_Sites || row < 0 || row >= m_Threads || (column != 0 && column != 1))
        return {};
    return ColumnRect(column, ThreadRowTop(site, row));
}

void TqmThreadTable::UpdateCell(const QRect& cell, int itemIndex)
{
    NotifyItemChanged(itemIndex);
    if (isVisible() && !m_painting)
        update(cell);
}

void TqmThreadTable::SetSiteText(int site, int column, const QString& text)
{
    if (site < 0 || site >= m_Sites || (column != 0 && column != 1))
        return;
    QString& stored = m_siteTexts[static_cast<size_t>(site)][static_cast<size_t>(column)];
    if (stored == text)
        return;
    stored = text;
    // Header items come first in each block: with 3 rows, block 1's header is item 4.
    UpdateCell(SiteCellRect(site, column), site * (m_Threads + 1));
}

void TqmThreadTable::SetThreadText(int site, int row, const QString& text, int column)
{
    if (row < 0 || row >= m_Threads || site < 0 || site >= m_Sites || (column != 0 && column != 1))
        return;
    QString& stored = m_threadTexts[static_cast<size_t>(site)][static_cast<size_t>(row)]
                                   [static_cast<size_t>(column)];
    if (stored == text)
        return;
    stored = text;
    // Block 1, row 2 with 3 rows is item 4 + 1 + 2 = 7.
    UpdateCell(ThreadCellRect(site, row, column), site * (m_Threads + 1) + 1 + row);
}

QString TqmThreadTable::SiteText(int site, int column) const
{
    if (site < 0 || site >= m_Sites || (column != 0 && column != 1))
        return {};
    return m_siteTexts[static_cast<size_t>(site)][static_cast<size_t>(column)];
}

QString TqmThreadTable::ThreadText(int site, int row, int column) const
{
    if (site < 0 || site >= m_Sites || row < 0 || row >= m_Threads || (column != 0 && column != 1))
        return {};
    return m_threadTexts[static_cast<size_t>(site)][static_cast<size_t>(row)]
                        [static_cast<size_t>(column)];
}

QSize TqmThreadTable::sizeHint() const
{
    return {400, BlockHeight() * m_Sites + 50};
}

QSize TqmThreadTable::minimumSizeHint() const
{
    // Only an auto height constrains the minimum; otherwise a layout may shrink the widget to any
    // height.
    return {300, m_AutoHeight ? BlockHeight() * m_Sites + 50 : 0};
}

int TqmThreadTable::AccessibleItemCount() const
{
    return m_Sites * (m_Threads + 1);
}

QString TqmThreadTable::AccessibleItemText(int index) const
{
    if (index < 0 || index >= AccessibleItemCount())
        return {};
    const int site = index / (m_Threads + 1);
    const int line = index % (m_Threads + 1);
    if (line == 0)
        return JoinLine(SiteLabel(site), m_siteTexts[static_cast<size_t>(site)]);
    const int row = line - 1;
    return JoinLine(ThreadLabel(row),
                    m_threadTexts[static_cast<size_t>(site)][static_cast<size_t>(row)]);
}

QRect TqmThreadTable::AccessibleItemRect(int index) const
{
    if (index < 0 || index >= AccessibleItemCount())
        return {};
    const int site = index / (m_Threads + 1);
    const int line = index % (m_Threads + 1);
    const int top = line == 0 ? SiteLineTop(site) : ThreadRowTop(site, line - 1);
    return {0, top, width(), line == 0 ? CellHeight() : m_RowHeight};
}

void TqmThreadTable::paintEvent(QPaintEvent* event)
{
    m_painting = true;
    QPainter painter(this);
    const QColor textColor = palette().color(foregroundRole());
    const int clientWidth = width();
    const int block = BlockHeight();
    const int cellHeight = CellHeight();
    const QRect dirty = event->rect();
    constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;

    // The background is painted here, with the palette's window colour, before any block.
    painter.fillRect(rect(), palette().color(QPalette::Window));

    QFont boldFont = font();
    boldFont.setBold(true);
    const auto drawCell = [&](int column, int top, const QString& text) {
        if (text.isEmpty())
            return;
        const QRect cell = ColumnRect(column, top);
        // Texts whose cell misses the repainted area are skipped, so a single-cell update draws
        // only that cell's text.
        if (!cell.intersects(dirty))
            return;
        painter.save();
        painter.setClipRect(cell, Qt::IntersectClip);
        painter.drawText(cell, kTextFlags, text);
        painter.restore();
    };
    const auto drawLabel = [&](int top, const QString& label) {
        // The width stays at least 1 when the widget is narrower than 27 pixels.
        painter.drawText(QRect(kLabelLeft, top, std::max(clientWidth - kLabelLeft, 1), cellHeight),
                         kTextFlags, label);
    };

    for (int i = 0; i < m_Sites; ++i) {
        const int y = SiteLineTop(i);
        // Skip blocks outside the area being repainted: a table of many addresses would
        // otherwise draw every line on each single-cell update.
        const int blockTop = std::min(y, i * block);
        // A block reaches from the smaller of its header line and its block start to one cell
        // height past ThreadRowTop(i, Threads); in the example block 1 covers 80 to 160 plus a
        // cell height.
        const int blockBottom = std::max(y + cellHeight, ThreadRowTop(i, m_Threads) + cellHeight);
        if (blockBottom < dirty.top() || blockTop > dirty.bottom())
            continue;

        if (!m_Picture.isNull())
            painter.drawPixmap(0, y, m_Picture);

        // The rule lies two pixels above the end of the header's first RowHeight: y = 23 for block
        // 0 in the example.
        const int ruleY = y + m_RowHeight - 2;
        painter.setPen(QPen(m_LineColor, 1));
        // The rule ends one pixel before width - 5, as a line drawn "to" a point leaves it out.
        painter.drawLine(kLabelLeft, ruleY, clientWidth - 6, ruleY);

        painter.setFont(boldFont);
        // The site colour stays the pen for the header cells drawn next, not only the label; only
        // the label is bold.
        painter.setPen(m_SiteColor);
        drawLabel(y, SiteLabel(i));
        painter.setFont(font());
        drawCell(0, y, m_siteTexts[static_cast<size_t>(i)][0]);
        drawCell(1, y, m_siteTexts[static_cast<size_t>(i)][1]);

        painter.setPen(textColor);
        for (int j = 0; j < m_Threads; ++j) {
            const int rowY = ThreadRowTop(i, j);
            drawLabel(rowY, ThreadLabel(j));
            const TCells& cells = m_threadTexts[static_cast<size_t>(i)][static_cast<size_t>(j)];
            drawCell(0, rowY, cells[0]);
            drawCell(1, rowY, cells[1]);
        }
    }
    m_painting = false;
}

void TqmThreadTable::mousePressEvent(QMouseEvent* event)
{
    // Accepting keeps the press from the parent. Every press, of any button, emits Clicked, so a
    // double click emits Clicked once before DoubleClicked.
    event->accept();
    emit Clicked();
}

void TqmThreadTable::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    emit DoubleClicked();
}
