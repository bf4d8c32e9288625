// A notification service of its own on the session bus, for tests of desktop notifications:
// it records the calls of this test's own processes and sends the user's answers as the real
// service would.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace TestSupport {

// Owns the name "org.freedesktop.Notifications" on a connection of its own while it lives
// (the test session bus has no other). The bus is shared by every test of the session, so a
// call from a process outside this test's process tree is answered but not recorded. Main thread
// only.
class FakeNotifications : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call
    {
        uint replacesId = 0;
        QString summary;
        QString body;
        QStringList actions;
        uint id = 0;
    };

    explicit FakeNotifications(
        const QStringList &capabilities = {QStringLiteral("body"), QStringLiteral("actions")});
    ~FakeNotifications() override;

    [[nodiscard]] bool isRegistered() const { return _registered; }
    [[nodiscard]] QList<Call> calls() const { return _calls; }

    // What the service sends when the user clicks an action or types a reply.
    void invokeAction(uint id, const QString &actionKey);
    void reply(uint id, const QString &text);

public slots:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
        const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout);
    QStringList GetCapabilities();
    void CloseNotification(uint id);

private:
    [[nodiscard]] bool fromThisTest() const;

    QDBusConnection _connection;
    QStringList _capabilities;
    QList<Call> _calls;
    uint _nextId = 1;
    bool _registered = false;
};

} // namespace TestSupport
