// How much the project's test server costs per request, so that client benchmarks against it
// measure the client: a bare QNetworkAccessManager sends the same requests to it and to a
// minimal socket server that answers each with a canned copy of the real reply; uploads into a
// large tree go against uploads into an empty one; and curl sends parallel PUTs and GETs to the
// executable and to Debian's apache2 with mod_dav (skipped when apache2 is not installed).
// Usage: testserver_bench [requests]   (or TOLVARY_BENCH_SIZE; default 20000)
#include "benchmark.h"
#include "fileserver.h"
#include "serverclient.h"
#include "serverprocess.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <functional>

#include <pwd.h>
#include <unistd.h>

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

// Debian's apache2 with mod_dav on loopback, with a throwaway configuration, folder and logs of
// its own. isValid() is false when apache2 is not installed or does not start.
class ApacheDav
{
public:
    ApacheDav(const QByteArray &user, const QByteArray &password)
    {
        const QString binary =
            QStandardPaths::findExecutable(QStringLiteral("apache2"), {QStringLiteral("/usr/sbin")});
        const QString modules = QStringLiteral("/usr/lib/apache2/modules");
        if (binary.isEmpty() || !QFile::exists(modules + QStringLiteral("/mod_dav_fs.so"))
            || !_root.isValid()) {
            _why = QStringLiteral("apache2 with mod_dav is not installed");
            return;
        }
        QTcpServer probe; // a free unprivileged port
        if (!probe.listen(QHostAddress::LocalHost))
            return;
        _port = probe.serverPort();
        probe.close();
        const QString root = _root.path();
        QDir().mkpath(root + QStringLiteral("/dav"));
        QFile users(root + QStringLiteral("/users"));
        if (!users.open(QIODevice::WriteOnly))
            return;
        users.write(
            user + ":{SHA}" + QCryptographicHash::hash(password, QCryptographicHash::Sha1).toBase64() + '\n');
        users.close();

        QByteArray conf;
        auto line = [&](const QString &text) { conf += text.toUtf8() + '\n'; };
        line(QStringLiteral("ServerRoot \"%1\"").arg(root));
        line(QStringLiteral("Listen 127.0.0.1:%1").arg(_port));
        line(QStringLiteral("ServerName 127.0.0.1"));
        line(QStringLiteral("PidFile \"%1/apache.pid\"").arg(root));
        line(QStringLiteral("DefaultRuntimeDir \"%1\"").arg(root));
        line(QStringLiteral("Mutex file:%1 default").arg(root));
        line(QStringLiteral("ErrorLog \"%1/error.log\"").arg(root));
        line(QStringLiteral("LogLevel warn"));
        for (const char *m : {"mpm_event", "authn_core", "authz_core", "authn_file", "auth_basic",
                 "authz_user", "dav", "dav_fs"})
            line(QStringLiteral("LoadModule %1_module %2/mod_%1.so").arg(QLatin1String(m), modules));
        // Root starts it, as CI does: the children run as the web server's user.
        if (::geteuid() == 0) {
            const passwd *pw = ::getpwnam("www-data");
            if (!pw || ::chown(QFile::encodeName(root).constData(), pw->pw_uid, pw->pw_gid) != 0
                || ::chown(
                       QFile::encodeName(root + QStringLiteral("/dav")).constData(), pw->pw_uid, pw->pw_gid)
                    != 0) {
                _why = QStringLiteral("no www-data user to run apache2 as");
                return;
            }
            line(QStringLiteral("User www-data"));
            line(QStringLiteral("Group www-data"));
        }
        line(QStringLiteral("KeepAlive On"));
        line(QStringLiteral("MaxKeepAliveRequests 0"));
        line(QStringLiteral("DavLockDB \"%1/davlock\"").arg(root));
        line(QStringLiteral("DocumentRoot \"%1/dav\"").arg(root));
        line(QStringLiteral("<Directory \"%1/dav\">").arg(root));
        line(QStringLiteral("  Dav On"));
        line(QStringLiteral("  AuthType Basic"));
        line(QStringLiteral("  AuthName bench"));
        line(QStringLiteral("  AuthUserFile \"%1/users\"").arg(root));
        line(QStringLiteral("  Require valid-user"));
        line(QStringLiteral("</Directory>"));
        QFile file(root + QStringLiteral("/apache.conf"));
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(conf);
        file.close();

        _process.setProcessChannelMode(QProcess::MergedChannels);
        _process.start(binary, {QStringLiteral("-f"), file.fileName(), QStringLiteral("-DFOREGROUND")});
        for (int i = 0; i < 100 && _process.state() != QProcess::NotRunning; ++i) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, _port);
            if (s.waitForConnected(100)) {
                _valid = true;
                return;
            }
            QThread::msleep(100);
        }
        _why = QStringLiteral("apache2 did not start: ") + QString::fromUtf8(_process.readAll());
    }
    ~ApacheDav()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.terminate();
            if (!_process.waitForFinished(10000)) {
                _process.kill();
                _process.waitForFinished(10000);
            }
        }
    }
    bool isValid() const { return _valid; }
    QString why() const { return _why; }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(_port)); }

private:
    QTemporaryDir _root;
    QProcess _process;
    quint16 _port = 0;
    bool _valid = false;
    QString _why = QStringLiteral("apache2 could not be set up");
};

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
    ApacheDav apache("bench", "pw");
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
    const QUrl theirs = apache.url();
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
