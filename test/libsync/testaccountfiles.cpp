// The account's file operations: lock requests (one per file and state) with their messages,
// the lock answers read from a journal, and the listing of a server folder into placeholder
// records through the test server.
#include "account.h"
#include "davnamespaces.h"
#include "logcapture.h"
#include "multistatusbuilder.h"
#include "serveraccount.h"
#include "syncjournaldb.h"
#include "temporaryconfig.h"
#include "temporaryjournal.h"

#include <QFuture>
#include <QPromise>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace HVC;
using HVC::TestServer::Fault;
using TestSupport::LogCapture;
using TestSupport::MultistatusBuilder;
using TestSupport::ServerAccount;
using TestSupport::TemporaryJournal;

// One fixture server serves every test here, and files put in its tree stay there from one test to
// the next. Listings are compared entry by entry, so each listing test that needs exact contents
// uses its own top folder (PA, PR, PC, PF). Each test makes its own sync journal, while the
// server's request journal and fault list are emptied in init().
class TestAccountFiles : public QObject
{
    Q_OBJECT

    TestSupport::TemporaryConfig _config;
    // Null until initTestCase() fills it, and the accessors below dereference it unchecked.
    // Declared after _config, so it is destroyed before the configuration goes away.
    std::unique_ptr<ServerAccount> _fixture;

    AccountPtr account() const { return _fixture->account(); }
    TestServer::FileServer &server() { return _fixture->server(); }
    TestServer::ServerTree &tree() { return server().tree("alice"); }

    // Invokes the listing by name, as its users do, and waits for the promise to finish.
    QList<PlaceholderCreateInfo> listRemote(
        const QString &root, const QString &subPath, SyncJournalDb *journal)
    {
        // The listing writes through a raw pointer to this local promise, and the future taken
        // here is how its results are read back.
        QPromise<PlaceholderCreateInfo> promise;
        QFuture<PlaceholderCreateInfo> future = promise.future();
        // Lookup by name compares type names as text, so the HVC:: prefixes in the Q_ARGs must
        // match the method's declared signature even though the namespace is imported above.
        const bool invoked = QMetaObject::invokeMethod(account().data(), "listRemoteFolder",
            Q_ARG(QPromise<HVC::PlaceholderCreateInfo> *, &promise), Q_ARG(QString, root),
            Q_ARG(QString, subPath), Q_ARG(HVC::SyncJournalDb *, journal));
        if (!invoked) {
            qWarning("listRemoteFolder could not be invoked by name");
            return {};
        }
        // qWaitFor keeps the event loop running, which the network replies need. A timeout returns
        // an empty list just like a failed invocation, so a test expecting no entries must also
        // check the log or the request journal.
        if (!QTest::qWaitFor([&] { return future.isFinished(); }, 10000)) {
            qWarning("the listing did not finish");
            return {};
        }
        return future.results();
    }

    // Keeps the order of the listing, so comparing the result also pins the order in which entries
    // were reported.
    static QStringList relativePaths(const QList<PlaceholderCreateInfo> &infos)
    {
        QStringList paths;
        for (const auto &info : infos)
            paths << info.relativePath;
        return paths;
    }

private slots:
    void initTestCase()
    {
        _fixture = std::make_unique<ServerAccount>();
        // A failure in initTestCase() makes Qt Test skip all the test functions, so none of them
        // runs with an unusable fixture.
        QVERIFY(_fixture->isValid());
    }

    // Qt Test calls this before every test function and every data row. A one-time fault left
    // unused would otherwise hit a later test, request counts such as the single LOCK would
    // include older requests, and the credentials switched off by
    // placeholdersNeedReadyCredentials() would stay off.
    void init()
    {
        server().faults().clear();
        server().journal().clear();
        _fixture->credentials()->setReady(true);
    }

    void duplicateLockRequestIsRefused()
    {
        TemporaryJournal journal;
        // The file's current ETag goes along with the request, so the lock is granted; the next
        // test passes a stale one to get a refusal.
        const QByteArray etag = tree().putFile("A/file.txt", "x")->etag;
        QSignalSpy successes(account().data(), &Account::lockFileSuccess);
        QSignalSpy errors(account().data(), &Account::lockFileError);
        LogCapture log;
        const auto lock = [&] {
            account()->setLockFileState(QStringLiteral("/A/file.txt"), QStringLiteral("/"),
                journal.folderPath(), QString::fromLatin1(etag), &journal.journal(),
                SyncFileItemEnums::LockStatus::LockedItem, SyncFileItemEnums::LockOwnerType::UserLock);
        };
        // Nothing runs the event loop between these two calls, so the first request is still open
        // when the second arrives.
        lock();
        lock();
        QCOMPARE(log.count(QStringLiteral(
                               "Already running a job with lockStatus: LockedItem  for:  \"/A/file.txt\""),
                     "brevora.sync.account"),
            1);
        // wait() returns at the first success. The short extra wait gives a wrongly sent second
        // request time to show up before the counts are checked.
        QVERIFY(successes.wait());
        QTest::qWait(20);
        QCOMPARE(successes.size(), 1);
        QCOMPARE(server().journal().count("LOCK"), 1);

        // Once reported, the same request may run again (the server renews the user's own lock).
        lock();
        // Waits for a new signal, so the success already counted above cannot satisfy it.
        QVERIFY(successes.wait());
        QCOMPARE(errors.size(), 0);
    }

    // Requests for the same file but different states must not block each other, since the running
    // job is identified by both.
    void lockAndUnlockRunSideBySide()
    {
        TemporaryJournal journal;
        tree().putFile("B.txt", "x");
        QSignalSpy errors(account().data(), &Account::lockFileError);
        QSignalSpy successes(account().data(), &Account::lockFileSuccess);
        LogCapture log;
        // The lock names an ETag the file does not have (412); the unlock finds no lock (412: done).
        for (const auto status :
            {SyncFileItemEnums::LockStatus::LockedItem, SyncFileItemEnums::LockStatus::UnlockedItem}) {
            account()->setLockFileState(QStringLiteral("/B.txt"), QStringLiteral("/"), journal.folderPath(),
                QStringLiteral("stale"), &journal.journal(), status,
                SyncFileItemEnums::LockOwnerType::TokenLock);
        }
        QVERIFY(!log.contains(QStringLiteral("Already running")));
        // The two answers may arrive in either order, so only their sum is awaited. With one
        // success among two answers there is exactly one error, which makes errors.first() below
        // valid.
        QTRY_COMPARE(errors.size() + successes.size(), 2);
        QCOMPARE(successes.size(), 1);
        QVERIFY2(errors.first().first().toString().startsWith(
                     QLatin1String("Lock operation on B.txt failed with error ")),
            qPrintable(errors.first().first().toString()));

        // Both entries are gone: each may be asked for again.
        account()->setLockFileState(QStringLiteral("/B.txt"), QStringLiteral("/"), journal.folderPath(),
            QStringLiteral("stale"), &journal.journal(), SyncFileItemEnums::LockStatus::UnlockedItem,
            SyncFileItemEnums::LockOwnerType::TokenLock);
        // The capture has been running since before the first call, so this covers all three
        // requests.
        QVERIFY(!log.contains(QStringLiteral("Already running")));
        QTRY_COMPARE(successes.size(), 2);
    }

    // The row names give the owner types: 0 is a user lock, 1 an app lock, 2 a token lock. An
    // empty warning means that the account may log nothing at all.
    void lockAnswers_data()
    {
        QTest::addColumn<bool>("hasRow");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<qint64>("ownerType");
        QTest::addColumn<QString>("ownerId");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("canUnlock");
        QTest::addColumn<QString>("warning");

        // Without a record the file counts as unlocked, yet unlocking is refused with the user
        // lock message, because the empty owner is not the account's user.
        QTest::newRow("no row") << false << false << qint64(0) << ""
                                << "" << false << "user lock from";
        QTest::newRow("own user lock") << true << true << qint64(0) << "alice"
                                       << "" << true << "";
        QTest::newRow("own user lock with a token") << true << true << qint64(0) << "alice"
                                                    << "t" << true << "";
        QTest::newRow("other user's lock") << true << true << qint64(0) << "bob"
                                           << "t" << false << "cannot be unlocked: user lock from \"bob\"";
        // Owner names are compared with case: "Alice" is not the user "alice".
        QTest::newRow("owner differs in case") << true << true << qint64(0) << "Alice"
                                               << "" << false << "user lock from";
        // Neither the matching owner nor the known token helps: an app lock is refused regardless.
        QTest::newRow("app lock") << true << true << qint64(1) << "alice"
                                  << "t" << false << "cannot be unlocked: app lock";
        // For token locks the token decides and the owner does not: bob's lock with a token can be
        // released, while alice's own without one, in the next row, cannot.
        QTest::newRow("token lock with token") << true << true << qint64(2) << "bob"
                                               << "t" << true << "";
        QTest::newRow("token lock without token")
            << true << true << qint64(2) << "alice"
            << "" << false << "cannot be unlocked: token lock without known token";
        // A type outside 0 to 2 is not refused and logs nothing.
        QTest::newRow("unknown lock type") << true << true << qint64(7) << "bob"
                                           << "" << true << "";
        // fileCanBeUnlocked() does not look at the locked flag, so its answer alone does not tell
        // whether a lock exists; that takes fileLockStatus().
        QTest::newRow("unlocked, owner still judged") << true << false << qint64(0) << "bob"
                                                      << "" << false << "user lock from";
    }
    void lockAnswers()
    {
        QFETCH(bool, hasRow);
        QFETCH(bool, locked);
        QFETCH(qint64, ownerType);
        QFETCH(QString, ownerId);
        QFETCH(QString, token);
        QFETCH(bool, canUnlock);
        QFETCH(QString, warning);

        TemporaryJournal journal;
        if (hasRow) {
            SyncJournalFileRecord record = TemporaryJournal::makeRecord("dir/file.txt");
            record._lockInfo._locked = locked;
            record._lockInfo._lockOwnerType = ownerType;
            record._lockInfo._lockOwnerId = ownerId;
            record._lockInfo._lockToken = token;
            QVERIFY(journal.addRecord(record));
        }
        // Starts after the record is stored, so only messages from the two queries below are
        // captured.
        LogCapture log;
        const QString path = QStringLiteral("dir/file.txt");
        QCOMPARE(account()->fileLockStatus(&journal.journal(), path),
            locked ? SyncFileItemEnums::LockStatus::LockedItem : SyncFileItemEnums::LockStatus::UnlockedItem);
        QCOMPARE(account()->fileCanBeUnlocked(&journal.journal(), path), canUnlock);
        if (warning.isEmpty())
            QVERIFY(log.messages("brevora.sync.account").isEmpty());
        else
            QVERIFY2(log.contains(warning, "brevora.sync.account"), qPrintable(log.messages().join('\n')));
    }

    void lockAnswersOfABrokenJournal()
    {
        // The parent directory does not exist, so the database cannot be opened. Unlike the "no
        // row" case, the refusal then comes without a "cannot be unlocked" message, as no lock was
        // judged.
        SyncJournalDb journal(QStringLiteral("/nonexistent-dir-of-the-test/.sync_000000000000.db"));
        LogCapture log;
        QCOMPARE(account()->fileLockStatus(&journal, QStringLiteral("f")),
            SyncFileItemEnums::LockStatus::UnlockedItem);
        QVERIFY(!account()->fileCanBeUnlocked(&journal, QStringLiteral("f")));
        QVERIFY(!log.contains(QStringLiteral("cannot be unlocked")));
    }

    // Where the entries land relative to the sync root, by how the sub path is written.
    void placeholderPaths_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("subPath");
        QTest::addColumn<QStringList>("relativePaths");

        // The root without its leading slash, "PA/", is cut from the server path: PA/B/d.txt
        // becomes B/d.txt.
        QTest::newRow("one level below the root") << "/PA"
                                                  << "PA/B" << QStringList{"B/C", "B/d.txt"};
        QTest::newRow("root without slash") << "PA"
                                            << "PA/B" << QStringList{"B/C", "B/d.txt"};
        // Only direct children are listed, so B appears but B/C and B/d.txt do not.
        QTest::newRow("the root itself") << "/PA"
                                         << "PA/" << QStringList{"B"};
        // "/PA/B" does not begin with "PA/", so nothing is cut and the entries keep their whole
        // path, leading slash included.
        QTest::newRow("sub path outside the prefix") << "/PA"
                                                     << "/PA/B" << QStringList{"/PA/B/C", "/PA/B/d.txt"};
        QTest::newRow("deeper") << "/PA"
                                << "PA/B/C" << QStringList{"B/C/e"};
    }
    void placeholderPaths()
    {
        QFETCH(QString, root);
        QFETCH(QString, subPath);
        QFETCH(QStringList, relativePaths);

        // Runs once per row on the same server tree, so these calls repeat over paths that already
        // exist.
        tree().mkpath("PA/B/C");
        tree().putFile("PA/B/d.txt", "four");
        tree().putFile("PA/B/C/e", "");
        TemporaryJournal journal;
        const QList<PlaceholderCreateInfo> infos = listRemote(root, subPath, &journal.journal());
        // The fetched column hides the helper of the same name, hence the class qualifier.
        QCOMPARE(TestAccountFiles::relativePaths(infos), relativePaths);
        for (const auto &info : infos) {
            // The file name is the last path section, "d.txt" for "B/d.txt", and the wide and
            // remote names must agree with it.
            QCOMPARE(info.fileName, info.relativePath.section(QLatin1Char('/'), -1));
            QCOMPARE(QString::fromStdWString(info.wideFileName), info.fileName);
            QCOMPARE(info.remoteInfo.name, info.fileName);
            QCOMPARE(info.reserved, 0);
        }
    }

    void placeholderRecords()
    {
        tree().mkpath("PR/folder");
        TestServer::ServerNode *known = tree().putFile("PR/known.txt", "k");
        TestServer::ServerNode *file = tree().putFile("PR/new.txt", "12345", 1700000000);
        // These permissions do not include reading, which makes the listing leave the file out.
        tree().putFile("PR/secret.txt", "s")->permissions = "DNVW";
        tree().putFile("PR/zlast.txt", "z");
        TemporaryJournal journal;
        // The record is named relative to the sync root, without "PR/", because that is the path
        // the listing looks up.
        QVERIFY(journal.addRecord("known.txt"));
        Q_UNUSED(known);

        LogCapture log;
        const QList<PlaceholderCreateInfo> infos =
            listRemote(QStringLiteral("/PR"), QStringLiteral("PR/"), &journal.journal());
        // Two of the five entries are dropped. The names are chosen so that zlast.txt follows
        // both, which shows that a skipped entry does not end the listing.
        QCOMPARE(relativePaths(infos), QStringList({"folder", "new.txt", "zlast.txt"}));
        QVERIFY(log.contains(QStringLiteral("skip existing item \"known.txt\""), "brevora.sync.account"));
        QVERIFY(
            log.contains(QStringLiteral("skip non-readable item \"secret.txt\""), "brevora.sync.account"));
        QVERIFY(log.contains(QStringLiteral("finished"), "brevora.sync.account"));

        const RemoteInfo &folder = infos.at(0).remoteInfo;
        QVERIFY(folder.isDirectory);
        QCOMPARE(folder.size, 0);
        const RemoteInfo &newFile = infos.at(1).remoteInfo;
        QVERIFY(!newFile.isDirectory);
        // The content "12345" is five bytes long.
        QCOMPARE(newFile.size, 5);
        QCOMPARE(newFile.modtime, 1700000000);
        QCOMPARE(newFile.etag, file->etag);
        QVERIFY(newFile.remotePerm.testPermission(RemotePermissions::CanRead));
    }

    // Servers need not list the folder first, and may leave permissions out.
    void placeholderCannedReplies()
    {
        const QByteArray folder = "/remote.php/dav/files/alice/PC/";
        // The folder's own entry stands between its children, so it has to be recognised by its
        // path and not by coming first. The entry a.txt carries no permissions, b.txt does.
        const QByteArray body = MultistatusBuilder()
                                    .response(folder + "a.txt", "<d:getcontentlength>1</d:getcontentlength>")
                                    .response(folder, "<d:resourcetype><d:collection/></d:resourcetype>")
                                    .response(folder + "b.txt", "<hv:permissions>G</hv:permissions>")
                                    .document();
        // The pattern accepts the folder with or without a trailing slash, and the canned reply is
        // used for one request only.
        server().faults().add(Fault::onPath(QStringLiteral("/PC/?$"))
                                  .once()
                                  .reply(207, body, "application/xml; charset=utf-8"));
        TemporaryJournal journal;
        const QList<PlaceholderCreateInfo> infos =
            listRemote(QStringLiteral("/PC"), QStringLiteral("PC/"), &journal.journal());
        QCOMPARE(relativePaths(infos), QStringList({"a.txt", "b.txt"}));
        // Absent permissions stay null and do not count as unreadable: a.txt is listed, whereas
        // secret.txt in placeholderRecords() is skipped.
        QVERIFY(infos.at(0).remoteInfo.remotePerm.isNull());
    }

    void placeholderFailures_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("relativePaths");

        const QByteArray folder = "/remote.php/dav/files/alice/PF/";
        QTest::newRow("not found") << QByteArray() << 404 << QStringList();
        // "%2F" decodes to a slash, so the last name becomes "../escape.txt" and would land
        // outside the folder. The listing then ends in an error despite status 207, but good.txt,
        // reported earlier, is kept.
        QTest::newRow("hostile entry after a good one")
            << MultistatusBuilder()
                   .response(folder, "<d:resourcetype><d:collection/></d:resourcetype>")
                   .response(folder + "good.txt", "<d:getetag>g</d:getetag>")
                   .response(folder + "..%2Fescape.txt", "<d:getetag>h</d:getetag>")
                   .document()
            << 207 << QStringList{"good.txt"};
    }
    void placeholderFailures()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QStringList, relativePaths);

        server().faults().add(Fault::onPath(QStringLiteral("/PF/?$"))
                                  .once()
                                  .reply(status, body, "application/xml; charset=utf-8"));
        TemporaryJournal journal;
        LogCapture log;
        const QList<PlaceholderCreateInfo> infos =
            listRemote(QStringLiteral("/PF"), QStringLiteral("PF/"), &journal.journal());
        QCOMPARE(TestAccountFiles::relativePaths(infos), relativePaths);
        // Both rows must log exactly one error; in the 404 row this also tells a failed listing
        // from one that never ran.
        QCOMPARE(log.count(QStringLiteral("ls col job \"PF/\" error"), "brevora.sync.account"), 1);
    }

    void placeholdersNeedReadyCredentials()
    {
        _fixture->credentials()->setReady(false);
        TemporaryJournal journal;
        LogCapture log;
        const QList<PlaceholderCreateInfo> infos =
            listRemote(QStringLiteral("/PA"), QStringLiteral("PA/"), &journal.journal());
        QVERIFY(infos.isEmpty());
        QVERIFY(log.contains(QStringLiteral("credentials are not ready"), "brevora.sync.account"));
        // The request journal was emptied in init(), so zero means the listing gave up before
        // contacting the server.
        QCOMPARE(server().journal().size(), 0);
    }

    void placeholdersWithoutCredentials()
    {
        // This account has the server's address but no credentials object at all. As it shares
        // that server, any request it sent would show up in the journal checked below.
        const AccountPtr bare = Account::create();
        bare->setUrl(server().url());
        TemporaryJournal journal;
        QPromise<PlaceholderCreateInfo> promise;
        bare->listRemoteFolder(&promise, QStringLiteral("/PA"), QStringLiteral("PA/"), &journal.journal());
        // Checked right after the call with no event loop in between, so the promise must be
        // finished before listRemoteFolder() returns. It also has to come before results(), which
        // would block on an unfinished future.
        QVERIFY(promise.future().isFinished());
        QVERIFY(promise.future().results().isEmpty());
        QCOMPARE(server().journal().size(), 0);
    }
};

// Provides a main() with a QCoreApplication, enough for the event loop that the waits rely on. The
// moc file is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestAccountFiles)
#include "testaccountfiles.moc"
