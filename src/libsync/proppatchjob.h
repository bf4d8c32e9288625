// Sets WebDAV properties of one resource with PROPPATCH.
#pragma once

#include "abstractnetworkjob.h"

#include <QMap>

namespace HVC {

// Start it once; it emits success (207) or finishedWithError and deletes itself. Main thread only.
class TOLVARYSYNC_EXPORT ProppatchJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // path: relative to the account's DAV URL.
    explicit ProppatchJob(AccountPtr account, const QString &path, QObject *parent = nullptr);

    void start() override;

    // Keys: a bare name, or "<namespace URI>:<name>" split at the last colon. Values go into
    // the body as they stand, so they must be valid XML element content.
    void setProperties(const QMap<QByteArray, QByteArray> &properties) { _properties = properties; }
    [[nodiscard]] QMap<QByteArray, QByteArray> properties() const { return _properties; }

signals:
    void success();
    void finishedWithError();

private slots:
    bool finished() override;

private:
    QMap<QByteArray, QByteArray> _properties;
};

} // namespace HVC
