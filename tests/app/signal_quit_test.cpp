/*
 * Checks TSignalQuit, which turns SIGTERM, SIGHUP and SIGINT into one QuitRequested emission each,
 * delivered on the GUI thread even when a worker thread takes the signal. Handlers installed
 * before it are set up first, and the test checks that they never run while it exists and work
 * again once it is gone. A second TSignalQuit made while the first lives is expected to stay
 * inactive.
 */
#include "app/signal_quit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include <signal.h>

#include <QCoreApplication>
#include <QThread>

#include "tests/qt_support/scripted_prompter.h"

namespace {

// Counts the runs of EarlierHandler. It is atomic because a signal handler changes it.
std::atomic<int> g_earlierHandlerCalls{0};
extern "C" void EarlierHandler(int)
{
    ++g_earlierHandlerCalls;
}

// Keeps the event loop running for a fixed time, so a second, duplicate emission would still be
// delivered before the check.
void PumpFor(std::chrono::milliseconds period)
{
    const auto until = std::chrono::steady_clock::now() + period;
    while (std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

struct TSignalCase {
    const char* question;
    int signalNumber;
    bool fromWorker;
};
const TSignalCase kSignalCases[] = {
    {"does SIGTERM (logout) ask to quit?", SIGTERM, false},
    {"does SIGHUP ask to quit?", SIGHUP, false},
    {"does SIGINT ask to quit?", SIGINT, false},
    {"does a signal a worker thread takes still arrive on the GUI thread?", SIGTERM, true},
};

TEST(SignalQuit, EachQuitSignalArrivesOnceOnTheGuiThreadAndTheEarlierHandlersComeBack)
{
    TestApp();
    struct sigaction earlier {};
    earlier.sa_handler = EarlierHandler;
    sigemptyset(&earlier.sa_mask);
    // The dispositions in place before the test are saved here and put back at the end, so other
    // tests keep them.
    struct sigaction original[3]{};
    const int quitSignals[3] = {SIGTERM, SIGINT, SIGHUP};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(sigaction(quitSignals[i], &earlier, &original[i]), 0);

    {
        TSignalQuit quit;
        ASSERT_TRUE(quit.IsActive());
        std::vector<int> received;
        std::vector<QThread*> threads;
        QObject::connect(&quit, &TSignalQuit::QuitRequested, &quit, [&](int signalNumber) {
            received.push_back(signalNumber);
            threads.push_back(QThread::currentThread());
        });
        for (const auto& c : kSignalCases) {
            SCOPED_TRACE(c.question);
            received.clear();
            threads.clear();
            if (c.fromWorker) {
                // raise() signals the calling thread, so the handler runs on the worker.
                std::thread worker([&] { raise(c.signalNumber); });
                worker.join();
            } else {
                raise(c.signalNumber);
            }
            EXPECT_TRUE(PumpUntil([&] { return !received.empty(); }));
            // After the first emission, 50 ms more of event processing gives a repeated emission
            // the chance to show up in received.
            PumpFor(std::chrono::milliseconds(50));
            EXPECT_EQ(received, std::vector<int>{c.signalNumber});
            EXPECT_EQ(threads, std::vector<QThread*>{QCoreApplication::instance()->thread()});
        }

        TSignalQuit second;
        // The first instance still holds the handlers, so the second must report that it is
        // inactive.
        EXPECT_FALSE(second.IsActive());
    }

    // Zero calls while TSignalQuit lived shows that the signals never fell through to the earlier
    // handler. One call after its end shows the handler was restored.
    EXPECT_EQ(g_earlierHandlerCalls.load(), 0);
    raise(SIGHUP);
    EXPECT_EQ(g_earlierHandlerCalls.load(), 1);
    for (int i = 0; i < 3; ++i)
        sigaction(quitSignals[i], &original[i], nullptr);
}

}  // namespace
