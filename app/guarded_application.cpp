/*
 * Turns an exception that escapes an event delivery into a report. notify hands each delivery to
 * DeliverGuarded. On a throw, DeliverGuarded calls DescribeDeliveryFailure inside its catch block,
 * which rethrows and classifies the exception. Outside the handler, ReportDeliveryFailure then
 * passes the class name and message to ReportError.
 */
#include "app/guarded_application.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include <QEvent>
#include <QMetaEnum>

#include "net/error_log.h"

namespace {

std::string Demangle(const char* name)
{
    int status = 0;
    // __cxa_demangle allocates the readable name with malloc, so the unique_ptr frees it with
    // free; any nonzero status keeps the mangled name.
    std::unique_ptr<char, decltype(&std::free)> readable(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

// "MouseButtonPress" for the types Qt names, else the number ("1000" for QEvent::User).
std::string EventTypeName(int eventType)
{
    const char* key = QMetaEnum::fromType<QEvent::Type>().valueToKey(eventType);
    return key ? std::string(key) : std::to_string(eventType);
}

} // namespace

TDeliveryFailure DescribeDeliveryFailure(const char* receiverClass, int eventType)
{
    TDeliveryFailure failure;
    try {
        // Rethrows the exception being handled so its type can be caught; with none active,
        // std::terminate follows.
        throw;
    } catch (const std::exception& e) {
        failure.ClassName = Demangle(typeid(e).name());
        failure.Message = e.what();
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        failure.ClassName = type ? Demangle(type->name()) : std::string("unknown exception");
        failure.Message = "an exception of no standard type";
    }
    failure.Message += " (event " + EventTypeName(eventType) + " to " +
                       (receiverClass ? receiverClass : "an unknown object") + ")";
    return failure;
}

void ReportDeliveryFailure(const TDeliveryFailure& failure)
{
    try {
        ReportError(failure.ClassName, failure.Message);
    } catch (...) {
        // Nothing is left to report a failed report with; the program goes on.
    }
}

TGuardedApplication::TGuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TGuardedApplication::notify(QObject* receiver, QEvent* event)
{
    // Taken before the delivery, which may delete either: both are a load, no copy.
    const char* receiverClass = receiver ? receiver->metaObject()->className() : nullptr;
    // A null event is described as type 0.
    const int eventType = event ? static_cast<int>(event->type()) : 0;
    return DeliverGuarded([&] { return QApplication::notify(receiver, event); }, receiverClass,
                          eventType);
}
