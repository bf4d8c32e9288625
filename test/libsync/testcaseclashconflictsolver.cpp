// Renaming a case-clashing server entry: the permission check, the name checks, the request
// sequence and what stops the rename before it could overwrite anything.
#include "caseclashfixture.h"
#include "propagationfixture.h"
#include "serveraccount.h"
#include "temporaryjournal.h"

#include "caseclashconflictsolver.h"
#include "conflictrecord.h"
#include "filesystem.h"
#include "faulttable.h"
#include "fileserver.h"
#include "linkswap.h"
#include "localfiles.h"
#include "requestjournal.h"
#include "servertree.h"
#include "syncjournaldb.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

using namespace HVC;
using namespace HVC::TestServer;
using namespace TestSupport;

namespace {

// The path is relative to the synced folder, so tests put `folderPath()` in front of it and take
// the part after the last slash where they need the bare file name.
const QString clashCopy = caseClashCopy;
using Fixture = CaseClashFixture;

} // namespace

// Each test function builds its own server, folder and journal on the stack, so no state passes
// from one row to the next. Tests start by checking that the server came up, because a server that
// failed to start would otherwise show up as a misleading solver error.
class TestCaseClashConflictSolver : public QObject
{
    Q_OBJECT

private slots:
    // The prefix is the remote path as request paths spell it: no leading slash, one trailing
    // slash, and empty for the root. With "/Work", the file "Docs/Readme.txt" is therefore
    // expected on the server as "Work/Docs/Readme.txt".
    void renameRequestSequence_data()
    {
        QTest::addColumn<QString>("remotePath");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("folder at the account's root") << "/"
                                                      << "";
        QTest::newRow("folder synced to /Work") << "/Work"
                                                << "Work/";
    }

    void renameRequestSequence()
    {
        QFETCH(QString, remotePath);
        QFETCH(QString, prefix);
        Fixture f(remotePath);
        QVERIFY(f.server.isValid());
        // The request list is compared as a whole further down, so anything the server recorded
        // while the fixture was set up has to go first.
        f.files().journal().clear();

        f.solve(QStringLiteral("Docs/Readme-2.txt"));
        QCOMPARE(f.doneCount, 1);
        // The order is the point: first the new name is looked up, then the file to rename, and
        // the MOVE comes last. Comparing the complete list also makes a repeated or additional
        // request fail the test.
        QCOMPARE(f.requests(),
            (QStringList{QStringLiteral("PROPFIND ") + prefix + QStringLiteral("Docs/Readme-2.txt"),
                QStringLiteral("PROPFIND ") + prefix + QStringLiteral("Docs/Readme.txt"),
                QStringLiteral("MOVE ") + prefix + QStringLiteral("Docs/Readme.txt")}));
        const JournalEntry move = f.files().journal().matching("MOVE").first();
        // "F" tells a WebDAV server to refuse the MOVE with 412 if the destination exists. This
        // covers the moment between the name check and the MOVE, in which another client could
        // have taken the name.
        QCOMPARE(move.headers.value("overwrite"), QByteArray("F"));
        // Just the end is compared, so the scheme, host and port in front of the path do not
        // matter.
        QVERIFY(move.headers.value("destination")
                    .endsWith(QByteArray(
                        QByteArray("/remote.php/dav/files/alice/") + prefix.toUtf8() + "Docs/Readme-2.txt")));
        // Paths in the server tree start at the account's root and need the prefix, while the
        // local paths below start at the synced folder and do not.
        QVERIFY(f.tree().find(prefix.toUtf8() + "Docs/Readme-2.txt"));
        QVERIFY(!f.tree().find(prefix.toUtf8() + "Docs/Readme.txt"));
        // The clash is gone: no record, no extra copy.
        QVERIFY(f.folder.journal().caseClashConflictRecordPaths().isEmpty());
        QVERIFY(!QFile::exists(f.folder.folderPath() + clashCopy));
    }

    // Once the server file is renamed, the extra copy goes only while it is what the download
    // wrote; a copy the user changed is kept under the new name, to be synced as a new file.
    void extraCopyAfterTheRename_data()
    {
        // The column names what happens between the download and the rename. An empty value means
        // nothing happens, and "removed" false means the copy has to survive under the new name.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("removed");
        QTest::newRow("untouched") << QString() << true;
        QTest::newRow("edited") << QStringLiteral("edit") << false;
        QTest::newRow("touched, same size") << QStringLiteral("touch") << false;
        // Here the copy itself is left alone and the server file is put again with the same six
        // bytes. A decision based on the copy's content alone would wrongly remove it in this row.
        QTest::newRow("server version replaced since") << QStringLiteral("server") << false;
    }

    void extraCopyAfterTheRename()
    {
        QFETCH(QString, change);
        QFETCH(bool, removed);
        Fixture f;
        QVERIFY(f.server.isValid());
        const QString copyPath = f.folder.folderPath() + clashCopy;
        // The time is read before any change and serves as the base for the changed times. A step
        // of 60 seconds stays visible on file systems that store times coarsely.
        const qint64 written = FileSystem::getModTime(copyPath);
        // This is what the kept file must hold at the end; the "edit" row is the one that replaces
        // it.
        QByteArray content = "server";
        if (change == QLatin1String("edit")) {
            content = "edited by the user";
            QFile copy(copyPath);
            // Opening with WriteOnly truncates the file, so the copy ends up with exactly the new
            // text. It is closed before the time is set, because flushing buffered data later
            // would overwrite that time.
            QVERIFY(copy.open(QIODevice::WriteOnly));
            copy.write(content);
            copy.close();
            QVERIFY(FileSystem::setModTime(copyPath, written + 60));
        } else if (change == QLatin1String("touch")) {
            // Content and size stay as downloaded, so the modification time is the single sign
            // that the user may have touched the copy.
            QVERIFY(FileSystem::setModTime(copyPath, written + 60));
        } else if (change == QLatin1String("server")) {
            f.tree().putFile("Docs/Readme.txt", "server", 1700000000);
        }

        f.solve(QStringLiteral("Docs/Readme-2.txt"));
        QCOMPARE(f.doneCount, 1);
        QVERIFY(f.tree().find("Docs/Readme-2.txt"));
        QVERIFY(f.folder.journal().caseClashConflictRecordPaths().isEmpty());
        // The old clash name has to be free in all rows, whether the copy was removed or renamed.
        QVERIFY(!QFile::exists(copyPath));
        const QString kept = f.folder.folderPath() + QStringLiteral("Docs/Readme-2.txt");
        // An untouched copy leaves nothing at the new name locally, although the server has its
        // file there by now. A changed copy must be there with its bytes intact.
        QCOMPARE(QFile::exists(kept), !removed);
        if (!removed) {
            QFile file(kept);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), content);
        }
    }

    // The copy's folder swapped for a link to a folder outside while the server renames its
    // file: the outside file of the copy's name, whether it looks like the untouched copy (which
    // would be removed) or not (renamed), is neither removed nor renamed, and the copy stays.
    void extraCopyNeverGoesThroughALink_data()
    {
        QTest::addColumn<bool>("looksUntouched");
        QTest::newRow("outside file as the download wrote it") << true;
        QTest::newRow("outside file of other content") << false;
    }

    void extraCopyNeverGoesThroughALink()
    {
        QFETCH(bool, looksUntouched);
        Fixture f;
        QVERIFY(f.server.isValid());
        const QString copyName = clashCopy.section(QLatin1Char('/'), -1);
        QTemporaryDir outside;
        const QString twin = outside.filePath(copyName);
        // With "server" and the copied time, the outside file cannot be told from the untouched
        // copy by name, size or time. The other text has a different size and so leads to the
        // rename instead of the removal.
        QVERIFY(TestSupport::writeFile(twin, looksUntouched ? "server" : "the user's own"));
        const qint64 written = FileSystem::getModTime(f.folder.folderPath() + clashCopy);
        // The two entries are access and modification time. Nanoseconds are zero because the time
        // read from the copy is in whole seconds.
        const struct timespec times[2] = {{time_t(written), 0}, {time_t(written), 0}};
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(twin).constData(), times, 0) == 0);
        // The state is recorded once the outside file has its final content and time, so a
        // difference found later can come from nothing but the rename.
        const QStringList before = TestSupport::stateBelow(outside.path());

        // The MOVE waits until the folder is swapped; the copy is settled once it is answered.
        auto gate = std::make_shared<FaultGate>();
        // The dollar sign keeps the pattern from matching "Readme-2.txt". The gate is shared
        // because the fault and this function both use it: the fault waits on it and the test
        // opens it.
        f.files().faults().add(Fault::onPath("Readme\\.txt$").method("MOVE").once().heldBy(gate));
        QSignalSpy done(f.solver.get(), &CaseClashConflictSolver::done);
        f.solver->solveConflict(QStringLiteral("Docs/Readme-2.txt"));
        // A MOVE in the journal means that the solver's checks are over and the request has
        // reached the server. Swapping the folder earlier would test the checks before the MOVE,
        // not the clean-up after it.
        QVERIFY(QTest::qWaitFor([&] { return f.files().journal().count("MOVE", ".") > 0; }, 30000));
        QVERIFY(
            TestSupport::swapFolderForLink(f.folder.folderPath() + QStringLiteral("Docs"), outside.path()));
        // The solver gets its answer from here on, and by now "Docs" leads to the outside folder.
        // The spy was set up before the solver started, so the signal is not missed.
        gate->release();
        QVERIFY(done.wait(30000));

        QCOMPARE(TestSupport::stateBelow(outside.path()), before);
        QVERIFY(f.tree().find("Docs/Readme-2.txt"));
        // The swap leaves the real folder as "Docs-kept". The copy must still be in it with its
        // bytes, even though the rename itself succeeded on the server.
        QCOMPARE(TestSupport::readFile(f.folder.folderPath() + QStringLiteral("Docs-kept/") + copyName),
            QByteArray("server"));
    }

    // The record of a copy the propagator writes describes the copy itself, so that a copy
    // left as it was is recognised later and can go once the clash is settled.
    void recordOfANewCopyDescribesIt()
    {
        // This test does without the clash fixture, as that one starts with a finished clash. Here
        // the propagator has to create the clash, so that the record it writes can be examined.
        ServerAccount server;
        QVERIFY(server.isValid());
        const auto *node =
            server.server().tree(QStringLiteral("alice")).putFile("Readme.txt", "server", 1700000000);
        PropagationFixture run(server.account());
        // The file already in place holds other content than the download. The temporary file next
        // to it plays the finished download, with the server's content and the server's time.
        QVERIFY(run.writeFile(QStringLiteral("Readme.txt"), "the other case"));
        const QString temporary = run.localFile(QStringLiteral(".Readme.txt.~1"));
        QVERIFY(run.writeFile(QStringLiteral(".Readme.txt.~1"), "server"));
        QVERIFY(FileSystem::setModTime(temporary, 1700000000));
        // The item describes a new file coming down under the name that is already in use. Its
        // etag and id come from the server's node, so the record can be compared with real values.
        auto item = PropagationFixture::item(
            QStringLiteral("Readme.txt"), ItemTypeFile, REZOD_INSTRUCTION_NEW, SyncFileItem::Down);
        item->_etag = node->etag;
        item->_fileId = ServerTree::idOf(node);
        // Zero differs from the time of the download, so a record filled from this field would
        // fail the comparison of `baseModtime` below.
        item->_previousModtime = 0;

        // A result that converts to false means success here, hence the negation.
        QVERIFY(!run.propagator().createCaseClashConflict(item, temporary));
        const QByteArrayList paths = run.journal().caseClashConflictRecordPaths();
        QCOMPARE(paths.size(), 1);
        const ConflictRecord record =
            run.journal().caseConflictRecordByPath(QString::fromUtf8(paths.first()));
        // Two comparisons are needed. This one shows that the record holds the downloaded time,
        // and the next one that the copy on disk still carries that time under its new name.
        QCOMPARE(record.baseModtime, qint64(1700000000));
        QCOMPARE(record.baseModtime,
            qint64(FileSystem::getModTime(run.localFile(QString::fromUtf8(paths.first())))));
        QCOMPARE(record.baseEtag, node->etag);
    }

    // Only "not found" frees a name: a failed check or a taken name never leads to a MOVE that
    // could replace a file.
    void renameStopsBeforeOverwriting_data()
    {
        // "failed" and "error" are separate because a taken name sets an error text without
        // counting as a failed rename. "moves" tells whether the attempt ended before the MOVE or
        // at it.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("moves");
        const QString connection =
            QStringLiteral("Could not rename file. Please make sure you are connected to the server.");
        const QString taken = QStringLiteral("Cannot rename file because a file with the same name already "
                                             "exists on the server. Please pick another name.");
        QTest::newRow("name exists") << "exists" << false << taken << 0;
        QTest::newRow("check answered 500") << "500" << true << connection << 0;
        QTest::newRow("check connection dropped") << "drop" << true << connection << 0;
        // The name check finds the name free and the MOVE is then refused, as if another client
        // had been faster. One MOVE is counted, yet the outcome is the same as for a name found
        // taken at once.
        QTest::newRow("name taken before the move") << "412" << false << taken << 1;
        QTest::newRow("move fails") << "move500" << true << connection << 1;
    }

    void renameStopsBeforeOverwriting()
    {
        QFETCH(QString, fault);
        QFETCH(bool, failed);
        QFETCH(QString, error);
        QFETCH(int, moves);
        Fixture f;
        QVERIFY(f.server.isValid());
        const QString target = QStringLiteral("Readme-2\\.txt$");
        // The dropped connection is the one fault here without `once()`. Qt may send a request
        // again after a lost connection, and a second PROPFIND answered normally would let the
        // rename go on.
        if (fault == QLatin1String("exists"))
            f.tree().putFile("Docs/Readme-2.txt", "someone else's", 1700000000);
        else if (fault == QLatin1String("500"))
            f.files().faults().add(Fault::onPath(target).method("PROPFIND").once().reply(500));
        else if (fault == QLatin1String("drop"))
            f.files().faults().add(Fault::onPath(target).method("PROPFIND").closeBeforeReply());
        else if (fault == QLatin1String("412"))
            f.files().faults().add(Fault::onPath("Readme\\.txt$").method("MOVE").once().reply(412));
        else if (fault == QLatin1String("move500"))
            f.files().faults().add(Fault::onPath("Readme\\.txt$").method("MOVE").once().reply(500));

        f.solve(QStringLiteral("Docs/Readme-2.txt"));
        QCOMPARE(f.doneCount, 0);
        QCOMPARE(f.failedCount, failed ? 1 : 0);
        QCOMPARE(f.solver->errorString(), error);
        QCOMPARE(f.files().journal().count("MOVE", "."), moves);
        // For a taken name, where "failed" is false, this demands that renaming is no longer
        // allowed. For real failures the condition holds whatever the flag says.
        QVERIFY(!f.solver->allowedToRename() || failed);
        // Nothing was lost: the server file, the record and the local copy stay.
        QVERIFY(f.tree().find("Docs/Readme.txt"));
        // The record and the copy belong together: as long as the clash is unsolved both must
        // stay, so that the rename can be tried again.
        QCOMPARE(f.folder.journal().caseClashConflictRecordPaths().size(), 1);
        QVERIFY(QFile::exists(f.folder.folderPath() + clashCopy));
        if (fault == QLatin1String("exists"))
            QCOMPARE(f.tree().contentOf("Docs/Readme-2.txt"), QByteArray("someone else's"));
    }

    // The rename's MOVE done by the server while its answer was lost with the connection: Qt sends
    // it again, which finds no source (404) or, at a server that looks there first, the new name
    // taken (412). The file's own id at the new name and no source left make it a rename that
    // stood, cleaned up as one.
    // Only the file's checksum, listed by the server as after this client's upload, shows that a
    // MOVE sent again took it: without one the refusal stands and the clash stays.
    void renameWhoseAnswerWasLost_data()
    {
        // Zero adds no second fault, so the resent MOVE gets the server's own answer, a 404
        // because the source has already moved. With 412 that answer is replaced.
        QTest::addColumn<int>("secondAnswer");
        QTest::addColumn<bool>("checksumListed");
        QTest::newRow("sent again: no source") << 0 << true;
        QTest::newRow("sent again: the new name there") << 412 << true;
        QTest::newRow("no checksum listed: no source") << 0 << false;
        QTest::newRow("no checksum listed: the new name there") << 412 << false;
    }

    void renameWhoseAnswerWasLost()
    {
        QFETCH(int, secondAnswer);
        QFETCH(bool, checksumListed);
        Fixture f;
        QVERIFY(f.server.isValid());
        TestServer::ServerNode *source = f.tree().find("Docs/Readme.txt");
        // The id is copied before the rename, since afterwards the file can no longer be looked up
        // by its old name.
        const qint64 id = source->fileId;
        if (checksumListed) {
            // The checksum is computed from the content the server holds, in the form "SHA1:" plus
            // hex digits. It is set on the node before the rename so that a listing of the file
            // can carry it.
            source->checksums = "SHA1:"
                + QCryptographicHash::hash(f.tree().contentOf("Docs/Readme.txt"), QCryptographicHash::Sha1)
                      .toHex();
        }
        const QString move = QStringLiteral("Readme\\.txt$");
        // The two faults apply one after the other. The first MOVE is carried out and its
        // connection closed without an answer; the resent one gets 412 in the rows that ask for
        // it.
        f.files().faults().add(Fault::onPath(move).method("MOVE").once().doneThenClose());
        if (secondAnswer)
            f.files().faults().add(Fault::onPath(move).method("MOVE").once().reply(secondAnswer));

        f.solve(QStringLiteral("Docs/Readme-2.txt"));
        // One MOVE is the solver's and one is the resend. Any other count would mean that the lost
        // answer was not reproduced or that the solver tried once more on its own.
        QCOMPARE(f.files().journal().count("MOVE", "."), 2);
        // The rename stands on the server in all rows, including those in which the client has to
        // report an error.
        QCOMPARE(f.tree().find("Docs/Readme-2.txt")->fileId, id);
        // Without a checksum the client cannot prove that the file at the new name is the one it
        // moved. It has to keep the record and the copy, and the checks for success below do not
        // apply.
        if (!checksumListed) {
            QCOMPARE(f.doneCount, 0);
            QVERIFY(!f.solver->errorString().isEmpty());
            QVERIFY(!f.folder.journal().caseClashConflictRecordPaths().isEmpty());
            QVERIFY(QFile::exists(f.folder.folderPath() + clashCopy));
            return;
        }
        QCOMPARE(f.failedCount, 0);
        QCOMPARE(f.doneCount, 1);
        QVERIFY(f.solver->errorString().isEmpty());
        QVERIFY(f.folder.journal().caseClashConflictRecordPaths().isEmpty());
        QVERIFY(!QFile::exists(f.folder.folderPath() + clashCopy));
    }

    void allowedToRename_data()
    {
        // Empty permissions leave the server's own in place, status 0 adds no fault, and an empty
        // new name skips the name check. An empty error means that the text is not compared.
        QTest::addColumn<QByteArray>("permissions");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("newName");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("error");
        const QString noPermission = QStringLiteral("You don't have the permission to rename this file. "
                                                    "Please ask the author of the file to rename it.");
        // The first three rows show that both letters are needed: "RGDNW" lacks the V, "RGDVW"
        // lacks the N, and either one missing gives the same refusal.
        QTest::newRow("rename and move allowed") << QByteArray("RGDNVW") << 0 << "" << true << "";
        QTest::newRow("rename without move") << QByteArray("RGDNW") << 0 << "" << false << noPermission;
        QTest::newRow("move without rename") << QByteArray("RGDVW") << 0 << "" << false << noPermission;
        // A missing file counts as allowed, while other error statuses such as the 500 below do
        // not.
        QTest::newRow("gone from the server") << QByteArray() << 404 << "" << true << "";
        QTest::newRow("server error")
            << QByteArray() << 500 << "" << false << "Failed to fetch permissions with error 500";
        QTest::newRow("trailing space") << QByteArray("RGDNVW") << 0 << "Docs/name .txt " << false
                                        << "Filename contains trailing spaces.";
        QTest::newRow("leading and trailing") << QByteArray("RGDNVW") << 0 << "Docs/ x " << false
                                              << "Filename contains leading and trailing spaces.";
        QTest::newRow("spaces inside") << QByteArray("RGDNVW") << 0 << "Docs/my name.txt" << true << "";
    }

    void allowedToRename()
    {
        QFETCH(QByteArray, permissions);
        QFETCH(int, status);
        QFETCH(QString, newName);
        QFETCH(bool, allowed);
        QFETCH(QString, error);
        Fixture f;
        QVERIFY(f.server.isValid());
        if (!permissions.isEmpty())
            f.tree().find("Docs/Readme.txt")->permissions = permissions;
        // The status is used up by the first PROPFIND for the file. No row combines it with a new
        // name, whose `solve()` could consume it before the permission check runs.
        if (status != 0)
            f.files().faults().add(Fault::onPath("Readme\\.txt$").method("PROPFIND").once().reply(status));
        if (!newName.isEmpty()) {
            // The name check looks at the name of the last solveConflict; make it one that is taken.
            f.tree().putFile(newName.toUtf8(), "x", 1700000000);
            f.solve(newName);
        }

        // The spy is created after the optional `solve()`, so that signals from that attempt are
        // not taken for the result of the check.
        QSignalSpy changed(f.solver.get(), &CaseClashConflictSolver::allowedToRenameChanged);
        f.solver->checkIfAllowedToRename();
        QVERIFY(QTest::qWaitFor([&] { return changed.size() > 0; }, 30000));
        // The short wait lets a late change of the flag arrive, so the comparison sees the settled
        // value and not just the first one.
        QTest::qWait(20);
        QCOMPARE(f.solver->allowedToRename(), allowed);
        if (!error.isEmpty())
            QCOMPARE(f.solver->errorString(), error);
    }

    // Every way a rename fails says why.
    void everyFailureSaysWhy_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        const QString offline =
            QStringLiteral("Could not rename file. Please make sure you are connected to the server.");
        QTest::newRow("the name's check fails") << "PROPFIND"
                                                << "Readme-2\\.txt$" << 500 << offline;
        // A 404 has opposite meanings for the two names: for the new name it is the good answer,
        // for the file to be renamed it ends the attempt with a text of its own.
        QTest::newRow("the file is gone from the server")
            << "PROPFIND"
            << "Readme\\.txt$" << 404
            << QStringLiteral("Could not rename file because it is no longer on the server.");
        QTest::newRow("the file's check fails") << "PROPFIND"
                                                << "Readme\\.txt$" << 503 << offline;
        QTest::newRow("the move fails") << "MOVE"
                                        << "Readme\\.txt$" << 500 << offline;
    }

    void everyFailureSaysWhy()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, error);
        Fixture f;
        QVERIFY(f.server.isValid());
        // There is no `once()`, so a repeated request meets the same fault and cannot turn the
        // failure into a success.
        f.files().faults().add(Fault::onPath(path).method(method.toUtf8()).reply(status));
        f.solve(QStringLiteral("Docs/Readme-2.txt"));
        QCOMPARE(f.failedCount, 1);
        QCOMPARE(f.doneCount, 0);
        QCOMPARE(f.solver->errorString(), error);
        QVERIFY(f.tree().find("Docs/Readme.txt"));
    }

    // Where the server has no path for the file (inside an encrypted folder, without a record),
    // the recorded permissions decide and the copy is renamed here: nothing is asked.
    void withoutAServerPathRenamesHere_data()
    {
        // Empty permissions mean that no record is written at all, which must not block the
        // rename.
        QTest::addColumn<QByteArray>("permissions");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("no record") << QByteArray() << true;
        QTest::newRow("recorded, may rename") << QByteArray("RGDNVW") << true;
        QTest::newRow("recorded, may not rename") << QByteArray("RGDVW") << false;
    }

    void withoutAServerPathRenamesHere()
    {
        QFETCH(QByteArray, permissions);
        QFETCH(bool, allowed);
        Fixture f;
        QVERIFY(f.server.isValid());
        if (!permissions.isEmpty()) {
            // What decides in this test is `_remotePerm`; the path ties the record to the clashing
            // file.
            SyncJournalFileRecord record;
            record._path = "Docs/Readme.txt";
            record._type = ItemTypeFile;
            record._fileId = "00000001oc";
            record._etag = "e";
            record._remotePerm = RemotePermissions::fromDbValue(permissions);
            QVERIFY(f.folder.journal().setFileRecord(record).isValid());
        }
        // The fixture's solver is replaced by one whose path lookup gives an empty optional.
        // `f.solve()` must work on the solver set at the time of the call, or `doneCount` would
        // stay 0 below.
        f.solver = std::make_unique<CaseClashConflictSolver>(
            f.folder.folderPath() + QStringLiteral("Docs/Readme.txt"), f.folder.folderPath() + clashCopy,
            [](const QString &) { return std::optional<QString>(); }, f.folder.folderPath(),
            f.server.account(), &f.folder.journal());
        // The journal is emptied after the last set-up step, so the final comparison with an empty
        // list covers both the permission check and the rename.
        f.files().journal().clear();

        QSignalSpy changed(f.solver.get(), &CaseClashConflictSolver::allowedToRenameChanged);
        f.solver->checkIfAllowedToRename();
        QVERIFY(QTest::qWaitFor([&] { return changed.size() > 0; }, 30000));
        QCOMPARE(f.solver->allowedToRename(), allowed);
        if (allowed) {
            f.solve(QStringLiteral("Docs/Readme-2.txt"));
            QCOMPARE(f.doneCount, 1);
            // The local copy becomes the file with the new name, and its bytes must survive that.
            QCOMPARE(
                readFile(f.folder.folderPath() + QStringLiteral("Docs/Readme-2.txt")), QByteArray("server"));
            QVERIFY(!QFile::exists(f.folder.folderPath() + clashCopy));
            QVERIFY(f.folder.journal().caseClashConflictRecordPaths().isEmpty());
        } else {
            QCOMPARE(f.solver->errorString(),
                QStringLiteral(
                    "You don't have the permission to rename this file. Please ask the author of the "
                    "file to rename it."));
        }
        QCOMPARE(f.requests(), QStringList());
    }
};

// The solver needs an event loop for its requests and signals but no windows, so a core
// application is enough.
QTEST_GUILESS_MAIN(TestCaseClashConflictSolver)
#include "testcaseclashconflictsolver.moc"
