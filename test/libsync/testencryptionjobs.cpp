// The encryption API jobs against the test server's encryption app: the base path per API
// version, what each job sends (from the server's journal), the saved lock token in the journal,
// lifting a saved lock first, unlock answers, and the faults around lock tokens.
#include "account.h"
#include "capabilitiesbuilder.h"
#include "clientsideencryption.h"
#include "clientsideencryptionjobs.h"
#include "encryptionreference.h"
#include "logcapture.h"
#include "ocsencryptionhandler.h"
#include "serveraccount.h"
#include "syncjournaldb.h"
#include "temporaryjournal.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace HVC;
using HVC::TestServer::Fault;
using HVC::TestServer::JournalEntry;
using HVC::TestServer::OcsEncryptionHandler;
using TestSupport::CapabilitiesBuilder;
using TestSupport::LogCapture;
using TestSupport::ServerAccount;
using TestSupport::TemporaryJournal;
namespace Reference = TestSupport::EncryptionReference;

// The initialiser runs before main(), so the logging rules are settled before the first test
// captures any message.
[[maybe_unused]] const bool ownLoggingRules = TestSupport::dropCallerLoggingRules();

namespace {

// Most tests need only an id that the encryption handler can attach a lock or metadata to.
// folderJobs() instead makes a folder in the server's tree and uses the id of that node.
const QByteArray folderId = "4711";

// Gives the account alice's software identity: mnemonic, key and certificate.
void giveIdentity(ClientSideEncryption &identity)
{
    // The mnemonic is what makes the identity ready; without it sealing and opening a token would
    // be refused even with key and certificate in place.
    QVERIFY(QMetaObject::invokeMethod(
        &identity, "setMnemonic", Q_ARG(QString, QStringLiteral("abandon ability able"))));
    identity.setPrivateKey(Reference::dataFile(QStringLiteral("alice-key.pem")));
    identity.setCertificate(QSslCertificate(Reference::dataFile(QStringLiteral("alice.pem"))));
}

// Produces the form in which a lock token is saved in the journal: RSA ciphertext in Base64.
// Failure gives an empty array, which a test would then save as if there were no token.
QByteArray sealedToken(ClientSideEncryption &identity, const QByteArray &token)
{
    const auto sealed = EncryptionHelper::encryptStringAsymmetric(
        identity.getCertificateInformation(), identity.paddingMode(), identity, token);
    return sealed.value_or(QByteArray());
}

// The inverse of sealedToken(). Decrypting returns the plain text in Base64, so one more decoding
// is needed: the token "old" comes back as "b2xk" and then as "old". Failure gives an empty array.
QByteArray openedToken(ClientSideEncryption &identity, const QByteArray &sealed)
{
    const auto opened = EncryptionHelper::decryptStringAsymmetric(
        identity.getCertificateInformation(), identity.paddingMode(), identity, sealed);
    return opened ? QByteArray::fromBase64(*opened) : QByteArray();
}

} // namespace

// Each test gets its own server, account and journal from init(), so locks, metadata, faults and
// recorded requests never leak from one test into the next.
class TestEncryptionJobs : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerAccount> _fixture;
    // Held by pointer so that a test can destroy it while a job is still running, as
    // journalGoneMeanwhile() does.
    std::unique_ptr<TemporaryJournal> _journal;
    // Not owned here. init() sets it anew for every test's server, so the pointer is good only
    // until cleanup() resets the fixture.
    OcsEncryptionHandler *_api = nullptr;

    AccountPtr account() const { return _fixture->account(); }
    TestServer::FileServer &server() { return _fixture->server(); }

    // The jobs read the API version from the account's capabilities, so this has to be called
    // before a job is created or its path worked out.
    void setApiVersion(const QString &version)
    {
        account()->setCapabilities(CapabilitiesBuilder(OcsEncryptionHandler::capabilities(version)).map());
    }

    // Selects the recorded requests by path and leaves the verb open, so the list shows the order
    // in which locks were released and taken.
    QList<JournalEntry> apiRequests()
    {
        return server().journal().matching({}, QStringLiteral("end_to_end_encryption"));
    }

private slots:
    // The server has to exist before the handler can be installed on it. API 2.0 is the default,
    // and tests for the older API switch afterwards.
    void init()
    {
        _fixture = std::make_unique<ServerAccount>();
        QVERIFY(_fixture->isValid());
        _api = OcsEncryptionHandler::install(server());
        setApiVersion(QStringLiteral("2.0"));
        _journal = std::make_unique<TemporaryJournal>();
    }

    // The journal goes before the account. Resetting a pointer that a test has already emptied
    // does nothing.
    void cleanup()
    {
        _journal.reset();
        _fixture.reset();
    }

    // The path has only two forms. Every 2.x version uses v2; 1.9 still uses v1, so the version is
    // compared and not rounded. A server with encryption switched off, or one that announces
    // nothing, is treated as v1.
    void baseUrl_data()
    {
        QTest::addColumn<QVariantMap>("capabilities");
        QTest::addColumn<QString>("version");
        const auto announced = [](const QString &version) {
            return CapabilitiesBuilder(OcsEncryptionHandler::capabilities(version)).map();
        };
        QTest::newRow("2.0") << announced(QStringLiteral("2.0")) << "v2";
        QTest::newRow("2.1") << announced(QStringLiteral("2.1")) << "v2";
        QTest::newRow("1.9") << announced(QStringLiteral("1.9")) << "v1";
        QTest::newRow("1.2") << announced(QStringLiteral("1.2")) << "v1";
        // The version announced is still 2.0; only the switch differs, which shows that the
        // version alone does not select v2.
        QTest::newRow("switched off")
            << CapabilitiesBuilder(OcsEncryptionHandler::capabilities(QStringLiteral("2.0")))
                   .set(QStringLiteral("end-to-end-encryption/enabled"), false)
                   .map()
            << "v1";
        QTest::newRow("not announced") << QVariantMap() << "v1";
    }

    void baseUrl()
    {
        QFETCH(QVariantMap, capabilities);
        QFETCH(QString, version);
        account()->setCapabilities(capabilities);
        QCOMPARE(e2eeBaseUrl(account()),
            QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/%1/").arg(version));
    }

    // A missing account must not crash: the function logs the mistake and falls back to the v1
    // path.
    void baseUrlOfNoAccount()
    {
        LogCapture log;
        QCOMPARE(e2eeBaseUrl(nullptr), QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/v1/"));
        QVERIFY(log.contains(QStringLiteral("Account must be not null!")));
    }

    // Each kind of key is tried with and without one already on the server. A key held already is
    // answered with 409 and not replaced.
    void keyJobs_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<int>("status");
        // QtTest stores a bare string literal as a QString, so the QByteArray columns need the
        // type spelled out; otherwise QFETCH would stop on a type mismatch.
        QTest::newRow("public key") << "public" << QByteArray("PUT") << QByteArray("publicKey")
                                    << QByteArray("application/x-www-form-urlencoded") << false << 200;
        QTest::newRow("public key held already")
            << "public" << QByteArray("PUT") << QByteArray("publicKey")
            << QByteArray("application/x-www-form-urlencoded") << true << 409;
        QTest::newRow("private key") << "private" << QByteArray("POST") << QByteArray("privateKey")
                                     << QByteArray() << false << 200;
        QTest::newRow("private key held already")
            << "private" << QByteArray("POST") << QByteArray("privateKey") << QByteArray() << true << 409;
        // Not a request the server can read: it refuses, and the job still reports.
        QTest::newRow("signing request") << "csr" << QByteArray("POST") << QByteArray("csr")
                                         << QByteArray("application/x-www-form-urlencoded") << false << 400;
    }

    // One body serves three job classes: the branches differ only in the setter that is called,
    // and everything after that checks the request and the answer through the common base class.
    void keyJobs()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, field);
        QFETCH(QByteArray, contentType);
        QFETCH(bool, exists);
        QFETCH(int, status);
        if (exists) {
            _api->setPublicKey(QStringLiteral("alice"), "held");
            _api->setPrivateKey(QStringLiteral("alice"), "held");
        }
        // The value holds a line feed, "+", "/" and "=", the characters a form body would garble
        // if they were sent raw. The loop over the encoded body below looks for exactly these.
        const QByteArray value = "-----BEGIN X-----\nab+/c=\n-----END X-----\n";
        // The signing request goes to the same path as the public key; the server tells the two
        // apart by the verb, POST against PUT.
        const QString path =
            e2eeBaseUrl(account()) + (kind == QLatin1String("private") ? "private-key" : "public-key");
        // The capture starts before the key is set, so a message written by a setter would be
        // caught too.
        LogCapture log;
        AbstractNetworkJob *job = nullptr;
        if (kind == QLatin1String("public")) {
            auto *keyJob = new StorePublicKeyApiJob(account(), path);
            // A second call replaces the first. Were the values appended, the body would not
            // decode to the second value alone.
            keyJob->setPublicKey("first");
            keyJob->setPublicKey(value);
            job = keyJob;
        } else if (kind == QLatin1String("private")) {
            auto *keyJob = new StorePrivateKeyApiJob(account(), path);
            keyJob->setPrivateKey(value);
            job = keyJob;
        } else {
            auto *keyJob = new SignPublicKeyApiJob(account(), path);
            keyJob->setCsr(value);
            job = keyJob;
        }
        // The string form of the connection is needed: the variable is a pointer to the base
        // class, and the signal is looked up at run time in the actual job's meta-object.
        QSignalSpy received(job, SIGNAL(jsonReceived(QJsonDocument, int)));
        job->start();
        QVERIFY(received.wait());
        QCOMPARE(received.count(), 1);
        // The status has to come with the answer, so a caller can tell 409 from 200 through the
        // same signal.
        QCOMPARE(received.first().at(1).toInt(), status);
        // The server's OCS envelope comes through, for failures too.
        QVERIFY(received.first().at(0).toJsonDocument().object().contains(QStringLiteral("ocs")));

        const JournalEntry sent = server().journal().last();
        QCOMPARE(sent.method, verb);
        QCOMPARE(QString::fromUtf8(sent.path), QLatin1Char('/') + path);
        QCOMPARE(sent.query, QByteArray("format=json"));
        QCOMPARE(sent.headers.value("OCS-APIREQUEST"), QByteArray("true"));
        // The private-key job sets none: the HTTP layer's default for a form applies.
        if (!contentType.isEmpty())
            QCOMPARE(sent.headers.value("Content-Type"), contentType);
        // The body is a single form field. For "publicKey" the name has 9 characters, so the value
        // starts at offset 10, behind the "=".
        QVERIFY(sent.body.startsWith(QByteArray(field + '=')));
        const QByteArray encoded = sent.body.mid(field.size() + 1);
        // A raw "+" would be read as a space in a form, and a raw "=" or line feed would blur
        // where the value ends. Base64 key text contains such characters regularly.
        for (const char raw : {'\n', '+', '/', '='})
            QVERIFY2(!encoded.contains(raw), sent.body.constData());
        QCOMPARE(QByteArray::fromPercentEncoding(encoded), value);
        // The key material itself never reaches the log.
        for (const QString &line : log.messages())
            QVERIFY(!line.contains(QStringLiteral("ab+/c=")));
        // The two storing jobs log a failing status and stay quiet on success. The signing job is
        // left out of this check.
        if (kind != QLatin1String("csr"))
            QCOMPARE(log.contains(QStringLiteral("ended with")), status != 200);
    }

    // The table is built once per API version, because the same job sends its token and signature
    // in different places. An empty column means that the header, query or body must be absent.
    void folderJobs_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("job");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("segment");
        QTest::addColumn<QString>("queryText");
        QTest::addColumn<QByteArray>("tokenHeader");
        QTest::addColumn<QByteArray>("signatureHeader");
        QTest::addColumn<QByteArray>("body");
        // The expected body is percent-encoded in full, so the "+", "/" and "=" in the document
        // turn into %2B, %2F and %3D.
        const QByteArray metadataBody =
            "metaData=" + QUrl::toPercentEncoding(QStringLiteral("{\"m\":\"a+b/c=\"}"));
        for (const QString &version : {QStringLiteral("1.2"), QStringLiteral("2.0")}) {
            const bool v2 = version == QLatin1String("2.0");
            // Returns the row by reference, so that the columns can be streamed into it; the
            // version in the row name keeps the names unique across both passes of the loop.
            const auto row = [&](const char *name) -> QTestData & {
                return QTest::addRow("%s %s", qPrintable(version), name);
            };
            row("get") << version << "get" << QByteArray("GET") << "meta-data"
                       << "format=json" << QByteArray() << QByteArray() << QByteArray();
            // Storing and updating are where the versions part: v1 puts the token into the query
            // and sends no signature, v2 sends both as headers and leaves only the format in the
            // query.
            row("store") << version << "store" << QByteArray("POST") << "meta-data"
                         << (v2 ? "format=json" : "format=json&e2e-token=tok")
                         << (v2 ? QByteArray("tok") : QByteArray()) << (v2 ? QByteArray("sig") : QByteArray())
                         << metadataBody;
            row("update") << version << "update" << QByteArray("PUT") << "meta-data"
                          << (v2 ? "format=json" : "format=json&e2e-token=tok")
                          << (v2 ? QByteArray("tok") : QByteArray())
                          << (v2 ? QByteArray("sig") : QByteArray()) << metadataBody;
            // Deleting and unlocking send the token as a header in both versions, with no format
            // in the query.
            row("delete") << version << "delete" << QByteArray("DELETE") << "meta-data"
                          << "" << QByteArray("tok") << QByteArray() << QByteArray();
            row("unlock") << version << "unlock" << QByteArray("DELETE") << "lock"
                          << "" << QByteArray("tok") << QByteArray() << QByteArray();
            // Rolling back is the same request as a plain unlock with "abort=true" added, which
            // tells the server to discard what was changed under the lock.
            row("unlock rolling back") << version << "rollback" << QByteArray("DELETE") << "lock"
                                       << "abort=true" << QByteArray("tok") << QByteArray() << QByteArray();
            // The encryption flag is changed without a lock token in either version.
            row("flag set") << version << "set" << QByteArray("PUT") << "encrypted"
                            << "" << QByteArray() << QByteArray() << QByteArray();
            row("flag clear") << version << "clear" << QByteArray("DELETE") << "encrypted"
                              << "" << QByteArray() << QByteArray() << QByteArray();
        }
    }

    // Runs one job to its end and compares the recorded request with the row, piece by piece.
    void folderJobs()
    {
        QFETCH(QString, version);
        QFETCH(QString, job);
        QFETCH(QByteArray, verb);
        QFETCH(QString, segment);
        QFETCH(QString, queryText);
        QFETCH(QByteArray, tokenHeader);
        QFETCH(QByteArray, signatureHeader);
        QFETCH(QByteArray, body);
        setApiVersion(version);
        // The folder is made in alice's tree, since the encryption flag belongs to a node that has
        // to exist.
        TestServer::ServerNode *folder = server().tree(QStringLiteral("alice")).mkpath("E");
        const QByteArray id = QByteArray::number(folder->fileId);
        _api->setLock(id, "tok");
        // Storing creates the first document, so that row starts with none. The other jobs read,
        // replace or remove one and find an old document in place.
        if (job != QLatin1String("store"))
            _api->setMetadata(id, {"old", "oldsig"});
        const QByteArray metadata = "{\"m\":\"a+b/c=\"}";

        AbstractNetworkJob *started = nullptr;
        if (job == QLatin1String("get"))
            started = new GetMetadataApiJob(account(), id);
        else if (job == QLatin1String("store"))
            started = new StoreMetaDataApiJob(account(), id, "tok", metadata, "sig");
        else if (job == QLatin1String("update"))
            started = new UpdateMetadataApiJob(account(), id, metadata, "tok", "sig");
        else if (job == QLatin1String("delete"))
            started = new DeleteMetadataApiJob(account(), id, "tok");
        else if (job == QLatin1String("set"))
            started = new SetEncryptionFlagApiJob(account(), id, SetEncryptionFlagApiJob::Set);
        else if (job == QLatin1String("clear"))
            started = new SetEncryptionFlagApiJob(account(), id, SetEncryptionFlagApiJob::Clear);
        else {
            auto *unlock = new UnlockEncryptFolderApiJob(account(), id, "tok", &_journal->journal());
            // The choice has to be made before start(), because the request is built there.
            unlock->setShouldRollbackMetadataChanges(job == QLatin1String("rollback"));
            started = unlock;
        }
        QPointer<AbstractNetworkJob> guard(started);
        // The jobs delete themselves when finished. Waiting for that works for all of these
        // classes, whose own signals differ, and it means that the answer has been handled.
        QSignalSpy destroyed(started, &QObject::destroyed);
        started->start();
        QVERIFY(destroyed.wait());

        const JournalEntry sent = server().journal().last();
        QCOMPARE(sent.status, 200);
        QCOMPARE(sent.method, verb);
        const QString apiVersion =
            version == QLatin1String("2.0") ? QStringLiteral("v2") : QStringLiteral("v1");
        QCOMPARE(QString::fromUtf8(sent.path),
            QStringLiteral("/ocs/v2.php/apps/end_to_end_encryption/api/%1/%2/%3")
                .arg(apiVersion, segment, QString::fromLatin1(id)));
        QCOMPARE(QString::fromLatin1(sent.query), queryText);
        QCOMPARE(sent.headers.value("OCS-APIREQUEST"), QByteArray("true"));
        // A header that was not sent reads as an empty value, so a row with an empty column also
        // proves that the token did not travel here. For v1 that separates the query form from the
        // header form.
        QCOMPARE(sent.headers.value("e2e-token"), tokenHeader);
        QCOMPARE(sent.headers.value("X-BV-E2EE-SIGNATURE"), signatureHeader);
        QCOMPARE(sent.body, body);
        if (!body.isEmpty())
            QCOMPARE(sent.headers.value("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        // The server holds the original document again, so encoding and decoding cancel out.
        if (job == QLatin1String("store") || job == QLatin1String("update"))
            QCOMPARE(_api->metadata(id)->document, metadata);
    }

    void signatureOfTheMetadata_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QByteArray>("signature");
        QTest::newRow("v2") << "2.0" << QByteArray("c2lnbmF0dXJl");
        QTest::newRow("v1") << "1.2" << QByteArray();
    }

    // The signature arrives beside the document. On v2 the job hands it out; on v1 it stays empty
    // even though the handler has one stored.
    void signatureOfTheMetadata()
    {
        QFETCH(QString, version);
        QFETCH(QByteArray, signature);
        setApiVersion(version);
        _api->setMetadata(folderId, {"document", "c2lnbmF0dXJl"});
        auto *job = new GetMetadataApiJob(account(), folderId);
        QSignalSpy received(job, &GetMetadataApiJob::jsonReceived);
        // The signature is read while the signal is being delivered, because the job deletes
        // itself afterwards and the pointer cannot be used once the wait is over. A failed
        // QCOMPARE leaves only the lambda, but the test is still marked as failed.
        connect(job, &GetMetadataApiJob::jsonReceived, this,
            [job, signature] { QCOMPARE(job->signature(), signature); });
        job->start();
        QVERIFY(received.wait());
        QCOMPARE(received.first().at(1).toInt(), 200);
        QCOMPARE(received.first().at(0).toJsonDocument()["ocs"]["data"]["meta-data"].toString(),
            QStringLiteral("document"));
    }

    void metadataErrors()
    {
        // None stored: the get job reports 404 through error(); a store under a lock this client
        // does not hold is refused.
        auto *get = new GetMetadataApiJob(account(), folderId);
        QSignalSpy getError(get, &GetMetadataApiJob::error);
        get->start();
        QVERIFY(getError.wait());
        // The error carries the folder id and the HTTP status, so a caller with several jobs
        // running can tell which folder it concerns.
        QCOMPARE(getError.first(), (QVariantList{folderId, 404}));

        // No lock was set on the server for this folder, so any token is wrong, and the answer is
        // 403.
        auto *store = new StoreMetaDataApiJob(account(), folderId, "not-the-lock", "m", "sig");
        QSignalSpy storeError(store, &StoreMetaDataApiJob::error);
        store->start();
        QVERIFY(storeError.wait());
        QCOMPARE(storeError.first(), (QVariantList{folderId, 403}));
    }

    // On v2 metadata without a signature must never leave the client, since other clients could
    // not verify it.
    void storeWithoutSignatureIsNotSent()
    {
        // The lock is in place, so the server would not refuse for want of one. That nothing is
        // stored must then come from the client's own check.
        _api->setLock(folderId, "tok");
        LogCapture log;
        auto *store = new StoreMetaDataApiJob(account(), folderId, "tok", "m", QByteArray());
        QSignalSpy error(store, &StoreMetaDataApiJob::error);
        QSignalSpy destroyed(store, &QObject::destroyed);
        store->start();
        // Reporting later gives the caller time to connect and keeps the error from arriving
        // inside its own call to start().
        QCOMPARE(error.count(), 0); // reported from the event loop, after start() returned
        QVERIFY(destroyed.wait());
        QCOMPARE(error.count(), 1);
        // The code is 0 because there was no HTTP answer to take a status from.
        QCOMPARE(error.first(), (QVariantList{folderId, 0}));
        // No request at all may appear, not even one that the server would have rejected.
        QVERIFY(apiRequests().isEmpty());
        QVERIFY(!_api->metadata(folderId));
        QVERIFY(log.contains(QStringLiteral("empty signature for")));

        // On API 1 there is no signature to send: the store goes ahead.
        setApiVersion(QStringLiteral("1.2"));
        // The arguments are the same as before, with the signature still empty; only the API
        // version has changed.
        auto *v1 = new StoreMetaDataApiJob(account(), folderId, "tok", "m", QByteArray());
        QSignalSpy success(v1, &StoreMetaDataApiJob::success);
        v1->start();
        QVERIFY(success.wait());
    }

    // The counter is sent on v2 only, and 0 stands for "no counter", in which case the header is
    // left out and not sent as "0".
    void lockCounter_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<quint64>("counter");
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("v2 42") << "2.0" << quint64(42) << QByteArray("42");
        QTest::newRow("v2 none") << "2.0" << quint64(0) << QByteArray();
        QTest::newRow("v1 42") << "1.2" << quint64(42) << QByteArray();
    }

    // The account has no identity here and the key argument is null, so the lock is granted
    // without its token being saved; only the request matters.
    void lockCounter()
    {
        QFETCH(QString, version);
        QFETCH(quint64, counter);
        QFETCH(QByteArray, header);
        setApiVersion(version);
        auto *lock = new LockEncryptFolderApiJob(account(), folderId, {}, &_journal->journal(), {});
        // Set before start(), which builds the headers.
        lock->setCounter(counter);
        QSignalSpy success(lock, &LockEncryptFolderApiJob::success);
        lock->start();
        QVERIFY(success.wait());
        const JournalEntry sent = server().journal().last();
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.query, QByteArray("format=json"));
        QCOMPARE(sent.headers.value("X-BV-E2EE-COUNTER"), header);
        // The second argument of success() is the token the server has just issued, which the
        // caller needs for storing and unlocking.
        QCOMPARE(success.first().at(1).toByteArray(), _api->lockToken(folderId));
    }

    // The journal is a file on disk, so the token may be saved there only in sealed form, and the
    // log must not contain it either.
    void grantedTokenIsSavedEncrypted()
    {
        ClientSideEncryption &identity = *account()->e2e();
        giveIdentity(identity);
        // Debug messages of the job's category are switched on, so that lines normally filtered
        // out are searched for the token as well.
        LogCapture log(QStringLiteral("brevora.sync.networkjob.clientsideencrypt.debug=true"));
        auto *lock = new LockEncryptFolderApiJob(
            account(), folderId, {}, &_journal->journal(), identity.getPublicKey());
        QSignalSpy success(lock, &LockEncryptFolderApiJob::success);
        lock->start();
        QVERIFY(success.wait());
        const QByteArray token = success.first().at(1).toByteArray();
        // The checks below mean something only for a real token: an empty one is contained in
        // every string.
        QVERIFY(!token.isEmpty());
        const QByteArray saved = _journal->journal().e2EeLockedFolder(folderId);
        QVERIFY(!saved.isEmpty());
        QVERIFY(!saved.contains(token));
        // Sealed with the certificate's public key and opened with the private key, so a later run
        // of the client can release a lock that an earlier one left behind.
        QCOMPARE(openedToken(identity, saved), token);
        for (const QString &line : log.messages())
            QVERIFY(!line.contains(QString::fromLatin1(token)));

        // Without a key of its own the client reports the lock and saves nothing.
        TemporaryJournal other;
        // With the certificate gone there is no public key left to seal with.
        identity.setCertificate(QSslCertificate());
        // The first lock still stands on the server. An empty token clears it, so that the second
        // job can be granted one.
        _api->setLock(folderId, {});
        // The separate journal has no saved token. In the first one a token would be found and the
        // job would try to lift that lock first.
        auto *keyless = new LockEncryptFolderApiJob(account(), folderId, {}, &other.journal(), {});
        QSignalSpy keylessSuccess(keyless, &LockEncryptFolderApiJob::success);
        keyless->start();
        QVERIFY(keylessSuccess.wait());
        QVERIFY(other.journal().e2EeLockedFolder(folderId).isEmpty());
    }

    // A client that stopped while holding a lock would shut itself out. The token saved in the
    // journal lets the next lock job release the old lock before it asks for a new one.
    void savedLockIsLiftedFirst()
    {
        ClientSideEncryption &identity = *account()->e2e();
        giveIdentity(identity);
        // An earlier run locked the folder and never unlocked.
        _api->setLock(folderId, "old");
        // The journal holds the same token as the server, sealed in the way the job itself saves
        // it.
        _journal->journal().setE2EeLockedFolder(folderId, sealedToken(identity, "old"));
        auto *lock = new LockEncryptFolderApiJob(
            account(), folderId, {}, &_journal->journal(), identity.getPublicKey());
        QSignalSpy success(lock, &LockEncryptFolderApiJob::success);
        lock->start();
        QVERIFY(success.wait());

        const QList<JournalEntry> sent = apiRequests();
        // Exactly two requests in this order: the old lock is released, then the new one is taken.
        // The other way round the server would still see the folder as locked.
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.at(0).method, QByteArray("DELETE"));
        // Given back as it is: what the earlier run stored under it stands.
        QCOMPARE(sent.at(0).query, QByteArray());
        QCOMPARE(sent.at(0).headers.value("e2e-token"), QByteArray("old"));
        QCOMPARE(sent.at(1).method, QByteArray("POST"));
        const QByteArray token = success.first().at(1).toByteArray();
        // The old token must not be handed out again, and the journal must now hold the new one,
        // or the next run would try to lift a lock that no longer exists.
        QVERIFY(token != "old");
        QCOMPARE(openedToken(identity, _journal->journal().e2EeLockedFolder(folderId)), token);
    }

    // The saved token may be dropped only when the lock is known to be gone: after a success, or
    // when the server says there was none. After a 500 or a lost connection the lock may still
    // stand, and the token is the means to lift it.
    void unlockAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("tokenDropped");
        QTest::newRow("200") << 200 << true;
        QTest::newRow("404 not locked") << 404 << true;
        QTest::newRow("500") << 500 << false;
        QTest::newRow("no answer") << 0 << false;
    }

    void unlockAnswers()
    {
        QFETCH(int, status);
        QFETCH(bool, tokenDropped);
        // The 404 row needs no preparation: no lock is set, so the server answers that way by
        // itself.
        if (status == 200)
            _api->setLock(folderId, "tok");
        else if (status == 500)
            server().faults().add(Fault::onPath("/lock/").method("DELETE").reply(500));
        else if (status == 0)
            server().faults().add(Fault::onPath("/lock/").method("DELETE").closeBeforeReply());
        // The job gets its token as an argument, so any text will do as the saved value; only its
        // presence is checked afterwards.
        _journal->journal().setE2EeLockedFolder(folderId, "sealed");

        auto *unlock = new UnlockEncryptFolderApiJob(account(), folderId, "tok", &_journal->journal());
        QStringList order;
        connect(
            unlock, &UnlockEncryptFolderApiJob::done, this, [&order] { order << QStringLiteral("done"); });
        connect(unlock, &UnlockEncryptFolderApiJob::success, this,
            [&order] { order << QStringLiteral("success"); });
        connect(unlock, &UnlockEncryptFolderApiJob::error, this,
            [&order](const QByteArray &, int code) { order << QStringLiteral("error %1").arg(code); });
        QSignalSpy destroyed(unlock, &QObject::destroyed);
        unlock->start();
        QVERIFY(destroyed.wait());
        // done() comes first whatever the outcome, followed by exactly one of success() and
        // error(). For a connection closed without an answer the list reads "done", "error 0".
        QCOMPARE(order,
            (QStringList{QStringLiteral("done"),
                status == 200 ? QStringLiteral("success") : QStringLiteral("error %1").arg(status)}));
        // The journal is read after the job is gone, so a token dropped late in its handling is
        // seen as well.
        QCOMPARE(_journal->journal().e2EeLockedFolder(folderId).isEmpty(), tokenDropped);
    }

    // A saved token that cannot be opened is of no use for unlocking. It must not block the folder
    // for good, so the job goes on to lock as if nothing had been saved.
    void undecryptableSavedTokenIsDropped()
    {
        giveIdentity(*account()->e2e());
        _journal->journal().setE2EeLockedFolder(folderId, "bm90IHNlYWxlZCBmb3IgdXM=");
        // The key argument is null, yet the new token ends up sealed in the journal: the key comes
        // from the account's identity.
        auto *lock = new LockEncryptFolderApiJob(account(), folderId, {}, &_journal->journal(), {});
        QSignalSpy success(lock, &LockEncryptFolderApiJob::success);
        lock->start();
        QVERIFY(success.wait());
        // One request only: without a readable token there is nothing to send in a DELETE.
        QCOMPARE(apiRequests().size(), 1);
        QCOMPARE(apiRequests().first().method, QByteArray("POST"));
        // The saved token is now the new lock's.
        QCOMPARE(openedToken(*account()->e2e(), _journal->journal().e2EeLockedFolder(folderId)),
            success.first().at(1).toByteArray());
    }

    // Lifting is tried a limited number of times. With a server that keeps failing, the job would
    // otherwise loop between reading the saved token and trying to release it.
    void liftingStopsAfterThreePasses()
    {
        ClientSideEncryption &identity = *account()->e2e();
        giveIdentity(identity);
        _journal->journal().setE2EeLockedFolder(folderId, sealedToken(identity, "old"));
        // The fault covers DELETE only. A POST would reach the handler and could succeed, so the
        // missing POST below is the job's own decision.
        server().faults().add(Fault::onPath("/lock/").method("DELETE").reply(500));
        auto *lock = new LockEncryptFolderApiJob(account(), folderId, {}, &_journal->journal(), {});
        QSignalSpy error(lock, &LockEncryptFolderApiJob::error);
        QSignalSpy success(lock, &LockEncryptFolderApiJob::success);
        QSignalSpy destroyed(lock, &QObject::destroyed);
        lock->start();
        QVERIFY(destroyed.wait());
        // Several passes fail but the caller hears of it once, with the status of the server's
        // answer.
        QCOMPARE(error.count(), 1);
        QCOMPARE(error.first().at(1).toInt(), 500);
        QCOMPARE(success.count(), 0);
        QCOMPARE(server().journal().count("DELETE", QStringLiteral("/lock/")),
            LockEncryptFolderApiJob::maxLiftingPasses);
        // While the old lock cannot be lifted, no new one is asked for.
        QCOMPARE(server().journal().count("POST", QStringLiteral("/lock/")), 0);
    }

    // If the granted token cannot be sealed, a crash would leave a lock that nobody can lift. The
    // job therefore gives the lock back at once and reports a failure.
    void unkeepableTokenIsReleased()
    {
        // A certificate with an elliptic-curve key: there is a public key, but RSA cannot seal
        // the token with it.
        QTemporaryDir dir;
        const QString certificatePath = dir.filePath(QStringLiteral("ec.pem"));
        // The certificate is made on the spot, with a validity of one day. The key file is needed
        // only because openssl writes one; the test never reads it.
        const auto made = Reference::run(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                dir.filePath(QStringLiteral("ec-key.pem")), QStringLiteral("-out"), certificatePath,
                QStringLiteral("-subj"), QStringLiteral("/CN=alice"), QStringLiteral("-days"),
                QStringLiteral("1")});
        QCOMPARE(made.exitCode, 0);
        ClientSideEncryption &identity = *account()->e2e();
        giveIdentity(identity);
        QFile certificateFile(certificatePath);
        QVERIFY(certificateFile.open(QIODevice::ReadOnly));
        // Replaces only the certificate; the mnemonic and alice's RSA key stay, so the identity
        // still counts as ready.
        identity.setCertificate(QSslCertificate(certificateFile.readAll()));
        // This sets the case apart from the keyless client in grantedTokenIsSavedEncrypted(),
        // which goes on without saving: here a key is there, and sealing with it is what fails.
        QVERIFY(!identity.getPublicKey().isNull());

        auto *lock = new LockEncryptFolderApiJob(account(), folderId, {}, &_journal->journal(), {});
        QSignalSpy error(lock, &LockEncryptFolderApiJob::error);
        QSignalSpy success(lock, &LockEncryptFolderApiJob::success);
        QSignalSpy destroyed(lock, &QObject::destroyed);
        lock->start();
        QVERIFY(destroyed.wait());
        QCOMPARE(success.count(), 0);
        QCOMPARE(error.count(), 1);
        // Callers take 200 for a lock they hold.
        QVERIFY(error.first().at(1).toInt() != 200);
        // A message is required, since the status alone would not tell the user what went wrong
        // after the server had granted the lock.
        QVERIFY(!error.first().at(2).toString().isEmpty());
        const QList<JournalEntry> sent = apiRequests();
        // First the POST that was granted, then the DELETE that gives the lock back. The empty
        // query makes it a plain unlock with no rollback, as nothing was stored under the lock.
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.at(1).method, QByteArray("DELETE"));
        QVERIFY(sent.at(1).query.isEmpty());
        // No trace may stay on either side: the server holds no lock and the journal no token.
        QVERIFY(_api->lockToken(folderId).isEmpty());
        QVERIFY(_journal->journal().e2EeLockedFolder(folderId).isEmpty());
    }

    // A journal can be closed while a request is under way, for instance when a folder is removed.
    // The job was given its address and must notice that the object is gone before it tries to
    // save the token.
    void journalGoneMeanwhile()
    {
        giveIdentity(*account()->e2e());
        // The delay of 300 ms keeps the answer back, so the journal is sure to be destroyed before
        // the job handles it.
        server().faults().add(Fault::onPath("/lock/").delay(300));
        auto *lock = new LockEncryptFolderApiJob(account(), folderId, {}, &_journal->journal(), {});
        QSignalSpy success(lock, &LockEncryptFolderApiJob::success);
        lock->start();
        _journal.reset();
        // The lock is reported as granted even though its token could not be saved anywhere.
        QVERIFY(success.wait());

        // Releases that lock with the token from the signal. The null journal shows that unlocking
        // works with no saved token to drop.
        auto *unlock =
            new UnlockEncryptFolderApiJob(account(), folderId, success.first().at(1).toByteArray(), nullptr);
        QSignalSpy unlocked(unlock, &UnlockEncryptFolderApiJob::success);
        unlock->start();
        QVERIFY(unlocked.wait());
        // Puts the fixture back into the state init() leaves it in.
        _journal = std::make_unique<TemporaryJournal>();
    }
};

// The jobs need an event loop and networking but no GUI, so a core application is enough.
QTEST_GUILESS_MAIN(TestEncryptionJobs)
#include "testencryptionjobs.moc"
