// The file lock job against the test server: the request headers, the lock fields it writes into
// the journal, the local file's read-only state for locks of others, the 412 and 423 answers
// and the account's messages, replies with incomplete locks, encrypted files, and a file or
// folder swapped for a link before the answer.
#include "account.h"
#include "capabilitiesbuilder.h"
#include "davnamespaces.h"
#include "lockfilejobs.h"
#include "userlockhandler.h"
#include "localfiles.h"
#include "logcapture.h"
#include "serveraccount.h"
#include "syncjournaldb.h"
#include "temporaryconfig.h"
#include "temporaryjournal.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace HVC;
using HVC::TestServer::Fault;
using HVC::TestServer::UserLock;
using HVC::TestServer::UserLockHandler;
using LockStatus = HVC::SyncFileItemEnums::LockStatus;
using LockOwnerType = HVC::SyncFileItemEnums::LockOwnerType;
using TestSupport::CapabilitiesBuilder;
using TestSupport::LogCapture;
using TestSupport::ServerAccount;
using TestSupport::TemporaryJournal;

namespace {

// The same file under its two names: the journal's key, relative to the sync folder, and the path
// with a leading slash that setLockFileState takes. A change to one needs the same change in the
// other.
const QByteArray filePath = "docs/report.txt";
const QString serverPath = QStringLiteral("/docs/report.txt");

// Declares the d: and bv: prefixes, so the properties can use both. They go in as raw bytes
// without an XML check, which lets a row pass a body that breaks off in the middle.
QByteArray lockReply(const QByteArray &properties)
{
    return QByteArray("<?xml version=\"1.0\"?>\n<d:prop xmlns:d=\"DAV:\" xmlns:bv=\"") + bvNamespaceC + "\">"
        + properties + "</d:prop>";
}

// Reads the owner's write bit from the mode instead of trying to open the file, so the result does
// not depend on which user runs the tests.
bool isWritable(const QString &path)
{
    return QFileInfo(path).permissions().testFlag(QFileDevice::WriteOwner);
}

} // namespace

// Each test starts from a server, a journal and a local file that agree on docs/report.txt. It
// then changes one side, by a lock in the server's tree, a fault or an edited record, sends a
// request through the account, and compares the account's message, the journal record, the local
// write bit and the server's own state.
class TestLockFileJob : public QObject
{
    Q_OBJECT

    TestSupport::TemporaryConfig _config;
    std::unique_ptr<ServerAccount> _fixture;
    std::unique_ptr<TemporaryJournal> _journal;
    // The node that init puts into the tree, kept to read its ETag and lock. It belongs to the
    // current fixture, so a pointer from an earlier test must not be used.
    TestServer::ServerNode *_node = nullptr;

    AccountPtr account() const { return _fixture->account(); }
    TestServer::FileServer &server() { return _fixture->server(); }
    TestServer::ServerTree &tree() { return server().tree(QStringLiteral("alice")); }
    // Joined without a separator, so folderPath() has to end with a slash.
    QString localPath() const { return _journal->folderPath() + QString::fromUtf8(filePath); }

    // Reads the journal anew on each call, so a call after the request sees what the answer wrote.
    // The result of getFileRecord is dropped; a failed read therefore shows up as wrong field
    // values in the checks.
    SyncJournalFileRecord record()
    {
        SyncJournalFileRecord r;
        _journal->journal().getFileRecord(filePath, &r);
        return r;
    }

    // Runs one request through the account, as every caller does; the account's message, or
    // "success".
    // meanwhile runs once the request is on its way, before its answer is read.
    QString runThroughAccount(LockStatus state, LockOwnerType type = LockOwnerType::UserLock,
        const QString &path = serverPath, const std::function<void()> &meanwhile = {})
    {
        // Both spies exist before the request starts, so a signal is counted even if it comes
        // before setLockFileState returns.
        QSignalSpy success(account().data(), &Account::lockFileSuccess);
        QSignalSpy error(account().data(), &Account::lockFileError);
        // The ETag is the one the journal holds at this moment. A test that edits the record
        // first, as the one for encrypted files does, thereby decides what the request presents to
        // the server.
        account()->setLockFileState(path, QStringLiteral("/"), _journal->folderPath(),
            QString::fromLatin1(record()._etag), &_journal->journal(), state, type);
        if (meanwhile)
            meanwhile();
        // Either signal ends the wait. The text returned after ten seconds of silence matches no
        // expected message, so the caller's comparison fails and names the reason.
        if (!QTest::qWaitFor([&] { return success.count() + error.count() > 0; }, 10000))
            return QStringLiteral("no answer");
        // The account's message is the first argument of lockFileError.
        return success.count() ? QStringLiteral("success") : error.first().first().toString();
    }

private slots:
    // Runs before every test function and every data row. The server comes first because tree()
    // reaches it through _fixture, and the record can take its ETag only once the node exists.
    void init()
    {
        _fixture = std::make_unique<ServerAccount>();
        QVERIFY(_fixture->isValid());
        _journal = std::make_unique<TemporaryJournal>();
        _node = tree().putFile(filePath, "content");
        auto r = TemporaryJournal::makeRecord(filePath);
        // With the server's own ETag in the record, a LOCK passes the If-Match check. Any other
        // value would turn the plain cases into 412 answers.
        r._etag = _node->etag;
        QVERIFY(_journal->addRecord(r));
        // QFile creates no parent folders, so docs has to exist before the file can be opened.
        QVERIFY(QDir().mkpath(_journal->folderPath() + QStringLiteral("docs")));
        QFile local(localPath());
        QVERIFY(local.open(QIODevice::WriteOnly));
        local.write("content");
    }

    // Tears down in the reverse order of init, so locks, faults and recorded requests do not carry
    // over into the next row.
    void cleanup()
    {
        _journal.reset();
        _fixture.reset();
    }

    // The numbers are cast to the enums in the test: state 1 sends LOCK and 0 sends UNLOCK, and
    // owner types 0, 1 and 2 are user, app and token. An empty typeHeader means that the header
    // must be absent.
    void requestHeaders_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("ownerType");
        QTest::addColumn<bool>("lockTypes");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("typeHeader");
        QTest::newRow("lock, no lock types") << 1 << 0 << false << QByteArray("LOCK") << QByteArray();
        QTest::newRow("lock, user") << 1 << 0 << true << QByteArray("LOCK") << QByteArray("0");
        QTest::newRow("lock, token") << 1 << 2 << true << QByteArray("LOCK") << QByteArray("2");
        // An app lock gets no type header even when the server announces lock types.
        QTest::newRow("lock, app") << 1 << 1 << true << QByteArray("LOCK") << QByteArray();
        QTest::newRow("unlock, token, no lock types")
            << 0 << 2 << false << QByteArray("UNLOCK") << QByteArray();
        QTest::newRow("unlock, user") << 0 << 0 << true << QByteArray("UNLOCK") << QByteArray("0");
    }

    void requestHeaders()
    {
        QFETCH(int, state);
        QFETCH(int, ownerType);
        QFETCH(bool, lockTypes);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, typeHeader);
        if (lockTypes)
            account()->setCapabilities(CapabilitiesBuilder().set("files/api-feature-lock-type", "1.0").map());
        // The outcome is left unchecked because only the request matters here: the unlock rows ask
        // to release a lock that nobody holds.
        runThroughAccount(LockStatus(state), LockOwnerType(ownerType));
        const auto entry = server().journal().matching(method).first();
        QCOMPARE(entry.path, QByteArray("/remote.php/dav/files/alice/docs/report.txt"));
        QCOMPARE(entry.headers.value("X-User-Lock"), QByteArray("1"));
        // value() returns an empty array for a missing header as well as for an empty one, so the
        // presence is checked on its own.
        QCOMPARE(entry.headers.contains("X-User-Lock-Type"), !typeHeader.isEmpty());
        QCOMPARE(entry.headers.value("X-User-Lock-Type"), typeHeader);
        // The header carries the ETag in quotes although node and journal keep it bare: abc is
        // sent as "abc". An UNLOCK carries no If-Match, for which value() returns the empty array.
        QCOMPARE(entry.headers.value("If-Match"), method == "LOCK" ? '"' + _node->etag + '"' : QByteArray());
        QVERIFY(entry.body.isEmpty());
    }

    void ownLockIsStoredAndLeavesTheFileWritable()
    {
        QCOMPARE(runThroughAccount(LockStatus::LockedItem), QStringLiteral("success"));
        const auto lock = record()._lockInfo;
        QVERIFY(lock._locked);
        QCOMPARE(lock._lockOwnerType, qint64(LockOwnerType::UserLock));
        QCOMPARE(lock._lockOwnerId, QStringLiteral("alice"));
        QCOMPARE(lock._lockOwnerDisplayName, QStringLiteral("alice"));
        QVERIFY(lock._lockEditorApp.isEmpty());
        // The test cannot know the exact time, so a lower bound has to do; it makes a zero or
        // unset time fail.
        QVERIFY(lock._lockTime > 1700000000);
        QCOMPARE(lock._lockTimeout, 1800);
        // Equality alone would also hold for two empty tokens, which the next check rules out.
        QCOMPARE(lock._lockToken, UserLockHandler::lockOf(_node)->token);
        QVERIFY(!lock._lockToken.isEmpty());
        // Bare, as every ETag of the journal.
        QCOMPARE(record()._etag, _node->etag);
        QVERIFY(isWritable(localPath()));
        // The server reports the lock in listings too.
        QVERIFY(UserLockHandler::lockOf(_node));

        // Starts from the locked record left by the first half, so the checks below show that the
        // answer cleared the fields and did not just find them empty.
        QCOMPARE(runThroughAccount(LockStatus::UnlockedItem), QStringLiteral("success"));
        QVERIFY(!record()._lockInfo._locked);
        QVERIFY(record()._lockInfo._lockOwnerId.isEmpty());
        QVERIFY(!UserLockHandler::lockOf(_node));
    }

    // The owner column is the name the refusal must show: the display name for a user's lock, the
    // editor for an app's lock.
    void foreignLockMakesTheFileReadOnlyUntilItIsGone_data()
    {
        QTest::addColumn<int>("ownerType");
        QTest::addColumn<QString>("owner");
        QTest::newRow("another user") << 0 << "Bob";
        QTest::newRow("an app") << 1 << "Office";
    }

    void foreignLockMakesTheFileReadOnlyUntilItIsGone()
    {
        QFETCH(int, ownerType);
        QFETCH(QString, owner);
        UserLock held;
        held.ownerType = UserLock::OwnerType(ownerType);
        // The app's lock belongs to alice, the account's own user. It still has to count as
        // somebody else's: the request is refused and the file becomes read-only.
        held.ownerId = ownerType == 0 ? QStringLiteral("bob") : QStringLiteral("alice");
        held.ownerDisplayName = ownerType == 0 ? owner : QStringLiteral("alice");
        held.editor = ownerType == 1 ? owner : QString();
        held.time = 1790000000;
        held.token = QStringLiteral("t1");
        UserLockHandler::setLock(tree(), _node, held);

        // The request fails, yet its answer is used: the checks below find the holder's lock in
        // the journal and the write bit gone from the local file.
        QCOMPARE(runThroughAccount(LockStatus::LockedItem),
            QStringLiteral("File docs/report.txt is already locked by %1.").arg(owner));
        const auto lock = record()._lockInfo;
        QVERIFY(lock._locked);
        QCOMPARE(lock._lockOwnerId, held.ownerId);
        QCOMPARE(lock._lockOwnerType, qint64(ownerType));
        QCOMPARE(lock._lockTime, 1790000000);
        QVERIFY(!isWritable(localPath()));

        // The holder lets go; unlocking what nobody holds (412) is a success and gives the file
        // its write bits back.
        UserLockHandler::clearLock(tree(), _node);
        QCOMPARE(runThroughAccount(LockStatus::UnlockedItem), QStringLiteral("success"));
        // Shows that the success came from a 412 and not from a lock the server still had.
        QCOMPARE(server().journal().last().status, 412);
        QVERIFY(!record()._lockInfo._locked);
        QVERIFY(isWritable(localPath()));
    }

    void unlockingAnotherUsersLockFails()
    {
        UserLock held;
        held.ownerId = QStringLiteral("bob");
        held.ownerDisplayName = QStringLiteral("Bob");
        held.time = 1790000000;
        UserLockHandler::setLock(tree(), _node, held);
        QCOMPARE(runThroughAccount(LockStatus::UnlockedItem),
            QStringLiteral("File docs/report.txt is already locked by Bob."));
        // The test puts no lock into the record itself, so this one was written by the refused
        // unlock.
        QVERIFY(record()._lockInfo._locked);
    }

    // The refusal names the server's new ETag; the journal keeps the one of the version on disk,
    // so the next sync still downloads the server's change instead of overwriting it.
    void staleEtagIsRefused()
    {
        // A copy taken before the server's file changes, to compare with the record afterwards.
        const QByteArray synced = record()._etag;
        tree().putFile(filePath, "changed on the server");
        // Guards the premise. If the second putFile kept the ETag, the LOCK would match and the
        // refusal would not be tested. The node is looked up by path again because putFile has run
        // a second time for it.
        QVERIFY(tree().find(filePath)->etag != synced);
        const QString message = runThroughAccount(LockStatus::LockedItem);
        QVERIFY2(message.startsWith(QLatin1String("Lock operation on docs/report.txt failed with error ")),
            qPrintable(message));
        // The same status counts as a success for UNLOCK; for LOCK it has to reach the user as an
        // error.
        QCOMPARE(server().journal().last().status, 412);
        QVERIFY(!record()._lockInfo._locked);
        QCOMPARE(record()._etag, synced);
        QVERIFY(!UserLockHandler::lockOf(tree().find(filePath)));
    }

    void otherErrorsLeaveTheJournal_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("prefix");
        // This answer has a body that claims a lock without an owner. Taking it over despite the
        // status 500 would wipe the owner stored in the record.
        QTest::newRow("lock, server error")
            << Fault::onPath("report").reply(500, lockReply("<bv:lock>1</bv:lock>")) << 1
            << "Lock operation on docs/report.txt failed with error ";
        QTest::newRow("unlock, gone") << Fault::onPath("report").reply(404) << 0
                                      << "Unlock operation on docs/report.txt failed with error ";
        // The connection closes without an answer, so there is no HTTP status at all to judge by.
        QTest::newRow("unlock, dropped") << Fault::onPath("report").closeBeforeReply() << 0
                                         << "Unlock operation on docs/report.txt failed with error ";
    }

    void otherErrorsLeaveTheJournal()
    {
        QFETCH(Fault, fault);
        QFETCH(int, state);
        QFETCH(QString, prefix);
        // The record starts out locked by alice. An unlock row that cleared it, or the lock row
        // replacing it, would then show in the two checks at the end.
        SyncJournalFileRecord r = record();
        r._lockInfo._locked = true;
        r._lockInfo._lockOwnerId = QStringLiteral("alice");
        r._lockInfo._lockOwnerDisplayName = QStringLiteral("alice");
        QVERIFY(_journal->addRecord(r));
        server().faults().add(fault);
        const QString message = runThroughAccount(LockStatus(state));
        // The prefix ends right before the error text, so a longer message proves that a text
        // follows. The text itself is not compared.
        QVERIFY2(message.startsWith(prefix) && message.size() > prefix.size(), qPrintable(message));
        QVERIFY(record()._lockInfo._locked);
        QCOMPARE(record()._lockInfo._lockOwnerId, QStringLiteral("alice"));
    }

    void replyLocks_data()
    {
        QTest::addColumn<QByteArray>("properties");
        QTest::addColumn<bool>("written");
        QTest::addColumn<qint64>("ownerType");
        QTest::addColumn<bool>("writable");
        // Owner and time for the rows that leave out something else, so that the one missing field
        // decides the result.
        const QByteArray others = "<bv:lock-owner>bob</bv:lock-owner><bv:lock-time>5</bv:lock-time>";
        QTest::newRow("user lock without a display name")
            << "<bv:lock>1</bv:lock><bv:lock-owner-type>0</bv:lock-owner-type>" + others << false << qint64(0)
            << true;
        // A time of 0 counts as no time, so this lock is not written either.
        QTest::newRow("token lock without a time") << QByteArray(
            "<bv:lock>1</bv:lock><bv:lock-owner-type>2</bv:lock-owner-type><bv:lock-owner>bob</bv:lock-owner>"
            "<bv:lock-time>0</bv:lock-time>") << false
                                                   << qint64(2) << true;
        QTest::newRow("app lock without an editor")
            << "<bv:lock>1</bv:lock><bv:lock-owner-type>1</bv:lock-owner-type>" + others << false << qint64(1)
            << true;
        // The unreadable type falls back to 0, a user's lock. As it has an owner, a display name
        // and a time, it is stored, and the file becomes read-only because the owner is bob.
        QTest::newRow("owner type that is no number")
            << "<bv:lock>1</bv:lock><bv:lock-owner-type>x</bv:lock-owner-type>"
               "<bv:lock-owner-displayname>Bob</bv:lock-owner-displayname>"
                + others
            << true << qint64(0) << false;
        // The lock element sits in another namespace and the owner type is missing, yet the lock
        // is stored as type 0. The file stays writable because the owner is alice.
        QTest::newRow("own lock in another prefix") << QByteArray(
            "<x:lock xmlns:x=\"urn:other\">1</x:lock><bv:lock-owner-displayname>alice</bv:lock-owner-displayname>"
            "<bv:lock-owner>alice</bv:lock-owner><bv:lock-time>5</bv:lock-time>")
                                                    << true << qint64(0) << true;
        // The end tag does not match, so the XML breaks inside the token. What was read before
        // that point still counts: bob's token lock is stored, without needing a display name.
        QTest::newRow("broken after the lock")
            << "<bv:lock>1</bv:lock><bv:lock-owner-type>2</bv:lock-owner-type>" + others
                + "<bv:lock-token>t</bv:broken>"
            << true << qint64(2) << false;
    }

    void replyLocks()
    {
        QFETCH(QByteArray, properties);
        QFETCH(bool, written);
        QFETCH(qint64, ownerType);
        QFETCH(bool, writable);
        server().faults().add(
            Fault::onPath("report").method("LOCK").reply(200, lockReply(properties), "application/xml"));
        // The account reports success in all rows, also where the incomplete lock is left out of
        // the journal.
        QCOMPARE(runThroughAccount(LockStatus::LockedItem), QStringLiteral("success"));
        const auto lock = record()._lockInfo;
        QCOMPARE(lock._locked, written);
        if (written)
            QCOMPARE(lock._lockOwnerType, ownerType);
        QCOMPARE(isWritable(localPath()), writable);
    }

    // WebDAV sends ETags in quotes while the journal keeps them bare, so the quotes have to go
    // before the record is written.
    void quotedEtagIsStoredBare()
    {
        server().faults().add(Fault::onPath("report").method("UNLOCK").reply(
            200, lockReply("<bv:lock>0</bv:lock><d:getetag>\"new-etag\"</d:getetag>"), "application/xml"));
        QCOMPARE(runThroughAccount(LockStatus::UnlockedItem), QStringLiteral("success"));
        QCOMPARE(record()._etag, QByteArray("new-etag"));
    }

    // The folder, and its journal with it, may go while the request is on its way: the reply then
    // writes nothing, and the account still hears how it ended.
    void journalGoneBeforeTheReply()
    {
        // The delay of 300 ms holds the answer back, so that the journal is reopened while the
        // request is still open.
        server().faults().add(Fault::onPath("report").method("LOCK").once().delay(300));
        QSignalSpy success(account().data(), &Account::lockFileSuccess);
        account()->setLockFileState(serverPath, QStringLiteral("/"), _journal->folderPath(),
            QString::fromLatin1(record()._etag), &_journal->journal(), LockStatus::LockedItem,
            LockOwnerType::UserLock);
        _journal->reopen();
        QVERIFY(success.wait(10000));
        // The server did take the lock, so the unlocked record checked next shows that the late
        // answer was not written.
        QVERIFY(UserLockHandler::lockOf(tree().find(filePath)));
        QVERIFY(!record()._lockInfo._locked);
    }

    // Between the file manager's check and the answer, the file or its folder becomes a link to
    // the outside: the answer's write bits reach neither the link's target nor the file beside it.
    void answerNeverChangesAFileThroughALink_data()
    {
        QTest::addColumn<bool>("folderSwapped");
        QTest::addColumn<int>("state");
        QTest::newRow("file swapped, foreign lock makes it read-only") << false << 1;
        QTest::newRow("folder swapped, foreign lock makes it read-only") << true << 1;
        QTest::newRow("file swapped, lock gone makes it writable") << false << 0;
        QTest::newRow("folder swapped, lock gone makes it writable") << true << 0;
    }

    void answerNeverChangesAFileThroughALink()
    {
        QFETCH(bool, folderSwapped);
        QFETCH(int, state);
        const bool locking = state == 1;
        if (locking) {
            UserLock held;
            held.ownerId = QStringLiteral("bob");
            held.ownerDisplayName = QStringLiteral("Bob");
            held.time = 1790000000;
            UserLockHandler::setLock(tree(), _node, held);
        } else {
            // Bob's lock as the journal knows it; the server has none any more.
            SyncJournalFileRecord r = record();
            r._lockInfo._locked = true;
            r._lockInfo._lockOwnerId = QStringLiteral("bob");
            r._lockInfo._lockOwnerDisplayName = QStringLiteral("Bob");
            r._lockInfo._lockTime = 1790000000;
            QVERIFY(_journal->addRecord(r));
        }
        QTemporaryDir outside;
        const QString outsideFile = outside.filePath(QStringLiteral("report.txt"));
        QVERIFY(TestSupport::writeFile(outsideFile, "outside"));
        // The opposite of what the answer would set: writable when it takes the write bits away,
        // read-only when it gives them back. A mode change that went through the link would
        // therefore show.
        const int outsideMode = locking ? 0644 : 0444;
        QVERIFY(TestSupport::setMode(outsideFile, outsideMode));
        const QString docs = _journal->folderPath() + QStringLiteral("docs");
        bool swapped = false;
        // Runs as meanwhile, between request and answer. It stores its result because a QVERIFY in
        // here would leave just the lambda and not the test.
        const auto swap = [&] {
            // For the folder case all of docs gives way to a link. The local path then leads to
            // report.txt in the outside folder, which is why the outside file has that name.
            const bool removed = folderSwapped ? QDir(docs).removeRecursively() : QFile::remove(localPath());
            swapped = removed
                && (folderSwapped ? TestSupport::makeSymlink(outside.path(), docs)
                                  : TestSupport::makeSymlink(outsideFile, localPath()));
        };
        const QString message =
            runThroughAccount(LockStatus(state), LockOwnerType::UserLock, serverPath, swap);
        QVERIFY(swapped);
        QCOMPARE(message,
            locking ? QStringLiteral("File docs/report.txt is already locked by Bob.")
                    : QStringLiteral("success"));
        // The journal takes the answer; the disk outside stays as it was.
        QCOMPARE(record()._lockInfo._locked, locking);
        QCOMPARE(TestSupport::modeOf(outsideFile), outsideMode);
        QCOMPARE(TestSupport::readFile(outsideFile), QByteArray("outside"));
    }

    void encryptedFileIsLockedByItsMangledName()
    {
        // The clear name keeps its own node in the tree, so a LOCK sent to the wrong path would
        // find a file there and show in the path check.
        TestServer::ServerNode *mangled = tree().putFile("docs/0a1b2c3d", "ciphertext");
        SyncJournalFileRecord r = record();
        r._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        r._e2eMangledName = "docs/0a1b2c3d";
        // If-Match is compared with the node that is addressed, so the record needs the ETag of
        // the mangled node.
        r._etag = mangled->etag;
        QVERIFY(_journal->addRecord(r));
        QCOMPARE(runThroughAccount(LockStatus::LockedItem), QStringLiteral("success"));
        QCOMPARE(server().journal().matching("LOCK").first().path,
            QByteArray("/remote.php/dav/files/alice/docs/0a1b2c3d"));
        // record() looks the file up by its clear path: the lock is stored there although the
        // request used the mangled name.
        QVERIFY(record()._lockInfo._locked);
        QVERIFY(UserLockHandler::lockOf(mangled));
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc file has to be included below
// because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestLockFileJob)
#include "testlockfilejob.moc"
