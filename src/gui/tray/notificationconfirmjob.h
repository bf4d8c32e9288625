// Runs one action of a server notification: its verb sent to its link.
#pragma once

#include "abstractnetworkjob.h"

#include <QUrl>

namespace HVC {

// Links are server data: only http and https go out, through the account's access manager, so
// credentials reach the account's own origin only. Emits networkError (on failure) and then
// jobFinished exactly once, also for a link it refused, and deletes itself. Main thread only.
class NotificationConfirmJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit NotificationConfirmJob(const AccountPtr &account);

    void setLinkAndVerb(const QUrl &link, const QByteArray &verb);

    void start() override;

signals:
    // replyCode: the status code of an OCS XML reply, else 0.
    void jobFinished(const QString &reply, int replyCode);

protected:
    bool finished() override;

private:
    QUrl _link;
    QByteArray _verb;
};

} // namespace HVC
