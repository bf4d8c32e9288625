// The recording notification service.
#include "fakenotifications.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace TestSupport {

namespace {
    const auto serviceName = QStringLiteral("org.freedesktop.Notifications");
    const auto servicePath = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

FakeNotifications::FakeNotifications(const QStringList &capabilities)
    : _connection(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notifications")))
    , _capabilities(capabilities)
{
    _registered = _connection.isConnected()
        && _connection.registerObject(servicePath, this, QDBusConnection::ExportAllSlots)
        && _connection.registerService(serviceName);
}

FakeNotifications::~FakeNotifications()
{
    _connection.unregisterService(serviceName);
    _connection.unregisterObject(servicePath);
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
}

uint FakeNotifications::Notify(const QString &appName, uint replacesId, const QString &appIcon,
    const QString &summary, const QString &body, const QStringList &actions, const QVariantMap &hints,
    int expireTimeout)
{
    Q_UNUSED(appName)
    Q_UNUSED(appIcon)
    Q_UNUSED(hints)
    Q_UNUSED(expireTimeout)
    const uint id = replacesId != 0 ? replacesId : _nextId++;
    _calls.append({replacesId, summary, body, actions, id});
    return id;
}

QStringList FakeNotifications::GetCapabilities()
{
    return _capabilities;
}

void FakeNotifications::CloseNotification(uint id)
{
    Q_UNUSED(id)
}

void FakeNotifications::invokeAction(uint id, const QString &actionKey)
{
    auto signal = QDBusMessage::createSignal(servicePath, serviceName, QStringLiteral("ActionInvoked"));
    signal << id << actionKey;
    _connection.send(signal);
}

void FakeNotifications::reply(uint id, const QString &text)
{
    auto signal = QDBusMessage::createSignal(servicePath, serviceName, QStringLiteral("NotificationReplied"));
    signal << id << text;
    _connection.send(signal);
}

} // namespace TestSupport
