// Plain requests to the project's test server for tests that check the server itself.
#include "serverclient.h"

#include <QBuffer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

namespace HVC::TestServer {

// Turns asynchronous Qt networking into blocking calls that return a plain result. dav() builds a
// full URL and hands it to send(), which runs the request in a local event loop until the reply
// finishes or the timer aborts it. raw() bypasses the HTTP client and talks over a socket of its
// own, ending on silence or disconnection.
QByteArray ClientReply::header(const QByteArray &name) const
{
    // The first header of that name wins, in any letter case. A missing header and an empty one
    // both give an empty array.
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

ServerClient::ServerClient(FileServer &server, const QString &user, const QString &password)
    : _server(server)
    , _user(user)
    , _password(password)
{
}

void ServerClient::setCredentials(const QString &user, const QString &password)
{
    _user = user;
    _password = password;
}

ClientReply ServerClient::send(
    const QByteArray &verb, const QString &path, const QByteArray &body, const HttpHeaders &headers)
{
    QUrl url = path.startsWith(QLatin1String("http"))
        ? QUrl(path, QUrl::TolerantMode)
        : QUrl(_server.url().toString() + path, QUrl::TolerantMode);
    QNetworkRequest request(url);
    // Redirects are not followed, so a test sees the 3xx answer itself.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!_user.isEmpty())
        request.setRawHeader(
            "Authorization", "Basic " + (_user + QLatin1Char(':') + _password).toUtf8().toBase64());
    // Set after Authorization, so a caller's own header of that name replaces the Basic one.
    for (const auto &h : headers.fields())
        request.setRawHeader(h.first, h.second);
    auto *buffer = new QBuffer;
    buffer->setData(body);
    buffer->open(QIODevice::ReadOnly);
    // A custom "HEAD" would make the reply wait for a body that never comes.
    QNetworkReply *reply =
        verb == "HEAD" ? _nam.head(request) : _nam.sendCustomRequest(request, verb, buffer);
    // The upload reads the buffer while the loop runs, so it must live as long as the reply, which
    // now deletes it.
    buffer->setParent(reply);

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    ClientReply result;
    // abort() makes the reply emit finished(), which ends the loop; the code below then runs as
    // for any other reply.
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        result.timedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply](const QList<QSslError> &) {
        Q_UNUSED(reply); // left unhandled: tests see the TLS failure as the reply's error
    });
    timer.start(_timeoutMs);
    // quit() does nothing on a loop that is not running yet, so a reply that is already finished
    // must not be waited for.
    if (!reply->isFinished())
        loop.exec();
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.error = reply->error();
    result.body = reply->readAll();
    result.headers = reply->rawHeaderPairs();
    reply->deleteLater();
    return result;
}

ClientReply ServerClient::dav(
    const QByteArray &verb, const QString &path, const QByteArray &body, const HttpHeaders &headers)
{
    return send(verb, _server.davUrl(_user).toString() + path, body, headers);
}

QByteArray ServerClient::raw(quint16 port, const QByteArray &bytes, int idleMs)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    QByteArray out;
    QEventLoop loop;
    QTimer idle;
    idle.setSingleShot(true);
    QObject::connect(&idle, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QTcpSocket::connected, &socket, [&] { socket.write(bytes); });
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
        out += socket.readAll();
        idle.start(idleMs);
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    // The first wait covers connecting and the server's thinking time, so it is longer: 2000 ms
    // for an idleMs of 500. Each arrival then restarts the timer with idleMs alone.
    idle.start(idleMs * 4);
    loop.exec();
    out += socket.readAll();
    return out;
}

} // namespace HVC::TestServer
