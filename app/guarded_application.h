#pragma once

#include <string>

#include <cxxabi.h>

#include <QApplication>

// Exceptions that escape an event handler of the GUI thread. Qt cannot unwind through its own
// event delivery, so an exception that leaves a handler would end the program. Here it ends at
// the delivery instead: the error goes to Error.log and the user is asked whether to end the
// program (ReportError), the event counts as not handled, and the program goes on.

// Why a delivery failed, filled in while the exception is being handled.
struct TDeliveryFailure {
    // The exception's type: the dynamic type of a std::exception, the thrown type otherwise.
    std::string ClassName;
    // what() of a std::exception, else a fixed text; then which event went to which receiver.
    std::string Message;
};

// Describes the exception being handled (call inside a catch block only) as thrown by the
// delivery of an event of `eventType` to an object of class `receiverClass`.
[[nodiscard]] TDeliveryFailure DescribeDeliveryFailure(const char* receiverClass, int eventType);
// Reports `failure` through ReportError. Never throws.
void ReportDeliveryFailure(const TDeliveryFailure& failure);

// Runs `deliver` (the delivery of one event, returning whether it was handled) and returns its
// result. An exception leaving it is reported, once it has been caught and ended, with the
// receiver's class and the event type, and false is returned. A thread's forced unwinding passes
// through. `receiverClass` must stay valid after the delivery (a class name of a meta-object
// does): the handler may have deleted its receiver.
template <typename TDeliver>
bool DeliverGuarded(TDeliver&& deliver, const char* receiverClass, int eventType)
{
    TDeliveryFailure failure;
    try {
        return deliver();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        failure = DescribeDeliveryFailure(receiverClass, eventType);
    }
    // Reported outside the handler: the question box runs an event loop of its own.
    ReportDeliveryFailure(failure);
    return false;
}

// The program's application object: every event delivery of every thread goes through
// DeliverGuarded.
class TGuardedApplication : public QApplication {
public:
    TGuardedApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
