// The test server's push endpoint as a peer: the login frames, the opt-in to file ids, its one
// path, recorded activities and notifications announced, and the executable telling a logged-in
// socket of every change a request makes.
#include "fileserver.h"
#include "ocsactivityhandler.h"
#include "ocsnotificationshandler.h"
#include "pushserver.h"
#include "serverprocess.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>

using namespace HVC::TestServer;

namespace {

// A raw WebSocket client that keeps every text frame it hears.
class Client : public QObject
{
public:
    Client()
    {
        connect(
            &socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) { frames << text; });
    }

    // The spy exists before open(), so the connected signal cannot slip past it. True means only
    // that the WebSocket is up, not that anyone is logged in: the callers still send the user name
    // and then the password as two text frames. After 10 seconds without a connection it returns
    // false.
    bool open(const QUrl &url)
    {
        QSignalSpy connected(&socket, &QWebSocket::connected);
        socket.open(url);
        return connected.wait(10000);
    }

    // Searches everything heard so far for a whole frame, not a part of one. A frame that came
    // before the call satisfies it at once, so it cannot tell a second identical frame from the
    // first; loginAndOptIn() uses count() where that matters.
    bool waitFor(const QString &frame)
    {
        return QTest::qWaitFor([&] { return frames.contains(frame); }, 10000);
    }

    QWebSocket socket;
    QStringList frames;
};

// Builds the value of an HTTP Basic Authorization header: user and password joined by a colon,
// then encoded as Base64. The outer QByteArray() makes the joined text a real byte array even
// where Qt's string builder turns + into a temporary of another type.
QByteArray basic(const QByteArray &user, const QByteArray &password)
{
    return "Basic " + QByteArray(user + ':' + password).toBase64();
}

} // namespace

class TestPushServer : public QObject
{
    Q_OBJECT

private slots:
    void loginAndOptIn()
    {
        FileServer server;
        server.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        const QString appPassword = server.addAppPassword(QStringLiteral("alice"));
        QVERIFY(server.start());
        PushServer push(server);
        QVERIFY(push.start());
        // The endpoint is read from the file server's capabilities, where it must stand once push
        // has started, because a client learns the address from there.
        const QJsonObject announced = server.capabilities().value("notify_push").toObject();
        QCOMPARE(
            announced.value("endpoints").toObject().value("websocket").toString(), push.url().toString());

        Client refused;
        QVERIFY(refused.open(push.url()));
        refused.socket.sendTextMessage(QStringLiteral("alice"));
        refused.socket.sendTextMessage(QStringLiteral("wrong"));
        QVERIFY(refused.waitFor(QStringLiteral("err: Invalid credentials")));

        // This login uses the app password where the other tests use the account's own, so both
        // kinds are covered.
        Client client;
        QVERIFY(client.open(push.url()));
        client.socket.sendTextMessage(QStringLiteral("alice"));
        client.socket.sendTextMessage(appPassword);
        QVERIFY(client.waitFor(QStringLiteral("authenticated")));
        // Two sockets have named alice by now, but the refused one must not count.
        QCOMPARE(push.authenticatedSockets(QStringLiteral("alice")), 1);

        // Without the opt-in, the change to file 3 arrives as a bare "notify_file" that carries no
        // id.
        push.notifyFileIds(QStringLiteral("alice"), {3});
        QVERIFY(client.waitFor(QStringLiteral("notify_file")));
        client.socket.sendTextMessage(QStringLiteral("listen notify_file_id"));
        // The test waits until the server has recorded the opt-in. Without this, notifyFileIds()
        // could run before the frame is read, and the socket would still get the bare form.
        QTRY_COMPARE(push.receivedFrames().last(), QStringLiteral("listen notify_file_id"));
        push.notifyFileIds(QStringLiteral("alice"), {3, 4});
        QVERIFY(client.waitFor(QStringLiteral("notify_file_id [3,4]")));
        // Still one bare frame, the one from before the opt-in: the second change came as the id
        // list instead of in addition to it.
        QCOMPARE(client.frames.count(QStringLiteral("notify_file")), 1);
        QVERIFY(!refused.frames.contains(QStringLiteral("notify_file")));
    }

    // Each socket hears of its own user's new activities and notifications only, and a handler
    // that outlives the push server records on without it.
    void recordedActivitiesAndNotificationsAreAnnounced()
    {
        FileServer server;
        server.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        server.addUser(QStringLiteral("bob"), QStringLiteral("secret"));
        OcsActivityHandler activities;
        OcsNotificationsHandler notifications;
        QVERIFY(server.start());
        {
            // The inner block ends the push server while both handlers live on. Its locals go in
            // reverse order, so the two clients are gone before the server they are connected to.
            PushServer push(server);
            QVERIFY(push.start());
            push.announceActivities(activities);
            push.announceNotifications(notifications);
            Client alice, bob;
            // The pairs hold pointers because a QObject cannot be copied. Both sockets are logged
            // in before anything is recorded, otherwise bob's silence would prove nothing.
            for (auto [client, name] : {std::pair{&alice, "alice"}, std::pair{&bob, "bob"}}) {
                QVERIFY(client->open(push.url()));
                client->socket.sendTextMessage(QString::fromLatin1(name));
                client->socket.sendTextMessage(QStringLiteral("secret"));
                QVERIFY(client->waitFor(QStringLiteral("authenticated")));
            }
            activities.addActivity(QStringLiteral("alice"), QJsonObject{{QStringLiteral("subject"), "new"}});
            QVERIFY(alice.waitFor(QStringLiteral("notify_activity")));
            notifications.addNotification(
                QStringLiteral("alice"), OcsNotificationsHandler::notification(1, QStringLiteral("Hi")));
            QVERIFY(alice.waitFor(QStringLiteral("notify_notification")));
            // Bob's socket has heard nothing of alice's: a frame sent to it now arrives first.
            push.sendText(QStringLiteral("bob"), QStringLiteral("marker"));
            QVERIFY(bob.waitFor(QStringLiteral("marker")));
            // Frames on one WebSocket arrive in the order they were sent, so the exact comparison
            // would show a stray announcement ahead of the marker without a timed wait for
            // silence.
            QCOMPARE(bob.frames, QStringList({QStringLiteral("authenticated"), QStringLiteral("marker")}));
        }
        QVERIFY(activities.addActivity(QStringLiteral("alice"), QJsonObject()) > 0);
        notifications.addNotification(
            QStringLiteral("alice"), OcsNotificationsHandler::notification(2, QStringLiteral("Later")));
        // One notification was recorded while the push server ran and one after its end, and both
        // are kept.
        QCOMPARE(notifications.notifications(QStringLiteral("alice")).size(), 2);
    }

    void otherPathsAreClosed()
    {
        FileServer server;
        QVERIFY(server.start());
        PushServer push(server);
        QVERIFY(push.start());
        QUrl elsewhere = push.url();
        elsewhere.setPath(QStringLiteral("/other"));
        Client client;
        // Client::open() waits for the connection, but here its end is what counts, so the test
        // opens the socket itself with the spy already in place.
        QSignalSpy disconnected(&client.socket, &QWebSocket::disconnected);
        client.socket.open(elsewhere);
        QVERIFY(disconnected.wait(10000));
        // A close code travels inside the WebSocket protocol, so the refusal is a close frame with
        // a reason and not merely a dropped connection.
        QCOMPARE(client.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    }

    // The server runs as a process of its own here, so the test can reach it through HTTP and the
    // WebSocket alone. It adds no user and relies on the executable accepting alice with the
    // password "secret".
    void executableNotifiesEveryChange()
    {
        TestSupport::ServerProcess process;
        QVERIFY2(process.start(), qPrintable(process.output()));
        QNetworkAccessManager manager;

        QNetworkRequest capabilities(
            QUrl(process.url().toString() + QStringLiteral("/ocs/v2.php/cloud/capabilities?format=json")));
        capabilities.setRawHeader("OCS-APIREQUEST", "true");
        QNetworkReply *reply = manager.get(capabilities);
        // The spy may follow get(), since the reply finishes from the event loop, which does not
        // run before wait().
        QSignalSpy done(reply, &QNetworkReply::finished);
        QVERIFY(done.wait(10000));
        // Indexing a key that is missing yields an empty object, so an answer of another shape
        // ends as an empty URL in the host comparison below and not as a crash.
        const QJsonObject caps = QJsonDocument::fromJson(reply->readAll())
                                     .object()["ocs"]
                                     .toObject()["data"]
                                     .toObject()["capabilities"]
                                     .toObject();
        reply->deleteLater();
        const QUrl pushUrl(caps["notify_push"].toObject()["endpoints"].toObject()["websocket"].toString());
        QCOMPARE(pushUrl.host(), process.url().host());

        Client client;
        QVERIFY(client.open(pushUrl));
        client.socket.sendTextMessage(QStringLiteral("alice"));
        client.socket.sendTextMessage(QStringLiteral("secret"));
        QVERIFY(client.waitFor(QStringLiteral("authenticated")));

        // The file name is appended as it is, so davUrl() has to end with a slash.
        QNetworkRequest put(
            QUrl(process.davUrl(QStringLiteral("alice")).toString() + QStringLiteral("pushed.txt")));
        put.setRawHeader("Authorization", basic("alice", "secret"));
        QNetworkReply *upload = manager.put(put, QByteArray("hello"));
        QSignalSpy uploaded(upload, &QNetworkReply::finished);
        QVERIFY(uploaded.wait(10000));
        // 201 stands for a newly created file; an overwrite would answer 204.
        QCOMPARE(upload->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
        upload->deleteLater();
        QVERIFY(client.waitFor(QStringLiteral("notify_file")));
        // The upload is an activity of the user too, and the feed says so at once.
        QVERIFY(client.waitFor(QStringLiteral("notify_activity")));
    }
};

QTEST_GUILESS_MAIN(TestPushServer)
#include "testpushserver.moc"
