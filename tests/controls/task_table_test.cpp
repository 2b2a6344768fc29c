/*
 * Tests TqmTaskTable, a widget that paints caption and value cells in rows divided by coloured
 * rules, by rendering it with grab() and reading pixels. As the pixel checks show, cells 0 to 3
 * fill the left half and 4 to 7 the right half of rows 0 to 3, and cell 8 spans row 4 alone.
 * Geometry assumes rows 15 pixels apart (row height 14 plus a 1-pixel rule) on the 400 by 200
 * widget that SetUp sizes with a fixed 12-pixel font. An event filter records paint rectangles to
 * check which setters repaint and how much, and the accessible interface is checked to expose each
 * caption joined with its value.
 */
#include "controls/task_table.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPaintEvent>
#include <QTest>

#include "tests/qt_support/scripted_prompter.h"

namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 200;
// kRed is the default LineColor and kWhite the expected fill, so pixel checks compare against
// these exact values.
const QColor kRed(0xFF, 0x00, 0x00);
const QColor kWhite(0xFF, 0xFF, 0xFF);

// Counts paint events and keeps the rectangle of each.
class TPaintCounter : public QObject {
public:
    // Returning false lets the table still handle and paint the event.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            Rects.push_back(static_cast<QPaintEvent*>(event)->rect());
        return false;
    }
    std::vector<QRect> Rects;
};

class TaskTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fixed font and pixel size keep text widths, and so the ink positions checked below,
        // stable.
        QFont font(QStringLiteral("WenQuanYi Micro Hei"));
        font.setPixelSize(12);
        table.setFont(font);
        table.resize(kWidth, kHeight);
    }

    // grab() paints without showing the widget; RGB32 drops alpha so pixelColor compares plainly
    // with opaque colours.
    QImage Render() { return table.grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // The band of row r that holds only fill and text: between its rules.
    static int BandTop(int row) { return row * 15 + 2; }
    // Inclusive bottom: row 0 spans y 2 to 15, between the bold rules at 1 and 16.
    static int BandBottom(int row) { return row * 15 + 15; }

    // Whether any pixel of columns [left, right) in row r's band differs from the fill.
    static bool Ink(const QImage& image, int row, int left, int right)
    {
        // y runs up to and including BandBottom, while x stops before right.
        for (int y = BandTop(row); y <= BandBottom(row); ++y) {
            for (int x = left; x < right; ++x) {
                if (image.pixelColor(x, y) != kWhite)
                    return true;
            }
        }
        return false;
    }
    // The rightmost column with ink in row r's band, or -1.
    static int RightmostInk(const QImage& image, int row)
    {
        // Scans one-pixel columns from the right, so the first hit is the end of the rightmost
        // text in that band.
        for (int x = image.width() - 1; x >= 0; --x) {
            if (Ink(image, row, x, x + 1))
                return x;
        }
        return -1;
    }

    // Members initialise in declaration order, so the application exists before the table is
    // constructed.
    QApplication& m_app = TestApp();  // before the table
    TqmTaskTable table;
};

TEST_F(TaskTableTest, DefaultsAndStartSize)
{
    // A separate table not resized by SetUp, so the default start size of 50 by 50 is seen.
    TqmTaskTable fresh;
    EXPECT_EQ(fresh.size(), QSize(50, 50));
    EXPECT_EQ(fresh.RowHeight(), 14);
    EXPECT_EQ(fresh.LineHeight(), 1);
    EXPECT_EQ(fresh.LineColor(), kRed);
    EXPECT_EQ(fresh.RowColor1(), fresh.RowColor2());
    EXPECT_TRUE(fresh.Bold());
    EXPECT_FALSE(fresh.Transparent());
    EXPECT_EQ(fresh.Style(), Qt::SolidLine);
    for (int i = 0; i < TqmTaskTable::kCells; ++i) {
        EXPECT_TRUE(fresh.Caption(i).isEmpty());
        EXPECT_TRUE(fresh.Value(i).isEmpty());
    }
    // Indices outside 0 to kCells - 1 are ignored by the setters and read back empty.
    fresh.SetCaption(9, QStringLiteral("x"));
    fresh.SetValue(-1, QStringLiteral("x"));
    EXPECT_TRUE(fresh.Caption(9).isEmpty());
    EXPECT_TRUE(fresh.Value(-1).isEmpty());
}

TEST_F(TaskTableTest, BoldRulesSitAtTheTopBetweenRowsAndBelowTheLast)
{
    const QImage image = Render();
    // Bold mode draws a rule at the very top, y 0.
    EXPECT_EQ(image.pixelColor(200, 0), kRed);
    // With the top rule the row rules start one line lower: 1, 16, 31, ...
    int y = 1;
    // Steps by row height plus line height, 14 + 1.
    for (; y < kHeight; y += 15) {
        SCOPED_TRACE(y);
        EXPECT_EQ(image.pixelColor(0, y), kRed);
        EXPECT_EQ(image.pixelColor(kWidth - 1, y), kRed);
        if (y + 15 < kHeight) {
            EXPECT_EQ(image.pixelColor(200, y + 1), kWhite);
            EXPECT_EQ(image.pixelColor(200, y + 14), kWhite);
        }
    }
    // The closing rule: one row height above the first y past the bottom.
    EXPECT_EQ(image.pixelColor(200, y - 14), kRed);
}

TEST_F(TaskTableTest, PlainRulesStartAtZeroWithoutAClosingRule)
{
    // Without bold, rules fall at 0, 15, ..., 195.
    table.SetBold(false);
    const QImage image = Render();
    for (int y = 0; y < kHeight; y += 15) {
        SCOPED_TRACE(y);
        EXPECT_EQ(image.pixelColor(200, y), kRed);
        EXPECT_EQ(image.pixelColor(200, y + 1), kWhite);
    }
    EXPECT_EQ(image.pixelColor(200, 196), kWhite);  // no closing rule at 210 - 14
}

TEST_F(TaskTableTest, CaptionsAreRightAlignedBefore110AndInTheRightHalf)
{
    table.SetCaption(0, QStringLiteral("ABCDEFGH"));
    table.SetCaption(1, QStringLiteral("平均速度："));
    table.SetCaption(5, QStringLiteral("ABCDEFGH"));
    const QImage image = Render();
    // Caption 0 ends just before x 110 and nothing is drawn left of 20, so captions are
    // right-aligned in a box ending at 110.
    const int end0 = RightmostInk(image, 0);
    EXPECT_LT(end0, 110);
    EXPECT_GT(end0, 104);
    EXPECT_FALSE(Ink(image, 0, 0, 20));
    EXPECT_TRUE(Ink(image, 1, 20, 110));
    // Row 1 holds caption 1 on the left and caption 5 on the right, so its rightmost ink belongs
    // to caption 5, which ends just before W/2 + 90.
    const int end5 = RightmostInk(image, 1);
    EXPECT_LT(end5, kWidth / 2 + 90);
    EXPECT_GT(end5, kWidth / 2 + 84);
    EXPECT_TRUE(Ink(image, 1, kWidth / 2, kWidth / 2 + 90));
    EXPECT_FALSE(Ink(image, 1, 110, kWidth / 2));
}

TEST_F(TaskTableTest, LongValuesAreClippedAtTheMiddleOrAtTheRightEdge)
{
    // One hundred digits, far wider than any value cell.
    const QString longText = QStringLiteral("1234567890").repeated(10);
    table.SetValue(3, longText);
    table.SetValue(8, longText);
    table.SetValue(7, QStringLiteral("77"));
    const QImage image = Render();
    // Index 3: from 114 up to W/2 - 2, nothing between there and the right value at W/2 + 94.
    EXPECT_FALSE(Ink(image, 3, 0, 114));
    // Values begin at x 114, four pixels after the caption box.
    EXPECT_TRUE(Ink(image, 3, 114, 120));
    EXPECT_TRUE(Ink(image, 3, kWidth / 2 - 12, kWidth / 2 - 2));
    EXPECT_FALSE(Ink(image, 3, kWidth / 2 - 2, kWidth / 2 + 94));
    EXPECT_TRUE(Ink(image, 3, kWidth / 2 + 94, kWidth / 2 + 110));
    // Index 8 runs on to the right edge.
    EXPECT_TRUE(Ink(image, 4, kWidth - 8, kWidth));
    // Cell 8 has no right-hand neighbour, so its value also covers the gap where cell 3 was
    // clipped.
    EXPECT_TRUE(Ink(image, 4, kWidth / 2 - 2, kWidth / 2 + 94));
}

TEST_F(TaskTableTest, RowHeightZeroPaintsAsFourteenAndBecomesFourteen)
{
    const QImage normal = Render();
    // Zero reads back unchanged until a paint, which draws with 14 and stores 14, so both renders
    // match.
    table.SetRowHeight(0);
    EXPECT_EQ(table.RowHeight(), 0);
    const QImage zero = Render();
    EXPECT_EQ(table.RowHeight(), 14);
    EXPECT_EQ(zero, normal);
}

TEST_F(TaskTableTest, RowColoursAlternateAndEqualColoursGiveOneFill)
{
    const QColor green(0x00, 0xC0, 0x00);
    const QColor blue(0x00, 0x00, 0xC0);
    table.SetRowColor1(green);
    table.SetRowColor2(blue);
    QImage image = Render();
    // y 8, 23 and 38 fall inside rows 0, 1 and 2, which alternate the two colours.
    EXPECT_EQ(image.pixelColor(5, 8), green);
    EXPECT_EQ(image.pixelColor(5, 23), blue);
    EXPECT_EQ(image.pixelColor(5, 38), green);

    // With equal colours, every pixel down column 5 is either the fill or a rule.
    table.SetRowColor2(green);
    image = Render();
    for (int y = 0; y < kHeight; ++y) {
        const QColor colour = image.pixelColor(5, y);
        EXPECT_TRUE(colour == green || colour == kRed) << y;
    }

    // Transparent, with the widget's own background fill also off, the row fill is not painted at
    // all.
    table.SetTransparent(true);
    table.setAutoFillBackground(false);
    image = Render();
    EXPECT_NE(image.pixelColor(5, 8), green);
}

TEST_F(TaskTableTest, SettersRepaintOnChangeAndCellsRepaintOnlyThemselves)
{
    // Content is set and the table shown before the filter goes in, so exposure paints are not
    // counted.
    table.SetCaption(0, QStringLiteral("当前速度："));
    table.SetValue(0, QStringLiteral("1,234"));
    table.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
    QApplication::processEvents();
    TPaintCounter counter;
    table.installEventFilter(&counter);

    // Each setter gets its current value; none may schedule a paint.
    table.SetRowHeight(14);
    table.SetLineHeight(1);
    table.SetLineColor(kRed);
    table.SetRowColor1(table.RowColor1());
    table.SetRowColor2(table.RowColor2());
    table.SetBold(true);
    table.SetTransparent(false);
    table.SetStyle(Qt::SolidLine);
    table.SetCaption(0, QStringLiteral("当前速度："));
    table.SetValue(0, QStringLiteral("1,234"));
    QApplication::processEvents();
    EXPECT_TRUE(counter.Rects.empty());

    table.SetValue(5, QStringLiteral("00:00:01"));
    QApplication::processEvents();
    ASSERT_EQ(counter.Rects.size(), 1U);
    EXPECT_EQ(counter.Rects[0], table.ValueRect(5));
    // Worked out: x = 200 + 94 = 294, y = 15 + 2 = 17, width = 400 - 294 = 106, height = 14.
    EXPECT_EQ(table.ValueRect(5), QRect(kWidth / 2 + 94, 15 + 2, kWidth - kWidth / 2 - 94, 14));

    counter.Rects.clear();
    table.SetCaption(8, QStringLiteral("保存文件："));
    QApplication::processEvents();
    ASSERT_EQ(counter.Rects.size(), 1U);
    // A caption repaints only its own box: x 20, width 90, ending at 110.
    EXPECT_EQ(counter.Rects[0], QRect(20, 4 * 15 + 3, 90, 14));

    counter.Rects.clear();
    table.SetStyle(Qt::DashLine);
    QApplication::processEvents();
    ASSERT_EQ(counter.Rects.size(), 1U);
    // A line style change repaints the whole widget, since every rule changes.
    EXPECT_EQ(counter.Rects[0], table.rect());
    table.removeEventFilter(&counter);
    table.hide();
}

TEST_F(TaskTableTest, ScreenReadersReadCaptionAndValue)
{
    table.SetCaption(0, QStringLiteral("当前速度："));
    table.SetValue(0, QStringLiteral("1,234"));
    table.SetCaption(8, QStringLiteral("保存文件："));
    table.SetValue(8, QStringLiteral("下载/a.zip"));
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&table);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::List);
    ASSERT_EQ(iface->childCount(), 9);
    QAccessibleInterface* first = iface->child(0);
    ASSERT_NE(first, nullptr);
    // Name joins caption and value with no separator.
    EXPECT_EQ(first->text(QAccessible::Name), QStringLiteral("当前速度：1,234"));
    // child() returns the same interface object on each call, and it links back to its parent.
    EXPECT_EQ(iface->child(0), first);
    EXPECT_EQ(iface->indexOfChild(first), 0);
    EXPECT_EQ(first->parent(), iface);
    EXPECT_EQ(iface->child(8)->text(QAccessible::Name), QStringLiteral("保存文件：下载/a.zip"));
    EXPECT_EQ(iface->child(9), nullptr);
    EXPECT_EQ(iface->child(-1), nullptr);

    table.SetValue(0, QStringLiteral("2,000"));
    // Name is computed when read, so an interface already held sees the new value.
    EXPECT_EQ(first->text(QAccessible::Name), QStringLiteral("当前速度：2,000"));
}

}  // namespace
