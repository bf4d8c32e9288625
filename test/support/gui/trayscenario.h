// The tray's view of a sync folder's account: a FolderScenario whose server runs the activity
// and notifications apps and announces them, with helpers that fill the user's activity feed.
#pragma once

#include "folderscenario.h"
#include "ocsactivityhandler.h"
#include "ocsnotificationshandler.h"

#include <QDateTime>
#include <QJsonObject>

namespace TestSupport {

// As FolderScenario, whose rules it keeps. The tray window counts as open while it lives, so
// the models fetch. Main thread only.
class TrayScenario : public FolderScenario
{
public:
    explicit TrayScenario(const ServerAccountOptions &options = {});
    ~TrayScenario();

    HVC::TestServer::OcsActivityHandler &activities() { return *_activities; }
    HVC::TestServer::OcsNotificationsHandler &notifications() { return *_notifications; }
    // A file activity of the user, as the server lists one, with the given id and time.
    QJsonObject fileActivity(qint64 id, const QString &path,
        const QDateTime &when = QDateTime::currentDateTimeUtc(),
        const QString &type = QStringLiteral("file_created")) const;
    // Adds ids first..last (ascending), each a file "f<id>.txt" created at the given time.
    void addFileActivities(
        qint64 first, qint64 last, const QDateTime &when = QDateTime::currentDateTimeUtc());

private:
    HVC::TestServer::OcsActivityHandler *_activities = nullptr;
    HVC::TestServer::OcsNotificationsHandler *_notifications = nullptr;
};

} // namespace TestSupport
