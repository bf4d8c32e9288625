// The test server's HTTP/1.1 core: keep-alive, pipelining, bodies, malformed requests, the
// probes and authentication.
#include "fileserver.h"
#include "serverclient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkCookieJar>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

using namespace HVC::TestServer;

// Checks the server at the level of single connections, with a new FileServer in each test, so no
// state passes from one to the next. Well-formed requests go through ServerClient, which keeps
// connections alive and cookies in a jar. Requests that need exact bytes, such as pipelined,
// cut-short or malformed ones, are written by hand and sent with ServerClient::raw() or
// connectAndSend(). The results are read from the reply, from the journal, which numbers
// connections, and from the user's file tree, which shows whether a refused body was stored after
// all.
class TestHttpCore : public QObject
{
    Q_OBJECT

private:
    // Takes "login:password" and returns a whole header line with its line end, ready to be joined
    // into a request head.
    static QByteArray basic(const QByteArray &credentials)
    {
        return "Authorization: Basic " + credentials.toBase64() + "\r\n";
    }

    // A connection that sent `bytes` and waits; the server's answer and close are what count.
    static std::unique_ptr<QTcpSocket> connectAndSend(quint16 port, const QByteArray &bytes)
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        // Callers have to check for null before they use the socket.
        if (!socket->waitForConnected(10000))
            return nullptr;
        socket->write(bytes);
        // Hands the bytes to the system now, without waiting for an event loop to run. With empty
        // `bytes` the connection is open and silent, which idleConnectionsAreClosed() uses.
        socket->flush();
        return socket;
    }

    static int countOf(const QByteArray &haystack, const QByteArray &needle)
    {
        int n = 0;
        // The search goes on one byte after each hit, not after its end, so overlapping hits count
        // too.
        for (qsizetype i = haystack.indexOf(needle); i >= 0; i = haystack.indexOf(needle, i + 1))
            ++n;
        return n;
    }

private Q_SLOTS:
    void keepAliveReusesTheConnection()
    {
        FileServer server;
        QVERIFY(server.start());
        ServerClient client(server);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(client.send("GET", QStringLiteral("/status.php")).status, 200);
        // The journal gives each connection an id, so equal ids prove that the three requests
        // shared one.
        const auto entries = server.journal().entries();
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries.at(1).connectionId, entries.at(0).connectionId);
        QCOMPARE(entries.at(2).connectionId, entries.at(0).connectionId);
    }

    void pipelinedRequestsAreAnsweredInOrder()
    {
        FileServer server;
        server.addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        server.tree(QStringLiteral("alice")).putFile("a.txt", "first");
        server.tree(QStringLiteral("alice")).putFile("b.txt", "second!");
        // The first answer is held back; the second must still come after it.
        server.faults().add(Fault::onPath(QStringLiteral("a\\.txt$")).delay(200));
        QVERIFY(server.start());
        const QByteArray auth = "Authorization: Basic " + QByteArray("alice:pw").toBase64() + "\r\n";
        // Three requests in one string, so the server holds the later ones while the first is
        // delayed. The last asks for a close, which ends the exchange as soon as all are answered.
        const QByteArray req = "GET /remote.php/dav/files/alice/a.txt HTTP/1.1\r\nHost: x\r\n" + auth
            + "\r\n"
              "GET /remote.php/dav/files/alice/b.txt HTTP/1.1\r\nHost: x\r\n"
            + auth
            + "\r\n"
              "GET /status.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        const QByteArray out = ServerClient::raw(server.port(), req, 1000);
        QCOMPARE(countOf(out, "HTTP/1.1 200 OK"), 3);
        // The blank line before the text ties the match to the start of a body, so a header with
        // the same word cannot match.
        const qsizetype first = out.indexOf("\r\n\r\nfirst");
        const qsizetype second = out.indexOf("\r\n\r\nsecond!");
        QVERIFY(first > 0);
        QVERIFY(second > first);
        QVERIFY(out.indexOf("\"installed\":true") > second);
    }

    void requestBodies_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("stored");
        // The head ends after a header line, without the blank line, so that each row can add its
        // own framing headers. It asks for a close, so the exchange ends with the answer.
        const QByteArray head =
            "PUT /remote.php/dav/files/alice/f HTTP/1.1\r\nHost: x\r\nAuthorization: Basic "
            + QByteArray("alice:pw").toBase64() + "\r\nConnection: close\r\n";
        QTest::newRow("content-length")
            << QByteArray(head + "Content-Length: 5\r\n\r\nhello") << QByteArray("hello");
        // Chunks of 3 and 2 bytes join to "hello". The extension after the semicolon is skipped
        // and is no part of the size.
        QTest::newRow("chunked") << QByteArray(
            head + "Transfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n2;ext=1\r\nlo\r\n0\r\n\r\n")
                                 << QByteArray("hello");
        // Trailer lines come after the zero chunk. They have to be read up to the blank line and
        // kept out of the stored body.
        QTest::newRow("chunked with trailer")
            << QByteArray(head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-Trailer: y\r\n\r\n")
            << QByteArray("hello");
        // The body comes along without waiting for the go-ahead, which the standard allows. The
        // server must take it either way.
        QTest::newRow("expect 100-continue")
            << QByteArray(head + "Expect: 100-continue\r\nContent-Length: 2\r\n\r\nhi") << QByteArray("hi");
        // Repeated lengths pass as long as they agree. The pair that differs is refused in
        // malformedRequests_data().
        QTest::newRow("the same length twice")
            << QByteArray(head + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello")
            << QByteArray("hello");
        // Also covers the capital letter in "Chunked": names of codings ignore case.
        QTest::newRow("blank before a chunk extension")
            << QByteArray(head + "Transfer-Encoding: Chunked\r\n\r\n5 ;a=b\r\nhello\r\n0\r\n\r\n")
            << QByteArray("hello");
    }

    void requestBodies()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, stored);
        FileServer server;
        server.addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        QVERIFY(server.start());
        const QByteArray out = ServerClient::raw(server.port(), request);
        // Searched for anywhere in the output, since an interim "100 Continue" may come before the
        // final answer.
        QVERIFY2(out.contains("HTTP/1.1 201 Created"), out.constData());
        QCOMPARE(server.tree(QStringLiteral("alice")).contentOf("f"), stored);
    }

    void malformedRequests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        // Whether the connection closes: a framing fault leaves the stream unreadable, a bad path does not.
        QTest::addColumn<bool>("closes");
        // Bodies of strangers are refused before they are parsed: these carry credentials.
        const QByteArray put =
            "PUT /remote.php/dav/files/alice/f HTTP/1.1\r\nHost: x\r\nAuthorization: Basic "
            + QByteArray("alice:pw").toBase64() + "\r\n";
        // Ends with the blank line, so whatever a row appends is already chunk data.
        const QByteArray chunked = put + "Transfer-Encoding: chunked\r\n\r\n";
        QTest::newRow("garbage request line") << QByteArray("HELLO\r\n\r\n") << 400 << true;
        QTest::newRow("two spaces in the line")
            << QByteArray("GET  /status.php HTTP/1.1\r\n\r\n") << 400 << true;
        QTest::newRow("HTTP/2 preface") << QByteArray("GET / HTTP/2.0\r\n\r\n") << 505 << true;
        QTest::newRow("header without colon")
            << QByteArray("GET /status.php HTTP/1.1\r\nBroken\r\n\r\n") << 400 << true;
        QTest::newRow("negative length")
            << QByteArray("PUT /x HTTP/1.1\r\nContent-Length: -1\r\n\r\n") << 400 << true;
        QTest::newRow("non-numeric length")
            << QByteArray("PUT /x HTTP/1.1\r\nContent-Length: 12ab\r\n\r\n") << 400 << true;
        QTest::newRow("unknown transfer coding")
            << QByteArray("PUT /x HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n") << 501 << true;
        // Chunk sizes are hexadecimal, and "z" is no such digit.
        QTest::newRow("bad chunk size") << QByteArray(chunked + "zz\r\n") << 400 << true;
        // Framing that a stock Apache refuses: either reading could let a request hide in a body.
        QTest::newRow("two different lengths")
            << QByteArray(put + "Content-Length: 3\r\nContent-Length: 5\r\n\r\nhello") << 400 << true;
        // The body reads as "hello" by the chunks, yet the request is refused: with both headers
        // present, two parties could disagree on where it ends.
        QTest::newRow("length and chunked") << QByteArray(
            put + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n")
                                            << 400 << true;
        // Number parsers often accept this prefix. The chunk is otherwise correct, three bytes for
        // a size of 3, so only a strict reading of the size refuses it.
        QTest::newRow("chunk size with 0x") << QByteArray(chunked + "0x3\r\nabc\r\n0\r\n\r\n") << 400 << true;
        // Hexadecimal 10 is 16, and exactly 16 bytes follow. A parser that let the sign pass would
        // store the body without complaint, so the row really tests the sign.
        QTest::newRow("chunk size with sign")
            << QByteArray(chunked + "+10\r\n0123456789abcdef\r\n0\r\n\r\n") << 400 << true;
        // The same 16 bytes, now with a blank before the size. A blank after the size is accepted,
        // as requestBodies_data() shows.
        QTest::newRow("chunk size in blanks")
            << QByteArray(chunked + " 10 \r\n0123456789abcdef\r\n0\r\n\r\n") << 400 << true;
        QTest::newRow("length with sign")
            << QByteArray(put + "Content-Length: +5\r\n\r\nhello") << 400 << true;
        // Chunked as the last coding is valid framing, but the server does not undo gzip, hence
        // 501 and not 400.
        QTest::newRow("coding before chunked")
            << QByteArray(put + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n") << 501 << true;
        // The second chunk's size would wrap a sum of sizes around to a negative number.
        QTest::newRow("chunk size beyond the limit")
            << QByteArray(chunked + "1\r\na\r\n7fffffffffffffff\r\n") << 413 << true;
        // 70,000 bytes in one header line exceed what the server accepts for a head, which has a
        // status of its own, apart from the one for a long target.
        QTest::newRow("overlong header")
            << QByteArray("GET /status.php HTTP/1.1\r\nX-Big: " + QByteArray(70000, 'a') + "\r\n\r\n") << 431
            << true;
        QTest::newRow("overlong target")
            << QByteArray("GET /" + QByteArray(9000, 'a') + " HTTP/1.1\r\n\r\n") << 414 << true;
        // The path is refused and not resolved to the other user's folder. The request was framed
        // correctly, so the connection can go on.
        QTest::newRow("dot-dot segment")
            << QByteArray("GET /remote.php/dav/files/alice/../bob/ HTTP/1.1\r\n\r\n") << 400 << false;
        // The check has to see the decoded path: as raw text this segment is not "..".
        QTest::newRow("encoded dot-dot")
            << QByteArray("GET /remote.php/dav/files/alice/%2e%2e/x HTTP/1.1\r\n\r\n") << 400 << false;
        // Decoded, this would turn one name into two path segments.
        QTest::newRow("encoded slash")
            << QByteArray("GET /remote.php/dav/files/alice/a%2Fb HTTP/1.1\r\n\r\n") << 400 << false;
        QTest::newRow("encoded NUL") << QByteArray("GET /remote.php/dav/files/alice/a%00 HTTP/1.1\r\n\r\n")
                                     << 400 << false;
        QTest::newRow("bad escape") << QByteArray("GET /remote.php/dav/files/alice/a%zz HTTP/1.1\r\n\r\n")
                                    << 400 << false;
        // A target without a leading slash counts as a fault of the request line, so unlike the
        // bad paths above it closes the connection.
        QTest::newRow("relative target") << QByteArray("GET status.php HTTP/1.1\r\n\r\n") << 400 << true;
    }

    void malformedRequests()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(bool, closes);
        FileServer server;
        server.addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        // One megabyte is far more than any row sends, so only the row that announces a huge chunk
        // can meet the limit.
        server.setMaxBodySize(1 << 20);
        QVERIFY(server.start());
        const QByteArray out = ServerClient::raw(server.port(), request);
        // The blank after the number makes the status match whole, and the start of the output
        // shows that nothing was answered before it.
        QVERIFY2(out.startsWith(QByteArray("HTTP/1.1 " + QByteArray::number(status) + ' ')),
            out.left(200).constData());
        QCOMPARE(out.contains("Connection: close\r\n"), closes);
        // No refused request may leave a file behind, not even one whose body arrived in full.
        QVERIFY(server.tree(QStringLiteral("alice")).contentOf("f").isEmpty());
        // The server stays up for the next client.
        ServerClient client(server);
        QCOMPARE(client.send("GET", QStringLiteral("/status.php")).status, 200);
    }

    void tooLargeBodyIsRefusedBeforeItIsRead()
    {
        FileServer server;
        server.setMaxBodySize(1000);
        QVERIFY(server.start());
        // 5,000 bytes are announced against a limit of 1,000 and none are sent, so the 413 can
        // rest only on the header.
        const QByteArray out =
            ServerClient::raw(server.port(), "PUT /x HTTP/1.1\r\nContent-Length: 5000\r\n\r\n");
        QVERIFY(out.startsWith("HTTP/1.1 413 "));
    }

    void strangersBodiesAreNeverRead_data()
    {
        QTest::addColumn<QByteArray>("credentials");
        QTest::addColumn<QByteArray>("expect");
        QTest::newRow("no credentials") << QByteArray() << QByteArray();
        QTest::newRow("wrong password") << basic("alice:wrong") << QByteArray();
        QTest::newRow("unknown user") << basic("mallory:pw") << QByteArray();
        // A client that asks first must get the refusal in place of the go-ahead.
        QTest::newRow("asking to continue") << QByteArray() << QByteArray("Expect: 100-continue\r\n");
    }

    void strangersBodiesAreNeverRead()
    {
        QFETCH(QByteArray, credentials);
        QFETCH(QByteArray, expect);
        FileServer server;
        server.addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        QVERIFY(server.start());
        // 300 MB announced and none sent: only an answer before the body can come.
        const QByteArray head = "PUT /remote.php/dav/files/alice/big HTTP/1.1\r\nHost: x\r\n" + credentials
            + expect + "Content-Length: 300000000\r\n\r\n";
        const QByteArray out = ServerClient::raw(server.port(), head, 5000);
        QVERIFY2(out.startsWith("HTTP/1.1 401 "), out.left(200).constData());
        QVERIFY(!out.contains("100 Continue"));
        // The announced body was never read. On an open connection its bytes would be taken for
        // the next request.
        QVERIFY(out.contains("Connection: close\r\n"));
        QVERIFY(!server.tree(QStringLiteral("alice")).find("big"));
        // A request refused this early is still recorded, with its status and no body.
        const JournalEntry e = server.journal().last();
        QCOMPARE(e.method, QByteArray("PUT"));
        QCOMPARE(e.status, 401);
        QVERIFY(e.body.isEmpty());
    }

    void sessionEndsWithItsAppPassword()
    {
        FileServer server;
        server.addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        const QString app = server.addAppPassword(QStringLiteral("alice"));
        QVERIFY(server.start());
        ServerClient byApp(server, QStringLiteral("alice"), app);
        // A login with a password also opens a session, whose cookie the client keeps for later
        // requests.
        QVERIFY(byApp.send("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/"))
                    .header("Set-Cookie")
                    .startsWith("tv_session="));
        ServerClient byPassword(server, QStringLiteral("alice"), QStringLiteral("pw"));
        QCOMPARE(byPassword.send("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/")).status, 207);

        HttpHeaders ocs;
        ocs.set("OCS-APIREQUEST", "true");
        // The client revokes the very password it is logged in with.
        QCOMPARE(byApp.send("DELETE", QStringLiteral("/ocs/v2.php/core/apppassword"), {}, ocs).status, 200);
        // The cookie the revoked password opened is worth nothing now; the other session stays.
        byApp.setCredentials({}, {});
        // With the credentials gone, the cookie in each client's jar is the only login left. Each
        // session belongs to the password that opened it, so one is refused and the other goes on.
        QCOMPARE(byApp.send("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/")).status, 401);
        byPassword.setCredentials({}, {});
        QCOMPARE(byPassword.send("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/")).status, 207);
    }

    void oldestSessionEndsFirst()
    {
        FileServer server;
        server.addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        QVERIFY(server.start());
        // Two logins beyond the 10,000 sessions the server keeps, all on one connection.
        constexpr int logins = 10002;
        // HEAD keeps the output small, since 10,002 replies come without bodies. Each request
        // carries the password and no cookie, so each one opens a new session.
        const QByteArray one =
            "HEAD /remote.php/dav/files/alice/ HTTP/1.1\r\nHost: x\r\n" + basic("alice:pw");
        QByteArray requests;
        // Only the last request asks for a close. Before that the connection must stay open, or
        // the rest would go unanswered.
        for (int i = 0; i < logins; ++i)
            requests += one + (i + 1 == logins ? "Connection: close\r\n\r\n" : "\r\n");
        const QByteArray out = ServerClient::raw(server.port(), requests, 5000);
        QList<QByteArray> tokens;
        const QRegularExpression cookie(QStringLiteral("Set-Cookie: tv_session=([^;]+);"));
        // Pipelined answers come in the order of the requests, so the list runs from the oldest
        // session to the newest.
        for (auto it = cookie.globalMatch(QString::fromLatin1(out)); it.hasNext();)
            tokens << it.next().captured(1).toLatin1();
        // A missing token would shift the indexes used below.
        QCOMPARE(tokens.size(), logins);

        // A new client with no credentials and an empty jar, so the token handed in is all that
        // can log in.
        auto logsIn = [&](const QByteArray &token) {
            ServerClient client(server);
            HttpHeaders h;
            h.set("Cookie", "tv_session=" + token);
            return client.send("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/"), {}, h).status
                == 207;
        };
        // 10,002 - 10,000 = 2 sessions had to go: those at 0 and 1. The one at 2 is then the
        // oldest still kept.
        QVERIFY(!logsIn(tokens.at(0)));
        QVERIFY(!logsIn(tokens.at(1)));
        QVERIFY(logsIn(tokens.at(2)));
        QVERIFY(logsIn(tokens.last()));
    }

    void idleConnectionsAreClosed()
    {
        FileServer server;
        server.setIdleTimeout(200);
        QVERIFY(server.start());
        // After an answer, and before any request at all.
        for (const QByteArray &sent :
            {QByteArray("GET /status.php HTTP/1.1\r\nHost: x\r\n\r\n"), QByteArray()}) {
            const auto socket = connectAndSend(server.port(), sent);
            QVERIFY(socket);
            // The socket reports its close through this thread's event loop, which next runs in
            // wait(), so a spy attached here does not miss it.
            QSignalSpy closed(socket.get(), &QTcpSocket::disconnected);
            QVERIFY(closed.wait(10000));
            // The connection that asked for something gets its answer before the close, the silent
            // one nothing at all.
            QCOMPARE(socket->readAll().startsWith("HTTP/1.1 200 "), !sent.isEmpty());
        }
        QTRY_COMPARE(server.connectionCount(), 0);
    }

    void halfSentRequestsTimeOut_data()
    {
        QTest::addColumn<QByteArray>("sent");
        const QByteArray put =
            "PUT /remote.php/dav/files/alice/f HTTP/1.1\r\nHost: x\r\n" + basic("alice:pw");
        // The blank line that ends a head is missing.
        QTest::newRow("head cut short") << QByteArray("GET /status.php HTTP/1.1\r\nHost: x\r\n");
        // Three of the ten announced bytes arrive.
        QTest::newRow("body cut short") << QByteArray(put + "Content-Length: 10\r\n\r\nabc");
        // Two of the chunk's five bytes arrive, and the closing zero chunk never does.
        QTest::newRow("chunks cut short") << QByteArray(put + "Transfer-Encoding: chunked\r\n\r\n5\r\nab");
    }

    void halfSentRequestsTimeOut()
    {
        QFETCH(QByteArray, sent);
        FileServer server;
        server.addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        // Limits the time to receive a request, apart from the idle limit, which concerns
        // connections with no request begun.
        server.setRequestTimeout(200);
        QVERIFY(server.start());
        const auto socket = connectAndSend(server.port(), sent);
        QVERIFY(socket);
        QSignalSpy closed(socket.get(), &QTcpSocket::disconnected);
        QVERIFY(closed.wait(10000));
        const QByteArray out = socket->readAll();
        // A request that has begun is told why it ends, while an idle connection just closes.
        QVERIFY2(out.startsWith("HTTP/1.1 408 "), out.constData());
        // The part of the body that did arrive must not become a file.
        QVERIFY(!server.tree(QStringLiteral("alice")).find("f"));
    }

    void answersTheServerHoldsBackAreNotTimedOut()
    {
        FileServer server;
        server.setIdleTimeout(100);
        server.setRequestTimeout(100);
        // The delay is six times either limit. Both clocks must stand still while it is the server
        // that owes the answer, or the client would be cut off.
        server.faults().add(Fault::onPath(QStringLiteral("^/status\\.php$")).delay(600));
        QVERIFY(server.start());
        ServerClient client(server);
        QCOMPARE(client.send("GET", QStringLiteral("/status.php")).status, 200);
    }

    void clientsBeyondTheConnectionLimitWaitTheirTurn()
    {
        FileServer server;
        server.setMaxConnections(2);
        server.setRequestTimeout(300);
        QVERIFY(server.start());
        // Two connections that never finish their request hold every slot until they time out.
        const auto first = connectAndSend(server.port(), "GET /status.php HTTP/1.1\r\n");
        const auto second = connectAndSend(server.port(), "GET /status.php HTTP/1.1\r\n");
        // Also guards against a null socket: with fewer than two connections the limit would not
        // be reached.
        QVERIFY(first && second);
        // The server takes up connections through its event loop. Waiting for both makes sure that
        // the client below finds no free slot.
        QTRY_COMPARE(server.connectionCount(), 2);
        ServerClient client(server);
        // The client has to outlast the 300 ms until a slot is free, so its own limit is set far
        // above that.
        client.setTimeout(20000);
        // The third client is neither refused nor dropped: it is answered once a stalled request
        // has timed out.
        QCOMPARE(client.send("GET", QStringLiteral("/status.php")).status, 200);
        QVERIFY(server.connectionCount() <= 2);
    }

    void everyReplyHasADate_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("status") << QStringLiteral("/status.php") << 200;
        QTest::newRow("sub-path status") << QStringLiteral("/brevora/status.php") << 200;
        QTest::newRow("204 probe") << QStringLiteral("/index.php/204") << 204;
        QTest::newRow("unknown endpoint") << QStringLiteral("/nothing/here") << 404;
        // The server in this test has no users at all, so even this refusal comes from a server
        // without accounts.
        QTest::newRow("dav without login") << QStringLiteral("/remote.php/dav/files/alice/") << 401;
    }

    void everyReplyHasADate()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        FileServer server;
        QVERIFY(server.start());
        ServerClient client(server);
        const ClientReply r = client.send("GET", path);
        QCOMPARE(r.status, status);
        // RFC 1123 form; Qt's parser wants the zone as an offset.
        const QString date =
            QString::fromLatin1(r.header("Date")).replace(QStringLiteral("GMT"), QStringLiteral("+0000"));
        QVERIFY2(QDateTime::fromString(date, Qt::RFC2822Date).isValid(), qPrintable(date));
    }

    void statusDocumentIsConfigurable()
    {
        FileServer server;
        server.setVersion(QStringLiteral("28.0.4.1"));
        // Taken after setVersion(), so it already holds the new version. Changing this document
        // and setting it again keeps the other fields, such as "installed".
        QJsonObject doc = server.statusDocument();
        doc.insert(QStringLiteral("maintenance"), true);
        server.setStatusDocument(doc);
        QVERIFY(server.start());
        ServerClient client(server);
        const ClientReply r = client.send("GET", QStringLiteral("/status.php"));
        QVERIFY(r.header("Content-Type").startsWith("application/json"));
        // Compact JSON, as servers write it.
        QVERIFY(r.body.contains("\"versionstring\":\"28.0.4\""));
        const QJsonObject got = QJsonDocument::fromJson(r.body).object();
        QCOMPARE(got.value(QStringLiteral("version")).toString(), QStringLiteral("28.0.4.1"));
        QCOMPARE(got.value(QStringLiteral("maintenance")).toBool(), true);
        QCOMPARE(got.value(QStringLiteral("installed")).toBool(), true);
    }

    void basePathServesBelowASubFolder()
    {
        FileServer server;
        server.setBasePath("/sub");
        server.addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        QVERIFY(server.start());
        QCOMPARE(server.url().path(), QStringLiteral("/sub"));
        QCOMPARE(server.davUrl(QStringLiteral("alice")).path(),
            QStringLiteral("/sub/remote.php/dav/files/alice/"));
        ServerClient client(server, QStringLiteral("alice"), QStringLiteral("pw"));
        // The client adds the base path itself, so this asks for /sub/status.php.
        QCOMPARE(client.send("GET", QStringLiteral("/status.php")).status, 200);
        // Dropping the path from the URL asks for /status.php at the root, where nothing may
        // answer once a base path is set.
        QCOMPARE(client.send("GET", server.url().toString(QUrl::RemovePath) + QStringLiteral("/status.php"))
                     .status,
            404);
        // The function is defined and called on the spot to build the headers. Depth 0 asks for
        // the folder itself without its contents.
        const ClientReply r = client.dav("PROPFIND", QString(), {}, [] {
            HttpHeaders h;
            h.set("Depth", "0");
            return h;
        }());
        QCOMPARE(r.status, 207);
        // Links in the answer must carry the base path too, or clients could not match them to the
        // URLs they asked for.
        QVERIFY(r.body.contains("<d:href>/sub/remote.php/dav/files/alice/</d:href>"));
    }

    void authentication_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status");
        QTest::newRow("password") << QStringLiteral("alice") << QStringLiteral("pw") << 207;
        // "APP" only marks the row: the real app password is generated in the test, after the rows
        // are made.
        QTest::newRow("app password") << QStringLiteral("alice") << QStringLiteral("APP") << 207;
        QTest::newRow("wrong password") << QStringLiteral("alice") << QStringLiteral("nope") << 401;
        QTest::newRow("unknown user") << QStringLiteral("mallory") << QStringLiteral("pw") << 401;
        // A login with an empty password is a failed login, unlike the next row, which has no
        // login at all.
        QTest::newRow("empty password") << QStringLiteral("alice") << QString() << 401;
        QTest::newRow("no credentials") << QString() << QString() << 401;
    }

    void authentication()
    {
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(int, status);
        FileServer server;
        server.addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        const QString app = server.addAppPassword(QStringLiteral("alice"));
        QVERIFY(server.start());
        ServerClient client(server, login, password == QLatin1String("APP") ? app : password);
        const ClientReply r = client.send("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/"));
        QCOMPARE(r.status, status);
        if (status == 401) {
            // Every 401 carries the challenge, whether the credentials were wrong or absent.
            QCOMPARE(r.header("WWW-Authenticate"),
                QByteArray(R"(Basic realm="Tolvary test server", charset="UTF-8")"));
            QVERIFY(r.body.contains("<s:exception>"));
        }
    }

    void configurableChallenge()
    {
        FileServer server;
        server.setWwwAuthenticate("Bearer realm=\"x\"");
        QVERIFY(server.start());
        ServerClient client(server);
        QCOMPARE(
            client.send("GET", QStringLiteral("/remote.php/dav/files/alice/x")).header("WWW-Authenticate"),
            QByteArray("Bearer realm=\"x\""));
        // Changes the running server: an empty value leaves the header out altogether.
        server.setWwwAuthenticate({});
        // Shows that a real reply arrived, since a failed request would have no headers and would
        // pass the next check as well.
        QVERIFY(!client.send("GET", QStringLiteral("/remote.php/dav/files/alice/x")).headers.isEmpty());
        QVERIFY(client.send("GET", QStringLiteral("/remote.php/dav/files/alice/x"))
                    .header("WWW-Authenticate")
                    .isEmpty());
    }

    void loginNameMayDifferFromUserId()
    {
        FileServer server;
        // addUser() returns the user by reference, so the login name can be set on the stored
        // entry before the server starts.
        server.addUser(QStringLiteral("u123"), QStringLiteral("pw")).loginName =
            QStringLiteral("alice@example.org");
        QVERIFY(server.start());
        ServerClient client(server, QStringLiteral("alice@example.org"), QStringLiteral("pw"));
        // The name logs in, but the path is built from the id.
        QCOMPARE(client.send("PROPFIND", QStringLiteral("/remote.php/dav/files/u123/")).status, 207);
        // 403 and not 401: the login itself worked, and the path does not belong to this user.
        QCOMPARE(
            client.send("PROPFIND", QStringLiteral("/remote.php/dav/files/alice@example.org/")).status, 403);
    }

    void sessionCookieWithExpiresLogsIn()
    {
        FileServer server;
        server.addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        QVERIFY(server.start());
        ServerClient client(server, QStringLiteral("alice"), QStringLiteral("pw"));
        const ClientReply first = client.send("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/"));
        QCOMPARE(first.status, 207);
        const QByteArray cookie = first.header("Set-Cookie");
        QVERIFY(cookie.startsWith("tv_session="));
        QVERIFY(cookie.contains("; Expires="));
        // The comma inside an Expires date could be mistaken for the start of a second cookie, so
        // the count must be exactly one.
        const auto parsed = QNetworkCookie::parseCookies(cookie);
        QCOMPARE(parsed.size(), 1);
        QVERIFY(parsed.first().expirationDate() > QDateTime::currentDateTimeUtc());

        // The jar now sends the cookie: it alone logs in, and no new cookie is set.
        client.setCredentials({}, {});
        const ClientReply second = client.send("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/"));
        QCOMPARE(second.status, 207);
        QVERIFY(second.header("Set-Cookie").isEmpty());
        // Wrong credentials are refused even with a valid session cookie.
        client.setCredentials(QStringLiteral("alice"), QStringLiteral("wrong"));
        // The credentials are checked first. If the cookie won, a client with a changed password
        // would never learn of it.
        QCOMPARE(client.send("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/")).status, 401);
        // With session cookies off the cookie is worth nothing.
        server.setSessionCookies(false);
        client.setCredentials({}, {});
        QCOMPARE(client.send("PROPFIND", QStringLiteral("/remote.php/dav/files/alice/")).status, 401);
    }

    void journalRecordsRequests()
    {
        FileServer server;
        server.addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        QVERIFY(server.start());
        ServerClient client(server, QStringLiteral("alice"), QStringLiteral("pw"));
        HttpHeaders h;
        h.set("X-HV-Mtime", "1700000000");
        // The name is sent escaped, and the journal holds it decoded, as the two UTF-8 bytes c3
        // a9.
        client.dav("PUT", QStringLiteral("caf%C3%A9.txt"), "data", h);
        const JournalEntry e = server.journal().last();
        QCOMPARE(e.method, QByteArray("PUT"));
        QCOMPARE(e.path, QByteArray("/remote.php/dav/files/alice/caf\xc3\xa9.txt"));
        // The lookup uses lower case although the client set the header in mixed case.
        QCOMPARE(e.headers.value("x-hv-mtime"), QByteArray("1700000000"));
        QCOMPARE(e.body, QByteArray("data"));
        QCOMPARE(e.status, 201);
        // The pattern is searched for within the path, as with faults, so part of the name is
        // enough.
        QCOMPARE(server.journal().count("PUT", QStringLiteral("caf")), 1);
        QCOMPARE(server.journal().count("GET"), 0);

        // Entries are still made, only without the body. setRecording(false) below stops the
        // entries themselves.
        server.journal().setRecordBodies(false);
        client.dav("PUT", QStringLiteral("b.txt"), "more");
        QVERIFY(server.journal().last().body.isEmpty());
        server.journal().setRecording(false);
        client.dav("PUT", QStringLiteral("c.txt"), "more");
        // The first two PUTs are recorded and the third is not.
        QCOMPARE(server.journal().size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestHttpCore)
#include "testhttpcore.moc"
