// Asks whether a resource exists on the server, with HEAD.
#pragma once

#include "abstractnetworkjob.h"

namespace HVC {

// Start it once; it hands every reply, whatever its status, to exists() and deletes itself.
// Main thread only.
class TOLVARYSYNC_EXPORT EntityExistsJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // path: relative to the account's server URL, not to its DAV URL.
    explicit EntityExistsJob(AccountPtr account, const QString &path, QObject *parent = nullptr);

    void start() override;

signals:
    // The receiver reads the status or the network error from the reply.
    void exists(QNetworkReply *reply);

private slots:
    bool finished() override;
};

} // namespace HVC
