// How much the project's test server costs per request, so that client benchmarks against it
// measure the client: a bare QNetworkAccessManager sends the same requests to it and to a
// minimal socket server that answers each with a canned copy of the real reply; uploads into a
// large tree go against uploads into an empty one; and curl sends parallel PUTs and GETs to the
// executable and to a stock Apache with mod_dav (skipped when apache2-bin is not installed).
// Usage: testserver_bench [requests]   (or TOLVARY_BENCH_SIZE; default 20000)
#include "apachedav.h"
#include "benchmark.h"
#include "fileserver.h"
#include "serverclient.h"
#include "serverprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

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

// Sends `count` requests made by `make`, keeping a bounded window in flight as a client keeps
// it (a queue of thousands would measure the access manager's queue instead). False when one
// fails.
bool sendWindowed(int count, const std::function<QNetworkReply *(QNetworkAccessManager &, int)> &make)
{
    QNetworkAccessManager nam;
    constexpr int window = 12;
    int started = 0;
    int done = 0;
    bool ok = true;
    QEventLoop loop;
    std::function<void()> sendOne = [&] {
        QNetworkReply *reply = make(nam, started++);
        QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply] {
            reply->readAll();
            ok = ok && reply->error() == QNetworkReply::NoError;
            reply->deleteLater();
            if (++done == count)
                loop.quit();
            else if (started < count)
                sendOne();
        });
    };
    for (int i = 0; i < qMin(window, count); ++i)
        sendOne();
    loop.exec();
    return ok;
}

double run(const QUrl &url, const QByteArray &verb, const QByteArray &auth, int count)
{
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", auth);
    request.setRawHeader("Depth", "1");
    QElapsedTimer timer;
    timer.start();
    sendWindowed(
        count, [&](QNetworkAccessManager &nam, int) { return nam.sendCustomRequest(request, verb); });
    return timer.nsecsElapsed() / 1e9;
}

// ---- the executable: scaling with the tree, and curl against Apache ----

// The same PUTs to two servers of the executable in turns, one with a folder of `treeFiles`
// files, one empty; each round uploads new files into that folder.
void putScaling(int treeFiles, int puts)
{
    QTemporaryDir bigData, emptyData;
    const QString folder = bigData.filePath(QStringLiteral("bench/big"));
    QDir().mkpath(folder);
    QDir().mkpath(emptyData.filePath(QStringLiteral("bench/big")));
    for (int i = 0; i < treeFiles; ++i) {
        QFile f(folder + QStringLiteral("/file%1").arg(i));
        if (!f.open(QIODevice::WriteOnly))
            return;
        f.write(QByteArray(1024, 'f'));
    }
    auto serve = [](const QString &data) {
        TestSupport::ServerProcessOptions options;
        options.dataDirectory = data;
        options.users = {QStringLiteral("bench:pw")};
        return std::make_unique<TestSupport::ServerProcess>(options);
    };
    auto big = serve(bigData.path());
    auto empty = serve(emptyData.path());
    if (!big->start(120000) || !empty->start()) {
        printf(
            "%-44s failed: %s\n", "testserver PUT into a tree", qPrintable(big->output() + empty->output()));
        return;
    }
    const QByteArray auth = "Basic " + QByteArray("bench:pw").toBase64();
    const QByteArray body(1024, 'p');
    int round = 0;
    auto putsTo = [&](TestSupport::ServerProcess &server) {
        const QUrl base = server.davUrl(QStringLiteral("bench"));
        const int r = round++;
        return [&, base, r] {
            return sendWindowed(puts, [&](QNetworkAccessManager &nam, int i) {
                QNetworkRequest request(base.resolved(QUrl(QStringLiteral("big/new-%1-%2").arg(r).arg(i))));
                request.setRawHeader("Authorization", auth);
                return nam.put(request, body);
            });
        };
    };
    // Fresh names each round: every PUT creates a file.
    QList<double> best = TestSupport::bestSecondsInTurns(
        {[&] { return putsTo(*big)(); }, [&] { return putsTo(*empty)(); }}, 3);
    char label[128];
    snprintf(label, sizeof label, "PUT 1 KiB x%d into %d files vs empty", puts, treeFiles);
    TestSupport::printFigure(label, best.value(0), best.value(1));
}

// `count` transfers of one payload (or into /dev/null), as curlParallel sends them.
QList<TestSupport::CurlTransfer> transfers(const QUrl &folder, int count, const QString &upload)
{
    QList<TestSupport::CurlTransfer> list;
    for (int i = 0; i < count; ++i) {
        list.append({upload.isEmpty() ? QStringLiteral("/dev/null") : upload,
            folder.resolved(QUrl(QStringLiteral("f%1").arg(i)))});
    }
    return list;
}

bool curlParallel(
    const QUrl &folder, const QByteArray &credentials, int count, const QString &upload, const QString &work)
{
    return TestSupport::curlParallel(transfers(folder, count, upload), !upload.isEmpty(), credentials, work);
}

void curlAgainstApache(int count)
{
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) {
        printf("%-44s skipped: curl is not installed\n", "curl parallel PUT/GET vs apache2");
        return;
    }
    TestSupport::ApacheDavOptions apacheOptions;
    apacheOptions.user = "bench";
    apacheOptions.password = "pw";
    TestSupport::ApacheDav apache(apacheOptions);
    if (!apache.isValid()) {
        printf("%-44s skipped: %s\n", "curl parallel PUT/GET vs apache2", qPrintable(apache.why()));
        return;
    }
    QTemporaryDir data, work;
    TestSupport::ServerProcessOptions options;
    options.dataDirectory = data.path();
    options.users = {QStringLiteral("bench:pw")};
    TestSupport::ServerProcess server(options);
    if (!server.start()) {
        printf("%-44s failed: %s\n", "curl parallel PUT/GET vs apache2", qPrintable(server.output()));
        return;
    }
    QFile payload(work.filePath(QStringLiteral("payload")));
    if (!payload.open(QIODevice::WriteOnly))
        return;
    payload.write(QByteArray(4096, 'c'));
    payload.close();
    const QUrl ours = server.davUrl(QStringLiteral("bench"));
    const QUrl theirs = apache.davUrl();
    const QString upload = payload.fileName();
    const QString dir = work.path();
    const QList<double> puts = TestSupport::bestSecondsInTurns(
        {[&] { return curlParallel(ours, "bench:pw", count, upload, dir); },
            [&] { return curlParallel(theirs, "bench:pw", count, upload, dir); }},
        3);
    const QList<double> gets =
        TestSupport::bestSecondsInTurns({[&] { return curlParallel(ours, "bench:pw", count, {}, dir); },
                                            [&] { return curlParallel(theirs, "bench:pw", count, {}, dir); }},
            3);
    char label[128];
    snprintf(label, sizeof label, "curl %d parallel 4 KiB PUTs vs apache2", count);
    TestSupport::printFigure(label, puts.value(0), puts.value(1));
    snprintf(label, sizeof label, "curl %d parallel 4 KiB GETs vs apache2", count);
    TestSupport::printFigure(label, gets.value(0), gets.value(1));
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
        const QByteArray head = c.verb + ' ' + url.path(QUrl::FullyEncoded).toUtf8()
            + " HTTP/1.1\r\nHost: x\r\nAuthorization: " + auth + "\r\nDepth: 1\r\nConnection: close\r\n\r\n";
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
    putScaling(10000, 1000);
    curlAgainstApache(1000);
    return 0;
}
