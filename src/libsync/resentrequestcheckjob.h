// Whether a request the server refused as one sent again gets refused (a MOVE's 404 or 412, a
// PUT's 412) was carried out by an earlier try of it.
#pragma once

#include "accountfwd.h"
#include "tolvarysynclib.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace HVC {

class AbstractNetworkJob;

// Qt sends a request again by itself when its connection closes before any of the answer came:
// a MOVE the server carried out then finds no source (404), or, at a server that looks at the
// destination first, a destination that is there (412); a PUT finds its own version where its
// condition names the one it replaced (412). Only the server's state tells. The request stood
// when the destination holds what it brought (the caller judges the properties read from it)
// and its source, where it has one, is gone (404). Anything else, a look that fails included,
// leaves the request refused. Size, time, file id and a new ETag are what any other writer's
// version has as well: a request that put bytes at the destination stood only where the server
// lists a checksum of the type it sent, of the value it sent.
//
// Start it once; it emits finished exactly once, then deletes itself. Main thread only.
class TOLVARYSYNC_EXPORT ResentRequestCheckJob : public QObject
{
    Q_OBJECT
public:
    // Properties keyed by local name, as PropfindJob gives them.
    using DestinationTest = std::function<bool(const QVariantMap &)>;

    // Reads `properties` of destination and hands them to `holdsWhatItBrought`; only then looks
    // at source, unless that is empty (a request without one). `brought` is the checksum header
    // of the bytes the request put at destination, which the destination must list; an empty one
    // (the source listed none) is never there. Only a request that claims no bytes (a rename whose
    // caller keeps the ETag it knew, so the next run still sees any change) passes nullopt.
    ResentRequestCheckJob(AccountPtr account, const QUrl &destination, const QList<QByteArray> &properties,
        const std::optional<QByteArray> &brought, DestinationTest holdsWhatItBrought, const QUrl &source,
        QObject *parent = nullptr);

    void start();

    // The URL of a path below the account's WebDAV root, as the request named it.
    static QUrl davUrl(const AccountPtr &account, const QString &path);

    // Whether the server's space-separated checksums list holds one of brought's type with its
    // value. Never for an empty or malformed brought, or a list without that type.
    static bool listsChecksum(const QByteArray &listed, const QByteArray &brought);

signals:
    // A request of the check starts: for an owner that cancels its requests itself, which ends
    // the check as not done.
    void requestStarted(HVC::AbstractNetworkJob *job);
    // destination: the properties read there, empty unless done.
    void finished(bool done, const QVariantMap &destination);

private:
    void lookAtDestination();
    void lookAtSource(const QVariantMap &destination);
    void end(bool done, const QVariantMap &destination = {});

    AccountPtr _account;
    QUrl _destination;
    QList<QByteArray> _properties;
    std::optional<QByteArray> _brought;
    DestinationTest _holdsWhatItBrought;
    QUrl _source;
    bool _ended = false;
};

} // namespace HVC
