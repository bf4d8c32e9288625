// The test server's executable as the demo run, the randomized runs and the sync benchmarks use
// it: out of file handles under half-sent requests, large uploads, and a kill in mid-run.
#include "serverclient.h"
#include "serverprocess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace HVC::TestServer;
using TestSupport::ServerProcess;
using TestSupport::ServerProcessOptions;

namespace {
const QByteArray credentials = "Authorization: Basic " + QByteArray("alice:secret").toBase64() + "\r\n";

// User and system CPU time of a process so far, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(::sysconf(_SC_CLK_TCK));
}

qint64 residentBytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression rss(QStringLiteral("VmRSS:\\s+(\\d+) kB"));
    const auto m = rss.match(QString::fromLatin1(status.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() * 1024 : -1;
}

// One request, waiting at most the time-out for the status line. A connection refused, or
// closed before any answer, is tried again until then: on a loaded machine this process may
// stall past the server's idle time-out between its connect and its request, and the server
// rightly lets such a connection go.
QByteArray statusLine(quint16 port, const QByteArray &request, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    const auto left = [&timer, timeoutMs] { return int(qMax<qint64>(0, timeoutMs - timer.elapsed())); };
    while (left() > 0) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(left())) {
            QTest::qWait(100);
            continue;
        }
        socket.write(request);
        QByteArray out;
        while (!out.contains("\r\n") && left() > 0 && socket.waitForReadyRead(left()))
            out += socket.readAll();
        out += socket.readAll();
        if (!out.isEmpty())
            return out.left(out.indexOf("\r\n"));
        if (socket.state() == QAbstractSocket::ConnectedState)
            return {}; // still connected and silent: the time is up
        qWarning() << "connection ended without an answer:" << socket.errorString() << "- trying again";
        QTest::qWait(100);
    }
    return {};
}
} // namespace

class TestExecutable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The demo run sets its client up with an app password of its own, which it reads from a
    // private file; the account's main password keeps working beside it.
    void issuesAppPasswords()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("app-passwords"));
        ServerProcessOptions options;
        options.users = {QStringLiteral("alice:secret"), QStringLiteral("bob:other")};
        options.arguments = {QStringLiteral("--app-password-file"), file};
        ServerProcess server(options);
        QVERIFY2(server.start(), qPrintable(server.output()));

        QFile passwords(file);
        QVERIFY(passwords.open(QIODevice::ReadOnly));
        QCOMPARE(passwords.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QList<QByteArray> lines = passwords.readAll().trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        for (const QByteArray &line : lines) {
            const QByteArray user = line.left(line.indexOf(':'));
            const QByteArray appPassword = line.mid(line.indexOf(':') + 1);
            QVERIFY(appPassword.size() >= 32);
            QVERIFY(!lines.join().contains("secret"));
            const QByteArray auth =
                "Authorization: Basic " + QByteArray(user + ':' + appPassword).toBase64() + "\r\n";
            QCOMPARE(statusLine(server.port(),
                         "PROPFIND /remote.php/dav/files/" + user + "/ HTTP/1.1\r\nHost: x\r\nDepth: 0\r\n"
                             + auth + "Connection: close\r\n\r\n",
                         10000),
                QByteArray("HTTP/1.1 207 Multi-Status"));
        }
    }

    // A link the demo's client makes leads a browser, without login, to the shared file.
    void demoLinkLeadsToItsFile()
    {
        ServerProcessOptions options;
        options.users = {QStringLiteral("alice:secret")};
        ServerProcess server(options);
        QVERIFY2(server.start(), qPrintable(server.output()));
        QNetworkAccessManager manager;
        // The manager owns the replies until it goes.
        const auto finish = [](QNetworkReply *reply) {
            QSignalSpy finished(reply, &QNetworkReply::finished);
            return reply->isFinished() || finished.wait(10000);
        };
        const QByteArray auth = "Basic " + QByteArray("alice:secret").toBase64();
        QNetworkRequest put(
            QUrl(server.davUrl(QStringLiteral("alice")).toString() + QStringLiteral("shared.txt")));
        put.setRawHeader("Authorization", auth);
        QVERIFY(finish(manager.put(put, QByteArray("shared content"))));

        QNetworkRequest share(QUrl(server.url().toString()
            + QStringLiteral("/ocs/v2.php/apps/files_sharing/api/v1/shares?format=json")));
        share.setRawHeader("Authorization", auth);
        share.setRawHeader("OCS-APIREQUEST", "true");
        share.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
        QNetworkReply *created = manager.post(share, "path=%2Fshared.txt&shareType=3");
        QVERIFY(finish(created));
        const QString link = QJsonDocument::fromJson(created->readAll())
                                 .object()[QStringLiteral("ocs")]
                                 .toObject()[QStringLiteral("data")]
                                 .toObject()[QStringLiteral("url")]
                                 .toString();
        QVERIFY2(link.contains(QStringLiteral("/index.php/s/")), qPrintable(link));

        QNetworkReply *page = manager.get(QNetworkRequest(QUrl(link)));
        QVERIFY(finish(page));
        QCOMPARE(page->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(page->readAll(), QByteArray("shared content"));
    }

    void halfSentRequestsCannotLockEveryoneOut()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("The sanitizers check memory through a pipe, which a server out of file handles cannot open: "
              "they report sound objects as invalid");
#endif
        // Few file handles, more half-sent requests than handles: accepting fails for a while.
        ServerProcessOptions options;
        options.wrapper = {QStringLiteral("prlimit"), QStringLiteral("--nofile=48:48")};
        options.arguments = {QStringLiteral("--timeout"), QStringLiteral("1"),
            QStringLiteral("--max-connections"), QStringLiteral("16"), QStringLiteral("--threads"),
            QStringLiteral("2")};
        ServerProcess server(options);
        QVERIFY2(server.start(), qPrintable(server.output()));

        std::vector<std::unique_ptr<QTcpSocket>> stalled;
        for (int i = 0; i < 60; ++i) {
            auto s = std::make_unique<QTcpSocket>();
            s->connectToHost(QHostAddress::LocalHost, server.port());
            QVERIFY(s->waitForConnected(10000));
            s->write("PUT /remote.php/dav/files/alice/x HTTP/1.1\r\nHost: x\r\n" + credentials
                + "Content-Length: 100\r\n\r\nabc");
            s->flush();
            stalled.push_back(std::move(s));
        }
        const double cpuBefore = cpuSeconds(server.pid());
        QElapsedTimer wall;
        wall.start();
        // Each half-sent request gets its 408 after a second; then a normal client is served.
        const QByteArray line = statusLine(
            server.port(), "GET /status.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 60000);
        QVERIFY2(line == QByteArray("HTTP/1.1 200 OK"), qPrintable(server.output().right(6000)));
        const double cpu = cpuSeconds(server.pid()) - cpuBefore;
        // Waiting for handles is not spinning on them.
        QVERIFY2(cpu < 0.5 * wall.elapsed() / 1000.0,
            qPrintable(QStringLiteral("%1 s CPU in %2 s").arg(cpu).arg(wall.elapsed() / 1000.0)));
        QVERIFY(server.isRunning());
    }

    void largeUploadsDoNotStayInMemory()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer keeps freed memory in quarantine, so resident size says nothing here");
#endif
        QTemporaryDir data;
        ServerProcessOptions options;
        options.dataDirectory = data.path();
        ServerProcess server(options);
        QVERIFY2(server.start(), qPrintable(server.output()));
        // Well above what the worker threads' allocator arenas keep after a busy moment (about
        // 60 MiB under a loaded machine), so only a kept body can cross the line.
        constexpr qint64 size = 128 << 20;
        const QByteArray body(size, 'u');
        for (int i = 0; i < 3; ++i) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, server.port());
            QVERIFY(socket.waitForConnected(10000));
            socket.write("PUT /remote.php/dav/files/alice/big" + QByteArray::number(i)
                + " HTTP/1.1\r\nHost: x\r\n" + credentials
                + "Connection: close\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n");
            socket.write(body);
            QByteArray out;
            while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(30000))
                out += socket.readAll();
            out += socket.readAll();
            QVERIFY2(out.startsWith("HTTP/1.1 201 "), out.left(200).constData());
        }
        QCOMPARE(QFileInfo(data.filePath(QStringLiteral("alice/big2"))).size(), size);
        // The bodies went to disk; the server keeps no copy of them.
        const qint64 rss = residentBytes(server.pid());
        QVERIFY2(rss > 0 && rss < size, qPrintable(QStringLiteral("%1 bytes resident").arg(rss)));
    }

    void metadataSurvivesAKill()
    {
        QTemporaryDir data;
        ServerProcessOptions options;
        options.dataDirectory = data.path();
        QByteArray before;
        {
            ServerProcess server(options);
            QVERIFY2(server.start(), qPrintable(server.output()));
            const QByteArray put = "PUT /remote.php/dav/files/alice/a.txt HTTP/1.1\r\nHost: x\r\n"
                + credentials + "Content-Length: 5\r\n\r\nhello";
            const QByteArray patch =
                "<d:propertyupdate xmlns:d=\"DAV:\"><d:set><d:prop><k xmlns=\"urn:k\">v</k></d:prop>"
                "</d:set></d:propertyupdate>";
            const QByteArray proppatch = "PROPPATCH /remote.php/dav/files/alice/a.txt HTTP/1.1\r\nHost: x\r\n"
                + credentials + "Content-Length: " + QByteArray::number(patch.size())
                + "\r\nConnection: close\r\n\r\n" + patch;
            const QByteArray out = ServerClient::raw(server.port(), put + proppatch, 5000);
            QVERIFY2(out.startsWith("HTTP/1.1 201 "), out.left(200).constData());
            before = ServerClient::raw(server.port(), propfind(), 5000);
            QVERIFY2(before.contains("\"urn:k\">v<"), before.constData());
            server.kill();
        }
        ServerProcess again(options);
        QVERIFY2(again.start(), qPrintable(again.output()));
        const QByteArray after = ServerClient::raw(again.port(), propfind(), 5000);
        // What a client relies on: id, ETag and the dead property (hrefs hold the new port).
        const QRegularExpression kept(
            QStringLiteral("<d:getetag>[^<]*</d:getetag>|<hv:fileid>[^<]*</hv:fileid>|<x:k[^>]*>v</x:k>"));
        auto keptOf = [&](const QByteArray &reply) {
            QStringList out;
            for (auto it = kept.globalMatch(QString::fromUtf8(reply)); it.hasNext();)
                out << it.next().captured();
            return out;
        };
        QVERIFY2(keptOf(before).size() == 3, before.constData());
        QCOMPARE(keptOf(after), keptOf(before));
    }

private:
    static QByteArray propfind()
    {
        const QByteArray body =
            "<d:propfind xmlns:d=\"DAV:\" xmlns:hv=\"http://halvane.org/ns\"><d:prop><d:getetag/>"
            "<hv:fileid/><k xmlns=\"urn:k\"/></d:prop></d:propfind>";
        return "PROPFIND /remote.php/dav/files/alice/a.txt HTTP/1.1\r\nHost: x\r\nDepth: 0\r\n" + credentials
            + "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }
};

QTEST_GUILESS_MAIN(TestExecutable)
#include "testexecutable.moc"
