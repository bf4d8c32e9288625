// The single-instance channel: one running program per user, and the local socket through which
// a second start hands its request to the running one.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QLocalServer;

namespace HVC {

// Decides once, in the constructor, whether this process is the primary instance, and never
// changes its mind. The socket "si" lives in a folder of the program's own that only the user may
// enter ("$XDG_RUNTIME_DIR/tolvary", else "~/.tolvary"); nothing else is ever removed there, and
// only a socket of the user's is removed at all. One connection carries one message: every byte
// the peer writes until it disconnects. Main thread only.
class SingleInstanceManager : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstanceManager(QObject *parent = nullptr);
    ~SingleInstanceManager() override;

    [[nodiscard]] bool isPrimaryInstance() const { return _primary; }
    // Delivers the message to the primary instance; the time-out (ms) bounds the connect and, on
    // its own, the write. False when either did not complete.
    bool sendMessage(const QByteArray &message, int timeout);

    // The socket's path; the same for every instance of the user.
    static QString socketPath();
    // Stops listening and removes the socket, for a process that ends without unwinding.
    void close();

    // A message larger than this is dropped: no command line comes near it.
    static constexpr qsizetype maxMessageSize = 1024 * 1024;

signals:
    void messageReceived(const QByteArray &message);

private:
    void onNewConnection();

    bool _primary = false;
    QLocalServer *_server = nullptr;
};

} // namespace HVC
