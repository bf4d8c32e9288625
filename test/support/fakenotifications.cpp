// The recording notification service.
#include "fakenotifications.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>

#include <unistd.h>

namespace TestSupport {

namespace {
    // Takes the notification service's name on a private bus connection and answers its calls.
    // Notify hands out an id and records the call only when the caller belongs to this test's
    // process tree; the test reads that id from the recorded call and passes it to invokeAction or
    // reply, which send the matching signal over the same connection.
    const auto serviceName = QStringLiteral("org.freedesktop.Notifications");
    const auto servicePath = QStringLiteral("/org/freedesktop/Notifications");

    // The parent's pid from /proc/<pid>/stat; the command name may hold spaces and brackets,
    // so the fields are read after its last ')'.
    qint64 parentOf(qint64 pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) {
            return 0;
        }
        const QByteArray text = stat.readAll();
        // The state comes first and the parent second: "42 (a b) S 7 42" leaves "S", "7", "42", so
        // index 1 gives 7. A text with fewer fields gives 0, which ends the walk in fromThisTest.
        const auto fields = text.mid(text.lastIndexOf(')') + 1).simplified().split(' ');
        return fields.size() > 1 ? fields.at(1).toLongLong() : 0;
    }
} // namespace

FakeNotifications::FakeNotifications(const QStringList &capabilities)
    : _connection(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notifications")))
    , _capabilities(capabilities)
{
    // The object is exported before the name is taken, so whoever finds the name also finds the
    // object. The first step that fails skips the rest and leaves isRegistered() false.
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
    // A foreign call still uses up an id: if it comes first it gets 1, and the first recorded call
    // has 2. Tests should therefore take ids from calls() and not assume them.
    if (fromThisTest()) {
        _calls.append({replacesId, summary, body, actions, id});
    }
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

bool FakeNotifications::fromThisTest() const
{
    // A direct C++ call has no bus sender to look up and counts as the test's own.
    if (!calledFromDBus()) {
        return true;
    }
    const auto reply = connection().interface()->servicePid(message().service());
    // The bus cannot name a pid, for example because the sender has already left, so the call is
    // not recorded.
    if (!reply.isValid()) {
        return false;
    }
    const qint64 self = ::getpid();
    // Climbs from the sender to its ancestors, so helpers started by the test count too. It ends
    // at pid 1, or at the 0 parentOf returns when a process is gone.
    for (qint64 pid = reply.value(); pid > 1; pid = parentOf(pid)) {
        if (pid == self) {
            return true;
        }
    }
    return false;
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
