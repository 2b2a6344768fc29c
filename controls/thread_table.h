#pragma once

#include <array>
#include <vector>

#include <QColor>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

// Owner-drawn widgets whose painted texts a screen reader reads as a flat list of lines. The
// accessibility factory installed by InstallTableAccessibility serves every QWidget that also
// derives from this class: the widget is a List whose children are StaticText items, item i named
// AccessibleItemText(i). GUI thread only.
class TqmAccessibleItems {
public:
    [[nodiscard]] virtual int AccessibleItemCount() const = 0;
    // The text a screen reader speaks for item `index`; empty for an index out of range.
    [[nodiscard]] virtual QString AccessibleItemText(int index) const = 0;
    // The item's area in widget coordinates; empty for an index out of range.
    [[nodiscard]] virtual QRect AccessibleItemRect(int index) const = 0;

protected:
    ~TqmAccessibleItems() = default;
    // Tells an active screen reader that item `index` has a new text.
    void NotifyItemChanged(int index);
    // Tells an active screen reader that the number of items changed.
    void NotifyItemsReordered();
};

// Installs the accessibility factory for TqmAccessibleItems widgets. Idempotent; each such
// widget calls it from its constructor.
void InstallTableAccessibility();

// The connection table under the task details: one block per address of the selected task, one
// row per connection inside each block. A block header shows "地址n：" and two cells (the
// block's byte sum and its URL); a row shows "线程n：" and two cells (bytes and status).
//
// Geometry, with B = Threads x RowHeight + SiteHeight and block i from 0: the header line of
// block i is at y = SiteHeight + i x B - RowHeight - 10, with a rule in LineColor at
// y + RowHeight - 2 from x = 27 to the width - 5; row j of block i is at
// y = i x B + SiteHeight + j x RowHeight. Labels start at x = 27, left cells span x = 77 .. 207,
// right cells x = 207 .. width.
//
// "Font height" below is the font's pixel size (its em height, as QFontInfo reports it), the
// measure a form's "12 pixels high" font states; a cell's clip rectangle is one text line high
// (QFontMetrics::height) so that no glyph is cut.
class TqmThreadTable : public QWidget, public TqmAccessibleItems {
    Q_OBJECT

public:
    explicit TqmThreadTable(QWidget* parent = nullptr);

    // Number of address blocks (default 5). Values <= 0 and the current value are ignored;
    // texts whose indices still exist are kept.
    [[nodiscard]] int Sites() const { return m_Sites; }
    void SetSites(int value);
    // Rows per block (default 3); same rules as SetSites.
    [[nodiscard]] int Threads() const { return m_Threads; }
    void SetThreads(int value);
    // Height of a connection row (default font height + 3); taken only when greater than the
    // font height.
    [[nodiscard]] int RowHeight() const { return m_RowHeight; }
    void SetRowHeight(int value);
    // Height of a block header (default font height + 23); taken only when greater than
    // RowHeight.
    [[nodiscard]] int SiteHeight() const { return m_SiteHeight; }
    void SetSiteHeight(int value);
    // Colour of the block label and the block cells (default red).
    [[nodiscard]] QColor SiteColor() const { return m_SiteColor; }
    void SetSiteColor(const QColor& value);
    // Colour of the rule under each block header (default grey 0x808080).
    [[nodiscard]] QColor LineColor() const { return m_LineColor; }
    void SetLineColor(const QColor& value);
    // Image drawn at the left of each block header. An image without an alpha channel is drawn
    // transparently: its bottom-left pixel's colour is the transparent one.
    [[nodiscard]] QPixmap Picture() const { return m_Picture; }
    void SetPicture(const QPixmap& value);
    // When set, the widget keeps its height at B x Sites + 50 (a fixed height); clearing it
    // releases the height.
    [[nodiscard]] bool AutoHeight() const { return m_AutoHeight; }
    void SetAutoHeight(bool value);

    // Stores the text of block cell `column` (0 left, 1 right) and repaints only that cell.
    // Ignored unless 0 <= site < Sites and column is 0 or 1.
    void SetSiteText(int site, int column, const QString& text);
    // Stores the text of row cell `column` and repaints only that cell. Ignored unless
    // 0 <= site < Sites, 0 <= row < Threads and column is 0 or 1.
    void SetThreadText(int site, int row, const QString& text, int column);
    // Empty for indices out of range.
    [[nodiscard]] QString SiteText(int site, int column) const;
    [[nodiscard]] QString ThreadText(int site, int row, int column) const;

    // Cell rectangles in widget coordinates (what a single-cell update repaints); empty for
    // indices out of range.
    [[nodiscard]] QRect SiteCellRect(int site, int column) const;
    [[nodiscard]] QRect ThreadCellRect(int site, int row, int column) const;
    // Height of one block: Threads x RowHeight + SiteHeight.
    [[nodiscard]] int BlockHeight() const { return m_Threads * m_RowHeight + m_SiteHeight; }
    // The y of block `site`'s header line.
    [[nodiscard]] int SiteLineTop(int site) const;
    // The y of row `row` of block `site`.
    [[nodiscard]] int ThreadRowTop(int site, int row) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // One item per block header ("地址1：" and its cells) followed by one per row ("线程1：" and
    // its cells), block by block; non-empty cells are joined with a blank.
    int AccessibleItemCount() const override;
    QString AccessibleItemText(int index) const override;
    QRect AccessibleItemRect(int index) const override;

    static constexpr int kLabelLeft = 27;
    static constexpr int kLeftCellLeft = 77;
    static constexpr int kRightCellLeft = 207;

signals:
    void Clicked();
    void DoubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    using TCells = std::array<QString, 2>;

    [[nodiscard]] int FontHeight() const;
    [[nodiscard]] int CellHeight() const;
    [[nodiscard]] QRect ColumnRect(int column, int top) const;
    void ResizeStore();
    void ApplyAutoHeight();
    void RequestRepaint();
    void UpdateCell(const QRect& cell, int itemIndex);

    int m_Sites = 5;
    int m_Threads = 3;
    int m_RowHeight = 0;
    int m_SiteHeight = 0;
    QColor m_SiteColor{0xFF, 0x00, 0x00};
    QColor m_LineColor{0x80, 0x80, 0x80};
    QPixmap m_Picture;
    bool m_AutoHeight = false;

    std::vector<TCells> m_siteTexts;                 // [site]
    std::vector<std::vector<TCells>> m_threadTexts;  // [site][row]
    bool m_painting = false;
    bool m_heightFixed = false;
};
