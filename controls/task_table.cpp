/*
 * Paints nine caption/value pairs over horizontal rules and alternating row fills, and exposes
 * each pair to screen readers as one list item. Every cell's rectangle is computed from its index,
 * the width and the painted row and line heights, so painting, single-cell repaints and
 * accessibility all share CaptionRect and ValueRect. Setters act only on a changed value and
 * repaint either one cell or the whole widget.
 */
#include "controls/task_table.h"

#include <algorithm>

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>

namespace {

bool ValidIndex(int index)
{
    return index >= 0 && index < TqmTaskTable::kCells;
}

bool RightColumn(int index)
{
    return index >= 4 && index <= 7;
}

// Indices 0-3 and 4-7 both map to rows 0-3, in the left and right column respectively, and 8 maps
// to row 4; for example index 6 gives row 2.
int RowOf(int index)
{
    if (index == 8)
        return 4;
    return RightColumn(index) ? index - 4 : index;
}

}  // namespace

TqmTaskTable::TqmTaskTable(QWidget* parent) : QWidget(parent)
{
    InstallTableAccessibility();
    m_RowColor1 = palette().color(QPalette::Base);
    // Both fills start as the palette's base colour, so rows only alternate visibly once
    // SetRowColor2 is given another colour.
    m_RowColor2 = m_RowColor1;
    resize(50, 50);
}

void TqmTaskTable::RequestRepaint()
{
    // While paintEvent runs m_painting is set, so a property change made during painting does not
    // queue another full paint.
    if (!m_painting)
        update();
}

int TqmTaskTable::RowTop(int index) const
{
    // Uses the painted heights, so a stored RowHeight below 1 still counts as 14; with the
    // defaults 14 and 1, index 8 (row 4) starts at y = 60.
    return RowOf(index) * (PaintRowHeight() + PaintLineHeight());
}

QRect TqmTaskTable::CaptionRect(int index) const
{
    if (!ValidIndex(index))
        return {};
    // At width 400 index 5 spans x = 200 .. 290 and index 1 spans x = 20 .. 110.
    const int left = RightColumn(index) ? width() / 2 : 20;
    return {left, RowTop(index) + 3, 90, PaintRowHeight()};
}

QRect TqmTaskTable::ValueRect(int index) const
{
    if (!ValidIndex(index))
        return {};
    const int w = width();
    // For width 400 and default heights, index 2 spans x = 114 .. 198 from y = 32, index 6 spans x
    // = 294 .. 400, and index 8 spans x = 114 .. 400 from y = 62.
    int left = 114;
    int right = w / 2 - 2;
    if (RightColumn(index)) {
        left = w / 2 + 94;
        right = w;
    } else if (index == 8) {
        right = w;
    }
    // The clamp keeps the width at 0 rather than negative when the widget is narrow, e.g. width
    // 200 gives right = 98 < 114; paintEvent then skips the empty value rectangle.
    return {left, RowTop(index) + 2, std::max(0, right - left), PaintRowHeight()};
}

void TqmTaskTable::UpdateCell(const QRect& cell, int index)
{
    // The screen reader is told about every stored change, even while the widget is hidden; only
    // the repaint depends on visibility.
    NotifyItemChanged(index);
    if (isVisible() && !m_painting)
        update(cell);
}

void TqmTaskTable::SetCaption(int index, const QString& text)
{
    // Storing the same text returns before any repaint or accessibility notification.
    if (!ValidIndex(index) || m_captions[static_cast<size_t>(index)] == text)
        return;
    m_captions[static_cast<size_t>(index)] = text;
    UpdateCell(CaptionRect(index), index);
}

void TqmTaskTable::SetValue(int index, const QString& text)
{
    if (!ValidIndex(index) || m_values[static_cast<size_t>(index)] == text)
        return;
    m_values[static_cast<size_t>(index)] = text;
    UpdateCell(ValueRect(index), index);
}

QString TqmTaskTable::Caption(int index) const
{
    return ValidIndex(index) ? m_captions[static_cast<size_t>(index)] : QString();
}

QString TqmTaskTable::Value(int index) const
{
    return ValidIndex(index) ? m_values[static_cast<size_t>(index)] : QString();
}

void TqmTaskTable::SetRowHeight(int value)
{
    if (value == m_RowHeight)
        return;
    m_RowHeight = value;
    // sizeHint depends on the row and line heights, so layouts are told to ask again.
    updateGeometry();
    RequestRepaint();
}

void TqmTaskTable::SetLineHeight(int value)
{
    if (value == m_LineHeight)
        return;
    m_LineHeight = value;
    updateGeometry();
    RequestRepaint();
}

void TqmTaskTable::SetLineColor(const QColor& value)
{
    if (value == m_LineColor)
        return;
    m_LineColor = value;
    RequestRepaint();
}

void TqmTaskTable::SetRowColor1(const QColor& value)
{
    if (value == m_RowColor1)
        return;
    m_RowColor1 = value;
    RequestRepaint();
}

void TqmTaskTable::SetRowColor2(const QColor& value)
{
    if (value == m_RowColor2)
        return;
    m_RowColor2 = value;
    RequestRepaint();
}

void TqmTaskTable::SetBold(bool value)
{
    if (value == m_Bold)
        return;
    m_Bold = value;
    updateGeometry();
    RequestRepaint();
}

void TqmTaskTable::SetTransparent(bool value)
{
    if (value == m_Transparent)
        return;
    m_Transparent = value;
    RequestRepaint();
}

void TqmTaskTable::SetStyle(Qt::PenStyle value)
{
    if (value == m_Style)
        return;
    m_Style = value;
    RequestRepaint();
}

QSize TqmTaskTable::sizeHint() const
{
    // Five rows, a rule above and below them, and room for the text's 3-pixel drop into the
    // last row's rule.
    const int lineHeight = PaintLineHeight();
    // With the defaults 14 and 1 this is 5 x 15 + 2 + 4 = 81 pixels high.
    return {400, 5 * (PaintRowHeight() + lineHeight) + 2 * lineHeight + 4};
}

QString TqmTaskTable::AccessibleItemText(int index) const
{
    if (!ValidIndex(index))
        return {};
    // Caption and value are joined with no separator between them.
    return m_captions[static_cast<size_t>(index)] + m_values[static_cast<size_t>(index)];
}

QRect TqmTaskTable::AccessibleItemRect(int index) const
{
    if (!ValidIndex(index))
        return {};
    return CaptionRect(index).united(ValueRect(index));
}

void TqmTaskTable::paintEvent(QPaintEvent*)
{
    m_painting = true;
    // A row height below 1 paints as 14 and stays 14 from then on.
    if (m_RowHeight < 1)
        m_RowHeight = 14;
    const int rowHeight = m_RowHeight;
    const int lineHeight = PaintLineHeight();
    const int clientWidth = width();
    const int clientHeight = height();

    QPainter painter(this);
    // Width 0 is Qt's one-pixel cosmetic pen, so a zero line height still shows its rules.
    QPen rulePen(m_LineColor, lineHeight, m_Style, Qt::FlatCap);
    painter.setPen(rulePen);
    const auto rule = [&](int y) { painter.drawLine(0, y, clientWidth, y); };

    // With Bold an extra rule is drawn at y = 0 and the row rules then start one line height
    // lower.
    int y = 0;
    if (m_Bold) {
        rule(0);
        y = lineHeight;
    }
    bool second = false;
    // One rule and one row per step until the bottom edge; with Bold, default heights and height
    // 81, rules fall at 1, 16, 31, 46, 61 and 76, and the loop ends with y = 91.
    while (y < clientHeight) {
        rule(y);
        if (!m_Transparent) {
            // The fill covers the space below the rule; a line height of 15 or more with row
            // height 14 leaves nothing to fill.
            const int fillHeight = rowHeight + 1 - lineHeight;
            if (fillHeight > 0)
                painter.fillRect(0, y + lineHeight, clientWidth, fillHeight,
                                 second ? m_RowColor2 : m_RowColor1);
            second = !second;
        }
        y += rowHeight + lineHeight;
    }
    // The closing rule lies one row height above the loop's final y, at 77 in the example above.
    if (y - rowHeight > 0 && m_Bold)
        rule(y - rowHeight);

    painter.setPen(palette().color(foregroundRole()));
    painter.setFont(font());
    constexpr int kCaptionFlags = Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine;
    constexpr int kValueFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
    for (int i = 0; i < kCells; ++i) {
        const QString& caption = m_captions[static_cast<size_t>(i)];
        if (!caption.isEmpty()) {
            const QRect cell = CaptionRect(i);
            painter.save();
            painter.setClipRect(cell, Qt::IntersectClip);
            painter.drawText(cell, kCaptionFlags, caption);
            painter.restore();
        }
        const QString& value = m_values[static_cast<size_t>(i)];
        if (!value.isEmpty()) {
            const QRect cell = ValueRect(i);
            // Only the value is skipped here; the caption for this index was already drawn above.
            if (cell.isEmpty())
                continue;
            painter.save();
            painter.setClipRect(cell, Qt::IntersectClip);
            // Drawn from one pixel below the clip rectangle's top.
            painter.drawText(QRect(cell.left(), cell.top() + 1, cell.width(), rowHeight),
                             kValueFlags, value);
            painter.restore();
        }
    }
    m_painting = false;
}

void TqmTaskTable::mousePressEvent(QMouseEvent* event)
{
    // Accepting keeps the press from reaching the parent; every press, of any button, emits
    // Clicked.
    event->accept();
    emit Clicked();
}

void TqmTaskTable::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    emit DoubleClicked();
}
