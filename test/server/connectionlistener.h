// The test server's listening socket: hands each accepted socket descriptor on, so the
// connection can be made on the thread that will serve it.
#pragma once

#include <QTcpServer>

namespace HVC::TestServer {

// Lives on the server's thread. Accept failures (out of file handles) pause accepting and are
// reported by QTcpServer::acceptError; the server resumes after a back-off.
class ConnectionListener : public QTcpServer
{
    Q_OBJECT
public:
    using QTcpServer::QTcpServer;

Q_SIGNALS:
    // The receiver owns the descriptor from here on.
    void descriptorAccepted(qintptr descriptor);

protected:
    void incomingConnection(qintptr descriptor) override { Q_EMIT descriptorAccepted(descriptor); }
};

} // namespace HVC::TestServer
