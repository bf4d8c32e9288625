// Whether a MOVE the server refused with 404 or 412 was carried out by an earlier try of it.
#pragma once

#include "accountfwd.h"
#include "tolvarysynclib.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

#include <functional>

namespace HVC {

class AbstractNetworkJob;

// Qt sends a request again by itself when its connection closes before any of the answer came:
// a MOVE the server carried out then finds no source (404), or, at a server that looks at the
// destination first, a destination that is there (412). Only the server's state tells. The
// move stood when the destination holds what the move brought (the caller judges the properties
// read from it) and the source is gone (404). Anything else, a look that fails included, leaves
// the MOVE refused.
//
// Start it once; it emits finished exactly once, then deletes itself. Main thread only.
class TOLVARYSYNC_EXPORT MoveDoneCheckJob : public QObject
{
    Q_OBJECT
public:
    // Properties keyed by local name, as PropfindJob gives them.
    using DestinationTest = std::function<bool(const QVariantMap &)>;

    // Reads `properties` of destination and hands them to `holdsTheMovedItem`; only then looks at
    // source.
    MoveDoneCheckJob(AccountPtr account, const QUrl &destination, const QList<QByteArray> &properties,
        DestinationTest holdsTheMovedItem, const QUrl &source, QObject *parent = nullptr);

    void start();

    // The URL of a path below the account's WebDAV root, as the MOVE named it.
    static QUrl davUrl(const AccountPtr &account, const QString &path);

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
    DestinationTest _holdsTheMovedItem;
    QUrl _source;
    bool _ended = false;
};

} // namespace HVC
