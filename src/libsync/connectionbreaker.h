// Frees a network thread that a reply's head holds: shuts down the connection beneath a reader
// that the network library cannot leave, and gives the account a new access manager.
#pragma once

#include "tolvarysynclib.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;

namespace HVC {

class Account;
using AccountPtr = QSharedPointer<Account>;

// The network library reads the status line, the head and the chunk-size lines of an HTTP/1
// reply on a plain connection a byte at a time, and goes back to its thread's event loop only
// once the socket has nothing more: a server that sends such a line without end, faster than
// that, holds the thread for good (over TLS or a proxy the socket is buffered and it returns).
// The job's abort of the reply then never reaches it, and no other request of that access
// manager starts. After a job's reply was aborted this looks, for a few seconds, for a network
// thread that does nothing but such one-byte reads; when it finds one, it shuts down the
// connections to that reply's port whose data waits and grows, which ends the read, and replaces the
// access manager of the accounts whose replies were aborted. One per process, main thread only.
class TOLVARYSYNC_EXPORT ConnectionBreaker : public QObject
{
    Q_OBJECT
public:
    static ConnectionBreaker *instance();

    // A reply of the account to this URL was aborted by its job.
    void watchAbortedReply(const QUrl &url, const AccountPtr &account);

    // Connections shut down so far, for tests and logs.
    [[nodiscard]] int brokenConnections() const { return _broken; }

private:
    struct ThreadSample
    {
        qint64 reads = 0;
        qint64 bytes = 0;
    };
    struct SocketSample
    {
        quint64 inode = 0;
        int port = 0;
        int queued = 0;
        quint64 received = 0;
    };

    explicit ConnectionBreaker(QObject *parent = nullptr);
    void takeFirstSample();
    void takeSecondSample();
    void endRound();
    [[nodiscard]] QHash<int, ThreadSample> sampleThreads() const;
    [[nodiscard]] QHash<int, SocketSample> sampleSockets() const;
    // Shuts the socket down and reads what waits in it, so that the reader sees its end at once.
    bool breakSocket(int fd, const SocketSample &sample);

    QSet<int> _ports;
    QList<QPointer<Account>> _accounts;
    // Replaced managers, held while their thread may still be caught: deleting one waits for its
    // thread to end, which would hold the program's own thread.
    QList<QSharedPointer<QNetworkAccessManager>> _retired;
    QHash<int, ThreadSample> _firstThreads;
    QHash<int, SocketSample> _firstSockets;
    QTimer _step;
    int _roundsLeft = 0;
    int _caughtRounds = 0;
    int _broken = 0;
};

} // namespace HVC
