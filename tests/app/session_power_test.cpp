// Power-off and hang-up against logind and NetworkManager mocked on a private bus: the request
// logind gets, which of NetworkManager's active connections are taken down, and quiet failures
// where a service refuses or is missing.
#include "app/session_power.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include "tests/qt_support/mock_bus.h"
#include "tests/qt_support/qt_test.h"
#include "tests/support/temp_dir.h"

namespace {

// Makes a QString from UTF-8 text, so the expected call lines and the Python snippets given to the
// mock can be written as plain literals.
QString U(const char* text)
{
    return QString::fromUtf8(text);
}

// Counts the top-level widgets now shown. The failure tests expect 0, which checks that a refusal
// or a missing service opens no dialog and fails only through the return value.
int VisibleWindows()
{
    int count = 0;
    for (const QWidget* widget : QApplication::topLevelWidgets())
        count += widget->isVisible() ? 1 : 0;
    return count;
}

// Points the two calls at a private bus for the test's lifetime.
class TPowerBusScope {
public:
    // Each test declares the mock before the scope, so the scope is destroyed first and the calls
    // are reset while the mock's bus is still alive. Later tests therefore never reach a bus that
    // has gone.
    explicit TPowerBusScope(const QDBusConnection& bus) { SetSessionPowerBus(bus); }
    ~TPowerBusScope() { ResetSessionPowerBus(); }
    // Copying is deleted because a copy would call ResetSessionPowerBus a second time when it is
    // destroyed.
    TPowerBusScope(const TPowerBusScope&) = delete;
    TPowerBusScope& operator=(const TPowerBusScope&) = delete;
};

TEST(SessionPower, PowerOffAsksLogindWithoutAPasswordPrompt)
{
    TestApp();
    TMockBus mock({QStringLiteral("logind")});
    ASSERT_EQ(mock.Error(), "");
    TPowerBusScope scope(mock.Bus());

    EXPECT_TRUE(PowerOff());
    // The single recorded call has its boolean argument false. logind's PowerOff takes an
    // interactive flag, and false means it asks for no password.
    EXPECT_EQ(mock.Calls(kLogind, kLogindPath), QStringList{U("PowerOff(false)")});
}

TEST(SessionPower, PowerOffRefusedByLogindIsAQuietFalse)
{
    TestApp();
    TMockBus mock({QStringLiteral("logind")});
    ASSERT_EQ(mock.Error(), "");
    // The mock's PowerOff, with its "b" signature kept, is replaced by Python code that raises
    // AccessDenied. The call still reaches logind and is recorded, but PowerOff must return false.
    ASSERT_TRUE(mock.ReplaceMethod(kLogind, kLogindPath,
                                   QStringLiteral("org.freedesktop.login1.Manager"),
                                   QStringLiteral("PowerOff"), QStringLiteral("b"),
                                   U("raise dbus.exceptions.DBusException('not allowed', "
                                     "name='org.freedesktop.DBus.Error.AccessDenied')")));
    TPowerBusScope scope(mock.Bus());

    EXPECT_FALSE(PowerOff());
    EXPECT_EQ(mock.Calls(kLogind, kLogindPath), QStringList{U("PowerOff(false)")});
    EXPECT_EQ(VisibleWindows(), 0);
}

TEST(SessionPower, WithoutTheServicesBothCallsAreAQuietFalse)
{
    TestApp();
    SCOPED_TRACE("a bus on which neither logind nor NetworkManager runs");
    {
        // A bus with no services on it. Neither name has an owner, so both calls fail for lack of
        // a service rather than through a refusal.
        TMockBus empty({});
        ASSERT_EQ(empty.Error(), "");
        TPowerBusScope scope(empty.Bus());
        EXPECT_FALSE(PowerOff());
        EXPECT_FALSE(HangUpDialUp());
    }
    SCOPED_TRACE("no bus at all");
    {
        TTempDir dir;
        const QString name = QStringLiteral("qm-no-bus");
        {
            // The socket path names a file that is never created inside the temp folder, so the
            // connection cannot be made. The ASSERT makes sure the calls really see an unconnected
            // bus.
            const QDBusConnection none = QDBusConnection::connectToBus(
                QStringLiteral("unix:path=") + QString::fromStdString(dir.File("none")), name);
            ASSERT_FALSE(none.isConnected());
            TPowerBusScope scope(none);
            EXPECT_FALSE(PowerOff());
            EXPECT_FALSE(HangUpDialUp());
        }
        // Drops the named connection from Qt's registry after the scope has ended. Otherwise the
        // name would stay registered in the process.
        QDBusConnection::disconnectFromBus(name);
    }
    EXPECT_EQ(VisibleWindows(), 0);
}

// Which active connections a hang-up takes down: the dial-up lines, and nothing else.
struct TLineCase {
    const char* id;
    const char* type;
    const char* bluetoothType;  // nullptr: no "bluetooth" settings group
    bool onEthernet;            // carried by the Ethernet device (as PPPoE is)
    // True when the hang-up is expected to deactivate this line.
    bool dialUp;
};
// Eight lines, of which four are dial-up: pppoe, gsm, cdma and bluetooth "dun". Bluetooth "panu"
// is kept, and pppoe sits on the Ethernet device like "wired" does. So neither the connection type
// alone nor the device decides.
const TLineCase kLines[] = {
    {"wired", "802-3-ethernet", nullptr, true, false},
    {"wifi", "802-11-wireless", nullptr, false, false},
    {"bt_network", "bluetooth", "panu", false, false},
    {"vpn", "vpn", nullptr, false, false},
    {"dsl", "pppoe", nullptr, true, true},
    {"mobile", "gsm", nullptr, false, true},
    {"evdo", "cdma", nullptr, false, true},
    {"bt_dialup", "bluetooth", "dun", false, true},
};

TEST(SessionPower, HangUpTakesDownTheDialUpLinesAndLeavesTheRest)
{
    TestApp();
    TMockBus mock({QStringLiteral("networkmanager")});
    ASSERT_EQ(mock.Error(), "");
    const QString ethernet = mock.AddEthernetDevice();
    ASSERT_FALSE(ethernet.isEmpty());
    QStringList kept;
    QStringList deactivated;
    for (const TLineCase& line : kLines) {
        SCOPED_TRACE(line.id);
        // Extra settings groups for the connection. It stays empty unless the case gives a
        // bluetooth type.
        TNmSettings extra;
        if (line.bluetoothType)
            extra[QStringLiteral("bluetooth")] =
                QVariantMap{{QStringLiteral("type"), U(line.bluetoothType)}};
        const QString active = mock.AddActiveConnection(
            U(line.id), U(line.type), line.onEthernet ? QStringList{ethernet} : QStringList{},
            extra);
        ASSERT_FALSE(active.isEmpty());
        (line.dialUp ? deactivated : kept).push_back(active);
    }
    // kept is sorted so it can be compared with ActiveConnections(). deactivated keeps the kLines
    // order, because the DeactivateConnection calls at 147 are expected in that order.
    kept.sort();
    TPowerBusScope scope(mock.Bus());

    EXPECT_TRUE(HangUpDialUp());

    EXPECT_EQ(mock.ActiveConnections(), kept);
    QStringList expectedCalls;
    for (const QString& path : deactivated)
        expectedCalls.push_back(QStringLiteral("DeactivateConnection(%1)").arg(path));
    QStringList calls = mock.Calls(kNm, kNmPath);
    calls.removeAll(QStringLiteral("GetDevices()"));  // the mock's own bookkeeping
    // Exactly one DeactivateConnection per dial-up line, in table order, and no other call apart
    // from GetDevices.
    EXPECT_EQ(calls, expectedCalls);
    EXPECT_EQ(VisibleWindows(), 0);
}

TEST(SessionPower, HangUpWithoutADialUpLineIsFalseAndTouchesNothing)
{
    TestApp();
    TMockBus mock({QStringLiteral("networkmanager")});
    ASSERT_EQ(mock.Error(), "");
    const QString ethernet = mock.AddEthernetDevice();
    const QString wired =
        mock.AddActiveConnection(U("wired"), U("802-3-ethernet"), QStringList{ethernet});
    ASSERT_FALSE(wired.isEmpty());
    TPowerBusScope scope(mock.Bus());

    EXPECT_FALSE(HangUpDialUp());
    EXPECT_EQ(mock.ActiveConnections(), QStringList{wired});
    // With no dial-up line, NetworkManager receives no calls at all. The recorded list is empty,
    // not even GetDevices.
    EXPECT_EQ(mock.Calls(kNm, kNmPath), QStringList{});
}

TEST(SessionPower, HangUpRefusedByNetworkManagerIsAQuietFalse)
{
    TestApp();
    TMockBus mock({QStringLiteral("networkmanager")});
    ASSERT_EQ(mock.Error(), "");
    (void)mock.AddEthernetDevice();
    // The mobile line is attached to no device. The Ethernet device added above only gives the
    // mock a device list.
    const QString mobile = mock.AddActiveConnection(U("mobile"), U("gsm"), {});
    ASSERT_FALSE(mobile.isEmpty());
    // DeactivateConnection now raises PermissionDenied. The line must stay active and HangUpDialUp
    // must return false.
    ASSERT_TRUE(mock.ReplaceMethod(kNm, kNmPath, kNm, QStringLiteral("DeactivateConnection"),
                                   QStringLiteral("o"),
                                   U("raise dbus.exceptions.DBusException('not allowed', "
                                     "name='org.freedesktop.NetworkManager.PermissionDenied')")));
    TPowerBusScope scope(mock.Bus());

    EXPECT_FALSE(HangUpDialUp());
    EXPECT_EQ(mock.ActiveConnections(), QStringList{mobile});
    EXPECT_EQ(VisibleWindows(), 0);
}

}  // namespace
