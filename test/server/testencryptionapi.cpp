// The test server's end-to-end-encryption app: signing requests with its key, keys of several
// users, metadata under folder locks, rolling back on abort, counters and the guard of locked
// folders' WebDAV writes.
#include "davnamespaces.h"
#include "fileserver.h"
#include "ocsencryptionhandler.h"
#include "serverclient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace HVC::TestServer;

namespace {

// Checks the encryption app from two sides: through HTTP requests sent by call(), and by asking
// the installed handler directly through _api. Small helpers build the headers and paths and take
// the answer out of the JSON envelope. The lock token ties the steps together: lock() obtains it,
// and later requests prove with it that they hold the folder. Each test gets a new server with the
// users alice and bob and one folder E, addressed by its file id. Certificates are checked with
// the openssl command, independently of the server's code.
HttpHeaders ocs(const QByteArray &token = {}, const QByteArray &contentType = {})
{
    HttpHeaders headers;
    headers.add("OCS-APIREQUEST", "true");
    if (!token.isEmpty())
        headers.add("e2e-token", token);
    if (!contentType.isEmpty())
        headers.add("Content-Type", contentType);
    return headers;
}

// The body of such a request holds key=value pairs, which the content type announces. Without a
// token the token header is left out altogether.
HttpHeaders form(const QByteArray &token = {})
{
    return ocs(token, "application/x-www-form-urlencoded");
}

// The version lands before the endpoint: api("lock/7") gives
// /ocs/v2.php/apps/end_to_end_encryption/api/v2/lock/7. The v2.php part is fixed and stays the
// same for version v1.
QString api(const QString &endpoint, const QString &version = QStringLiteral("v2"))
{
    return QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/%1/%2").arg(version, endpoint);
}

// A missing level, or a body that is not JSON, yields an empty object, so callers see empty values
// and no crash. The request must have asked for format=json.
QJsonObject data(const ClientReply &reply)
{
    return QJsonDocument::fromJson(reply.body)
        .object()
        .value(QStringLiteral("ocs"))
        .toObject()
        .value(QStringLiteral("data"))
        .toObject();
}

// Blocks for up to 60 seconds. The arguments go to the program as a list, without a shell, so they
// need no quoting. Standard output and error are joined so that a failed check can show the
// reason.
QByteArray runOpenssl(const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), arguments);
    openssl.waitForFinished(60000);
    if (exitCode)
        *exitCode = openssl.exitCode();
    return openssl.readAllStandardOutput() + openssl.readAllStandardError();
}

} // namespace

class TestEncryptionApi : public QObject
{
    Q_OBJECT

    std::unique_ptr<FileServer> _server;
    // Not deleted here. It belongs to the current _server, and init() fetches a new one for each
    // test.
    OcsEncryptionHandler *_api = nullptr;
    // Lives as long as the test object, so its files stay from one test to the next.
    QTemporaryDir _dir;
    // The file id of E as text, ready to be put into a path.
    QByteArray _folderId;

    // Builds a client for each request, so that a test can switch users from one call to the next;
    // both accounts share one password. The default headers carry no token.
    ClientReply call(const QByteArray &verb, const QString &path, const QByteArray &body = {},
        const HttpHeaders &headers = ocs(), const QString &user = QStringLiteral("alice"))
    {
        ServerClient client(*_server, user, QStringLiteral("secret"));
        return client.send(verb, path, body, headers);
    }

    // Returns the token of the new lock. A refused lock has no such field in its reply and gives
    // an empty result, which callers can test for.
    QByteArray lock(const QByteArray &id)
    {
        const ClientReply reply =
            call("POST", api(QStringLiteral("lock/") + id) + QStringLiteral("?format=json"));
        return data(reply).value(QStringLiteral("e2e-token")).toString().toLatin1();
    }

    // Returns an empty path if the file cannot be opened. The file is closed on return, so openssl
    // finds the whole content.
    QString writeFile(const QString &name, const QByteArray &contents)
    {
        const QString path = _dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(contents);
        return path;
    }

private slots:
    void init()
    {
        _server = std::make_unique<FileServer>();
        _server->addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        _server->addUser(QStringLiteral("bob"), QStringLiteral("secret"));
        // The handler is in place before the server starts to take requests.
        _api = OcsEncryptionHandler::install(*_server);
        // Made directly in the tree, so the file id is known without a request.
        ServerNode *folder = _server->tree(QStringLiteral("alice")).mkpath("E");
        _folderId = QByteArray::number(folder->fileId);
        QVERIFY(_server->start());
    }

    void cleanup() { _server.reset(); }

    void signsRequestsForTheUserOnly()
    {
        const QString key = _dir.filePath(QStringLiteral("key.pem"));
        const QString csr = _dir.filePath(QStringLiteral("req.pem"));
        int exitCode = -1;
        // With -nodes the new key is not encrypted; otherwise openssl would ask for a pass phrase
        // and wait.
        runOpenssl(
            {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"),
                QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), key,
                QStringLiteral("-out"), csr, QStringLiteral("-subj"), QStringLiteral("/O=Brevora/CN=alice")},
            &exitCode);
        QCOMPARE(exitCode, 0);
        QFile csrFile(csr);
        QVERIFY(csrFile.open(QIODevice::ReadOnly));
        const QByteArray csrPem = csrFile.readAll();

        // The request names alice but bob sends it, so it must be refused. Percent-encoding
        // matters here: the Base64 text can contain "+", which a form would turn into a space.
        ClientReply bobSigns =
            call("POST", api(QStringLiteral("public-key")) + QStringLiteral("?format=json"),
                "csr=" + QUrl::toPercentEncoding(QString::fromLatin1(csrPem)), form(), QStringLiteral("bob"));
        QCOMPARE(bobSigns.status, 400);

        ClientReply signedReply =
            call("POST", api(QStringLiteral("public-key")) + QStringLiteral("?format=json"),
                "csr=" + QUrl::toPercentEncoding(QString::fromLatin1(csrPem)), form());
        QCOMPARE(signedReply.status, 200);
        const QByteArray certificate =
            data(signedReply).value(QStringLiteral("public-key")).toString().toLatin1();
        // The server's certificate acts as the authority for the check below, which succeeds only
        // if the server's key signed the new one.
        const QString authority = writeFile(QStringLiteral("server.pem"), _api->serverCertificatePem());
        const QString certificatePath = writeFile(QStringLiteral("cert.pem"), certificate);
        const QByteArray subject = runOpenssl({QStringLiteral("x509"), QStringLiteral("-in"), certificatePath,
            QStringLiteral("-noout"), QStringLiteral("-subject")});
        QVERIFY2(subject.contains("O = Brevora, CN = alice"), subject.constData());
        const QByteArray verified = runOpenssl(
            {QStringLiteral("verify"), QStringLiteral("-CAfile"), authority, certificatePath}, &exitCode);
        QVERIFY2(exitCode == 0, verified.constData());
        // What the reply handed out is also what the handler keeps for alice.
        QCOMPARE(_api->publicKey(QStringLiteral("alice")), certificate);

        // Once a key is stored, neither signing again nor a direct PUT may replace it, not even
        // with the very same certificate.
        ClientReply again = call("POST", api(QStringLiteral("public-key")) + QStringLiteral("?format=json"),
            "csr=" + QUrl::toPercentEncoding(QString::fromLatin1(csrPem)), form());
        QCOMPARE(again.status, 409);
        ClientReply store = call("PUT", api(QStringLiteral("public-key")) + QStringLiteral("?format=json"),
            "publicKey=" + QUrl::toPercentEncoding(QString::fromLatin1(certificate)), form());
        QCOMPARE(store.status, 409);
    }

    void publicKeysOfListedUsers()
    {
        // Set past the API, so the short texts need not be certificates. Carol has a key but no
        // account on this server.
        _api->setPublicKey(QStringLiteral("alice"), "A");
        _api->setPublicKey(QStringLiteral("carol"), "C");
        // The list is a JSON array, whose quotes and brackets must be encoded to stand in a query.
        const QString users =
            QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("[\"alice\",\"bob\",\"carol\"]")));
        ClientReply reply = call("GET",
            api(QStringLiteral("public-key")) + QStringLiteral("?users=") + users
                + QStringLiteral("&format=json"));
        QCOMPARE(reply.status, 200);
        const QJsonObject keys = data(reply).value(QStringLiteral("public-keys")).toObject();
        // Bob has no key and is left out; he does not make the whole request fail. QJsonObject
        // returns its keys sorted, which fixes the order compared here.
        QCOMPARE(keys.keys(), (QStringList{QStringLiteral("alice"), QStringLiteral("carol")}));
        // Without a list the request is about the caller's own key, and bob has none.
        QCOMPARE(
            call("GET", api(QStringLiteral("public-key")), {}, ocs(), QStringLiteral("bob")).status, 404);
        QCOMPARE(call("GET", api(QStringLiteral("private-key"))).status, 404);
        QCOMPARE(call("GET", api(QStringLiteral("server-key")) + QStringLiteral("?format=json")).status, 200);
    }

    void metadataNeedsTheLock()
    {
        const QString path = api(QStringLiteral("meta-data/") + _folderId, QStringLiteral("v1"));
        // No lock exists yet, so a made-up token must not let metadata in.
        QCOMPARE(call("POST", path, "metaData=one", form("wrong")).status, 403);
        QVERIFY(!_api->metadata(_folderId));

        const QByteArray token = lock(_folderId);
        QVERIFY(!token.isEmpty());
        // Alice holds the lock, so bob is turned away with 423.
        QCOMPARE(
            call("POST", api(QStringLiteral("lock/") + _folderId), {}, ocs(), QStringLiteral("bob")).status,
            423);
        // On v1 the token may come in the query.
        QCOMPARE(call("POST", path + QStringLiteral("?e2e-token=") + QString::fromLatin1(token),
                     "metaData=one", form())
                     .status,
            200);
        QCOMPARE(_api->metadata(_folderId)->document, QByteArray("one"));

        HttpHeaders signedForm = form(token);
        signedForm.add("X-BV-E2EE-SIGNATURE", "sig");
        const QString v2 = api(QStringLiteral("meta-data/") + _folderId);
        // POST only creates: "one" is already stored, so it gives 409, and PUT has to replace it.
        QCOMPARE(call("POST", v2, "metaData=two", signedForm).status, 409);
        QCOMPARE(call("PUT", v2, "metaData=two", signedForm).status, 200);
        ClientReply got = call("GET", v2 + QStringLiteral("?format=json"));
        // The signature sent with the PUT comes back as a header, not in the JSON data.
        QCOMPARE(got.header("X-BV-E2EE-SIGNATURE"), QByteArray("sig"));
        QCOMPARE(data(got).value(QStringLiteral("meta-data")).toString(), QStringLiteral("two"));

        // Rolled back: the folder had no metadata before this lock.
        QCOMPARE(call("DELETE", api(QStringLiteral("lock/") + _folderId) + QStringLiteral("?abort=true"), {},
                     ocs("other"))
                     .status,
            403);
        QCOMPARE(call("DELETE", api(QStringLiteral("lock/") + _folderId) + QStringLiteral("?abort=true"), {},
                     ocs(token))
                     .status,
            200);
        // Both "one" and "two" were written under this lock, so undoing only the last write would
        // leave "one" here.
        QVERIFY(!_api->metadata(_folderId));
        QVERIFY(_api->lockToken(_folderId).isEmpty());
        // The abort also released the lock, so there is none left to remove.
        QCOMPARE(call("DELETE", api(QStringLiteral("lock/") + _folderId), {}, ocs(token)).status, 404);
    }

    void countersMustRiseWhenAsked()
    {
        _api->setRequireRisingCounter(true);
        const QString path = api(QStringLiteral("lock/") + _folderId);
        // 5 is accepted first; 5 again is not higher and 4 is lower, so both are refused; 6 rises
        // and passes.
        for (const auto &[counter, status] :
            {std::pair{5, 200}, std::pair{5, 403}, std::pair{4, 403}, std::pair{6, 200}}) {
            // In the first round there is no lock and the header is left out. Later rounds send
            // the token of the lock still held, so a 403 is due to the counter and not to the
            // lock.
            HttpHeaders headers = ocs(_api->lockToken(_folderId));
            headers.add("X-BV-E2EE-COUNTER", QByteArray::number(counter));
            QCOMPARE(call("POST", path, {}, headers).status, status);
        }
        // Refused counters leave no trace in the list.
        QCOMPARE(_api->counters(_folderId), (QList<quint64>{5, 6}));
    }

    void lockedEncryptedFolderNeedsTheTokenForWrites()
    {
        QCOMPARE(call("PUT", api(QStringLiteral("encrypted/") + _folderId)).status, 200);
        // The same node is looked at again after the mark is removed below.
        ServerNode *folder = _server->tree(QStringLiteral("alice")).find("E");
        QCOMPARE(folder->properties.value(ServerTree::propertyKey(HVC::bvNamespaceC, "is-encrypted")),
            QByteArray("1"));

        ServerClient client(*_server, QStringLiteral("alice"), QStringLiteral("secret"));
        QCOMPARE(client.dav("PUT", QStringLiteral("E/before"), "x").status, 201); // not locked yet
        const QByteArray token = lock(_folderId);
        // The folder is now both marked and locked, so creating a file, creating a folder and
        // deleting are each refused without the token.
        QCOMPARE(client.dav("PUT", QStringLiteral("E/a"), "x").status, 423);
        QCOMPARE(client.dav("MKCOL", QStringLiteral("E/sub")).status, 423);
        QCOMPARE(client.dav("DELETE", QStringLiteral("E/before")).status, 423);
        HttpHeaders tokenHeader;
        tokenHeader.add("e2e-token", token);
        // 201 and not an overwrite: the refused PUT of the same name left nothing behind.
        QCOMPARE(client.dav("PUT", QStringLiteral("E/a"), "x", tokenHeader).status, 201);
        // Lies beside E, so the lock does not concern it and no token is needed.
        QCOMPARE(client.dav("PUT", QStringLiteral("outside"), "x").status, 201);

        QCOMPARE(call("DELETE", api(QStringLiteral("encrypted/") + _folderId)).status, 200);
        // Unmarking removes the property altogether; it is not set to another value.
        QVERIFY(!folder->properties.contains(ServerTree::propertyKey(HVC::bvNamespaceC, "is-encrypted")));
        // No node has this id, so there is nothing to mark.
        QCOMPARE(call("PUT", api(QStringLiteral("encrypted/999999"))).status, 404);
    }
};

QTEST_GUILESS_MAIN(TestEncryptionApi)
#include "testencryptionapi.moc"
