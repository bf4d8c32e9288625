// How much the project's test server costs per request: a bare QNetworkAccessManager sends the
// same requests to it and to a minimal socket server that answers each with a canned copy of
// the real reply. The ratio shows what parsing, the journal and the handlers add; it must stay
// small so that client benchmarks against this server measure the client.
// Usage: testserver_bench [requests]   (or TOLVARY_BENCH_SIZE; default 20000)
#include "fileserver.h"
#include "serverclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <functional>

using namespace HVC::TestServer;

namespace {
// Answers every request head it reads with the same bytes; requests carry no body here.
class CannedServer : public QTcpServer
{
public:
    explicit CannedServer(const QByteArray &reply)
        : _reply(reply)
    {
        connect(this, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *s = nextPendingConnection()) {
                auto *buffer = new QByteArray;
                connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
                    buffer->append(s->readAll());
                    qsizetype end;
                    while ((end = buffer->indexOf("\r\n\r\n")) >= 0) {
                        buffer->remove(0, end + 4);
                        s->write(_reply);
                    }
                });
                connect(s, &QTcpSocket::disconnected, s, [s, buffer] {
                    delete buffer;
                    s->deleteLater();
                });
            }
        });
    }

private:
    QByteArray _reply;
};

double run(const QUrl &url, const QByteArray &verb, const QByteArray &auth, int count)
{
    QNetworkAccessManager nam;
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", auth);
    request.setRawHeader("Depth", "1");
    // A bounded window of requests in flight, as a client keeps it; a queue of thousands would
    // measure the access manager's queue instead.
    constexpr int window = 12;
    int started = 0;
    int done = 0;
    QEventLoop loop;
    std::function<void()> sendOne = [&] {
        QNetworkReply *reply = nam.sendCustomRequest(request, verb);
        ++started;
        QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply] {
            reply->readAll();
            reply->deleteLater();
            if (++done == count)
                loop.quit();
            else if (started < count)
                sendOne();
        });
    };
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < qMin(window, count); ++i)
        sendOne();
    loop.exec();
    return timer.nsecsElapsed() / 1e9;
}

void report(const char *what, double seconds, double floor)
{
    printf("%-44s %8.3f s   floor %8.3f s   ratio %.2f\n", what, seconds, floor, seconds / floor);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int count = 20000;
    if (argc > 1)
        count = atoi(argv[1]);
    else if (qEnvironmentVariableIsSet("TOLVARY_BENCH_SIZE"))
        count = qEnvironmentVariableIntValue("TOLVARY_BENCH_SIZE");
    count = qMax(1, count);

    FileServer server;
    server.addUser(QStringLiteral("bench"), QStringLiteral("pw"));
    ServerTree &tree = server.tree(QStringLiteral("bench"));
    tree.putFile("small.txt", QByteArray(1024, 's'));
    for (int i = 0; i < 100; ++i)
        tree.putFile("folder/file" + QByteArray::number(i), QByteArray(i, 'f'));
    if (!server.start()) {
        fprintf(stderr, "cannot start the server\n");
        return 1;
    }
    const QByteArray auth = "Basic " + QByteArray("bench:pw").toBase64();

    struct Case
    {
        const char *label;
        QByteArray verb;
        QString path;
        int count;
    };
    const Case cases[] = {
        {"GET 1 KiB file", "GET", QStringLiteral("small.txt"), count},
        {"PROPFIND depth 1, 100 entries", "PROPFIND", QStringLiteral("folder/"), qMax(1, count / 10)},
    };
    for (const Case &c : cases) {
        const QUrl url = server.davUrl(QStringLiteral("bench")).resolved(QUrl(c.path));
        // The canned reply is the server's own answer, taken once.
        const QByteArray head = c.verb + ' ' + url.path(QUrl::FullyEncoded).toUtf8() + " HTTP/1.1\r\nHost: x\r\nAuthorization: "
            + auth + "\r\nDepth: 1\r\nConnection: close\r\n\r\n";
        QByteArray canned = ServerClient::raw(server.port(), head, 300);
        canned.replace("Connection: close\r\n", "");
        // The session cookie is set once per client; a canned copy would set it every time.
        const qsizetype cookie = canned.indexOf("Set-Cookie: ");
        if (cookie >= 0)
            canned.remove(cookie, canned.indexOf("\r\n", cookie) + 2 - cookie);
        CannedServer floorServer(canned);
        if (!floorServer.listen(QHostAddress::LocalHost)) {
            fprintf(stderr, "cannot start the floor server\n");
            return 1;
        }
        QUrl floorUrl = url;
        floorUrl.setPort(floorServer.serverPort());

        server.journal().clear();
        const double measured = run(url, c.verb, auth, c.count);
        const double floor = run(floorUrl, c.verb, auth, c.count);
        char label[128];
        snprintf(label, sizeof label, "testserver %s x%d", c.label, c.count);
        report(label, measured, floor);
    }
    return 0;
}
