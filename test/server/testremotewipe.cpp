// The test server's remote-wipe endpoints: answers to a check and a confirmation by app
// password, the error answer on demand, the record of calls, and the end of a wiped app password.
#include "fileserver.h"
#include "remotewipehandler.h"
#include "serverclient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUrlQuery>

using namespace HVC::TestServer;

namespace {
HttpHeaders formHeaders()
{
    HttpHeaders h;
    h.set("Content-Type", "application/x-www-form-urlencoded");
    return h;
}

// Encodes the token as a form body, for example "token=abc". The fully encoded form is plain
// ASCII, so toLatin1() loses nothing.
QByteArray form(const QString &token)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("token"), token);
    return query.query(QUrl::FullyEncoded).toLatin1();
}
} // namespace

class TestRemoteWipe : public QObject
{
    Q_OBJECT

    std::unique_ptr<FileServer> _server;
    // Not owned: the server holds the handler. The pointer is valid from init() until cleanup()
    // destroys the server.
    RemoteWipeHandler *_wipe = nullptr;
    QString _appPassword;

private Q_SLOTS:
    // Runs before each test function and each data row, so every row starts with a new server, a
    // new app password and an empty record of calls.
    void init()
    {
        _server = std::make_unique<FileServer>();
        _server->addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        auto wipe = std::make_unique<RemoteWipeHandler>();
        // The raw pointer is taken before the move, which leaves the unique_ptr empty.
        _wipe = wipe.get();
        _server->addHandler(std::move(wipe));
        _appPassword = _server->addAppPassword(QStringLiteral("alice"));
        QVERIFY(_server->start());
    }

    void cleanup() { _server.reset(); }

    // The bodies are compared byte for byte, so spacing inside the JSON counts. A check tells an
    // unknown token (404) from a known one with nothing ordered (200 and false), while a
    // confirmation without an order is a 404 even for a known token.
    void answers_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("ordered");
        QTest::addColumn<bool>("knownToken");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("check, wipe ordered")
            << "check" << true << true << 200 << QByteArray(R"({"wipe":true})");
        QTest::newRow("check, nothing ordered")
            << "check" << false << true << 200 << QByteArray(R"({"wipe":false})");
        QTest::newRow("check, unknown token") << "check" << false << false << 404 << QByteArray("{}");
        QTest::newRow("success, wipe ordered") << "success" << true << true << 200 << QByteArray("{}");
        QTest::newRow("success, nothing ordered") << "success" << false << true << 404 << QByteArray("{}");
    }

    // Without a login, by the token alone; every call is recorded with what it carried.
    void answers()
    {
        QFETCH(QString, endpoint);
        QFETCH(bool, ordered);
        QFETCH(bool, knownToken);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // orderWipe() has to accept the app password here; no row combines an order with an
        // unknown token.
        if (ordered)
            QVERIFY(_wipe->orderWipe(*_server, _appPassword));
        const QString token = knownToken ? _appPassword : QStringLiteral("no+such/token");

        // This client has no credentials, which is why the recorded call must show no
        // Authorization header further down.
        ServerClient client(*_server);
        const ClientReply r = client.send(
            "POST", QStringLiteral("/index.php/core/wipe/") + endpoint, form(token), formHeaders());
        QCOMPARE(r.status, status);
        QCOMPARE(r.body, body);

        const auto calls = _wipe->calls();
        // Exactly one, because init() made a new handler for this row and the order itself is not
        // a call.
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first().endpoint, endpoint.toLatin1());
        QCOMPARE(calls.first().token, token);
        // The user is derived from the token: alice is recorded even when her confirmation is
        // answered with 404, and the name stays empty for an unknown token.
        QCOMPARE(calls.first().user, knownToken ? QStringLiteral("alice") : QString());
        QVERIFY(!calls.first().withAuthorization);
        QCOMPARE(calls.first().status, status);
    }

    // An ordered wipe ends the app password as a login at once; after the confirmation the
    // token is unknown to the wipe endpoints too.
    void orderedWipeEndsTheLogin()
    {
        ServerClient client(*_server, QStringLiteral("alice"), _appPassword);
        // This first listing proves that the app password works as a login, so the 401 below can
        // be put down to the order.
        QCOMPARE(client.dav("PROPFIND", QString()).status, 207);
        QVERIFY(_wipe->orderWipe(*_server, _appPassword));
        // An order for a password nobody has is refused with false.
        QVERIFY(!_wipe->orderWipe(*_server, QStringLiteral("unknown")));
        QCOMPARE(client.dav("PROPFIND", QString()).status, 401);

        ServerClient anonymous(*_server);
        // The confirmation is accepted because an order is pending. It uses up the token: the
        // check that follows gets 404, where a known token with nothing ordered would get 200.
        QCOMPARE(anonymous
                     .send("POST", QStringLiteral("/index.php/core/wipe/success"), form(_appPassword),
                         formHeaders())
                     .status,
            200);
        QCOMPARE(
            anonymous
                .send("POST", QStringLiteral("/index.php/core/wipe/check"), form(_appPassword), formHeaders())
                .status,
            404);
    }

    void errorOnDemand()
    {
        // The message contains markup on purpose: it has to come back unchanged in the "error"
        // field of the JSON answer.
        _wipe->setError(500, QStringLiteral("wipe <b>broken</b>"));
        ServerClient client(*_server);
        const ClientReply r = client.send(
            "POST", QStringLiteral("/index.php/core/wipe/check"), form(_appPassword), formHeaders());
        QCOMPARE(r.status, 500);
        QCOMPARE(QJsonDocument::fromJson(r.body).object().value(QStringLiteral("error")).toString(),
            QStringLiteral("wipe <b>broken</b>"));
        // A status of 0 ends the forced error, and the same request is answered normally again.
        _wipe->setError(0, {});
        QCOMPARE(
            client
                .send("POST", QStringLiteral("/index.php/core/wipe/check"), form(_appPassword), formHeaders())
                .status,
            200);
    }

    // Another method is turned away with 405 before it counts as a call, so the record stays
    // empty.
    void onlyPost()
    {
        ServerClient client(*_server);
        QCOMPARE(client.send("GET", QStringLiteral("/index.php/core/wipe/check")).status, 405);
        QVERIFY(_wipe->calls().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestRemoteWipe)
#include "testremotewipe.moc"
