// Discovery decisions, as a table of scenarios: a tree synced on both sides, a change on one or
// both, and the sorted items discovery plans for it. Rows cover changes on each side, conflicts,
// type changes, incomplete server data, stale journal rows, moves found by inode and by file id
// with and without the server's permissions, and the cases where content must never be lost.
#include "capabilitiesbuilder.h"
#include "checksums.h"
#include "davnamespaces.h"
#include "discoveryscenario.h"
#include "linkswap.h"
#include "localfiles.h"
#include "syncjournaldb.h"
#include "temporaryconfig.h"
#include "vfs.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <functional>

#include <sys/stat.h>

using namespace HVC;
using HVC::TestServer::Fault;
using TestSupport::DiscoveryScenario;

using Setup = std::function<void(DiscoveryScenario &)>;
using Configure = std::function<void(DiscoveryPhase &)>;
// A QTest column stores its values in a QVariant, which needs std::function types like these
// declared as metatypes before addColumn and QFETCH use them.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(Configure)

namespace {

// Far enough from the time baseline files get that a file written with it differs from its journal
// row, whatever its size.
constexpr qint64 later = DiscoveryScenario::defaultMtime + 1000;

// Used in two places with different meaning. Called in a prepare step, the journal learns the same
// permissions and they are old news to discovery; called in a change step, the server differs from
// the journal.
void setPermissions(DiscoveryScenario &s, const QByteArray &path, const QByteArray &permissions)
{
    // In a helper this returns from the helper only. The test is marked as failed, but the calling
    // step goes on.
    QVERIFY(s.tree().find(path));
    s.tree().find(path)->permissions = permissions;
}

// Swaps a folder for a link the first time the listing meets an entry of the given name: the
// listing goes on in the real folder, the changes after it meet the link.
class SwappingListingVfs : public VfsOff
{
public:
    // Serves as a hook into the listing. The base class has no virtual files, and returning false
    // keeps that answer, so apart from the swap the listing runs as with VfsOff.
    bool statTypeVirtualFile(rezod_file_stat_t *stat, void *) override
    {
        // The name is compared first, so other entries do not use up the one swap. The exchange
        // lets the swap happen once even if the name is met again in a later listing.
        if (stat->path == name && !swapped.exchange(true))
            swapFailed = !TestSupport::swapFolderForLink(folder, target);
        return false;
    }
    // The bare entry name, without its folder. This and the two paths must be set before discovery
    // starts, since the listing reads them.
    QByteArray name;
    QString folder;
    QString target;
    // Atomic, so that the listing may set it from another thread than the one that checks it.
    // Together with swapFailed it tells a swap that was never reached from one that was tried and
    // failed.
    std::atomic_bool swapped = false;
    std::atomic_bool swapFailed = false;
};

} // namespace

// Each test builds its own DiscoveryScenario, so rows share no server, folder or journal. A
// baseline puts the same files on both sides and in the journal, a change follows, and discover()
// runs the phase and returns its items. An expected row reads path, instruction, direction and
// type, with "from>to" as the path of a move; upper case sorts before lower case. rows() leaves
// out entries with nothing to do, while item() finds those too, which some tests use to check a
// folder that stays as it is.
class TestDiscovery : public QObject
{
    Q_OBJECT

    TestSupport::TemporaryConfig _config;

private slots:
    void scenarios_data()
    {
        // Only files are named here. Their parent folders come into being with them: "A/b" also
        // creates "A".
        QTest::addColumn<QStringList>("baseline");
        // Runs before the journal is written: what both sides and the journal agree on.
        QTest::addColumn<Setup>("prepare");
        // Runs after the journal is written, so discovery sees its effect as a difference from the
        // last sync.
        QTest::addColumn<Setup>("change");
        QTest::addColumn<QStringList>("expected");

        const Setup nothing = [](DiscoveryScenario &) {};
        // The smallest tree that has a file at the root and a folder with more than one entry, so
        // a row can change one entry of A and show what happens to the other.
        const QStringList tree{QStringLiteral("a"), QStringLiteral("A/b"), QStringLiteral("A/c")};

        // The control row: with no change, nothing may be planned. If the baseline itself left a
        // difference, it would show here and not blur the rows below.
        QTest::newRow("unchanged") << tree << nothing << nothing << QStringList();

        // One side changed.
        QTest::newRow("new on the server") << tree << nothing << Setup([](DiscoveryScenario &s) {
            // A new folder has an item of its own besides its content, although the step only
            // writes the file in it.
            s.writeServer("n", "new");
            s.writeServer("N/f", "new");
        }) << QStringList{"N NEW Down Directory", "N/f NEW Down File", "n NEW Down File"};
        // The folder above gets a row as well: its metadata changed on the server with the file
        // below, and the journal has to take it up. The local change further down has no such row
        // for A.
        QTest::newRow("changed on the server")
            << tree << nothing << Setup([](DiscoveryScenario &s) { s.writeServer("A/b", "changed", later); })
            << QStringList{"A UPDATE_METADATA Down Directory", "A/b SYNC Down File"};
        // Each entry below a removed folder is planned by itself. The direction tells where the
        // removal happens: Down removes the local entries, Up the server's.
        QTest::newRow("deleted on the server")
            << tree << nothing << Setup([](DiscoveryScenario &s) {
                   s.removeServer("a");
                   s.removeServer("A");
               })
            << QStringList{"A REMOVE Down Directory", "A/b REMOVE Down File", "A/c REMOVE Down File",
                   "a REMOVE Down File"};
        QTest::newRow("new locally") << tree << nothing << Setup([](DiscoveryScenario &s) {
            s.writeLocal("n", "new");
            s.writeLocal("N/f", "new");
        }) << QStringList{"N NEW Up Directory", "N/f NEW Up File", "n NEW Up File"};
        QTest::newRow("changed locally")
            << tree << nothing << Setup([](DiscoveryScenario &s) { s.writeLocal("A/b", "changed", later); })
            << QStringList{"A/b SYNC Up File"};
        // The time alone is enough to plan an upload. The size still agrees with the journal, so a
        // comparison of sizes would find nothing.
        QTest::newRow("touched locally, size unchanged")
            << tree << nothing << Setup([](DiscoveryScenario &s) { s.setLocalMtime("a", later); })
            << QStringList{"a SYNC Up File"};
        QTest::newRow("deleted locally") << tree << nothing << Setup([](DiscoveryScenario &s) {
            s.removeLocal("a");
            s.removeLocal("A");
        })
                                         << QStringList{"A REMOVE Up Directory", "A/b REMOVE Up File",
                                                "A/c REMOVE Up File", "a REMOVE Up File"};
        // The field is set directly, without touch(), so the ETag stays the same. The journal
        // takes the new time and the content is not downloaded again.
        QTest::newRow("server time changed, same ETag and sizes")
            << tree << nothing << Setup([](DiscoveryScenario &s) { s.tree().find("a")->mtime = later; })
            << QStringList{"a UPDATE_METADATA Down File"};

        // Both sides changed.
        QTest::newRow("changed on both sides") << tree << nothing << Setup([](DiscoveryScenario &s) {
            // Both texts are 14 bytes long, so the sizes cannot tell the versions apart. The times
            // differ by five from each other and both differ from the journal.
            s.writeServer("a", "server version", later);
            s.writeLocal("a", "local version!", later + 5);
        }) << QStringList{"a CONFLICT None File"};
        // Four bytes and the same time on both sides: the file is taken as already in sync, and
        // only its journal row is written. The next row keeps the time equal but has 6 against 13
        // bytes, which makes it a conflict.
        QTest::newRow("new on both sides, same size and time")
            << tree << nothing << Setup([](DiscoveryScenario &s) {
                   s.writeServer("n", "same", later);
                   s.writeLocal("n", "same", later);
               })
            << QStringList{"n UPDATE_METADATA Down File"};
        QTest::newRow("new on both sides, different") << tree << nothing << Setup([](DiscoveryScenario &s) {
            s.writeServer("n", "server", later);
            s.writeLocal("n", "local version", later);
        }) << QStringList{"n CONFLICT None File"};
        // Two folders of one name are merged rather than put in conflict. N itself only needs a
        // journal row, and its content travels in both directions.
        QTest::newRow("new folder on both sides") << tree << nothing << Setup([](DiscoveryScenario &s) {
            s.writeServer("N/s", "server");
            s.writeLocal("N/l", "local");
        }) << QStringList{"N UPDATE_METADATA Down Directory", "N/l NEW Up File", "N/s NEW Down File"};
        // A change outweighs a deletion: the side that deleted the file gets the changed version
        // as a new file. The next row is the same case with the sides exchanged.
        QTest::newRow("changed on the server, deleted locally")
            << tree << nothing << Setup([](DiscoveryScenario &s) {
                   s.writeServer("a", "changed", later);
                   s.removeLocal("a");
               })
            << QStringList{"a NEW Down File"};
        QTest::newRow("changed locally, deleted on the server")
            << tree << nothing << Setup([](DiscoveryScenario &s) {
                   s.writeLocal("a", "changed", later);
                   s.removeServer("a");
               })
            << QStringList{"a NEW Up File"};

        // Type changes.
        QTest::newRow("file became a folder locally") << tree << nothing << Setup([](DiscoveryScenario &s) {
            // The file has to go first, since a folder of that name cannot be created beside it.
            // The swap is reported as one type change, not as a removal and a new entry.
            s.removeLocal("a");
            s.writeLocal("a/x", "x");
        }) << QStringList{"a TYPE_CHANGE Up Directory", "a/x NEW Up File"};
        // The folder's former children still get their own removals on the other side, as the type
        // change covers just the entry A.
        QTest::newRow("folder became a file locally") << tree << nothing << Setup([](DiscoveryScenario &s) {
            s.removeLocal("A");
            s.writeLocal("A", "now a file");
        }) << QStringList{"A TYPE_CHANGE Up File", "A/b REMOVE Up File", "A/c REMOVE Up File"};
        QTest::newRow("file became a folder on the server")
            << tree << nothing << Setup([](DiscoveryScenario &s) {
                   s.removeServer("a");
                   s.writeServer("a/x", "x");
               })
            << QStringList{"a TYPE_CHANGE Down Directory", "a/x NEW Down File"};
        QTest::newRow("folder became a file on the server")
            << tree << nothing << Setup([](DiscoveryScenario &s) {
                   s.removeServer("A");
                   s.writeServer("A", "now a file");
               })
            << QStringList{"A TYPE_CHANGE Down File", "A/b REMOVE Down File", "A/c REMOVE Down File"};
        // The local content is kept: the folder becomes a conflict copy instead of being replaced.
        QTest::newRow("folder became a file on the server, content changed locally")
            << tree << nothing << Setup([](DiscoveryScenario &s) {
                   s.removeServer("A");
                   s.writeServer("A", "now a file");
                   s.writeLocal("A/b", "edited", later);
               })
            << QStringList{"A CONFLICT Down File", "A/b NEW Up File", "A/c REMOVE Down File"};
        QTest::newRow("folder became a file locally, content changed on the server")
            << tree << nothing << Setup([](DiscoveryScenario &s) {
                   // The mirrored case: the server's edit in A/b keeps the folder alive. It comes
                   // back down with the edited file, and the local file named A ends in the
                   // conflict, while the unchanged A/c is removed on the server.
                   s.removeLocal("A");
                   s.writeLocal("A", "now a file");
                   s.writeServer("A/b", "edited", later);
               })
            << QStringList{"A CONFLICT Down Directory", "A/b NEW Down File", "A/c REMOVE Up File"};

        // Stale journal rows: nothing on either side.
        QTest::newRow("stale journal row") << tree << nothing << Setup([](DiscoveryScenario &s) {
            // With the entry gone from both sides there is nothing to transfer or delete, so no
            // item is expected although the journal still has its row.
            s.removeLocal("a");
            s.removeServer("a");
        }) << QStringList();

        // Moves found through the inode (local) and the file id (server).
        QTest::newRow("renamed locally") << tree << nothing << Setup([](DiscoveryScenario &s) {
            // The file keeps its inode when moved, which links z to the journal row of a. Without
            // that link the plan would be an upload and a deletion.
            s.moveLocal(QStringLiteral("a"), QStringLiteral("z"));
        }) << QStringList{"a>z RENAME Up File"};
        QTest::newRow("moved locally into a folder") << tree << nothing << Setup([](DiscoveryScenario &s) {
            s.moveLocal(QStringLiteral("a"), QStringLiteral("A/a"));
        }) << QStringList{"a>A/a RENAME Up File"};
        // The children appear with the new path on both sides of the arrow, because the move of
        // their folder already takes them there. They are not uploaded again.
        QTest::newRow("folder renamed locally") << tree << nothing << Setup([](DiscoveryScenario &s) {
            s.moveLocal(QStringLiteral("A"), QStringLiteral("Z"));
        }) << QStringList{"A>Z RENAME Up Directory", "Z/b>Z/b RENAME Up File", "Z/c>Z/c RENAME Up File"};
        // The string is the full RGDNVW without V. A move into another folder is then not allowed,
        // so the plan falls back to uploading the new place and removing the old one. As a prepare
        // step, it gives the journal the same permissions.
        QTest::newRow("moved locally, source without move permission")
            << tree << Setup([](DiscoveryScenario &s) { setPermissions(s, "a", "RGDNW"); })
            << Setup([](DiscoveryScenario &s) { s.moveLocal(QStringLiteral("a"), QStringLiteral("A/a")); })
            << QStringList{"A/a NEW Up File", "a REMOVE Up File"};
        // Here N is left out instead of V. The file stays in its folder and only changes its name,
        // which needs the other permission than the row above, but falls back in the same way.
        QTest::newRow("renamed locally, source without rename permission")
            << tree << Setup([](DiscoveryScenario &s) { setPermissions(s, "a", "RGDVW"); })
            << Setup([](DiscoveryScenario &s) { s.moveLocal(QStringLiteral("a"), QStringLiteral("z")); })
            << QStringList{"a REMOVE Up File", "z NEW Up File"};
        // The move cannot reach the server, and the source is kept instead of deleted there.
        QTest::newRow("moved locally into a folder that refuses new files")
            << tree << Setup([](DiscoveryScenario &s) { setPermissions(s, "A", "RGDNVK"); })
            << Setup([](DiscoveryScenario &s) { s.moveLocal(QStringLiteral("a"), QStringLiteral("A/a")); })
            << QStringList{"A/a IGNORE Up File"};
        // The server's file id links A/a to the journal row of a, so the local file is renamed
        // instead of downloaded. A is listed because its own metadata changed.
        QTest::newRow("moved on the server")
            << tree << nothing << Setup([](DiscoveryScenario &s) { s.moveServer("a", "A/a"); })
            << QStringList{"A UPDATE_METADATA Down Directory", "a>A/a RENAME Down File"};
        // The new b lies at the root and is met before A has been read. Planned at once as a new
        // file, it would be downloaded and A/b removed, so the file id has to be looked up first.
        QTest::newRow("moved on the server, target found before the source")
            << tree << nothing << Setup([](DiscoveryScenario &s) { s.moveServer("A/b", "b"); })
            << QStringList{"A UPDATE_METADATA Down Directory", "A/b>b RENAME Down File"};
        // Renaming the local file would carry the edit along to a place where the server has the
        // old content. Instead both are kept: the edited file is uploaded at its old path, and the
        // server's file is downloaded at the new one.
        QTest::newRow("moved on the server, source edited locally")
            << tree << nothing << Setup([](DiscoveryScenario &s) {
                   s.moveServer("a", "A/a");
                   s.writeLocal("a", "edited", later);
               })
            << QStringList{"A UPDATE_METADATA Down Directory", "A/a NEW Down File", "a NEW Up File"};
        // As with the local rename, the children follow the folder and are listed with the new
        // path on both sides, now with the direction Down.
        QTest::newRow("folder moved on the server")
            << tree << nothing << Setup([](DiscoveryScenario &s) { s.moveServer("A", "Z"); })
            << QStringList{
                   "A>Z RENAME Down Directory", "Z/b>Z/b RENAME Down File", "Z/c>Z/c RENAME Down File"};

        // The server's permissions.
        QTest::newRow("deleted locally without delete permission")
            << tree << Setup([](DiscoveryScenario &s) { setPermissions(s, "a", "RGNVW"); })
            << Setup([](DiscoveryScenario &s) { s.removeLocal("a"); }) << QStringList{"a NEW Down File"};
        // The folder has no D, so the deletion cannot be passed on and the whole content is
        // fetched again. The children have their usual permissions, yet they come back with the
        // folder.
        QTest::newRow("folder deleted locally without delete permission")
            << tree << Setup([](DiscoveryScenario &s) { setPermissions(s, "A", "RGNVCK"); })
            << Setup([](DiscoveryScenario &s) { s.removeLocal("A"); })
            << QStringList{"A NEW Down Directory", "A/b NEW Down File", "A/c NEW Down File"};
        // Without W the edit cannot be uploaded. The server's version comes down as a conflict, so
        // the edit is not silently overwritten as a plain download would do.
        QTest::newRow("changed locally without write permission")
            << tree << Setup([](DiscoveryScenario &s) { setPermissions(s, "a", "RGDNV"); })
            << Setup([](DiscoveryScenario &s) { s.writeLocal("a", "edited", later); })
            << QStringList{"a CONFLICT Down File"};
        // With K left out, A takes no new folders. Only A/N gets a row: nothing is planned for
        // A/N/f, since its folder will not exist on the server.
        QTest::newRow("new folder in a folder that refuses folders")
            << tree << Setup([](DiscoveryScenario &s) { setPermissions(s, "A", "RGDNVC"); })
            << Setup([](DiscoveryScenario &s) { s.writeLocal("A/N/f", "x"); })
            << QStringList{"A/N IGNORE Up Directory"};
        // The permissions change after the sync, and setting the field leaves the ETag alone, so
        // touch() is needed to make the entry look changed. A file that may no longer be read is
        // treated as one deleted on the server.
        QTest::newRow("no longer readable on the server")
            << tree << nothing << Setup([](DiscoveryScenario &s) {
                   setPermissions(s, "a", "DNVW");
                   s.tree().touch(s.tree().find("a"));
               })
            << QStringList{"a REMOVE Down File"};

        // Local metadata quirks.
        QTest::newRow("local time lost, size unchanged")
            << tree << nothing << Setup([](DiscoveryScenario &s) { s.setLocalMtime("a", 0); })
            << QStringList{"a UPDATE_METADATA Down File"};
        // For mail files the checksum is compared before an upload is planned. The server node
        // gets it in the prepare step, so that it reaches the journal too. A new time with the
        // same content then costs only a metadata update, where "touched locally" above gets an
        // upload. The upper-case suffix shows that the ending matches in either case.
        QTest::newRow("mail file rewritten with the same content")
            << QStringList{QStringLiteral("m.EML")} << Setup([](DiscoveryScenario &s) {
                   s.tree().find("m.EML")->checksums = "SHA1:"
                       + ComputeChecksum::computeNowOnFile(s.localPath(QStringLiteral("m.EML")), "SHA1");
               })
            << Setup([](DiscoveryScenario &s) { s.setLocalMtime("m.EML", later); })
            << QStringList{"m.EML UPDATE_METADATA Up File"};

        // Incomplete server data: nothing is planned against such an entry.
        QTest::newRow("server entry without file id") << tree << nothing << Setup([](DiscoveryScenario &s) {
            // One entry is known to the journal and one is new. An empty id overrides the real
            // one, and without it the entry could not be told from a moved one, so both end as
            // errors with no direction.
            s.writeServer("a", "changed", later);
            s.tree().setProperty(s.tree().find("a"), hvNamespaceC, "id", "");
            s.writeServer("n", "new");
            s.tree().setProperty(s.tree().find("n"), hvNamespaceC, "id", "");
        }) << QStringList{"a ERROR None File", "n ERROR None File"};
    }

    void scenarios()
    {
        QFETCH(QStringList, baseline);
        QFETCH(Setup, prepare);
        QFETCH(Setup, change);
        QFETCH(QStringList, expected);

        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline(baseline));
        // Must come before the journal is written below, so that what it sets counts as already
        // synced. After that it would be a change on the server.
        prepare(scenario);
        // Records the folders above a path before the path itself: for "A/b" the slash at position
        // 1 gives "A", and then "A/b" follows. A folder shared by several files is simply recorded
        // again with the same state.
        for (const QString &path : baseline) {
            for (qsizetype slash = path.indexOf(QLatin1Char('/')); slash > 0;
                 slash = path.indexOf(QLatin1Char('/'), slash + 1))
                QVERIFY(scenario.recordSynced(path.left(slash).toUtf8()));
            QVERIFY(scenario.recordSynced(path.toUtf8()));
        }
        change(scenario);

        const DiscoveryScenario::Run run = scenario.discover();
        // The fatal error is the message shown on failure, since a run that stopped early would
        // otherwise give only a puzzling list of rows.
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        QCOMPARE(run.rows(), expected);
    }

    // An upload's row has no permissions (the PUT reply carries none). The listing's fill them in
    // without a metadata round, unless they change what the disk or the file's status shows.
    void rowWithoutPermissions_data()
    {
        QTest::addColumn<QByteArray>("serverPermissions");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("recordedNow");
        // The three rows differ by one letter each. RGDNVW changes nothing visible, so the journal
        // takes it during discovery itself. Without W the local file has to become read-only, and
        // with S its status has to show the share, so these need an item.
        QTest::newRow("writable: recorded quietly") << QByteArray("RGDNVW") << QStringList() << true;
        QTest::newRow("read-only: the disk follows")
            << QByteArray("RGDNV") << QStringList{"a UPDATE_METADATA Down File"} << false;
        QTest::newRow("shared: the status follows")
            << QByteArray("SRGDNVW") << QStringList{"a UPDATE_METADATA Down File"} << false;
    }
    void rowWithoutPermissions()
    {
        QFETCH(QByteArray, serverPermissions);
        QFETCH(QStringList, expected);
        QFETCH(bool, recordedNow);

        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("a")}));
        QVERIFY(scenario.recordSynced("a"));
        // The row is read, changed in one field and written back, so that the permissions are the
        // only thing the journal lacks compared with the server.
        SyncJournalFileRecord record;
        QVERIFY(scenario.journal().getFileRecord(QStringLiteral("a"), &record));
        record._remotePerm = RemotePermissions();
        QVERIFY(scenario.journal().setFileRecord(record));
        // Set after the journal row was written, so the listing is the one source these
        // permissions can come from.
        setPermissions(scenario, "a", serverPermissions);

        const DiscoveryScenario::Run run = scenario.discover();
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        QCOMPARE(run.rows(), expected);
        QVERIFY(scenario.journal().getFileRecord(QStringLiteral("a"), &record));
        // Where an item is planned, the journal must stay without permissions at this point. If
        // discovery recorded them already and the item then failed, the next run would see no
        // difference and never bring the disk in line.
        QCOMPARE(record._remotePerm.isNull(), !recordedNow);
        // Checks that the listing's value was stored, as a row that merely stopped being null
        // could hold anything.
        if (recordedNow)
            QVERIFY(record._remotePerm.testPermission(RemotePermissions::CanWrite));
    }

    // A folder deleted on one side while content in it changed on the other is kept: created
    // again where it was deleted, with the changed entries transferred and the unchanged ones
    // removed one by one. New local entries in a folder deleted on the server go to the trash
    // with the folder's removal.
    void keepsChangedContentOfDeletedFolders_data()
    {
        QTest::addColumn<QStringList>("baseline");
        QTest::addColumn<Setup>("change");
        QTest::addColumn<Configure>("configure");
        QTest::addColumn<QStringList>("expected");
        // Paths whose removal must go to the client's trash bin instead of deleting for good.
        // Items not named here must not carry that mark.
        QTest::addColumn<QStringList>("trashed");

        const Configure defaults = [](DiscoveryPhase &) {};
        const QStringList flat{QStringLiteral("A/b"), QStringLiteral("A/c")};
        // Two levels with a file beside the inner folder, so a row can show that a change deep
        // down keeps each folder on its path while unchanged files on both levels go.
        const QStringList nested{QStringLiteral("A/B/b"), QStringLiteral("A/B/c"), QStringLiteral("A/d")};

        // The plain case the others are measured against: with no local change the removal covers
        // both levels.
        QTest::newRow("deleted on the server, unchanged locally")
            << nested << Setup([](DiscoveryScenario &s) { s.removeServer("A"); }) << defaults
            << QStringList{"A REMOVE Down Directory", "A/B REMOVE Down Directory", "A/B/b REMOVE Down File",
                   "A/B/c REMOVE Down File", "A/d REMOVE Down File"}
            << QStringList();
        // A is planned as new for the server, since the edited file needs a folder to go to. A/c
        // was not changed, so the server's deletion still applies to it.
        QTest::newRow("deleted on the server, a file edited locally")
            << flat << Setup([](DiscoveryScenario &s) {
                   s.removeServer("A");
                   s.writeLocal("A/b", "edited", later);
               })
            << defaults << QStringList{"A NEW Up Directory", "A/b NEW Up File", "A/c REMOVE Down File"}
            << QStringList();
        // The edit is found only two levels down, so the removal of A cannot be settled before A/B
        // has been looked at. Both folders are then created again.
        QTest::newRow("deleted on the server, a file two levels down edited locally")
            << nested << Setup([](DiscoveryScenario &s) {
                   s.removeServer("A");
                   s.writeLocal("A/B/b", "edited", later);
               })
            << defaults
            << QStringList{"A NEW Up Directory", "A/B NEW Up Directory", "A/B/b NEW Up File",
                   "A/B/c REMOVE Down File", "A/d REMOVE Down File"}
            << QStringList();
        // The local side is to be read only at the root, so A/b would normally be taken from the
        // journal, which does not know of the edit. The plan has to be the same as with a full
        // read, otherwise the edit would be deleted with the folder.
        QTest::newRow("deleted on the server, edited locally, local side not in scope")
            << flat << Setup([](DiscoveryScenario &s) {
                   s.removeServer("A");
                   s.writeLocal("A/b", "edited", later);
               })
            << Configure([](DiscoveryPhase &phase) {
                   phase._needsLocalRead = [](const QString &path) { return path.isEmpty(); };
               })
            << QStringList{"A NEW Up Directory", "A/b NEW Up File", "A/c REMOVE Down File"} << QStringList();
        QTest::newRow("deleted locally, a file changed on the server")
            << flat << Setup([](DiscoveryScenario &s) {
                   s.removeLocal("A");
                   s.writeServer("A/b", "edited", later);
               })
            << defaults << QStringList{"A NEW Down Directory", "A/b NEW Down File", "A/c REMOVE Up File"}
            << QStringList();
        // A file added on the server is enough to bring the folder back, though both files it held
        // before are removed there. A file added locally, two rows on, does not have this effect.
        QTest::newRow("deleted locally, a file added on the server")
            << flat << Setup([](DiscoveryScenario &s) {
                   s.removeLocal("A");
                   s.writeServer("A/n", "new");
               })
            << defaults
            << QStringList{"A NEW Down Directory", "A/b REMOVE Up File", "A/c REMOVE Up File",
                   "A/n NEW Down File"}
            << QStringList();
        // The added file is removed together with its folder, but the journal has no copy of it
        // and neither has the server. That is why A/n must go to the trash.
        QTest::newRow("deleted on the server, a file added locally")
            << flat << Setup([](DiscoveryScenario &s) {
                   s.removeServer("A");
                   s.writeLocal("A/n", "new");
               })
            << defaults
            << QStringList{"A REMOVE Down Directory", "A/b REMOVE Down File", "A/c REMOVE Down File",
                   "A/n REMOVE Down File"}
            << QStringList{QStringLiteral("A/n")};
        // A/N is named once and its content has no row of its own: moving the folder to the trash
        // takes A/N/f along.
        QTest::newRow("deleted on the server, a folder added locally")
            << flat << Setup([](DiscoveryScenario &s) {
                   s.removeServer("A");
                   s.writeLocal("A/N/f", "new");
               })
            << defaults
            << QStringList{"A REMOVE Down Directory", "A/N REMOVE Down Directory", "A/b REMOVE Down File",
                   "A/c REMOVE Down File"}
            << QStringList{QStringLiteral("A/N")};
        // The old file must be removed before a folder can take its name. The entry was synced
        // before, so its change of type counts as changed content and keeps A, unlike an entry
        // that is merely new.
        QTest::newRow("deleted on the server, a file replaced by a folder locally")
            << flat << Setup([](DiscoveryScenario &s) {
                   s.removeServer("A");
                   s.removeLocal("A/b");
                   s.writeLocal("A/b/n", "new");
               })
            << defaults
            << QStringList{"A NEW Up Directory", "A/b TYPE_CHANGE Up Directory", "A/b/n NEW Up File",
                   "A/c REMOVE Down File"}
            << QStringList();
        // The ignored file must not influence whether A is kept: the plan equals the row above
        // plus the ignored entry. The pattern takes effect with the reload, so the order of the
        // last two calls matters.
        QTest::newRow("deleted on the server, a file replaced by a folder beside an ignored file")
            << flat << Setup([](DiscoveryScenario &s) {
                   s.removeServer("A");
                   s.removeLocal("A/b");
                   s.writeLocal("A/b/n", "new");
                   s.writeLocal("A/x.tmp", "scratch");
                   s.excludes().addManualExclude(QStringLiteral("*.tmp"));
                   s.excludes().reloadExcludeFiles();
               })
            << defaults
            << QStringList{"A NEW Up Directory", "A/b TYPE_CHANGE Up Directory", "A/b/n NEW Up File",
                   "A/c REMOVE Down File", "A/x.tmp IGNORE None Skip"}
            << QStringList();
        // A/n alone would go to the trash. The edit in A/b keeps the folder, and in a folder that
        // is kept the new file is uploaded like any other, so nothing is trashed.
        QTest::newRow("deleted on the server, a file edited and one added locally")
            << flat << Setup([](DiscoveryScenario &s) {
                   s.removeServer("A");
                   s.writeLocal("A/b", "edited", later);
                   s.writeLocal("A/n", "new");
               })
            << defaults
            << QStringList{"A NEW Up Directory", "A/b NEW Up File", "A/c REMOVE Down File", "A/n NEW Up File"}
            << QStringList();
        // The server's file takes the name A, so the local folder lives on as a conflict copy. Its
        // inner folder is created again on the server for the edited file, and the untouched files
        // are removed.
        QTest::newRow("replaced by a file on the server, a file two levels down edited locally")
            << nested << Setup([](DiscoveryScenario &s) {
                   s.removeServer("A");
                   s.writeServer("A", "now a file");
                   s.writeLocal("A/B/b", "edited", later);
               })
            << defaults
            << QStringList{"A CONFLICT Down File", "A/B NEW Up Directory", "A/B/b NEW Up File",
                   "A/B/c REMOVE Down File", "A/d REMOVE Down File"}
            << QStringList();
        // The sides exchanged, with an added file in place of an edited one. The local file A goes
        // into the conflict, and the folder comes down with the new file alone.
        QTest::newRow("replaced by a file locally, a file two levels down added on the server")
            << nested << Setup([](DiscoveryScenario &s) {
                   s.removeLocal("A");
                   s.writeLocal("A", "now a file");
                   s.writeServer("A/B/n", "new");
               })
            << defaults
            << QStringList{"A CONFLICT Down Directory", "A/B NEW Down Directory", "A/B/b REMOVE Up File",
                   "A/B/c REMOVE Up File", "A/B/n NEW Down File", "A/d REMOVE Up File"}
            << QStringList();
        // Below a moved folder the deleted folder has two paths, the journal's and the new one.
        const QStringList inMoved{QStringLiteral("P/A/b"), QStringLiteral("P/A/c"), QStringLiteral("P/d")};
        // Order matters in the setup: once P has become Q locally, its folder is deleted as Q/A,
        // while the server still has it as P/A. The plan names the entries by the new path, though
        // the journal has them under P.
        QTest::newRow("deleted locally in a folder moved locally, a file added on the server")
            << inMoved << Setup([](DiscoveryScenario &s) {
                   s.moveLocal("P", "Q");
                   s.removeLocal("Q/A");
                   s.writeServer("P/A/n", "new");
               })
            << defaults
            << QStringList{"P>Q RENAME Up Directory", "Q/A NEW Down Directory", "Q/A/b REMOVE Up File",
                   "Q/A/c REMOVE Up File", "Q/A/n NEW Down File", "Q/d>Q/d RENAME Up File"}
            << QStringList();
        // Now the server has the new name, so the file is added under Q/A and the local deletion
        // happens under P/A. Both changes have to meet on the same folder for it to be created
        // again.
        QTest::newRow("deleted locally in a folder moved on the server, a file added there")
            << inMoved << Setup([](DiscoveryScenario &s) {
                   s.removeLocal("P/A");
                   s.moveServer("P", "Q");
                   s.writeServer("Q/A/n", "new");
               })
            << defaults
            << QStringList{"P>Q RENAME Down Directory", "Q/A NEW Down Directory", "Q/A/b REMOVE Up File",
                   "Q/A/c REMOVE Up File", "Q/A/n NEW Down File", "Q/d>Q/d RENAME Down File"}
            << QStringList();
        // The journal and the server's deletion speak of P/A, the edited file lies in Q/A. If the
        // edit were looked up by the old path it would be overlooked, and A would be removed with
        // it.
        QTest::newRow("deleted on the server in a folder moved locally, a file edited locally")
            << inMoved << Setup([](DiscoveryScenario &s) {
                   s.moveLocal("P", "Q");
                   s.removeServer("P/A");
                   s.writeLocal("Q/A/b", "edited", later);
               })
            << defaults
            << QStringList{"P>Q RENAME Up Directory", "Q/A NEW Up Directory", "Q/A/b NEW Up File",
                   "Q/A/c REMOVE Down File", "Q/d>Q/d RENAME Up File"}
            << QStringList();
        // No row for A or A/B: an ignored file is left on disk, and the folders that hold it
        // cannot be removed. The synced files around it still go.
        QTest::newRow("deleted on the server, an ignored file two levels down")
            << nested << Setup([](DiscoveryScenario &s) {
                   s.removeServer("A");
                   s.writeLocal("A/B/x.tmp", "scratch");
                   s.excludes().addManualExclude(QStringLiteral("*.tmp"));
                   s.excludes().reloadExcludeFiles();
               })
            << defaults
            << QStringList{"A/B/b REMOVE Down File", "A/B/c REMOVE Down File", "A/B/x.tmp IGNORE None Skip",
                   "A/d REMOVE Down File"}
            << QStringList();
    }

    void keepsChangedContentOfDeletedFolders()
    {
        QFETCH(QStringList, baseline);
        QFETCH(Setup, change);
        QFETCH(Configure, configure);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, trashed);

        DiscoveryScenario scenario;
        QVERIFY(scenario.baseline(baseline));
        change(scenario);
        // The configure step gets the phase before it runs, so settings such as the local read
        // scope apply from the first directory.
        const DiscoveryScenario::Run run = scenario.discover(configure);
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        QCOMPARE(run.rows(), expected);
        for (const SyncFileItemPtr &item : run.items) {
            // Compared for each item in both directions, so a removal that wrongly goes to the
            // trash fails just like one that wrongly does not.
            const bool toTrash = item->_wantsSpecificActions == SyncFileItem::MoveToClientTrashBin;
            QCOMPARE(toTrash, trashed.contains(item->_file));
        }
    }

    void refusedNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<Configure>("configure");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("errorString");

        const Configure defaults = [](DiscoveryPhase &) {};
        const Configure windowsRules = [](DiscoveryPhase &phase) { phase._windowsNameRules = true; };
        // The name is captured by value, because the step runs in refusedNames() after this
        // function has returned.
        const auto writes = [](const QString &name) {
            return Setup([name](DiscoveryScenario &s) { s.writeLocal(name, "x"); });
        };
        // Puts a list of names into the account's capabilities, where discovery finds the rules.
        // The QStringList becomes a JSON array, and this too is captured by value for the later
        // call.
        const auto serverRules = [](const QString &key, const QStringList &values) {
            return Setup([key, values](DiscoveryScenario &s) {
                s.account()->setCapabilities(
                    TestSupport::CapabilitiesBuilder()
                        .set(QStringLiteral("files/") + key, QJsonValue::fromVariant(values))
                        .map());
            });
        };
        const int ignore = REZOD_INSTRUCTION_IGNORE;

        // The link's target is not created, so the link points nowhere. It has to be refused as a
        // link, without looking at what it leads to.
        QTest::newRow("symbolic link") << QStringLiteral("l") << Setup([](DiscoveryScenario &s) {
            QFile::link(s.localPath(QStringLiteral("target")), s.localPath(QStringLiteral("l")));
        }) << defaults << ignore << int(SyncFileItem::NoStatus)
                                       << QStringLiteral("Symbolic links are not supported in syncing.");
        QTest::newRow("ignore list") << QStringLiteral("x.tmp") << Setup([](DiscoveryScenario &s) {
            s.writeLocal(QStringLiteral("x.tmp"), "x");
            s.excludes().addManualExclude(QStringLiteral("*.tmp"));
            s.excludes().reloadExcludeFiles();
        }) << defaults << ignore << int(SyncFileItem::NoStatus)
                                     << QStringLiteral("File is listed on the ignore list.");
        // The pattern is set by hand, so the refusal does not depend on the file system the test
        // runs on. The message quotes the character that matched.
        QTest::newRow("invalid character")
            << QStringLiteral("a:b") << writes(QStringLiteral("a:b")) << Configure([](DiscoveryPhase &phase) {
                   phase._refusedNamePattern = QRegularExpression(QStringLiteral("[:]"));
               })
            << ignore << int(SyncFileItem::FileNameInvalid)
            << QStringLiteral("File names containing the character \":\" are not "
                              "supported on this file system.");
        // The same mechanism with a pattern that matches the end of the name. The match is a final
        // period, which gets a wording of its own instead of being called a refused character.
        QTest::newRow("final period")
            << QStringLiteral("a.") << writes(QStringLiteral("a.")) << Configure([](DiscoveryPhase &phase) {
                   phase._refusedNamePattern = QRegularExpression(QStringLiteral("\\.$"));
               })
            << ignore << int(SyncFileItem::FileNameInvalid)
            << QStringLiteral("File names ending with a period are not supported on this "
                              "file system.");
        // The space is cut off on disk during discovery, and the item for the old name is still
        // refused in this run. The shorter message stands for a rename that worked.
        QTest::newRow("trailing space, renamed on disk")
            << QStringLiteral("t ") << writes(QStringLiteral("t ")) << windowsRules << ignore
            << int(SyncFileItem::FileNameInvalid) << QStringLiteral("Filename contains trailing spaces.");
        // Here "u" already exists, so cutting the space would overwrite another file. Nothing is
        // renamed, and the message says so.
        QTest::newRow("trailing space, name taken")
            << QStringLiteral("u ") << Setup([](DiscoveryScenario &s) {
                   s.writeLocal(QStringLiteral("u "), "x");
                   s.writeLocal(QStringLiteral("u"), "other");
               })
            << windowsRules << ignore << int(SyncFileItem::FileNameInvalid)
            << QStringLiteral("Filename contains trailing spaces. Cannot be renamed or uploaded.");
        // The counterpart without the Windows rules: the same kind of name is uploaded as a new
        // file, so the refusals above come from the rules and not from the space as such.
        QTest::newRow("trailing space without the rules")
            << QStringLiteral("v ") << writes(QStringLiteral("v ")) << defaults << int(REZOD_INSTRUCTION_NEW)
            << int(SyncFileItem::NoStatus) << QString();
        // The name breaks two rules at once, by its semicolon and by its ending. One reason is
        // reported, and the character comes first.
        QTest::newRow("forbidden character wins over extension")
            << QStringLiteral("x;y.part") << Setup([serverRules, writes](DiscoveryScenario &s) {
                   s.account()->setCapabilities(
                       TestSupport::CapabilitiesBuilder()
                           .set(QStringLiteral("files/forbidden_filename_characters"), QJsonArray{";"})
                           .set(QStringLiteral("files/forbidden_filename_extensions"), QJsonArray{"part"})
                           .map());
                   writes(QStringLiteral("x;y.part"))(s);
               })
            << defaults << ignore << int(SyncFileItem::FileNameInvalidOnServer)
            << QStringLiteral(
                   "The filename is blacklisted on the server. Reason: the filename contains a forbidden "
                   "character (;).");
        // The base name is what stands before the dot, so "CON.txt" is refused although the rule
        // lists just "CON".
        QTest::newRow("forbidden base name")
            << QStringLiteral("CON.txt") << Setup([serverRules, writes](DiscoveryScenario &s) {
                   serverRules(QStringLiteral("forbidden_filename_basenames"), {QStringLiteral("CON")})(s);
                   writes(QStringLiteral("CON.txt"))(s);
               })
            << defaults << ignore << int(SyncFileItem::FileNameInvalidOnServer)
            << QStringLiteral("The filename is blacklisted on the server. Reason: the "
                              "filename has a forbidden base name (filename start).");
        // The name is refused as a whole, so there is no rule for characters, endings or base
        // names to give as a reason, and the message ends after its first sentence.
        QTest::newRow("refused by name only")
            << QStringLiteral("bad.bin") << Setup([serverRules, writes](DiscoveryScenario &s) {
                   serverRules(QStringLiteral("blacklisted_files"), {QStringLiteral("bad.bin")})(s);
                   writes(QStringLiteral("bad.bin"))(s);
               })
            << Configure(
                   [](DiscoveryPhase &phase) { phase._serverRefusedNames = {QStringLiteral("bad.bin")}; })
            << ignore << int(SyncFileItem::FileNameInvalidOnServer)
            << QStringLiteral("The filename is blacklisted on the server.");
        QTest::newRow("hidden") << QStringLiteral(".h") << writes(QStringLiteral(".h"))
                                << Configure([](DiscoveryPhase &phase) { phase._skipHiddenFiles = true; })
                                << ignore << int(SyncFileItem::NoStatus)
                                << QStringLiteral("File/Folder is ignored because it's hidden.");
        // The file is in the journal before the option is switched on. Hidden files are skipped
        // only while they are new, otherwise a synced file would drop out of the sync.
        QTest::newRow("hidden but already synced")
            << QStringLiteral(".s") << Setup([](DiscoveryScenario &s) { s.baseline({QStringLiteral(".s")}); })
            << Configure([](DiscoveryPhase &phase) { phase._skipHiddenFiles = true; })
            << int(REZOD_INSTRUCTION_NONE) << int(SyncFileItem::NoStatus) << QString();
        // Linux file systems usually still take 255 characters, so the file can be created and the
        // refusal comes from the client's own limit.
        const QString longName(255, QLatin1Char('x'));
        QTest::newRow("long name") << longName << writes(longName) << defaults << ignore
                                   << int(SyncFileItem::FileNameInvalid)
                                   << QStringLiteral("Filename is too long.");
        // Recognised by its name alone, as the setup writes no conflict record to the journal.
        // Uploading it would spread a local conflict copy to the server.
        QTest::newRow("conflict copy")
            << QStringLiteral("a (conflicted copy 2024-01-01 120000).txt")
            << writes(QStringLiteral("a (conflicted copy 2024-01-01 120000).txt")) << defaults << ignore
            << int(SyncFileItem::Conflict)
            << QStringLiteral("Conflict: Server version downloaded, local copy renamed and not "
                              "uploaded.");
    }

    void refusedNames()
    {
        QFETCH(QString, name);
        QFETCH(Setup, setup);
        QFETCH(Configure, configure);
        QFETCH(int, instruction);
        QFETCH(int, status);
        QFETCH(QString, errorString);

        DiscoveryScenario scenario;
        QVERIFY(scenario.baseline({QStringLiteral("A/b")}));
        setup(scenario);
        const DiscoveryScenario::Run run = scenario.discover(configure);
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        // Looked up by the name the entry had at first, even for the file that has been renamed on
        // disk by now. The message lists the unchanged entries too, to show what was found
        // instead.
        const SyncFileItemPtr item = run.item(name);
        QVERIFY2(item, qPrintable(run.allRows().join(QLatin1Char('\n'))));
        QCOMPARE(int(item->_instruction), instruction);
        QCOMPARE(int(item->_status), status);
        QCOMPARE(item->_errorString, errorString);
        // The item is the same whether the rename worked or not apart from its message, so the
        // disk is checked as well: the file has moved to "t" and is not left under both names.
        if (name == QLatin1String("t ")) {
            QVERIFY(QFile::exists(scenario.localPath(QStringLiteral("t"))));
            QVERIFY(!QFile::exists(scenario.localPath(name)));
        }
    }

    // The folder of a name with a trailing space swapped for a link to a folder outside once
    // it was listed: the outside file of that name is not renamed, and the name stays refused.
    void trailingSpaceRenameNeverGoesThroughALink()
    {
        // The swap happens while the folder's entries are being read, so the name "t " was found
        // in the real folder, but the path d/t leads elsewhere when the rename is due.
        DiscoveryScenario scenario;
        QVERIFY(scenario.baseline({QStringLiteral("A/b")}));
        QVERIFY(scenario.writeLocal(QStringLiteral("d/t "), "x"));
        QTemporaryDir outside;
        // The outside folder has a file of the very same name. A rename that followed the link
        // would succeed there, and the comparison of the folder's state would show it.
        QVERIFY(TestSupport::writeFile(outside.filePath(QStringLiteral("t ")), "outside"));
        const QStringList before = TestSupport::stateBelow(outside.path());
        // Shared, because the phase keeps it as its virtual file system while the test still needs
        // its two flags afterwards.
        auto vfs = QSharedPointer<SwappingListingVfs>::create();
        vfs->name = "t ";
        vfs->folder = scenario.localPath(QStringLiteral("d"));
        vfs->target = outside.path();
        const DiscoveryScenario::Run run = scenario.discover([vfs](DiscoveryPhase &phase) {
            phase._windowsNameRules = true;
            phase._runOptions._vfs = vfs;
        });
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        // Without this check the test would pass just as well if the entry had never been met or
        // the swap had failed.
        QVERIFY(vfs->swapped && !vfs->swapFailed);
        QCOMPARE(TestSupport::stateBelow(outside.path()), before);
        // The swap keeps the real folder as d-kept. The file there still has its trailing space,
        // so the rename did not happen by another way either.
        QVERIFY(QFile::exists(scenario.localPath(QStringLiteral("d-kept/t "))));
        const SyncFileItemPtr item = run.item(QStringLiteral("d/t "));
        QVERIFY2(item, qPrintable(run.allRows().join(QLatin1Char('\n'))));
        QCOMPARE(item->_errorString,
            QStringLiteral("Filename contains trailing spaces. Cannot be renamed or uploaded."));
    }

    // A case-clash copy is removed only while it is still what the download made of it.
    void caseClashCopies_data()
    {
        // Whether the journal has a record of the copy, whether the user edited the copy since,
        // and whether the server still has both names. Only the first without the other two allows
        // a removal.
        QTest::addColumn<bool>("record");
        QTest::addColumn<bool>("edited");
        QTest::addColumn<bool>("stillClashing");
        QTest::addColumn<int>("instruction");

        QTest::newRow("base gone from the server") << true << false << false << int(REZOD_INSTRUCTION_REMOVE);
        QTest::newRow("clash persists") << true << false << true << int(REZOD_INSTRUCTION_IGNORE);
        QTest::newRow("copy edited since") << true << true << false << int(REZOD_INSTRUCTION_IGNORE);
        QTest::newRow("no record of the copy") << false << false << false << int(REZOD_INSTRUCTION_IGNORE);
    }

    void caseClashCopies()
    {
        QFETCH(bool, record);
        QFETCH(bool, edited);
        QFETCH(bool, stillClashing);
        QFETCH(int, instruction);

        DiscoveryScenario scenario;
        QVERIFY(scenario.baseline({QStringLiteral("other")}));
        const QString copy = QStringLiteral("a (case clash from 2024-01-01 120000).txt");
        QVERIFY(scenario.writeLocal(copy, "downloaded", later));
        // Two names that differ in case alone keep the clash alive, so the copy is still needed as
        // the local place of one of them.
        if (stillClashing) {
            QVERIFY(scenario.writeServer("a.txt", "one"));
            QVERIFY(scenario.writeServer("A.txt", "two"));
        }
        if (record) {
            ConflictRecord conflict;
            conflict.path = copy.toUtf8();
            // The time the copy was written with. The unedited copy still has it, while the edit
            // below is 60 later, and that difference is what protects the user's text.
            conflict.baseModtime = later;
            conflict.initialBasePath = "a.txt";
            scenario.journal().setCaseConflictRecord(conflict);
        }
        // Comes after the record, which therefore describes the copy as it was before the edit.
        if (edited)
            QVERIFY(scenario.writeLocal(copy, "edited by the user", later + 60));

        const DiscoveryScenario::Run run = scenario.discover();
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        const SyncFileItemPtr item = run.item(copy);
        QVERIFY(item);
        QCOMPARE(int(item->_instruction), instruction);
        // Down means that the local copy goes. It is not an upload of a deletion, since the server
        // never had a file of this name.
        if (instruction == REZOD_INSTRUCTION_REMOVE) {
            QCOMPARE(item->_direction, SyncFileItem::Down);
        } else {
            QCOMPARE(item->_status, SyncFileItem::FileNameClash);
            QCOMPARE(item->_errorString,
                QStringLiteral("Case Clash Conflict: Server file downloaded and renamed to avoid clash."));
        }
    }

    // Entries of a folder the user excluded: unchanged local copies go, everything else stays.
    void blockListed()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.baseline(
            {QStringLiteral("B/f"), QStringLiteral("B/g"), QStringLiteral("k"), QStringLiteral("u")}));
        // Three kinds of content are set up: B/f stays as synced, B/g was edited since, and B/n
        // and n were never on the server. Only what the server still has in the same state may be
        // removed.
        QVERIFY(scenario.writeLocal(QStringLiteral("B/g"), "edited", later));
        QVERIFY(scenario.writeLocal(QStringLiteral("B/n"), "never synced"));
        QVERIFY(scenario.writeLocal(QStringLiteral("n"), "never synced"));
        // The entries end with a slash even where they name a file, as for n and u, and they still
        // apply to those.
        QVERIFY(scenario.journal().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList,
            {QStringLiteral("B/"), QStringLiteral("n/"), QStringLiteral("u/")}));

        const DiscoveryScenario::Run run = scenario.discover();
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        QCOMPARE(run.rows(),
            QStringList({"B/f REMOVE Down File", "B/g IGNORE None File", "B/n IGNORE None Skip",
                "n IGNORE None Skip", "u REMOVE Down File"}));
        QCOMPARE(run.item(QStringLiteral("B/n"))->_errorString,
            QStringLiteral("Ignored because of the \"choose what to sync\" blacklist"));
        // Marks the removal as one that follows from the user's selection. The server still has
        // the file, so it must not be taken for a deletion made there.
        QVERIFY(run.item(QStringLiteral("u"))->_isSelectiveSync);
        // The folder itself stays: it still holds what was never synced.
        QCOMPARE(run.item(QStringLiteral("B"))->_instruction, REZOD_INSTRUCTION_NONE);
    }

    // An encrypted folder is kept out of the sync while this device has no keys: it goes on both
    // block lists, and a list that could not be read is never overwritten.
    void encryptedFolderBlockListed_data()
    {
        // With readable lists the new folder is added to what is already there. With an unreadable
        // one the stored list has to stay as it was.
        QTest::addColumn<bool>("breakReading");
        QTest::newRow("lists readable") << false;
        QTest::newRow("list unreadable") << true;
    }

    void encryptedFolderBlockListed()
    {
        QFETCH(bool, breakReading);

        DiscoveryScenario scenario;
        QVERIFY(scenario.baseline({QStringLiteral("a")}));
        QVERIFY(scenario.writeServer("E/x", "cipher"));
        scenario.tree().setTextProperty(
            scenario.tree().find("E"), bvNamespaceC, "is-encrypted", QStringLiteral("1"));
        // An entry that was there before. It shows whether the list was extended or replaced.
        QVERIFY(scenario.journal().setSelectiveSyncList(
            SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("keep/")}));
        if (breakReading) {
            // Reading fails from here on while writing would still work.
            scenario.journalFixture().queryColumn("ALTER TABLE selectivesync RENAME COLUMN path TO p");
        }

        const DiscoveryScenario::Run run = scenario.discover();
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        // The content of the encrypted folder must not be planned, whether or not the folder could
        // be put on the list.
        QVERIFY(!run.item(QStringLiteral("E/x")));
        const QStringList stored = scenario.journalFixture().queryColumn(breakReading
                ? "SELECT p FROM selectivesync WHERE type=1 ORDER BY p"
                : "SELECT path FROM selectivesync WHERE type=1 ORDER BY path");
        // If the failed read were taken for an empty list, writing it back would leave "E/" alone
        // and lose "keep/", and with it the user's choice.
        const QStringList expected = breakReading
            ? QStringList{QStringLiteral("keep/")}
            : QStringList{QStringLiteral("E/"), QStringLiteral("keep/")};
        QCOMPARE(stored, expected);
    }

    // A new local file the server folder does not accept is reported and left alone.
    void readOnlyServerFolder()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.baseline({QStringLiteral("R/b")}));
        // The permissions are set on the server and then recorded, so the read-only folder is
        // nothing new to the journal. The file written below is the one change.
        scenario.tree().find("R")->permissions = "RGDNV";
        QVERIFY(scenario.recordSynced("R"));
        QVERIFY(scenario.writeLocal(QStringLiteral("R/new"), "mine"));
        // Declared before the run, since the connected slot appends to it while discovery is
        // working.
        QList<SyncFileItemPtr> remnants;
        const DiscoveryScenario::Run run = scenario.discover([&](DiscoveryPhase &phase) {
            connect(&phase, &DiscoveryPhase::remnantReadOnlyFolderDiscovered, this,
                [&remnants](const SyncFileItemPtr &item) { remnants << item; });
        });
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        // The file is neither uploaded nor removed, and R/b, which was synced before, needs
        // nothing.
        QCOMPARE(run.rows(), QStringList{"R/new IGNORE Up File"});
        QCOMPARE(run.item(QStringLiteral("R/new"))->_errorString,
            QStringLiteral("Not allowed because you don't have permission to add files in that folder"));
        QCOMPARE(remnants.size(), 1);
        QCOMPARE(remnants.first()->_file, QStringLiteral("R/new"));
    }

    // The upload is refused before it starts when the folder has less space left.
    void quotaExceeded()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.baseline({QStringLiteral("A/b")}));
        // The quota is set low enough that the limit is met by a small file: 12 of the 1000 bytes
        // are in use, which leaves the 988 named in the message, against 2000 to be uploaded.
        scenario.server().user(QStringLiteral("alice"))->quotaBytes = 1000;
        QVERIFY(scenario.writeServer("A/other", "x"));
        QVERIFY(scenario.writeLocal(QStringLiteral("A/b"), QByteArray(2000, 'b'), later));
        const DiscoveryScenario::Run run = scenario.discover();
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        const SyncFileItemPtr item = run.item(QStringLiteral("A/b"));
        QCOMPARE(item->_instruction, REZOD_INSTRUCTION_ERROR);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QCOMPARE(
            item->_errorString, QStringLiteral("Upload of 2 KB exceeds 988 B of space left in folder A."));
        // The file is to be tried again after 60 seconds, so space freed meanwhile is noticed
        // without a new local change.
        QCOMPARE(run.phase->_delayedResyncPaths.value(QStringLiteral("A/b")), 60);
        QVERIFY(run.phase->_followUpSyncNeeded);
    }

    // A missing local part of a live photo comes back instead of being deleted on the server.
    void livePhotoVideo()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.baseline({QStringLiteral("v.mov"), QStringLiteral("p.mov")}));
        SyncJournalFileRecord record;
        QVERIFY(scenario.journal().getFileRecord(QStringLiteral("v.mov"), &record));
        // Both videos are deleted in the same way, and just the journal row of v.mov carries this
        // mark. p.mov serves as the comparison: its deletion goes to the server as usual.
        record._isLivePhoto = true;
        QVERIFY(scenario.journal().setFileRecord(record));
        QVERIFY(scenario.removeLocal(QStringLiteral("v.mov")));
        QVERIFY(scenario.removeLocal(QStringLiteral("p.mov")));
        const DiscoveryScenario::Run run = scenario.discover();
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        QCOMPARE(run.rows(), QStringList({"p.mov REMOVE Up File", "v.mov SYNC Down File"}));
    }

    // A file locked on the server is looked at again when its lock runs out.
    void serverLocks_data()
    {
        QTest::addColumn<qint64>("secondsLeft");
        QTest::addColumn<qint64>("delay");
        // The delay is one second more than the lock has left, but at least five: 2 + 1 = 3 is
        // raised to 5, and 100 + 1 = 101 is used as it is. The extra second keeps the next look
        // from coming before the lock has ended.
        QTest::newRow("lock about to end") << qint64(2) << qint64(5);
        QTest::newRow("lock for a while") << qint64(100) << qint64(101);
    }

    void serverLocks()
    {
        QFETCH(qint64, secondsLeft);
        QFETCH(qint64, delay);

        DiscoveryScenario scenario;
        QVERIFY(scenario.baseline({QStringLiteral("a"), QStringLiteral("u")}));
        // Tells the client that the server supports locks. It is set on the account before the
        // run, since discovery goes by the account's capabilities.
        scenario.account()->setCapabilities(TestSupport::CapabilitiesBuilder()
                                                .set(QStringLiteral("files/locking"), QStringLiteral("1.0"))
                                                .map());
        TestServer::ServerNode *node = scenario.tree().find("a");
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        scenario.tree().setTextProperty(node, bvNamespaceC, "lock", QStringLiteral("1"));
        scenario.tree().setTextProperty(node, bvNamespaceC, "lock-time", QString::number(now));
        scenario.tree().setTextProperty(node, bvNamespaceC, "lock-timeout", QString::number(secondsLeft));
        // The listing must show a as changed, so the node is touched after the lock properties
        // were set on it.
        scenario.tree().touch(node);
        // The journal remembers u as locked; the server no longer does.
        SyncJournalFileRecord record;
        QVERIFY(scenario.journal().getFileRecord(QStringLiteral("u"), &record));
        // The opposite case to a: the lock has ended on the server, so a look scheduled for u is
        // no longer needed and has to be cancelled.
        record._lockInfo._locked = true;
        QVERIFY(scenario.journal().setFileRecord(record));

        const DiscoveryScenario::Run run = scenario.discover();
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        QVERIFY(run.phase->_followUpSyncNeeded);
        // A second may pass between setting the lock up and reading it.
        const qint64 scheduled = run.phase->_delayedResyncPaths.value(QStringLiteral("a"));
        // For a lock of 100 seconds, 100 is accepted besides 101. The delay of five is a lower
        // limit that a passing second does not change, so there the value must be exact.
        QVERIFY2(scheduled == delay || (delay > 5 && scheduled == delay - 1),
            qPrintable(QString::number(scheduled)));
        QCOMPARE(run.phase->_cancelledResyncPaths, QStringList{QStringLiteral("u")});
        QCOMPARE(run.item(QStringLiteral("a"))->_locked, SyncFileItemEnums::LockStatus::LockedItem);
    }

    void serverHoldsOurUpload_data()
    {
        QTest::addColumn<bool>("synced");
        QTest::newRow("both sides changed") << true;
        // A run killed after the upload, before its row was written.
        QTest::newRow("new on both sides") << false;
    }

    // The server holds what this client uploaded before: nothing to do, and the journal takes
    // the server's metadata and the local file's identity at once, so the next run finds nothing.
    void serverHoldsOurUpload()
    {
        QFETCH(bool, synced);
        DiscoveryScenario scenario;
        // Decides whether the journal has a row for a. With "other" as the baseline, a is unknown
        // to it and looks new on both sides.
        QVERIFY(scenario.baseline({synced ? QStringLiteral("a") : QStringLiteral("other")}));
        QVERIFY(scenario.writeLocal(QStringLiteral("a"), "uploaded content", later));
        TestServer::ServerNode *node = scenario.writeServer("a", "uploaded content", later);
        // Computed from the local file, so the server's checksum, the local content and the upload
        // information below agree.
        node->checksums =
            "SHA1:" + ComputeChecksum::computeNowOnFile(scenario.localPath(QStringLiteral("a")), "SHA1");
        // The client's note of its last upload. The size is the 16 bytes of "uploaded content",
        // and with time and checksum it identifies the server's version as the client's own, where
        // the two changes would otherwise be a conflict.
        SyncJournalDb::UploadInfo upload;
        upload.valid = true;
        upload.size = 16;
        upload.modtime = later;
        upload.contentChecksum = node->checksums;
        scenario.journal().setUploadInfo(QStringLiteral("a"), upload);

        const DiscoveryScenario::Run run = scenario.discover();
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        // No transfer and no metadata round are planned, so the journal row has to be brought up
        // to date during discovery itself, which the following checks confirm.
        QCOMPARE(run.rows(), QStringList());
        QCOMPARE(run.item(QStringLiteral("a"))->_direction, SyncFileItem::Up);
        SyncJournalFileRecord record;
        QVERIFY(scenario.journal().getFileRecord(QStringLiteral("a"), &record));
        QCOMPARE(record._etag, node->etag);
        QCOMPARE(record._checksumHeader, node->checksums);
        QCOMPARE(record._modtime, later);
        struct stat local = {};
        // The inode is taken from the disk and compared with the journal. A row without it could
        // not be used to recognise a later local rename.
        QCOMPARE(::stat(QFile::encodeName(scenario.localPath(QStringLiteral("a"))).constData(), &local), 0);
        QCOMPARE(record._inode, quint64(local.st_ino));
        // A second run over the same state: had the first left something out of the row, the file
        // would show up here as changed.
        const DiscoveryScenario::Run again = scenario.discover();
        QVERIFY2(again.finished, qPrintable(again.fatalError));
        QCOMPARE(again.rows(), QStringList());
    }

    // A server file already present locally under its case-clash name is not downloaded again.
    void caseClashRecordOfNewServerFile()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.baseline({QStringLiteral("other")}));
        QVERIFY(scenario.writeServer("x.txt", "server"));
        // The record in the journal is what decides here, as the test puts no copy on disk. It
        // links the renamed copy to the server's x.txt, which would otherwise be planned as a new
        // download on each run.
        ConflictRecord conflict;
        conflict.path = "x (case clash from 2024-01-01 120000).txt";
        conflict.initialBasePath = "x.txt";
        scenario.journal().setCaseConflictRecord(conflict);
        const DiscoveryScenario::Run run = scenario.discover();
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        QVERIFY(!run.item(QStringLiteral("x.txt")));
    }

    // A single-item run: only the listed path comes from the first directory, whatever lies
    // below it is not restricted.
    void singleItemRun()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.baseline({QStringLiteral("a"), QStringLiteral("A/b")}));
        // Changes at the root and in A, so the run has something to leave out as well as something
        // to find. The changed "a" must not appear among the rows.
        QVERIFY(scenario.writeServer("a", "changed", later));
        QVERIFY(scenario.writeServer("A/b", "changed", later));
        QVERIFY(scenario.writeServer("A/n", "new"));
        const DiscoveryScenario::Run run = scenario.discover(
            [](DiscoveryPhase &phase) { phase._listExclusiveFiles = {QStringLiteral("A")}; });
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        // A/n and A/b are not on the list themselves but come through because their folder is, so
        // the restriction ends below the first level.
        QCOMPARE(run.rows(),
            QStringList({"A UPDATE_METADATA Down Directory", "A/b SYNC Down File", "A/n NEW Down File"}));
    }

    // A folder is taken for moved only when it brings something of what it held: a new folder
    // that got the inode of one just deleted is new, and the deleted one goes.
    void folderMoveNeedsItsContent_data()
    {
        QTest::addColumn<bool>("moved");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("moved with its files")
            << true
            << QStringList{"A>B RENAME Up Directory", "B/b>B/b RENAME Up File", "B/c>B/c RENAME Up File"};
        QTest::newRow("deleted, and a new folder with its inode")
            << false
            << QStringList{"A REMOVE Up Directory", "A/b REMOVE Up File", "A/c REMOVE Up File",
                   "B NEW Up Directory", "B/n NEW Up File"};
    }
    void folderMoveNeedsItsContent()
    {
        QFETCH(bool, moved);
        QFETCH(QStringList, expected);
        DiscoveryScenario scenario;
        QVERIFY(scenario.baseline({QStringLiteral("A/b"), QStringLiteral("A/c")}));
        if (moved) {
            // A move done by the system keeps both the folder's inode and its files, so the
            // journal's rows for b and c are found again below B.
            QVERIFY(scenario.moveLocal(QStringLiteral("A"), QStringLiteral("B")));
        } else {
            // The same inode as the deleted folder, as a file system that reuses it would give.
            QVERIFY(
                scenario.removeLocal(QStringLiteral("A/b")) && scenario.removeLocal(QStringLiteral("A/c")));
            // Renaming the emptied folder is a dependable way to get a new folder with the old
            // inode, as it cannot be foreseen which inode a file system gives out next.
            QVERIFY(scenario.moveLocal(QStringLiteral("A"), QStringLiteral("B")));
            QVERIFY(scenario.writeLocal(QStringLiteral("B/n"), "new"));
        }
        const DiscoveryScenario::Run run = scenario.discover();
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        // In the second row the matching inode is not enough: neither b nor c is in B, so A and
        // its files are removed on the server and B is uploaded as new.
        QCOMPARE(run.rows(), expected);
    }

    // Rows left below a folder's old place by a run that moved it and ended early: a new local
    // folder of that name, holding what the row describes, is uploaded, not taken for deleted on
    // the server.
    void rowsBelowAFolderTheJournalDoesNotKnow()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.baseline({QStringLiteral("C/x.txt"), QStringLiteral("D/y.txt")}));
        // Only the row of C itself is deleted, and that of C/x.txt stays behind. The folder is
        // then new to the journal while its file looks known.
        QVERIFY(scenario.journal().deleteFileRecord(QStringLiteral("C"), false));
        QVERIFY(scenario.removeServer("C"));
        const DiscoveryScenario::Run run = scenario.discover();
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        // Judged by its row alone, x.txt would be a file that was synced and is now gone from the
        // server, and the local file would be deleted. The unknown folder above it has to decide
        // instead.
        QCOMPARE(run.rows(), (QStringList{"C NEW Up Directory", "C/x.txt NEW Up File"}));
    }

    void serverListingErrors_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("fatal");

        // A server that answers with an error for one sub folder costs only that folder. A closed
        // connection, or an error for the root, leaves nothing to rely on and ends the run. Status
        // 0 stands for the closed connection.
        QTest::newRow("sub folder not found") << QStringLiteral("A") << 404 << false;
        QTest::newRow("sub folder unavailable") << QStringLiteral("A") << 503 << false;
        QTest::newRow("sub folder, connection closed") << QStringLiteral("A") << 0 << true;
        QTest::newRow("sync root not found") << QString() << 404 << true;
    }

    void serverListingErrors()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(bool, fatal);

        DiscoveryScenario scenario;
        QVERIFY(scenario.baseline({QStringLiteral("A/b"), QStringLiteral("Z/y")}));
        // A new file in each folder makes both of them changed on the server, so that both have to
        // be listed and the fault in A is actually met.
        QVERIFY(scenario.writeServer("A/n", "new"));
        QVERIFY(scenario.writeServer("Z/n", "new"));
        // For "A" this ends in alice/A$, and for the empty path in alice/$. The anchor at the end
        // keeps a fault for the root from hitting the folders below.
        const QString pattern = QStringLiteral("^/remote.php/dav/files/alice/%1$").arg(path);
        Fault fault = Fault::onPath(pattern).method("PROPFIND");
        scenario.server().faults().add(status ? fault.reply(status) : fault.closeBeforeReply());

        const DiscoveryScenario::Run run = scenario.discover();
        QCOMPARE(!run.fatalError.isEmpty(), fatal);
        // A run that ended with a fatal error has no complete plan, so there is nothing further to
        // compare.
        if (fatal)
            return;
        QVERIFY(run.finished);
        QCOMPARE(run.item(QStringLiteral("A"))->_instruction, REZOD_INSTRUCTION_IGNORE);
        // A folder that could not be read must not look like an empty one. A/b would otherwise be
        // planned for removal, along with the local file.
        QVERIFY(!run.item(QStringLiteral("A/b")));
        // The folder beside it is still discovered in full, so one unreadable folder does not hold
        // up the rest.
        QVERIFY(run.rows().contains(QStringLiteral("Z/n NEW Down File")));
    }

    // A folder whose sub folder could not be listed carries no ETag the journal could keep: the
    // next run lists it again instead of taking the journal for what the server holds below.
    void unreadSubFolderKeepsTheFoldersAboveListed()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.baseline({QStringLiteral("A/B/b"), QStringLiteral("A/c"), QStringLiteral("Z/y")}));
        // Something new on each level, so that A, A/B and Z all have to be listed from the server
        // and none is settled by its journal row.
        QVERIFY(scenario.writeServer("A/B/n", "new"));
        QVERIFY(scenario.writeServer("A/n", "new"));
        QVERIFY(scenario.writeServer("Z/n", "new"));
        // The fault is limited to A/B. The listing of A itself succeeds, which is what makes it
        // tempting to record A as fully read.
        scenario.server().faults().add(
            Fault::onPath(QStringLiteral("^/remote.php/dav/files/alice/A/B$")).method("PROPFIND").reply(423));

        const DiscoveryScenario::Run run = scenario.discover();
        QVERIFY2(run.finished, qPrintable(run.fatalError));
        QCOMPARE(run.item(QStringLiteral("A/B"))->_instruction, REZOD_INSTRUCTION_IGNORE);
        // This value cannot equal an ETag from the server, so the next run finds A changed and
        // reaches A/B again. With the real ETag stored, A would look unchanged and A/B/n would not
        // be found until something else changed there.
        QCOMPARE(run.item(QStringLiteral("A"))->_etag, QByteArray("_invalid_"));
        // Giving up the ETag does not give up the folder: what the listing of A did show is
        // planned as usual.
        QVERIFY(run.rows().contains(QStringLiteral("A/n NEW Down File")));
        // A folder beside it was read whole and keeps the server's ETag.
        QCOMPARE(run.item(QStringLiteral("Z"))->_etag, scenario.tree().find("Z")->etag);
    }
};

QTEST_GUILESS_MAIN(TestDiscovery)
#include "testdiscovery.moc"
