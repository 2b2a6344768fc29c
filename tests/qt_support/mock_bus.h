#pragma once

#include <atomic>
#include <string>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMap>
#include <QStringList>
#include <QVariant>

#include "tests/support/dbus_mock.h"

// The Qt side of a TDbusMock: a connection to the private bus and the calls a test makes to
// python-dbusmock's logind and NetworkManager mocks (their call logs, methods replaced, and
// NetworkManager's connections).

using TNmSettings = QMap<QString, QVariantMap>;

inline const QString kLogind = QStringLiteral("org.freedesktop.login1");
inline const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
inline const QString kNm = QStringLiteral("org.freedesktop.NetworkManager");
inline const QString kNmPath = QStringLiteral("/org/freedesktop/NetworkManager");
// The object of the NetworkManager mock that carries its Add... methods.
inline const QString kNmMockPath = QStringLiteral("/org/freedesktop");
inline const QString kMockIface = QStringLiteral("org.freedesktop.DBus.Mock");

class TMockBus {
public:
    // Starts the daemon and the given templates ("logind", "networkmanager"); Error() says what
    // failed, with an install hint for a missing package.
    explicit TMockBus(const QStringList& templates)
    {
        qDBusRegisterMetaType<TNmSettings>();
        if (!m_mock.Error().empty()) {
            m_error = m_mock.Error();
            return;
        }
        for (const QString& name : templates) {
            const std::string service =
                name == QLatin1String("logind") ? "org.freedesktop.login1" : kNm.toStdString();
            if (!m_mock.StartTemplate(name.toStdString(), service)) {
                m_error = m_mock.Error();
                return;
            }
        }
        static std::atomic<int> count{0};
        m_name = QStringLiteral("qm-mock-bus-%1").arg(++count);
        m_bus = QDBusConnection::connectToBus(QString::fromStdString(m_mock.Address()), m_name);
        if (!m_bus.isConnected())
            m_error =
                "cannot connect to the private bus: " + m_bus.lastError().message().toStdString();
    }
    ~TMockBus() { QDBusConnection::disconnectFromBus(m_name); }
    TMockBus(const TMockBus&) = delete;
    TMockBus& operator=(const TMockBus&) = delete;

    [[nodiscard]] const std::string& Error() const { return m_error; }
    [[nodiscard]] const QDBusConnection& Bus() const { return m_bus; }

    // The methods the mock object at `path` of `service` was called with, oldest first, as
    // "Name(arg, arg)"; booleans read true/false, object paths as their path.
    [[nodiscard]] QStringList Calls(const QString& service, const QString& path) const
    {
        const QDBusMessage reply = Call(service, path, kMockIface, QStringLiteral("GetCalls"), {});
        QStringList calls;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {QStringLiteral("<GetCalls failed: %1>").arg(reply.errorMessage())};
        const QDBusArgument log = reply.arguments().constFirst().value<QDBusArgument>();
        log.beginArray();
        while (!log.atEnd()) {
            qulonglong time = 0;
            QString name;
            QVariantList args;
            log.beginStructure();
            log >> time >> name >> args;
            log.endStructure();
            QStringList shown;
            for (const QVariant& arg : args)
                shown.push_back(Shown(arg));
            calls.push_back(name + QLatin1Char('(') + shown.join(QStringLiteral(", ")) +
                            QLatin1Char(')'));
        }
        log.endArray();
        return calls;
    }

    // Replaces method `name` of `iface` at `path` with Python `code` (see dbusmock's AddMethod).
    bool ReplaceMethod(const QString& service, const QString& path, const QString& iface,
                       const QString& name, const QString& inSignature, const QString& code) const
    {
        return Call(service, path, kMockIface, QStringLiteral("AddMethod"),
                    {iface, name, inSignature, QString(), code})
                   .type() == QDBusMessage::ReplyMessage;
    }

    // Adds a NetworkManager device "eth0" and returns its path.
    QString AddEthernetDevice() const
    {
        const QDBusMessage reply =
            Call(kNm, kNmMockPath, kMockIface, QStringLiteral("AddEthernetDevice"),
                 {QStringLiteral("eth0"), QStringLiteral("eth0"), 100});
        return reply.arguments().isEmpty() ? QString() : reply.arguments().constFirst().toString();
    }

    // Adds a saved connection of `type` (with `extra` settings groups) and activates it on
    // `devices`; returns the active connection's path, empty on failure. `id` names the active
    // connection's object too: letters, digits and underscores only.
    QString AddActiveConnection(const QString& id, const QString& type, const QStringList& devices,
                                const TNmSettings& extra = {}) const
    {
        TNmSettings settings = extra;
        settings[QStringLiteral("connection")] =
            QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("type"), type}};
        const QDBusMessage added =
            Call(kNm, QStringLiteral("/org/freedesktop/NetworkManager/Settings"),
                 QStringLiteral("org.freedesktop.NetworkManager.Settings"),
                 QStringLiteral("AddConnection"), {QVariant::fromValue(settings)});
        if (added.type() != QDBusMessage::ReplyMessage || added.arguments().isEmpty())
            return {};
        const QString connection = added.arguments().constFirst().value<QDBusObjectPath>().path();
        const QDBusMessage active =
            Call(kNm, kNmMockPath, kMockIface, QStringLiteral("AddActiveConnection"),
                 {devices, connection, QStringLiteral("/"), id, 2u});
        if (active.type() != QDBusMessage::ReplyMessage || active.arguments().isEmpty())
            return {};
        return active.arguments().constFirst().toString();
    }

    // The paths NetworkManager lists as active connections, sorted.
    [[nodiscard]] QStringList ActiveConnections() const
    {
        const QDBusMessage reply =
            Call(kNm, kNmPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                 QStringLiteral("Get"), {kNm, QStringLiteral("ActiveConnections")});
        if (reply.arguments().isEmpty())
            return {QStringLiteral("<Get failed: %1>").arg(reply.errorMessage())};
        const QVariant value =
            qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
        QStringList paths;
        for (const QDBusObjectPath& path : qdbus_cast<QList<QDBusObjectPath>>(value))
            paths.push_back(path.path());
        paths.sort();
        return paths;
    }

private:
    QDBusMessage Call(const QString& service, const QString& path, const QString& iface,
                      const QString& method, const QVariantList& args) const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, iface, method);
        call.setArguments(args);
        return m_bus.call(call, QDBus::Block, 10000);
    }

    static QString Shown(const QVariant& value)
    {
        if (value.metaType() == QMetaType::fromType<bool>())
            return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        if (value.canConvert<QDBusObjectPath>() &&
            value.metaType() == QMetaType::fromType<QDBusObjectPath>())
            return value.value<QDBusObjectPath>().path();
        return value.toString();
    }

    TDbusMock m_mock;
    std::string m_error;
    QString m_name;
    QDBusConnection m_bus{QString()};
};
