#pragma once

#include <array>

#include <QColor>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include "controls/thread_table.h"

// The ruled table of the selected task's details: nine caption/value pairs in two columns.
// Index 0-3 fill rows 0-3 of the left column, 4-7 rows 0-3 of the right column, and 8 row 4 of
// the left column with its value reaching the right edge.
//
// Geometry, with W the width and row r's top at r x (RowHeight + LineHeight): a caption is
// right-aligned in x = 20 .. 110 (left column) or W/2 .. W/2 + 90 (right column), from row top
// + 3, one RowHeight high; a value is drawn from (114 or W/2 + 94, row top + 3) and clipped to
// that left edge .. W/2 - 2 (left column), .. W (right column and index 8), from row top + 2,
// one RowHeight high.
class TqmTaskTable : public QWidget, public TqmAccessibleItems {
    Q_OBJECT

public:
    static constexpr int kCells = 9;

    explicit TqmTaskTable(QWidget* parent = nullptr);

    // Stores a caption or value and repaints only that cell. Ignored for an index outside 0..8;
    // the current text repaints nothing.
    void SetCaption(int index, const QString& text);
    void SetValue(int index, const QString& text);
    // Empty for an index outside 0..8.
    [[nodiscard]] QString Caption(int index) const;
    [[nodiscard]] QString Value(int index) const;

    // Every setter below ignores the current value, otherwise stores it and repaints.

    // Height of a row (default 14). A value below 1 paints as 14 and is replaced by 14 when
    // the table is painted.
    [[nodiscard]] int RowHeight() const { return m_RowHeight; }
    void SetRowHeight(int value);
    // Pen width of the rules and the gap between rows (default 1); a negative value counts
    // as 0.
    [[nodiscard]] int LineHeight() const { return m_LineHeight; }
    void SetLineHeight(int value);
    // Colour of the rules (default red).
    [[nodiscard]] QColor LineColor() const { return m_LineColor; }
    void SetLineColor(const QColor& value);
    // Alternating row fills, the first filled row taking RowColor1 (default: the palette's
    // base colour, white in the usual palettes).
    [[nodiscard]] QColor RowColor1() const { return m_RowColor1; }
    void SetRowColor1(const QColor& value);
    [[nodiscard]] QColor RowColor2() const { return m_RowColor2; }
    void SetRowColor2(const QColor& value);
    // Draws a rule above the first row and below the last (default true).
    [[nodiscard]] bool Bold() const { return m_Bold; }
    void SetBold(bool value);
    // When set, rows are not filled and the parent shows through (default false).
    [[nodiscard]] bool Transparent() const { return m_Transparent; }
    void SetTransparent(bool value);
    // Pen style of the rules (default solid).
    [[nodiscard]] Qt::PenStyle Style() const { return m_Style; }
    void SetStyle(Qt::PenStyle value);

    // The rectangles a single-cell update repaints, in widget coordinates; empty for an index
    // outside 0..8.
    [[nodiscard]] QRect CaptionRect(int index) const;
    [[nodiscard]] QRect ValueRect(int index) const;

    QSize sizeHint() const override;

    // Item i is cell i, named caption followed by value ("当前速度：1,234").
    int AccessibleItemCount() const override { return kCells; }
    QString AccessibleItemText(int index) const override;
    QRect AccessibleItemRect(int index) const override;

signals:
    void Clicked();
    void DoubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    [[nodiscard]] int PaintRowHeight() const { return m_RowHeight < 1 ? 14 : m_RowHeight; }
    [[nodiscard]] int PaintLineHeight() const { return m_LineHeight < 0 ? 0 : m_LineHeight; }
    [[nodiscard]] int RowTop(int index) const;
    void RequestRepaint();
    void UpdateCell(const QRect& cell, int index);

    int m_RowHeight = 14;
    int m_LineHeight = 1;
    QColor m_LineColor{0xFF, 0x00, 0x00};
    QColor m_RowColor1;
    QColor m_RowColor2;
    bool m_Bold = true;
    bool m_Transparent = false;
    Qt::PenStyle m_Style = Qt::SolidLine;

    std::array<QString, kCells> m_captions;
    std::array<QString, kCells> m_values;
    bool m_painting = false;
};
