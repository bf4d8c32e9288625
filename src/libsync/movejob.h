// The WebDAV MOVE request: by path below the WebDAV root or by absolute URL.
#pragma once

#include "abstractnetworkjob.h"

#include <QMap>
#include <QUrl>

namespace HVC {

// Sends one MOVE, emits finishedSignal whatever the outcome (the receiver reads reply()), then
// deletes itself. The destination travels percent-encoded, '/' kept. A rename by path never
// replaces what stands at its destination ("Overwrite: F"; the server answers 412 then); the
// absolute-URL form sends only the headers it is given. Main thread only.
class TOLVARYSYNC_EXPORT MoveJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // path: relative to the account's WebDAV URL; destination: a server path, not encoded.
    MoveJob(AccountPtr account, const QString &path, const QString &destination, QObject *parent = nullptr);
    MoveJob(AccountPtr account, const QUrl &url, const QString &destination,
        const QMap<QByteArray, QByteArray> &extraHeaders, QObject *parent = nullptr);

    void start() override;

signals:
    void finishedSignal();

private slots:
    bool finished() override;

private:
    QString _destination;
    QUrl _url;
    QMap<QByteArray, QByteArray> _headers;
};

} // namespace HVC
