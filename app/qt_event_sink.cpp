/*
 * Runs the handler directly on the owning thread. Otherwise it makes a blocking queued call there
 * and rethrows the captured exception on the caller's thread.
 */
#include "app/qt_event_sink.h"

#include <exception>

#include <QMetaObject>
#include <QThread>

TQtEventSink::TQtEventSink(QObject* parent) : QObject(parent)
{
}

void TQtEventSink::Deliver(const std::function<void()>& handler)
{
    if (QThread::currentThread() == thread()) {
        handler();
        return;
    }
    std::exception_ptr failure;
    // The locals are captured by reference; the blocking connection returns only after the lambda
    // has finished.
    QMetaObject::invokeMethod(
        this,
        [&handler, &failure] {
            try {
                handler();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
}
