// One connection of the file manager's socket, and the context of one asynchronous request on it.
#pragma once

#include <QBitArray>
#include <QIODevice>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

namespace HVC {

// Held by shared pointer: the socket API's map and the jobs of its requests. The socket pointer
// turns null once the socket object is gone, after which every message is dropped with a warning.
// Main thread only.
class SocketListener
{
public:
    explicit SocketListener(QIODevice *socket);

    // Queues one line ("\n" appended unless there) in one write and never waits for it to leave:
    // a client that does not read must not hold the main thread. A message holding a line break
    // elsewhere is refused: it would arrive as several lines. A client that leaves more than
    // maxUnreadBytes unread is dropped: its connection is aborted and its later messages go
    // nowhere.
    void sendMessage(const QString &message) const;
    void sendError(const QString &message) const;

    // The directory filter of status pushes: two bits of 1,024 per directory hash, never cleared,
    // so surplus pushes are possible and missing ones are not.
    void registerWatchedDirectory(uint directoryHash);
    void sendMessageIfDirectoryWatched(const QString &message, uint directoryHash) const;
    [[nodiscard]] bool isWatched(uint directoryHash) const;

    QPointer<QIODevice> socket;

    // Far more than the replies to every request a file manager has in flight and the pushes of a
    // large run, which it reads as they come; what lies in the kernel's buffer is not counted.
    static constexpr qint64 maxUnreadBytes = 4 * 1024 * 1024;

private:
    void drop(qint64 unread) const;

    static constexpr qsizetype watchedDirectoryBits = 1024;
    QBitArray _watchedDirectoryBits;
};

// The client's id and JSON object of one "ASYNC_" request and the connection to answer on.
// Always held by a shared pointer that deletes it with deleteLater().
class SocketApiJob : public QObject
{
    Q_OBJECT
public:
    SocketApiJob(
        const QString &jobId, const QSharedPointer<SocketListener> &listener, const QJsonObject &arguments);

    void resolve(const QString &response = QString());
    void resolve(const QJsonObject &response);
    void reject(const QString &response);

    [[nodiscard]] const QJsonObject &arguments() const { return _arguments; }

private:
    QString _jobId;
    QSharedPointer<SocketListener> _listener;
    QJsonObject _arguments;
};

} // namespace HVC

Q_DECLARE_METATYPE(HVC::SocketListener *)
