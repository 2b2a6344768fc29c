// The countdown before power-off or hang-up: its texts and names, running out, every way of
// cancelling it, and what the queue's end does after it (save first, then power off or hang up;
// a cancelled power-off countdown hands over to the hang-up one), against logind and
// NetworkManager mocked on a private bus.
#include "app/run_off_countdown.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/session_power.h"
#include "tests/qt_support/mock_bus.h"
#include "tests/qt_support/qt_test.h"

namespace {

QString U(const char* text)
{
    return QString::fromUtf8(text);
}

// Fast enough to run out in well under a second, slow enough that a cancel made on the first
// turn of the event loop after the dialog shows always comes first.
constexpr int kFastStepMs = 5;

enum class TAnswer { LetRunOut, CancelButton, CloseWindow, Escape };

TFormOff* ShowingCountdown()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* form = qobject_cast<TFormOff*>(widget); form && form->isVisible())
            return form;
    return nullptr;
}

// Answers each countdown that shows with the next of `answers`, as a user would, and notes its
// caption. Polls the event loop the countdown runs; stops after 30 s.
class TCountdownUser {
public:
    explicit TCountdownUser(std::vector<TAnswer> answers) : m_answers(std::move(answers))
    {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Look(); });
        m_timer.start();
    }

    QStringList Captions;
    int GaugeAtEnd = -1;  // where the gauge of the last countdown stopped

private:
    void Look()
    {
        // A countdown after another may take the freed one's address: the guarded pointer
        // tells them apart.
        TFormOff* form = ShowingCountdown();
        if (form && form != m_current) {
            m_current = form;
            QObject::connect(form->findChild<QProgressBar*>(QStringLiteral("Progress")),
                             &QProgressBar::valueChanged,
                             [this](int value) { GaugeAtEnd = value; });
            Answer(*form);
        }
    }

    void Answer(TFormOff& form)
    {
        Captions.push_back(form.windowTitle());
        const TAnswer answer = m_next < m_answers.size() ? m_answers[m_next++] : TAnswer::LetRunOut;
        switch (answer) {
        case TAnswer::LetRunOut: break;
        case TAnswer::CancelButton:
            QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("Button1")),
                              Qt::LeftButton);
            break;
        case TAnswer::CloseWindow: form.close(); break;
        case TAnswer::Escape: QTest::keyClick(&form, Qt::Key_Escape); break;
        }
    }

    std::vector<TAnswer> m_answers;
    size_t m_next = 0;
    QPointer<TFormOff> m_current;
    QTimer m_timer;
};

TEST(RunOffCountdown, ShowsTheWordInItsTextsAndNames)
{
    TestApp();
    struct TCase {
        const char* word;
        const char* caption;
        const char* text;
    };
    const TCase cases[] = {
        {"关机", "关机提示", "15秒之后，系统将进行自动关机"},
        {"挂线", "挂线提示", "15秒之后，系统将进行自动挂线"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.word);
        TFormOff form(U(c.word));
        EXPECT_EQ(form.windowTitle(), U(c.caption));
        EXPECT_EQ(form.accessibleName(), U(c.caption));
        EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_FALSE(form.isModal());

        const auto* label = form.findChild<QLabel*>(QStringLiteral("Label1"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), U(c.text));
        EXPECT_EQ(label->accessibleName(), U(c.text));
        EXPECT_TRUE(label->wordWrap());
        EXPECT_EQ(label->font().pixelSize(), 14);

        const auto* gauge = form.findChild<QProgressBar*>(QStringLiteral("Progress"));
        ASSERT_NE(gauge, nullptr);
        EXPECT_EQ(gauge->minimum(), 0);
        EXPECT_EQ(gauge->maximum(), 150);
        EXPECT_EQ(gauge->value(), 0);
        EXPECT_EQ(gauge->accessibleName(), U("倒计时"));

        const auto* button = form.findChild<QPushButton*>(QStringLiteral("Button1"));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), U("取消"));
        EXPECT_EQ(button->accessibleName(), U("取消"));
    }
}

TEST(RunOffCountdown, RunsOutWithTheGaugeFullAndHidesItself)
{
    TestApp();
    TCountdownUser user({TAnswer::LetRunOut});
    EXPECT_TRUE(RunOffCountdown(nullptr, U("关机"), kFastStepMs));
    EXPECT_EQ(user.Captions, QStringList{U("关机提示")});
    EXPECT_EQ(user.GaugeAtEnd, 150);
    EXPECT_EQ(ShowingCountdown(), nullptr);
}

TEST(RunOffCountdown, EveryWayOfDismissingItCancels)
{
    TestApp();
    const struct {
        const char* how;
        TAnswer answer;
    } cases[] = {
        {"the cancel button", TAnswer::CancelButton},
        {"closing the window", TAnswer::CloseWindow},
        {"Escape", TAnswer::Escape},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        TCountdownUser user({c.answer});
        EXPECT_FALSE(RunOffCountdown(nullptr, U("挂线"), kFastStepMs));
        EXPECT_EQ(user.Captions, QStringList{U("挂线提示")});
        EXPECT_LT(user.GaugeAtEnd, 150);
        EXPECT_EQ(ShowingCountdown(), nullptr);
    }
}

TEST(RunOffCountdown, ASecondRequestWhileOneShowsAddsNoCountdown)
{
    TestApp();
    TCountdownUser user({TAnswer::LetRunOut});
    bool nested = true;
    QTimer::singleShot(0, [&] { nested = RunOffCountdown(nullptr, U("挂线"), kFastStepMs); });
    EXPECT_TRUE(RunOffCountdown(nullptr, U("关机"), kFastStepMs));
    EXPECT_FALSE(nested);
    EXPECT_EQ(user.Captions, QStringList{U("关机提示")});
}

// The queue's end with logind and NetworkManager mocked: a dial-up line (PPPoE) and an Ethernet
// connection are up.
class RunOffAfterQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_EQ(m_mock.Error(), "");
        const QString ethernet = m_mock.AddEthernetDevice();
        m_wired = m_mock.AddActiveConnection(U("wired"), U("802-3-ethernet"), {ethernet});
        m_dsl = m_mock.AddActiveConnection(U("dsl"), U("pppoe"), {ethernet});
        ASSERT_FALSE(m_wired.isEmpty());
        ASSERT_FALSE(m_dsl.isEmpty());
        m_bothUp = QStringList{m_wired, m_dsl};
        m_bothUp.sort();
        SetSessionPowerBus(m_mock.Bus());
    }
    void TearDown() override { ResetSessionPowerBus(); }

    QStringList PowerOffs() const { return m_mock.Calls(kLogind, kLogindPath); }

    // saveAll of the queue's end: notes each call with the power-off requests logind had
    // received by then.
    std::function<void()> Saver()
    {
        return [this] {
            m_events.push_back(
                QStringLiteral("saved after %1 power-off requests").arg(PowerOffs().size()));
        };
    }

    TMockBus m_mock{{QStringLiteral("logind"), QStringLiteral("networkmanager")}};
    QString m_wired;
    QString m_dsl;
    QStringList m_bothUp;
    QStringList m_events;
};

TEST_F(RunOffAfterQueueTest, PowerOffComesOnlyAfterEverythingIsSaved)
{
    QWidget window;
    TCountdownUser user({TAnswer::LetRunOut});
    RunOffAfterQueue(&window, true, true, Saver(), kFastStepMs);

    EXPECT_EQ(user.Captions, QStringList{U("关机提示")});  // no hang-up countdown after it
    EXPECT_EQ(m_events, QStringList{U("saved after 0 power-off requests")});
    EXPECT_EQ(PowerOffs(), QStringList{U("PowerOff(false)")});
    EXPECT_EQ(m_mock.ActiveConnections(), m_bothUp);
}

TEST_F(RunOffAfterQueueTest, ACancelledCountdownSavesAndRequestsNothing)
{
    const struct {
        const char* how;
        TAnswer answer;
        bool shutDown;
        QString caption;
    } cases[] = {
        {"power-off, cancel button", TAnswer::CancelButton, true, U("关机提示")},
        {"power-off, window closed", TAnswer::CloseWindow, true, U("关机提示")},
        {"hang-up, cancel button", TAnswer::CancelButton, false, U("挂线提示")},
        {"hang-up, window closed", TAnswer::CloseWindow, false, U("挂线提示")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        QWidget window;
        TCountdownUser user({c.answer});
        RunOffAfterQueue(&window, c.shutDown, !c.shutDown, Saver(), kFastStepMs);
        EXPECT_EQ(user.Captions, QStringList{c.caption});
    }
    EXPECT_EQ(m_events, QStringList{});
    EXPECT_EQ(PowerOffs(), QStringList{});
    EXPECT_EQ(m_mock.ActiveConnections(), m_bothUp);
}

TEST_F(RunOffAfterQueueTest, CancellingThePowerOffHandsOverToTheHangUpCountdown)
{
    QWidget window;
    TCountdownUser user({TAnswer::CancelButton, TAnswer::LetRunOut});
    RunOffAfterQueue(&window, true, true, Saver(), kFastStepMs);

    EXPECT_EQ(user.Captions, (QStringList{U("关机提示"), U("挂线提示")}));
    EXPECT_EQ(m_events, QStringList{U("saved after 0 power-off requests")});
    EXPECT_EQ(PowerOffs(), QStringList{});
    EXPECT_EQ(m_mock.ActiveConnections(), QStringList{m_wired});  // the DSL line is down
}

TEST_F(RunOffAfterQueueTest, AWindowClosedDuringTheCountdownStopsTheAction)
{
    auto* window = new QWidget;
    TCountdownUser user({TAnswer::LetRunOut});
    QTimer::singleShot(0, [window] { delete window; });
    RunOffAfterQueue(window, true, true, Saver(), kFastStepMs);

    EXPECT_EQ(user.Captions, QStringList{U("关机提示")});
    EXPECT_EQ(m_events, QStringList{});
    EXPECT_EQ(PowerOffs(), QStringList{});
    EXPECT_EQ(m_mock.ActiveConnections(), m_bothUp);
}

TEST_F(RunOffAfterQueueTest, WithNeitherToggleNothingShows)
{
    TCountdownUser user({});
    RunOffAfterQueue(nullptr, false, false, Saver(), kFastStepMs);
    EXPECT_EQ(user.Captions, QStringList{});
    EXPECT_EQ(m_events, QStringList{});
    EXPECT_EQ(PowerOffs(), QStringList{});
}

}  // namespace
