/*
 * Checks that TQtEventSink::Deliver runs a handler on the GUI thread and returns only after it has
 * run. Calls from workers are run one at a time, and on the GUI thread the handler is called
 * directly. An exception thrown by the handler reaches the thread that called Deliver.
 */
#include "app/qt_event_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include "tests/qt_support/qt_test.h"

namespace {

// Creates the one QCoreApplication on first call; the calling thread becomes the GUI thread. argc
// and argv are static because QCoreApplication keeps references to them for its whole life.
QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "qt_event_sink_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

TEST(QtEventSink, WorkersRunHandlersOnTheGuiThreadOneAtATimeAndWaitForThem)
{
    App();
    TQtEventSink sink;
    const auto gui = std::this_thread::get_id();
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> onOtherThread{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                bool ran = false;
                sink.Deliver([&] {
                    // inside counts handlers running at once; any value above 1 is an overlap.
                    if (++inside > 1)
                        ++overlaps;
                    if (std::this_thread::get_id() != gui)
                        ++onOtherThread;
                    ran = true;
                    --inside;
                });
                EXPECT_TRUE(ran) << "Deliver returns only after the handler ran";
            }
            ++finished;
        });
    }
    // Pumps events here so the workers' handlers can run; each worker stays blocked in Deliver
    // until they do, so joining comes only afterwards.
    EXPECT_TRUE(PumpUntil([&] { return finished.load() == 4; }));
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(onOtherThread.load(), 0);
}

TEST(QtEventSink, OnTheGuiThreadItCallsDirectlyAndFailuresReachTheCaller)
{
    App();
    TQtEventSink sink;
    bool ran = false;
    sink.Deliver([&] { ran = true; });
    EXPECT_TRUE(ran) << "no event loop needed on the GUI thread";

    std::atomic<bool> caught{false};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        try {
            // The handler runs on the GUI thread, yet the catch in this worker must receive its
            // exception.
            sink.Deliver([] { throw std::runtime_error("handler failed"); });
        } catch (const std::runtime_error& e) {
            caught = std::string(e.what()) == "handler failed";
        }
        done = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(caught.load()) << "the handler's exception is thrown in the worker";
}

} // namespace
