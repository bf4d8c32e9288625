// Plain requests to the project's test server for tests that check the server itself: a bare
// QNetworkAccessManager, blocking calls, and raw-socket exchanges for what QNetworkAccessManager
// never sends (pipelining, malformed requests).
#pragma once

#include "fileserver.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace HVC::TestServer {

struct ClientReply
{
    int status = 0; // 0 when no HTTP answer arrived
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;
    bool timedOut = false;

    QByteArray header(const QByteArray &name) const;
};

// Sends one request at a time and waits for it (at most the time-out) in a local event loop, so
// the in-process server answers meanwhile. With a user it sends Basic authentication.
class ServerClient
{
public:
    explicit ServerClient(FileServer &server, const QString &user = {}, const QString &password = {});

    // `path` is appended to the server's URL ("/status.php"); a full URL is used as it is.
    ClientReply send(const QByteArray &verb, const QString &path, const QByteArray &body = {},
        const HttpHeaders &headers = {});
    // `path` below the user's WebDAV root, percent-encoded as sent.
    ClientReply dav(const QByteArray &verb, const QString &path, const QByteArray &body = {},
        const HttpHeaders &headers = {});
    void setTimeout(int milliseconds) { _timeoutMs = milliseconds; }
    void setCredentials(const QString &user, const QString &password);
    QNetworkAccessManager &nam() { return _nam; }

    // Writes raw bytes to the server and returns everything it answers until it closes the
    // connection or stays silent for `idleMs`.
    static QByteArray raw(quint16 port, const QByteArray &bytes, int idleMs = 500);

private:
    FileServer &_server;
    QNetworkAccessManager _nam;
    QString _user;
    QString _password;
    int _timeoutMs = 10000;
};

} // namespace HVC::TestServer
