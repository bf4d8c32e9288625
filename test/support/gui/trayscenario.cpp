// The tray's view of a sync folder's account.
#include "trayscenario.h"

#include "systray.h"

namespace TestSupport {

// Adds activity and notification handlers to the base scenario's server, announces their
// capabilities and marks the tray as open. The server owns both handlers; the raw pointers kept
// here serve the accessors and addFileActivities(), which builds its entries with fileActivity().
TrayScenario::TrayScenario(const ServerAccountOptions &options)
    : FolderScenario(options)
{
    auto handler = std::make_unique<HVC::TestServer::OcsActivityHandler>();
    // Taken before the move, which leaves handler empty.
    _activities = handler.get();
    server().addHandler(std::move(handler));
    server().mergeCapabilities(HVC::TestServer::OcsActivityHandler::capabilities());
    auto notifications = std::make_unique<HVC::TestServer::OcsNotificationsHandler>();
    _notifications = notifications.get();
    server().addHandler(std::move(notifications));
    server().mergeCapabilities(HVC::TestServer::OcsNotificationsHandler::capabilities());
    HVC::Systray::instance()->setIsOpen(true);
}

TrayScenario::~TrayScenario()
{
    HVC::Systray::instance()->setIsOpen(false);
}

QJsonObject TrayScenario::fileActivity(
    qint64 id, const QString &path, const QDateTime &when, const QString &type) const
{
    auto activity = HVC::TestServer::OcsActivityHandler::fileActivity(
        const_cast<TrayScenario *>(this)->server().url(), QStringLiteral("alice"), type, path, id);
    activity.insert(QStringLiteral("activity_id"), id);
    // Sent in UTC: 12:00 at +02:00 becomes 10:00:00 with a Z suffix.
    activity.insert(QStringLiteral("datetime"), when.toUTC().toString(Qt::ISODate));
    return activity;
}

void TrayScenario::addFileActivities(qint64 first, qint64 last, const QDateTime &when)
{
    // Both ends count: 1 to 3 adds f1.txt, f2.txt and f3.txt, and first above last adds nothing.
    for (qint64 id = first; id <= last; ++id)
        _activities->addActivity(
            QStringLiteral("alice"), fileActivity(id, QStringLiteral("f%1.txt").arg(id), when));
}

} // namespace TestSupport
