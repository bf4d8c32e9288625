// Frees a network thread that a reply's head holds: shuts down the one connection beneath a
// reader that the network library cannot leave.
#pragma once

#include "tolvarysynclib.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QTimer>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace HVC {

class Account;
using AccountPtr = QSharedPointer<Account>;

// The network library reads the status line, the head and the chunk-size lines of an HTTP/1
// reply on a plain connection a byte at a time, and goes back to its thread's event loop only
// once the socket has nothing more: a server that sends such a line without end, faster than
// that, holds the thread for good (over TLS or a proxy the socket is buffered and it returns).
// The abort of the reply then never reaches it, and no other request of that access manager
// starts.
//
// Every reply of the program is watched from its making (AccessManager): what reaches the
// program of it (a head, bytes, its end) is progress of its server (host and port). While
// replies run, and for a few seconds after a reply was aborted, the network threads are looked
// at. A thread counts as caught only when it makes one-byte reads by the ten thousand, the
// socket it reads (the one whose data waits and grew by what the thread read) is one to a server
// of a watched reply, and no reply to that server made progress meanwhile: an honest stream of small replies
// or a download in small chunks reports progress, and a connection to another server is never
// the one a caught thread reads. A body in one-byte chunks is read at one to two bytes a read
// whether it ends or not, and its replies report nothing while the reader runs: that shape
// counts only on the connection of an aborted reply that had its head, known when it was the
// process's only one to that server, in two looks in a row with no reply to it moving, at
// whatever rate the reader makes its reads: one that still reads that connection after the
// abort's grace never went back to its loop, where it would have closed it. That
// one connection is shut down beneath the reader, which then fails its reply, closes it and is
// free. One per process, on the main thread.
//
// Over TLS the socket is buffered: the thread is not caught, but it takes a head without end
// (interim answers one after another) as fast as the server sends, until a job's time-out, and
// no job's size bound sees a head. A connection to a watched server that takes many megabytes
// while no head, upload or end of a reply to that server comes, and more than any body of that
// server in progress may have brought meanwhile, is shut down the same way: every honest byte
// read reaches a reply as its head or body, a body's bytes came on its own connection only, and
// what the network thread read before a look has reached the program's thread once the thread
// went on reading and the program's earlier events are handled. The network library folds the
// progress reports of a body's pieces that wait while the program's thread is behind, so each
// piece that reached a reply since its last report counts as what one read of a socket holds.
//
// What it cannot do: the network library sends a request whose connection broke before the
// head of its reply ended once or twice more by itself; each goes to the same server and is cut
// the same way. While another reply to the very same server moves, a reader caught by that
// server is left until they stop or a bound ends its reply; so is a buffered connection taking
// an endless head while another reply of that server gets heads or ends, or while a body of
// that server brings as much as the head takes. Through a proxy the sockets go to the proxy, not
// to a watched server: neither kind is found there.
class TOLVARYSYNC_EXPORT ConnectionBreaker : public QObject
{
    Q_OBJECT
public:
    static ConnectionBreaker *instance();

    // A reply just made, from any thread.
    void watchReply(QNetworkReply *reply);
    // A reply of the account to this URL was aborted by its job (the account may be null).
    void watchAbortedReply(const QUrl &url, const AccountPtr &account);

    // Connections shut down so far, and access managers replaced: for tests and logs.
    [[nodiscard]] int brokenConnections() const { return _broken; }
    [[nodiscard]] int replacedManagers() const { return _replaced; }

private:
    // A reply whose head came and whose body runs: what it brought, as far as it can be told.
    struct BodyState
    {
        // Its pieces are counted as they reach it: it lives on the breaker's thread.
        bool counted = false;
        // The bytes of its last download progress report, and when it came (monotonic ms).
        qint64 reported = 0;
        qint64 reportedAtMsec = -1;
        // Pieces of its body that reached it since that report: the network library folds the
        // reports of pieces that come while the program's thread is behind.
        qint64 unreported = 0;
    };
    using BodyPtr = std::shared_ptr<BodyState>;
    struct ServerState
    {
        QString host;
        int port = 0;
        QList<QHostAddress> addresses;
        int running = 0;
        // Every move of a reply: a head, a byte, an end.
        quint64 progress = 0;
        // Moves any connection of the server may have made: heads, uploads, ends. A body's
        // bytes came on its own connection, and count for that one only.
        quint64 discreteProgress = 0;
        QList<BodyPtr> bodies;
    };
    using ServerPtr = std::shared_ptr<ServerState>;
    // The bodies of a socket's servers at a look: each with the bytes it had reported then.
    struct BodyMark
    {
        std::weak_ptr<BodyState> body;
        bool counted = false;
        qint64 reported = 0;
        qint64 reportedAtMsec = -1;
        qint64 unreported = 0;
    };
    struct ThreadSample
    {
        qint64 reads = 0;
        qint64 bytes = 0;
    };
    struct SocketSample
    {
        quint64 inode = 0;
        QHostAddress address;
        int port = 0;
        int queued = 0;
        quint64 received = 0;
        // The socket's receive buffer: the most one read of it takes.
        int receiveBuffer = 0;
    };

    // A connection whose server's replies stood still since `consumed` was read from it.
    struct QuietConnection
    {
        quint64 progress = 0;
        quint64 consumed = 0;
        qint64 networkBytes = 0;
        // When the window began (monotonic ms), and the bodies then.
        qint64 startMsec = 0;
        QList<BodyMark> bodies;
        // What the connection had taken at each later look, the oldest first: (ms, consumed).
        QList<QPair<qint64, quint64>> looks;
    };

    explicit ConnectionBreaker(QObject *parent = nullptr);
    ServerPtr serverFor(const QUrl &url);
    void startRound(int graceMsec);
    void patrol();
    void takeFirstSample();
    void takeSecondSample();
    void endRound();
    [[nodiscard]] QHash<int, ThreadSample> sampleThreads() const;
    [[nodiscard]] QHash<int, SocketSample> sampleSockets() const;
    [[nodiscard]] bool progressSinceFirstSample(const SocketSample &socket) const;
    // The discrete progress of every watched server the socket may go to, summed, and their
    // bodies in progress; false for none.
    [[nodiscard]] bool progressOf(
        const SocketSample &socket, quint64 *progress, QList<BodyMark> *bodies = nullptr) const;
    // Whether one of the bodies may have brought what the connection took since its quiet
    // window began (taken by now).
    [[nodiscard]] static bool aBodyMayHaveTaken(
        const QList<BodyMark> &now, const QuietConnection &window, const SocketSample &socket, quint64 taken);
    // The monotonic clock of the reports and the looks.
    [[nodiscard]] static qint64 nowMsec();
    // Buffered connections that took an endless head: found by the patrol, cut once confirmed.
    void lookForQuietFloods(const QHash<int, SocketSample> &sockets, qint64 networkBytes);
    void confirmQuietFloods(QHash<int, SocketSample> candidates);
    // Notes the connection of an aborted reply that had its head, where it can be told.
    void noteAbortedConnection(const QUrl &url);
    // Shuts the socket down and reads what waits in it, so that the reader sees its end at once.
    bool breakSocket(int fd, const SocketSample &sample);

    QHash<QString, ServerPtr> _servers;
    int _running = 0;
    QList<QPointer<Account>> _accounts;
    // Replaced managers, held while their thread may still be caught: deleting one waits for its
    // thread to end, which would hold the program's own thread.
    QList<QSharedPointer<QNetworkAccessManager>> _retired;
    QHash<int, ThreadSample> _patrolThreads;
    QHash<int, ThreadSample> _firstThreads;
    QHash<int, SocketSample> _firstSockets;
    QHash<QString, quint64> _firstProgress;
    QHash<quint64, QuietConnection> _quiet;
    // What the network threads read since the patrol first saw each.
    qint64 _networkBytes = 0;
    bool _confirming = false;
    // Connections that carried a reply aborted since the looks began.
    QSet<quint64> _abortedConnections;
    // Connections the last look found read one or two bytes a read: cut if the next finds them so.
    QSet<quint64> _suspects;
    QTimer _step;
    QTimer _patrol;
    bool _inRound = false;
    int _roundsLeft = 0;
    int _caughtRounds = 0;
    // Rounds added for the connection of an ended reply that was still read.
    int _endedStillReadRounds = 0;
    int _broken = 0;
    int _replaced = 0;
};

} // namespace HVC
