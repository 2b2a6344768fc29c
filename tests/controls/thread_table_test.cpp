/*
 * Tests TqmThreadTable, a widget that paints one block per site: a header line for the site, then
 * one row per thread, each line split into two text cells. A subclass records the rectangle of
 * every paint event, so tests can check which area a setter repaints. SetUp sets a 12-pixel
 * application font before creating the table, which fixes the defaults derived from the font
 * height. MainWindowSettings applies one site, three threads, fixed heights and automatic height,
 * and the geometry tests compute positions from those numbers. Pixel checks render through grab()
 * and compare against the palette's window colour.
 */
#include "controls/thread_table.h"

#include <gtest/gtest.h>

#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPaintEvent>
#include <QTest>

#include "tests/qt_support/scripted_prompter.h"

namespace {

constexpr int kWidth = 400;
const QColor kRed(0xFF, 0x00, 0x00);
const QColor kBlue(0x00, 0x00, 0xFF);

// A 12-pixel font gives the font-based defaults: RowHeight 12 + 3 and SiteHeight 12 + 23.
QFont TestFont()
{
    QFont font(QStringLiteral("WenQuanYi Micro Hei"));
    font.setPixelSize(12);
    return font;
}

// Keeps the rectangle of every paint it receives.
class TRecordingThreadTable : public TqmThreadTable {
public:
    std::vector<QRect> Painted;

protected:
    // Records the rectangle first, then paints as usual, so renders are unchanged.
    void paintEvent(QPaintEvent* event) override
    {
        Painted.push_back(event->rect());
        TqmThreadTable::paintEvent(event);
    }
};

class ThreadTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        // Set before the table exists, so the table takes this font from construction.
        QApplication::setFont(TestFont());
        table = std::make_unique<TRecordingThreadTable>();
        table->resize(kWidth, 200);
    }
    void TearDown() override { table.reset(); }

    // The main window's settings.
    void MainWindowSettings()
    {
        table->SetSites(1);
        table->SetThreads(3);
        table->SetLineColor(kRed);
        table->SetSiteColor(kBlue);
        table->SetSiteHeight(34);
        table->SetRowHeight(14);
        table->SetAutoHeight(true);
    }

    QImage Render() { return table->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // The colour that unpainted areas show in a grab; Ink compares against it.
    QColor Background() const { return table->palette().color(QPalette::Window); }

    // Whether a pixel of [left, right) x [top, bottom] differs from the background.
    bool Ink(const QImage& image, int left, int right, int top, int bottom) const
    {
        for (int y = top; y <= bottom; ++y) {
            for (int x = left; x < right; ++x) {
                if (image.pixelColor(x, y) != Background())
                    return true;
            }
        }
        return false;
    }

    std::unique_ptr<TRecordingThreadTable> table;
};

TEST_F(ThreadTableTest, DefaultsFollowTheFont)
{
    EXPECT_EQ(table->Sites(), 5);
    EXPECT_EQ(table->Threads(), 3);
    EXPECT_EQ(table->RowHeight(), 12 + 3);
    EXPECT_EQ(table->SiteHeight(), 12 + 23);
    EXPECT_EQ(table->SiteColor(), kRed);
    EXPECT_EQ(table->LineColor(), QColor(0x80, 0x80, 0x80));
    EXPECT_TRUE(table->Picture().isNull());
    EXPECT_FALSE(table->AutoHeight());
    EXPECT_GE(table->minimumSizeHint().width(), 300);
}

TEST_F(ThreadTableTest, SetterRules)
{
    // Zero or negative counts are refused and the previous values remain.
    table->SetSites(0);
    table->SetSites(-2);
    table->SetThreads(0);
    EXPECT_EQ(table->Sites(), 5);
    EXPECT_EQ(table->Threads(), 3);

    // A row height not above the font height falls back to the default 15; 13 is accepted.
    table->SetRowHeight(12);  // the font height
    EXPECT_EQ(table->RowHeight(), 15);
    table->SetRowHeight(13);
    EXPECT_EQ(table->RowHeight(), 13);
    // A site height not above RowHeight falls back to the default 35; 14 is accepted.
    table->SetSiteHeight(13);  // equal to RowHeight
    EXPECT_EQ(table->SiteHeight(), 35);
    table->SetSiteHeight(14);
    EXPECT_EQ(table->SiteHeight(), 14);
}

TEST_F(ThreadTableTest, ResizingKeepsTheTextsThatStillExist)
{
    table->SetThreads(5);
    for (int row = 0; row < 5; ++row) {
        table->SetThreadText(1, row, QStringLiteral("L%1").arg(row), 0);
        table->SetThreadText(1, row, QStringLiteral("R%1").arg(row), 1);
    }
    table->SetSiteText(4, 1, QStringLiteral("http://e/"));
    // Shrinking keeps the texts of rows that remain; dropped rows lose theirs, so growing again
    // gives empty rows.
    table->SetThreads(3);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(table->ThreadText(1, row, 0), QStringLiteral("L%1").arg(row));
        EXPECT_EQ(table->ThreadText(1, row, 1), QStringLiteral("R%1").arg(row));
    }
    EXPECT_TRUE(table->ThreadText(1, 3, 0).isEmpty());
    table->SetThreads(5);
    EXPECT_TRUE(table->ThreadText(1, 3, 0).isEmpty());

    // Sites behave the same, and shrinking sites leaves the thread texts of the sites that remain
    // untouched.
    table->SetSites(2);
    table->SetSites(5);
    EXPECT_TRUE(table->SiteText(4, 1).isEmpty());
    EXPECT_EQ(table->ThreadText(1, 2, 1), QStringLiteral("R2"));
}

TEST_F(ThreadTableTest, OutOfRangeCellsAreIgnored)
{
    // Row 3 beyond three threads, site 5 beyond five sites, column 2, and site -1 are all ignored.
    table->SetThreadText(0, 3, QStringLiteral("x"), 0);
    table->SetThreadText(5, 0, QStringLiteral("x"), 0);
    table->SetThreadText(0, 0, QStringLiteral("x"), 2);
    table->SetSiteText(-1, 0, QStringLiteral("x"));
    table->SetSiteText(0, 2, QStringLiteral("x"));
    EXPECT_TRUE(table->ThreadText(0, 0, 0).isEmpty());
    EXPECT_TRUE(table->ThreadText(0, 3, 0).isEmpty());
    EXPECT_TRUE(table->SiteText(0, 0).isEmpty());
    // An out-of-range cell has a null rectangle.
    EXPECT_TRUE(table->SiteCellRect(0, 2).isNull());
}

TEST_F(ThreadTableTest, MainWindowGeometry)
{
    MainWindowSettings();
    // With auto height: (threads x RowHeight + SiteHeight) per site plus 50, here (42 + 34) + 50 =
    // 126.
    EXPECT_EQ(table->height(), (3 * 14 + 34) * 1 + 50);
    EXPECT_EQ(table->width(), kWidth);
    // The site line sits 10 below the block top, and thread rows start SiteHeight below it, 14
    // apart: row 2 at 34 + 28 = 62.
    EXPECT_EQ(table->SiteLineTop(0), 10);
    EXPECT_EQ(table->ThreadRowTop(0, 0), 34);
    EXPECT_EQ(table->ThreadRowTop(0, 2), 62);
    // The two columns split at x 207: the first spans 77 to 206, the second runs to the right
    // edge.
    EXPECT_EQ(table->SiteCellRect(0, 0).left(), 77);
    EXPECT_EQ(table->SiteCellRect(0, 0).right(), 206);
    EXPECT_EQ(table->SiteCellRect(0, 1).left(), 207);
    EXPECT_EQ(table->SiteCellRect(0, 1).right(), kWidth - 1);

    const QImage image = Render();
    ASSERT_EQ(image.height(), 126);
    // The header rule: LineColor from x = 27 to width - 6 at y = 10 + 14 - 2.
    EXPECT_EQ(image.pixelColor(27, 22), kRed);
    EXPECT_EQ(image.pixelColor(kWidth - 6, 22), kRed);
    // The rule is one pixel thick and stops exactly at x 27 and width - 6.
    EXPECT_NE(image.pixelColor(26, 22), kRed);
    EXPECT_NE(image.pixelColor(kWidth - 5, 22), kRed);
    EXPECT_NE(image.pixelColor(200, 21), kRed);
    EXPECT_NE(image.pixelColor(200, 23), kRed);
    // The block label in SiteColor at (27, 10); nothing left of x = 27.
    int blue = 0;
    for (int y = 10; y < 22; ++y) {
        for (int x = 27; x < 77; ++x) {
            if (image.pixelColor(x, y) == kBlue)
                ++blue;
        }
    }
    // More than ten pixels of exactly the site colour show that a label was drawn there in that
    // colour.
    EXPECT_GT(blue, 10);
    EXPECT_FALSE(Ink(image, 0, 27, 0, 125));
    // A row label on each row, nothing in the empty cells.
    for (int row = 0; row < 3; ++row) {
        const int top = 34 + row * 14;
        // Each row label lies between x 27 and 77, and the empty cells stay background.
        EXPECT_TRUE(Ink(image, 27, 77, top, top + 11)) << row;
        EXPECT_FALSE(Ink(image, 77, kWidth, top, top + 13)) << row;
    }
    // Below the last row (34 + 3 x 14 = 76) nothing is drawn.
    EXPECT_FALSE(Ink(image, 0, kWidth, 80, 125));
}

TEST_F(ThreadTableTest, TwoByThreeAndThreeByFiftyLayouts)
{
    MainWindowSettings();
    table->SetSites(2);
    // Two blocks of 76 plus 50: 202.
    EXPECT_EQ(table->height(), 2 * 76 + 50);
    // Block 1 starts at 76, so its site line is at 86; 34 + 76 - 14 - 10 is the same number.
    EXPECT_EQ(table->SiteLineTop(1), 34 + 76 - 14 - 10);
    EXPECT_EQ(table->ThreadRowTop(1, 0), 76 + 34);
    EXPECT_EQ(table->ThreadRowTop(1, 2), 76 + 34 + 28);
    QImage image = Render();
    EXPECT_EQ(image.pixelColor(100, 22), kRed);
    // The second block's rule is 12 below its site line, at 98.
    EXPECT_EQ(image.pixelColor(100, 86 + 12), kRed);

    table->SetSites(3);
    table->SetThreads(50);
    // 50 x 14 + 34 = 734 per block, so the height becomes 3 x 734 + 50 = 2252.
    const int block = 50 * 14 + 34;
    EXPECT_EQ(table->BlockHeight(), block);
    EXPECT_EQ(table->height(), 3 * block + 50);
    EXPECT_EQ(table->SiteLineTop(2), 34 + 2 * block - 24);
    EXPECT_EQ(table->ThreadRowTop(2, 49), 2 * block + 34 + 49 * 14);
    image = Render();
    // The third block's rule, far below the starting height of 200, is painted because the widget
    // grew.
    EXPECT_EQ(image.pixelColor(100, table->SiteLineTop(2) + 12), kRed);

    // With auto height off, resize() is obeyed.
    table->SetAutoHeight(false);
    table->resize(kWidth, 100);
    EXPECT_EQ(table->height(), 100);
}

TEST_F(ThreadTableTest, CellTextIsClippedToItsColumn)
{
    MainWindowSettings();
    table->SetThreadText(0, 0, QStringLiteral("8").repeated(60), 0);
    table->SetSiteText(0, 1,
                       QStringLiteral("http://example.com/") + QStringLiteral("x").repeated(80));
    const QImage image = Render();
    // Sixty eights overflow column 0 of the row: ink reaches the column's end at 206 and stops
    // there.
    EXPECT_TRUE(Ink(image, 77, 90, 34, 47));
    EXPECT_TRUE(Ink(image, 195, 207, 34, 47));
    EXPECT_FALSE(Ink(image, 207, kWidth, 34, 47));
    // The block's URL runs to the right edge, in SiteColor.
    bool blueAtEdge = false;
    for (int y = 10; y < 22; ++y) {
        for (int x = kWidth - 12; x < kWidth; ++x)
            blueAtEdge =
                blueAtEdge || image.pixelColor(x, y).blue() > 2 * image.pixelColor(x, y).red();
    }
    EXPECT_TRUE(blueAtEdge);
    // Site cell 0 holds no text and the long URL does not spill into it.
    EXPECT_FALSE(Ink(image, 77, 207, 10, 21));
}

TEST_F(ThreadTableTest, CellUpdatesRepaintOnlyTheirCell)
{
    MainWindowSettings();
    table->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(table.get()));
    QApplication::processEvents();
    ASSERT_FALSE(table->Painted.empty());
    table->Painted.clear();

    table->SetThreadText(0, 1, QStringLiteral("   1,234 字节"), 0);
    QApplication::processEvents();
    ASSERT_EQ(table->Painted.size(), 1U);
    // Row 1 of site 0 is at 34 + 14 = 48, spanning column 0, 77 to 206.
    EXPECT_EQ(table->Painted[0], table->ThreadCellRect(0, 1, 0));
    EXPECT_EQ(table->Painted[0].left(), 77);
    EXPECT_EQ(table->Painted[0].top(), 48);
    EXPECT_EQ(table->Painted[0].right(), 206);

    table->Painted.clear();
    table->SetSiteText(0, 1, QStringLiteral("http://a/"));
    QApplication::processEvents();
    ASSERT_EQ(table->Painted.size(), 1U);
    EXPECT_EQ(table->Painted[0], table->SiteCellRect(0, 1));

    // The current value, or a refused one, schedules nothing.
    table->Painted.clear();
    // Current values, and SetSites(0), which is refused, must schedule no paint.
    table->SetThreadText(0, 1, QStringLiteral("   1,234 字节"), 0);
    table->SetSiteText(0, 1, QStringLiteral("http://a/"));
    table->SetSites(1);
    table->SetThreads(3);
    table->SetRowHeight(14);
    table->SetSiteHeight(34);
    table->SetSiteColor(kBlue);
    table->SetLineColor(kRed);
    table->SetAutoHeight(true);
    table->SetPicture(QPixmap());
    table->SetSites(0);
    QApplication::processEvents();
    EXPECT_TRUE(table->Painted.empty());

    // A hidden table stores the text without painting.
    table->hide();
    table->SetThreadText(0, 2, QStringLiteral("正在接收"), 1);
    QApplication::processEvents();
    EXPECT_TRUE(table->Painted.empty());
    // The text is stored even though nothing was painted.
    EXPECT_EQ(table->ThreadText(0, 2, 1), QStringLiteral("正在接收"));
}

TEST_F(ThreadTableTest, PictureWithoutAlphaIsDrawnTransparently)
{
    MainWindowSettings();
    // RGB32 has no alpha channel: a border of one colour around an 8 by 8 green square.
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(QColor(0xFF, 0x00, 0xFF));
    for (int y = 4; y < 12; ++y) {
        for (int x = 4; x < 12; ++x)
            picture.setPixelColor(x, y, QColor(0x00, 0x80, 0x00));
    }
    table->SetPicture(QPixmap::fromImage(picture));
    const QImage image = Render();
    // The picture is placed at x 0, y 10, the first site line; pixel (8, 18) falls in the green
    // square.
    EXPECT_EQ(image.pixelColor(8, 10 + 8), QColor(0x00, 0x80, 0x00));
    // Pixel (1, 11) lands on the picture's border, which comes out as background, so that colour
    // is not painted.
    EXPECT_EQ(image.pixelColor(1, 10 + 1), Background());
}

TEST_F(ThreadTableTest, ScreenReadersReadBlocksAndRows)
{
    MainWindowSettings();
    table->SetSites(2);
    table->SetSiteText(0, 0, QStringLiteral("   1,234 字节"));
    table->SetSiteText(0, 1, QStringLiteral("http://a/f.zip"));
    table->SetThreadText(0, 0, QStringLiteral("       1,234 字节"), 0);
    table->SetThreadText(0, 0, QStringLiteral("正在接收"), 1);
    table->SetSiteText(1, 1, QStringLiteral("http://b/f.zip"));

    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(table.get());
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::List);
    // Four entries per site: its site line plus three thread rows.
    ASSERT_EQ(iface->childCount(), 2 * 4);
    EXPECT_EQ(iface->child(0)->text(QAccessible::Name),
              QStringLiteral("地址1：   1,234 字节 http://a/f.zip"));
    EXPECT_EQ(iface->child(1)->text(QAccessible::Name),
              QStringLiteral("线程1：       1,234 字节 正在接收"));
    // A row with empty texts reads as its label alone.
    EXPECT_EQ(iface->child(3)->text(QAccessible::Name), QStringLiteral("线程3："));
    EXPECT_EQ(iface->child(4)->text(QAccessible::Name), QStringLiteral("地址2：http://b/f.zip"));
    EXPECT_EQ(iface->child(7)->text(QAccessible::Name), QStringLiteral("线程3："));
    EXPECT_EQ(iface->child(8), nullptr);
    EXPECT_EQ(iface->indexOfChild(iface->child(5)), 5);

    QAccessibleInterface* last = iface->child(7);
    table->SetSites(1);
    EXPECT_EQ(iface->childCount(), 4);
    // After shrinking, childCount follows, and an interface taken for a removed row reports itself
    // invalid.
    EXPECT_FALSE(last->isValid());
}

}  // namespace
