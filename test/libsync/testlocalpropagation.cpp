// Server changes carried out on the local disk: removals (to the trash when asked, never of
// content the server lacks), new folders, renames and moves, with their journal rows, and none
// of them through a link found or swapped in where a folder should be.
#include "propagationfixture.h"

#include "account.h"
#include "conflictrecord.h"
#include "immutableentry.h"
#include "localfiles.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "syncoptions.h"
#include "vfs.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <utility>

using namespace HVC;
using namespace TestSupport;

namespace {

// Direction Down marks a change that comes from the server and is carried out on the local disk.
// The item starts without specific actions; tests that want the trash set them afterwards.
SyncFileItemPtr removal(const QString &file, ItemType type = ItemTypeFile)
{
    return PropagationFixture::item(file, type, REZOD_INSTRUCTION_REMOVE, SyncFileItem::Down);
}

// _file keeps the source path and the target goes into _renameTarget only. Neither path is checked
// here, so tests can name sources or targets that are not on the disk.
SyncFileItemPtr renameItem(const QString &from, const QString &to, ItemType type = ItemTypeFile)
{
    auto item = PropagationFixture::item(from, type, REZOD_INSTRUCTION_RENAME, SyncFileItem::Down);
    item->_renameTarget = to;
    return item;
}

// True only if the lookup worked and also filled the record in. A lookup that fails therefore
// reads like a missing row.
bool hasRecord(PropagationFixture &fixture, const QString &path)
{
    SyncJournalFileRecord record;
    return fixture.journal().getFileRecord(path, &record) && record.isValid();
}

// Uses lstat, so for a link the time is the link's own and not its target's. The result is in
// whole seconds, and -1 stands for an entry that cannot be looked at.
qint64 mtimeOf(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? qint64(info.st_mtime) : -1;
}

// Moves the folder aside, inside the sync folder, and puts a link to target in its place: what
// a program does between a job's look and its act.
bool swapForLink(PropagationFixture &fixture, const QString &folder, const QString &target)
{
    // The rename has to come first, since the link needs the freed name; if it fails, no link is
    // made. For R the real folder ends up as R-kept, where tests can still look for its files.
    return QFile::rename(fixture.localFile(folder), fixture.localFile(folder + QStringLiteral("-kept")))
        && makeSymlink(target, fixture.localFile(folder));
}

// Runs onFirstLook the first time the propagator asks whether an entry is a placeholder: after
// a removal looked at the folder, before it removes the entry.
class SwappingVfs : public VfsOff
{
public:
    bool isDehydratedPlaceholder(const QString &) override
    {
        // std::exchange empties the member before the call, so the callback runs once even if it
        // leads to another placeholder question. An unset callback makes this class behave like a
        // plain VfsOff with a fixed answer.
        if (onFirstLook)
            std::exchange(onFirstLook, {})();
        return false;
    }
    std::function<void()> onFirstLook;
};

// Lists one level only. Hidden brings in dot files such as download temporaries, and System brings
// in broken links, so a stray entry of either kind shows up in a comparison.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Meant to be combined with a file's permissions by '&': a result of zero says that no write bit
// is set for owner, group or others.
QFile::Permissions writeBits()
{
    // Not WriteUser: for root it is always set.
    return QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
}

} // namespace

// Each test lays out files and journal rows in its own PropagationFixture, runs hand-made items
// through the propagator, and then compares disk, rows and item status. The trash under _home is
// the one thing the tests share, so entries that reach it need names no other test or data row
// uses.
class TestLocalPropagation : public QObject
{
    Q_OBJECT

    QTemporaryDir _home;

    // Takes the path relative to the trash's files folder. An entry moved there by itself is found
    // under its last name, while the files of a folder moved whole are found below that folder's
    // name.
    QString trashed(const QString &name) const
    {
        return _home.path() + QStringLiteral("/data/Trash/files/") + name;
    }

private slots:
    void initTestCase()
    {
        // The trash lives beside the sync folders, on the same file system, and is the test's own.
        QVERIFY(_home.isValid());
        // Both variables are set before any fixture exists, so that a lookup of the home trash
        // made later in the process ends inside _home.
        qputenv("HOME", _home.path().toUtf8());
        qputenv("XDG_DATA_HOME", (_home.path() + QStringLiteral("/data")).toUtf8());
        // The freedesktop.org trash keeps the entries themselves in files and a description of
        // each in info. Both are created up front, and trashed() relies on the first.
        QVERIFY(QDir().mkpath(_home.path() + QStringLiteral("/data/Trash/files")));
        QVERIFY(QDir().mkpath(_home.path() + QStringLiteral("/data/Trash/info")));
    }

    void serverDeletionsDisappear()
    {
        PropagationFixture fixture;
        QVERIFY(fixture.writeFile("f.txt"));
        QVERIFY(fixture.writeFile("d/a.txt"));
        QVERIFY(fixture.writeFile("d/sub/b.txt"));
        for (const char *path : {"f.txt", "d/a.txt", "d/sub/b.txt"})
            QVERIFY(fixture.recordLocal(path));
        QVERIFY(fixture.recordLocal("d", ItemTypeDirectory));
        QVERIFY(fixture.recordLocal("d/sub", ItemTypeDirectory));
        // This row has no file behind it: the entry was already gone from the disk when the
        // server's deletion arrived.
        QVERIFY(fixture.recordLocal("gone.txt"));

        QSignalSpy progress(&fixture.propagator(), &HalvanePropagator::progress);
        // Only the top folder d is passed as an item. Its files and its subfolder have no items of
        // their own, so the folder's job has to find them and drop their rows.
        QVERIFY(fixture.run({removal("d", ItemTypeDirectory), removal("f.txt"), removal("gone.txt")}));
        QCOMPARE(fixture.status(), SyncFileItem::Success);
        QVERIFY(!QFile::exists(fixture.localFile("f.txt")));
        QVERIFY(!QFileInfo::exists(fixture.localFile("d")));
        for (const char *path : {"f.txt", "d", "d/a.txt", "d/sub", "d/sub/b.txt", "gone.txt"})
            QVERIFY2(!hasRecord(fixture, path), path);
        // A file that was gone already still counts as done.
        QCOMPARE(fixture.completedItem("gone.txt")->_status, SyncFileItem::Success);
        // One signal for each of the three items. The entries removed along with d do not add any.
        QCOMPARE(progress.count(), 3);
    }

    void unsyncedContentIsKept_data()
    {
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<bool>("keptHasRecord");
        // The first row removes a single file, the other two remove the folder d. The last column
        // says whether the kept file has a row from before its change or is unknown to the
        // journal.
        QTest::newRow("file changed since its last sync") << "f.txt"
                                                          << "f.txt" << true;
        QTest::newRow("new file in removed folder") << "d"
                                                    << "d/new.txt" << false;
        QTest::newRow("changed file in removed folder") << "d"
                                                        << "d/sub/a.txt" << true;
    }

    // What the server never had is kept, and loses its rows so that the next run uploads it.
    void unsyncedContentIsKept()
    {
        QFETCH(QString, removed);
        QFETCH(QString, kept);
        QFETCH(bool, keptHasRecord);

        PropagationFixture fixture;
        QVERIFY(fixture.writeFile("d/synced.txt"));
        QVERIFY(fixture.recordLocal("d/synced.txt"));
        QVERIFY(fixture.recordLocal("d", ItemTypeDirectory));
        QVERIFY(fixture.makeDirectory("d/sub"));
        QVERIFY(fixture.recordLocal("d/sub", ItemTypeDirectory));
        // In the first data row this file lies outside d; in the others it lies inside, beside
        // d/synced.txt or one level deeper.
        QVERIFY(fixture.writeFile(kept, "old"));
        // The row is taken while the file holds "old" (3 bytes) and the file then grows to
        // "changed here" (12 bytes). The size alone gives the change away, even if both writes
        // fall into the same second.
        if (keptHasRecord) {
            QVERIFY(fixture.recordLocal(kept));
            QVERIFY(fixture.writeFile(kept, "changed here"));
        }

        const bool folder = removed == QLatin1String("d");
        const auto item = removal(removed, folder ? ItemTypeDirectory : ItemTypeFile);
        QVERIFY(fixture.run({item}));

        QFile file(fixture.localFile(kept));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), keptHasRecord ? QByteArray("changed here") : QByteArray("old"));
        // A soft error, not a success: the removal was carried out only as far as nothing would be
        // lost.
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QVERIFY(fixture.propagator()._followUpSyncNeeded);
        QVERIFY(!hasRecord(fixture, kept));
        // For the folder rows this is a second check: d loses its row as well, though it still
        // exists around the kept file. For f.txt both names are the same.
        QVERIFY(!hasRecord(fixture, removed));
        // Keeping one file does not stop the rest: d/synced.txt still matches its row, so it goes
        // from the disk and from the journal.
        if (folder) {
            QVERIFY(!QFile::exists(fixture.localFile("d/synced.txt")));
            QVERIFY(!hasRecord(fixture, "d/synced.txt"));
        }
    }

    // The folder's removal runs after the rest of the run: a file the user put in its place
    // meanwhile is nowhere else and stays.
    void folderReplacedByAFileIsKept()
    {
        PropagationFixture fixture;
        QVERIFY(fixture.makeDirectory("d"));
        QVERIFY(fixture.recordLocal("d", ItemTypeDirectory));
        // rmdir succeeds because d is empty. The journal is not touched, so it still holds a
        // directory row for a name that is a plain file from the next step on.
        QVERIFY(QDir(fixture.localPath()).rmdir(QStringLiteral("d")));
        QVERIFY(fixture.writeFile("d", "written in the folder's place"));

        const auto item = removal("d", ItemTypeDirectory);
        QVERIFY(fixture.run({item}));
        QFile file(fixture.localFile("d"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("written in the folder's place"));
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        // The stale directory row has to go although the file stays; otherwise the journal would
        // go on describing a folder at this path.
        QVERIFY(!hasRecord(fixture, "d"));
    }

    void trashWhenAsked_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("byItem");
        QTest::newRow("file, run option") << false << false;
        QTest::newRow("folder, run option") << true << false;
        QTest::newRow("file, item asks") << false << true;
    }

    // Honoured without virtual files too: nothing is deleted for good.
    void trashWhenAsked()
    {
        QFETCH(bool, folder);
        QFETCH(bool, byItem);
        PropagationFixture fixture;
        // The trash is shared by all data rows, so both flags go into the name: the folder row
        // gives trash-1-0, the others trash-0-0 and trash-0-1.
        const QString name = QStringLiteral("trash-%1-%2").arg(folder).arg(byItem);
        const QString file = folder ? name + QStringLiteral("/inner.txt") : name;
        QVERIFY(fixture.writeFile(file, "keep me"));
        // For the folder, inner.txt gets no row on purpose. A move to the trash loses nothing, so
        // content unknown to the journal must not hold it up as it would a deletion.
        QVERIFY(fixture.recordLocal(name, folder ? ItemTypeDirectory : ItemTypeFile));
        SyncOptions options;
        // Exactly one of the two ways asks for the trash: the run option when byItem is false, the
        // item's own flag when it is true.
        options._moveFilesToTrash = !byItem;
        fixture.propagator().setSyncOptions(options);
        auto item = removal(name, folder ? ItemTypeDirectory : ItemTypeFile);
        if (byItem)
            item->_wantsSpecificActions = SyncFileItem::MoveToClientTrashBin;

        QVERIFY(fixture.run({item}));
        QCOMPARE(item->_status, SyncFileItem::Success);
        QVERIFY(!QFileInfo::exists(fixture.localFile(name)));
        QVERIFY(!hasRecord(fixture, name));
        // For the folder row this looks for trash-1-0/inner.txt, which shows that the content
        // travelled with its folder.
        QVERIFY2(QFile::exists(trashed(file)), qPrintable(trashed(file)));
    }

    void trashInsideRemovedFolder_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("file");
        QTest::newRow("a synced file") << "box/keep.txt"
                                       << "box/keep.txt";
        // Never entered: its files are not the journal's, and would be kept as unsynced.
        QTest::newRow("a new folder") << "box/new"
                                      << "box/new/deep.txt";
    }

    void trashInsideRemovedFolder()
    {
        QFETCH(QString, entry);
        QFETCH(QString, file);
        PropagationFixture fixture;
        QVERIFY(fixture.writeFile(file, "precious"));
        QVERIFY(fixture.writeFile("box/other.txt"));
        QVERIFY(fixture.recordLocal("box/other.txt"));
        // Only the synced file gets a row. In the other data row, neither box/new nor the file in
        // it is known to the journal.
        if (entry == file)
            QVERIFY(fixture.recordLocal(file));
        QVERIFY(fixture.recordLocal("box", ItemTypeDirectory));
        auto inside = removal(entry, entry == file ? ItemTypeFile : ItemTypeDirectory);
        inside->_wantsSpecificActions = SyncFileItem::MoveToClientTrashBin;
        // The parent's removal comes first and the entries below it follow. Only the middle item
        // asks for the trash, so one folder has to be split between trash and deletion.
        QVERIFY(fixture.run({removal("box", ItemTypeDirectory), inside, removal("box/other.txt")}));
        QCOMPARE(fixture.status(), SyncFileItem::Success);
        // Cuts off the four characters of "box/": box/new/deep.txt is looked for as new/deep.txt.
        // The entry reaches the trash under its own name, without the folder it was taken from.
        QFile kept(trashed(file.mid(qstrlen("box/"))));
        QVERIFY2(kept.open(QIODevice::ReadOnly), qPrintable(kept.fileName()));
        QCOMPARE(kept.readAll(), QByteArray("precious"));
        // This file's item did not ask for the trash, so it is deleted and must not be swept along
        // with its neighbour.
        QVERIFY(!QFile::exists(trashed("other.txt")));
        QVERIFY(!QFileInfo::exists(fixture.localFile("box")));
    }

    void failedTrashDeletesNothing_data()
    {
        QTest::addColumn<bool>("insideFolder");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        const QString temporary =
            QStringLiteral("Temporary error when removing local item removed from server.");
        // Inside a removed folder the entry is kept like an edit there, and the folder comes back.
        const QString kept = QStringLiteral(
            "the trash could not take what is new in it: it is kept, and the folder will be restored on the "
            "server with it.");
        // The only row in which the trash is asked for by the run option and for box as a whole.
        // In the other two rows a single entry inside box asks for it.
        QTest::newRow("whole entry") << false << "box/keep.txt" << int(SyncFileItem::NormalError)
                                     << temporary;
        QTest::newRow("file inside a removed folder")
            << true << "box/keep.txt" << int(SyncFileItem::SoftError) << kept;
        QTest::newRow("new folder inside a removed folder")
            << true << "box/new/keep.txt" << int(SyncFileItem::SoftError) << kept;
    }

    // Whatever the trash cannot take stays on disk; no run deletes it instead.
    void failedTrashDeletesNothing()
    {
        QFETCH(bool, insideFolder);
        QFETCH(QString, file);
        QFETCH(int, status);
        QFETCH(QString, text);
        const bool synced = file == QLatin1String("box/keep.txt");
        PropagationFixture fixture;
        // The block below needs an existing folder. mkpath also succeeds if the path is already
        // there, so earlier tests make no difference.
        QVERIFY(QDir().mkpath(_home.path() + QStringLiteral("/data/Trash/files")));
        QVERIFY(QDir().mkpath(_home.path() + QStringLiteral("/data/Trash/info")));
        // A named local on purpose: it lives through the run and the checks, whereas an unnamed
        // temporary would be gone before the next statement. While it is active, nothing can be
        // added to the trash's files folder.
        const ImmutableEntry blockedTrash(_home.path() + QStringLiteral("/data/Trash/files"));
        if (!blockedTrash.isActive())
            QSKIP("the file system cannot make the trash immutable");

        QVERIFY(fixture.writeFile(file, "precious"));
        // Without a row, box/new/keep.txt is new content, and so is the folder around it.
        if (synced)
            QVERIFY(fixture.recordLocal(file));
        QVERIFY(fixture.recordLocal("box", ItemTypeDirectory));
        SyncFileItemVector items;
        if (insideFolder) {
            // The synced case sends the file itself to the trash. The other sends its folder
            // box/new, which exists on disk because writeFile was given a path inside it.
            auto inside = synced ? removal(file) : removal(QStringLiteral("box/new"), ItemTypeDirectory);
            inside->_wantsSpecificActions = SyncFileItem::MoveToClientTrashBin;
            items = {removal("box", ItemTypeDirectory), inside};
        } else {
            SyncOptions options;
            options._moveFilesToTrash = true;
            fixture.propagator().setSyncOptions(options);
            items = {removal("box", ItemTypeDirectory)};
        }
        QVERIFY(fixture.run(items));
        // The first item is box in every data row, so status and text are those of the folder's
        // removal, not of the entry that asked for the trash.
        QCOMPARE(int(items.first()->_status), status);
        // Only the end is compared, which leaves the message free to begin with something that
        // depends on the entry.
        QVERIFY2(items.first()->_errorString.endsWith(text), qPrintable(items.first()->_errorString));
        QCOMPARE(readFile(fixture.localFile(file)), QByteArray("precious"));
    }

    void partialDownloadsGoWithTheirFolder_data()
    {
        QTest::addColumn<QString>("how");
        // A folder the server deleted holds one the engine made for a download and never
        // recorded, cut off with its temporaries still there; it goes to the trash whole.
        QTest::newRow("new folder to the trash") << "new";
        QTest::newRow("folder to the trash by the run option") << "option";
        QTest::newRow("folder deleted") << "delete";
    }

    // The temporaries of a cut-off download are no user's content: they neither reach the trash
    // nor keep a deleted folder. A user's file of a similar name is kept as any other.
    void partialDownloadsGoWithTheirFolder()
    {
        QFETCH(QString, how);
        PropagationFixture fixture;
        // Both names carry the data row's tag because either can become the top name in the shared
        // trash: fetched-new in one case, partial-option in the other.
        const QString box = QStringLiteral("partial-") + how;
        const QString subName = QStringLiteral("fetched-") + how;
        const QString sub = box + QLatin1Char('/') + subName;
        // The samples cover an empty temporary directly in the folder and, below, one with content
        // inside a hidden subfolder, so the clean-up has to go deeper than one level and not judge
        // by size.
        const QString temporary = sub + QStringLiteral("/.a.txt.~1f2e3d");
        // Starts with a dot and contains ".~" like the temporaries, but "draft" has letters that
        // are no hexadecimal digits. It never gets a row either, so its name is all that sets it
        // apart.
        const QString lookalike = sub + QStringLiteral("/.notes.~draft");
        QVERIFY(fixture.writeFile(temporary, QByteArray()));
        QVERIFY(fixture.writeFile(sub + QStringLiteral("/.deep/.b.txt.~9"), "partial"));
        QVERIFY(fixture.writeFile(lookalike, "mine"));
        QVERIFY(fixture.writeFile(sub + QStringLiteral("/synced.txt")));
        QVERIFY(fixture.recordLocal(box, ItemTypeDirectory));
        SyncFileItemVector items{removal(box, ItemTypeDirectory)};
        // Here sub stays unknown to the journal, together with synced.txt inside it, and gets an
        // item of its own that asks for the trash. In the other cases both have rows and are
        // covered by the removal of box.
        if (how == QLatin1String("new")) {
            auto inside = removal(sub, ItemTypeDirectory);
            inside->_wantsSpecificActions = SyncFileItem::MoveToClientTrashBin;
            items << inside;
        } else {
            QVERIFY(fixture.recordLocal(sub, ItemTypeDirectory));
            QVERIFY(fixture.recordLocal(sub + QStringLiteral("/synced.txt")));
        }
        if (how == QLatin1String("option")) {
            SyncOptions options;
            options._moveFilesToTrash = true;
            fixture.propagator().setSyncOptions(options);
        }

        QVERIFY(fixture.run(items));
        QVERIFY(!QFileInfo::exists(fixture.localFile(temporary)));
        QVERIFY(!QFileInfo::exists(fixture.localFile(sub + QStringLiteral("/.deep/.b.txt.~9"))));
        if (how == QLatin1String("delete")) {
            // The user's file keeps its folders; nothing else of them is left.
            QCOMPARE(fixture.status(), SyncFileItem::SoftError);
            // The lookalike has no row, so a deletion treats it as new local content. That is also
            // why the run ends in a soft error, while the trash cases below succeed.
            QCOMPARE(readFile(fixture.localFile(lookalike)), QByteArray("mine"));
            QVERIFY(!QFileInfo::exists(fixture.localFile(sub + QStringLiteral("/synced.txt"))));
            QVERIFY(!QFileInfo::exists(fixture.localFile(sub + QStringLiteral("/.deep"))));
            return;
        }
        QCOMPARE(fixture.status(), SyncFileItem::Success);
        QVERIFY(!QFileInfo::exists(fixture.localFile(box)));
        // With "new", sub was moved by itself and lies in the trash as fetched-new. With "option",
        // box was moved whole, so the path is partial-option/fetched-option.
        const QString inTrash = how == QLatin1String("new") ? subName : sub;
        QCOMPARE(readFile(trashed(inTrash + QStringLiteral("/.notes.~draft"))), QByteArray("mine"));
        QVERIFY(QFile::exists(trashed(inTrash + QStringLiteral("/synced.txt"))));
        // Checked in the trash as well as on the disk: a temporary that vanished from the folder
        // could also have been moved along with it.
        QVERIFY(!QFileInfo::exists(trashed(inTrash + QStringLiteral("/.a.txt.~1f2e3d"))));
        QVERIFY(!QFileInfo::exists(trashed(inTrash + QStringLiteral("/.deep/.b.txt.~9"))));
    }

    // Every removed entry loses its row once; the folder and what is left keep theirs.
    void partlyRemovedFolder()
    {
        PropagationFixture fixture;
        QVERIFY(fixture.writeFile("p/stuck.txt"));
        QVERIFY(fixture.writeFile("p/a.txt"));
        QVERIFY(fixture.writeFile("p/sub/b.txt"));
        for (const char *path : {"p/stuck.txt", "p/a.txt", "p/sub/b.txt"})
            QVERIFY(fixture.recordLocal(path));
        QVERIFY(fixture.recordLocal("p", ItemTypeDirectory));
        QVERIFY(fixture.recordLocal("p/sub", ItemTypeDirectory));
        // Declared after fixture and therefore destroyed before it. The file has a row and is
        // unchanged, so its immutability is the only thing that keeps it from being removed.
        const ImmutableEntry stuck(fixture.localFile("p/stuck.txt"));
        if (!stuck.isActive())
            QSKIP("the file system cannot make a file immutable");

        const auto item = removal("p", ItemTypeDirectory);
        QVERIFY(fixture.run({item}));
        // A normal error, unlike the soft one for content that is kept deliberately: here the
        // removal was wanted and the file system refused it.
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QCOMPARE(item->_errorString,
            QStringLiteral("Temporary error when removing local item removed from server."));
        // p still exists around the stuck file, so both keep their rows. Dropping them would make
        // entries the server has deleted look new on this side.
        QVERIFY(hasRecord(fixture, "p"));
        QVERIFY(hasRecord(fixture, "p/stuck.txt"));
        for (const char *path : {"p/a.txt", "p/sub", "p/sub/b.txt"})
            QVERIFY2(!hasRecord(fixture, path), path);
    }

    void newServerFolder_data()
    {
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("writable") << "RGDNVCK" << false;
        QTest::newRow("read only") << "GR" << true;
        // Permissions that arrive empty are not the same as none at all: an empty string means
        // nothing is allowed and gives a read-only folder, while the next row leaves them unset
        // and gives a writable one.
        QTest::newRow("known but empty") << "" << true;
        QTest::newRow("unknown") << "null" << false;
    }

    void newServerFolder()
    {
        QFETCH(QString, permissions);
        QFETCH(bool, readOnly);
        PropagationFixture fixture;
        QVERIFY(fixture.makeDirectory("parent"));
        // The parent has no write bit, so an ordinary user cannot create anything in it. The job
        // has to open it for the creation and close it again.
        QVERIFY(QFile::setPermissions(fixture.localFile("parent"), QFile::ReadOwner | QFile::ExeOwner));

        auto item = PropagationFixture::item(
            "parent/new", ItemTypeDirectory, REZOD_INSTRUCTION_NEW, SyncFileItem::Down);
        // "null" is only this test's marker for unknown: the item then keeps the permissions it
        // was built with, and nothing is parsed.
        if (permissions != QLatin1String("null"))
            item->_remotePerm =
                RemotePermissions::fromServerString(permissions, {}, QMap<QString, QString>());
        // The folder job's own record: the next run lists the folder; its directory job writes
        // the real ETag once the contents are done.
        QByteArray etagWhenCreated;
        // The row is read inside the signal because it is overwritten later in the same run: here
        // it holds the placeholder ETag, and after run() it holds the item's own, as the last
        // check shows.
        connect(&fixture.propagator(), &HalvanePropagator::itemCompleted, this, [&] {
            SyncJournalFileRecord record;
            fixture.journal().getFileRecord(QStringLiteral("parent/new"), &record);
            etagWhenCreated = record._etag;
        });
        QVERIFY(fixture.run({item}));
        QCOMPARE(item->_status, SyncFileItem::Success);
        QCOMPARE(etagWhenCreated, QByteArray("_invalid_"));

        const QFileInfo created(fixture.localFile("parent/new"));
        QVERIFY(created.isDir());
        QCOMPARE(bool(created.permissions() & QFile::WriteOwner), !readOnly);
        // The parent is back as it was, and every change was announced.
        QVERIFY(!(QFileInfo(fixture.localFile("parent")).permissions() & writeBits()));
        // Two announcements for the parent, one for each change of its mode: opened before the
        // creation, closed after it.
        QCOMPARE(fixture.touchedFiles().count(fixture.localFile("parent")), 2);
        QVERIFY(fixture.touchedFiles().contains(fixture.localFile("parent/new")));
        // An ordinary user cannot delete entries from a folder without write permission, so the
        // bits are given back before the temporary folder is cleared away.
        QVERIFY(QFile::setPermissions(
            fixture.localFile("parent"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(QFile::setPermissions(
            fixture.localFile("parent/new"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        SyncJournalFileRecord record;
        QVERIFY(fixture.journal().getFileRecord(QStringLiteral("parent/new"), &record));
        QVERIFY(record.isValid());
        QCOMPARE(record._etag, item->_etag);
    }

    void fileInTheWayOfNewFolder_data()
    {
        QTest::addColumn<SyncInstructions>("instruction");
        QTest::addColumn<bool>("synced");
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<bool>("conflictCopy");
        // A file that still matches its row is on the server's record already, so it can make way
        // for the folder without a copy.
        QTest::newRow("type change of a synced file")
            << REZOD_INSTRUCTION_TYPE_CHANGE << true << SyncFileItem::Success << false;
        // "Changed" is set up by leaving the row out: with nothing to compare against, the content
        // has to be saved as a conflict copy.
        QTest::newRow("type change of a changed file")
            << REZOD_INSTRUCTION_TYPE_CHANGE << false << SyncFileItem::Conflict << true;
        // The instruction alone decides here: the file matches its row, and a copy is made all the
        // same.
        QTest::newRow("conflict") << REZOD_INSTRUCTION_CONFLICT << true << SyncFileItem::Conflict << true;
        // For a plain new folder no file is expected at the path. The job fails, and the file
        // stays as it was, without a copy.
        QTest::newRow("new") << REZOD_INSTRUCTION_NEW << true << SyncFileItem::NormalError << false;
    }

    void fileInTheWayOfNewFolder()
    {
        QFETCH(SyncInstructions, instruction);
        QFETCH(bool, synced);
        QFETCH(SyncFileItem::Status, status);
        QFETCH(bool, conflictCopy);
        PropagationFixture fixture;
        QVERIFY(fixture.writeFile("report", "content"));
        if (synced)
            QVERIFY(fixture.recordLocal("report"));

        auto item = PropagationFixture::item("report", ItemTypeDirectory, instruction, SyncFileItem::Down);
        QVERIFY(fixture.run({item}));
        QCOMPARE(item->_status, status);
        QCOMPARE(QFileInfo(fixture.localFile("report")).isDir(), status != SyncFileItem::NormalError);
        if (status == SyncFileItem::NormalError)
            QVERIFY(item->_errorString.startsWith(QLatin1String("Could not create folder")));

        // The pattern stops after the fixed part of the name, because what follows in the brackets
        // differs from run to run.
        const QStringList copies =
            QDir(fixture.localPath()).entryList({QStringLiteral("report (conflicted copy *")});
        QCOMPARE(copies.size(), conflictCopy ? 1 : 0);
        if (conflictCopy) {
            QFile copy(fixture.localFile(copies.first()));
            QVERIFY(copy.open(QIODevice::ReadOnly));
            QCOMPARE(copy.readAll(), QByteArray("content"));
            // The journal keys the conflict by the path of the copy and keeps the original path as
            // its base, so report can be found again from the copy's name.
            const ConflictRecord record = fixture.journal().conflictRecord(copies.first().toUtf8());
            QVERIFY(record.isValid());
            QCOMPARE(record.initialBasePath, QByteArray("report"));
        }
    }

    void renamedFileMovesItsRecord()
    {
        PropagationFixture fixture;
        QVERIFY(fixture.writeFile("old.txt", "x"));
        QVERIFY(fixture.makeDirectory("locked"));
        SyncJournalFileRecord record = TemporaryJournal::makeRecord("old.txt");
        // The item is given no checksum, so finding this value at the new path shows that the old
        // row was carried over and not built afresh.
        record._checksumHeader = "SHA1:abc";
        QVERIFY(fixture.temporaryJournal().addRecord(record));
        // Locked only after its creation and before the run, so the job has to open the target
        // folder for the move. The source lies in the top folder, which stays writable.
        QVERIFY(QFile::setPermissions(fixture.localFile("locked"), QFile::ReadOwner | QFile::ExeOwner));

        auto item = renameItem("old.txt", "locked/new.txt");
        QVERIFY(fixture.run({item}));
        QCOMPARE(item->_status, SyncFileItem::Success);
        QVERIFY(QFile::exists(fixture.localFile("locked/new.txt")));
        QVERIFY(!QFile::exists(fixture.localFile("old.txt")));
        QVERIFY(!(QFileInfo(fixture.localFile("locked")).permissions() & writeBits()));
        const QStringList touched = fixture.touchedFiles();
        // Once for opening the folder and once for closing it. The entry itself is announced under
        // both its old and its new path.
        QCOMPARE(touched.count(fixture.localFile("locked")), 2);
        QVERIFY(touched.contains(fixture.localFile("old.txt")));
        QVERIFY(touched.contains(fixture.localFile("locked/new.txt")));
        QVERIFY(QFile::setPermissions(
            fixture.localFile("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        QVERIFY(!hasRecord(fixture, "old.txt"));
        SyncJournalFileRecord moved;
        QVERIFY(fixture.journal().getFileRecord(QStringLiteral("locked/new.txt"), &moved));
        QCOMPARE(moved._checksumHeader, QByteArray("SHA1:abc"));
    }

    void renamedFolderMovesEveryRow()
    {
        PropagationFixture fixture;
        for (const char *path : {"A/one", "A/two", "A/sub/three"}) {
            QVERIFY(fixture.writeFile(path));
            SyncJournalFileRecord record = TemporaryJournal::makeRecord(path);
            // The lock is set on every file so that the check on B/two can show it being cleared:
            // a lock belongs to the old path and must not follow the row to the new one.
            record._lockInfo._locked = true;
            record._lockInfo._lockToken = QStringLiteral("token");
            QVERIFY(fixture.temporaryJournal().addRecord(record));
        }
        QVERIFY(fixture.recordLocal("A", ItemTypeDirectory));
        QVERIFY(fixture.recordLocal("A/sub", ItemTypeDirectory));
        QVERIFY(fixture.recordLocal("AB", ItemTypeDirectory));
        // AB begins with the same letter as A but is no part of it, so its entry has to survive
        // unchanged. A rename that compared prefixes without the slash would turn AB/ into BB/.
        QVERIFY(fixture.journal().setSelectiveSyncList(
            SyncJournalDb::SelectiveSyncBlackList, {QStringLiteral("A/sub/"), QStringLiteral("AB/")}));

        auto folder = renameItem("A", "B", ItemTypeDirectory);
        // The second item's file has already moved with its folder when its turn comes: A/one is
        // gone and B/one is there. It must count as done and not fail the run.
        QVERIFY(fixture.run({folder, renameItem("A/one", "B/one")}));
        QCOMPARE(fixture.status(), SyncFileItem::Success);
        QVERIFY(QFileInfo(fixture.localFile("B/sub/three")).exists());
        // This map is how later work in the same run can translate a path below A into its place
        // below B.
        QCOMPARE(fixture.propagator()._movedDirectories.value(QStringLiteral("A")), QStringLiteral("B"));
        for (const char *path : {"A/one", "A/two", "A/sub", "A/sub/three"})
            QVERIFY2(!hasRecord(fixture, path), path);
        // Of these, only B and B/one had an item. The rows of B/two, B/sub and B/sub/three come
        // from the folder's rename alone.
        for (const char *path : {"B", "B/one", "B/two", "B/sub", "B/sub/three"})
            QVERIFY2(hasRecord(fixture, path), path);
        SyncJournalFileRecord child;
        QVERIFY(fixture.journal().getFileRecord(QStringLiteral("B/two"), &child));
        QVERIFY(!child._lockInfo._locked);
        QVERIFY(child._lockInfo._lockToken.isEmpty());
        bool ok = false;
        // The expected list is in sorted order, with A/sub/ rewritten to B/sub/ and so placed
        // behind AB/.
        QCOMPARE(fixture.journal().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok),
            (QStringList{QStringLiteral("AB/"), QStringLiteral("B/sub/")}));
    }

    void renameNeverReplacesAnEntry()
    {
        PropagationFixture fixture;
        QVERIFY(fixture.writeFile("a.txt", "a"));
        // The file at the target has no row, so nothing in the journal warns of it; the rename
        // itself has to refuse to overwrite.
        QVERIFY(fixture.writeFile("b.txt", "mine"));
        QVERIFY(fixture.recordLocal("a.txt"));
        auto item = renameItem("a.txt", "b.txt");
        QVERIFY(fixture.run({item}));
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QFile kept(fixture.localFile("b.txt"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("mine"));
        // With the move refused, a.txt is still where its row says, so the row has to stay for the
        // next run to try again.
        QVERIFY(hasRecord(fixture, "a.txt"));
    }

    void alreadyMovedEntry()
    {
        PropagationFixture fixture;
        QVERIFY(fixture.writeFile("target.txt"));
        // Only the journal still knows source.txt, and only the disk has target.txt: the state
        // after a move that was made without its rows being updated.
        QVERIFY(fixture.recordLocal("source.txt"));
        auto item = renameItem("source.txt", "target.txt");
        QVERIFY(fixture.run({item}));
        QCOMPARE(item->_status, SyncFileItem::Success);
        QVERIFY(!hasRecord(fixture, "source.txt"));
        QVERIFY(hasRecord(fixture, "target.txt"));
    }

    // Nothing on the disk to move, as when a removal earlier in the run took the file: no row
    // may claim it at the target, or the next run would delete the server's copy as removed here.
    void renameOfAnEntryGoneFromTheDisk_data()
    {
        QTest::addColumn<QString>("original");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("target");
        QTest::addColumn<SyncFileItem::Status>("status");

        // _file and target are both B/f, as for an item whose folder was moved from A to B before
        // it, so the item itself has nothing to rename. The row still sits at the original path
        // A/f.
        QTest::newRow("in a folder moved before it") << "A/f"
                                                     << "B/f"
                                                     << "B/f" << SyncFileItem::SoftError;
        QTest::newRow("renamed itself") << "a.txt"
                                        << "a.txt"
                                        << "b.txt" << SyncFileItem::NormalError;
    }

    void renameOfAnEntryGoneFromTheDisk()
    {
        QFETCH(QString, original);
        QFETCH(QString, file);
        QFETCH(QString, target);
        QFETCH(SyncFileItem::Status, status);

        PropagationFixture fixture;
        QVERIFY(fixture.makeDirectory("B"));
        // A row without a file: no file is written at any of the three paths, so neither source
        // nor target can be found.
        QVERIFY(fixture.recordLocal(original));
        auto item = renameItem(file, target);
        item->_originalFile = original;
        QVERIFY(fixture.run({item}));
        QCOMPARE(item->_status, status);
        QVERIFY(!hasRecord(fixture, target));
        // The old row stays, so the next run still knows the entry under the path it was last
        // synced at.
        QVERIFY(hasRecord(fixture, original));
    }

    // A folder the server made or changed, found as a link on the disk when its job runs (made
    // since discovery looked): the folder is neither made, given its mode or time, nor recorded
    // through the link, and what the link points to stays as it was.
    void folderThatIsALinkIsRefused_data()
    {
        QTest::addColumn<SyncInstructions>("instruction");
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<QString>("error");
        const QString replaced = QStringLiteral("replaced by a link");
        QTest::newRow("new, read only") << REZOD_INSTRUCTION_NEW << "GR" << replaced;
        QTest::newRow("new, writable") << REZOD_INSTRUCTION_NEW << "RGDNVCK" << replaced;
        QTest::newRow("permissions changed to read only")
            << REZOD_INSTRUCTION_UPDATE_METADATA << "GR" << QStringLiteral("is a symbolic link");
        QTest::newRow("permissions changed to writable")
            << REZOD_INSTRUCTION_UPDATE_METADATA << "RGDNVCK" << QStringLiteral("is a symbolic link");
    }

    void folderThatIsALinkIsRefused()
    {
        QFETCH(SyncInstructions, instruction);
        QFETCH(QString, permissions);
        QFETCH(QString, error);
        PropagationFixture fixture;
        QTemporaryDir outside;
        // Written before the time is read below, because adding an entry changes the folder's
        // modification time.
        QVERIFY(writeFile(outside.filePath(QStringLiteral("mine.txt")), "outside"));
        // Writable for others too: making a folder writable takes that bit away.
        QVERIFY(setMode(outside.path(), 0777));
        // Taken last, once the folder is in its final state, so that any later difference comes
        // from the run.
        const qint64 outsideMtime = mtimeOf(outside.path());
        QVERIFY(makeSymlink(outside.path(), fixture.localFile("linked")));

        auto item = PropagationFixture::item("linked", ItemTypeDirectory, instruction, SyncFileItem::Down);
        item->_remotePerm = RemotePermissions::fromServerString(permissions, {}, QMap<QString, QString>());
        // A fixed time far from that of the folder just created: if it were applied through the
        // link, the comparison of the folder's time would fail.
        item->_modtime = 1600000000;
        QVERIFY(fixture.run({item}));
        QVERIFY2(item->hasErrorStatus(), qPrintable(item->_errorString));
        QVERIFY2(item->_errorString.contains(error), qPrintable(item->_errorString));
        QCOMPARE(modeOf(outside.path()), 0777);
        // The time is read by lstat on the real folder's own path, not on the link, so it is the
        // outside folder that is compared.
        QCOMPARE(mtimeOf(outside.path()), outsideMtime);
        QCOMPARE(entriesOf(outside.path()), QStringList{QStringLiteral("mine.txt")});
        // The link must still be a link: refusing does not mean replacing it with a real folder.
        QVERIFY(QFileInfo(fixture.localFile("linked")).isSymLink());
        // Only a new folder is checked for a missing row. With changed metadata, the test makes no
        // claim about the journal.
        if (instruction == REZOD_INSTRUCTION_NEW)
            QVERIFY(!hasRecord(fixture, "linked"));
    }

    // A folder swapped for a link to a folder outside between the job's look and its removal or
    // move to the trash, the outside files as large and as old as the journal's records: none of
    // them goes, not even a partial download among them.
    void removalNeverGoesThroughALink_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<bool>("toTrash");
        QTest::newRow("folder removed") << QStringLiteral("R") << true << false;
        QTest::newRow("file removed") << QStringLiteral("R/a.txt") << false << false;
        QTest::newRow("file to the trash") << QStringLiteral("R/a.txt") << false << true;
        QTest::newRow("folder to the trash") << QStringLiteral("R/box") << true << true;
    }

    void removalNeverGoesThroughALink()
    {
        QFETCH(QString, file);
        QFETCH(bool, isFolder);
        QFETCH(bool, toTrash);
        PropagationFixture fixture;
        QTemporaryDir outside;
        // Compared as a whole list with entriesBelow() at the end, so the order matters as much as
        // the names. It includes one name shaped like a download temporary.
        const QStringList outsideEntries{QStringLiteral("a.txt"), QStringLiteral("b.txt"),
            QStringLiteral("box"), QStringLiteral("box/.c.txt.~1a2b"), QStringLiteral("box/c.txt")};
        QVERIFY(QDir().mkpath(fixture.localFile("R/box"))
            && QDir().mkpath(outside.filePath(QStringLiteral("box"))));
        for (const QString &name : outsideEntries) {
            if (name == QLatin1String("box"))
                continue;
            const QString relative = QStringLiteral("R/") + name;
            QVERIFY(fixture.writeFile(relative, "synced"));
            const QString twin = outside.filePath(name);
            // "outsid" has six bytes, just like "synced". With the time copied below, neither size
            // nor age can tell the outside file from the recorded one, so only the way it is
            // reached can protect it.
            QVERIFY(writeFile(twin, "outsid"));
            // Access and modification time both get the inside file's whole seconds, the precision
            // mtimeOf() returns. utimensat takes them in this order.
            const struct timespec times[2] = {
                {mtimeOf(fixture.localFile(relative)), 0}, {mtimeOf(fixture.localFile(relative)), 0}};
            QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(twin).constData(), times, 0) == 0);
            // Temporaries of downloads have no rows in the journal, and the one inside box is set
            // up the same way.
            if (!name.contains(QLatin1String(".~")))
                QVERIFY(fixture.recordLocal(relative));
        }
        QVERIFY(fixture.recordLocal("R", ItemTypeDirectory));
        QVERIFY(fixture.recordLocal("R/box", ItemTypeDirectory));
        auto vfs = QSharedPointer<SwappingVfs>::create();
        // Serves two purposes: it limits the signal handler to one swap, and it lets the test
        // prove that the swap took place.
        bool swapped = false;
        const auto swap = [&] { swapped = swapForLink(fixture, QStringLiteral("R"), outside.path()); };
        // An entry of a removed folder that goes to the trash: swapped once the folder's job has
        // said it touches the folder, before the entry's move.
        if (toTrash) {
            // touchedFile is emitted while the job is at work, and this direct connection runs the
            // swap at that very point, before the next step on the disk. The flag stops later
            // signals from trying it again.
            QObject::connect(
                &fixture.propagator(), &HalvanePropagator::touchedFile, &fixture.propagator(), [&] {
                    if (!swapped)
                        swap();
                });
        } else {
            // For a plain removal the placeholder question is the hook: it comes after the folder
            // was looked at and before the entry is removed.
            vfs->onFirstLook = swap;
        }
        SyncOptions options;
        options._vfs = vfs;
        fixture.propagator().setSyncOptions(options);

        SyncFileItemVector items{removal(file, isFolder ? ItemTypeDirectory : ItemTypeFile)};
        if (toTrash) {
            items.first()->_wantsSpecificActions = SyncFileItem::MoveToClientTrashBin;
            // The entry becomes part of a removed folder: R goes to the front as its parent, and
            // only the entry below it carries the wish for the trash.
            items.prepend(removal("R", ItemTypeDirectory));
        }
        QVERIFY(fixture.run(items));
        // Without this check, a run that never reached the hook would leave the outside folder
        // alone as well, and the test would pass without having tried anything.
        QVERIFY(swapped);
        QCOMPARE(entriesBelow(outside.path()), outsideEntries);
        QCOMPARE(readFile(outside.filePath(QStringLiteral("a.txt"))), QByteArray("outsid"));
        QVERIFY(QFileInfo(fixture.localFile("R")).isSymLink());
    }

    // A folder on either side of a rename swapped for a link between the job's look and the
    // rename: nothing is taken in from the outside, nor put there.
    void renameNeverGoesThroughALink_data()
    {
        QTest::addColumn<QString>("swapped");
        QTest::newRow("source folder") << QStringLiteral("a");
        QTest::newRow("target folder") << QStringLiteral("b");
    }

    void renameNeverGoesThroughALink()
    {
        QFETCH(QString, swapped);
        PropagationFixture fixture;
        QVERIFY(fixture.writeFile("a/x.txt", "mine"));
        QVERIFY(fixture.makeDirectory("b"));
        QVERIFY(fixture.recordLocal("a/x.txt"));
        QTemporaryDir outside;
        // Through the source, the outside file would move in; through the target, ours out.
        const bool throughSource = swapped == QLatin1String("a");
        if (throughSource)
            QVERIFY(writeFile(outside.filePath(QStringLiteral("x.txt")), "outside"));
        // Taken before the run: x.txt for the source case, nothing for the target case. The same
        // comparison then catches a file taken out as well as one put in.
        const QStringList outsideBefore = entriesOf(outside.path());
        bool done = false;
        // Waits for the announcement of the source file itself, which comes after the job's checks
        // and right before the rename. From then on, one of the two folder names leads outside.
        connect(&fixture.propagator(), &HalvanePropagator::touchedFile, this, [&](const QString &path) {
            if (!done && path == fixture.localFile("a/x.txt"))
                done = swapForLink(fixture, swapped, outside.path());
        });

        auto item = renameItem("a/x.txt", "b/x.txt");
        QVERIFY(fixture.run({item}));
        QVERIFY(done);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QCOMPARE(entriesOf(outside.path()), outsideBefore);
        if (throughSource)
            QCOMPARE(readFile(outside.filePath(QStringLiteral("x.txt"))), QByteArray("outside"));
        // If the source folder was swapped, our file is in a-kept, the place the real folder was
        // moved to; otherwise a was never touched and the file is where it began.
        QCOMPARE(readFile(fixture.localFile(throughSource ? "a-kept/x.txt" : "a/x.txt")), QByteArray("mine"));
        // The target is looked for in the real folder b, which is called b-kept if it was the one
        // swapped.
        QVERIFY(!QFileInfo::exists(fixture.localFile(throughSource ? "b/x.txt" : "b-kept/x.txt")));
        // The move did not happen, so the row must not move either: one at b/x.txt would claim a
        // file that is not there.
        QVERIFY(hasRecord(fixture, "a/x.txt"));
    }

    // The folder of a conflict swapped for a link between the folder's resolution and the copy:
    // the copy is made in the folder resolved, wherever it went; the outside file of the same
    // name is not renamed to a copy, nor ours moved out.
    void conflictCopyNeverGoesThroughALink()
    {
        PropagationFixture fixture;
        QVERIFY(fixture.writeFile("d/doc.txt", "local"));
        QTemporaryDir outside;
        QVERIFY(writeFile(outside.filePath(QStringLiteral("doc.txt")), "outside"));
        bool done = false;
        connect(&fixture.propagator(), &HalvanePropagator::touchedFile, this, [&](const QString &path) {
            if (!done && path == fixture.localFile("d/doc.txt"))
                done = swapForLink(fixture, QStringLiteral("d"), outside.path());
        });
        auto item = PropagationFixture::item(
            "d/doc.txt", ItemTypeFile, REZOD_INSTRUCTION_CONFLICT, SyncFileItem::Down);
        // The length of "local", so that the item agrees with the file on the disk and the copy is
        // not refused as changed in the meantime.
        item->_previousSize = 5;
        QString error;
        // Called directly instead of through a run, so that only the copy is tested. The null
        // argument means there is no composite job to queue an upload in.
        QVERIFY2(fixture.propagator().createConflict(item, nullptr, &error), qPrintable(error));
        QVERIFY(done);
        QCOMPARE(entriesOf(outside.path()), QStringList{QStringLiteral("doc.txt")});
        QCOMPARE(readFile(outside.filePath(QStringLiteral("doc.txt"))), QByteArray("outside"));
        // The real folder now has another name. Exactly one entry in it shows that doc.txt was
        // renamed to the copy, not duplicated and not left behind.
        const QStringList kept = entriesOf(fixture.localFile("d-kept"));
        QCOMPARE(kept.size(), 1);
        QVERIFY2(kept.first().startsWith(QLatin1String("doc (conflicted copy")), qPrintable(kept.first()));
        QCOMPARE(readFile(fixture.localFile("d-kept/") + kept.first()), QByteArray("local"));
    }

    void conflictCopyQueuesItsUpload_data()
    {
        QTest::addColumn<bool>("uploadConflicts");
        QTest::newRow("without the capability") << false;
        QTest::newRow("with the capability") << true;
    }

    void conflictCopyQueuesItsUpload()
    {
        QFETCH(bool, uploadConflicts);
        AccountPtr account = Account::create();
        // The brackets are there on purpose: the copy's name puts its own brackets around this
        // part, so those in the user's name have to be replaced, giving "Ann _Home_".
        account->setDavDisplayName(QStringLiteral("Ann (Home)"));
        account->setCapabilities({{QStringLiteral("uploadConflictFiles"), uploadConflicts}});
        PropagationFixture fixture(account);
        QVERIFY(fixture.writeFile("doc.txt", "local"));
        QSignalSpy newItems(&fixture.propagator(), &HalvanePropagator::newItem);
        // Never started: it only collects what createConflict() queues, so the test can look at
        // the waiting upload without a server. Declared after fixture, it is gone before the
        // propagator it points to.
        PropagatorCompositeJob composite(&fixture.propagator());
        auto item =
            PropagationFixture::item("doc.txt", ItemTypeFile, REZOD_INSTRUCTION_CONFLICT, SyncFileItem::Down);
        item->_previousSize = 5;
        QString error;
        QVERIFY(fixture.propagator().createConflict(item, &composite, &error));

        const QStringList copies =
            QDir(fixture.localPath()).entryList({QStringLiteral("doc (conflicted copy *")});
        QCOMPARE(copies.size(), 1);
        // The user's name goes into the file name only if conflict copies are uploaded, where
        // others get to see them; without the capability it is left out.
        QCOMPARE(copies.first().contains(QLatin1String("Ann _Home_")), uploadConflicts);
        // With the capability, the copy is both announced as a new item and queued as a task.
        // Without it, it stays on this machine and neither happens.
        QCOMPARE(newItems.count(), uploadConflicts ? 1 : 0);
        QCOMPARE(composite._pendingTasks.size(), uploadConflicts ? 1 : 0);
        if (uploadConflicts) {
            const SyncFileItemPtr upload = composite._pendingTasks.first();
            QCOMPARE(upload->_file, copies.first());
            QCOMPARE(upload->_direction, SyncFileItem::Up);
            // The five bytes of "local": the queued item has to describe the copy as it now lies
            // on the disk, since no discovery has looked at it.
            QCOMPARE(upload->_size, qint64(5));
        }
        // Asked for in both cases: even when the copy is not uploaded, the original path has been
        // vacated and needs another look.
        QVERIFY(fixture.propagator()._followUpSyncNeeded);
    }
};

QTEST_GUILESS_MAIN(TestLocalPropagation)
#include "testlocalpropagation.moc"
