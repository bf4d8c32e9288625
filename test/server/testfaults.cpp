// The test server's fault injection, every mode of it, and its TLS with trusted and untrusted
// certificates.
#include "fileserver.h"
#include "servercertificate.h"
#include "serverclient.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSslSocket>
#include <QTest>

using namespace HVC::TestServer;

// Drives a real server through a real HTTP client and checks what the client sees under each
// fault. init() gives each test function, and each of its data rows, a new server with one
// 1,000-byte file and a client logged in as the file's owner. A test adds a fault, sends requests
// and compares the reply, the server's journal or the elapsed time. Many tests then send the
// request once more, to see that a one-shot fault is used up and the server answers normally
// again. Tests that need a second server or TLS build that server as a local.
class TestFaults : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FileServer> _server;
    std::unique_ptr<ServerClient> _client;
    // Size and filler are built into expected numbers below: 1000 + 5000 gives the oversized 6000,
    // and 1000 / 4 gives the 250 places where "cccc" is replaced.
    const QByteArray _content = QByteArray(1000, 'c');

    ClientReply getFile() { return _client->dav("GET", QStringLiteral("file.bin")); }

    // Threads of this process named as Qt names a network manager's thread.
    static int networkThreads()
    {
        int count = 0;
        // Linux lists each thread of a process as a directory here. Where the path does not exist
        // the list is empty, the count is 0 and the wait in cleanupTestCase() ends at once.
        const auto tasks =
            QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const auto &task : tasks) {
            QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
            // The kernel keeps only 15 characters of a thread's name, so the prefix is exactly
            // that long. A thread that ends between the listing and this open is simply not
            // counted.
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("QNetworkAccessM"))
                ++count;
        }
        return count;
    }

private Q_SLOTS:
    // A client's network thread still ends after its manager is gone, and OpenSSL's clean-up at
    // exit frees the state of threads that used TLS: the thread's own clean-up then frees it again.
    void cleanupTestCase() { QTRY_COMPARE_WITH_TIMEOUT(networkThreads(), 0, 10000); }

    void init()
    {
        _server = std::make_unique<FileServer>();
        _server->addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        _server->tree(QStringLiteral("alice")).putFile("file.bin", _content);
        // On failure the macro returns from init() here, so no client is made for a server that is
        // not listening.
        QVERIFY(_server->start());
        _client = std::make_unique<ServerClient>(*_server, QStringLiteral("alice"), QStringLiteral("pw"));
    }

    void cleanup()
    {
        // The client was built on a reference to the server, so it goes first. The members' order
        // of declaration gives the same order when the object itself is destroyed.
        _client.reset();
        _server.reset();
    }

    void replyOnceThenNormal()
    {
        // The path is a regular expression, hence the escaped dot. The calls chain on one fault:
        // how often it fires, then what it answers.
        _server->faults().add(Fault::onPath(QStringLiteral("file\\.bin$"))
                                  .once()
                                  .reply(503, "busy")
                                  .withHeader("Retry-After", "5"));
        ClientReply r = getFile();
        QCOMPARE(r.status, 503);
        QCOMPARE(r.body, QByteArray("busy"));
        QCOMPARE(r.header("Retry-After"), QByteArray("5"));
        // The server still dates a reply whose status and body come from a fault.
        QVERIFY(!r.header("Date").isEmpty());
        r = getFile();
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, _content);
        // A fault that has fired its full count leaves the list.
        QCOMPARE(_server->faults().size(), 0);
    }

    void matchingByMethodAndCount()
    {
        _server->faults().add(Fault::onPath(QStringLiteral("file\\.bin$")).method("PUT").times(2).reply(423));
        // The GET matches the path but not the method, so it neither meets the fault nor uses up
        // one of its two shots: both PUTs after it still get 423.
        QCOMPARE(getFile().status, 200);
        QCOMPARE(_client->dav("PUT", QStringLiteral("file.bin"), "x").status, 423);
        QCOMPARE(_client->dav("PUT", QStringLiteral("file.bin"), "x").status, 423);
        // 204 and not 201, because the file from init() still exists and is overwritten.
        QCOMPARE(_client->dav("PUT", QStringLiteral("file.bin"), "x").status, 204);
        // "after" lets matches through before the fault fires.
        _server->faults().add(
            Fault::onPath(QStringLiteral("file\\.bin$")).method("PUT").after(1).once().reply(507));
        // One match passes, the next is refused, and then the fault is spent: 204, 507, 204.
        QCOMPARE(_client->dav("PUT", QStringLiteral("file.bin"), "x").status, 204);
        QCOMPARE(_client->dav("PUT", QStringLiteral("file.bin"), "x").status, 507);
        QCOMPARE(_client->dav("PUT", QStringLiteral("file.bin"), "x").status, 204);
        // The path pattern is a search unless anchored.
        _server->faults().add(Fault::onPath(QStringLiteral("^/status\\.php$")).reply(500));
        // This path also contains "/status.php", but not at its start, so the ^ keeps the fault
        // away from it.
        QCOMPARE(_client->send("GET", QStringLiteral("/brevora/status.php")).status, 200);
        QCOMPARE(_client->send("GET", QStringLiteral("/status.php")).status, 500);
        // A fault without a count stays in force until it is cleared.
        _server->faults().clear();
        QCOMPARE(_client->send("GET", QStringLiteral("/status.php")).status, 200);
    }

    void extraHeadersOnTheNormalAnswer()
    {
        // With a header and no reply of its own, the fault leaves status and body to the normal
        // handler.
        _server->faults().add(
            Fault::onPath(QStringLiteral("file")).withHeader("HV-ErrorString", "from the fault"));
        const ClientReply r = getFile();
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, _content);
        QCOMPARE(r.header("HV-ErrorString"), QByteArray("from the fault"));
    }

    void delay()
    {
        _server->faults().add(Fault::onAny().once().delay(300));
        QElapsedTimer t;
        t.start();
        const ClientReply r = getFile();
        // The bound is 10 ms below the delay, so a timer that fires slightly early passes. There
        // is no upper bound, so a slow machine cannot fail the test.
        QVERIFY(t.elapsed() >= 290);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, _content);
    }

    void neverAnswer()
    {
        _server->faults().add(Fault::onAny().once().neverAnswer());
        // Nothing will ever come back, so the client's own time limit is what ends getFile().
        _client->setTimeout(300);
        const ClientReply r = getFile();
        QVERIFY(r.timedOut);
        QCOMPARE(r.status, 0);
        // The request was read and recorded although no answer went out: status 0 in the journal
        // means just that.
        QCOMPARE(_server->journal().last().status, 0);
        QCOMPARE(_server->journal().last().method, QByteArray("GET"));
    }

    void closeBeforeReply()
    {
        // Not once: the network library sends an idempotent request again after such a close.
        _server->faults().add(Fault::onAny().closeBeforeReply());
        const ClientReply r = getFile();
        QCOMPARE(r.status, 0);
        QCOMPARE(r.error, QNetworkReply::RemoteHostClosedError);
        // At least one, not exactly one: each repeat by the network library adds an entry.
        QVERIFY(_server->journal().size() >= 1);
        QCOMPARE(_server->journal().last().status, 0);
        _server->faults().clear();
        QCOMPARE(getFile().status, 200);
    }

    // The request is carried out and its answer lost: a client that sends it again finds it done.
    void doneThenClose()
    {
        // The fault fires once, so a repeated DELETE reaches the normal handler and finds the file
        // gone: 404.
        _server->faults().add(Fault::onAny().method("DELETE").once().doneThenClose());
        const ClientReply r = _client->dav("DELETE", QStringLiteral("file.bin"));
        QVERIFY(!_server->tree(QStringLiteral("alice")).find("file.bin"));
        const auto deletes = _server->journal().matching("DELETE");
        QVERIFY(!deletes.isEmpty());
        // The first entry is the DELETE whose answer was lost. A repeat would follow it with a
        // status of its own.
        QCOMPARE(deletes.first().status, 0);
        // Sent again by the network library, or the close reported.
        QVERIFY(r.status == 404 || r.error == QNetworkReply::RemoteHostClosedError);
    }

    void closeMidBody()
    {
        _server->faults().add(Fault::onAny().once().closeMidBody(100));
        const ClientReply r = getFile();
        QVERIFY(r.error != QNetworkReply::NoError);
        // An upper limit only: the client may hand over less than the 100 bytes sent before the
        // close.
        QVERIFY(r.body.size() <= 100);
        QCOMPARE(getFile().body, _content);
    }

    void truncatedAndOversizedBodies_data()
    {
        QTest::addColumn<bool>("truncate");
        // The count of bytes depends on the mode: kept when truncating, added when oversizing. So
        // 10 leaves 10 of 1000, while 5000 more make 6000.
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("expectedSize");
        QTest::newRow("truncated") << true << 10 << 10;
        // Zero is a real size here and must not be taken for "no truncation".
        QTest::newRow("truncated to nothing") << true << 0 << 0;
        QTest::newRow("oversized") << false << 5000 << 6000;
    }

    void truncatedAndOversizedBodies()
    {
        QFETCH(bool, truncate);
        QFETCH(int, bytes);
        QFETCH(int, expectedSize);
        Fault f = Fault::onAny().once();
        // Only the chosen branch is evaluated, so the fault gets one of the two modes and never
        // both.
        _server->faults().add(truncate ? f.truncateBody(bytes) : f.oversizeBody(bytes));
        const ClientReply r = getFile();
        // Content-Length is made to fit the changed body, so the client sees a complete, valid
        // reply. That is the difference from closeMidBody().
        QCOMPARE(r.error, QNetworkReply::NoError);
        QCOMPARE(r.status, 200);
        QCOMPARE(int(r.body.size()), expectedSize);
        QCOMPARE(r.header("Content-Length"), QByteArray::number(expectedSize));
        // The part that overlaps the file must be the file's own bytes. For 6000 only the first
        // 1000 are compared, as the file has no more.
        QVERIFY(_content.startsWith(r.body.left(qMin(1000, expectedSize))));
    }

    // A generated reply: its units numbered in order, then its tail, and the reply ends; sent
    // in pieces, also slowly, it reads as the whole.
    void repeatedUnits_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<int>("slowChunk");
        QTest::newRow("none") << qint64(0) << 0;
        // 20,000 units with numbers of one to five digits come to 148,890 bytes, and head and tail
        // add 13.
        QTest::newRow("many pieces") << qint64(20000) << 0;
        // Head, 50 units and tail make 253 bytes, so at 64 bytes a piece the body cannot go out in
        // fewer than four.
        QTest::newRow("slowly") << qint64(50) << 64;
    }
    void repeatedUnits()
    {
        QFETCH(qint64, count);
        QFETCH(int, slowChunk);
        // The "{n}" in the unit becomes its index, counted from 0: "<u0>", "<u1>" and so on. The
        // body given to reply() serves as the head.
        Fault f =
            Fault::onAny().once().reply(207, "<head>", "text/plain").repeated("<u{n}>", count, "</tail>");
        // Zero in the data row means a reply sent without slowing.
        if (slowChunk > 0)
            f.slow(slowChunk, 1);
        _server->faults().add(f);
        const ClientReply r = getFile();
        QCOMPARE(r.error, QNetworkReply::NoError);
        QByteArray expected = "<head>";
        for (qint64 i = 0; i < count; ++i)
            expected += "<u" + QByteArray::number(i) + ">";
        expected += "</tail>";
        // Sizes first: when a piece is lost or doubled, the failure then shows two numbers rather
        // than a long text.
        QCOMPARE(r.body.size(), expected.size());
        QCOMPARE(r.body, expected);
        QCOMPARE(getFile().body, _content);
    }

    // A rewritten reply is the handler's own, edited, with a length that fits the new body.
    void rewrittenBody()
    {
        // Every "cccc" is replaced, without overlap: 1000 bytes hold 250 of them, which become 250
        // * 6 = 1500 bytes.
        _server->faults().add(Fault::onAny().once().rewriteBody("cccc", "edited"));
        const ClientReply r = getFile();
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, QByteArray("edited").repeated(250));
        QCOMPARE(r.header("Content-Length"), QByteArray::number(250 * 6));
        QCOMPARE(getFile().body, _content);
    }

    void slowReply()
    {
        _server->faults().add(Fault::onAny().once().slow(32, 20));
        QElapsedTimer t;
        t.start();
        const ClientReply r = getFile(); // some 1,300 bytes in 32-byte pieces
        // The 1,000 bytes of body alone need 32 pieces, and the 31 pauses of 20 ms between them
        // already take 620 ms.
        QVERIFY(t.elapsed() >= 600);
        QCOMPARE(r.body, _content);
    }

    void redirectToAnotherServer()
    {
        FileServer other;
        other.addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        other.tree(QStringLiteral("alice")).putFile("file.bin", "elsewhere");
        QVERIFY(other.start());
        // davUrl() ends in a slash, so resolving the relative name appends it instead of replacing
        // the user's folder.
        const QUrl target = other.davUrl(QStringLiteral("alice")).resolved(QUrl(QStringLiteral("file.bin")));
        _server->faults().add(Fault::onPath(QStringLiteral("file\\.bin$")).redirect(307, target));
        const ClientReply r = getFile();
        // The client does not follow redirects, so the test sees the 307 itself and makes the
        // second request by hand.
        QCOMPARE(r.status, 307);
        QCOMPARE(r.header("Location"), target.toEncoded());
        // send() takes a full URL as well as a path. The fault belongs to the first server only,
        // so the other one serves its own file.
        QCOMPARE(_client->send("GET", QString::fromUtf8(r.header("Location"))).body, QByteArray("elsewhere"));
    }

    void redirectChain_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("301") << 301;
        QTest::newRow("302") << 302;
        QTest::newRow("307") << 307;
        QTest::newRow("308") << 308;
    }

    void redirectChain()
    {
        QFETCH(int, status);
        FileServer other;
        QVERIFY(other.start());
        QUrl hop1 = _server->url();
        hop1.setPath(QStringLiteral("/hop/1"));
        // Another host name for the same loopback server.
        QUrl hop2 = hop1;
        hop2.setHost(QStringLiteral("localhost"));
        hop2.setPath(QStringLiteral("/hop/2"));
        QUrl last = other.url();
        last.setPath(QStringLiteral("/status.php"));
        // Three targets make three redirects: /status.php to hop1, hop1 to hop2, hop2 to the other
        // server, which has no faults and answers 200.
        _server->faults().addRedirectChain(status, QStringLiteral("^/status\\.php$"), {hop1, hop2, last});

        QString url = _server->url().toString() + QStringLiteral("/status.php");
        QStringList seen;
        // Three redirects and the final answer take four requests. The limit of five ends the loop
        // even if the chain never does, and the comparison of `seen` then fails.
        for (int i = 0; i < 5; ++i) {
            const ClientReply r = _client->send("GET", url);
            if (r.status != status) {
                QCOMPARE(r.status, 200);
                break;
            }
            url = QString::fromUtf8(r.header("Location"));
            seen << url;
        }
        QCOMPARE(seen, (QStringList{hop1.toString(), hop2.toString(), last.toString()}));
        // Exactly one request reached the end of the chain, so no hop was skipped or answered
        // twice.
        QCOMPARE(other.journal().count("GET", QStringLiteral("^/status\\.php$")), 1);
    }

    void redirectToAnotherScheme()
    {
        QUrl https = _server->url();
        https.setScheme(QStringLiteral("https"));
        https.setPath(QStringLiteral("/status.php"));
        _server->faults().add(Fault::onPath(QStringLiteral("^/status\\.php$")).redirect(301, https));
        // Only the Location is read. Nothing connects to the https address, whose port belongs to
        // a plain HTTP server.
        QCOMPARE(_client->send("GET", QStringLiteral("/status.php")).header("Location"), https.toEncoded());
    }

    void closingKeepAliveConnections()
    {
        QCOMPARE(getFile().status, 200);
        const quint64 first = _server->journal().last().connectionId;
        // The answered request leaves its connection open for reuse, so there is one to close.
        QCOMPARE(_server->connectionCount(), 1);
        _server->closeConnections();
        // The closes take effect through the event loop, so the count has to be awaited.
        QTRY_COMPARE(_server->connectionCount(), 0);
        QCOMPARE(getFile().status, 200);
        QVERIFY(_server->journal().last().connectionId != first);
    }

    void pipelinedRequestsBehindANeverAnswer()
    {
        _server->faults().add(Fault::onPath(QStringLiteral("^/status\\.php$")).once().neverAnswer());
        // Both requests go out together. The second could be answered with 204, but answers must
        // keep the order of requests, so the unanswered first one holds it back.
        const QByteArray out = ServerClient::raw(_server->port(),
            "GET /status.php HTTP/1.1\r\nHost: x\r\n\r\n"
            "GET /index.php/204 HTTP/1.1\r\nHost: x\r\n\r\n",
            300);
        QVERIFY(out.isEmpty());
        // The second request was still read and recorded, although its answer was never sent.
        QCOMPARE(_server->journal().size(), 2);
    }

    void tls_data()
    {
        QTest::addColumn<bool>("useCa");
        QTest::addColumn<bool>("trust");
        QTest::newRow("self-signed, untrusted") << false << false;
        QTest::newRow("self-signed, trusted") << false << true;
        QTest::newRow("issued by a test CA, untrusted") << true << false;
        QTest::newRow("issued by a test CA, trusted") << true << true;
    }

    void tls()
    {
        QFETCH(bool, useCa);
        QFETCH(bool, trust);
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS backend");
        // Made for every row, though only the rows with useCa sign with it.
        const ServerCertificate ca = ServerCertificate::create({}, nullptr, true);
        const ServerCertificate cert = useCa ? ServerCertificate::create({QStringLiteral("127.0.0.1")}, &ca)
                                             : ServerCertificate::create();
        QVERIFY(!cert.isNull());
        // The issuer tells the two kinds apart: a self-signed certificate names itself, here by
        // the server's address.
        QCOMPARE(cert.certificate.issuerDisplayName(),
            useCa ? QStringLiteral("Tolvary Test CA") : QStringLiteral("127.0.0.1"));

        FileServer server;
        server.setTlsConfiguration(cert.serverConfiguration(useCa ? &ca : nullptr));
        QVERIFY(server.start());
        QCOMPARE(server.url().scheme(), QStringLiteral("https"));

        // The default configuration belongs to the whole process. It is saved here and put back
        // before the first check that could leave the function, or later tests would inherit the
        // extra CA.
        const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
        if (trust) {
            QSslConfiguration c = before;
            // A self-signed certificate is its own root, so trusting it means adding the
            // certificate itself.
            c.addCaCertificate(useCa ? ca.certificate : cert.certificate);
            QSslConfiguration::setDefaultConfiguration(c);
        }
        ServerClient client(server);
        const ClientReply r = client.send("GET", QStringLiteral("/status.php"));
        QSslConfiguration::setDefaultConfiguration(before);
        if (trust) {
            QCOMPARE(r.error, QNetworkReply::NoError);
            QCOMPARE(r.status, 200);
            QVERIFY(server.journal().last().tls);
        } else {
            QCOMPARE(r.error, QNetworkReply::SslHandshakeFailedError);
            // The handshake failed before any HTTP was sent, so the server has no request to
            // record.
            QCOMPARE(server.journal().size(), 0);
        }
    }
};

// Runs on a QCoreApplication, so no display is needed. The generated file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestFaults)
#include "testfaults.moc"
