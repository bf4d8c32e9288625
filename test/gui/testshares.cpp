// Share objects and the share manager against the test server's sharing endpoints: the share
// JSON, changes that take only what the server accepted, listing and creating shares, the
// narrowed permissions of a share with a recipient, the refresh of the sync folders that hold a
// shared path, and the encrypted-folder path through a recording stand-in of the metadata update
// and through the real one.
#include "accountmanager.h"
#include "encryptfolderjob.h"
#include "encryptionaccount.h"
#include "encryptedfolderscene.h"
#include "faulttable.h"
#include "filedetails/e2eefolderusersupdate.h"
#include "filedetails/ocssharejob.h"
#include "filedetails/sharemanager.h"
#include "folderman.h"
#include "folderregistryfixture.h"
#include "folderscenario.h"
#include "metadatareference.h"
#include "ocsencryptionhandler.h"
#include "sharingserver.h"

#include <QDir>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslKey>
#include <QTest>
#include <QUrlQuery>

using namespace HVC;
using namespace TestSupport;
using TestServer::Fault;
using TestServer::OcsEncryptionHandler;
using TestServer::OcsSharingHandler;
namespace MetadataReference = TestSupport::MetadataReference;

namespace {

// Splits a query or form body at '&' into a set, so a comparison doesn't depend on the order of
// the parameters. Empty pieces are dropped: "a=1&&b=2" gives the two items "a=1" and "b=2", and an
// empty input gives an empty set. Items stay percent-encoded, and a repeated item counts once.
QSet<QByteArray> items(const QByteArray &encoded)
{
    QSet<QByteArray> set;
    for (const auto &item : encoded.split('&')) {
        if (!item.isEmpty())
            set.insert(item);
    }
    return set;
}

// Wraps the data in the envelope that parseShares reads. It takes any JSON value and not just an
// array, so a test can also pass data of the wrong shape.
QJsonDocument ocsReply(const QJsonValue &data)
{
    return QJsonDocument(QJsonObject{
        {"ocs", QJsonObject{{"meta", QJsonObject{{"statuscode", 200}, {"message", "OK"}}}, {"data", data}}}});
}

// Reads the ETag straight from the folder's journal. A failed query returns the text "db error",
// which equals none of the expected ETags, so the caller's comparison fails and shows the reason.
QByteArray etagOf(Folder *folder, const QByteArray &path)
{
    SyncJournalFileRecord record;
    if (!folder->journalDb().getFileRecord(path, &record))
        return "db error";
    return record._etag;
}

// Writes a directory record into the journal without running a sync. The ETag is derived from the
// path, so "Sub/Deep" starts as "etag-Sub/Deep" and a test can tell an untouched record from an
// invalidated one. A failing QVERIFY here leaves just this helper; the calling test runs on and is
// marked as failed.
void addDirectory(Folder *folder, const QByteArray &path)
{
    SyncJournalFileRecord record;
    record._path = path;
    record._type = ItemTypeDirectory;
    record._etag = "etag-" + path;
    record._fileId = "id-" + path;
    record._modtime = 1700000000;
    record._remotePerm = RemotePermissions::fromDbValue("RDNVCKS");
    QVERIFY(folder->journalDb().setFileRecord(record).isValid());
}

// Stands in for the encrypted folder's metadata update: records what it was asked and finishes
// as the test says, inside start() or from the event loop.
struct UpdateScript
{
    int code = 200;
    QString message{};
    // When true, finished is emitted before start() returns, so it reaches only those who
    // connected before calling start().
    bool finishInsideStart = false;
    // When true, the user data is cleared before finishing, so even a 200 arrives without a
    // recipient to share with.
    bool dropSharee = false;
};

// The share manager creates the update through the factory and the test never holds the object, so
// the script and the records are static. They outlive each instance and must be reset between
// rows, which cleanup() does.
class RecordingUpdate : public E2eeFolderUsersUpdate
{
public:
    static inline UpdateScript script;
    static inline QList<Request> requests;
    static inline QList<bool> keepLocks;

    RecordingUpdate(const Request &request, QObject *parent)
        : E2eeFolderUsersUpdate(request, parent)
    {
        // Keeps a copy, because the test reads the request after the manager is done with the
        // update.
        requests.append(request);
    }

    // The user data is cleared first, because in the synchronous case the listeners run inside the
    // emit and would otherwise still see the recipient. The timer has the update as its context,
    // so nothing is emitted if the update is destroyed before the event loop gets to it.
    void start(bool keepLock) override
    {
        keepLocks.append(keepLock);
        if (script.dropSharee)
            setUserData({});
        if (script.finishInsideStart)
            emit finished(script.code, script.message);
        else
            QTimer::singleShot(0, this, [this] { emit finished(script.code, script.message); });
    }
};

} // namespace

// A top-level encrypted folder "/Enc/Inner" synced as "Inner" of the folder "/Enc", with the
// sharing endpoints and bob's certificate, as the server issued it, to add him with.
struct EncryptedShareScenario
{
    // The steps build on each other: the server directory must exist before its file id can be
    // read, and the identity, the API version and the journal record must be in place before the
    // encryption job starts. A failing check returns from setUp() alone, so a caller has to test
    // QTest::currentTestFailed() before using the members.
    void setUp()
    {
        QVERIFY(scenario.isValid());
        sharing = addSharing(scenario.server());
        api = OcsEncryptionHandler::install(scenario.server());
        scenario.tree().mkpath("Enc/Inner");
        // The server's numeric file id as decimal text. The encryption job gets it, and the tests
        // use it to look up the metadata and the lock token.
        folderId = QByteArray::number(scenario.tree().find("Enc/Inner")->fileId);
        folder = scenario.addFolder(scenario.definition(QStringLiteral("enc"), QStringLiteral("/Enc")));
        QVERIFY(folder);
        account = scenario.accountState()->account();
        TestSupport::installEncryptionIdentity(account, QStringLiteral("alice"));
        TestSupport::setEncryptionApiVersion(account, QStringLiteral("2.0"));
        bob = MetadataReference::identity(QStringLiteral("bob"));
        // The server hands out only certificates its own key issued.
        TestSupport::announceTestAuthority(*api);
        api->setPublicKey(QStringLiteral("bob"), bob.certificatePem);

        QVERIFY(QDir(folder->path()).mkpath(QStringLiteral("Inner")));
        addDirectory(folder, "Inner");
        // addDirectory gave the record the invented id "id-Inner". It is replaced here with the
        // server's id, so that the journal and the encryption endpoints speak of the same folder.
        auto record = SyncJournalFileRecord();
        QVERIFY(folder->journalDb().getFileRecord(QByteArrayLiteral("Inner"), &record));
        record._fileId = folderId;
        QVERIFY(folder->journalDb().setFileRecord(record).isValid());
        {
            // The folder is encrypted by the library's own job, so the tests start from metadata
            // that the client wrote itself. The inner block ends the job's life before setUp()
            // returns.
            EncryptFolderJob job(account, &folder->journalDb(), QStringLiteral("Inner"),
                QStringLiteral("Inner"), folder->remotePath(), folderId);
            // The optional tells "not finished yet" from any result code, zero included.
            std::optional<int> status;
            QObject::connect(&job, &EncryptFolderJob::finished, [&status](int result) { status = result; });
            job.start();
            QVERIFY(QTest::qWaitFor([&status] { return status.has_value(); }, 20000));
            QCOMPARE(*status, int(EncryptFolderJob::Success));
        }
    }

    // Declared first and therefore destroyed last. The raw pointers below come from this scenario
    // or its server and are not deleted here.
    FolderScenario scenario;
    OcsSharingHandler *sharing = nullptr;
    OcsEncryptionHandler *api = nullptr;
    QByteArray folderId;
    Folder *folder = nullptr;
    AccountPtr account;
    MetadataReference::Identity bob;
};

// Each test builds its own server and account, so no share or request carries over from one row to
// the next. What the tests do share is the folder registry and the static state of RecordingUpdate
// and of the update factory, and cleanup() puts these back after every row.
class TestShares : public QObject
{
    Q_OBJECT

    std::unique_ptr<FolderRegistryFixture> _registry;

    // A connected-enough account of a server with sharing, and its folder "/A".
    struct SharingServer
    {
        // Must stay ahead of the sharing member: members are initialised in the order of their
        // declaration, and the initialiser of the next one already uses this server.
        ServerAccount fixture;
        OcsSharingHandler *sharing = addSharing(fixture.server());
        SharingServer() { fixture.server().tree("alice").mkpath("A/B"); }
        AccountPtr account() const { return fixture.account(); }
    };

private slots:
    void initTestCase()
    {
        _registry = std::make_unique<FolderRegistryFixture>();
        QVERIFY(_registry->isValid());
        // Syncing stays off for the whole run, because tests look at the schedule queue and at the
        // server's request journal, and a sync run would change both.
        _registry->folderMan().setSyncEnabled(false);
    }

    void cleanupTestCase() { _registry.reset(); }

    void cleanup()
    {
        E2eeFolderUsersUpdate::setFactory({});
        RecordingUpdate::requests.clear();
        RecordingUpdate::keepLocks.clear();
        RecordingUpdate::script = UpdateScript();
        _registry->reset();
    }

    // The "kind" column is the class name without its namespace, and "%1" in a link stands for the
    // account's URL. The link is compared for link shares alone, and the expiry for link shares
    // and user or group shares, so the values in the plain share rows are fillers.
    void shareJson_data()
    {
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<QJsonObject>("element");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("passwordSet");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QDate>("expiry");
        QTest::addColumn<QString>("recipient");

        const QString none;
        // Share types 7, 2 and 12 have no class of their own here and are expected as the base
        // class. They still carry their id and, where one is given, their recipient.
        QTest::newRow("team share is a plain share")
            << "30.0.2" << QJsonObject{{"id", "5"}, {"share_type", 7}, {"share_with", "t1"}, {"path", "/A"}}
            << "Share"
            << "5" << false << none << QDate() << "t1";
        QTest::newRow("type 2 is a plain share")
            << "30.0.2" << QJsonObject{{"id", "6"}, {"share_type", 2}} << "Share"
            << "6" << false << none << QDate() << "";
        QTest::newRow("type 12 is a plain share")
            << "30.0.2" << QJsonObject{{"id", "7"}, {"share_type", 12}} << "Share"
            << "7" << false << none << QDate() << "";
        // The id may arrive as a JSON number; 17 has to become the string "17", since share ids
        // are compared as strings.
        QTest::newRow("id 17 as a number")
            << "30.0.2" << QJsonObject{{"id", 17}, {"share_type", 0}, {"share_with", "bob"}}
            << "UserGroupShare"
            << "17" << false << none << QDate() << "bob";
        // Any password value in the element marks the share as protected. Of "2031-05-06 00:00:00"
        // the date is kept, which gives 6 May 2031.
        QTest::newRow("user share with a password and an expiry")
            << "30.0.2"
            << QJsonObject{{"id", "8"}, {"share_type", 4}, {"share_with", "a@b.c"}, {"password", "$hash"},
                   {"expiration", "2031-05-06 00:00:00"}}
            << "UserGroupShare"
            << "8" << true << none << QDate(2031, 5, 6) << "a@b.c";
        // In a link share a share_with string is no recipient but the sign of a password. The test
        // therefore also requires that the link reports no sharee.
        QTest::newRow("link with a string share_with has a password")
            << "30.0.2"
            << QJsonObject{{"id", "9"}, {"share_type", 3}, {"share_with", "$hash"}, {"token", "tk"},
                   {"url", "https://h/s/tk"}}
            << "LinkShare"
            << "9" << true << "https://h/s/tk" << QDate() << "";
        // JSON null counts as absent for both fields: no password, and an invalid QDate for the
        // expiry.
        QTest::newRow("link with a null share_with has none")
            << "30.0.2"
            << QJsonObject{{"id", "10"}, {"share_type", 3}, {"share_with", QJsonValue::Null}, {"token", "tk"},
                   {"url", "https://h/s/tk"}, {"expiration", QJsonValue::Null}}
            << "LinkShare"
            << "10" << false << "https://h/s/tk" << QDate() << "";
        QTest::newRow("link without url on 27.1.0")
            << "27.1.0" << QJsonObject{{"id", "11"}, {"share_type", 3}, {"token", "tk"}} << "LinkShare"
            << "11" << false << "%1/index.php/s/tk" << QDate() << "";
        QTest::newRow("link without url on 7.0.0")
            << "7.0.0" << QJsonObject{{"id", "12"}, {"share_type", 3}, {"token", "tk"}} << "LinkShare"
            << "12" << false << "%1/public.php?service=files&t=tk" << QDate() << "";
        // An unknown version is treated like an old one, so the link takes the public.php form.
        QTest::newRow("link without url and without a version")
            << "" << QJsonObject{{"id", "13"}, {"share_type", 3}, {"token", "tk"}} << "LinkShare"
            << "13" << false << "%1/public.php?service=files&t=tk" << QDate() << "";
        // The time of day is dropped: "2030-01-02 13:14:15" gives 2 January 2030. The url that the
        // server sent is taken as it is, even one as short as "u".
        QTest::newRow("link expiry keeps the date")
            << "30.0.2"
            << QJsonObject{{"id", "14"}, {"share_type", 3}, {"token", "tk"}, {"url", "u"},
                   {"expiration", "2030-01-02 13:14:15"}}
            << "LinkShare"
            << "14" << false << "u" << QDate(2030, 1, 2) << "";
    }

    // Feeds one element through parseShares without any network traffic. The URL and the version
    // must be set on the account beforehand, because links without a url are built from them.
    void shareJson()
    {
        QFETCH(QString, serverVersion);
        QFETCH(QJsonObject, element);
        QFETCH(QString, kind);
        QFETCH(QString, id);
        QFETCH(bool, passwordSet);
        QFETCH(QString, link);
        QFETCH(QDate, expiry);
        QFETCH(QString, recipient);

        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example/sub")));
        account->setServerVersion(serverVersion);
        ShareManager manager(account);
        const auto shares = manager.parseShares(ocsReply(QJsonArray{element}));
        QCOMPARE(shares.size(), 1);
        const auto share = shares.first();
        // Compares the class name and not a cast, because a cast to Share would also succeed for
        // the derived classes and could not show that a share is a plain one.
        QCOMPARE(QString::fromLatin1(share->metaObject()->className()), QStringLiteral("HVC::") + kind);
        QCOMPARE(share->getId(), id);
        QCOMPARE(share->isPasswordSet(), passwordSet);
        // objectCast gives null for other kinds, so this branch runs for link shares alone.
        if (auto linkShare = share.objectCast<LinkShare>()) {
            // Fills "%1" with the account's URL, subdirectory included. A row that holds a full
            // link has no "%1" and keeps its text.
            QCOMPARE(linkShare->getLink().toString(), link.arg(QStringLiteral("https://cloud.example/sub")));
            QCOMPARE(linkShare->getExpireDate(), expiry);
            QVERIFY(!linkShare->getShareWith());
        } else {
            // A share without a recipient has a null sharee, which is mapped to an empty string;
            // it compares equal to the "" in the rows.
            QCOMPARE(share->getShareWith() ? share->getShareWith()->shareWith() : QString(), recipient);
        }
        if (auto userShare = share.objectCast<UserGroupShare>())
            QCOMPARE(userShare->getExpireDate(), expiry);
    }

    // Data that is a single object, or a document with no envelope at all, must give an empty list
    // and not a share with default values.
    void notAnArrayGivesNoShares()
    {
        ShareManager manager(Account::create());
        QVERIFY(manager.parseShares(ocsReply(QJsonObject{{"id", 1}})).isEmpty());
        QVERIFY(manager.parseShares(QJsonDocument()).isEmpty());
    }

    // A change takes what the server accepted, and nothing when it refused.
    void linkShareChanges()
    {
        SharingServer s;
        QVERIFY(s.fixture.isValid());
        const int id =
            s.sharing->addShare({.shareType = 3, .owner = "alice", .path = "/A", .isFolder = true});
        ShareManager manager(s.account());
        QSignalSpy fetched(&manager, &ShareManager::sharesFetched);
        manager.fetchShares(QStringLiteral("/A"));
        QVERIFY(fetched.wait());
        // The signal carries the list of shares as its first argument. Holding the shared pointer
        // keeps the share alive for the rest of the test, independent of the list in the spy.
        const auto link = fetched.first().first().value<QList<SharePtr>>().first().objectCast<LinkShare>();
        QVERIFY(link);
        QCOMPARE(link->getId(), QString::number(id));

        QSignalSpy passwordSet(link.data(), &Share::passwordSet);
        link->setPassword(QStringLiteral("pw"));
        QVERIFY(passwordSet.wait());
        QVERIFY(link->isPasswordSet());
        QCOMPARE(s.sharing->share(id)->password, QStringLiteral("pw"));
        // An empty password removes the protection. The same spy can be used again, as wait()
        // waits for a further emission and doesn't count the earlier one.
        link->setPassword(QString());
        QVERIFY(passwordSet.wait());
        QVERIFY(!link->isPasswordSet());

        QSignalSpy expirySet(link.data(), &LinkShare::expireDateSet);
        const auto date = QDate::currentDate().addDays(3);
        link->setExpireDate(date);
        QVERIFY(expirySet.wait());
        QCOMPARE(link->getExpireDate(), date);
        QCOMPARE(s.sharing->share(id)->expiration, date);

        // The same label again goes to the server, but announces no change.
        QSignalSpy labelSet(link.data(), &LinkShare::labelSet);
        link->setLabel(QStringLiteral("Team"));
        QVERIFY(labelSet.wait());
        // Counted after the first label change, so that exactly one more PUT proves that the
        // repeated label was sent.
        const int puts = s.fixture.server().journal().count("PUT");
        link->setLabel(QStringLiteral("Team"));
        QVERIFY(QTest::qWaitFor([&] { return s.fixture.server().journal().count("PUT") == puts + 1; }));
        // The request is seen on the server before the client has handled the reply. The pause
        // gives a wrong second labelSet time to show up before the count is checked.
        QTest::qWait(100);
        QCOMPARE(labelSet.count(), 1);

        QSignalSpy errors(link.data(), &Share::serverError);
        QSignalSpy permissionsSet(link.data(), &Share::permissionsSet);
        // The server refuses this value with a 400. The share must then report serverError, stay
        // silent on permissionsSet and keep the permissions it was fetched with.
        link->setPermissions(SharePermissions(64));
        QVERIFY(errors.wait());
        QCOMPARE(errors.first().at(0).toInt(), 400);
        QCOMPARE(permissionsSet.count(), 0);
        QCOMPARE(link->getPermissions(), SharePermissions(SharePermissionAll));

        QSignalSpy hideSet(link.data(), &Share::hideDownloadSet);
        link->setHideDownload(true);
        QVERIFY(hideSet.wait());
        QVERIFY(link->getHideDownload());
    }

    // The counterpart of linkShareChanges for a share with a user, also run as one chain on a
    // single object.
    void userShareChanges()
    {
        SharingServer s;
        QVERIFY(s.fixture.isValid());
        const auto date = QDate::currentDate().addDays(5);
        const int id = s.sharing->addShare({.shareType = 0,
            .owner = "alice",
            .path = "/A",
            .isFolder = true,
            .shareWith = "bob",
            .expiration = date});
        ShareManager manager(s.account());
        QSignalSpy fetched(&manager, &ShareManager::sharesFetched);
        manager.fetchShares(QStringLiteral("/A"));
        QVERIFY(fetched.wait());
        const auto share =
            fetched.first().first().value<QList<SharePtr>>().first().objectCast<UserGroupShare>();
        QVERIFY(share);
        QCOMPARE(share->getExpireDate(), date);

        // The current date again: confirmed at once, nothing sent.
        QSignalSpy expirySet(share.data(), &UserGroupShare::expireDateSet);
        // The size of the whole request journal is the reference, so any request would be noticed,
        // whatever its method.
        const int requests = s.fixture.server().journal().size();
        share->setExpireDate(date);
        // Checked without waiting: the signal has to be emitted inside setExpireDate, since no
        // reply will come that could trigger it later.
        QCOMPARE(expirySet.count(), 1);
        QTest::qWait(50);
        QCOMPARE(s.fixture.server().journal().size(), requests);

        // An invalid date removes the expiry. As it differs from the current one, this change does
        // go to the server and needs the wait.
        share->setExpireDate(QDate());
        QVERIFY(expirySet.wait());
        QVERIFY(!share->getExpireDate().isValid());
        QVERIFY(!s.sharing->share(id)->expiration.isValid());

        // A refused note leaves the note as it was.
        QSignalSpy noteError(share.data(), &UserGroupShare::noteSetError);
        // Added only now, because the fault works once and applies to a PUT on a share: placed
        // earlier, the expiry change above would have used it up. The reply says 400 both as HTTP
        // status and inside the envelope.
        s.fixture.server().faults().add(
            TestServer::Fault::onPath("/shares/")
                .method("PUT")
                .once()
                .reply(400, R"({"ocs":{"meta":{"statuscode":400,"message":"no"},"data":[]}})",
                    "application/json"));
        share->setNote(QStringLiteral("hello"));
        QVERIFY(noteError.wait());
        QCOMPARE(share->getNote(), QString());

        QSignalSpy deleted(share.data(), &Share::shareDeleted);
        // The local pointer keeps the object alive while its deletion is reported, and the record
        // must then be gone on the server too.
        share->deleteShare();
        QVERIFY(deleted.wait());
        QVERIFY(!s.sharing->share(id));
    }

    // A path that exists but has no shares still ends in sharesFetched, with an empty list. A
    // caller waiting for that signal gets its answer and sees no error.
    void listingWithoutShares()
    {
        SharingServer s;
        QVERIFY(s.fixture.isValid());
        ShareManager manager(s.account());
        QSignalSpy fetched(&manager, &ShareManager::sharesFetched);
        QSignalSpy errors(&manager, &ShareManager::serverError);
        manager.fetchShares(QStringLiteral("/A/B"));
        QVERIFY(fetched.wait());
        QVERIFY(fetched.first().first().value<QList<SharePtr>>().isEmpty());
        QCOMPARE(errors.count(), 0);
    }

    // The refusal is reported through linkShareRequiresPassword with the server's message, and not
    // through serverError. The same manager can then repeat the request with a password; the
    // counts at the end show that each signal fired for its own case alone.
    void linkPasswordEnforced()
    {
        SharingServer s;
        QVERIFY(s.fixture.isValid());
        s.sharing->setLinkPasswordEnforced(true);
        ShareManager manager(s.account());
        QSignalSpy needsPassword(&manager, &ShareManager::linkShareRequiresPassword);
        QSignalSpy created(&manager, &ShareManager::linkShareCreated);
        QSignalSpy errors(&manager, &ShareManager::serverError);
        manager.createLinkShare(QStringLiteral("/A"), {}, {});
        QVERIFY(needsPassword.wait());
        QCOMPARE(needsPassword.first().first().toString(),
            QStringLiteral("Passwords are enforced for link and mail shares"));
        // The refused request must leave nothing behind on the server.
        QVERIFY(s.sharing->shares().isEmpty());

        manager.createLinkShare(QStringLiteral("/A"), {}, QStringLiteral("pw"));
        QVERIFY(created.wait());
        const auto link = created.first().first().value<QSharedPointer<LinkShare>>();
        QVERIFY(link->isPasswordSet());
        // The link that the server returned ends with the share's own token, so a token "abc"
        // means a link ending in "/index.php/s/abc".
        QVERIFY(link->getLink().toString().endsWith(QStringLiteral("/index.php/s/") + link->getToken()));
        QCOMPARE(errors.count(), 0);
        QCOMPARE(needsPassword.count(), 1);
    }

    // A link made from the desktop opens in a browser, without login: a file comes as its
    // download, a folder as a page naming what it holds, a password is asked for, and a link
    // that expired or was never made leads nowhere.
    void linkOpensInABrowser_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("file") << "/A/report.txt" << QString() << QString() << 200 << QByteArray("the report");
        QTest::newRow("folder") << "/A" << QString() << QString() << 200 << QByteArray("<li>B/</li>");
        QTest::newRow("password not given") << "/A/report.txt"
                                            << "pw" << QString() << 401 << QByteArray();
        QTest::newRow("wrong password") << "/A/report.txt"
                                        << "pw"
                                        << "other" << 401 << QByteArray();
        QTest::newRow("password given") << "/A/report.txt"
                                        << "pw"
                                        << "pw" << 200 << QByteArray("the report");
        QTest::newRow("expired") << "expired" << QString() << QString() << 404 << QByteArray();
        QTest::newRow("token of a share with a user")
            << "user share" << QString() << QString() << 404 << QByteArray();
        QTest::newRow("never made") << "unknown" << QString() << QString() << 404 << QByteArray();
    }
    // Gets a link in one of two ways and opens it with a network manager that knows nothing of the
    // account, so whatever comes back is what an outsider would get.
    void linkOpensInABrowser()
    {
        QFETCH(QString, path);
        QFETCH(QString, password);
        QFETCH(QString, typed);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        SharingServer s;
        QVERIFY(s.fixture.isValid());
        s.fixture.server().tree("alice").putFile("A/report.txt", "the report");
        QUrl url;
        if (path.startsWith(QLatin1Char('/'))) {
            ShareManager manager(s.account());
            QSignalSpy created(&manager, &ShareManager::linkShareCreated);
            manager.createLinkShare(path, {}, password);
            QVERIFY(created.wait());
            url = created.first().first().value<QSharedPointer<LinkShare>>()->getLink();
        } else {
            // These records are placed in the server directly, with a fixed token, so the address
            // is known even in the row where no share is added.
            OcsSharingHandler::ShareRecord link;
            link.shareType = 3;
            link.owner = QStringLiteral("alice");
            link.path = QStringLiteral("/A/report.txt");
            link.token = QStringLiteral("t0ken");
            // Yesterday is already past. The file and the token exist, so the expiry alone
            // accounts for the 404.
            if (path == QLatin1String("expired"))
                link.expiration = QDate::currentDate().addDays(-1);
            // Turns the record into a share with a user that still has a token. Such a token must
            // not open anything, as it doesn't belong to a link.
            if (path == QLatin1String("user share")) {
                link.shareType = 0;
                link.shareWith = QStringLiteral("bob");
            }
            // In the "unknown" row nothing is registered, so the token in the address leads to no
            // share.
            if (path != QLatin1String("unknown"))
                s.sharing->addShare(link);
            url = QUrl(s.fixture.server().url().toString() + QStringLiteral("/index.php/s/t0ken"));
        }

        QNetworkAccessManager browser;
        QNetworkRequest request(url);
        // A typed password goes out as HTTP basic authentication. The user name "anyone" is
        // arbitrary, as the password alone decides. With nothing typed there is no header at all,
        // which is the "password not given" row.
        if (!typed.isEmpty())
            request.setRawHeader(
                "Authorization", "Basic " + QByteArray("anyone:" + typed.toUtf8()).toBase64());
        std::unique_ptr<QNetworkReply> reply(browser.get(request));
        // The spy can be set up after get(), since the reply arrives through the event loop, which
        // doesn't run before wait().
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait());
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
        const QByteArray received = reply->readAll();
        // A refusal must not carry the file's text in its body either, so the status alone isn't
        // enough.
        if (status != 200) {
            QVERIFY(!received.contains("the report"));
            return;
        }
        // Looks for the expected text inside the body, because a folder page holds more than the
        // one list entry the row names.
        QVERIFY2(received.contains(body), received.constData());
        // Only file links come as a download with a file name; for the folder row there is no such
        // header to check.
        if (path.endsWith(QLatin1String(".txt")))
            QCOMPARE(
                reply->rawHeader("Content-Disposition"), QByteArray("attachment; filename=\"report.txt\""));
    }

    // The permissions of a new share stay within those the item was shared with us.
    void narrowedPermissions_data()
    {
        QTest::addColumn<int>("sharedWithMe"); // 0: not shared with us
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("sent");
        QTest::newRow("17 and 31 give 17") << 17 << 31 << 17;
        QTest::newRow("17 and 3 give 1") << 17 << 3 << 1;
        QTest::newRow("31 keeps the request") << 31 << 15 << 15;
        QTest::newRow("not shared with us keeps the request") << 0 << 19 << 19;
    }

    void narrowedPermissions()
    {
        QFETCH(int, sharedWithMe);
        QFETCH(int, requested);
        QFETCH(int, sent);
        // Checks the pure calculation first. Zero is replaced by 31, which has all five bits set
        // and so leaves the request as it is: 19 & 31 is 19.
        QCOMPARE(
            ShareManager::narrowedPermissions(SharePermissions(requested), sharedWithMe ? sharedWithMe : 31),
            SharePermissions(sent));

        SharingServer s;
        QVERIFY(s.fixture.isValid());
        // The owner's path "/Theirs" differs on purpose from the place where alice sees the item,
        // "/A". The limit must be found by that target, as the path she shares is her own.
        if (sharedWithMe) {
            s.sharing->addShare({.shareType = 0,
                .owner = "carol",
                .path = "/Theirs",
                .isFolder = true,
                .permissions = sharedWithMe,
                .shareWith = "alice",
                .fileTarget = "/A"});
        }
        // Another item shared with us, listed after: only the matching target counts.
        s.sharing->addShare({.shareType = 0,
            .owner = "carol",
            .path = "/X",
            .permissions = 1,
            .shareWith = "alice",
            .fileTarget = "/Other"});
        ShareManager manager(s.account());
        QSignalSpy created(&manager, &ShareManager::shareCreated);
        manager.createShare(
            QStringLiteral("/A"), Share::TypeUser, QStringLiteral("bob"), SharePermissions(requested));
        QVERIFY(created.wait());

        // One listing is fetched before the share is created. Its path is empty and it asks for
        // what is shared with the user, so the matching item has to be picked on the client side.
        const auto gets = s.fixture.server().journal().matching("GET", "/shares$");
        QCOMPARE(gets.size(), 1);
        QCOMPARE(
            items(gets.first().query), (QSet<QByteArray>{"path=", "shared_with_me=true", "format=json"}));
        const auto post = s.fixture.server().journal().matching("POST").last();
        // Compares a whole item and not a piece of text: "permissions=1" must not pass because the
        // body holds "permissions=17".
        QVERIFY(items(post.body).contains("permissions=" + QByteArray::number(sent)));
        const auto share = created.first().first().value<SharePtr>();
        // A share returned by createShare is of the base class, while fetchShares gives a
        // UserGroupShare for the same share type, as userShareChanges shows. Code that needs the
        // expiry or the note has to work with a fetched share.
        QCOMPARE(QString::fromLatin1(share->metaObject()->className()), QStringLiteral("HVC::Share"));
        QCOMPARE(share->getPermissions(), SharePermissions(sent));
        QCOMPARE(share->getShareWith()->shareWith(), QStringLiteral("bob"));
    }

    // If the listing of received shares fails, the permitted range is unknown. The manager then
    // reports the error and must not go on to create the share with permissions that were never
    // narrowed.
    void failedSharedWithMeCreatesNothing()
    {
        SharingServer s;
        QVERIFY(s.fixture.isValid());
        s.fixture.server().faults().add(
            TestServer::Fault::onPath("/shares$").method("GET").once().reply(503));
        ShareManager manager(s.account());
        QSignalSpy errors(&manager, &ShareManager::serverError);
        manager.createShare(QStringLiteral("/A"), Share::TypeUser, QStringLiteral("bob"), SharePermissionAll);
        QVERIFY(errors.wait());
        QCOMPARE(errors.first().at(0).toInt(), 503);
        // Gives a wrongly sent POST time to reach the server before the count is checked.
        QTest::qWait(50);
        QCOMPARE(s.fixture.server().journal().count("POST"), 0);
    }

    // After a share is created or deleted, the folders of the account that hold the path list it
    // from the server again: the path and its parents lose their stored ETags, and the folder is
    // queued. A folder of another account, or one whose remote path only starts with the same
    // letters, is left alone.
    void refreshesHoldingFoldersOnly_data()
    {
        QTest::addColumn<bool>("deleting");
        QTest::newRow("created") << false;
        QTest::newRow("deleted") << true;
    }

    // Sets up three folders: one that holds the shared path, one whose remote path is a mere text
    // prefix of it, and one with the same remote path on another account. Creating or deleting the
    // share may touch the first alone.
    void refreshesHoldingFoldersOnly()
    {
        QFETCH(bool, deleting);
        FolderScenario first;
        FolderScenario second;
        QVERIFY(first.isValid() && second.isValid());
        auto *sharing = addSharing(first.server());
        first.tree().mkpath("Photos/Sub/Deep");
        auto *holding =
            first.addFolder(first.definition(QStringLiteral("a-holding"), QStringLiteral("/Photos")));
        auto *lookalike =
            first.addFolder(first.definition(QStringLiteral("b-lookalike"), QStringLiteral("/Pho")));
        auto *otherAccount =
            second.addFolder(second.definition(QStringLiteral("c-other"), QStringLiteral("/Photos")));
        QVERIFY(holding && lookalike && otherAccount);
        // All three journals get the same records. Cutting "/Pho" off "/Photos/Sub/Deep" as plain
        // text leaves "tos/Sub/Deep", so that record exists to expose such a mistake: without it,
        // a wrong invalidation would find nothing to change and go unnoticed.
        for (auto *folder : {holding, lookalike, otherAccount}) {
            addDirectory(folder, "Sub");
            addDirectory(folder, "Sub/Deep");
            addDirectory(folder, "tos/Sub/Deep");
        }

        const auto account = first.accountState()->account();
        ShareManager manager(account);
        if (deleting) {
            // The share is placed on the server and then fetched, because deleting goes through a
            // share object that came from this manager.
            sharing->addShare(
                {.shareType = 3, .owner = "alice", .path = "/Photos/Sub/Deep", .isFolder = true});
            QSignalSpy fetched(&manager, &ShareManager::sharesFetched);
            manager.fetchShares(QStringLiteral("/Photos/Sub/Deep"));
            QVERIFY(fetched.wait());
            const auto share = fetched.first().first().value<QList<SharePtr>>().first();
            QSignalSpy deleted(share.data(), &Share::shareDeleted);
            share->deleteShare();
            QVERIFY(deleted.wait());
        } else {
            QSignalSpy created(&manager, &ShareManager::linkShareCreated);
            manager.createLinkShare(QStringLiteral("/Photos/Sub/Deep"), {}, {});
            QVERIFY(created.wait());
        }

        // "_invalid_" is what the journal stores for a dropped ETag. The parent has to lose its
        // own as well, since a sync that finds a parent's ETag unchanged doesn't look below it.
        QCOMPARE(etagOf(holding, "Sub"), QByteArray("_invalid_"));
        QCOMPARE(etagOf(holding, "Sub/Deep"), QByteArray("_invalid_"));
        for (auto *folder : {lookalike, otherAccount}) {
            QCOMPARE(etagOf(folder, "Sub/Deep"), QByteArray("etag-Sub/Deep"));
            QCOMPARE(etagOf(folder, "tos/Sub/Deep"), QByteArray("etag-tos/Sub/Deep"));
        }
        auto &folderMan = _registry->folderMan();
        // Waiting for the right folder first gives the two negative checks their weight, because
        // by then the scheduling has taken place.
        QVERIFY(QTest::qWaitFor([&] { return folderMan.scheduleQueue().contains(holding); }, 10000));
        QVERIFY(!folderMan.scheduleQueue().contains(lookalike));
        QVERIFY(!folderMan.scheduleQueue().contains(otherAccount));
    }

    // A path is held by itself and by its parents, and the match must end at a '/': "/A" holds
    // "/A/b" but not "/AB". Letter case counts, and the root holds everything.
    void rootFolderHoldsEveryPath()
    {
        QVERIFY(remotePathHolds(QStringLiteral("/"), QStringLiteral("/anything/below")));
        QVERIFY(remotePathHolds(QStringLiteral("/A"), QStringLiteral("/A")));
        QVERIFY(remotePathHolds(QStringLiteral("/A"), QStringLiteral("/A/b")));
        QVERIFY(!remotePathHolds(QStringLiteral("/A"), QStringLiteral("/AB")));
        QVERIFY(!remotePathHolds(QStringLiteral("/a"), QStringLiteral("/A/b")));
    }

    // In an encrypted folder the recipient goes into the folder's metadata first, through the
    // folder that holds the path; the share is created only after a 200.
    void encryptedShare_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("finishInsideStart");
        QTest::addColumn<bool>("dropSharee");
        QTest::addColumn<int>("errorCode");
        QTest::newRow("added, finished later") << 200 << false << false << 0;
        QTest::newRow("added, finished inside start") << 200 << true << false << 0;
        QTest::newRow("metadata refused") << 403 << false << false << 403;
        QTest::newRow("refused inside start") << 500 << true << false << 500;
        QTest::newRow("no sharee in the user data") << 200 << false << true << -1;
    }

    void encryptedShare()
    {
        QFETCH(int, code);
        QFETCH(bool, finishInsideStart);
        QFETCH(bool, dropSharee);
        QFETCH(int, errorCode);

        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        auto *sharing = addSharing(scenario.server());
        scenario.tree().mkpath("Enc/Inner");
        scenario.tree().mkpath("Encrypted");
        scenario.tree().mkpath("Other");
        // In alias order the folder that holds the path comes first, so "the last folder of the
        // account" would be the wrong one.
        auto *holding =
            scenario.addFolder(scenario.definition(QStringLiteral("a-enc"), QStringLiteral("/Enc")));
        scenario.addFolder(scenario.definition(QStringLiteral("b-encrypted"), QStringLiteral("/Encrypted")));
        scenario.addFolder(scenario.definition(QStringLiteral("c-other"), QStringLiteral("/Other")));
        QVERIFY(holding);

        RecordingUpdate::script = {code, QStringLiteral("metadata says no"), finishInsideStart, dropSharee};
        // Must be installed before the manager is asked for the share, as this is where it gets
        // its update from. The script is set first, because start() reads it.
        E2eeFolderUsersUpdate::setFactory(
            [](const E2eeFolderUsersUpdate::Request &request, QObject *parent) -> E2eeFolderUsersUpdate * {
                return new RecordingUpdate(request, parent);
            });

        ShareManager manager(scenario.accountState()->account());
        QSignalSpy created(&manager, &ShareManager::shareCreated);
        QSignalSpy errors(&manager, &ShareManager::serverError);
        const auto sharee = ShareePtr::create(QStringLiteral("bob"), QStringLiteral("Bob"), Sharee::User);
        manager.createE2EeShareJob(QStringLiteral("/Enc/Inner"), sharee,
            SharePermissionRead | SharePermissionUpdate, QStringLiteral("pw"));

        if (errorCode == 0) {
            // The share request still has to travel to the server after the update finished, so
            // the signal can't have been emitted before this wait, even when the update finished
            // inside start().
            QVERIFY(created.wait());
            QCOMPARE(errors.count(), 0);
            QCOMPARE(sharing->shares().size(), 1);
            QCOMPARE(sharing->shares().first().shareWith, QStringLiteral("bob"));
            // Read and update are the bits 1 and 2, together 3. Nothing limits this item, so they
            // arrive unchanged.
            QCOMPARE(sharing->shares().first().permissions, 3);
            QCOMPARE(sharing->shares().first().password, QStringLiteral("pw"));
            // The narrowing by received shares takes place on the encrypted path too, with a
            // single listing.
            QCOMPARE(scenario.server().journal().count("GET", "/shares$"), 1);
        } else {
            // Polls the count in place of waiting on the spy: when the update fails inside
            // start(), the error is already recorded here, and errors.wait() would time out
            // waiting for a second one.
            QVERIFY(QTest::qWaitFor([&] { return errors.count() > 0; }, 5000));
            QCOMPARE(errors.first().at(0).toInt(), errorCode);
            QTest::qWait(50);
            QCOMPARE(scenario.server().journal().count("", "/shares"), 0);
            QCOMPARE(created.count(), 0);
        }
        QCOMPARE(RecordingUpdate::requests.size(), 1);
        const auto request = RecordingUpdate::requests.first();
        QCOMPARE(request.syncFolderRemotePath, QStringLiteral("/Enc"));
        // Compared by address: the update has to work on the very journal of the holding folder.
        QCOMPARE(request.journal, &holding->journalDb());
        QCOMPARE(request.operation, E2eeFolderUsersUpdate::Add);
        QCOMPARE(request.fullRemotePath, QStringLiteral("/Enc/Inner"));
        QCOMPARE(request.userId, QStringLiteral("bob"));
        QCOMPARE(request.displayName, QStringLiteral("Bob"));
        // The manager passes no certificate along, so finding the recipient's is left to the
        // update.
        QVERIFY(request.certificate.isNull());
        // One start, without keeping the lock: the manager wants the folder unlocked once the
        // update is done.
        QCOMPARE(RecordingUpdate::keepLocks, QList<bool>{false});
    }

    // Without a folder that holds the path there is no journal to work with. The manager fails at
    // once, inside the call, before it creates an update. The code is 0 here, so a listener has to
    // take the signal itself as the failure and not the number.
    void encryptedShareWithoutFolder()
    {
        FolderScenario scenario;
        QVERIFY(scenario.isValid());
        E2eeFolderUsersUpdate::setFactory(
            [](const auto &request, QObject *parent) -> E2eeFolderUsersUpdate * {
                return new RecordingUpdate(request, parent);
            });
        ShareManager manager(scenario.accountState()->account());
        QSignalSpy errors(&manager, &ShareManager::serverError);
        manager.createE2EeShareJob(QStringLiteral("/Enc/x"),
            ShareePtr::create(QStringLiteral("bob"), QStringLiteral("Bob"), Sharee::User), SharePermissionAll,
            {});
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().at(0).toInt(), 0);
        QCOMPARE(errors.first().at(1).toString(), QStringLiteral("Failed creating share"));
        QVERIFY(RecordingUpdate::requests.isEmpty());
    }

    // By default the update is the library's: the recipient joins the encrypted folder's
    // metadata under the folder's lock, the unlock follows, and only then is the share made.
    // A refused store reports its code, the unlock rolls back and no share is made. Removing the
    // user takes the key away from them again.
    void encryptedFolderUsers_data()
    {
        QTest::addColumn<int>("storeStatus");
        QTest::newRow("added") << 0;
        QTest::newRow("store 500") << 500;
    }

    // Runs the manager against the real update and the test server, then judges the stored
    // metadata by whether bob's and alice's own keys can read it.
    void encryptedFolderUsers()
    {
        QFETCH(int, storeStatus);
        EncryptedShareScenario encrypted;
        encrypted.setUp();
        // The checks in setUp() return from setUp() alone, so a failure there has to be caught
        // here before the members are used.
        if (QTest::currentTestFailed())
            return;
        auto &scenario = encrypted.scenario;
        auto *sharing = encrypted.sharing;
        auto *api = encrypted.api;
        const auto &folderId = encrypted.folderId;
        auto *folder = encrypted.folder;
        const auto account = encrypted.account;
        const auto &bob = encrypted.bob;
        const auto before = api->metadata(folderId);
        QVERIFY(before);

        auto &server = scenario.server();
        // Hits just the next PUT of the metadata. It is added after setUp(), whose encryption job
        // stores metadata as well and would otherwise run into it.
        if (storeStatus)
            server.faults().add(
                Fault::onPath(QStringLiteral("/meta-data/")).method("PUT").once().reply(storeStatus));
        // Encrypting the folder in setUp() left its own requests in the journal, which would turn
        // up in the order of steps checked below.
        server.journal().clear();
        ShareManager manager(account);
        QSignalSpy created(&manager, &ShareManager::shareCreated);
        QSignalSpy errors(&manager, &ShareManager::serverError);
        manager.createE2EeShareJob(QStringLiteral("/Enc/Inner"),
            ShareePtr::create(QStringLiteral("bob"), QStringLiteral("Bob"), Sharee::User), SharePermissionAll,
            {});
        // Waits for either outcome, so an unexpected error ends the wait at once and not after 20
        // seconds.
        QVERIFY(QTest::qWaitFor([&] { return created.count() + errors.count() > 0; }, 20000));
        // Checked right after the signal, without a further wait: the unlock must be complete on
        // the server and in the local journal by the time the manager reports its result.
        QVERIFY(api->lockToken(folderId).isEmpty());
        QVERIFY(folder->journalDb().e2EeLockedFolders().isEmpty());
        // Reads the document anew on each call, because it is used both before and after the user
        // is removed.
        const auto stored = [&] {
            return QJsonDocument::fromJson(api->metadata(folderId)->document).object();
        };

        // After a refused store the document must be the same byte for byte, and bob's key must
        // not open it.
        if (storeStatus) {
            QCOMPARE(errors.first().at(0).toInt(), storeStatus);
            QTest::qWait(50);
            QCOMPARE(created.count(), 0);
            QCOMPARE(server.journal().count("", "/shares"), 0);
            QCOMPARE(api->metadata(folderId)->document, before->document);
            QVERIFY(!MetadataReference::readDocument2(stored(), bob).error.isEmpty());
            return;
        }
        QCOMPARE(errors.count(), 0);
        QCOMPARE(sharing->shares().size(), 1);
        QCOMPARE(sharing->shares().first().shareWith, QStringLiteral("bob"));
        const auto read = MetadataReference::readDocument2(stored(), bob);
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        // Lock, store, unlock, share: in this order.
        QList<QByteArray> steps;
        // Reduces the journal to the steps whose order matters. Reads of the metadata are left
        // out, as their number isn't part of the rule; so is the listing that comes before the
        // share is created.
        for (const auto &entry : server.journal().entries()) {
            if (entry.path.contains("/lock/"))
                steps.append(entry.method + " lock");
            else if (entry.path.contains("/meta-data/") && entry.method != "GET")
                steps.append(entry.method + " metadata");
            else if (entry.path.contains("/shares") && entry.method == "POST")
                steps.append("POST share");
        }
        QCOMPARE(steps, (QList<QByteArray>{"POST lock", "PUT metadata", "DELETE lock", "POST share"}));

        // Removal is driven directly through the update class, as no share manager call is
        // involved. It names the user by id alone, with neither a display name nor a certificate.
        E2eeFolderUsersUpdate::Request request;
        request.account = account;
        request.journal = &folder->journalDb();
        request.syncFolderRemotePath = folder->remotePath();
        request.operation = E2eeFolderUsersUpdate::Remove;
        request.fullRemotePath = QStringLiteral("/Enc/Inner");
        request.userId = QStringLiteral("bob");
        std::unique_ptr<E2eeFolderUsersUpdate> removal(E2eeFolderUsersUpdate::create(request, nullptr));
        QSignalSpy removed(removal.get(), &E2eeFolderUsersUpdate::finished);
        removal->start(false);
        // The first check covers an update that finished inside start(), for which wait() would
        // time out.
        QVERIFY(removed.count() > 0 || removed.wait(20000));
        QCOMPARE(removed.first().at(0).toInt(), 200);
        QVERIFY(!MetadataReference::readDocument2(stored(), bob).error.isEmpty());
        // Alice must still be able to read the document. Without this, a damaged one would pass as
        // well, since bob couldn't read that either.
        QVERIFY(
            MetadataReference::readDocument2(stored(), MetadataReference::identity(QStringLiteral("alice")))
                .error.isEmpty());
        QVERIFY(api->lockToken(folderId).isEmpty());
    }

    // Whoever holds the lock gives it back: an update that kept the folder locked unlocks it when
    // it goes, keeping what it stored; one that goes while its store is still under way lets
    // that finish, undoes it and unlocks. Either way the folder is unlocked right after, without
    // waiting for a later sync.
    void encryptedFolderUsersLockGoesWithTheUpdate_data()
    {
        QTest::addColumn<bool>("keepLock");
        QTest::addColumn<bool>("goWhileStoring");
        QTest::newRow("kept lock") << true << false;
        QTest::newRow("kept lock, gone while storing") << true << true;
        QTest::newRow("gone while storing") << false << true;
    }

    // Destroys the update at two different moments, after it finished with the lock kept or in the
    // middle of its store, and follows what happens to the lock and to the document.
    void encryptedFolderUsersLockGoesWithTheUpdate()
    {
        QFETCH(bool, keepLock);
        QFETCH(bool, goWhileStoring);
        EncryptedShareScenario encrypted;
        encrypted.setUp();
        if (QTest::currentTestFailed())
            return;
        auto *api = encrypted.api;
        const auto &folderId = encrypted.folderId;
        const auto before = api->metadata(folderId);
        QVERIFY(before);
        // Holds the store back by 500 ms, which leaves time to destroy the update while it is
        // under way.
        if (goWhileStoring)
            encrypted.scenario.server().faults().add(
                Fault::onPath(QStringLiteral("/meta-data/")).method("PUT").once().delay(500));

        E2eeFolderUsersUpdate::Request request;
        request.account = encrypted.account;
        request.journal = &encrypted.folder->journalDb();
        request.syncFolderRemotePath = encrypted.folder->remotePath();
        request.operation = E2eeFolderUsersUpdate::Add;
        request.fullRemotePath = QStringLiteral("/Enc/Inner");
        request.userId = QStringLiteral("bob");
        request.displayName = QStringLiteral("Bob");
        // Here the certificate is supplied with the request, unlike in the requests that the share
        // manager makes.
        request.certificate = QSslCertificate(encrypted.bob.certificatePem);
        auto update = std::unique_ptr<E2eeFolderUsersUpdate>(E2eeFolderUsersUpdate::create(request, nullptr));
        QSignalSpy finished(update.get(), &E2eeFolderUsersUpdate::finished);
        update->start(keepLock);
        const auto stored = [&] {
            return QJsonDocument::fromJson(api->metadata(folderId)->document).object();
        };

        if (goWhileStoring) {
            // The lock token on the server is the sign that the update is past locking, while the
            // delayed store can't be complete yet.
            QVERIFY(QTest::qWaitFor([&] { return !api->lockToken(folderId).isEmpty(); }, 20000));
            update.reset();
            QTRY_VERIFY_WITH_TIMEOUT(api->lockToken(folderId).isEmpty(), 20000);
            QTRY_VERIFY(encrypted.folder->journalDb().e2EeLockedFolders().isEmpty());
            // Nobody is left to hear a result, so the destroyed update must not have emitted
            // finished.
            QCOMPARE(finished.count(), 0);
            // The rolled-back change is read again and the document from before stored again,
            // above the withdrawn one's counter, so that a device that read that one takes it.
            QTRY_VERIFY_WITH_TIMEOUT(
                api->metadata(folderId)->document != before->document && api->lockToken(folderId).isEmpty(),
                20000);
            // Read with alice's key, as she had access before and must have it again afterwards.
            // The bytes can't be compared, since the counter differs.
            const auto alice = MetadataReference::identity(QStringLiteral("alice"));
            const auto was =
                MetadataReference::readDocument2(QJsonDocument::fromJson(before->document).object(), alice);
            const auto now = MetadataReference::readDocument2(stored(), alice);
            QVERIFY2(now.error.isEmpty(), qPrintable(now.error));
            // The key from before is back in use, so the restored document holds the same key as
            // if the change had never been made.
            QCOMPARE(now.metadataKey, was.metadataKey);
            // With a counter of 1 before, the withdrawn document has 2, so the restored one must
            // have at least 3. A value of 2 would look to a device that read the withdrawn
            // document like nothing new.
            QVERIFY(now.inner.value(QStringLiteral("counter")).toInteger()
                > was.inner.value(QStringLiteral("counter")).toInteger() + 1);
            QVERIFY(!MetadataReference::readDocument2(stored(), encrypted.bob).error.isEmpty());
            return;
        }

        // As above, the result may already be there before the wait starts.
        QVERIFY(finished.count() > 0 || finished.wait(20000));
        QCOMPARE(finished.first().at(0).toInt(), 200);
        // Held for the caller until it lets the update go.
        QTest::qWait(100);
        // The update reported success and still holds the lock, as keepLock asked for.
        QVERIFY(!api->lockToken(folderId).isEmpty());
        // Destroying the update is what releases the lock. The unlock is a request of its own that
        // runs on after the object is gone, hence the polling.
        update.reset();
        QTRY_VERIFY_WITH_TIMEOUT(api->lockToken(folderId).isEmpty(), 20000);
        QTRY_VERIFY(encrypted.folder->journalDb().e2EeLockedFolders().isEmpty());
        // The unlock must commit and not roll back: bob can still read the document after the
        // update has gone.
        const auto read = MetadataReference::readDocument2(stored(), encrypted.bob);
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    }
};

// The test class is declared in this source file, so the generated meta-object code has to be
// included below it; without it the Q_OBJECT class doesn't link.
QTEST_MAIN(TestShares)
#include "testshares.moc"
