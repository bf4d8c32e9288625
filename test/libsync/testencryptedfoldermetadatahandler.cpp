// The metadata handler against the test server's encryption app: fetch with and without
// metadata, lock, store and unlock in each mode, refusals, faults, the counter kept in the
// journal, the v1 token and the fetch of a nested folder's top-level keys.
#include "clientsideencryption.h"
#include "clientsideencryptionjobs.h"
#include "davnamespaces.h"
#include "encryptedfoldermetadatahandler.h"
#include "encryptionaccount.h"
#include "encryptionreference.h"
#include "faulttable.h"
#include "fileserver.h"
#include "metadatareference.h"
#include "ocsencryptionhandler.h"
#include "serveraccount.h"
#include "servertree.h"
#include "temporaryjournal.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <memory>

using namespace HVC;
using namespace HVC::TestServer;
namespace Ref = TestSupport::MetadataReference;
using Handler = EncryptedFolderMetadataHandler;

namespace {

// The code -2 means that no signal has arrived. The handler reports -1 for refusals of its own and
// 0 or a status for what came over the network, so -2 cannot be mistaken for an answer.
struct Outcome
{
    int code = -2;
    QString message;
};

// One user's account on a server with the encryption app, an encrypted folder "enc" and a journal.
struct Fixture
{
    // Creates two nested folders but stores no document for either, and leaves the journal without
    // records. A test that needs a document or a record adds it itself.
    explicit Fixture(const QString &apiVersion = QStringLiteral("2.0"))
    {
        api = OcsEncryptionHandler::install(server.server(), apiVersion);
        auto &tree = server.server().tree(QStringLiteral("alice"));
        tree.mkpath("enc/sub");
        folderId = QByteArray::number(tree.find("enc")->fileId);
        subFolderId = QByteArray::number(tree.find("enc/sub")->fileId);
        TestSupport::installEncryptionIdentity(server.account(), QStringLiteral("alice"));
        TestSupport::setEncryptionApiVersion(server.account(), apiVersion);
    }

    // Makes a new handler on each call, all of them over the same journal. What one handler learns
    // about a folder, such as its counter, is therefore met by the next. The handler gets a plain
    // pointer to the journal and must not outlive the fixture.
    std::unique_ptr<Handler> handler(const QString &path = QStringLiteral("enc"),
        const QString &remoteRoot = QStringLiteral("/"), const QString &topLevel = QStringLiteral("/"))
    {
        return std::make_unique<Handler>(server.account(), path, remoteRoot, &journal.journal(), topLevel);
    }

    // A document of the reference on the server, signed by alice.
    void putDocument(const QByteArray &id, const Ref::Document2 &document)
    {
        // Signature and stored bytes come from the same object, so the document is valid as it
        // stands. Storing it this way bypasses lock and counter checks, which lets a test go back
        // to a lower counter.
        const auto outer = Ref::writeDocument2(document);
        api->setMetadata(id,
            {QJsonDocument(outer).toJson(QJsonDocument::Compact),
                Ref::signDocument2(outer, Ref::identity("alice"))});
    }

    // Gives an empty object when the folder has no document, so a caller that looks up a value
    // gets an undefined one instead of a crash.
    QJsonObject storedDocument(const QByteArray &id) const
    {
        const auto stored = api->metadata(id);
        return stored ? QJsonDocument::fromJson(stored->document).object() : QJsonObject();
    }

    // Counts what reached the server. The pattern may end in "$" to keep one folder's id from
    // matching a longer one that starts with the same digits.
    int requests(const QByteArray &method, const QByteArray &pattern)
    {
        return server.server().journal().count(method, QString::fromLatin1(pattern));
    }

    TestSupport::ServerAccount server;
    OcsEncryptionHandler *api = nullptr;
    TestSupport::TemporaryJournal journal;
    QByteArray folderId;
    QByteArray subFolderId;
};

// Runs one fetch to its end. With info the handler is told about the top-level folder; with
// std::nullopt the other overload is called, and a nested folder's handler has to get the keys
// itself.
Outcome fetch(Handler &handler, Handler::FetchMode mode,
    const std::optional<RootEncryptedFolderInfo> &info = RootEncryptedFolderInfo::makeDefault())
{
    Outcome outcome;
    // The connection must exist before the fetch starts, because some refusals are reported from
    // within the call.
    QObject::connect(&handler, qOverload<int, const QString &>(&Handler::fetchFinished), &handler,
        [&outcome](int code, const QString &message) {
            outcome = {code, message};
        });
    if (info)
        handler.fetchMetadata(*info, mode);
    else
        handler.fetchMetadata(mode);
    // Skipped when the signal has already come. If it does not come within 20 seconds, the code
    // stays at -2.
    if (outcome.code == -2)
        (void)QTest::qWaitFor([&outcome] { return outcome.code != -2; }, 20000);
    // The handler outlives this function, while the lambda refers to a local variable. Left
    // connected, a later fetch on the same handler would write to memory that is gone.
    QObject::disconnect(
        &handler, qOverload<int, const QString &>(&Handler::fetchFinished), &handler, nullptr);
    return outcome;
}

// The upload's outcome and every signal in order ("unlocked 200", "uploaded 403").
struct UploadRun
{
    Outcome outcome;
    QStringList events;
};

// Runs one upload and records the signals in the order they came. Tests compare this list to see
// whether the unlock was reported before the upload's end, after it or not at all.
UploadRun upload(Handler &handler, Handler::UploadMode mode)
{
    UploadRun run;
    // The connections hang on this object. It is declared after the record it protects, so it is
    // destroyed first and takes both connections with it before the record goes.
    QObject context;
    QObject::connect(&handler, qOverload<int, const QString &>(&Handler::uploadFinished), &context,
        [&run](int code, const QString &message) {
            run.outcome = {code, message};
            run.events.append(QStringLiteral("uploaded %1").arg(code));
        });
    QObject::connect(&handler, &Handler::folderUnlocked, &context, [&run](const QByteArray &, int status) {
        run.events.append(QStringLiteral("unlocked %1").arg(status));
    });
    handler.uploadMetadata(mode);
    if (run.outcome.code == -2)
        (void)QTest::qWaitFor([&run] { return run.outcome.code != -2; }, 20000);
    // A late signal would show here.
    QTest::qWait(20);
    return run;
}

// Returns the HTTP status the unlock was reported with, or -2 if no signal came. A handler that
// has nothing to unlock answers from within the call, which is why the connection is made first.
int unlock(Handler &handler, Handler::UnlockFolderWithResult result)
{
    int status = -2;
    QObject context;
    QObject::connect(&handler, &Handler::folderUnlocked, &context,
        [&status](const QByteArray &, int httpStatus) { status = httpStatus; });
    handler.unlockFolder(result);
    if (status == -2)
        (void)QTest::qWaitFor([&status] { return status != -2; }, 20000);
    return status;
}

}

// The codes in these tests follow one scheme: a status is what the server answered, 0 stands for
// an answer that did not arrive whole, and -1 for a refusal by the handler itself.
class TestEncryptedFolderMetadataHandler : public QObject
{
    Q_OBJECT

private slots:
    // No document yet: with AllowEmptyMetadata the fetch gives a new folder's metadata, and the
    // upload creates the document, announcing the counter with the lock, then unlocks.
    void newFolderIsCreated()
    {
        Fixture fixture;
        auto handler = fixture.handler();
        // The server has no document and answers 404, which this mode turns into 200 with metadata
        // for a new folder. In the other mode the same answer stays a 404.
        QCOMPARE(fetch(*handler, Handler::FetchMode::AllowEmptyMetadata).code, 200);
        QVERIFY(handler->folderMetadata()->isValid());
        QCOMPARE(handler->folderId(), fixture.folderId);

        const auto run = upload(*handler, Handler::UploadMode::DoNotKeepLock);
        // The unlock is reported first, so whoever waits for the end of the upload finds the
        // folder free.
        QCOMPARE(run.events, QStringList({QStringLiteral("unlocked 200"), QStringLiteral("uploaded 200")}));
        QVERIFY(run.outcome.message.isEmpty());
        QVERIFY(!handler->isFolderLocked());
        QVERIFY(fixture.api->lockToken(fixture.folderId).isEmpty());
        QCOMPARE(fixture.requests("POST", QByteArray("/meta-data/" + fixture.folderId + "$")), 1);
        // One lock was taken, and the counter announced with it is the one of the document to be
        // written: 1 for a new folder.
        QCOMPARE(fixture.api->counters(fixture.folderId), QList<quint64>{1});

        const auto stored = fixture.api->metadata(fixture.folderId);
        QVERIFY(stored);
        const auto outer = QJsonDocument::fromJson(stored->document).object();
        QVERIFY(Ref::readDocument2(outer, Ref::identity("alice")).error.isEmpty());
        // Checks the signature with the reference's own code against the stored bytes, so a
        // mistake shared by the client's signing and checking would still show.
        QVERIFY(Ref::cmsVerify(QByteArray::fromBase64(stored->signature),
            Ref::signatureInput(outer).toBase64(), Ref::identity("alice").certificatePem));
        // The counter written is kept for the folder.
        QCOMPARE(fixture.journal->e2EeMetadataCounter(fixture.folderId), std::optional<quint64>(1));

        // Read again by a new handler, replaced with PUT.
        auto second = fixture.handler();
        // This mode would fail with 404 if the first upload had left no document.
        QCOMPARE(fetch(*second, Handler::FetchMode::NonEmptyMetadata).code, 200);
        QCOMPARE(second->folderMetadata()->counter(), quint64(1));
        QCOMPARE(upload(*second, Handler::UploadMode::DoNotKeepLock).outcome.code, 200);
        QCOMPARE(fixture.requests("PUT", QByteArray("/meta-data/" + fixture.folderId + "$")), 1);
        // The second handler read counter 1 and announced 2 for its replacement, so the list grows
        // by one entry for each lock.
        QCOMPARE(fixture.api->counters(fixture.folderId), QList<quint64>({1, 2}));
    }

    // A positive status is what the server answers with. The negative values are the test's own
    // marks for a reply that breaks off: -1 for a closed connection and -2 for a shortened body.
    void fetchFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("allowEmpty");
        QTest::addColumn<int>("code");
        QTest::newRow("404 non-empty") << 404 << false << 404;
        // Allowing empty metadata forgives a 404 and nothing else. A 403 or 500 says nothing about
        // whether a document exists, so it has to remain an error.
        QTest::newRow("403 allow empty") << 403 << true << 403;
        QTest::newRow("500 allow empty") << 500 << true << 500;
        QTest::newRow("500 non-empty") << 500 << false << 500;
        // A document's answer cut off: no status stands for a folder without a document.
        QTest::newRow("body cut off, allow empty") << -1 << true << 0;
        QTest::newRow("body cut short, allow empty") << -2 << true << 0;
        QTest::newRow("body cut short, non-empty") << -2 << false << 0;
    }

    void fetchFailures()
    {
        QFETCH(int, status);
        QFETCH(bool, allowEmpty);
        QFETCH(int, code);
        Fixture fixture;
        // These rows need a real document on the server, since it is its answer that gets cut.
        if (status < 0) {
            Ref::Document2 document;
            document.users = {Ref::identity("alice")};
            document.counter = 4;
            fixture.putDocument(fixture.folderId, document);
        }
        // For 404 no fault is added below: the fixture has no document, and the handler gives that
        // answer itself.
        auto fault = Fault::onPath(QStringLiteral("/meta-data/")).method("GET");
        if (status == -1)
            fixture.server.server().faults().add(fault.closeMidBody(200));
        else if (status == -2)
            fixture.server.server().faults().add(fault.truncateBody(200));
        else if (status != 404)
            fixture.server.server().faults().add(fault.reply(status));
        auto handler = fixture.handler();
        const auto outcome = fetch(*handler,
            allowEmpty ? Handler::FetchMode::AllowEmptyMetadata : Handler::FetchMode::NonEmptyMetadata);
        QCOMPARE(outcome.code, code);
        QCOMPARE(outcome.message, QStringLiteral("Error fetching metadata."));
        // No metadata may be left after a failure. Were a cut answer taken for a new folder, the
        // next upload would replace the real document with an empty one.
        QVERIFY(!handler->folderMetadata());
    }

    void fetchWithoutAnswer()
    {
        Fixture fixture;
        fixture.server.server().faults().add(Fault::onPath(QStringLiteral("/meta-data/")).closeBeforeReply());
        auto handler = fixture.handler();
        // A connection closed without a reply must not pass for a folder without a document
        // either, so this is 0 and not 200.
        QCOMPARE(fetch(*handler, Handler::FetchMode::AllowEmptyMetadata).code, 0);
    }

    // A remote root takes only folders below it at a "/" boundary.
    void remoteRootBoundary_data()
    {
        // The roots and paths are written with and without slashes at their ends, which must make
        // no difference: "enc/" and "enc" are the same folder. "en" begins the text "enc/sub" but
        // is no folder above it, so it is refused.
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("server root") << QStringLiteral("/") << QStringLiteral("enc") << true;
        QTest::newRow("below") << QStringLiteral("/enc") << QStringLiteral("/enc/sub") << true;
        QTest::newRow("itself") << QStringLiteral("enc/") << QStringLiteral("enc") << true;
        QTest::newRow("text prefix") << QStringLiteral("en") << QStringLiteral("enc/sub") << false;
        QTest::newRow("elsewhere") << QStringLiteral("other") << QStringLiteral("enc") << false;
    }

    void remoteRootBoundary()
    {
        QFETCH(QString, root);
        QFETCH(QString, path);
        QFETCH(bool, accepted);
        Fixture fixture;
        auto handler = fixture.handler(path, root);
        // Starts the count anew, so that a size of 0 further down means the handler sent nothing.
        fixture.server.server().journal().clear();
        const auto outcome = fetch(
            *handler, Handler::FetchMode::AllowEmptyMetadata, RootEncryptedFolderInfo(QStringLiteral("/")));
        // Both sides are booleans. A refused row must end with exactly -1, an accepted one with
        // some other code.
        QCOMPARE(outcome.code == -1, !accepted);
        if (!accepted) {
            QCOMPARE(outcome.message, QStringLiteral("Error fetching metadata."));
            // The refusal happens before any request, so the server does not even learn the path.
            QCOMPARE(fixture.server.server().journal().size(), 0);
        }

        // A root info with an empty path is refused in the same way. This part does not depend on
        // the row and is repeated for each.
        auto emptyPath = fixture.handler();
        QCOMPARE(fetch(*emptyPath, Handler::FetchMode::AllowEmptyMetadata, RootEncryptedFolderInfo(QString()))
                     .code,
            -1);
    }

    // A listing without a file id ends the fetch instead of asking for "meta-data/" alone.
    void listingWithoutId()
    {
        Fixture fixture;
        // The entry names the right folder and marks it as a collection, so the missing id is the
        // one thing wrong with it.
        const QByteArray multistatus = "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response>"
                                       "<d:href>/remote.php/dav/files/alice/enc/</d:href><d:propstat><d:prop>"
                                       "<d:resourcetype><d:collection/></d:resourcetype></d:prop>"
                                       "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
                                       "</d:multistatus>";
        // The "$" limits the fault to the listing of "enc" itself, and the method keeps other
        // requests to that path out of it.
        fixture.server.server().faults().add(Fault::onPath(QStringLiteral("/enc$"))
                                                 .method("PROPFIND")
                                                 .reply(207, multistatus, "application/xml; charset=utf-8"));
        auto handler = fixture.handler();
        const auto outcome = fetch(*handler, Handler::FetchMode::AllowEmptyMetadata);
        QCOMPARE(outcome.code, -1);
        QCOMPARE(outcome.message, QStringLiteral("Error fetching encrypted folder ID."));
        // With an empty id the request path would end after "meta-data/", so the fetch has to stop
        // before this request.
        QCOMPARE(fixture.requests("GET", "/meta-data/"), 0);
    }

    // A listing the job refuses ends the fetch with the job's reason, not the "cancelled" of the
    // reply it ended.
    void refusedListingGivesTheJobsReason()
    {
        Fixture fixture;
        // A well-formed listing whose single entry lies in a neighbouring folder. Taking its
        // properties for those of "enc" would tie the metadata to the wrong folder.
        const QByteArray outside =
            "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\"><d:response>"
            "<d:href>/remote.php/dav/files/alice/elsewhere/</d:href><d:propstat><d:prop>"
            "<d:resourcetype><d:collection/></d:resourcetype></d:prop>"
            "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
            "</d:multistatus>";
        fixture.server.server().faults().add(Fault::onPath(QStringLiteral("/enc$"))
                                                 .method("PROPFIND")
                                                 .reply(207, outside, "application/xml; charset=utf-8"));
        auto handler = fixture.handler();
        const auto outcome = fetch(*handler, Handler::FetchMode::AllowEmptyMetadata);
        // The text comes from the listing job itself and says what was wrong, which the general
        // fetch message would hide.
        QCOMPARE(outcome.message,
            QStringLiteral("The server's listing holds an entry outside the listed folder."));
        QCOMPARE(fixture.requests("GET", "/meta-data/"), 0);
    }

    void keepLock()
    {
        Fixture fixture;
        auto handler = fixture.handler();
        QCOMPARE(fetch(*handler, Handler::FetchMode::AllowEmptyMetadata).code, 200);
        const auto run = upload(*handler, Handler::UploadMode::KeepLock);
        // No unlock is reported, since the lock stays with the handler after the upload.
        QCOMPARE(run.events, QStringList{QStringLiteral("uploaded 200")});
        QVERIFY(handler->isFolderLocked());
        QVERIFY(!handler->folderToken().isEmpty());
        // Handler and server must agree on the token, because the unlock has to present it.
        QCOMPARE(fixture.api->lockToken(fixture.folderId), handler->folderToken());
        // The token is kept in the journal, encrypted, until the unlock.
        QVERIFY(!fixture.journal->e2EeLockedFolder(fixture.folderId).isEmpty());

        // The reason is passed as Failure on purpose: the folder is unlocked all the same, and the
        // status is the server's 200.
        QCOMPARE(unlock(*handler, Handler::UnlockFolderWithResult::Failure), 200);
        QVERIFY(!handler->isFolderLocked());
        QVERIFY(fixture.api->lockToken(fixture.folderId).isEmpty());
        // The journal entry must go with the lock, or a later look at the journal would find a
        // token for a lock that no longer exists.
        QVERIFY(fixture.journal->e2EeLockedFolder(fixture.folderId).isEmpty());
        // Failure asks for no rollback: the document stays.
        QVERIFY(fixture.api->metadata(fixture.folderId));
    }

    // Under a token the caller holds, the handler neither locks nor unlocks.
    void callersToken()
    {
        Fixture fixture;
        // The lock is placed on the server directly, as if the caller had taken it with a job of
        // its own.
        fixture.api->setLock(fixture.folderId, "callers-token");
        auto handler = fixture.handler();
        QCOMPARE(fetch(*handler, Handler::FetchMode::AllowEmptyMetadata).code, 200);
        // The token has to be set before the upload, which then uses it in place of taking a lock.
        handler->setFolderToken("callers-token");
        const auto run = upload(*handler, Handler::UploadMode::DoNotKeepLock);
        QCOMPARE(run.events, QStringList{QStringLiteral("uploaded 200")});
        QCOMPARE(fixture.requests("POST", "/lock/"), 0);
        // The handler answers 204 by itself, without a request: the lock is not its own, so there
        // is nothing for it to release.
        QCOMPARE(unlock(*handler, Handler::UnlockFolderWithResult::Success), 204);
        QCOMPARE(fixture.requests("DELETE", "/lock/"), 0);
        // The caller's lock is still in place although the upload ran in the mode that gives locks
        // back. The caller remains the one to release it.
        QCOMPARE(fixture.api->lockToken(fixture.folderId), QByteArray("callers-token"));
        QVERIFY(fixture.api->metadata(fixture.folderId));
    }

    void lockedByAnother()
    {
        Fixture fixture;
        // Fetching needs no lock, so the fetch below succeeds and the refusal comes with the
        // upload.
        fixture.api->setLock(fixture.folderId, "someone-else");
        auto handler = fixture.handler();
        QCOMPARE(fetch(*handler, Handler::FetchMode::AllowEmptyMetadata).code, 200);
        const auto run = upload(*handler, Handler::UploadMode::DoNotKeepLock);
        // The code is the status of the refused lock request. There is no unlock event, because
        // the handler got no lock to give back.
        QCOMPARE(run.events, QStringList{QStringLiteral("uploaded 423")});
        QCOMPARE(run.outcome.message, QStringLiteral("Error locking folder."));
        QVERIFY(!handler->isFolderLocked());
        // The handler must not keep a token after a refused lock, or a later upload would take it
        // for one of the caller's and skip the lock.
        QVERIFY(handler->folderToken().isEmpty());
        QVERIFY(!fixture.api->metadata(fixture.folderId));
    }

    void storeRefused_data()
    {
        QTest::addColumn<bool>("keepLock");
        QTest::newRow("do not keep lock") << false;
        QTest::newRow("keep lock") << true;
    }

    void storeRefused()
    {
        QFETCH(bool, keepLock);
        Fixture fixture;
        // The folder has no document, so its store is a POST; the lock requests are not affected.
        fixture.server.server().faults().add(
            Fault::onPath(QStringLiteral("/meta-data/")).method("POST").reply(403));
        auto handler = fixture.handler();
        QCOMPARE(fetch(*handler, Handler::FetchMode::AllowEmptyMetadata).code, 200);
        const auto run =
            upload(*handler, keepLock ? Handler::UploadMode::KeepLock : Handler::UploadMode::DoNotKeepLock);
        if (keepLock) {
            // In this mode the bare status comes through without a text, and the lock stays. The
            // caller can try again under it and has to unlock in the end.
            QCOMPARE(run.events, QStringList{QStringLiteral("uploaded 403")});
            QVERIFY(run.outcome.message.isEmpty());
            QVERIFY(handler->isFolderLocked());
            QCOMPARE(fixture.api->lockToken(fixture.folderId), handler->folderToken());
        } else {
            // Without KeepLock the handler cleans up first: the folder is unlocked, and only then
            // is the failure reported with its text.
            QCOMPARE(
                run.events, QStringList({QStringLiteral("unlocked 200"), QStringLiteral("uploaded 403")}));
            QCOMPARE(run.outcome.message, QStringLiteral("Failed to upload metadata"));
            QVERIFY(!handler->isFolderLocked());
            QVERIFY(fixture.api->lockToken(fixture.folderId).isEmpty());
        }
    }

    // A document that cannot be made is sent nowhere: the upload ends with -1.
    void noDocumentNoStore()
    {
        Fixture fixture;
        Ref::Document2 document;
        document.users = {Ref::identity("alice")};
        // A file that would be lost if an empty or broken document were stored over this one.
        document.files = {{QStringLiteral("e1"), QStringLiteral("precious.txt")}};
        fixture.putDocument(fixture.folderId, document);
        const auto before = fixture.api->metadata(fixture.folderId)->document;
        auto handler = fixture.handler();
        // The fetch has to come before the key is exchanged, since reading the document needs
        // alice's real key.
        QCOMPARE(fetch(*handler, Handler::FetchMode::NonEmptyMetadata).code, 200);

        // A key that does not belong to the certificate: nothing can be signed.
        fixture.server.account()->e2e()->setPrivateKey(
            TestSupport::EncryptionReference::dataFile(QStringLiteral("other-key.pem")));
        const auto run = upload(*handler, Handler::UploadMode::DoNotKeepLock);
        // The lock was already taken when the signing failed, as the unlock in the list shows, and
        // it is given back before the upload ends with -1.
        QCOMPARE(run.events, QStringList({QStringLiteral("unlocked 200"), QStringLiteral("uploaded -1")}));
        QCOMPARE(run.outcome.message, QStringLiteral("Failed to upload metadata"));
        // Both methods are counted, so a store cannot slip through as a new document instead of a
        // replacement.
        QCOMPARE(fixture.requests("PUT", "/meta-data/"), 0);
        QCOMPARE(fixture.requests("POST", "/meta-data/"), 0);
        QCOMPARE(fixture.api->metadata(fixture.folderId)->document, before);
    }

    void nullMetadataIsRefused()
    {
        Fixture fixture;
        auto handler = fixture.handler();
        // No fetch has run, so the handler has no metadata to upload. It reports -1 without asking
        // the server for a lock.
        const auto run = upload(*handler, Handler::UploadMode::DoNotKeepLock);
        QCOMPARE(run.events, QStringList{QStringLiteral("uploaded -1")});
        QCOMPARE(run.outcome.message, QStringLiteral("Error locking folder."));
        QCOMPARE(fixture.server.server().journal().size(), 0);

        // A token that is already there spares the handler the lock, so this goes through the
        // second way into the upload. The missing metadata must stop it there too.
        handler->setFolderToken("token");
        QCOMPARE(upload(*handler, Handler::UploadMode::DoNotKeepLock).events,
            QStringList{QStringLiteral("uploaded -1")});
        QCOMPARE(fixture.server.server().journal().size(), 0);
    }

    void unlockFailsThenSucceeds()
    {
        Fixture fixture;
        auto handler = fixture.handler();
        QCOMPARE(fetch(*handler, Handler::FetchMode::AllowEmptyMetadata).code, 200);
        QCOMPARE(upload(*handler, Handler::UploadMode::KeepLock).outcome.code, 200);
        // The first DELETE fails and the second reaches the server, because once() uses the fault
        // up.
        fixture.server.server().faults().add(
            Fault::onPath(QStringLiteral("/lock/")).method("DELETE").once().reply(500));
        QCOMPARE(unlock(*handler, Handler::UnlockFolderWithResult::Success), 500);
        // After a failed unlock the handler still counts as locked. If it dropped the token here,
        // nobody could release the folder.
        QVERIFY(handler->isFolderLocked());
        // An unlock under way absorbs further calls, so this mark has to be cleared after a
        // failure. Otherwise the second attempt would do nothing.
        QVERIFY(!handler->isUnlockRunning());
        QCOMPARE(unlock(*handler, Handler::UnlockFolderWithResult::Success), 200);
        QVERIFY(!handler->isFolderLocked());
        QVERIFY(fixture.api->lockToken(fixture.folderId).isEmpty());
    }

    void unlockStates()
    {
        Fixture fixture;
        auto fresh = fixture.handler();
        // The spy is set up before the call, and the count is read straight after it without
        // running the event loop: the signal comes from within the call.
        QSignalSpy unlocked(fresh.get(), &Handler::folderUnlocked);
        fresh->unlockFolder();
        QCOMPARE(unlocked.count(), 1);
        // The id is empty because no fetch has looked it up. The 204 says that there was nothing
        // to unlock.
        QCOMPARE(unlocked.at(0).at(0).toByteArray(), QByteArray());
        QCOMPARE(unlocked.at(0).at(1).toInt(), 204);

        auto handler = fixture.handler();
        QCOMPARE(fetch(*handler, Handler::FetchMode::AllowEmptyMetadata).code, 200);
        QCOMPARE(upload(*handler, Handler::UploadMode::KeepLock).outcome.code, 200);
        QSignalSpy twice(handler.get(), &Handler::folderUnlocked);
        // The second call arrives while the first one's request is still on its way. It must not
        // send another request or report a second time.
        handler->unlockFolder();
        handler->unlockFolder();
        QVERIFY(twice.wait());
        // The wait above ends with the first signal. Another 50 ms give a second one the chance to
        // show up.
        QTest::qWait(50);
        QCOMPARE(twice.count(), 1);
    }

    void prefetchedMetadata()
    {
        Fixture fixture;
        // This handler only supplies metadata for a new folder. It uploads nothing, so the folder
        // still has no document afterwards.
        auto first = fixture.handler();
        QCOMPARE(fetch(*first, Handler::FetchMode::AllowEmptyMetadata).code, 200);

        auto creating = fixture.handler();
        // With metadata and id handed over, the handler can upload without a fetch of its own, and
        // it still has to tell a new document from a replaced one.
        creating->setPrefetchedMetadataAndId(first->folderMetadata(), fixture.folderId);
        QCOMPARE(upload(*creating, Handler::UploadMode::DoNotKeepLock).outcome.code, 200);
        QCOMPARE(fixture.requests("POST", "/meta-data/"), 1);

        auto fetched = fixture.handler();
        QCOMPARE(fetch(*fetched, Handler::FetchMode::NonEmptyMetadata).code, 200);
        auto replacing = fixture.handler();
        // This metadata was read from an existing document, so the store has to be a PUT. A POST
        // would ask to create what is already there.
        replacing->setPrefetchedMetadataAndId(fetched->folderMetadata(), fixture.folderId);
        QCOMPARE(upload(*replacing, Handler::UploadMode::DoNotKeepLock).outcome.code, 200);
        QCOMPARE(fixture.requests("PUT", "/meta-data/"), 1);

        auto refused = fixture.handler();
        // Metadata and id are taken together or not at all. Each call lacks one of them, and the
        // handler is left as it was.
        refused->setPrefetchedMetadataAndId({}, fixture.folderId);
        refused->setPrefetchedMetadataAndId(fetched->folderMetadata(), {});
        QVERIFY(!refused->folderMetadata());
        QVERIFY(refused->folderId().isEmpty());
    }

    // A server handing back an older document than one already read is refused, also after a
    // rollback this client asked for: the server alone says what it restored.
    void olderDocumentRefused()
    {
        Fixture fixture;
        Ref::Document2 document;
        document.users = {Ref::identity("alice")};
        document.counter = 5;
        fixture.putDocument(fixture.folderId, document);
        // Keeps the document together with its signature, so that exactly this one can be served
        // again later.
        const auto atFive = fixture.api->metadata(fixture.folderId);
        auto handler = fixture.handler();
        QCOMPARE(fetch(*handler, Handler::FetchMode::NonEmptyMetadata).code, 200);
        // Reading is enough to raise the kept counter; no upload is needed. From now on 5 is the
        // lowest counter accepted for this folder.
        QCOMPARE(fixture.journal->e2EeMetadataCounter(fixture.folderId), std::optional<quint64>(5));

        document.counter = 3;
        fixture.putDocument(fixture.folderId, document);
        // A new handler refuses the document too, since the counter is kept in the journal and not
        // in the handler that read it. 3 is below 5, so the fetch ends with -1 and no metadata.
        auto older = fixture.handler();
        const auto outcome = fetch(*older, Handler::FetchMode::NonEmptyMetadata);
        QCOMPARE(outcome.code, -1);
        QVERIFY(!older->folderMetadata());
        // The document read at that counter, served again; another one there would be refused.
        fixture.api->setMetadata(fixture.folderId, *atFive);
        // The temporary handler lives until the end of the full expression, which is long enough
        // because fetch waits for the outcome.
        QCOMPARE(fetch(*fixture.handler(), Handler::FetchMode::NonEmptyMetadata).code, 200);
        // Same counter, but a newly written document. Equal counters alone are not enough; it has
        // to be the document that was read before.
        document.counter = 5;
        fixture.putDocument(fixture.folderId, document);
        QCOMPARE(fetch(*fixture.handler(), Handler::FetchMode::NonEmptyMetadata).code, -1);
        fixture.api->setMetadata(fixture.folderId, *atFive);

        // Lock, then unlock asking the server to roll back.
        auto *lock = new LockEncryptFolderApiJob(fixture.server.account(), fixture.folderId,
            fixture.server.account()->e2e()->certificateSha256Fingerprint(), &fixture.journal.journal(),
            fixture.server.account()->e2e()->getPublicKey());
        // The second argument of this signal is the lock's token, which the unlock job below
        // needs.
        QSignalSpy locked(lock, &LockEncryptFolderApiJob::success);
        lock->start();
        QVERIFY(locked.wait());
        auto *rollback = new UnlockEncryptFolderApiJob(fixture.server.account(), fixture.folderId,
            locked.at(0).at(1).toByteArray(), &fixture.journal.journal());
        // Has to be set before start, as it decides what the request asks of the server.
        rollback->setShouldRollbackMetadataChanges(true);
        QSignalSpy unlocked(rollback, &UnlockEncryptFolderApiJob::success);
        rollback->start();
        QVERIFY(unlocked.wait());
        // The rollback leaves the kept counter at 5. Lowering it here would let the document with
        // counter 3 pass in the fetch below.
        QCOMPARE(fixture.journal->e2EeMetadataCounter(fixture.folderId), std::optional<quint64>(5));

        document.counter = 3;
        fixture.putDocument(fixture.folderId, document);
        QCOMPARE(fetch(*fixture.handler(), Handler::FetchMode::NonEmptyMetadata).code, -1);
    }

    // A nested folder's change under its own lock, rolled back after its parent's upload (stored
    // and unlocked without a rollback) ended in between: the parent's lock never covered the
    // nested document, so the one from before the change is taken back and stored again above
    // the withdrawn counter, instead of being refused as older from then on.
    void nestedRollbackAfterParentUnlock()
    {
        Fixture fixture;
        Ref::Document2 top;
        top.users = {Ref::identity("alice")};
        // One key for both documents: the nested one is given the top-level key and has no users,
        // so it can be opened only by way of its parent.
        top.metadataKey = QByteArray(16, 'T');
        top.counter = 1;
        fixture.putDocument(fixture.folderId, top);
        Ref::Document2 nested;
        nested.metadataKey = top.metadataKey;
        nested.files = {{QStringLiteral("n1"), QStringLiteral("deep.txt")}};
        nested.counter = 1;
        fixture.putDocument(fixture.subFolderId, nested);

        // The last argument names the top-level folder. With std::nullopt in the fetch below, the
        // handler turns to it for the keys.
        auto inner = fixture.handler(QStringLiteral("enc/sub"), QStringLiteral("/"), QStringLiteral("enc"));
        QCOMPARE(fetch(*inner, Handler::FetchMode::NonEmptyMetadata, std::nullopt).code, 200);
        // The stored counter goes from 1 to 2, and the lock stays open so that the change can
        // still be withdrawn.
        QCOMPARE(upload(*inner, Handler::UploadMode::KeepLock).outcome.code, 200);
        QCOMPARE(fixture.journal->e2EeMetadataCounter(fixture.subFolderId), std::optional<quint64>(2));

        auto outer = fixture.handler();
        QCOMPARE(fetch(*outer, Handler::FetchMode::NonEmptyMetadata).code, 200);
        // Stores the parent and unlocks it without a rollback while the nested folder is still
        // locked. This must not be taken as the end of the nested change.
        QCOMPARE(upload(*outer, Handler::UploadMode::DoNotKeepLock).outcome.code, 200);
        QVERIFY(fixture.api->lockToken(fixture.folderId).isEmpty());

        // Has to come before the unlock. Failure alone asks for no rollback, as the keepLock test
        // shows.
        inner->setRollbackOnUnlock(true);
        QCOMPARE(unlock(*inner, Handler::UnlockFolderWithResult::Failure), 200);
        QVERIFY(fixture.api->lockToken(fixture.subFolderId).isEmpty());
        auto again = fixture.handler(QStringLiteral("enc/sub"), QStringLiteral("/"), QStringLiteral("enc"));
        const auto outcome = fetch(*again, Handler::FetchMode::NonEmptyMetadata, std::nullopt);
        QVERIFY2(outcome.code == 200, qPrintable(outcome.message));
        // The sequence is 1 for the original, 2 for the withdrawn change and something higher for
        // the restored content. Served again at 1, the document would fall below the kept counter
        // of 2 and be refused.
        QVERIFY(again->folderMetadata()->counter() > 2);
        QCOMPARE(again->folderMetadata()->files().size(), 1);
        // The file from before the change shows that the content was restored and not just the
        // number raised.
        QCOMPARE(again->folderMetadata()->files().constFirst().originalFilename, QStringLiteral("deep.txt"));
    }

    // The trust of a folder follows it when the server moves it: an older document is refused
    // where it went, and its old place is free for a new folder.
    void trustFollowsAMovedFolder()
    {
        Fixture fixture;
        Ref::Document2 document;
        document.users = {Ref::identity("alice")};
        document.counter = 5;
        fixture.putDocument(fixture.folderId, document);
        QCOMPARE(fetch(*fixture.handler(), Handler::FetchMode::NonEmptyMetadata).code, 200);

        auto &tree = fixture.server.server().tree(QStringLiteral("alice"));
        // The move changes the path and keeps the id, so the fixture's folderId goes on naming the
        // same folder.
        tree.move(tree.find("enc"), tree.root(), "moved");
        document.counter = 3;
        fixture.putDocument(fixture.folderId, document);
        const auto older =
            fetch(*fixture.handler(QStringLiteral("moved")), Handler::FetchMode::NonEmptyMetadata);
        QCOMPARE(older.code, -1);
        // The code -1 stands for several refusals, so the text is checked to make sure it was the
        // counter, 3 against the 5 read before the move.
        QVERIFY2(older.message.contains(QLatin1String("older")), qPrintable(older.message));
        // A counter above the last one read is accepted at the new place, so the move itself does
        // not get in the way.
        document.counter = 6;
        fixture.putDocument(fixture.folderId, document);
        QCOMPARE(
            fetch(*fixture.handler(QStringLiteral("moved")), Handler::FetchMode::NonEmptyMetadata).code, 200);

        // A new folder at the old path, with an id of its own. Were trust bound to the path, this
        // one would be measured by the counter and key of the folder that left.
        const QByteArray newId = QByteArray::number(tree.mkpath("enc")->fileId);
        Ref::Document2 other;
        other.users = {Ref::identity("alice")};
        // A different key from the first folder's, so the two documents cannot be taken for
        // versions of one another.
        other.metadataKey = QByteArray(16, 'n');
        fixture.putDocument(newId, other);
        const auto fresh = fetch(*fixture.handler(), Handler::FetchMode::NonEmptyMetadata);
        QVERIFY2(fresh.code == 200, qPrintable(fresh.message));
    }

    // The server lists the folder at a second place too, then gives its first place a new id. A
    // folder this device still syncs there has not moved: the new id is refused. Once nothing is
    // synced there any more the folder has left, and the place takes a new folder.
    void folderListedAtASecondPlace_data()
    {
        // The rows differ in one point: whether the journal still has the record for "enc" when
        // the new id shows up there.
        QTest::addColumn<bool>("stillSynced");
        QTest::newRow("still synced at its first place") << true;
        QTest::newRow("no longer synced at its first place") << false;
    }
    void folderListedAtASecondPlace()
    {
        QFETCH(bool, stillSynced);
        Fixture fixture;
        Ref::Document2 document;
        document.users = {Ref::identity("alice")};
        document.counter = 5;
        fixture.putDocument(fixture.folderId, document);
        QCOMPARE(fetch(*fixture.handler(), Handler::FetchMode::NonEmptyMetadata).code, 200);
        // The record is what tells the client that the folder is synced at "enc". The constructor
        // adds none, so the test has to.
        SyncJournalFileRecord synced;
        synced._path = "enc";
        synced._type = ItemTypeDirectory;
        // The id the journal keeps is the listing's id property, which the server set to the id to come.
        synced._fileId = "00000999" + ServerTree::instanceId();
        synced._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(fixture.journal.journal().setFileRecord(synced));

        auto &tree = fixture.server.server().tree(QStringLiteral("alice"));
        auto *copy = tree.copy(tree.find("enc"), tree.root(), "enc2");
        // The copy is made to list the id of the original, so one folder appears at two places at
        // once.
        copy->properties.insert(ServerTree::propertyKey(hvNamespaceC, "fileid"), fixture.folderId);
        // The same id with the same document is accepted at the second place. This is the moment
        // when the client could take the folder for moved.
        QCOMPARE(
            fetch(*fixture.handler(QStringLiteral("enc2")), Handler::FetchMode::NonEmptyMetadata).code, 200);
        if (!stillSynced)
            QVERIFY(fixture.journal.journal().deleteFileRecord(QStringLiteral("enc"), true));

        // The first place now lists the id 999, which has a document of its own under another key.
        tree.find("enc")->properties.insert(ServerTree::propertyKey(hvNamespaceC, "fileid"), "999");
        Ref::Document2 other;
        other.users = {Ref::identity("alice")};
        other.metadataKey = QByteArray(16, 'n');
        fixture.putDocument("999", other);
        const auto offered = fetch(*fixture.handler(), Handler::FetchMode::NonEmptyMetadata);
        if (stillSynced) {
            QCOMPARE(offered.code, -1);
            // The text tells this refusal from one over an older counter, which would give the
            // same -1.
            QVERIFY2(
                offered.message.contains(QLatin1String("different folder")), qPrintable(offered.message));
        } else {
            // Without the record, "enc" counts as left by the old folder, and what is there now is
            // accepted as a new one.
            QVERIFY2(offered.code == 200, qPrintable(offered.message));
        }
    }

    // Below API 2 the token goes in the query, no counter goes with the lock, the document is 1.2.
    void version1Token()
    {
        Fixture fixture(QStringLiteral("1.2"));
        // Removes whatever the setup may have sent, so that the matches below belong to this
        // handler.
        fixture.server.server().journal().clear();
        auto handler = fixture.handler();
        QCOMPARE(fetch(*handler, Handler::FetchMode::AllowEmptyMetadata).code, 200);
        QCOMPARE(upload(*handler, Handler::UploadMode::DoNotKeepLock).outcome.code, 200);
        const auto stores = fixture.server.server().journal().matching("POST", QStringLiteral("/meta-data/"));
        QCOMPARE(stores.size(), 1);
        // The item is looked up by name in the parsed query, so other parameters do not disturb
        // the check.
        QVERIFY(QUrlQuery(QString::fromLatin1(stores.at(0).query)).hasQueryItem(QStringLiteral("e2e-token")));
        const auto locks = fixture.server.server().journal().matching("POST", QStringLiteral("/lock/"));
        QCOMPARE(locks.size(), 1);
        QVERIFY(!locks.at(0).headers.contains("X-BV-E2EE-COUNTER"));
        // In a 1.2 document the version is a number inside "metadata". A 2.0 document has it as
        // text at the top level, so the wrong format would give 0 here.
        QCOMPARE(fixture.storedDocument(fixture.folderId)
                     .value(QStringLiteral("metadata"))
                     .toObject()
                     .value(QStringLiteral("version"))
                     .toDouble(),
            1.2);
    }

    // A nested folder found without keys fetches them from its top-level folder first.
    void nestedFolderFetchesTopLevelKeys()
    {
        Fixture fixture;
        Ref::Document2 top;
        top.users = {Ref::identity("alice")};
        top.metadataKey = QByteArray(16, 'T');
        fixture.putDocument(fixture.folderId, top);
        Ref::Document2 nested;
        // The nested document has no users, so alice's identity alone does not open it. The key
        // has to come from the document of "enc".
        nested.metadataKey = top.metadataKey;
        nested.files = {{QStringLiteral("n1"), QStringLiteral("deep.txt")}};
        fixture.putDocument(fixture.subFolderId, nested);

        auto handler = fixture.handler(QStringLiteral("enc/sub"), QStringLiteral("/"), QStringLiteral("enc"));
        // Passing std::nullopt leaves out the info about the top-level folder, which makes the
        // handler fetch the keys first.
        QCOMPARE(fetch(*handler, Handler::FetchMode::NonEmptyMetadata, std::nullopt).code, 200);
        const auto metadata = handler->folderMetadata();
        QVERIFY(!metadata->isRootEncryptedFolder());
        // Shows that the key in use is the one from the top-level document, and the file name
        // below that it really opened the nested one.
        QCOMPARE(metadata->binaryMetadataKeyForDecryption(), top.metadataKey);
        QCOMPARE(metadata->files().size(), 1);
        QCOMPARE(metadata->files().constFirst().originalFilename, QStringLiteral("deep.txt"));
    }
};

// Starts the tests with an application object but no GUI; the network replies and the waits need
// its event loop.
QTEST_GUILESS_MAIN(TestEncryptedFolderMetadataHandler)
#include "testencryptedfoldermetadatahandler.moc"
