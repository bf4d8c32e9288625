// Asks the server for the ETag of one resource: the cheap check whether anything below a
// folder changed.
#pragma once

#include "abstractnetworkjob.h"
#include "httperror.h"

#include <QDateTime>

namespace HVC {

// A depth-0 PROPFIND for getetag. Start it once; it emits finishedWithResult (after
// etagRetrieved on success) and deletes itself. A reply without a usable ETag is an error, never
// an empty ETag. Main thread only.
class TOLVARYSYNC_EXPORT RequestEtagJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // path: relative to the account's DAV URL.
    explicit RequestEtagJob(AccountPtr account, const QString &path, QObject *parent = nullptr);

    void start() override;

signals:
    // The ETag and the server's time of the reply (invalid when its Date header was unusable).
    void etagRetrieved(const QByteArray &etag, const QDateTime &time);
    void finishedWithResult(const HVC::HttpResult<QByteArray> &etag);

private slots:
    bool finished() override;
};

} // namespace HVC
