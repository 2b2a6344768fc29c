// Exceptions that leave an event handler: logged in Error.log, asked about, and the program goes
// on. This program's one application object is the program's own guarded one.
#include "app/guarded_application.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include "net/error_log.h"
#include "platform/codepage.h"
#include "platform/paths.h"
#include "tests/support/temp_dir.h"

namespace {

TGuardedApplication& App()
{
    static int argc = 1;
    static char name[] = "quillmoth_test";
    static char* argv[] = {name, nullptr};
    // Never destroyed, like the application of the other Qt tests.
    static auto* app = new TGuardedApplication(argc, argv);
    return *app;
}

struct TNotStandard {
    int code = 7;
};

class TMyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A widget whose handler throws for the first event of kThrowType it gets, and counts the
// events of kCountType.
const auto kThrowType = static_cast<QEvent::Type>(QEvent::User + 1);
const auto kCountType = static_cast<QEvent::Type>(QEvent::User + 2);

class TThrowingWidget : public QWidget {
public:
    int Counted = 0;

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == kThrowType)
            throw std::runtime_error("handler failed");
        if (event->type() == kCountType) {
            ++Counted;
            return true;
        }
        return QWidget::event(event);
    }
};

class GuardedApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        SetExeFolder(m_dir.Path().string());
        SetErrorPromptHook([this](const std::string& text) {
            Questions.push_back(text);
            return false;  // go on
        });
    }
    void TearDown() override
    {
        SetErrorPromptHook({});
        SetExeFolder({});
    }
    // Error.log as UTF-8.
    std::string Log() const { return CodePageToUtf8(ReadFileBytes(m_dir.File("Error.log"))); }

    TTempDir m_dir;
    std::vector<std::string> Questions;
};

} // namespace

TEST_F(GuardedApplicationTest, WhatADeliveryThrowsIsReportedAndCountsAsNotHandled)
{
    struct TCase {
        const char* what;
        std::function<bool()> deliver;
        bool result;
        const char* record;  // the log record after the date, empty for none
    };
    const TCase cases[] = {
        {"a delivery that handles the event", [] { return true; }, true, ""},
        {"one that does not", [] { return false; }, false, ""},
        {"a standard exception", []() -> bool { throw std::runtime_error("disk gone"); }, false,
         "std::runtime_error  disk gone (event MouseButtonPress to TSomeWidget)"},
        {"an exception class of the program",
         []() -> bool { throw TMyError("bad state"); }, false,
         "(anonymous namespace)::TMyError  bad state (event MouseButtonPress to TSomeWidget)"},
        {"something else thrown", []() -> bool { throw TNotStandard{}; }, false,
         "(anonymous namespace)::TNotStandard  an exception of no standard type "
         "(event MouseButtonPress to TSomeWidget)"},
        {"an int thrown", []() -> bool { throw 42; }, false,
         "int  an exception of no standard type (event MouseButtonPress to TSomeWidget)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(m_dir.File("Error.log"));
        Questions.clear();
        EXPECT_EQ(DeliverGuarded(c.deliver, "TSomeWidget", QEvent::MouseButtonPress), c.result);
        const std::string log = Log();
        if (*c.record == '\0') {
            EXPECT_EQ(log, "");
            EXPECT_TRUE(Questions.empty());
            continue;
        }
        // "\r\n" + "yyyy-mm-dd hh:nn:ss" + class + two blanks + message.
        ASSERT_EQ(log.substr(0, 2), "\r\n");
        EXPECT_EQ(log.substr(2 + 19), c.record);
        ASSERT_EQ(Questions.size(), 1u);
        const std::string record = c.record;
        EXPECT_EQ(Questions[0], ErrorPromptText(record.substr(record.find("  ") + 2)));
    }
    // A type Qt does not name is given by its number.
    std::filesystem::remove(m_dir.File("Error.log"));
    EXPECT_FALSE(DeliverGuarded([]() -> bool { throw std::logic_error("x"); }, "QObject", 1001));
    EXPECT_NE(Log().find("std::logic_error  x (event 1001 to QObject)"), std::string::npos)
        << Log();
}

TEST_F(GuardedApplicationTest, AHandlerThatThrowsLeavesTheProgramRunning)
{
    TThrowingWidget widget;
    widget.setObjectName(QStringLiteral("thrower"));
    QCoreApplication::postEvent(&widget, new QEvent(kThrowType));
    QCoreApplication::postEvent(&widget, new QEvent(kCountType));
    // A queued call that throws goes through the same delivery.
    QTimer::singleShot(0, &widget, [] { throw std::length_error("queued call failed"); });
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    // Still here, and the events after the failed ones were delivered.
    EXPECT_EQ(widget.Counted, 1);
    QCoreApplication::postEvent(&widget, new QEvent(kCountType));
    QCoreApplication::processEvents();
    EXPECT_EQ(widget.Counted, 2);

    const std::string log = Log();
    EXPECT_NE(log.find("std::runtime_error  handler failed (event 1001 to QWidget)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("std::length_error  queued call failed (event MetaCall to QWidget)"),
              std::string::npos)
        << log;
    EXPECT_EQ(Questions.size(), 2u);
}
