#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include <QApplication>

// The one QApplication of a test program (offscreen platform by the test's environment). It is
// never destroyed: a static one would end after Qt's own input-device list, which the input
// events of QTest fill, and crash the program's exit.
inline QApplication& TestApp()
{
    static int argc = 1;
    static char name[] = "quillmoth_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Runs the event loop of this thread until `done` holds; false after `seconds`.
inline bool PumpUntil(const std::function<bool()>& done, int seconds = 30)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
