/*
 * Checks the speed panel widget by rendering it to an image and testing pixel colours at computed
 * positions, alongside its history buffer, text accessors, range clamping, click signal and hover
 * hint. In the Chart style, the speed in bytes per second becomes a count of bars, rounded half to
 * even in KiB/s. In the Chart2 style, each shown history value is a column scaled against
 * BMaxSpeed, drawn over guide lines at thirds of the height. UseFormValues swaps the 60 x 20
 * defaults for a 48 x 18 layout, and the geometry tests work their pixel positions out from those
 * values.
 */
#include "controls/clock_panel.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include "tests/qt_support/scripted_prompter.h"

namespace {

using TDisplay = TqmClockPanel::TDisplay;

const QColor kRed(0xFF, 0x00, 0x00);
const QColor kGreen(0x00, 0xFF, 0x00);
const QColor kYellow(0xFF, 0xFF, 0x00);
const QColor kDarkGreen(0x00, 0x80, 0x00);
const QColor kBlack(0x00, 0x00, 0x00);

QColor Pixel(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y);
}

QImage Render(TqmClockPanel& panel)
{
    return panel.grab().toImage();
}

// The main window's form values: a 48 x 18 panel.
void UseFormValues(TqmClockPanel& panel)
{
    panel.resize(48, 18);
    panel.SetBWidth(3);
    panel.SetBHeight(14);
    panel.SetBSpace(1);
    panel.SetBMaxSpeed(8000);
    panel.SetBChart2Lines(35);
}

// Bars of the Chart style at the default 60 x 20 size: bar i spans x = 3 + 5 i .. + 2,
// y = 5 .. 14.
int BarX(int index)
{
    // The +1 picks a pixel inside the three-pixel bar. For example, bar 2 starts at 13 and is
    // sampled at 14.
    return 3 + 5 * index + 1;
}

struct TBarCase {
    const char* question;
    int speed;
    int bars;
};
// 512/1024 = 0.5 rounds to 0, and 2560/1024 = 2.5 rounds to 2. 1536 gives 1.5, which rounds to 2,
// and 2663 gives about 2.6, which rounds to 3.
const TBarCase kBarCases[] = {
    {"does half a KiB/s round down to no bar?", 512, 0},
    {"does 1.5 KiB/s round to the even 2?", 1536, 2},
    {"does 2.5 KiB/s round to the even 2?", 2560, 2},
    {"does 2.6 KiB/s round to 3?", 2663, 3},
};

}  // namespace

TEST(ClockPanel, Defaults)
{
    TestApp();
    TqmClockPanel panel;
    EXPECT_EQ(panel.Display(), TDisplay::Chart);
    EXPECT_EQ(panel.BWidth(), 3);
    EXPECT_EQ(panel.BHeight(), 10);
    EXPECT_EQ(panel.BSpace(), 2);
    EXPECT_EQ(panel.BMaxSpeed(), 6144);
    // At the default width of 60, this is 48.
    EXPECT_EQ(panel.BChart2Lines(), panel.width() - 12);
    EXPECT_EQ(panel.contextMenuPolicy(), Qt::CustomContextMenu);
    EXPECT_EQ(panel.accessibleName(), QString::fromUtf8("速度"));
    EXPECT_EQ(panel.accessibleDescription(), QStringLiteral("0.0K 0"));
}

TEST(ClockPanel, ChartBarsRoundHalvesToEven)
{
    TestApp();
    TqmClockPanel panel;
    ASSERT_EQ(panel.size(), QSize(60, 20));
    for (const auto& c : kBarCases) {
        SCOPED_TRACE(c.question);
        panel.SetSpeed(c.speed);
        const QImage image = Render(panel);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(Pixel(image, BarX(i), 10) != kBlack, i < c.bars) << "bar " << i;
        // Bars span y 5..14, so y 4 lies just above them.
        EXPECT_EQ(Pixel(image, BarX(0), 4), kBlack);  // above the bars
    }
}

TEST(ClockPanel, ChartBarColours)
{
    TestApp();
    TqmClockPanel panel;
    // 10 KiB/s lights ten bars, enough to see every colour band.
    panel.SetSpeed(10 * 1024);
    const QImage image = Render(panel);
    const QColor expected[] = {kRed,   kRed,    kRed,    kGreen,  kGreen,
                               kGreen, kYellow, kYellow, kYellow, kRed};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(Pixel(image, BarX(i), 5), expected[i]) << "bar " << i;
    EXPECT_EQ(Pixel(image, BarX(0), 14), kRed);
    // Row 14 is the bars' last row, so row 15 stays background.
    EXPECT_EQ(Pixel(image, BarX(0), 15), kBlack);
    EXPECT_EQ(Pixel(image, 2, 10), kBlack);  // the gap before bar 0
}

TEST(ClockPanel, FormGeometryBars)
{
    TestApp();
    TqmClockPanel panel;
    UseFormValues(panel);
    panel.SetSpeed(2048);
    const QImage image = Render(panel);
    // x = BSpace + i (BSpace + BWidth) + 1, y = (18 - 14) / 2.
    EXPECT_EQ(Pixel(image, 1, 9), kBlack);
    EXPECT_EQ(Pixel(image, 2, 2), kRed);
    EXPECT_EQ(Pixel(image, 4, 15), kRed);
    EXPECT_EQ(Pixel(image, 5, 9), kBlack);
    EXPECT_EQ(Pixel(image, 6, 9), kRed);
    EXPECT_EQ(Pixel(image, 10, 9), kBlack);
    EXPECT_EQ(Pixel(image, 2, 1), kBlack);
    EXPECT_EQ(Pixel(image, 2, 16), kBlack);
}

TEST(ClockPanel, HistoryShiftsWithEachSpeed)
{
    TestApp();
    TqmClockPanel panel;
    UseFormValues(panel);
    for (int speed = 1; speed <= 11; ++speed)
        panel.SetSpeed(speed);
    EXPECT_EQ(panel.History(0), 11);
    EXPECT_EQ(panel.History(10), 1);
    EXPECT_EQ(panel.History(11), 0);
    EXPECT_EQ(panel.Speed(), 11);
    EXPECT_EQ(panel.History(-1), 0);
    EXPECT_EQ(panel.History(TqmClockPanel::kHistorySize), 0);

    // Only the shown columns move: the value leaving the last one stays behind it.
    panel.SetBChart2Lines(2);
    // Before this call the first four entries were 11, 10, 9, 8. Only entries 0..2 shift, giving
    // 12, 11, 10, so the 9 is dropped and the 8 beyond them stays put.
    panel.SetSpeed(12);
    EXPECT_EQ(panel.History(0), 12);
    EXPECT_EQ(panel.History(1), 11);
    EXPECT_EQ(panel.History(2), 10);
    EXPECT_EQ(panel.History(3), 8);
}

TEST(ClockPanel, Chart2ColumnsAndGuideLines)
{
    TestApp();
    TqmClockPanel panel;
    UseFormValues(panel);
    panel.SetDisplay(TDisplay::Chart2);
    panel.SetSpeed(4000);  // half of BMaxSpeed: 8 of the 16 pixels
    panel.SetSpeed(0);
    const QImage image = Render(panel);

    // Column 1 holds the newest value (0), column 2 the 4000.
    for (int y = 0; y < 18; ++y) {
        SCOPED_TRACE(y);
        EXPECT_NE(Pixel(image, 1, y), kGreen);
        // A 16-pixel scale at half of 8000 gives 8 rows, the bottom ones y 10..17.
        EXPECT_EQ(Pixel(image, 2, y) == kGreen, y >= 10);
    }
    // Guide lines at 18 / 3 and 2 (18 / 3), across the width; the column covers the lower one.
    for (const int x : {0, 3, 20, 36}) {
        EXPECT_EQ(Pixel(image, x, 6), kDarkGreen) << x;
        EXPECT_EQ(Pixel(image, x, 12), kDarkGreen) << x;
        EXPECT_EQ(Pixel(image, x, 7), kBlack) << x;
    }
    EXPECT_EQ(Pixel(image, 2, 12), kGreen);

    // Above the full scale the column reaches the top edge.
    panel.SetSpeed(100000);
    // A speed far above BMaxSpeed is capped at the top row.
    EXPECT_EQ(Pixel(Render(panel), 1, 0), kGreen);
}

TEST(ClockPanel, JobTextPerStyle)
{
    TestApp();
    TqmClockPanel panel;
    panel.SetJobs(10);
    EXPECT_EQ(panel.JobText(), QStringLiteral("10"));
    panel.SetJobs(11);
    // In the Chart style more than ten jobs shows as "?".
    EXPECT_EQ(panel.JobText(), QStringLiteral("?"));
    panel.SetDisplay(TDisplay::Chart2);
    EXPECT_EQ(panel.JobText(), QStringLiteral(">"));
    panel.SetDisplay(TDisplay::Digital);
    EXPECT_EQ(panel.JobText(), QString());
}

TEST(ClockPanel, CaptionsAndAccessibleText)
{
    TestApp();
    TqmClockPanel panel;
    EXPECT_EQ(panel.CaptionText(), QString());  // chart styles draw no caption
    panel.SetDisplay(TDisplay::Digital);
    panel.SetSpeed(12800);
    panel.SetJobs(2);
    // 12800 / 1024 = 12.5, followed by the job count.
    EXPECT_EQ(panel.CaptionText(), QStringLiteral("12.5K 2"));
    EXPECT_EQ(panel.accessibleDescription(), QStringLiteral("12.5K 2"));
    panel.SetSpeed(0);
    EXPECT_EQ(panel.CaptionText(), QStringLiteral("0.0K 2"));
    const QImage digital = Render(panel);
    EXPECT_EQ(Pixel(digital, 0, 0), kBlack);

    panel.SetDisplay(TDisplay::SysTime);
    static const QRegularExpression timeAndJobs(QStringLiteral("^\\d\\d:\\d\\d 2$"));
    EXPECT_TRUE(timeAndJobs.match(panel.CaptionText()).hasMatch())
        << panel.CaptionText().toStdString();
    // SysTime paints on the palette's button colour, yet its accessible description keeps the
    // speed text.
    EXPECT_EQ(Pixel(Render(panel), 0, 0), panel.palette().color(QPalette::Button));
    EXPECT_EQ(panel.accessibleDescription(), QStringLiteral("0.0K 2"));
}

TEST(ClockPanel, OutOfRangeSettingsAreMended)
{
    TestApp();
    TqmClockPanel panel;
    panel.SetBChart2Lines(5000);
    // Settings are clamped into 0..1024.
    EXPECT_EQ(panel.BChart2Lines(), 1024);
    panel.SetBChart2Lines(-3);
    EXPECT_EQ(panel.BChart2Lines(), 0);

    // A full-width history with no full scale paints against the default scale.
    panel.SetBChart2Lines(1024);
    panel.SetDisplay(TDisplay::Chart2);
    panel.SetBMaxSpeed(0);
    // Five more speeds than the buffer holds make sure every entry, including index 1024, holds
    // 6144.
    for (int i = 0; i < TqmClockPanel::kHistorySize + 5; ++i)
        panel.SetSpeed(6144);
    EXPECT_EQ(panel.History(1024), 6144);
    const QImage image = Render(panel);
    // With BMaxSpeed 0 the default 6144 serves as full scale, so the column reaches row 2.
    EXPECT_EQ(Pixel(image, 1, 2), kGreen);  // full scale: 18 of the 20 rows
    EXPECT_EQ(Pixel(image, 1, 1), kBlack);
}

TEST(ClockPanel, ClickAndHint)
{
    TestApp();
    TqmClockPanel panel;
    panel.move(100, 200);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QSignalSpy clicked(&panel, &TqmClockPanel::Clicked);
    QTest::mouseClick(&panel, Qt::LeftButton);
    QTest::mouseClick(&panel, Qt::RightButton);
    // Only the left click emits Clicked.
    EXPECT_EQ(clicked.count(), 1);

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), panel.mapToGlobal(QPointF(5, 5)));
    QCoreApplication::sendEvent(&panel, &enter);
    QLabel* hint = panel.HintWindow();
    ASSERT_TRUE(hint->isVisible());
    static const QRegularExpression dateTime(QStringLiteral("^\\d\\d-\\d\\d \\d\\d:\\d\\d$"));
    EXPECT_TRUE(dateTime.match(hint->text()).hasMatch()) << hint->text().toStdString();
    const QPoint top = panel.mapToGlobal(QPoint(0, 0));
    // The hint sits above the panel, at its height plus 4 pixels.
    EXPECT_EQ(hint->pos(), QPoint(top.x(), top.y() - panel.height() - 4));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&panel, &leave);
    EXPECT_FALSE(hint->isVisible());

    // Near the top of the screen the hint goes below; the system time style shows none.
    panel.move(panel.x(), 0);
    QCoreApplication::sendEvent(&panel, &enter);
    const QPoint topNow = panel.mapToGlobal(QPoint(0, 0));
    // The window system may not place the panel at screen top, so the below-the-panel placement is
    // checked only when the panel ended up within 49 pixels of the top.
    if (topNow.y() - panel.screen()->geometry().top() <= 49) {
        EXPECT_EQ(hint->pos(), QPoint(topNow.x(), topNow.y() + panel.height() + 2));
    }
    QCoreApplication::sendEvent(&panel, &leave);
    panel.SetDisplay(TDisplay::SysTime);
    QCoreApplication::sendEvent(&panel, &enter);
    EXPECT_FALSE(hint->isVisible());
}

TEST(ClockPanel, ShowInTaskbarClockHasNoClockToCover)
{
    TestApp();
    QWidget host;
    auto* panel = new TqmClockPanel(&host);
    host.show();
    // The return value is false both times. Visibility follows the second argument, and the panel
    // stays with its parent.
    EXPECT_FALSE(ShowInTaskbarClock(panel, false));
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(ShowInTaskbarClock(panel, true));
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->parentWidget(), &host);
}
