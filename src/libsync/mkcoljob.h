// Creates one collection on the server with MKCOL.
#pragma once

#include "abstractnetworkjob.h"

#include <QMap>
#include <QUrl>

namespace HVC {

// Start it once; it emits one of its two signals and deletes itself. An existing collection
// (405) is an error like any other: the receiver reads the status from the reply. Main thread only.
class TOLVARYSYNC_EXPORT MkColJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // path: relative to the account's DAV URL.
    explicit MkColJob(AccountPtr account, const QString &path, QObject *parent = nullptr);
    MkColJob(AccountPtr account, const QString &path, const QMap<QByteArray, QByteArray> &extraHeaders,
        QObject *parent = nullptr);
    // An absolute URL, outside the account's DAV path (the chunked upload's collection).
    MkColJob(AccountPtr account, const QUrl &url, const QMap<QByteArray, QByteArray> &extraHeaders,
        QObject *parent = nullptr);

    void start() override;

signals:
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

private slots:
    bool finished() override;

private:
    QUrl _url;
    QMap<QByteArray, QByteArray> _extraHeaders;
};

} // namespace HVC
