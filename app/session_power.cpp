/*
 * Asks logind to power off and NetworkManager to take dial-up lines down, using blocking D-Bus
 * calls bounded by kCallTimeoutMs. Every request goes through Call, which turns anything but a
 * proper reply into nullopt, on the connection Bus returns: the one given to SetSessionPowerBus,
 * or else the system bus. HangUpDialUp reads NetworkManager's ActiveConnections, filters each path
 * through IsDialUp and deactivates the matches one at a time.
 */
#include "app/session_power.h"

#include <optional>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMap>
#include <QStringList>
#include <QVariant>

namespace {

// logind and NetworkManager answer at once; a service that hangs must not freeze the window for
// the 25 s of D-Bus's default.
constexpr int kCallTimeoutMs = 5000;

const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kNmService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kNmPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kActiveIface = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");

// A function-local static exists before first use; empty means the system bus.
std::optional<QDBusConnection>& OverrideBus()
{
    static std::optional<QDBusConnection> bus;
    return bus;
}

QDBusConnection Bus()
{
    return OverrideBus() ? *OverrideBus() : QDBusConnection::systemBus();
}

// The reply of `call`, or nothing when the bus is gone, the service is absent or refused.
std::optional<QDBusMessage> Call(const QDBusConnection& bus, const QDBusMessage& call)
{
    // QDBus::Block waits without running the event loop. An error or a timeout comes back as an
    // ErrorMessage, which is turned away below.
    QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return std::nullopt;
    return reply;
}

// A property of an object of NetworkManager; an invalid QVariant when it cannot be read.
QVariant NmProperty(const QDBusConnection& bus, const QString& path, const QString& iface,
                    const QString& name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        kNmService, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    // Properties.Get takes the interface name first, then the property name.
    call << iface << name;
    const auto reply = Call(bus, call);
    if (!reply || reply->arguments().isEmpty())
        return {};
    // Get answers with a variant wrapped in a QDBusVariant; this unwraps it.
    return qvariant_cast<QDBusVariant>(reply->arguments().constFirst()).variant();
}

QList<QDBusObjectPath> ObjectPaths(const QVariant& value)
{
    // The object path array may arrive as an undemarshalled QDBusArgument or already converted, so
    // both forms are handled.
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QList<QDBusObjectPath>>(value);
    return value.value<QList<QDBusObjectPath>>();
}

// A Bluetooth connection is a dial-up line only in its "dun" form; "panu" is networking.
bool IsBluetoothDialUp(const QDBusConnection& bus, const QDBusObjectPath& activeConnection)
{
    const QVariant settingsPath =
        NmProperty(bus, activeConnection.path(), kActiveIface, QStringLiteral("Connection"));
    const QString path = settingsPath.value<QDBusObjectPath>().path();
    // NetworkManager uses the path "/" for "no object".
    if (path.isEmpty() || path == QLatin1String("/"))
        return false;
    const QDBusMessage call = QDBusMessage::createMethodCall(
        kNmService, path, QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection"),
        QStringLiteral("GetSettings"));
    const auto reply = Call(bus, call);
    if (!reply || reply->arguments().isEmpty())
        return false;
    // GetSettings answers a map from setting group to key/value map. A missing "bluetooth" group
    // or "type" key gives an empty string, which counts as not dial-up.
    const auto settings = qdbus_cast<QMap<QString, QVariantMap>>(reply->arguments().constFirst());
    return settings.value(QStringLiteral("bluetooth")).value(QStringLiteral("type")).toString() ==
           QLatin1String("dun");
}

bool IsDialUp(const QDBusConnection& bus, const QDBusObjectPath& activeConnection)
{
    const QString type =
        NmProperty(bus, activeConnection.path(), kActiveIface, QStringLiteral("Type")).toString();
    static const QStringList kDialUpTypes = {QStringLiteral("gsm"), QStringLiteral("cdma"),
                                             QStringLiteral("pppoe"), QStringLiteral("adsl")};
    if (kDialUpTypes.contains(type))
        return true;
    // Only Bluetooth connections pay for the two extra calls that read their settings.
    return type == QLatin1String("bluetooth") && IsBluetoothDialUp(bus, activeConnection);
}

}  // namespace

bool PowerOff()
{
    const QDBusConnection bus = Bus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        kLogindService, QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PowerOff"));
    call << false;  // not interactive: no password prompt
    // True only means logind accepted the request, not that the machine is going down.
    return Call(bus, call).has_value();
}

bool HangUpDialUp()
{
    const QDBusConnection bus = Bus();
    if (!bus.isConnected())
        return false;
    const QVariant active =
        NmProperty(bus, kNmPath, QStringLiteral("org.freedesktop.NetworkManager"),
                   QStringLiteral("ActiveConnections"));
    // Invalid when NetworkManager is absent or refused the read; nothing is deactivated then.
    if (!active.isValid())
        return false;
    int hungUp = 0;
    bool refused = false;
    for (const QDBusObjectPath& connection : ObjectPaths(active)) {
        if (!IsDialUp(bus, connection))
            continue;
        QDBusMessage call = QDBusMessage::createMethodCall(
            kNmService, kNmPath, QStringLiteral("org.freedesktop.NetworkManager"),
            QStringLiteral("DeactivateConnection"));
        call << QVariant::fromValue(connection);
        // One refused deactivation does not stop the others from being tried.
        if (Call(bus, call))
            ++hungUp;
        else
            refused = true;
    }
    // Example: two dial-up lines, one taken down and one refused, give hungUp 1 and refused true,
    // so false; no dial-up line at all gives hungUp 0, also false.
    return hungUp > 0 && !refused;
}

void SetSessionPowerBus(const QDBusConnection& bus)
{
    // Holds this connection for every later call until ResetSessionPowerBus.
    OverrideBus() = bus;
}

void ResetSessionPowerBus()
{
    OverrideBus().reset();
}
