// A folder in suffix mode against the project's test server, with the built plug-in: what
// discovery makes of server files and of the user's own entries named like placeholders.
#include "discoveryscenario.h"
#include "localfiles.h"
#include "suffixvfs.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QTest>

using namespace HVC;
using TestSupport::DiscoveryScenario;

namespace {

// The plug-in started on the scenario's folder, whose root pins nothing: new files stay online.
QSharedPointer<Vfs> suffixMode(DiscoveryScenario &scenario)
{
    QSharedPointer<Vfs> vfs(TestSupport::startSuffixVfs(scenario.localRoot(), &scenario.journal()).release());
    if (vfs)
        vfs->setPinState(QString(), PinState::Unspecified);
    return vfs;
}

} // namespace

class TestSuffixFolder : public QObject
{
    Q_OBJECT

private slots:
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
                "b.txt.tolvf NEW Down VirtualFile", "l.tolvf IGNORE None Skip", "orphan.tolvf REMOVE Down VirtualFile",
                "photos.tolvf NEW Up Directory", "photos.tolvf/p.jpg NEW Up File", "u.tolvf IGNORE Up VirtualFile"}));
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
        QCOMPARE(TestSupport::readFile(scenario.localPath(QStringLiteral("big.tolvf"))), QByteArray("larger content"));
    }
};

QTEST_GUILESS_MAIN(TestSuffixFolder)
#include "testsuffixfolder.moc"
