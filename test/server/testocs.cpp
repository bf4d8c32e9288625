// The test server's OCS endpoints and avatars: envelopes of both API versions, the request
// header rule, capabilities, user data, app password revocation and direct editors.
#include "fileserver.h"
#include "serverclient.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cmath>

using namespace HVC::TestServer;

namespace {
// Even a request with a valid login gets 401 and OCS status 997 without this header, as the
// "without header" rows of envelope_data() show.
HttpHeaders ocsHeaders()
{
    HttpHeaders h;
    h.set("OCS-APIREQUEST", "true");
    return h;
}

// A body that is not JSON yields an empty object here, and a status code read from that is 0. No
// row expects 0, so a broken answer fails the comparison instead of crashing the test.
QJsonObject ocsOf(const ClientReply &r)
{
    return QJsonDocument::fromJson(r.body).object().value(QStringLiteral("ocs")).toObject();
}
} // namespace

// Each test gets its own server and a client logged in as alice with her main password. Tests may
// thus change capabilities, passwords or avatars without restoring them.
class TestOcs : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FileServer> _server;
    // Built from a reference to *_server, so it is declared after the server and destroyed before
    // it, also when cleanup() has not run.
    std::unique_ptr<ServerClient> _client;

private Q_SLOTS:
    void init()
    {
        _server = std::make_unique<FileServer>();
        UserAccount &alice =
            _server->addUser(QStringLiteral("alice"), QStringLiteral("pw"), QStringLiteral("Alice A."));
        alice.email = QStringLiteral("alice@example.org");
        // The quota of 1000 and the file of 100 bytes below are the numbers that userData()
        // expects back, with 900 free.
        alice.quotaBytes = 1000;
        _server->tree(QStringLiteral("alice")).putFile("f", QByteArray(100, 'x'));
        QVERIFY(_server->start());
        _client = std::make_unique<ServerClient>(*_server, QStringLiteral("alice"), QStringLiteral("pw"));
    }

    void cleanup()
    {
        // The client goes first, while the server it was built on still exists.
        _client.reset();
        _server.reset();
    }

    // Success is OCS status 100 in v1 and 200 in v2. A missing header or login gives HTTP 401 with
    // 997 in both versions, so v1 does not always answer with HTTP 200.
    void envelope_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("apiHeader");
        QTest::addColumn<bool>("credentials");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<int>("ocsStatus");
        QTest::newRow("v1 user") << QStringLiteral("/ocs/v1.php/cloud/user") << true << true << 200 << 100;
        QTest::newRow("v2 user") << QStringLiteral("/ocs/v2.php/cloud/user") << true << true << 200 << 200;
        QTest::newRow("v1 without header")
            << QStringLiteral("/ocs/v1.php/cloud/user") << false << true << 401 << 997;
        QTest::newRow("v2 without header")
            << QStringLiteral("/ocs/v2.php/cloud/user") << false << true << 401 << 997;
        QTest::newRow("v1 without login")
            << QStringLiteral("/ocs/v1.php/cloud/user") << true << false << 401 << 997;
        QTest::newRow("v2 without login")
            << QStringLiteral("/ocs/v2.php/cloud/user") << true << false << 401 << 997;
        QTest::newRow("capabilities anonymous")
            << QStringLiteral("/ocs/v1.php/cloud/capabilities") << true << false << 200 << 100;
        // Only an app password can be revoked here, so the main password is refused with 403. The
        // two versions differ in where that shows: v1 keeps HTTP 200 and puts 403 in the envelope
        // alone, v2 uses 403 for both.
        QTest::newRow("v1 app password with main password")
            << QStringLiteral("/ocs/v1.php/core/apppassword") << true << true << 200 << 403;
        QTest::newRow("v2 app password with main password")
            << QStringLiteral("/ocs/v2.php/core/apppassword") << true << true << 403 << 403;
    }

    void envelope()
    {
        QFETCH(QString, path);
        QFETCH(bool, apiHeader);
        QFETCH(bool, credentials);
        QFETCH(int, httpStatus);
        QFETCH(int, ocsStatus);
        if (!credentials)
            _client->setCredentials({}, {});
        // The rows have no verb column. The app password endpoint is called with DELETE, all
        // others with GET, so a row for another verb needs a change here.
        const QByteArray verb = path.endsWith(QLatin1String("apppassword")) ? "DELETE" : "GET";
        const ClientReply r = _client->send(
            verb, path + QStringLiteral("?format=json"), {}, apiHeader ? ocsHeaders() : HttpHeaders());
        QCOMPARE(r.status, httpStatus);
        QCOMPARE(
            ocsOf(r).value(QStringLiteral("meta")).toObject().value(QStringLiteral("statuscode")).toInt(),
            ocsStatus);
        // Compact, meta first: a client finds the status code with a plain search.
        QVERIFY(r.body.startsWith("{\"ocs\":{\"meta\":{"));
        // The search text has no space after the colon, so an indented JSON answer would fail here
        // although it parses to the same value above.
        QVERIFY(r.body.contains(QByteArray("\"statuscode\":" + QByteArray::number(ocsStatus))));
    }

    // Without format=json in the query the same endpoint answers in XML, with the v1 success
    // status 100.
    void xmlWithoutFormat()
    {
        const ClientReply r =
            _client->send("GET", QStringLiteral("/ocs/v1.php/cloud/user"), {}, ocsHeaders());
        QCOMPARE(r.status, 200);
        QVERIFY(r.body.startsWith("<?xml version=\"1.0\"?>\n"));
        QVERIFY(r.body.contains("<statuscode>100</statuscode>"));
        QVERIFY(r.body.contains("<display-name>Alice A.</display-name>"));
    }

    void capabilities()
    {
        _server->setVersion(QStringLiteral("29.0.1.3"));
        // Each merged object names a single key. Under checksums only preferredUploadType is
        // given, so supportedTypes must come from what the server already had.
        _server->mergeCapabilities(QJsonObject{
            {QStringLiteral("dav"), QJsonObject{{QStringLiteral("chunking"), QStringLiteral("1.0")}}},
            {QStringLiteral("checksums"),
                QJsonObject{{QStringLiteral("preferredUploadType"), QStringLiteral("MD5")}}}});
        const ClientReply r = _client->send(
            "GET", QStringLiteral("/ocs/v2.php/cloud/capabilities?format=json"), {}, ocsHeaders());
        const QJsonObject data = ocsOf(r).value(QStringLiteral("data")).toObject();
        QCOMPARE(data.value(QStringLiteral("version")).toObject().value(QStringLiteral("string")).toString(),
            QStringLiteral("29.0.1"));
        const QJsonObject caps = data.value(QStringLiteral("capabilities")).toObject();
        QCOMPARE(caps.value(QStringLiteral("dav")).toObject().value(QStringLiteral("chunking")),
            QJsonValue(QStringLiteral("1.0")));
        const QJsonObject checksums = caps.value(QStringLiteral("checksums")).toObject();
        QCOMPARE(checksums.value(QStringLiteral("preferredUploadType")).toString(), QStringLiteral("MD5"));
        // Merging keeps the neighbouring keys.
        QVERIFY(checksums.value(QStringLiteral("supportedTypes")).toArray().contains(QStringLiteral("SHA1")));
        // The version sits beside the capabilities in data and must not appear among them as well.
        QVERIFY(!caps.contains(QStringLiteral("version")));
        const QJsonObject editing =
            caps.value(QStringLiteral("files")).toObject().value(QStringLiteral("directEditing")).toObject();
        // The URL is absolute and begins with the server's own address, which is why it is
        // compared with url() and not with a fixed text.
        QCOMPARE(editing.value(QStringLiteral("url")).toString(),
            QString(
                _server->url().toString() + QStringLiteral("/ocs/v2.php/apps/files/api/v1/directEditing")));
        QVERIFY(!editing.value(QStringLiteral("etag")).toString().isEmpty());
        // Wrong credentials are refused even where anonymous calls are fine.
        _client->setCredentials(QStringLiteral("alice"), QStringLiteral("wrong"));
        // The row "capabilities anonymous" gets 200 with no login at all, so the 401 here comes
        // from the wrong password alone.
        QCOMPARE(
            _client
                ->send("GET", QStringLiteral("/ocs/v2.php/cloud/capabilities?format=json"), {}, ocsHeaders())
                .status,
            401);
    }

    void userData()
    {
        const ClientReply r =
            _client->send("GET", QStringLiteral("/ocs/v1.php/cloud/user?format=json"), {}, ocsHeaders());
        const QJsonObject data = ocsOf(r).value(QStringLiteral("data")).toObject();
        QCOMPARE(data.value(QStringLiteral("id")).toString(), QStringLiteral("alice"));
        QCOMPARE(data.value(QStringLiteral("display-name")).toString(), QStringLiteral("Alice A."));
        QCOMPARE(data.value(QStringLiteral("email")).toString(), QStringLiteral("alice@example.org"));
        const QJsonObject quota = data.value(QStringLiteral("quota")).toObject();
        QCOMPARE(quota.value(QStringLiteral("quota")).toInteger(), 1000);
        // Used space is the size of the one file that init() puts in the tree, and free is the
        // quota less that: 1000 - 100 = 900.
        QCOMPARE(quota.value(QStringLiteral("used")).toInteger(), 100);
        QCOMPARE(quota.value(QStringLiteral("free")).toInteger(), 900);
    }

    // The request does not name the password to revoke: it is the one the client logs in with.
    // That is why the credentials are switched to the app password first.
    void appPasswordRevocation()
    {
        const QString app = _server->addAppPassword(QStringLiteral("alice"));
        _client->setCredentials(QStringLiteral("alice"), app);
        const ClientReply r = _client->send(
            "DELETE", QStringLiteral("/ocs/v2.php/core/apppassword?format=json"), {}, ocsHeaders());
        QCOMPARE(r.status, 200);
        QVERIFY(!_server->user(QStringLiteral("alice"))->appPasswords.contains(app));
        // The revoked password no longer logs in (the session cookie is not used while credentials are sent).
        QCOMPARE(_client->dav("PROPFIND", QString()).status, 401);
    }

    void directEditors()
    {
        const QJsonObject doc{
            {QStringLiteral("editors"),
                QJsonObject{{QStringLiteral("text"),
                    QJsonObject{{QStringLiteral("id"), QStringLiteral("text")},
                        {QStringLiteral("name"), QStringLiteral("Text")},
                        {QStringLiteral("mimetypes"), QJsonArray{QStringLiteral("text/markdown")}},
                        {QStringLiteral("optionalMimetypes"), QJsonArray()}}}}},
            {QStringLiteral("creators"), QJsonObject()}};
        _server->setDirectEditing(doc);
        const ClientReply r = _client->send("GET",
            QStringLiteral("/ocs/v2.php/apps/files/api/v1/directEditing?format=json"), {}, ocsHeaders());
        QCOMPARE(r.status, 200);
        // The document must come back unchanged as data. The comparison ignores the order of keys
        // but not types, so the empty creators object may not turn into an empty array.
        QCOMPARE(ocsOf(r).value(QStringLiteral("data")).toObject(), doc);
    }

    void unknownEndpoint()
    {
        QCOMPARE(
            _client->send("GET", QStringLiteral("/ocs/v2.php/apps/nothing?format=json"), {}, ocsHeaders())
                .status,
            404);
        // The path exists for GET, but a verb it does not serve is answered like an unknown
        // endpoint, with 404.
        QCOMPARE(_client->send("POST", QStringLiteral("/ocs/v2.php/cloud/user?format=json"), {}, ocsHeaders())
                     .status,
            404);
    }

    // The dav path needs the .png suffix and the older path takes a bare number. Sizes 1 and 512
    // are served, 0 and 100000 are not, so the upper limit lies somewhere from 512 up. The size in
    // the 404 rows is only a filler, since avatars() reads it for status 200 alone.
    void avatars_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("size");
        QTest::newRow("dav path") << QStringLiteral("/remote.php/dav/avatars/alice/64.png") << 200 << 64;
        QTest::newRow("older path") << QStringLiteral("/index.php/avatar/alice/128") << 200 << 128;
        QTest::newRow("large") << QStringLiteral("/remote.php/dav/avatars/alice/512.png") << 200 << 512;
        QTest::newRow("one pixel") << QStringLiteral("/index.php/avatar/alice/1") << 200 << 1;
        QTest::newRow("unknown user") << QStringLiteral("/remote.php/dav/avatars/bob/64.png") << 404 << 0;
        QTest::newRow("bad size") << QStringLiteral("/remote.php/dav/avatars/alice/big.png") << 404 << 0;
        QTest::newRow("no size") << QStringLiteral("/index.php/avatar/alice/0") << 404 << 0;
        QTest::newRow("too large") << QStringLiteral("/index.php/avatar/alice/100000") << 404 << 0;
        QTest::newRow("no png suffix") << QStringLiteral("/remote.php/dav/avatars/alice/64") << 404 << 0;
    }

    void avatars()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(int, size);
        // Avatars lie outside the OCS envelope, so the request goes without the API header.
        const ClientReply r = _client->send("GET", path);
        QCOMPARE(r.status, status);
        if (status == 200) {
            QCOMPARE(r.header("Content-Type"), QByteArray("image/png"));
            QVERIFY(r.body.startsWith("\x89PNG\r\n\x1a\n"));
            // The size asked for: the client shows it as it comes.
            const QImage image = QImage::fromData(r.body, "PNG");
            QCOMPARE(image.size(), QSize(size, size));
            // Opposite corners share one colour when the ground fills the whole picture. For the
            // one pixel row both are the pixel at 0, 0, so the check holds trivially.
            QCOMPARE(image.pixelColor(size - 1, size - 1), image.pixelColor(0, 0));
        }
        // A stored avatar is sent byte for byte at whatever size is asked for. The text is no
        // image, so any attempt to decode or scale it would show up in the comparison.
        _server->user(QStringLiteral("alice"))->avatar = "custom";
        if (status == 200)
            QCOMPARE(_client->send("GET", path).body, QByteArray("custom"));
    }

    // A user without a picture gets their initial in white on a colour that is not the product's
    // blue, which the client's tray header is drawn in: the picture shows there.
    void avatarShowsTheInitial()
    {
        _server->user(QStringLiteral("alice"))->avatar.clear();
        const QImage image = QImage::fromData(
            _client->send("GET", QStringLiteral("/remote.php/dav/avatars/alice/64.png")).body, "PNG");
        QCOMPARE(image.size(), QSize(64, 64));
        // The corner lies outside the letter, so its colour serves as the ground for all the
        // checks below.
        const QColor ground = image.pixelColor(0, 0);
        const QColor productBlue(0x00, 0x82, 0xc9);
        // The blue has a hue of about 201 degrees, so the ground must stay outside roughly 161 to
        // 241. The plain difference need not wrap around the circle: the shorter way round is
        // still over 40 whenever this one is.
        QVERIFY2(qAbs(ground.hue() - productBlue.hue()) > 40, qPrintable(ground.name()));
        // White on the ground at 4.5:1 or more: the red, green and blue parts stay dark enough.
        const auto luminance = [](const QColor &color) {
            // Turns an sRGB part from 0 to 1 into linear light, since the weights below apply to
            // linear values. Near black the curve is a straight line, above that a power.
            const auto channel = [](double value) {
                return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
            };
            // The weights add up to 1, so white has a luminance of 1 and black 0.
            return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF())
                + 0.0722 * channel(color.blueF());
        };
        // 1.05 is the luminance of white plus the 0.05 that the contrast formula adds to both
        // sides. A ratio of 4.5 allows the ground a luminance of at most 1.05 / 4.5 - 0.05, about
        // 0.183.
        QVERIFY((1.05 / (luminance(ground) + 0.05)) >= 4.5);
        // The letter A: white in the middle of the picture, in the two legs and the cross bar.
        int white = 0;
        // Counts pure white in the middle 32 by 32 pixels, 1024 in all. Softened edge pixels do
        // not count, so the limit of 100 asks for solid strokes covering about a tenth of the
        // area.
        for (int y = 16; y < 48; ++y) {
            for (int x = 16; x < 48; ++x)
                white += image.pixelColor(x, y) == QColor(Qt::white) ? 1 : 0;
        }
        QVERIFY2(white > 100, qPrintable(QString::number(white)));
        // These points depend on the shape, size and place of the letter in a 64 pixel picture. A
        // change to how it is drawn may require new coordinates, even if it still looks right.
        QCOMPARE(image.pixelColor(32, 19), QColor(Qt::white)); // the top
        QCOMPARE(image.pixelColor(32, 31), QColor(Qt::white)); // the cross bar
        QCOMPARE(image.pixelColor(32, 42), ground);            // between the legs

        // Another name, another picture; too small a picture is its ground alone.
        _server->addUser(QStringLiteral("bob"), QStringLiteral("pw"), QStringLiteral("Bob"));
        const QImage bob = QImage::fromData(
            _client->send("GET", QStringLiteral("/remote.php/dav/avatars/bob/64.png")).body, "PNG");
        // The images are compared by content, so a different letter or a different ground is
        // enough.
        QVERIFY(bob != image);
        const QImage small = QImage::fromData(
            _client->send("GET", QStringLiteral("/remote.php/dav/avatars/alice/8.png")).body, "PNG");
        // In an 8 pixel picture the middle is ground, not letter. It equals the colour taken from
        // the 64 pixel one, so the ground depends on the user and not on the size.
        QCOMPARE(small.pixelColor(4, 4), ground);
    }
};

// Runs with a core application only, so no display is needed. The moc file is included below
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestOcs)
#include "testocs.moc"
