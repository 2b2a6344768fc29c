/*
 * Paints and sizes the progress column of the task lists. paint lets the style draw the item's
 * background, selection, icon and focus with the text removed. It then draws its own groove and
 * fill along the bottom of the text area, with the right-aligned percent text over them. sizeHint
 * measures the item as the style would, with a fixed icon size and at least the width of "100%".
 * MinimumWidth asks sizeHint with an empty index to get a column width.
 */
#include "app/progress_delegate.h"

#include <algorithm>

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

#include "app/task_list_model.h"

namespace {

// Spare width for text drawn at another scale than the metrics were taken at.
constexpr int kSpareWidth = 2;

// Linear blend of the RGB channels from a towards b: share 0 gives a, 1 gives b, and 0.18 gives a
// colour a little way from a. The result is always opaque.
QColor Mix(const QColor& a, const QColor& b, qreal share)
{
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * share),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * share),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * share));
}

// The style of the view drawing the item, or the application style when the option has no widget,
// as with MinimumWidth(nullptr).
const QStyle* StyleOf(const QStyleOptionViewItem& option)
{
    return option.widget ? option.widget->style() : QApplication::style();
}

} // namespace

TProgressDelegate::TProgressDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void TProgressDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const
{
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    // The forced icon size, trimmed text and right alignment make the drawn cell match what
    // sizeHint measured.
    opt.decorationSize = QSize(kIconSide, kIconSide);
    opt.text = opt.text.trimmed();
    opt.displayAlignment = Qt::AlignRight | Qt::AlignVCenter;
    const QWidget* widget = opt.widget;
    const QStyle* style = StyleOf(opt);
    // The whole place right of the icon, not just the text's own box: the bar spans it.
    QStyleOptionViewItem layout(opt);
    // With showDecorationSelected the style's text rectangle spans the whole place right of the
    // icon. The margin keeps the bar and text off the focus frame.
    layout.showDecorationSelected = true;
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect inner = style->subElementRect(QStyle::SE_ItemViewItemText, &layout, widget)
                            .adjusted(margin, 0, -margin, 0);

    // Background, selection, icon and focus as the style draws any item; the text comes last.
    QStyleOptionViewItem frame(opt);
    // Clearing the text and HasDisplay keeps the style from drawing the percent, which is drawn
    // below over the bar.
    frame.text.clear();
    frame.features &= ~QStyleOptionViewItem::HasDisplay;
    style->drawControl(QStyle::CE_ItemViewItem, &frame, painter, widget);

    // Disabled wins over everything; an enabled item uses the normal colours only while its window
    // is active.
    const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (opt.state & QStyle::State_Active) ? QPalette::Normal
                                                                            : QPalette::Inactive;
    const bool selected = opt.state & QStyle::State_Selected;
    const QColor back = opt.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
    const QColor ink =
        opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    // On a selected row the fill takes the highlighted text colour, since the highlight colour
    // would vanish into the selection background.
    const QColor fill = selected ? ink : opt.palette.color(group, QPalette::Highlight);
    const QFontMetrics metrics(opt.font);

    painter->save();
    const QVariant percentData = index.data(TTaskListModel::kPercentRole);
    // -1 when the model gives no percent: no bar is drawn, only the text.
    const int percent = percentData.isValid() ? percentData.toInt() : -1;
    if (percent >= 0 && inner.width() > 0) {
        // A font 18 pixels high gives a 3-pixel bar; small fonts still get 2.
        const int thickness = std::max(2, metrics.height() / 6);
        const QRect groove(inner.left(), inner.bottom() - thickness, inner.width(), thickness);
        painter->fillRect(groove, Mix(back, ink, 0.18));
        // A groove 80 wide at 45 percent fills 36 pixels; values above 100 fill the whole groove.
        const int done = groove.width() * std::min(percent, 100) / 100;
        if (done > 0)
            painter->fillRect(QRect(groove.left(), groove.top(), done, thickness), fill);
    }
    painter->setFont(opt.font);
    painter->setPen(ink);
    // Eliding from the left keeps the end of the text, where the percent sits.
    painter->drawText(inner, Qt::AlignRight | Qt::AlignVCenter,
                      metrics.elidedText(opt.text, Qt::ElideLeft, inner.width()));
    painter->restore();
}

QSize TProgressDelegate::sizeHint(const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const
{
    QStyleOptionViewItem opt(option);
    if (index.isValid())
        initStyleOption(&opt, index);
    const QFontMetrics metrics(opt.font);
    const QString widest = QStringLiteral("100%");
    const QString own = opt.text.trimmed();
    // The wider of the cell's own text and "100%", so the hint never drops below the widest
    // percent.
    opt.text = metrics.horizontalAdvance(own) > metrics.horizontalAdvance(widest) ? own : widest;
    // The icon is counted even when the index has none or is invalid, so every hint leaves room
    // for it.
    opt.features |= QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
    opt.decorationSize = QSize(kIconSide, kIconSide);
    opt.decorationPosition = QStyleOptionViewItem::Left;
    QSize size = StyleOf(opt)->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), opt.widget);
    size.rwidth() += kSpareWidth;
    // At least 16 pixels for the 14-pixel icon and a line of text plus two, whatever the style
    // reports.
    size.setHeight(std::max({size.height(), kIconSide + 2, metrics.height() + 2}));
    return size;
}

int TProgressDelegate::MinimumWidth(const QWidget* view) const
{
    QStyleOptionViewItem opt;
    // Without a view the option keeps its defaults, and StyleOf falls back to the application
    // style.
    if (view) {
        opt.initFrom(view);
        opt.font = view->font();
        opt.widget = view;
    }
    return sizeHint(opt, QModelIndex()).width();
}

#include "moc_progress_delegate.cpp"
