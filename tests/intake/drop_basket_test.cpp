#include "intake/drop_basket.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <QAction>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QMovie>
#include <QTest>

#include "platform/paths.h"
#include "tests/qt_support/qt_test.h"
#include "tests/support/temp_dir.h"

namespace {

// Each basket in its own program folder, so no Basket.gif of the machine is picked up.
class DropBasketTest : public ::testing::Test {
protected:
    void SetUp() override { SetExeFolder(m_dir.Path().string()); }
    void TearDown() override { SetExeFolder(""); }

    QString ProgramFile(const char* name) const { return QString::fromStdString(m_dir.File(name)); }

    QApplication& m_app = TestApp();
    TTempDir m_dir;
};

QByteArray MozUrl(const QString& text)
{
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

void SendMouse(QWidget& widget, QEvent::Type type, QPoint pos, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(pos), QPointF(widget.mapToGlobal(pos)), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

TEST(BasketSpeedTextTest, KilobytesWithOneDecimalBelowOneKilobyteNoneFromThereOn)
{
    struct TCase {
        std::int64_t BytesPerSecond;
        int Jobs;
        const char* Text;
    };
    const TCase cases[] = {
        {512, 2, "0.5K 2"},
        {2048, 1, " 2K 1"},
        {0, 0, "0.0K 0"},
        {100, 1, "0.1K 1"},
        {1023, 3, "1.0K 3"},
        {1024, 0, " 1K 0"},
        {10 * 1024 + 100, 4, "10K 4"},
        {300 * 1024, 12, "300K 12"},
        {10 * 1024 * 1024, 5, "10240K 5"},
        {std::int64_t{6} * 1024 * 1024 * 1024, 1, "6291456K 1"},
        {-5, 0, "0.0K 0"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(BasketSpeedText(c.BytesPerSecond, c.Jobs), QString::fromLatin1(c.Text))
            << c.BytesPerSecond << " " << c.Jobs;
}

TEST_F(DropBasketTest, ANewBasketIsAHiddenBlackToolWindowWithItsStrip)
{
    TDropForm form;
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(form.isWindow());
    EXPECT_EQ(form.size(), QSize(40, 40));
    EXPECT_EQ(form.minimumSize(), QSize(20, 20));
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(form.palette().color(QPalette::Window), QColor(Qt::black));
    EXPECT_EQ(form.accessibleName(), QStringLiteral("拖放篮"));

    QLabel* strip = form.Strip();
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->text(), QStringLiteral("0000"));
    EXPECT_FALSE(strip->accessibleName().isEmpty());
    EXPECT_EQ(strip->palette().color(QPalette::WindowText), QColor(0, 255, 0));

    form.SetBasketVisible(true);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(strip->height(), 11);
    EXPECT_EQ(strip->y() + strip->height() + 1, form.height());  // along the bottom, in the frame
    EXPECT_EQ(strip->width() + 2, form.width());
    form.ShowBasketSpeed(512, 2);
    EXPECT_EQ(strip->text(), QStringLiteral("0.5K 2"));
    form.SetBasketVisible(false);
    EXPECT_FALSE(form.isVisible());
}

TEST_F(DropBasketTest, TheWindowShowsTheBasketAboveLimeTextOnBlack)
{
    TDropForm form;
    form.SetBasketVisible(true);
    form.ShowBasketSpeed(2048, 1);
    const QImage image = form.grab().toImage();
    if (qEnvironmentVariableIsSet("QM_BASKET_PNG"))
        image.save(qEnvironmentVariable("QM_BASKET_PNG"));
    const QRect strip = form.Strip()->geometry().translated(form.Strip()->parentWidget()->pos());
    int lime = 0;
    int basket = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (strip.contains(x, y)) {
                // Lime text (antialiased: green only) on black.
                EXPECT_EQ(c.red(), 0) << x << "," << y;
                EXPECT_EQ(c.blue(), 0) << x << "," << y;
                lime += c.green() > 128;
            } else if (c.red() > c.green() + 30) {
                ++basket;  // brown, unlike the black ground and the grey edge
            }
        }
    }
    EXPECT_GT(lime, 5);
    EXPECT_GT(basket, 100);
}

TEST_F(DropBasketTest, TheAnimationIsCompiledInUnlessAPlayableBasketGifIsInTheProgramFolder)
{
    {
        TDropForm form;
        ASSERT_NE(form.Movie(), nullptr);
        EXPECT_TRUE(form.Movie()->isValid());
        EXPECT_GE(form.Movie()->frameCount(), TDropForm::kStopFrame);
        EXPECT_TRUE(form.Movie()->fileName().startsWith(QLatin1Char(':')));
        EXPECT_EQ(form.Movie()->currentFrameNumber(), 0);
        EXPECT_EQ(form.Movie()->state(), QMovie::NotRunning);
    }
    // A broken file is passed over.
    {
        QFile broken(ProgramFile("Basket.gif"));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("GIF89a but nothing after it");
        broken.close();
        EXPECT_TRUE(BasketAnimationFile().startsWith(QLatin1Char(':')));
        ASSERT_TRUE(QFile::remove(ProgramFile("Basket.gif")));
    }
    // A playable one takes the place of the compiled-in one.
    ASSERT_TRUE(QFile::copy(QStringLiteral(":/intake/basket.gif"), ProgramFile("Basket.gif")));
    EXPECT_EQ(BasketAnimationFile(), ProgramFile("Basket.gif"));
    TDropForm form;
    EXPECT_EQ(form.Movie()->fileName(), ProgramFile("Basket.gif"));
    EXPECT_TRUE(form.Movie()->isValid());
}

TEST_F(DropBasketTest, ADroppedLinkGoesToAddUrlAndTheBasketPlaysOnceWhenItWasTaken)
{
    TDropForm form;
    form.SetBasketVisible(true);
    std::vector<std::pair<QString, QString>> added;
    bool take = true;
    form.SetAddUrl([&](const QString& url, const QString& title) {
        added.emplace_back(url, title);
        return take;
    });
    int highestFrame = 0;
    QObject::connect(form.Movie(), &QMovie::frameChanged,
                     [&](int frame) { highestFrame = std::max(highestFrame, frame); });

    QMimeData data;
    data.setData(QStringLiteral("text/x-moz-url"),
                 MozUrl(QStringLiteral("https://example.com/файл.zip\n文件 😀")));
    data.setText(QStringLiteral("https://example.com/файл.zip"));
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(QPoint(20, 20), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::LinkAction);
    QDropEvent drop(QPointF(20, 20), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &drop);
    EXPECT_TRUE(drop.isAccepted());

    ASSERT_TRUE(PumpUntil([&] { return !added.empty(); }, 10));
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].first, QStringLiteral("https://example.com/файл.zip"));
    EXPECT_EQ(added[0].second, QStringLiteral("文件 😀"));
    EXPECT_EQ(form.Movie()->state(), QMovie::Running);
    ASSERT_TRUE(PumpUntil([&] { return form.Movie()->state() == QMovie::NotRunning; }, 10));
    EXPECT_EQ(highestFrame, TDropForm::kStopFrame - 1);
    EXPECT_EQ(form.Movie()->currentFrameNumber(), 0);

    // Refused by AddUrl: no animation. (Qt hands a drop only to the widget that took the enter.)
    take = false;
    highestFrame = 0;
    QDragEnterEvent enterAgain(QPoint(5, 5), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &enterAgain);
    QDropEvent again(QPointF(5, 5), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &again);
    ASSERT_TRUE(PumpUntil([&] { return added.size() == 2; }, 10));
    EXPECT_EQ(form.Movie()->state(), QMovie::NotRunning);
    EXPECT_EQ(highestFrame, 0);

    // What is no supported address is not offered and never reaches AddUrl.
    QMimeData mail;
    mail.setText(QStringLiteral("mailto:someone@example.com"));
    QDragEnterEvent mailEnter(QPoint(20, 20), actions, &mail, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &mailEnter);
    EXPECT_FALSE(mailEnter.isAccepted());
    QDropEvent mailDrop(QPointF(20, 20), actions, &mail, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &mailDrop);
    QCoreApplication::processEvents();
    EXPECT_EQ(added.size(), 2u);
}

TEST_F(DropBasketTest, TheLeftButtonMovesItInsideAndResizesItFromTheEdgesNeverBelowTheMinimum)
{
    TDropForm form;
    form.SetBasketVisible(true);
    form.move(100, 100);
    ASSERT_TRUE(PumpUntil([&] { return form.pos() == QPoint(100, 100); }, 10));

    // A drag from the middle (over the animation) moves the window.
    SendMouse(form, QEvent::MouseButtonPress, QPoint(20, 20), Qt::LeftButton, Qt::LeftButton);
    SendMouse(form, QEvent::MouseMove, QPoint(50, 35), Qt::NoButton, Qt::LeftButton);
    SendMouse(form, QEvent::MouseButtonRelease, QPoint(50, 35), Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(PumpUntil([&] { return form.pos() == QPoint(130, 115); }, 10)) << form.pos().x();
    EXPECT_EQ(form.size(), QSize(40, 40));

    // The bottom-right corner makes it larger.
    SendMouse(form, QEvent::MouseButtonPress, QPoint(39, 39), Qt::LeftButton, Qt::LeftButton);
    SendMouse(form, QEvent::MouseMove, QPoint(59, 49), Qt::NoButton, Qt::LeftButton);
    SendMouse(form, QEvent::MouseButtonRelease, QPoint(59, 49), Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(PumpUntil([&] { return form.size() == QSize(60, 50); }, 10));
    EXPECT_EQ(form.pos(), QPoint(130, 115));

    // The left edge pushed past the right one stops at the minimum width, the right edge stays.
    const int right = form.geometry().right();
    SendMouse(form, QEvent::MouseButtonPress, QPoint(0, 25), Qt::LeftButton, Qt::LeftButton);
    SendMouse(form, QEvent::MouseMove, QPoint(200, 25), Qt::NoButton, Qt::LeftButton);
    SendMouse(form, QEvent::MouseButtonRelease, QPoint(200, 25), Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(PumpUntil([&] { return form.width() == 20; }, 10)) << form.width();
    EXPECT_EQ(form.geometry().right(), right);
    EXPECT_EQ(form.height(), 50);
}

TEST_F(DropBasketTest, ADoubleClickAsksForTheMainWindowAndTheRightButtonOpensTheOwnersMenu)
{
    TDropForm form;
    form.SetBasketVisible(true);
    int asked = 0;
    form.SetOnShowMainWindow([&] { ++asked; });
    QTest::mouseDClick(&form, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_EQ(asked, 1);

    // Without a menu the right button does nothing.
    QContextMenuEvent none(QContextMenuEvent::Mouse, QPoint(20, 20),
                           form.mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(&form, &none);

    QMenu menu;
    menu.addAction(QStringLiteral("退出"));
    form.SetPopupMenu(&menu);
    EXPECT_EQ(form.PopupMenu(), &menu);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20),
                            form.mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(&form, &event);
    EXPECT_TRUE(PumpUntil([&] { return menu.isVisible(); }, 10));
    menu.hide();
}

}  // namespace
