// Two-way runs of a small tree against the test server: what changes on either side reaches the
// other, conflicting edits keep both versions, and the run after lists nothing.
#include "capabilitiesbuilder.h"
#include "childprocess.h"
#include "discoveryscenario.h"
#include "localfiles.h"
#include "syncclient.h"
#include "syncrunrecorder.h"
#include "synctree.h"

#include "faulttable.h"
#include "fileserver.h"
#include "servertree.h"
#include "syncengine.h"
#include "syncfilestatustracker.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

using namespace HVC;
using namespace TestSupport;

namespace {

// The local files whose names mark them as conflict copies of base (folder-relative).
QStringList conflictCopies(const DiscoveryScenario &scenario, const QString &base)
{
    const QString dir = QFileInfo(scenario.localPath(base)).absolutePath();
    const QString stem = QFileInfo(base).completeBaseName();
    QStringList copies;
    for (const QFileInfo &info : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden)) {
        if (info.fileName().startsWith(stem) && info.fileName().contains(QStringLiteral("(conflicted copy")))
            copies << info.absoluteFilePath();
    }
    return copies;
}

// The local conflict copies of the folder base (folder-relative).
QStringList folderConflictCopies(const DiscoveryScenario &scenario, const QString &base)
{
    const QString dir = QFileInfo(scenario.localPath(base)).absolutePath();
    const QString prefix = QFileInfo(base).fileName() + QStringLiteral(" (conflicted copy");
    QStringList copies;
    for (const QFileInfo &info : QDir(dir).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (info.fileName().startsWith(prefix))
            copies << info.absoluteFilePath();
    }
    return copies;
}

// What a run did; the standing report of an unresolved conflict copy is left out.
QStringList runChanges(const SyncRunRecorder &recorder)
{
    QStringList list;
    for (const SyncFileItemPtr &item : recorder.completed) {
        if (item->_instruction == REZOD_INSTRUCTION_IGNORE && item->_status == SyncFileItem::Conflict)
            continue;
        list << DiscoveryScenario::describe(*item) + QLatin1Char(' ') + item->_errorString;
    }
    list.sort();
    return list;
}

// The first path whose file or folder differs between the two sides, with how; empty when
// both sides hold the same names with the same bytes and times.
QString firstDifference(DiscoveryScenario &scenario)
{
    const TreeSnapshot local = LocalTreeSide(scenario.localRoot()).snapshot();
    const TreeSnapshot server = ServerTreeSide(scenario.tree()).snapshot();
    for (const auto &[path, entry] : local) {
        const auto there = server.find(path);
        if (there == server.end())
            return QStringLiteral("only local: ") + path;
        if (!(there->second == entry))
            return QStringLiteral("differs: %1 (local %2, server %3)")
                .arg(path, QString::fromUtf8(entry.content), QString::fromUtf8(there->second.content));
    }
    for (const auto &[path, entry] : server) {
        if (!local.count(path))
            return QStringLiteral("only on the server: ") + path;
    }
    return QString();
}

} // namespace

class TestSyncRun : public QObject
{
    Q_OBJECT

    // One step of a row's changes: "wl path content", "ws path content", "rl path", "rs path",
    // "ml from to", "ms from to", "dl path" (a local folder); "el path content", a local edit in
    // place that keeps the baseline's time; "cs path", the server names the checksum of its
    // bytes, as this client's upload leaves it; "id path other", the server gives the file
    // other's file id.
    static bool apply(DiscoveryScenario &scenario, const QString &step)
    {
        const QStringList words = step.split(QLatin1Char(' '));
        const QString op = words.value(0);
        const QString path = words.value(1);
        const QString arg = words.value(2);
        // Later than the baseline, so the change is seen as one.
        const qint64 mtime = DiscoveryScenario::defaultMtime + 100;
        if (op == QLatin1String("wl"))
            return scenario.writeLocal(path, arg.toUtf8(), mtime);
        if (op == QLatin1String("ws"))
            return scenario.writeServer(path.toUtf8(), arg.toUtf8(), mtime) != nullptr;
        if (op == QLatin1String("el"))
            return scenario.writeLocal(path, arg.toUtf8(), DiscoveryScenario::defaultMtime);
        if (op == QLatin1String("cs") || op == QLatin1String("id")) {
            HVC::TestServer::ServerNode *node = scenario.tree().find(path.toUtf8());
            if (!node || node->isDirectory)
                return false;
            if (op == QLatin1String("cs")) {
                node->checksums = "SHA1:"
                    + QCryptographicHash::hash(
                        scenario.tree().contentOf(path.toUtf8()), QCryptographicHash::Sha1)
                          .toHex();
                return true;
            }
            const HVC::TestServer::ServerNode *other = scenario.tree().find(arg.toUtf8());
            if (!other)
                return false;
            node->fileId = other->fileId;
            return true;
        }
        if (op == QLatin1String("rl"))
            return scenario.removeLocal(path);
        if (op == QLatin1String("rs"))
            return scenario.removeServer(path.toUtf8());
        if (op == QLatin1String("dl"))
            return scenario.mkdirLocal(path);
        if (op == QLatin1String("ml"))
            return QDir().rename(scenario.localPath(path), scenario.localPath(arg));
        if (op == QLatin1String("ms")) {
            HVC::TestServer::ServerTree &tree = scenario.tree();
            HVC::TestServer::ServerNode *node = tree.find(path.toUtf8());
            const QFileInfo target(arg);
            HVC::TestServer::ServerNode *parent =
                target.path() == QLatin1String(".") ? tree.root() : tree.find(target.path().toUtf8());
            return node && parent && tree.move(node, parent, target.fileName().toUtf8());
        }
        return false;
    }

    // A server file as this client's upload leaves it: with the checksum of its bytes.
    static bool writeServerAsUploaded(
        DiscoveryScenario &scenario, const QByteArray &path, const QByteArray &content, qint64 mtime)
    {
        HVC::TestServer::ServerNode *node = scenario.writeServer(path, content, mtime);
        if (node)
            node->checksums = "SHA1:" + QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
        return node != nullptr;
    }

    // The resume row an upload of the local file writes as it starts, naming its size, time
    // and bytes.
    static bool recordUploadStarted(DiscoveryScenario &scenario, const QString &path)
    {
        const QFileInfo info(scenario.localPath(path));
        SyncJournalDb::UploadInfo upload;
        upload.valid = true;
        upload.size = info.size();
        upload.modtime = info.lastModified().toSecsSinceEpoch();
        upload.contentChecksum = "SHA1:"
            + QCryptographicHash::hash(readFile(scenario.localPath(path)), QCryptographicHash::Sha1).toHex();
        scenario.journal().setUploadInfo(path, upload);
        return info.exists() && scenario.journal().getUploadInfo(path).valid;
    }

    // What one more run changes, one line each; empty when it ends well and changes nothing.
    static QString nextRunChanges(SyncRunRecorder &recorder)
    {
        recorder.clear();
        if (!recorder.run() || recorder.finished != QList<bool>{true})
            return QStringLiteral("the further run did not end well");
        return runChanges(recorder).join(QLatin1Char('\n'));
    }

    // Runs until a run changes nothing, at most maxRuns runs, wiping the error blacklist before
    // each when asked: the last run's changes (empty once quiet), or nothing when a run did not end.
    static std::optional<QStringList> runUntilQuiet(
        DiscoveryScenario &scenario, SyncRunRecorder &recorder, int maxRuns, bool wipeBlacklist)
    {
        QStringList lastChanges;
        for (int run = 0; run < maxRuns; ++run) {
            if (wipeBlacklist)
                scenario.journal().wipeErrorBlacklist();
            recorder.clear();
            if (!recorder.run())
                return std::nullopt;
            lastChanges = runChanges(recorder);
            if (lastChanges.isEmpty())
                break;
        }
        return lastChanges;
    }

    // "L path content" and "S path content": the file holds content on that side; "L- path"
    // and "S- path": it is not there; "LC path content": one local conflict copy of path
    // holds content; "LD path name content": one local conflict copy of the folder path holds
    // name with content, "LD- path name": it does not hold name; "T path content": the trash
    // holds it. Content "@path" is what the baseline gave path.
    bool holds(DiscoveryScenario &scenario, const QString &expectation, QString *why) const
    {
        const QStringList words = expectation.split(QLatin1Char(' '));
        const QString side = words.value(0);
        const QString path = words.value(1);
        // "@path" stands for the baseline content of path.
        const QString word = words.value(2);
        const QByteArray content =
            word.startsWith(QLatin1Char('@')) ? word.mid(1).toUtf8() + " content" : word.toUtf8();
        *why = expectation;
        if (side == QLatin1String("L"))
            return readFile(scenario.localPath(path)) == content;
        if (side == QLatin1String("L-"))
            return !QFileInfo::exists(scenario.localPath(path));
        if (side == QLatin1String("S")) {
            const auto *node = scenario.tree().find(path.toUtf8());
            return node && !node->isDirectory && scenario.tree().contentOf(path.toUtf8()) == content;
        }
        if (side == QLatin1String("S-"))
            return scenario.tree().find(path.toUtf8()) == nullptr;
        if (side == QLatin1String("T"))
            return readFile(trashFiles() + path) == content;
        if (side == QLatin1String("LD") || side == QLatin1String("LD-")) {
            const QStringList copies = folderConflictCopies(scenario, path);
            *why += QStringLiteral(" (copies: %1)").arg(copies.join(QStringLiteral(", ")));
            if (copies.size() != 1)
                return false;
            const QString inside = copies.first() + QLatin1Char('/') + words.value(2);
            if (side == QLatin1String("LD-"))
                return !QFileInfo::exists(inside);
            return readFile(inside) == words.value(3).toUtf8();
        }
        if (side == QLatin1String("LC")) {
            const QStringList copies = conflictCopies(scenario, path);
            *why += QStringLiteral(" (copies: %1)").arg(copies.join(QStringLiteral(", ")));
            return copies.size() == 1 && readFile(copies.first()) == content;
        }
        return false;
    }

    // The engine's trash: $XDG_DATA_HOME/Trash/files, this test's own.
    QTemporaryDir _dataHome;
    QString trashFiles() const { return _dataHome.path() + QStringLiteral("/Trash/files/"); }

    // The first of the expectations that does not hold, with why; empty when all hold.
    QString firstUnmet(DiscoveryScenario &scenario, const QStringList &expected) const
    {
        for (const QString &expectation : expected) {
            QString why;
            if (!holds(scenario, expectation, &why))
                return why;
        }
        return QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_dataHome.isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(_dataHome.path()));
    }

    void twoWay_data()
    {
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<QStringList>("expected");

        // The baseline: A/a.txt, A/b.txt, B/c.txt and top.txt, each holding "<path> content".
        QTest::newRow("new local file")
            << QStringList{"wl A/new.txt mine"} << QStringList{"S A/new.txt mine"};
        QTest::newRow("new server file")
            << QStringList{"ws A/theirs.txt theirs"} << QStringList{"L A/theirs.txt theirs"};
        QTest::newRow("new local folder")
            << QStringList{"dl N/sub", "wl N/sub/f.txt deep"} << QStringList{"S N/sub/f.txt deep"};
        QTest::newRow("changed locally")
            << QStringList{"wl A/a.txt edited"} << QStringList{"S A/a.txt edited"};
        QTest::newRow("changed on the server")
            << QStringList{"ws A/a.txt edited"} << QStringList{"L A/a.txt edited"};
        QTest::newRow("deleted locally")
            << QStringList{"rl A/b.txt"} << QStringList{"S- A/b.txt", "S A/a.txt @A/a.txt"};
        QTest::newRow("deleted on the server")
            << QStringList{"rs A/b.txt"} << QStringList{"L- A/b.txt", "L A/a.txt @A/a.txt"};
        QTest::newRow("folder deleted on the server")
            << QStringList{"rs B"} << QStringList{"L- B/c.txt", "L- B"};
        QTest::newRow("renamed locally")
            << QStringList{"ml top.txt moved.txt"} << QStringList{"S moved.txt @top.txt", "S- top.txt"};
        // What the server adds to a folder the user moves comes down at the new place only.
        QTest::newRow("folder moved locally, new server file in it")
            << QStringList{"ml A A2", "ws A/new.txt theirs"}
            << QStringList{"L A2/new.txt theirs", "S A2/new.txt theirs", "L- A", "S- A"};
        // The file's row is still at the old place when its removal runs; unchanged, it goes.
        QTest::newRow("folder moved locally, file deleted on the server in it")
            << QStringList{"ml A A2", "rs A/b.txt"}
            << QStringList{"L- A2/b.txt", "S- A2/b.txt", "L A2/a.txt @A/a.txt", "S A2/a.txt @A/a.txt"};
        QTest::newRow("folder moved locally, edited in it, deleted on the server") << QStringList{
            "ml A A2", "wl A2/b.txt mine", "rs A/b.txt"} << QStringList{"L A2/b.txt mine", "S A2/b.txt mine"};
        QTest::newRow("moved on the server")
            << QStringList{"ms top.txt B/top.txt"} << QStringList{"L B/top.txt @top.txt", "L- top.txt"};
        // The moved folder's old place is looked into as a deletion before the move turns up in the
        // folder the user deleted: its files must come down at the new place, not be dropped there.
        QTest::newRow("folder moved on the server into a folder deleted locally")
            << QStringList{"rl B", "ms A B/A2"}
            << QStringList{"L B/A2/a.txt @A/a.txt", "L B/A2/b.txt @A/b.txt", "S B/A2/a.txt @A/a.txt",
                   "S B/A2/b.txt @A/b.txt"};
        QTest::newRow("edited on both sides") << QStringList{"wl A/a.txt mine", "ws A/a.txt theirs"}
                                              << QStringList{"L A/a.txt theirs", "LC A/a.txt mine"};
        // A local edit of a file the server deleted exists nowhere else: it goes back up.
        QTest::newRow("edited locally, deleted on the server") << QStringList{
            "wl A/b.txt mine", "rs A/b.txt"} << QStringList{"L A/b.txt mine", "S A/b.txt mine"};
        // New local entries in a folder deleted on the server go to the trash, and the folder goes.
        QTest::newRow("new local file in a folder deleted on the server")
            << QStringList{"wl B/new.txt mine", "rs B"} << QStringList{"T new.txt mine", "L- B", "S- B"};
        QTest::newRow("new local folder in a folder deleted on the server") << QStringList{
            "dl B/N", "wl B/N/f.txt deep", "rs B"} << QStringList{"T N/f.txt deep", "L- B", "S- B"};
        // The local folder is set aside as a conflict copy with what changed in it; what the
        // server user gave up with the folder, unchanged here, does not come back in it.
        QTest::newRow("new local file in a folder the server replaced by a file")
            << QStringList{"wl B/new.txt mine", "rs B", "ws B file"}
            << QStringList{"L B file", "S B file", "LD B new.txt mine", "LD- B c.txt"};
        QTest::newRow("edited locally in a folder the server replaced by a file") << QStringList{
            "wl B/c.txt mine", "rs B", "ws B file"} << QStringList{"L B file", "S B file", "LD B c.txt mine"};
    }

    void twoWay()
    {
        QFETCH(QStringList, changes);
        QFETCH(QStringList, expected);

        QVERIFY(QDir(_dataHome.path() + QStringLiteral("/Trash")).removeRecursively());
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("A/a.txt"), QStringLiteral("A/b.txt"),
            QStringLiteral("B/c.txt"), QStringLiteral("top.txt")}));
        for (const QString &step : changes)
            QVERIFY2(apply(scenario, step), qPrintable(step));
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);

        QVERIFY(recorder.run());
        QVERIFY2(recorder.finished.last(), qPrintable(recorder.events.join(QLatin1Char('\n'))));
        const QString unmet = firstUnmet(scenario, expected);
        QVERIFY2(unmet.isEmpty(), qPrintable(unmet));

        // The next run finds both sides equal and plans nothing, not even a metadata round for
        // what the server lists beside an upload.
        const QString again = nextRunChanges(recorder);
        QVERIFY2(again.isEmpty(), qPrintable(again));
    }

    void uploadRenamedOnTheServerBeforeItsRow_data()
    {
        QTest::addColumn<bool>("unfinished");
        QTest::addColumn<bool>("resumeRow");
        QTest::addColumn<QStringList>("local");
        QTest::addColumn<QStringList>("server");
        QTest::addColumn<QStringList>("expected");
        // The run that uploaded A/up.txt was cut off before its row, with the upload's resume
        // row in the journal; then the server's user renamed it.
        QTest::newRow("after a run that never ended")
            << true << true << QStringList{"A/up.txt bytes"} << QStringList{"A/renamed.txt bytes"}
            << QStringList{"L A/renamed.txt bytes", "L- A/up.txt", "S- A/up.txt", "S A/renamed.txt bytes"};
        // Nothing in the journal says A/up.txt went up: two files of the same bytes, both kept.
        QTest::newRow("after a run that never ended, no resume row")
            << true << false << QStringList{"A/up.txt bytes"} << QStringList{"A/renamed.txt bytes"}
            << QStringList{
                   "L A/up.txt bytes", "L A/renamed.txt bytes", "S A/up.txt bytes", "S A/renamed.txt bytes"};
        // Two users made two files of the same bytes: both stay, on both sides.
        QTest::newRow("after a run that ended")
            << false << true << QStringList{"A/up.txt bytes"} << QStringList{"A/renamed.txt bytes"}
            << QStringList{
                   "L A/up.txt bytes", "L A/renamed.txt bytes", "S A/up.txt bytes", "S A/renamed.txt bytes"};
        QTest::newRow("other bytes of the same size")
            << true << true << QStringList{"A/up.txt bytes"} << QStringList{"A/renamed.txt BYTES"}
            << QStringList{
                   "L A/up.txt bytes", "L A/renamed.txt BYTES", "S A/up.txt bytes", "S A/renamed.txt BYTES"};
        QTest::newRow("another folder")
            << true << true << QStringList{"A/up.txt bytes"} << QStringList{"B/renamed.txt bytes"}
            << QStringList{
                   "L A/up.txt bytes", "L B/renamed.txt bytes", "S A/up.txt bytes", "S B/renamed.txt bytes"};
        // The local file system tells the two names apart.
        QTest::newRow("renamed in case only")
            << true << true << QStringList{"A/up.txt bytes"} << QStringList{"A/Up.txt bytes"}
            << QStringList{"L A/Up.txt bytes", "L- A/up.txt", "S- A/up.txt", "S A/Up.txt bytes"};
        // Which local file was the upload cannot be told: none is taken for it.
        QTest::newRow("two local files of those bytes")
            << true << true << QStringList{"A/up.txt bytes", "A/copy.txt bytes"}
            << QStringList{"A/renamed.txt bytes"}
            << QStringList{"L A/up.txt bytes", "L A/copy.txt bytes", "L A/renamed.txt bytes",
                   "S A/up.txt bytes", "S A/copy.txt bytes", "S A/renamed.txt bytes"};
    }

    // A new local file and a new server file with the same bytes, size and time in one folder,
    // after a run cut off before it wrote the upload's row: the server's rename of that upload
    // is taken, and the file is neither sent up again nor fetched under its new name.
    void uploadRenamedOnTheServerBeforeItsRow()
    {
        QFETCH(bool, unfinished);
        QFETCH(bool, resumeRow);
        QFETCH(QStringList, local);
        QFETCH(QStringList, server);
        QFETCH(QStringList, expected);

        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("A/a.txt"), QStringLiteral("B/c.txt")}));
        const qint64 mtime = DiscoveryScenario::defaultMtime + 100;
        for (const QString &file : local) {
            const QStringList words = file.split(QLatin1Char(' '));
            QVERIFY(scenario.writeLocal(words.at(0), words.at(1).toUtf8(), mtime));
        }
        for (const QString &file : server) {
            const QStringList words = file.split(QLatin1Char(' '));
            QVERIFY(writeServerAsUploaded(scenario, words.at(0).toUtf8(), words.at(1).toUtf8(), mtime));
        }
        if (resumeRow)
            QVERIFY(recordUploadStarted(scenario, QStringLiteral("A/up.txt")));
        scenario.journal().keyValueStoreSet(QStringLiteral("propagation_unfinished"), unfinished ? 1 : 0);
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);

        QVERIFY(recorder.run());
        QVERIFY2(recorder.finished.last(), qPrintable(recorder.events.join(QLatin1Char('\n'))));
        const QString unmet = firstUnmet(scenario, expected);
        QVERIFY2(unmet.isEmpty(), qPrintable(unmet));
        // Taken as a rename, the run transfers nothing: it is that rename alone.
        const QStringList changes = runChanges(recorder);
        const bool renamed = !expected.contains(QStringLiteral("S A/up.txt bytes"));
        QCOMPARE(changes.size() == 1 && changes.first().contains(QLatin1String("RENAME Down")), renamed);

        const QString again = nextRunChanges(recorder);
        QVERIFY2(again.isEmpty(), qPrintable(again));
    }

    // The run after the cut-off could not list the folder, so it never saw the upload, but its
    // propagation ran to its end and so ended what the cut-off allowed: the server's later
    // rename of the upload leaves it under both names, as any two files of the same bytes.
    void uploadRenamedOnTheServerAfterARunThatMissedIt()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("A/a.txt"), QStringLiteral("B/c.txt")}));
        const qint64 mtime = DiscoveryScenario::defaultMtime + 100;
        QVERIFY(scenario.writeLocal(QStringLiteral("A/up.txt"), "bytes", mtime));
        QVERIFY(writeServerAsUploaded(scenario, "A/up.txt", "bytes", mtime));
        QVERIFY(recordUploadStarted(scenario, QStringLiteral("A/up.txt")));
        scenario.journal().keyValueStoreSet(QStringLiteral("propagation_unfinished"), 1);
        scenario.server().faults().add(
            HVC::TestServer::Fault::onPath(QStringLiteral("/A/?$")).method("PROPFIND").reply(500));
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);
        QVERIFY(recorder.run());
        const SyncFileItemPtr folder = recorder.completedItem(QStringLiteral("A"));
        QVERIFY(folder && !folder->_errorString.isEmpty());

        scenario.server().faults().clear();
        QVERIFY(apply(scenario, QStringLiteral("ms A/up.txt A/renamed.txt")));
        const auto quiet = runUntilQuiet(scenario, recorder, 5, true);
        QVERIFY(quiet);
        QVERIFY2(quiet->isEmpty(), qPrintable(quiet->join(QLatin1Char('\n'))));
        const QString unmet = firstUnmet(scenario,
            {"L A/up.txt bytes", "S A/up.txt bytes", "L A/renamed.txt bytes", "S A/renamed.txt bytes"});
        QVERIFY2(unmet.isEmpty(), qPrintable(unmet));
    }

    // A run whose propagation runs to its end, failed items or not, ends the cut-off mark and
    // sets none: a server folder whose listing fails run after run does not keep it on.
    void cutOffMarkEndsWithACompleteRun_data()
    {
        QTest::addColumn<bool>("cutOffBefore");
        QTest::newRow("no cut-off before") << false;
        QTest::newRow("after a cut-off") << true;
    }

    void cutOffMarkEndsWithACompleteRun()
    {
        QFETCH(bool, cutOffBefore);
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("A/a.txt"), QStringLiteral("B/b.txt")}));
        const QString mark = QStringLiteral("propagation_unfinished");
        scenario.journal().keyValueStoreSet(mark, cutOffBefore ? 1 : 0);
        // Changed on the server, so that each run lists it.
        QVERIFY(apply(scenario, QStringLiteral("ws B/new.txt theirs")));
        scenario.server().faults().add(
            HVC::TestServer::Fault::onPath(QStringLiteral("/B/?$")).method("PROPFIND").reply(503));
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);
        for (int run = 0; run < 4; ++run) {
            recorder.clear();
            QVERIFY(recorder.run());
            const SyncFileItemPtr folder = recorder.completedItem(QStringLiteral("B"));
            QVERIFY(folder && !folder->_errorString.isEmpty());
            QCOMPARE(scenario.journal().keyValueStoreGetInt(mark, -1), 0);
        }

        // Two users then save the same bytes under two names: both stay.
        scenario.server().faults().clear();
        for (const QString &step :
            QStringList{"wl A/mine.pdf same", "ws A/theirs.pdf same", "cs A/theirs.pdf"})
            QVERIFY2(apply(scenario, step), qPrintable(step));
        const auto quiet = runUntilQuiet(scenario, recorder, 5, false);
        QVERIFY(quiet);
        QVERIFY2(quiet->isEmpty(), qPrintable(quiet->join(QLatin1Char('\n'))));
        const QString unmet = firstUnmet(scenario,
            {"L A/mine.pdf same", "S A/mine.pdf same", "L A/theirs.pdf same", "S A/theirs.pdf same"});
        QVERIFY2(unmet.isEmpty(), qPrintable(unmet));
        const QString difference = firstDifference(scenario);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // Each row leaves a new local file and a new server file of one size and time after a
    // cut-off run, without the proof that they are one file: a journal row of the cut-off step
    // relating the two, and the local bytes' checksum equal to the server's. Both files stay,
    // each name with its own bytes on both sides.
    void unprovenPairsAfterACutOff_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected");
        // The row of p.txt names the server file by its id; the server names no checksum.
        QTest::newRow("edited here, renamed and edited on the server")
            << QStringList{"wl p.txt mine", "ms p.txt q.txt", "ws q.txt them"}
            << QStringList{"L p.txt mine", "S p.txt mine", "L q.txt them", "S q.txt them"};
        QTest::newRow("the file's id given to another server file")
            << QStringList{"wl p.txt mine", "ws other.txt them", "id other.txt p.txt", "rs p.txt"}
            << QStringList{"L p.txt mine", "S p.txt mine", "L other.txt them", "S other.txt them"};
        // The deleted file's inode given to a new one of its size and time (as a rename of it
        // after an edit in place shows); the server moved the old bytes, with their checksum.
        QTest::newRow("an inode given again, the file moved on the server")
            << QStringList{"cs p.txt", "el p.txt other-content", "ml p.txt n.txt", "ms p.txt B/s.txt"}
            << QStringList{"L n.txt other-content", "S n.txt other-content", "L B/s.txt @p.txt",
                   "S B/s.txt @p.txt", "L- p.txt", "S- p.txt"};
        QTest::newRow("renamed and edited here, edited on the server")
            << QStringList{"ml p.txt q.txt", "wl q.txt mine", "ws p.txt them"}
            << QStringList{"L q.txt mine", "S q.txt mine", "L p.txt them", "S p.txt them"};
        // Two users saved the same bytes under two names: no row relates them.
        QTest::newRow("the same bytes under two new names")
            << QStringList{"wl B/mine.pdf same", "ws B/theirs.pdf same", "cs B/theirs.pdf"}
            << QStringList{
                   "L B/mine.pdf same", "S B/mine.pdf same", "L B/theirs.pdf same", "S B/theirs.pdf same"};
    }

    void unprovenPairsAfterACutOff()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("p.txt"), QStringLiteral("B/d.txt")}));
        for (const QString &step : std::as_const(steps))
            QVERIFY2(apply(scenario, step), qPrintable(step));
        scenario.journal().keyValueStoreSet(QStringLiteral("propagation_unfinished"), 1);

        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);
        const auto quiet = runUntilQuiet(scenario, recorder, 5, false);
        QVERIFY(quiet);
        QVERIFY2(quiet->isEmpty(), qPrintable(quiet->join(QLatin1Char('\n'))));
        const QString unmet = firstUnmet(scenario, expected);
        QVERIFY2(unmet.isEmpty(), qPrintable(unmet));
        const QString difference = firstDifference(scenario);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QVERIFY(conflictCopies(scenario, QStringLiteral("p.txt")).isEmpty());
    }

    // The run that uploaded A/up.txt was aborted; the server stored the file, but its answer
    // came after the abort had given up waiting for it. Then the server's user renamed the file:
    // the run after takes that rename.
    void uploadRenamedOnTheServerAfterAnAbortedRun()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("A/a.txt")}));
        QVERIFY(apply(scenario, QStringLiteral("wl A/up.txt bytes")));
        // The server stores the upload at once and answers long after the abort's wait.
        scenario.server().faults().add(
            HVC::TestServer::Fault::onPath(QStringLiteral("up\\.txt$")).method("PUT").delay(60000));
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);
        HVC::SyncEngine *const running = engine.get();
        const QMetaObject::Connection abortAtPut = connect(&scenario.server(),
            &HVC::TestServer::FileServer::requestReceived, running, [&scenario, running](quint64 sequence) {
                for (const auto &request : scenario.server().journal().entries()) {
                    if (request.sequence == sequence && request.method == "PUT")
                        QMetaObject::invokeMethod(running, &HVC::SyncEngine::abort, Qt::QueuedConnection);
                }
            });
        QVERIFY(recorder.run());
        disconnect(abortAtPut);
        QCOMPARE(recorder.finished, QList<bool>{false});
        QCOMPARE(scenario.tree().contentOf("A/up.txt"), QByteArray("bytes"));

        scenario.server().faults().clear();
        QVERIFY(apply(scenario, QStringLiteral("ms A/up.txt A/Up.txt")));
        const auto quiet = runUntilQuiet(scenario, recorder, 5, true);
        QVERIFY(quiet);
        QVERIFY2(quiet->isEmpty(), qPrintable(quiet->join(QLatin1Char('\n'))));
        const QString unmet =
            firstUnmet(scenario, {"L A/Up.txt bytes", "L- A/up.txt", "S- A/up.txt", "S A/Up.txt bytes"});
        QVERIFY2(unmet.isEmpty(), qPrintable(unmet));
    }

    // The killed run had moved A/up.txt on the server to where the local user had moved it, or
    // had carried out the server's rename here, and ended before the row; then the server's user
    // renamed it again. It stands under the server's last name alone.
    // A local move, the assembly of a chunked upload or a whole-file upload that the server did
    // while the connection broke before its answer came: Qt sends the request again, and the run
    // ends with it done, no error and nothing left for another run.
    void moveWhoseAnswerWasLost_data()
    {
        QTest::addColumn<QString>("move");
        // The request whose answer is lost.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("file") << "ml A/up.txt A/moved.txt" << QByteArray("MOVE")
                              << QStringList{"L A/moved.txt @A/up.txt", "L- A/up.txt",
                                     "S A/moved.txt @A/up.txt", "S- A/up.txt"};
        QTest::newRow("folder") << "ml A B" << QByteArray("MOVE")
                                << QStringList{
                                       "L B/up.txt @A/up.txt", "L- A", "S B/up.txt @A/up.txt", "S- A"};
        QTest::newRow("new file uploaded in chunks") << "wl A/new.txt mine" << QByteArray("MOVE")
                                                     << QStringList{"S A/new.txt mine", "L A/new.txt mine"};
        QTest::newRow("new version uploaded in chunks")
            << "wl A/up.txt mine" << QByteArray("MOVE") << QStringList{"S A/up.txt mine", "L A/up.txt mine"};
        QTest::newRow("new file uploaded whole") << "wl A/new.txt mine" << QByteArray("PUT")
                                                 << QStringList{"S A/new.txt mine", "L A/new.txt mine"};
        QTest::newRow("new version uploaded whole")
            << "wl A/up.txt mine" << QByteArray("PUT") << QStringList{"S A/up.txt mine", "L A/up.txt mine"};
    }

    void moveWhoseAnswerWasLost()
    {
        QFETCH(QString, move);
        QFETCH(QByteArray, method);
        QFETCH(QStringList, expected);
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("A/up.txt"), QStringLiteral("A/a.txt")}));
        QVERIFY(apply(scenario, move));
        scenario.server().faults().add(HVC::TestServer::Fault::onAny().method(method).once().doneThenClose());
        SyncOptions options;
        if (move.startsWith(QLatin1String("wl")) && method == "MOVE") {
            scenario.account()->setCapabilities(
                CapabilitiesBuilder().set(QStringLiteral("dav/chunking"), QStringLiteral("1.0")).map());
            options._initialChunkSize = 2;
            options._targetChunkUploadDuration = std::chrono::milliseconds(0);
            options.setMinChunkSize(1);
            options.verifyChunkSizes();
        }

        auto engine = scenario.makeEngine(options);
        SyncRunRecorder recorder(*engine);
        QVERIFY(recorder.run());
        QCOMPARE(scenario.server().journal().count(method), 2);
        for (const SyncFileItemPtr &item : std::as_const(recorder.completed))
            QVERIFY2(
                !item->hasErrorStatus(), qPrintable(item->_file + QLatin1Char(' ') + item->_errorString));
        const QString unmet = firstUnmet(scenario, expected);
        QVERIFY2(unmet.isEmpty(), qPrintable(unmet));
        const QString next = nextRunChanges(recorder);
        QVERIFY2(next.isEmpty(), qPrintable(next));
    }

    // Between discovery and the upload another device stores its version of the file on the
    // server, of the upload's size and time and without a checksum: the upload's 412 stays a
    // refusal, and the next run sets the local bytes aside as a conflict copy where they differ,
    // or takes the file as synced where they are the same.
    void refusedUploadAgainstAnotherVersion_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("theirs");
        QTest::addColumn<QStringList>("expected");
        // The local edit is always "mine0123456789".
        QTest::newRow("a changed file, other bytes")
            << QStringLiteral("A/up.txt") << QByteArray("them0123456789")
            << QStringList{
                   "L A/up.txt them0123456789", "S A/up.txt them0123456789", "LC A/up.txt mine0123456789"};
        QTest::newRow("a new file, other bytes")
            << QStringLiteral("A/new.txt") << QByteArray("them0123456789")
            << QStringList{
                   "L A/new.txt them0123456789", "S A/new.txt them0123456789", "LC A/new.txt mine0123456789"};
        QTest::newRow("a changed file, the same bytes")
            << QStringLiteral("A/up.txt") << QByteArray("mine0123456789")
            << QStringList{"L A/up.txt mine0123456789", "S A/up.txt mine0123456789"};
        QTest::newRow("a new file, the same bytes")
            << QStringLiteral("A/new.txt") << QByteArray("mine0123456789")
            << QStringList{"L A/new.txt mine0123456789", "S A/new.txt mine0123456789"};
    }
    void refusedUploadAgainstAnotherVersion()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, theirs);
        QFETCH(QStringList, expected);
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("A/up.txt"), QStringLiteral("A/a.txt")}));
        QVERIFY(apply(scenario, QStringLiteral("wl ") + path + QStringLiteral(" mine0123456789")));
        const qint64 mtime = QFileInfo(scenario.localPath(path)).lastModified().toSecsSinceEpoch();
        auto engine = scenario.makeEngine();
        bool stored = false;
        connect(engine.get(), &SyncEngine::aboutToPropagate, this, [&](SyncFileItemVector &) {
            if (!stored)
                stored = scenario.writeServer(path.toUtf8(), theirs, mtime) != nullptr;
        });
        SyncRunRecorder recorder(*engine);
        QVERIFY(recorder.run());
        QVERIFY(stored);
        const auto refused = std::find_if(recorder.completed.cbegin(), recorder.completed.cend(),
            [&path](const SyncFileItemPtr &item) { return item->_file == path; });
        QVERIFY(refused != recorder.completed.cend());
        QVERIFY2((*refused)->hasErrorStatus(), qPrintable((*refused)->_errorString));
        QCOMPARE(scenario.server().journal().count("PUT"), 1);
        QVERIFY(scenario.tree().find(path.toUtf8())->checksums.isEmpty());

        const auto last = runUntilQuiet(scenario, recorder, 4, true);
        QVERIFY(last.has_value());
        QVERIFY2(last->isEmpty(), qPrintable(last->join(QLatin1Char('\n'))));
        const QString unmet = firstUnmet(scenario, expected);
        QVERIFY2(unmet.isEmpty(), qPrintable(unmet));
        QCOMPARE(conflictCopies(scenario, path).size(), expected.size() - 2);
    }

    void movedOnBothSidesBeforeItsRow_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("a local move") << QStringList{"ml A/up.txt A/moved.txt", "ms A/up.txt A/moved.txt"};
        QTest::newRow("a server move") << QStringList{"ms A/up.txt A/moved.txt", "ml A/up.txt A/moved.txt"};
    }

    void movedOnBothSidesBeforeItsRow()
    {
        QFETCH(QStringList, steps);
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("A/up.txt"), QStringLiteral("A/a.txt")}));
        QVERIFY(apply(scenario, QStringLiteral("cs A/up.txt")));
        for (const QString &step : std::as_const(steps))
            QVERIFY2(apply(scenario, step), qPrintable(step));
        scenario.journal().keyValueStoreSet(QStringLiteral("propagation_unfinished"), 1);
        QVERIFY(apply(scenario, QStringLiteral("ms A/moved.txt A/Moved.txt")));

        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);
        const auto quiet = runUntilQuiet(scenario, recorder, 5, false);
        QVERIFY(quiet);
        QVERIFY2(quiet->isEmpty(), qPrintable(quiet->join(QLatin1Char('\n'))));
        const QString unmet = firstUnmet(scenario,
            {"L A/Moved.txt @A/up.txt", "L- A/moved.txt", "L- A/up.txt", "S A/Moved.txt @A/up.txt",
                "S- A/moved.txt", "S- A/up.txt"});
        QVERIFY2(unmet.isEmpty(), qPrintable(unmet));
    }

    void downloadCutOffBeforeItsRow_data()
    {
        QTest::addColumn<bool>("failedRunBetween");
        QTest::addColumn<QStringList>("afterwards");
        QTest::addColumn<QStringList>("expected");
        // The killed run downloaded the server's edit of a.txt, "new", over the local file and
        // ended before its row; then a user renamed the file. It ends under the new name alone.
        QTest::newRow("renamed on the server in case only")
            << false << QStringList{"ms a.txt A.txt"}
            << QStringList{"L A.txt new", "L- a.txt", "S A.txt new", "S- a.txt"};
        QTest::newRow("moved on the server")
            << false << QStringList{"ms a.txt B/c.txt"}
            << QStringList{"L B/c.txt new", "L- a.txt", "S B/c.txt new", "S- a.txt"};
        QTest::newRow("renamed here") << false << QStringList{"ml a.txt b.txt"}
                                      << QStringList{"L b.txt new", "L- a.txt", "S b.txt new", "S- a.txt"};
        QTest::newRow("moved here") << false << QStringList{"ml a.txt B/c.txt"}
                                    << QStringList{"L B/c.txt new", "L- a.txt", "S B/c.txt new", "S- a.txt"};
        // The run after the kill could not list the server's root, so it never propagated.
        QTest::newRow("renamed on the server after a failed run")
            << true << QStringList{"ms a.txt A.txt"}
            << QStringList{"L A.txt new", "L- a.txt", "S A.txt new", "S- a.txt"};
        // Edited again on the server after the rename: two versions, both kept.
        QTest::newRow("renamed and edited on the server")
            << false << QStringList{"ms a.txt A.txt", "ws A.txt newer"}
            << QStringList{"L a.txt new", "S a.txt new", "L A.txt newer", "S A.txt newer"};
        // Edited here after the rename: not the download any more, both kept.
        QTest::newRow("renamed here and edited")
            << false << QStringList{"ml a.txt b.txt", "wl b.txt mine"}
            << QStringList{"L b.txt mine", "S b.txt mine", "L a.txt new", "S a.txt new"};
    }

    // A run was killed after a download had replaced the local file and before its row was
    // written; a user then renamed the file on one side. The journal's row of the old place
    // names the server's file by its id, and the local bytes have the server's checksum: the
    // file is renamed on the other side, not sent across under both names, and no conflict copy
    // of the same bytes is made.
    void downloadCutOffBeforeItsRow()
    {
        QFETCH(bool, failedRunBetween);
        QFETCH(QStringList, afterwards);
        QFETCH(QStringList, expected);

        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("a.txt"), QStringLiteral("B/d.txt")}));
        QVERIFY(apply(scenario, QStringLiteral("ws a.txt new")));
        QVERIFY(apply(scenario, QStringLiteral("cs a.txt")));
        // The download's temporary file, moved over the local file: a new inode.
        QVERIFY(apply(scenario, QStringLiteral("wl .a.txt.~2f9a new")));
        QCOMPARE(::rename(QFile::encodeName(scenario.localPath(QStringLiteral(".a.txt.~2f9a"))).constData(),
                     QFile::encodeName(scenario.localPath(QStringLiteral("a.txt"))).constData()),
            0);
        scenario.journal().keyValueStoreSet(QStringLiteral("propagation_unfinished"), 1);
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);
        if (failedRunBetween) {
            scenario.server().faults().add(
                HVC::TestServer::Fault::onPath(QStringLiteral("/alice/?$")).method("PROPFIND").reply(500));
            QVERIFY(recorder.run());
            QCOMPARE(recorder.finished, QList<bool>{false});
            scenario.server().faults().clear();
        }
        for (const QString &step : std::as_const(afterwards))
            QVERIFY2(apply(scenario, step), qPrintable(step));

        const auto quiet = runUntilQuiet(scenario, recorder, 5, true);
        QVERIFY(quiet);
        QVERIFY2(quiet->isEmpty(), qPrintable(quiet->join(QLatin1Char('\n'))));
        const QString unmet = firstUnmet(scenario, expected);
        QVERIFY2(unmet.isEmpty(), qPrintable(unmet));
        for (const QString &file : {QStringLiteral("a.txt"), QStringLiteral("A.txt"), QStringLiteral("b.txt"),
                 QStringLiteral("B/c.txt")})
            QVERIFY2(conflictCopies(scenario, file).isEmpty(), qPrintable(file));
    }

    // A local rename the killed run did, whose row never came: the file on both sides under the
    // new name, without rows, is settled by its bytes.
    void localRenameCutOffBeforeItsRow()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("a.txt")}));
        QVERIFY(apply(scenario, QStringLiteral("ms a.txt A.txt")));
        QVERIFY(scenario.moveLocal(QStringLiteral("a.txt"), QStringLiteral("A.txt")));
        scenario.journal().keyValueStoreSet(QStringLiteral("propagation_unfinished"), 1);
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);
        const auto quiet = runUntilQuiet(scenario, recorder, 5, false);
        QVERIFY(quiet);
        QVERIFY2(quiet->isEmpty(), qPrintable(quiet->join(QLatin1Char('\n'))));
        const QString unmet =
            firstUnmet(scenario, {"L A.txt @a.txt", "L- a.txt", "S A.txt @a.txt", "S- a.txt"});
        QVERIFY2(unmet.isEmpty(), qPrintable(unmet));
        QVERIFY(conflictCopies(scenario, QStringLiteral("A.txt")).isEmpty());
    }

    void withoutATrash_data()
    {
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("new local file in a folder deleted on the server") << QStringList{
            "wl B/new.txt mine", "rs B"} << QStringList{"L B/new.txt mine", "S B/new.txt mine", "L- B/c.txt"};
        QTest::newRow("new local folder in a folder deleted on the server") << QStringList{"dl B/N",
            "wl B/N/f.txt deep", "rs B"} << QStringList{"L B/N/f.txt deep", "S B/N/f.txt deep", "L- B/c.txt"};
    }

    // Where the trash cannot take a new entry of a folder the server deleted, the entry is kept
    // and the folder comes back on the server with it, as it would for an edit there; the run
    // does not fail at every attempt.
    void withoutATrash()
    {
        QFETCH(QStringList, changes);
        QFETCH(QStringList, expected);

        QVERIFY(QDir(_dataHome.path() + QStringLiteral("/Trash")).removeRecursively());
        QVERIFY(writeFile(_dataHome.path() + QStringLiteral("/Trash"), "a file where the trash should be"));
        const auto removeBlocker =
            qScopeGuard([this] { QFile::remove(_dataHome.path() + QStringLiteral("/Trash")); });
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("A/a.txt"), QStringLiteral("B/c.txt")}));
        for (const QString &step : changes)
            QVERIFY2(apply(scenario, step), qPrintable(step));
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);

        QVERIFY(recorder.run());
        const auto said = std::any_of(
            recorder.completed.cbegin(), recorder.completed.cend(), [](const SyncFileItemPtr &item) {
                return item->_errorString.contains(QStringLiteral("the trash could not take"));
            });
        QVERIFY2(said, qPrintable(runChanges(recorder).join(QLatin1Char('\n'))));
        recorder.clear();
        QVERIFY(recorder.run());
        QVERIFY2(recorder.finished.last(), qPrintable(recorder.events.join(QLatin1Char('\n'))));
        const QString unmet = firstUnmet(scenario, expected);
        QVERIFY2(unmet.isEmpty(), qPrintable(unmet));
    }

    void partialDownloadsInAFolderTheServerDropped_data()
    {
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<QStringList>("expected");
        // The folder whose conflict copy holds what the user put there; the trash when empty.
        QTest::addColumn<QString>("setAside");
        QTest::newRow("deleted on the server")
            << QStringList{"rs B"} << QStringList{"T N/mine.txt mine", "L- B", "S- B"} << QString();
        QTest::newRow("its parent replaced by a file on the server")
            << QStringList{"rs B", "ws B file"} << QStringList{"L B file", "S B file", "LD B N/mine.txt mine"}
            << "B";
        // Without a row, the folder meets the server's file as new on both sides.
        QTest::newRow("a file of its name new on the server")
            << QStringList{"ws B/N file"} << QStringList{"L B/N file", "S B/N file", "LD B/N mine.txt mine"}
            << "B/N";
    }

    // A run cut off while downloading into a folder it had just made leaves that folder without
    // a row, holding the temporaries of its downloads. Deleted on the server later, the folder
    // goes to the trash with what the user put there, without the temporaries; set aside as a
    // conflict copy for a file of the server, it goes without them too.
    void partialDownloadsInAFolderTheServerDropped()
    {
        QFETCH(QStringList, changes);
        QFETCH(QStringList, expected);
        QFETCH(QString, setAside);

        QVERIFY(QDir(_dataHome.path() + QStringLiteral("/Trash")).removeRecursively());
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("A/a.txt"), QStringLiteral("B/c.txt")}));
        QVERIFY(scenario.mkdirLocal(QStringLiteral("B/N")));
        QVERIFY(scenario.writeLocal(QStringLiteral("B/N/.d.txt.~e32e200"), QByteArray()));
        QVERIFY(scenario.writeLocal(QStringLiteral("B/N/.e.txt.~5860bec6"), "partial"));
        QVERIFY(scenario.writeLocal(QStringLiteral("B/N/mine.txt"), "mine"));
        for (const QString &step : changes)
            QVERIFY2(apply(scenario, step), qPrintable(step));
        auto engine = scenario.makeEngine();
        engine->excludedFiles().addExcludeFilePath(SyncClient::systemExcludeFile());
        engine->excludedFiles().reloadExcludeFiles();
        SyncRunRecorder recorder(*engine);

        QVERIFY(recorder.run());
        QVERIFY2(recorder.finished.last(), qPrintable(recorder.events.join(QLatin1Char('\n'))));
        const QString unmet = firstUnmet(scenario, expected << QStringLiteral("S A/a.txt @A/a.txt"));
        QVERIFY2(unmet.isEmpty(), qPrintable(unmet));
        QString kept = trashFiles() + QStringLiteral("N");
        if (!setAside.isEmpty()) {
            const QStringList copies = folderConflictCopies(scenario, setAside);
            QCOMPARE(copies.size(), 1);
            kept = copies.first() + (setAside == QLatin1String("B") ? QStringLiteral("/N") : QString());
        }
        QCOMPARE(QDir(kept).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("mine.txt")});
    }

    void moveCutShort_data()
    {
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<QString>("cutAt");
        QTest::addColumn<bool>("abort");
        QTest::addColumn<QStringList>("expected");

        // The baseline: A/a.txt and A/S/doc.txt, each holding "<path> content". The download of
        // the server's edit is cut: the run is aborted when it is asked for, or it fails. The
        // folders have moved by then, the rows of their contents have not.
        const QStringList deepEdit{
            "S B/S/doc.txt theirs", "L B/S/doc.txt theirs", "S B/a.txt @A/a.txt", "S- A"};
        QTest::newRow("moved locally, edited on the server in a sub-folder, aborted")
            << QStringList{"ml A B", "ws A/S/doc.txt theirs"} << "B/S/doc\\.txt$" << true << deepEdit;
        QTest::newRow("moved locally, edited on the server in a sub-folder, download fails")
            << QStringList{"ml A B", "ws A/S/doc.txt theirs"} << "B/S/doc\\.txt$" << false << deepEdit;
        QTest::newRow("moved locally, edited on the server at the top, aborted")
            << QStringList{"ml A B", "ws A/a.txt theirs"} << "B/a\\.txt$" << true
            << QStringList{"S B/a.txt theirs", "L B/a.txt theirs", "S B/S/doc.txt @A/S/doc.txt", "S- A"};
        QTest::newRow("moved on the server, edited there in a sub-folder, aborted")
            << QStringList{"ms A B", "ws B/S/doc.txt theirs"} << "B/S/doc\\.txt$" << true
            << QStringList{"S B/S/doc.txt theirs", "L B/S/doc.txt theirs", "L B/a.txt @A/a.txt", "L- A"};
    }

    // A run that ends after a folder's move but before the rows of its contents moved leaves
    // the folders to be listed again: the next run must not take a file the server changed
    // there for a new local one and overwrite the change with the old content.
    void moveCutShort()
    {
        QFETCH(QStringList, changes);
        QFETCH(QString, cutAt);
        QFETCH(bool, abort);
        QFETCH(QStringList, expected);

        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("A/a.txt"), QStringLiteral("A/S/doc.txt")}));
        for (const QString &step : changes)
            QVERIFY2(apply(scenario, step), qPrintable(step));
        auto fault = HVC::TestServer::Fault::onPath(cutAt).method("GET").once();
        scenario.server().faults().add(abort ? fault.neverAnswer() : fault.reply(500));
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);

        engine->startSync();
        QTRY_VERIFY_WITH_TIMEOUT(scenario.server().journal().count("GET", cutAt) == 1, 30000);
        if (abort)
            engine->abort();
        QVERIFY(recorder.waitForFinished(0));
        QCOMPARE(recorder.finished, QList<bool>{false});

        // The failed download is retried at once, not after its blacklist time.
        scenario.server().faults().clear();
        scenario.journal().wipeErrorBlacklist();
        recorder.clear();
        QVERIFY(recorder.run());
        QVERIFY2(recorder.finished.last(), qPrintable(recorder.events.join(QLatin1Char('\n'))));
        const QString unmet = firstUnmet(scenario, expected);
        QVERIFY2(unmet.isEmpty(), qPrintable(unmet));
    }

    void folderMovedWithDeletionInside_data()
    {
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QString>("move");
        QTest::newRow("a sub-folder, moved on the server") << "A/S"
                                                           << "ms";
        QTest::newRow("a file, moved on the server") << "A/a.txt"
                                                     << "ms";
        QTest::newRow("a sub-folder, moved here") << "A/S"
                                                  << "ml";
        QTest::newRow("a file, moved here") << "A/a.txt"
                                            << "ml";
    }

    // The server deletes an entry in a folder and one side moves the folder. Moved on the
    // server, the local move takes the rows below it to the new place before the removal runs;
    // moved here, they are still at the old place. Either way the removal goes through and drops
    // them, or the next runs carry a row for what is on neither side, or upload the entry again.
    void folderMovedWithDeletionInside()
    {
        QFETCH(QString, removed);
        QFETCH(QString, move);

        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline(
            {QStringLiteral("A/a.txt"), QStringLiteral("A/S/x.txt"), QStringLiteral("A/S/y.txt")}));
        QVERIFY(apply(scenario, QStringLiteral("rs ") + removed));
        QVERIFY(apply(scenario, move + QStringLiteral(" A B")));
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);

        QVERIFY(recorder.run());
        QVERIFY2(recorder.finished.last(), qPrintable(recorder.events.join(QLatin1Char('\n'))));
        const QString moved = QStringLiteral("B") + removed.mid(1);
        QVERIFY(!QFileInfo::exists(scenario.localPath(moved)));
        QVERIFY(scenario.tree().find(moved.toUtf8()) == nullptr);
        QVERIFY(scenario.tree().find("B/S/x.txt") || removed == QLatin1String("A/S"));
        QStringList rows;
        QVERIFY(scenario.journal().getFilesBelowPath(QByteArray(),
            [&rows](const SyncJournalFileRecord &record) { rows << QString::fromUtf8(record._path); }));
        for (const QString &row : std::as_const(rows)) {
            QVERIFY2(!row.startsWith(QLatin1String("A")), qPrintable(row));
            QVERIFY2(row != moved && !row.startsWith(moved + QLatin1Char('/')), qPrintable(row));
        }

        const QString again = nextRunChanges(recorder);
        QVERIFY2(again.isEmpty(), qPrintable(again));
    }

    // A file moved out of a folder that is moved too: its MOVE names the source at the folder's
    // new place and reaches the server before the folder's own MOVE, so it is not found. The
    // file's row must follow the folder, or the next run uploads the file as new and leaves the
    // original on the server, in a folder whose ETag says nothing changed.
    void fileMovedOutOfAMovedFolder()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline(
            {QStringLiteral("A/a.txt"), QStringLiteral("A/b.txt"), QStringLiteral("B/keep.txt")}));
        // The server's edit in B has B listed, and its jobs start ahead of the folder's move.
        for (const char *step : {"ml A/a.txt B/moved.txt", "ml A C", "ws B/keep.txt theirs"})
            QVERIFY2(apply(scenario, QLatin1String(step)), step);
        const qint64 fileId = scenario.tree().find("A/a.txt")->fileId;
        scenario.server().faults().add(
            HVC::TestServer::Fault::onPath(QStringLiteral("/A$")).method("MOVE").delay(500).once());
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);

        const auto quiet = runUntilQuiet(scenario, recorder, 5, true);
        QVERIFY(quiet);
        const QStringList &lastChanges = *quiet;
        QVERIFY2(lastChanges.isEmpty(), qPrintable(lastChanges.join(QLatin1Char('\n'))));
        const QStringList expected{"S B/moved.txt @A/a.txt", "L B/moved.txt @A/a.txt", "L B/keep.txt theirs",
            "S- C/a.txt", "L- C/a.txt", "S C/b.txt @A/b.txt", "L C/b.txt @A/b.txt", "S- A"};
        const QString unmet = firstUnmet(scenario, expected);
        QVERIFY2(unmet.isEmpty(), qPrintable(unmet));
        // Moved on the server, not uploaded a second time.
        QCOMPARE(scenario.tree().find("B/moved.txt")->fileId, fileId);
    }

    void folderMovedBelowAnUnrecordedFolder_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        // The new name listed after the old one, and before it.
        QTest::newRow("to a later name") << "P/A"
                                         << "P/B";
        QTest::newRow("to an earlier name") << "P/B"
                                            << "P/A";
    }

    // A run that ended before it wrote a folder's row leaves the rows of what it synced below it.
    // Moved locally while the server user deletes something in it, the folder's old place is
    // taken for new on the server (its row is not trusted) while its move is still found by its
    // inode: what the move carries must not be deleted on the server at the old place, or the
    // next run deletes it here as removed on the server; nor is the folder made again here at
    // the old place, where it would come back empty on both sides.
    void folderMovedBelowAnUnrecordedFolder()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);

        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        const QStringList names{"a.txt", "b.txt", "gone.txt"};
        QStringList paths;
        for (const QString &name : names)
            paths << from + QLatin1Char('/') + name;
        QVERIFY(scenario.baseline(paths));
        QVERIFY(scenario.journal().deleteFileRecord(QStringLiteral("P")));
        for (const QString &step :
            {QStringLiteral("ml %1 %2").arg(from, to), QStringLiteral("rs %1/gone.txt").arg(from)})
            QVERIFY2(apply(scenario, step), qPrintable(step));
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);

        const auto quiet = runUntilQuiet(scenario, recorder, 5, false);
        QVERIFY(quiet);
        const QStringList &lastChanges = *quiet;
        QVERIFY2(lastChanges.isEmpty(), qPrintable(lastChanges.join(QLatin1Char('\n'))));
        QStringList expected{QStringLiteral("L- ") + from, QStringLiteral("S- ") + from};
        for (const QString &name : {QStringLiteral("a.txt"), QStringLiteral("b.txt")}) {
            const QString content = QStringLiteral("@%1/%2").arg(from, name);
            expected << QStringLiteral("L %1/%2 %3").arg(to, name, content)
                     << QStringLiteral("S %1/%2 %3").arg(to, name, content);
        }
        const QString unmet = firstUnmet(scenario, expected);
        QVERIFY2(unmet.isEmpty(), qPrintable(unmet));
        // The server's deletion may come back as an upload, but both sides agree.
        const QString gone = to + QStringLiteral("/gone.txt");
        QCOMPARE(QFileInfo::exists(scenario.localPath(gone)), scenario.tree().find(gone.toUtf8()) != nullptr);
    }

    // The server moves a folder and the run that brings the move here fails inside it. Until the
    // folder's row is written at the new place, the rows moved and written below it stood under
    // no folder row and went as unreachable, so a file the user then moved out of the folder
    // was taken for new here and came down again at its old place.
    void folderMovedOnTheServerRunEndsInside()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("P/a.txt"), QStringLiteral("P/b.txt")}));
        for (const char *step : {"ms P Q", "wl P/new.txt mine"})
            QVERIFY2(apply(scenario, QLatin1String(step)), step);
        scenario.server().faults().add(
            HVC::TestServer::Fault::onPath(QStringLiteral("/Q/new\\.txt$")).method("PUT").once().reply(423));
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);
        QVERIFY(recorder.run());
        QVERIFY(QFileInfo::exists(scenario.localPath(QStringLiteral("Q/a.txt"))));
        SyncJournalFileRecord record;
        QVERIFY(scenario.journal().getFileRecord(QStringLiteral("Q/a.txt"), &record));
        QVERIFY(record.isValid());

        QVERIFY(apply(scenario, QStringLiteral("ml Q/a.txt a.txt")));
        const auto quiet = runUntilQuiet(scenario, recorder, 5, true);
        QVERIFY(quiet);
        const QStringList &lastChanges = *quiet;
        QVERIFY2(lastChanges.isEmpty(), qPrintable(lastChanges.join(QLatin1Char('\n'))));
        const QStringList expected{"L a.txt @P/a.txt", "S a.txt @P/a.txt", "L- Q/a.txt", "S- Q/a.txt",
            "L Q/b.txt @P/b.txt", "S Q/b.txt @P/b.txt", "L Q/new.txt mine", "S Q/new.txt mine", "L- P",
            "S- P"};
        const QString unmet = firstUnmet(scenario, expected);
        QVERIFY2(unmet.isEmpty(), qPrintable(unmet));
    }

    void rowsOfAnUnfinishedFolderGoWithIt_data()
    {
        QTest::addColumn<bool>("folderRowsLeft");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("rowsBelow");
        // The user gave up the synced folder for a file, and the file replaces it on the server.
        QTest::newRow("folders recorded as unfinished")
            << true << QStringList{"L P mine", "S P mine", "S- P/D"} << QStringList();
        // As a run that moved or replaced the folders and ended early leaves them: P is new on both
        // sides, and the local file becomes a conflict copy of the server's folder.
        QTest::newRow("no rows for the folders")
            << false << QStringList{"L P/c.txt theirs", "S P/c.txt theirs", "S- P/D"}
            << QStringList{"P/c.txt"};
    }

    // A folder on both sides that the first run could not finish (a download in it failed) has
    // rows for what it synced inside. Gone on the server while the folder above it is replaced
    // locally by a file, it is never listed again: its rows must go all the same, or they stand
    // for good for what is on neither side.
    void rowsOfAnUnfinishedFolderGoWithIt()
    {
        QFETCH(bool, folderRowsLeft);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, rowsBelow);
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.writeLocal(QStringLiteral("P/D/a.txt"), "same"));
        QVERIFY(scenario.writeServer("P/D/a.txt", "same"));
        QVERIFY(scenario.writeServer("P/D/b.txt", "theirs"));
        QVERIFY(scenario.writeServer("P/c.txt", "theirs"));
        scenario.server().faults().add(
            HVC::TestServer::Fault::onPath(QStringLiteral("D/b\\.txt$")).method("GET").reply(500));
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);
        QVERIFY(recorder.run());
        SyncJournalFileRecord record;
        QVERIFY(scenario.journal().getFileRecord(QByteArray("P/D/a.txt"), &record));
        QVERIFY(record.isValid());
        QVERIFY(scenario.journal().getFileRecord(QByteArray("P/D"), &record));
        QVERIFY(record.isValid());
        if (!folderRowsLeft) {
            QVERIFY(scenario.journal().deleteFileRecord(QStringLiteral("P/D")));
            QVERIFY(scenario.journal().deleteFileRecord(QStringLiteral("P")));
        }

        scenario.server().faults().clear();
        QVERIFY(scenario.removeLocal(QStringLiteral("P")));
        QVERIFY(scenario.writeLocal(QStringLiteral("P"), "mine"));
        QVERIFY(scenario.removeServer("P/D"));
        QVERIFY(runUntilQuiet(scenario, recorder, 5, true));
        QVERIFY2(recorder.finished.last(), qPrintable(recorder.events.join(QLatin1Char('\n'))));
        const QString unmet = firstUnmet(scenario, expected);
        QVERIFY2(unmet.isEmpty(), qPrintable(unmet));
        QStringList rows;
        QVERIFY(
            scenario.journal().getFilesBelowPath(QByteArray("P"), [&rows](const SyncJournalFileRecord &row) {
                if (row._path != "P")
                    rows << QString::fromUtf8(row._path);
            }));
        QCOMPARE(rows, rowsBelow);
    }

    void filesOfAnUnfinishedFolderKeepTheirBase_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("edited on the server")
            << "ws A/mine.txt edited" << QStringList{"L A/mine.txt edited", "L A/theirs.txt theirs"};
        QTest::newRow("folder deleted on the server") << "rs A" << QStringList{"L- A", "S- A"};
    }

    // A folder on both sides that the journal does not know yet: the first run uploads a file in
    // it and fails on another. What the server user then does to the uploaded file is a change
    // of a synced file, not a conflict of two new ones.
    void filesOfAnUnfinishedFolderKeepTheirBase()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, expected);

        QVERIFY(QDir(_dataHome.path() + QStringLiteral("/Trash")).removeRecursively());
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.mkdirLocal(QStringLiteral("A")));
        QVERIFY(scenario.writeLocal(QStringLiteral("A/mine.txt"), "mine"));
        QVERIFY(scenario.writeServer("A/theirs.txt", "theirs"));
        scenario.server().faults().add(
            HVC::TestServer::Fault::onPath(QStringLiteral("A/theirs\\.txt$")).method("GET").reply(500));
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);
        QVERIFY(recorder.run());
        QCOMPARE(recorder.finished, QList<bool>{false});
        QVERIFY(scenario.tree().find("A/mine.txt"));

        scenario.server().faults().clear();
        QVERIFY2(apply(scenario, change), qPrintable(change));
        const auto quiet = runUntilQuiet(scenario, recorder, 5, true);
        QVERIFY(quiet);
        const QStringList &lastChanges = *quiet;
        QVERIFY2(lastChanges.isEmpty(), qPrintable(lastChanges.join(QLatin1Char('\n'))));
        const QString unmet = firstUnmet(scenario, expected);
        QVERIFY2(unmet.isEmpty(), qPrintable(unmet));
        if (QFileInfo::exists(scenario.localPath(QStringLiteral("A"))))
            QCOMPARE(conflictCopies(scenario, QStringLiteral("A/mine.txt")), QStringList());
    }

    void fileReplacedByAFolderInAMovedFolder_data()
    {
        QTest::addColumn<bool>("edited");
        QTest::newRow("unchanged here") << false;
        QTest::newRow("edited here") << true;
    }

    // A file the server replaced by a folder goes for that folder when it is unchanged here, also
    // in a folder moved locally in the same run, whose rows are still at the old place: no
    // conflict copy stands for a version no user kept. Edited here, it is kept as a conflict copy.
    void fileReplacedByAFolderInAMovedFolder()
    {
        QFETCH(bool, edited);

        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("B/a.txt"), QStringLiteral("B/x.txt")}));
        QStringList changes{"ml B C", "rs B/a.txt", "ws B/a.txt/e.txt theirs"};
        if (edited)
            changes.prepend(QStringLiteral("wl B/a.txt mine"));
        for (const QString &step : std::as_const(changes))
            QVERIFY2(apply(scenario, step), qPrintable(step));
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);

        const auto quiet = runUntilQuiet(scenario, recorder, 5, false);
        QVERIFY(quiet);
        const QStringList &lastChanges = *quiet;
        QVERIFY2(lastChanges.isEmpty(), qPrintable(lastChanges.join(QLatin1Char('\n'))));
        const QString unmet = firstUnmet(scenario,
            {"L C/a.txt/e.txt theirs", "S C/a.txt/e.txt theirs", "L C/x.txt @B/x.txt", "S- B", "L- B"});
        QVERIFY2(unmet.isEmpty(), qPrintable(unmet));
        const QStringList copies = conflictCopies(scenario, QStringLiteral("C/a.txt"));
        if (edited) {
            QCOMPARE(copies.size(), 1);
            QCOMPARE(readFile(copies.first()), QByteArray("mine"));
        } else {
            QCOMPARE(copies, QStringList());
        }
    }

    // A run cut off after an upload left its resume record and no journal row; the user then
    // turned the file into a folder. The server's file is that upload, but the folder is no
    // later change of it to upload: the two conflict, and the runs come to rest with both kept.
    void folderWhereAnUnrecordedUploadWas()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        HVC::TestServer::ServerNode *uploaded = scenario.writeServer("doc", "uploaded");
        QVERIFY(uploaded);
        const QByteArray checksum =
            "SHA1:" + QCryptographicHash::hash("uploaded", QCryptographicHash::Sha1).toHex();
        uploaded->checksums = checksum;
        QVERIFY(scenario.mkdirLocal(QStringLiteral("doc")));
        QVERIFY(scenario.writeLocal(QStringLiteral("doc/inner.txt"), "mine"));
        SyncJournalDb::UploadInfo upload;
        upload.valid = true;
        upload.size = 8;
        upload.modtime = DiscoveryScenario::defaultMtime;
        upload.contentChecksum = checksum;
        scenario.journal().setUploadInfo(QStringLiteral("doc"), upload);
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);

        const auto quiet = runUntilQuiet(scenario, recorder, 5, true);
        QVERIFY(quiet);
        const QStringList &lastChanges = *quiet;
        QVERIFY2(lastChanges.isEmpty(), qPrintable(lastChanges.join(QLatin1Char('\n'))));
        QVERIFY2(recorder.finished.last(), qPrintable(recorder.events.join(QLatin1Char('\n'))));
        QStringList mine;
        for (QDirIterator it(scenario.localPath(QString()), QDir::Files, QDirIterator::Subdirectories);
             it.hasNext();) {
            const QString file = it.next();
            if (readFile(file) == "mine")
                mine << file;
        }
        QCOMPARE(mine.size(), 1);
        const QString unmet = firstUnmet(scenario, {"S doc uploaded", "L doc uploaded"});
        QVERIFY2(unmet.isEmpty(), qPrintable(unmet));
    }

    // A folder moved locally into one the server turned into a file goes with that folder into
    // its conflict copy, and its move is not carried out. What the server added at the folder's
    // old place must come down on a later run, not be deleted there with the folder.
    void moveIntoFolderSetAside()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("P/A/x.txt"), QStringLiteral("P/C/c.txt")}));
        const QStringList changes{"ml P/A P/C/A2", "rs P/C", "ws P/C file", "ws P/A/new.txt theirs"};
        for (const QString &step : changes)
            QVERIFY2(apply(scenario, step), qPrintable(step));
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);

        QVERIFY(recorder.run());
        recorder.clear();
        QVERIFY(recorder.run());
        QVERIFY2(recorder.finished.last(), qPrintable(recorder.events.join(QLatin1Char('\n'))));
        const QStringList expected{"S P/A/new.txt theirs", "L P/A/new.txt theirs", "S P/C file"};
        const QString unmet = firstUnmet(scenario, expected);
        QVERIFY2(unmet.isEmpty(), qPrintable(unmet));
    }

    void changedAfterDiscovery_data()
    {
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<QStringList>("duringRun");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<QStringList>("afterFirst");
        QTest::addColumn<QStringList>("afterAll");

        // The baseline: A/a.txt, A/b.txt, B/c.txt and top.txt, each holding "<path> content".
        // duringRun changes the server once discovery is done, before anything propagates.
        QTest::newRow("deleted locally, edited on the server")
            << QStringList{"rl A/b.txt"} << QStringList{"ws A/b.txt theirs"} << false
            << QStringList{"S A/b.txt theirs"} << QStringList{"S A/b.txt theirs", "L A/b.txt theirs"};
        QTest::newRow("folder deleted locally, edited below it on the server")
            << QStringList{"rl B"} << QStringList{"ws B/c.txt theirs"} << false
            << QStringList{"S B/c.txt theirs"} << QStringList{"S B/c.txt theirs", "L B/c.txt theirs"};
        QTest::newRow("folder deleted locally, file added below it on the server")
            << QStringList{"rl B"} << QStringList{"ws B/new.txt theirs"} << false
            << QStringList{"S B/new.txt theirs"} << QStringList{"S B/new.txt theirs", "L B/new.txt theirs"};
        QTest::newRow("file replaced by a folder locally, edited on the server")
            << QStringList{"rl top.txt", "wl top.txt/f.txt mine"} << QStringList{"ws top.txt theirs"} << false
            << QStringList{"S top.txt theirs", "L top.txt/f.txt mine"} << QStringList{};
        QTest::newRow("folder replaced by a file locally, edited below it on the server")
            << QStringList{"rl B", "wl B mine"} << QStringList{"ws B/c.txt theirs"} << false
            << QStringList{"S B/c.txt theirs", "L B mine"} << QStringList{};
        QTest::newRow("new local file, made on the server too")
            << QStringList{"wl A/new.txt mine"} << QStringList{"ws A/new.txt theirs"} << false
            << QStringList{"S A/new.txt theirs"} << QStringList{"L A/new.txt theirs", "LC A/new.txt mine"};
        QTest::newRow("new local file in chunks, made on the server too")
            << QStringList{"wl A/new.txt mine"} << QStringList{"ws A/new.txt theirs"} << true
            << QStringList{"S A/new.txt theirs"} << QStringList{"L A/new.txt theirs", "LC A/new.txt mine"};
        // Renamed back, the file would look deleted on the server and be removed locally.
        QTest::newRow("renamed locally, deleted on the server")
            << QStringList{"ml top.txt moved.txt"} << QStringList{"rs top.txt"} << false
            << QStringList{"L moved.txt @top.txt", "L- top.txt"}
            << QStringList{"L moved.txt @top.txt", "S moved.txt @top.txt", "L- top.txt", "S- top.txt"};
    }

    // What the server saves between discovery and propagation is never overwritten or deleted
    // with what the run planned from the older listing: the item ends softly, the next runs
    // bring both sides together, and they come to rest.
    void changedAfterDiscovery()
    {
        QFETCH(QStringList, changes);
        QFETCH(QStringList, duringRun);
        QFETCH(bool, chunked);
        QFETCH(QStringList, afterFirst);
        QFETCH(QStringList, afterAll);

        QVERIFY(QDir(_dataHome.path() + QStringLiteral("/Trash")).removeRecursively());
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("A/a.txt"), QStringLiteral("A/b.txt"),
            QStringLiteral("B/c.txt"), QStringLiteral("top.txt")}));
        for (const QString &step : changes)
            QVERIFY2(apply(scenario, step), qPrintable(step));
        SyncOptions options;
        if (chunked) {
            scenario.account()->setCapabilities(
                CapabilitiesBuilder().set(QStringLiteral("dav/chunking"), QStringLiteral("1.0")).map());
            options._initialChunkSize = 2;
            options._targetChunkUploadDuration = std::chrono::milliseconds(0);
            options.setMinChunkSize(1);
            options.verifyChunkSizes();
        }
        auto engine = scenario.makeEngine(options);
        SyncRunRecorder recorder(*engine);
        bool applied = false;
        connect(engine.get(), &SyncEngine::aboutToPropagate, this, [&](SyncFileItemVector &) {
            if (applied)
                return;
            applied = true;
            for (const QString &step : std::as_const(duringRun))
                QVERIFY2(apply(scenario, step), qPrintable(step));
        });

        QVERIFY(recorder.run());
        QVERIFY(applied);
        QString unmet = firstUnmet(scenario, afterFirst);
        QVERIFY2(unmet.isEmpty(), qPrintable(unmet));
        if (chunked)
            QCOMPARE(scenario.server().journal().matching("MOVE").last().headers.value("Overwrite"),
                QByteArray("F"));

        const auto quiet = runUntilQuiet(scenario, recorder, 4, false);
        QVERIFY(quiet);
        const QStringList &lastChanges = *quiet;
        QVERIFY2(lastChanges.isEmpty(), qPrintable(lastChanges.join(QLatin1Char('\n'))));
        QVERIFY2(recorder.finished.last(), qPrintable(recorder.events.join(QLatin1Char('\n'))));
        unmet = firstUnmet(scenario, afterAll + afterFirst.filter(QRegularExpression(QStringLiteral("^S "))));
        QVERIFY2(unmet.isEmpty(), qPrintable(unmet));
    }

    void conflictCopyName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("olderCopyOfTheSameSecond");
        QTest::addColumn<bool>("copyPossible");
        QTest::newRow("an older copy of the same second") << "A/a.txt" << true << true;
        QTest::newRow("a name near the length limit") << QStringLiteral("A/") + QString(240, QLatin1Char('n'))
                + QStringLiteral(".txt") << false << true;
        QTest::newRow("no copy name fits")
            << QStringLiteral("A/a.") + QString(250, QLatin1Char('x')) << false << false;
    }

    // Edited on both sides, the local version goes to a free copy name that fits, beside any
    // older copy; where none can fit the local file stays as it is and the download leaves
    // nothing behind in the folder.
    void conflictCopyName()
    {
        QFETCH(QString, name);
        QFETCH(bool, olderCopyOfTheSameSecond);
        QFETCH(bool, copyPossible);

        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({name}));
        const qint64 mtime = DiscoveryScenario::defaultMtime + 100;
        const QString olderCopy =
            Utility::makeConflictFileName(name, Utility::qDateTimeFromTime_t(mtime), QString());
        if (olderCopyOfTheSameSecond)
            QVERIFY(scenario.writeLocal(olderCopy, "older copy", mtime));
        QVERIFY(scenario.writeLocal(name, "mine", mtime));
        QVERIFY(scenario.writeServer(name.toUtf8(), "theirs", mtime));
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);
        QVERIFY(recorder.run());

        const QString folder = scenario.localPath(QStringLiteral("A"));
        QStringList copies;
        for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden)) {
            if (info.fileName().contains(QStringLiteral(" (conflicted copy ")))
                copies << info.absoluteFilePath();
        }
        QStringList leftovers = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        leftovers = leftovers.filter(QStringLiteral(".~"));
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(QLatin1Char(' '))));
        if (!copyPossible) {
            QCOMPARE(readFile(scenario.localPath(name)), QByteArray("mine"));
            QVERIFY(copies.isEmpty());
            return;
        }
        QCOMPARE(readFile(scenario.localPath(name)), QByteArray("theirs"));
        QCOMPARE(copies.size(), olderCopyOfTheSameSecond ? 2 : 1);
        QStringList contents;
        for (const QString &copy : copies) {
            QVERIFY(QFileInfo(copy).fileName().toUtf8().size() <= 255);
            contents << QString::fromUtf8(readFile(copy));
        }
        contents.sort();
        const QStringList expectedContents =
            olderCopyOfTheSameSecond ? QStringList{"mine", "older copy"} : QStringList{"mine"};
        QCOMPARE(contents, expectedContents);
    }

    // Two server names that differ only in Unicode normalization stay two files on disk; the
    // journal takes one of them, and the other is an error of that item alone: the rest of the
    // run, and of every run after, goes on.
    void namesDifferingInNormalizationOnly()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("top.txt")}));
        const QByteArray composed = "caf\xc3\xa9.txt";
        const QByteArray decomposed = "cafe\xcc\x81.txt";
        QVERIFY(scenario.writeServer(composed, "composed"));
        QVERIFY(scenario.writeServer(decomposed, "decomposed"));
        QVERIFY(scenario.writeLocal(QStringLiteral("new.txt"), "mine"));
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);

        QVERIFY(recorder.run());
        QStringList refused;
        for (const SyncFileItemPtr &item : recorder.completed) {
            QVERIFY2(item->_status != SyncFileItem::FatalError, qPrintable(item->_errorString));
            if (item->_status == SyncFileItem::NormalError)
                refused << item->_errorString;
        }
        QCOMPARE(refused.size(), 1);
        QVERIFY2(refused.first().contains(QStringLiteral("differs only in Unicode normalization"))
                && refused.first().contains(QStringLiteral("may take the two for one name")),
            qPrintable(refused.first()));
        QCOMPARE(scenario.tree().contentOf("new.txt"), QByteArray("mine"));
        QCOMPARE(readFile(scenario.localPath(QString::fromUtf8(composed))), QByteArray("composed"));
        QCOMPARE(readFile(scenario.localPath(QString::fromUtf8(decomposed))), QByteArray("decomposed"));

        // A later run still brings unrelated changes across.
        scenario.journal().wipeErrorBlacklist();
        recorder.clear();
        QVERIFY(scenario.writeLocal(QStringLiteral("later.txt"), "later"));
        QVERIFY(recorder.run());
        QCOMPARE(scenario.tree().contentOf("later.txt"), QByteArray("later"));
    }

    // A synced folder swapped for a link to a folder outside the sync root, before a run (seen
    // by a full local discovery, or trusted from the journal as a watcher-led run does) or
    // during one: nothing the server sends is written through the link, and the outside files
    // it reaches (even those whose size and modification time match the journal) stay as they
    // were.
    void folderSwappedForALink_data()
    {
        QTest::addColumn<QStringList>("serverChanges");
        QTest::addColumn<QString>("when");
        const QList<std::pair<const char *, QStringList>> changes{{"new server file", {"ws P/A/new.txt new"}},
            {"changed server file", {"ws P/A/x.txt theirs"}}, {"new server folder", {"ws P/A/N/n.txt n"}},
            {"server file removed", {"rs P/A/x.txt"}}, {"nothing changed", {}}};
        for (const char *when : {"before, full discovery", "before, journal trusted", "during the run"}) {
            for (const auto &change : changes)
                QTest::addRow("%s, %s", change.first, when) << change.second << QString::fromLatin1(when);
        }
    }
    void folderSwappedForALink()
    {
        QFETCH(QStringList, serverChanges);
        QFETCH(QString, when);
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("P/A/x.txt"), QStringLiteral("P/b.txt")}));
        QTemporaryDir outside;
        const QString outsideFile = outside.filePath(QStringLiteral("x.txt"));
        const QString synced = scenario.localPath(QStringLiteral("P/A/x.txt"));
        QVERIFY(QFile::copy(synced, outsideFile));
        {
            QFile f(outsideFile);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QFileInfo(synced).lastModified(), QFileDevice::FileModificationTime));
        }
        const QByteArray outsideContent = readFile(outsideFile);
        const auto swap = [&] {
            return QDir(scenario.localPath(QStringLiteral("P/A"))).removeRecursively()
                && QFile::link(outside.path(), scenario.localPath(QStringLiteral("P/A")));
        };
        const bool duringTheRun = when == QLatin1String("during the run");
        if (!duringTheRun)
            QVERIFY(swap());
        for (const QString &step : serverChanges)
            QVERIFY2(apply(scenario, step), qPrintable(step));

        auto engine = scenario.makeEngine();
        bool swapped = !duringTheRun;
        connect(engine.get(), &SyncEngine::aboutToPropagate, this, [&](SyncFileItemVector &) {
            if (!swapped)
                swapped = swap();
        });
        SyncRunRecorder recorder(*engine);
        for (int run = 0; run < 2; ++run) {
            if (when == QLatin1String("before, journal trusted"))
                engine->setLocalDiscoveryOptions(
                    LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem);
            recorder.run();
            recorder.clear();
        }
        QVERIFY(swapped);
        QCOMPARE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("x.txt")});
        QCOMPARE(readFile(outsideFile), outsideContent);
        QVERIFY(QFileInfo(scenario.localPath(QStringLiteral("P/A"))).isSymLink());
        // The rest of the folder syncs on, and the server keeps what the link hides.
        QVERIFY(QFileInfo::exists(scenario.localPath(QStringLiteral("P/b.txt"))));
        QVERIFY(scenario.tree().find("P/b.txt"));
        if (!serverChanges.contains(QStringLiteral("rs P/A/x.txt")))
            QVERIFY(scenario.tree().find("P/A/x.txt"));
    }

    // A new local file swapped, after discovery looked, for a link to an outside file of its size
    // (the link's own time set to the file's), or reached through its folder swapped for a link
    // to a folder holding such a file: nothing of the outside file reaches the server.
    void uploadNeverReadsThroughALink_data()
    {
        QTest::addColumn<bool>("folderSwapped");
        QTest::newRow("file swapped for a link") << false;
        QTest::newRow("folder swapped for a link") << true;
    }
    void uploadNeverReadsThroughALink()
    {
        QFETCH(bool, folderSwapped);
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("P/b.txt")}));
        const QByteArray secret = "the outside secret";
        const QByteArray decoy = "a harmless decoy..";
        QCOMPARE(decoy.size(), secret.size());
        const qint64 mtime = DiscoveryScenario::defaultMtime + 100;
        const QString relative = folderSwapped ? QStringLiteral("P/N/up.txt") : QStringLiteral("P/up.txt");
        QVERIFY(scenario.writeLocal(relative, decoy, mtime));
        QTemporaryDir outside;
        const QString outsideFile = outside.filePath(QStringLiteral("up.txt"));
        QVERIFY(writeFile(outsideFile, secret));
        const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(outsideFile).constData(), times, 0) == 0);

        auto engine = scenario.makeEngine();
        bool swapped = false;
        connect(engine.get(), &SyncEngine::aboutToPropagate, this, [&](SyncFileItemVector &) {
            if (folderSwapped) {
                const QString folder = scenario.localPath(QStringLiteral("P/N"));
                swapped = QFile::rename(folder, folder + QStringLiteral("-kept"))
                    && QFile::link(outside.path(), folder);
                return;
            }
            const QByteArray link = QFile::encodeName(scenario.localPath(relative));
            swapped = QFile::remove(scenario.localPath(relative))
                && QFile::link(outsideFile, scenario.localPath(relative))
                && ::utimensat(AT_FDCWD, link.constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
        });
        SyncRunRecorder recorder(*engine);
        recorder.run();
        QVERIFY(swapped);
        QVERIFY(scenario.tree().contentOf(relative.toUtf8()) != secret);
        for (const SyncFileItemPtr &item : recorder.completed) {
            if (item->_file == relative)
                QVERIFY2(item->hasErrorStatus(), qPrintable(item->_errorString));
        }
        QCOMPARE(readFile(outsideFile), secret);
    }

    // An entry that exists but cannot be examined (here: its folder may be read but not
    // searched) is never taken for deleted: it is reported, and its server side and journal row
    // stay. The kernel refuses only without root's override capabilities, so the runs happen in
    // a child without them.
    void unexaminedEntriesAreKept_data()
    {
        QTest::addColumn<QString>("serverChange");
        QTest::newRow("unchanged on the server") << QString();
        QTest::newRow("edited on the server") << QStringLiteral("ws A/a.txt theirs");
    }

    void unexaminedEntriesAreKept()
    {
        QFETCH(QString, serverChange);
        if (isChildRun())
            QSKIP("the parent's case");
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("TOLVARY_TEST_SERVER_CHANGE"), serverChange);
        const ChildRun run =
            runTestFunctionWithoutOverride(QStringLiteral("unexaminedEntriesInChild"), environment);
        QVERIFY2(run.passed(), qPrintable(run.output));
    }

    void unexaminedEntriesInChild()
    {
        if (!isChildRun())
            QSKIP("runs in the child that unexaminedEntriesAreKept starts");
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline(
            {QStringLiteral("A/a.txt"), QStringLiteral("A/S/s.txt"), QStringLiteral("top.txt")}));
        const QString change = qEnvironmentVariable("TOLVARY_TEST_SERVER_CHANGE");
        if (!change.isEmpty())
            QVERIFY2(apply(scenario, change), qPrintable(change));
        const QByteArray folder = QFile::encodeName(scenario.localPath(QStringLiteral("A")));
        QCOMPARE(::chmod(folder.constData(), 0644), 0);
        struct stat st;
        QVERIFY2(::stat(QByteArray(folder + "/a.txt").constData(), &st) != 0 && errno == EACCES,
            "the child still has root's override capabilities");
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);

        for (int runs = 0; runs < 2; ++runs) {
            recorder.clear();
            QVERIFY(recorder.run());
            QStringList reported;
            for (const SyncFileItemPtr &item : std::as_const(recorder.completed)) {
                if (item->_file.startsWith(QLatin1String("A/")))
                    reported << item->_file + QLatin1Char(' ') + item->_errorString;
            }
            reported.sort();
            QCOMPARE(reported.size(), 2);
            QVERIFY2(reported.first().startsWith(QStringLiteral("A/S The local item could not be examined")),
                qPrintable(reported.join(QLatin1Char('\n'))));
            QVERIFY2(
                reported.last().startsWith(QStringLiteral("A/a.txt The local item could not be examined")),
                qPrintable(reported.join(QLatin1Char('\n'))));
            QCOMPARE(scenario.tree().contentOf("A/a.txt"),
                change.isEmpty() ? QByteArray("A/a.txt content") : QByteArray("theirs"));
            QCOMPARE(scenario.tree().contentOf("A/S/s.txt"), QByteArray("A/S/s.txt content"));
            for (const QByteArray &path :
                {QByteArray("A/a.txt"), QByteArray("A/S"), QByteArray("A/S/s.txt")}) {
                SyncJournalFileRecord record;
                QVERIFY(scenario.journal().getFileRecord(path, &record));
                QVERIFY2(record.isValid(), path.constData());
            }
        }
        QCOMPARE(::chmod(folder.constData(), 0755), 0);
        QCOMPARE(readFile(scenario.localPath(QStringLiteral("A/a.txt"))), QByteArray("A/a.txt content"));
    }

    // A folder deleted locally goes on the server with what this client synced of it; a server
    // file it never syncs (an excluded name) keeps the folder there, also when the folder's
    // ETag says nothing changed since the last run.
    void folderDeletionKeepsExcludedServerFiles()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline(
            {QStringLiteral("d/a.txt"), QStringLiteral("d/S/b.txt"), QStringLiteral("top.txt")}));
        QVERIFY(scenario.writeServer("d/S/draft~", "excluded"));
        for (const QByteArray &path : {QByteArray("d"), QByteArray("d/S")})
            QVERIFY(scenario.recordSynced(path));
        QVERIFY(scenario.removeLocal(QStringLiteral("d")));
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);

        QVERIFY(recorder.run());
        QCOMPARE(scenario.tree().contentOf("d/S/draft~"), QByteArray("excluded"));
        QVERIFY(!scenario.tree().find("d/a.txt"));
        QVERIFY(!scenario.tree().find("d/S/b.txt"));
        QCOMPARE(scenario.tree().contentOf("top.txt"), QByteArray("top.txt content"));
        const auto quiet = runUntilQuiet(scenario, recorder, 4, false);
        QVERIFY(quiet);
        const QStringList &lastChanges = *quiet;
        QVERIFY2(lastChanges.isEmpty(), qPrintable(lastChanges.join(QLatin1Char('\n'))));
        QCOMPARE(scenario.tree().contentOf("d/S/draft~"), QByteArray("excluded"));
    }

    // The second run of a changed tree lists only what changed since the first.
    // A folder row whose ETag is older than the server's while the folder above is current: the
    // folder deleted locally is listed, found unchanged below, and deleted as that listing saw
    // it, not refused at every run for the row's old ETag.
    void folderDeletedWithAnOlderRow()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("A/F/x.txt"), QStringLiteral("A/keep.txt")}));
        SyncJournalFileRecord folder;
        QVERIFY(scenario.journal().getFileRecord(QByteArray("A/F"), &folder));
        folder._etag = "older";
        QVERIFY(scenario.journal().setFileRecord(folder));
        QVERIFY(scenario.removeLocal(QStringLiteral("A/F")));
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);

        QVERIFY(recorder.run());
        QVERIFY2(recorder.finished.last(), qPrintable(recorder.events.join(QLatin1Char('\n'))));
        QVERIFY(scenario.tree().find("A/F") == nullptr);
        QVERIFY(scenario.tree().find("A/keep.txt") != nullptr);

        const QString again = nextRunChanges(recorder);
        QVERIFY2(again.isEmpty(), qPrintable(again));
    }

    void secondRunListsOnlyChanges()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("A/a.txt"), QStringLiteral("b.txt")}));
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);
        QVERIFY(scenario.writeLocal(QStringLiteral("one.txt"), "1"));
        QVERIFY(recorder.run());
        QCOMPARE(runChanges(recorder), QStringList{QStringLiteral("one.txt NEW Up File ")});

        recorder.clear();
        QVERIFY(scenario.writeServer("A/two.txt", "2"));
        QVERIFY(recorder.run());
        QCOMPARE(runChanges(recorder), QStringList{QStringLiteral("A/two.txt NEW Down File ")});
        QCOMPARE(readFile(scenario.localPath(QStringLiteral("A/two.txt"))), QByteArray("2"));
    }

    // Names below folders whose names are several bytes a character: an unchanged run finds
    // every journal row under its own name (nothing to do), and a changed file goes up as itself.
    void namesBelowMultiByteFolders()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        const QString deep = QStringLiteral("B\u00fccher/\u00d6l \u65e5\u672c/\u00fcnter.txt");
        QVERIFY(scenario.baseline({QStringLiteral("B\u00fccher/\u00c4rger.txt"), deep,
            QStringLiteral("na\u00efve.txt"), QStringLiteral("\U0001F600/x.txt")}));
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);
        QVERIFY(recorder.run());
        QCOMPARE(runChanges(recorder), QStringList());

        recorder.clear();
        QVERIFY(scenario.writeLocal(deep, "changed here"));
        QVERIFY(recorder.run());
        QCOMPARE(runChanges(recorder), QStringList{deep + QStringLiteral(" SYNC Up File ")});
        QCOMPARE(scenario.tree().contentOf(deep.toUtf8()), QByteArray("changed here"));
    }

    // While an upload is in flight its file and every folder above it show syncing; a failed
    // upload leaves an error on the file and warnings above it.
    void fileStatusDuringUploadAndAfterError()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("A/B/old.txt")}));
        QVERIFY(scenario.writeLocal(QStringLiteral("A/B/up.txt"), "upload"));
        scenario.server().faults().add(
            HVC::TestServer::Fault::onPath("A/B/up\\.txt$").method("PUT").once().delay(1500).reply(500));
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);
        SyncFileStatusTracker &tracker = engine->syncFileStatusTracker();

        QSignalSpy started(engine.get(), &SyncEngine::started);
        engine->startSync();
        QVERIFY(started.wait(30000));
        for (const QString &path :
            {QStringLiteral("A/B/up.txt"), QStringLiteral("A/B"), QStringLiteral("A"), QString()})
            QCOMPARE(tracker.fileStatus(path).tag(), SyncFileStatus::StatusSync);
        QCOMPARE(tracker.fileStatus(QStringLiteral("A/B/old.txt")).tag(), SyncFileStatus::StatusUpToDate);

        QVERIFY(recorder.waitForFinished(0));
        QCOMPARE(tracker.fileStatus(QStringLiteral("A/B/up.txt")).tag(), SyncFileStatus::StatusError);
        for (const QString &path : {QStringLiteral("A/B"), QStringLiteral("A"), QString()})
            QCOMPARE(tracker.fileStatus(path).tag(), SyncFileStatus::StatusWarning);
        QCOMPARE(tracker.fileStatus(QStringLiteral("A/B/old.txt")).tag(), SyncFileStatus::StatusUpToDate);
    }
};

QTEST_GUILESS_MAIN(TestSyncRun)
#include "testsyncrun.moc"
