// A folder in suffix mode against the project's test server, with the built plug-in: what
// discovery makes of server files and of the user's own entries named like placeholders, and
// whole runs in which files are pinned, downloaded and freed again without losing anything.
#include "discoveryscenario.h"
#include "filesystem.h"
#include "localfiles.h"
#include "servertree.h"
#include "suffixvfs.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "syncrunrecorder.h"
#include "temporaryconfig.h"
#include "temporarytrash.h"
#include "vfs.h"

#include <QTest>

using namespace HVC;
using TestSupport::DiscoveryScenario;
using TestSupport::readFile;

namespace {

// The plug-in started on the scenario's folder, whose root pins nothing: new files stay online.
QSharedPointer<Vfs> suffixMode(DiscoveryScenario &scenario)
{
    QSharedPointer<Vfs> vfs(TestSupport::startSuffixVfs(scenario.localRoot(), &scenario.journal()).release());
    if (vfs)
        vfs->setPinState(QString(), PinState::Unspecified);
    return vfs;
}

// "<type> <size>" of a path's journal row, "none" without one.
QString row(SyncJournalDb &journal, const char *path)
{
    SyncJournalFileRecord record;
    if (!journal.getFileRecord(QByteArray(path), &record) || !record.isValid())
        return QStringLiteral("none");
    return QStringLiteral("%1 %2").arg(int(record._type)).arg(record._fileSize);
}

// A sync engine on the scenario's folder with the plug-in.
std::unique_ptr<SyncEngine> suffixEngine(DiscoveryScenario &scenario, const QSharedPointer<Vfs> &vfs)
{
    SyncOptions options;
    options._vfs = vfs;
    return scenario.makeEngine(options);
}

QString rowOf(ItemType type, qint64 size)
{
    return QStringLiteral("%1 %2").arg(int(type)).arg(size);
}

} // namespace

class TestSuffixFolder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The engine reads the configuration: never the user's own.
        QVERIFY(_config.isValid());
    }

    void firstDiscovery()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.writeServer("A/a.txt", "a"));
        QVERIFY(scenario.writeServer("b.txt", "b"));
        // The user's own entries under placeholder names: a folder with a photo, a link, a file of
        // one byte; and an orphaned placeholder, the only one-byte " " file the user never made.
        QVERIFY(scenario.mkdirLocal(QStringLiteral("photos.tolvf")));
        QVERIFY(scenario.writeLocal(QStringLiteral("photos.tolvf/p.jpg"), "jpg"));
        QVERIFY(TestSupport::makeSymlink(scenario.localPath(QStringLiteral("photos.tolvf/p.jpg")),
            scenario.localPath(QStringLiteral("l.tolvf"))));
        QVERIFY(scenario.writeLocal(QStringLiteral("u.tolvf"), "u"));
        QVERIFY(scenario.writeLocal(QStringLiteral("orphan.tolvf"), " "));

        const QSharedPointer<Vfs> vfs = suffixMode(scenario);
        QVERIFY(vfs);
        const auto run = scenario.discover([&](DiscoveryPhase &phase) { phase._runOptions._vfs = vfs; });
        QVERIFY(run.finished);
        QCOMPARE(run.rows(),
            QStringList({"A NEW Down Directory", "A/a.txt.tolvf NEW Down VirtualFile",
                "b.txt.tolvf NEW Down VirtualFile", "l.tolvf IGNORE None Skip",
                "orphan.tolvf REMOVE Down VirtualFile", "photos.tolvf NEW Up Directory",
                "photos.tolvf/p.jpg NEW Up File", "u.tolvf IGNORE Up VirtualFile"}));
    }

    // Files synced under placeholder names before the folder used this mode keep their rows at
    // start, and discovery leaves them where they are, also once the server has dropped them.
    void realFilesUnderPlaceholderNames()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        for (const QByteArray &path : {QByteArray("one.tolvf"), QByteArray("big.tolvf")}) {
            const QByteArray content = path == "one.tolvf" ? "1" : "larger content";
            QVERIFY(scenario.writeServer(path, content));
            QVERIFY(scenario.writeLocal(QString::fromUtf8(path), content));
            QVERIFY(scenario.recordSynced(path));
        }
        const QSharedPointer<Vfs> vfs = suffixMode(scenario);
        QVERIFY(vfs);
        for (const char *path : {"one.tolvf", "big.tolvf"}) {
            SyncJournalFileRecord record;
            QVERIFY(scenario.journal().getFileRecord(QByteArray(path), &record));
            QVERIFY2(record.isValid(), path);
        }

        for (const bool serverDropped : {false, true}) {
            if (serverDropped) {
                QVERIFY(scenario.removeServer("one.tolvf"));
                QVERIFY(scenario.removeServer("big.tolvf"));
            }
            const auto run = scenario.discover([&](DiscoveryPhase &phase) { phase._runOptions._vfs = vfs; });
            QVERIFY(run.finished);
            for (const QString &row : run.rows())
                QVERIFY2(row.contains(QLatin1String(" IGNORE ")), qPrintable(row));
        }
        QCOMPARE(TestSupport::readFile(scenario.localPath(QStringLiteral("one.tolvf"))), QByteArray("1"));
        QCOMPARE(TestSupport::readFile(scenario.localPath(QStringLiteral("big.tolvf"))),
            QByteArray("larger content"));
    }

    // A folder cannot be taken for a placeholder: one named with the suffix syncs both ways like any
    // other, on every run, whichever side made it.
    void foldersNamedLikePlaceholders()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        const qint64 t = DiscoveryScenario::defaultMtime;
        QVERIFY(scenario.writeLocal(QStringLiteral("photos.tolvf/p.jpg"), "jpeg", t));
        QVERIFY(scenario.writeServer("scans.tolvf/s.pdf", "scan", t));
        const QSharedPointer<Vfs> vfs = suffixMode(scenario);
        QVERIFY(vfs);
        auto engine = suffixEngine(scenario, vfs);
        TestSupport::SyncRunRecorder recorder(*engine);
        const auto local = [&](const char *path) {
            return readFile(scenario.localPath(QString::fromUtf8(path)));
        };

        QVERIFY(recorder.run());
        QCOMPARE(recorder.finished, QList<bool>{true});
        QCOMPARE(scenario.tree().contentOf("photos.tolvf/p.jpg"), QByteArray("jpeg"));
        QCOMPARE(local("scans.tolvf/s.pdf.tolvf"), QByteArray(" "));

        // Later changes inside them still travel, up and down.
        QVERIFY(scenario.writeLocal(QStringLiteral("photos.tolvf/q.jpg"), "mine", t));
        QVERIFY(scenario.writeLocal(QStringLiteral("scans.tolvf/t.pdf"), "mine too", t));
        QVERIFY(scenario.writeServer("photos.tolvf/r.jpg", "theirs", t));
        recorder.clear();
        QVERIFY(recorder.run());
        QCOMPARE(recorder.finished, QList<bool>{true});
        for (const SyncFileItemPtr &item : std::as_const(recorder.completed)) {
            QVERIFY2(item->_instruction != REZOD_INSTRUCTION_IGNORE && item->_errorString.isEmpty(),
                qPrintable(item->_file + QLatin1Char(' ') + item->_errorString));
        }
        QCOMPARE(scenario.tree().contentOf("photos.tolvf/q.jpg"), QByteArray("mine"));
        QCOMPARE(scenario.tree().contentOf("scans.tolvf/t.pdf"), QByteArray("mine too"));
        QCOMPARE(local("photos.tolvf/r.jpg.tolvf"), QByteArray(" "));
        QCOMPARE(row(scenario.journal(), "photos.tolvf"), rowOf(ItemTypeDirectory, 0));
    }

    // A file of one space under a placeholder's name that the journal does not know looks like a
    // placeholder left behind, yet may be the user's own: it goes to the trash, never gone for good.
    void unknownPlaceholderGoesToTheTrash()
    {
        TestSupport::TemporaryTrash trash;
        QVERIFY(trash.isValid());
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("kept.txt")}));
        QVERIFY(scenario.writeLocal(QStringLiteral("notes.tolvf"), " "));
        const QSharedPointer<Vfs> vfs = suffixMode(scenario);
        QVERIFY(vfs);
        auto engine = suffixEngine(scenario, vfs);
        TestSupport::SyncRunRecorder recorder(*engine);

        QVERIFY(recorder.run());
        QCOMPARE(recorder.finished, QList<bool>{true});
        QVERIFY(!QFileInfo::exists(scenario.localPath(QStringLiteral("notes.tolvf"))));
        QCOMPARE(readFile(trash.trashedPath(QStringLiteral("notes.tolvf"))), QByteArray(" "));
        QCOMPARE(row(scenario.journal(), "notes.tolvf"), QStringLiteral("none"));
        QVERIFY(!scenario.tree().find("notes"));
        QVERIFY(!scenario.tree().find("notes.tolvf"));
    }

    // Every server file arrives as a placeholder; pinning one downloads it on the next run, and
    // unpinning frees it again. The user's own data stays on both sides throughout.
    void wholeFolder()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        const qint64 t = DiscoveryScenario::defaultMtime;
        QVERIFY(scenario.writeServer("A/a.txt", "alpha", t + 1));
        QVERIFY(scenario.writeServer("A/B/c.txt", "gamma", t + 2));
        QVERIFY(scenario.writeServer("d.txt", "delta", t + 3));
        // Made well before the run, so the engine takes them as finished writes.
        QVERIFY(scenario.writeLocal(QStringLiteral("notes.txt"), "my notes", t));
        QVERIFY(scenario.writeLocal(QStringLiteral("photos.tolvf/p.jpg"), "jpeg", t));
        QVERIFY(scenario.writeLocal(QStringLiteral("u.tolvf"), "u", t));

        const QSharedPointer<Vfs> vfs = suffixMode(scenario);
        QVERIFY(vfs);
        auto engine = suffixEngine(scenario, vfs);
        TestSupport::SyncRunRecorder recorder(*engine);
        SyncJournalDb &journal = scenario.journal();
        const auto local = [&](const char *path) {
            return readFile(scenario.localPath(QString::fromUtf8(path)));
        };
        const auto exists = [&](const char *path) {
            return TestSupport::entryExists(scenario.localPath(QString::fromUtf8(path)));
        };

        // First run: placeholders, one space each, with the server's time; the user's data goes up.
        QVERIFY(recorder.run());
        QCOMPARE(recorder.finished, QList<bool>{true});
        for (const auto &[path, mtime] :
            {std::pair{"A/a.txt.tolvf", t + 1}, {"A/B/c.txt.tolvf", t + 2}, {"d.txt.tolvf", t + 3}}) {
            QCOMPARE(local(path), QByteArray(" "));
            QCOMPARE(qint64(FileSystem::getModTime(scenario.localPath(QString::fromUtf8(path)))), mtime);
            QCOMPARE(row(journal, path), rowOf(ItemTypeVirtualFile, 5));
        }
        QVERIFY(!exists("A/a.txt") && !exists("A/B/c.txt") && !exists("d.txt"));
        QCOMPARE(scenario.tree().contentOf("notes.txt"), QByteArray("my notes"));
        QCOMPARE(scenario.tree().contentOf("photos.tolvf/p.jpg"), QByteArray("jpeg"));
        QCOMPARE(local("u.tolvf"), QByteArray("u"));

        // Pinned always local: downloaded in place of its placeholder.
        recorder.clear();
        QVERIFY(vfs->setPinState(QStringLiteral("A/a.txt.tolvf"), PinState::AlwaysLocal));
        QVERIFY(recorder.run());
        QCOMPARE(recorder.finished, QList<bool>{true});
        QCOMPARE(local("A/a.txt"), QByteArray("alpha"));
        QVERIFY(!exists("A/a.txt.tolvf"));
        QCOMPARE(row(journal, "A/a.txt"), rowOf(ItemTypeFile, 5));
        QCOMPARE(row(journal, "A/a.txt.tolvf"), QStringLiteral("none"));
        QCOMPARE(*vfs->pinState(QStringLiteral("A/a.txt")), PinState::AlwaysLocal);
        QCOMPARE(local("A/B/c.txt.tolvf"), QByteArray(" "));

        // Unpinned: freed into its placeholder again, the content still on the server.
        recorder.clear();
        QVERIFY(vfs->setPinState(QStringLiteral("A/a.txt"), PinState::OnlineOnly));
        QVERIFY(recorder.run());
        QCOMPARE(recorder.finished, QList<bool>{true});
        QVERIFY(!exists("A/a.txt"));
        QCOMPARE(local("A/a.txt.tolvf"), QByteArray(" "));
        QCOMPARE(row(journal, "A/a.txt.tolvf"), rowOf(ItemTypeVirtualFile, 5));
        QCOMPARE(row(journal, "A/a.txt"), QStringLiteral("none"));
        QCOMPARE(*vfs->pinState(QStringLiteral("A/a.txt.tolvf")), PinState::OnlineOnly);
        QCOMPARE(scenario.tree().contentOf("A/a.txt"), QByteArray("alpha"));

        // A downloaded file the user then changes and unpins at once: the change reaches the
        // server before anything is freed.
        recorder.clear();
        QVERIFY(vfs->setPinState(QStringLiteral("d.txt.tolvf"), PinState::AlwaysLocal));
        QVERIFY(recorder.run());
        QCOMPARE(local("d.txt"), QByteArray("delta"));
        recorder.clear();
        QVERIFY(scenario.writeLocal(QStringLiteral("d.txt"), "delta, edited", t + 100));
        QVERIFY(vfs->setPinState(QStringLiteral("d.txt"), PinState::OnlineOnly));
        // The first run uploads the change, the next one frees the file.
        for (int run = 0; run < 2; ++run)
            QVERIFY(recorder.run());
        QCOMPARE(recorder.finished, (QList<bool>{true, true}));
        QCOMPARE(scenario.tree().contentOf("d.txt"), QByteArray("delta, edited"));
        QVERIFY(!exists("d.txt"));
        QCOMPARE(local("d.txt.tolvf"), QByteArray(" "));
        QCOMPARE(row(journal, "d.txt.tolvf"), rowOf(ItemTypeVirtualFile, 13));

        // Nothing of the user's was lost on either side.
        QCOMPARE(scenario.tree().contentOf("A/B/c.txt"), QByteArray("gamma"));
        QCOMPARE(scenario.tree().contentOf("notes.txt"), QByteArray("my notes"));
        QCOMPARE(local("notes.txt"), QByteArray("my notes"));
        QCOMPARE(local("photos.tolvf/p.jpg"), QByteArray("jpeg"));
        QCOMPARE(local("u.tolvf"), QByteArray("u"));
    }

private:
    TestSupport::TemporaryConfig _config;
};

QTEST_GUILESS_MAIN(TestSuffixFolder)
#include "testsuffixfolder.moc"
