// The suffix plug-in as the program gets it: loaded at run time, with its metadata; placeholders
// written, freed and recognised on a real disk; directory entries classified; the journal's
// start-up clean-up.
#include "filesystem.h"
#include "localfiles.h"
#include "logcapture.h"
#include "specialentries.h"
#include "rezod_vio_local.h"
#include "suffixvfs.h"
#include "syncfileitem.h"
#include "temporaryjournal.h"
#include "version.h"
#include "vfs.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QPluginLoader>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <thread>

using namespace HVC;
using namespace TestSupport;

namespace {

// Two distinct times, so a time check can tell "set from the item" from "left as it was".
const qint64 kItemTime = 1700000000;
const qint64 kOtherTime = 1600000000;
// Compared as whole strings against the result's error, so a change of wording in the plug-in has
// to be made here too.
const QString kNameError =
    QStringLiteral("Cannot create a placeholder because a file with the placeholder name already exist");
const QString kTimeError = QStringLiteral("Error updating metadata due to invalid modification time");

// A suffix folder on a temporary journal, started as a folder starts it.
struct SuffixFolder
{
    // The order of the two members matters: the journal must exist before `vfs` is started on it,
    // and since members are destroyed in reverse, the plug-in object goes before the journal it
    // was given.
    TemporaryJournal journal;
    // Tests check this pointer before use, as a failed start shows up here and not as an
    // exception.
    std::unique_ptr<Vfs> vfs = startSuffixVfs(journal.folderPath(), &journal.journal());

    // Plain concatenation: it relies on the folder path ending in a slash, and `relative` must not
    // start with one.
    QString path(const QString &relative) const { return journal.folderPath() + relative; }
};

// The default size of 5000 is what the "item's own file" row of `createPlaceholder_data` is built
// to match; change both together.
SyncFileItem makeItem(const QString &file, qint64 size = 5000, qint64 modtime = kItemTime)
{
    SyncFileItem item;
    item._file = file;
    item._size = size;
    item._modtime = modtime;
    return item;
}

// What lies at a path: "missing", "dir", "link", or "file:<content>".
QString describe(const QString &path)
{
    // `lstat` looks at the entry itself, so a link is reported as "link" whatever it points at.
    // Any failure of the call reads as "missing", not only an absent entry.
    struct stat sb;
    if (lstat(QFile::encodeName(path).constData(), &sb) != 0)
        return QStringLiteral("missing");
    if (S_ISDIR(sb.st_mode))
        return QStringLiteral("dir");
    if (S_ISLNK(sb.st_mode))
        return QStringLiteral("link");
    // The content follows the colon unchanged, so one space makes a difference: "file:" is an
    // empty file, while "file: " is a file holding the single space that marks a placeholder.
    return QStringLiteral("file:") + QString::fromUtf8(readFile(path));
}

// Puts one of "nothing", "dir", "link" (to a file outside with "outside data") or "file:<content>"
// at path, a file with the given time.
bool place(const QString &path, const QString &what, qint64 modtime, const QString &outside = QString())
{
    // Nothing is removed here: the caller must start with a free path for "nothing" to be true.
    if (what == QLatin1String("nothing"))
        return true;
    if (what == QLatin1String("dir"))
        return makeDir(path);
    // `outside` must be given for this kind, and `modtime` is ignored, as it is for "dir".
    if (what == QLatin1String("link"))
        return writeFile(outside, "outside data") && makeSymlink(outside, path);
    // `mid(5)` cuts off the five characters of "file:", so "file:u" writes "u" and "file: " writes
    // one space. The prefix itself is not checked. The time is set after the write, since writing
    // would stamp the current time over it.
    return writeFile(path, what.mid(5).toUtf8()) && FileSystem::setModTime(path, time_t(modtime));
}

// Gives the name of the state stored for exactly this path, without resolving what a parent folder
// would hand down. That lets a test tell "Inherited" from a parent's value. A failed read gives
// "?", which matches no expected state.
QString rawPin(SyncJournalDb &journal, const QByteArray &path)
{
    const auto state = journal.internalPinStates().rawForPath(path);
    return state ? QString::fromLatin1(QMetaEnum::fromType<PinState>().valueToKey(int(*state)))
                 : QStringLiteral("?");
}

} // namespace

// Qt Test runs each private slot as a test; a slot whose name ends in `_data` fills the table for
// its namesake, which then runs once per row. Tests that need a sync folder build a new one in the
// body, so rows do not see each other's files, pins or journal rows.
class TestVfsSuffix : public QObject
{
    Q_OBJECT

private slots:
    void metadata()
    {
        // `metaData()` reads the JSON embedded in the library without creating the plug-in's root
        // object, so this test holds even where `instance()` would fail.
        QPluginLoader loader(suffixPluginPath());
        const QJsonObject meta = loader.metaData();
        QCOMPARE(meta.value(QStringLiteral("IID")).toString(), QStringLiteral("org.halvane.PluginFactory"));
        QCOMPARE(
            meta.value(QStringLiteral("className")).toString(), QStringLiteral("SuffixVfsPluginFactory"));
        // The outer object is what Qt's build tools write; the nested "MetaData" object is the
        // JSON the plug-in supplies itself. Its version must equal the version string this test is
        // compiled with.
        const QJsonObject own = meta.value(QStringLiteral("MetaData")).toObject();
        QCOMPARE(own.value(QStringLiteral("type")).toString(), QStringLiteral("vfs"));
        QCOMPARE(own.value(QStringLiteral("version")).toString(), QStringLiteral(TOLVARY_VERSION_STRING));
        // The plug-in is built like this test: a debug build marks itself so.
#ifdef QT_NO_DEBUG
        QVERIFY(!meta.value(QStringLiteral("debug")).toBool());
#else
        QVERIFY(meta.value(QStringLiteral("debug")).toBool());
#endif
    }

    void factory()
    {
        // Goes through Qt's loader by hand, without the library path search that the `loader` test
        // covers.
        QPluginLoader loader(suffixPluginPath());
        QObject *root = loader.instance();
        QVERIFY2(root, qPrintable(loader.errorString()));
        // Qt keeps one root object per plug-in, so a second call must give the same pointer.
        QCOMPARE(loader.instance(), root);
        // Asks by class name as a string, so the test needs no declaration of the concrete
        // factory, and the namespace is checked along with the name.
        QVERIFY(root->qt_metacast("HVC::SuffixVfsPluginFactory"));
        auto *factory = qobject_cast<PluginFactory *>(root);
        QVERIFY(factory);

        // The created object is a child of this stack object, which deletes it at the end of the
        // test; nothing here may delete it separately.
        QObject owner;
        auto *vfs = qobject_cast<Vfs *>(factory->create(&owner));
        QVERIFY(vfs);
        QCOMPARE(vfs->parent(), &owner);
        QCOMPARE(vfs->mode(), Vfs::WithSuffix);
        QCOMPARE(vfs->fileSuffix(), QStringLiteral(".tolvf"));
        QVERIFY(vfs->socketApiPinStateActionsShown());
        QVERIFY(!vfs->isHydrating());
        // No such file is created by the test: the suffix plug-in answers "in sync" for this
        // arbitrary path.
        QVERIFY(vfs->isPlaceHolderInSync(QStringLiteral("/any")));
        // The call must come back as a failure whose error text is empty. A caller that judges by
        // the text alone would take it for success.
        const auto mark = vfs->updatePlaceholderMarkInSync(QStringLiteral("/any"), SyncFileItem());
        QVERIFY(!mark);
        QVERIFY(mark.error().isEmpty());
    }

    // The program's own road: the loader finds the plug-in in the library path.
    void loader()
    {
        // The library paths belong to the whole process, so the old list is kept to be put back
        // for the tests that follow.
        const QStringList before = QCoreApplication::libraryPaths();
        // Replaces the whole list instead of adding to it, so a plug-in installed elsewhere on the
        // machine cannot be picked up through it.
        QCoreApplication::setLibraryPaths({QStringLiteral(TOLVARY_PLUGIN_BUILD_DIR)});
        QVERIFY(isVfsPluginAvailable(Vfs::WithSuffix));
        QCOMPARE(bestAvailableVfsMode(), Vfs::WithSuffix);
        const auto vfs = createVfsFromPlugin(Vfs::WithSuffix);
        // Restored as soon as the object exists; the checks below no longer need the search path.
        QCoreApplication::setLibraryPaths(before);
        QVERIFY(vfs);
        QCOMPARE(vfs->mode(), Vfs::WithSuffix);
        QCOMPARE(vfs->fileSuffix(), QStringLiteral(".tolvf"));
    }

    void createPlaceholder_data()
    {
        // `before` and `after` use the words of `place` and `describe`. Mind the space: "file: "
        // is a placeholder, "file:" an empty file. An empty `error` means the call must succeed.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("before");
        QTest::addColumn<qint64>("beforeTime");
        QTest::addColumn<qint64>("itemTime");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("after");

        const qint64 t = kItemTime;
        const qint64 o = kOtherTime;
        QTest::newRow("nothing there") << "a.txt.tolvf"
                                       << "nothing" << o << t << ""
                                       << "file: ";
        QTest::newRow("placeholder there, its time reset") << "a.txt.tolvf"
                                                           << "file: " << o << t << ""
                                                           << "file: ";
        QTest::newRow("empty file there") << "a.txt.tolvf"
                                          << "file:" << o << t << ""
                                          << "file: ";
        // 5000 bytes, as the item says: the file it stands for, freed in place.
        const QString itemSized = QStringLiteral("file:") + QString(5000, QLatin1Char('x'));
        QTest::newRow("the item's own file, truncated") << "a.txt.tolvf" << itemSized << t << t << ""
                                                        << "file: ";
        // Nine bytes with the other time, against an item of 5000 bytes with the item time: the
        // file cannot be the one the item stands for, so its content must survive.
        QTest::newRow("a file that differs from the item")
            << "a.txt.tolvf"
            << "file:user data" << o << t << kNameError << "file:user data";
        // One byte long like a placeholder, but the byte is not a space: size alone must not make
        // a file replaceable.
        QTest::newRow("a one-byte file of the user's") << "a.txt.tolvf"
                                                       << "file:u" << o << t << kNameError << "file:u";
        QTest::newRow("a folder of that name") << "a.txt.tolvf"
                                               << "dir" << o << t << kNameError << "dir";
        QTest::newRow("a link of that name") << "a.txt.tolvf"
                                             << "link" << o << t << kNameError << "link";
        // "missing" afterwards shows that the time is rejected before a file is left behind.
        QTest::newRow("time zero") << "a.txt.tolvf"
                                   << "nothing" << o << qint64(0) << kTimeError << "missing";
        // Fixes the order of the checks: a user's file at the name would give the name error, yet
        // the time error is expected, so the time is judged first.
        QTest::newRow("negative time") << "a.txt.tolvf"
                                       << "file:u" << o << qint64(-5) << kTimeError << "file:u";
        // The suffix is matched with its case, so "TOLVF" does not count even though the name
        // differs in nothing else.
        QTest::newRow("suffix in capitals") << "a.txt.TOLVF"
                                            << "nothing" << o << t << "vfs file isn't ending with suffix"
                                            << "missing";
        // The parent is not created on the way. The error quotes the item's relative path, not the
        // full path on disk, followed by the system's text.
        QTest::newRow("no parent folder")
            << "gone/a.txt.tolvf"
            << "nothing" << o << t << "\"gone/a.txt.tolvf\": No such file or directory"
            << "missing";
    }
    void createPlaceholder()
    {
        QFETCH(QString, name);
        QFETCH(QString, before);
        QFETCH(qint64, beforeTime);
        QFETCH(qint64, itemTime);
        QFETCH(QString, error);
        QFETCH(QString, after);

        SuffixFolder folder;
        QVERIFY(folder.vfs);
        // Lies outside the sync folder, so the "link" row can show whether a write followed the
        // link out of it.
        QTemporaryDir outside;
        const QString target = folder.path(name);
        QVERIFY(place(target, before, beforeTime, outside.filePath(QStringLiteral("elsewhere"))));

        // Set up after the preparation and right before the call, as the log is checked for what
        // the call reports.
        LogCapture log;
        const auto result = folder.vfs->createPlaceholder(makeItem(name, 5000, itemTime));
        // Success is turned into a null string, which Qt compares equal to the empty string in the
        // table, so one comparison covers both outcomes.
        QCOMPARE(result ? QString() : result.error(), error);
        QCOMPARE(describe(target), after);
        // Only a success promises the item's time; in the failing rows the target may be missing
        // or belong to the user.
        if (error.isEmpty())
            QCOMPARE(qint64(FileSystem::getModTime(target)), itemTime);
        // The link itself is checked by `describe`; this checks that its target was not written
        // through it.
        if (before == QLatin1String("link"))
            QCOMPARE(readFile(outside.filePath(QStringLiteral("elsewhere"))), QByteArray("outside data"));
        // A wrong suffix must also be logged as critical, besides being returned as the error.
        if (error == QLatin1String("vfs file isn't ending with suffix"))
            QVERIFY(log.count(QStringLiteral("vfs file isn't ending with suffix"), QtCriticalMsg) > 0);
    }

    void createPlaceholders_data()
    {
        // `written` lists the names that must hold a placeholder afterwards. A failure does not
        // undo earlier items: in the last row "a.tolvf" stays, "b.txt" fails for lack of the
        // suffix, and "c.tolvf", valid in itself, must not appear.
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("written");
        QTest::newRow("empty list") << QStringList() << "" << QStringList();
        QTest::newRow("all") << QStringList({"a.tolvf", "b.tolvf"}) << ""
                             << QStringList({"a.tolvf", "b.tolvf"});
        QTest::newRow("the second fails, the third is not tried")
            << QStringList({"a.tolvf", "b.txt", "c.tolvf"}) << "vfs file isn't ending with suffix"
            << QStringList({"a.tolvf"});
    }
    void createPlaceholders()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, error);
        QFETCH(QStringList, written);

        SuffixFolder folder;
        QVERIFY(folder.vfs);
        QList<SyncFileItemPtr> items;
        for (const QString &name : names)
            items.append(SyncFileItemPtr::create(makeItem(name)));
        LogCapture log;
        const auto result = folder.vfs->createPlaceholders(items);
        QCOMPARE(result ? QString() : result.error(), error);
        // Collected in the order of `names`, so it can be compared with `written` directly. A name
        // whose path holds anything but a single space is left out.
        QStringList present;
        for (const QString &name : names) {
            if (describe(folder.path(name)) == QLatin1String("file: "))
                present.append(name);
        }
        QCOMPARE(present, written);
    }

    void updateMetadata_data()
    {
        // `fileTime` is what the file must show after the call: the item's time on success, the
        // one it was given beforehand on failure.
        QTest::addColumn<qint64>("itemTime");
        QTest::addColumn<QString>("error");
        QTest::addColumn<qint64>("fileTime");
        QTest::newRow("valid time") << kItemTime << "" << kItemTime;
        QTest::newRow("time zero leaves the file alone") << qint64(0) << kTimeError << kOtherTime;
    }
    void updateMetadata()
    {
        QFETCH(qint64, itemTime);
        QFETCH(QString, error);
        QFETCH(qint64, fileTime);

        SuffixFolder folder;
        QVERIFY(folder.vfs);
        // The item is called "a" while the path given carries the suffix: the file to change is
        // named by the path argument, not by the item's name.
        const QString file = folder.path(QStringLiteral("a.tolvf"));
        QVERIFY(place(file, QStringLiteral("file: "), kOtherTime));
        const auto result =
            folder.vfs->updateMetadata(makeItem(QStringLiteral("a"), 1, itemTime), file, QString());
        QCOMPARE(result ? QString() : result.error(), error);
        QCOMPARE(qint64(FileSystem::getModTime(file)), fileTime);
    }

    void dehydrate_data()
    {
        // An empty `filePin` or `folderPin` means none is stored. The last two columns are raw
        // stored values after the call, so "Inherited" there means the path has no state of its
        // own.
        QTest::addColumn<QString>("filePin");
        QTest::addColumn<QString>("folderPin");
        QTest::addColumn<QString>("placeholderBefore");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("placeholderPin");
        QTest::addColumn<QString>("hydratedPin");

        // Stored "always local" moves to the placeholder, then is corrected: it was just freed.
        QTest::newRow("pinned always local") << "AlwaysLocal"
                                             << ""
                                             << "nothing" << true << "Unspecified"
                                             << "Inherited";
        // This state agrees with a freed file, so it moves to the placeholder's name as it is and
        // the old name falls back to "Inherited".
        QTest::newRow("pinned online only") << "OnlineOnly"
                                            << ""
                                            << "nothing" << true << "OnlineOnly"
                                            << "Inherited";
        // With nothing stored anywhere the folder is effectively always local, so the same.
        QTest::newRow("nothing stored") << ""
                                        << ""
                                        << "nothing" << true << "Unspecified"
                                        << "Inherited";
        // Nothing needs storing: what the placeholder inherits already agrees with its being
        // freed. In the next row the inherited "AlwaysLocal" would contradict it, so the
        // placeholder gets its own "Unspecified".
        QTest::newRow("under a folder pinned online only") << ""
                                                           << "OnlineOnly"
                                                           << "nothing" << true << "Inherited"
                                                           << "Inherited";
        QTest::newRow("under a folder pinned always local") << ""
                                                            << "AlwaysLocal"
                                                            << "nothing" << true << "Unspecified"
                                                            << "Inherited";
        // When the placeholder cannot be written nothing may move: the pin stays with the hydrated
        // file and the user's data stays under the placeholder's name.
        QTest::newRow("user data under the placeholder's name") << "AlwaysLocal"
                                                                << ""
                                                                << "file:user data" << false << "Inherited"
                                                                << "AlwaysLocal";
    }
    void dehydrate()
    {
        QFETCH(QString, filePin);
        QFETCH(QString, folderPin);
        QFETCH(QString, placeholderBefore);
        QFETCH(bool, ok);
        QFETCH(QString, placeholderPin);
        QFETCH(QString, hydratedPin);

        SuffixFolder folder;
        QVERIFY(folder.vfs);
        // The reverse of the conversion in `rawPin`. The table must spell the enumerator names
        // exactly, as `keyToValue` gives -1 for an unknown one.
        const auto pinOf = [](const QString &name) {
            return PinState(QMetaEnum::fromType<PinState>().keyToValue(name.toLatin1().constData()));
        };
        QVERIFY(makeDir(folder.path(QStringLiteral("a"))));
        // The text is 21 bytes long, the size given to the item and to `_previousSize` below;
        // changing the text means changing both numbers.
        QVERIFY(writeFile(folder.path(QStringLiteral("a/b.txt")), "content on the server"));
        QVERIFY(place(folder.path(QStringLiteral("a/b.txt.tolvf")), placeholderBefore, kOtherTime));
        // Both pins are stored before the file is freed, because the outcome depends on the state
        // in force at that moment.
        if (!folderPin.isEmpty())
            QVERIFY(folder.vfs->setPinState(QStringLiteral("a"), pinOf(folderPin)));
        if (!filePin.isEmpty())
            QVERIFY(folder.vfs->setPinState(QStringLiteral("a/b.txt"), pinOf(filePin)));

        SyncFileItem item = makeItem(QStringLiteral("a/b.txt"), 21);
        // `_file` names the hydrated file to be removed and `_renameTarget` the placeholder to be
        // written in its stead.
        item._renameTarget = QStringLiteral("a/b.txt.tolvf");
        // The hydrated file as discovery saw it.
        item._previousSize = 21;
        // Read back from the disk, since `writeFile` is not given a time. It differs from
        // `_modtime`, which holds the time the new placeholder must get.
        item._previousModtime = FileSystem::getModTime(folder.path(QStringLiteral("a/b.txt")));
        const auto result = folder.vfs->dehydratePlaceholder(item);
        QCOMPARE(bool(result), ok);
        // The two outcomes are exact opposites: either the placeholder is complete and the
        // hydrated file gone, or both names hold just what they held before. A half-done state,
        // with the content lost and no placeholder, fails either branch.
        if (ok) {
            QCOMPARE(describe(folder.path(QStringLiteral("a/b.txt.tolvf"))), QStringLiteral("file: "));
            QCOMPARE(qint64(FileSystem::getModTime(folder.path(QStringLiteral("a/b.txt.tolvf")))), kItemTime);
            QCOMPARE(describe(folder.path(QStringLiteral("a/b.txt"))), QStringLiteral("missing"));
        } else {
            QCOMPARE(result.error(), kNameError);
            QCOMPARE(describe(folder.path(QStringLiteral("a/b.txt"))),
                QStringLiteral("file:content on the server"));
            QCOMPARE(describe(folder.path(QStringLiteral("a/b.txt.tolvf"))), placeholderBefore);
        }
        // Checked for success and failure alike, so a pin moved before a failed write would show
        // here.
        QCOMPARE(rawPin(folder.journal.journal(), "a/b.txt.tolvf"), placeholderPin);
        QCOMPARE(rawPin(folder.journal.journal(), "a/b.txt"), hydratedPin);
    }

    // A file renamed to its placeholder name by the user is freed where it lies.
    void dehydrateInPlace()
    {
        SuffixFolder folder;
        QVERIFY(folder.vfs);
        const QString file = folder.path(QStringLiteral("b.txt.tolvf"));
        // Size (21 bytes) and time both match the item, which is what lets its content be replaced
        // under a placeholder's name, as in the "item's own file" row of `createPlaceholder_data`.
        QVERIFY(place(file, QStringLiteral("file:content on the server"), kItemTime));
        SyncFileItem item = makeItem(QStringLiteral("b.txt.tolvf"), 21);
        // Source and target are the same path, so removing the hydrated file after writing the
        // placeholder would delete the placeholder itself. The check below that the file is still
        // there guards against that.
        item._renameTarget = item._file;
        QVERIFY(folder.vfs->dehydratePlaceholder(item));
        QCOMPARE(describe(file), QStringLiteral("file: "));
    }

    // A folder replaced by a link to one outside: no placeholder is written there, and the outside
    // file of the hydrated name stays.
    void dehydrateNeverGoesThroughALink()
    {
        SuffixFolder folder;
        QVERIFY(folder.vfs);
        QTemporaryDir outside;
        QVERIFY(writeFile(outside.filePath(QStringLiteral("b.txt")), "outside data"));
        // With this link "a/b.txt" in the sync folder resolves to "b.txt" outside, so a plain
        // path-based write or remove would reach the outside file.
        QVERIFY(makeSymlink(outside.path(), folder.path(QStringLiteral("a"))));
        SyncFileItem item = makeItem(QStringLiteral("a/b.txt"), 21);
        item._renameTarget = QStringLiteral("a/b.txt.tolvf");
        QVERIFY(!folder.vfs->dehydratePlaceholder(item));
        // The same must hold for a direct creation. Nothing exists under this name, so the refusal
        // cannot come from a name already taken.
        QVERIFY(!folder.vfs->createPlaceholder(makeItem(QStringLiteral("a/c.txt.tolvf"))));
        // The full listing is compared, so a stray placeholder or temporary file left outside
        // fails the test even with "b.txt" intact.
        QCOMPARE(entriesBelow(outside.path()), QStringList{QStringLiteral("b.txt")});
        QCOMPARE(readFile(outside.filePath(QStringLiteral("b.txt"))), QByteArray("outside data"));
    }

    // A folder replaced by a link to one outside holding a placeholder of the same name: its
    // time is not set through the link, nor is it taken for one of ours.
    void metadataNeverGoesThroughALink_data()
    {
        // One setup serves two calls: true tries to set the time, false only asks whether the path
        // is a placeholder.
        QTest::addColumn<bool>("setsTime");
        QTest::newRow("the placeholder's time") << true;
        QTest::newRow("whether it is a placeholder") << false;
    }
    void metadataNeverGoesThroughALink()
    {
        QFETCH(bool, setsTime);
        SuffixFolder folder;
        QVERIFY(folder.vfs);
        QTemporaryDir outside;
        // A perfect placeholder by name and content, so only the link in the path above it can be
        // the ground for refusing.
        QVERIFY(place(outside.filePath(QStringLiteral("b.tolvf")), QStringLiteral("file: "), kOtherTime));
        QVERIFY(makeSymlink(outside.path(), folder.path(QStringLiteral("a"))));
        const QString file = folder.path(QStringLiteral("a/b.tolvf"));
        if (setsTime) {
            const auto result =
                folder.vfs->updateMetadata(makeItem(QStringLiteral("a/b"), 1, kItemTime), file, QString());
            QVERIFY(!result);
        } else {
            QVERIFY(!folder.vfs->isDehydratedPlaceholder(file));
        }
        // Checked in both rows: neither the refused update nor the plain question may change the
        // outside file's time.
        QCOMPARE(qint64(FileSystem::getModTime(outside.filePath(QStringLiteral("b.tolvf")))), kOtherTime);
    }

    void isDehydratedPlaceholder_data()
    {
        // Only the first row is a placeholder: a regular file, the suffix in lower case, and a
        // single space as content. The other rows depart from that in one respect, so a failing
        // row names the condition that was lost.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("placeholder");
        QTest::newRow("placeholder") << "a.tolvf"
                                     << "file: " << true;
        QTest::newRow("two bytes") << "a.tolvf"
                                   << "file:  " << false;
        QTest::newRow("one byte of the user's") << "a.tolvf"
                                                << "file:u" << false;
        QTest::newRow("empty") << "a.tolvf"
                               << "file:" << false;
        QTest::newRow("missing") << "a.tolvf"
                                 << "nothing" << false;
        QTest::newRow("folder") << "a.tolvf"
                                << "dir" << false;
        QTest::newRow("link") << "a.tolvf"
                              << "link" << false;
        QTest::newRow("no suffix") << "a.txt"
                                   << "file: " << false;
        QTest::newRow("suffix in capitals") << "a.TOLVF"
                                            << "file: " << false;
    }
    void isDehydratedPlaceholder()
    {
        QFETCH(QString, name);
        QFETCH(QString, what);
        QFETCH(bool, placeholder);
        SuffixFolder folder;
        QVERIFY(folder.vfs);
        // The link points at a placeholder: still not one itself.
        QVERIFY(writeFile(folder.path(QStringLiteral("target.tolvf")), " "));
        const QString path = folder.path(name);
        // Not left to `place`, whose link leads to a file of twelve bytes. Such a target would be
        // refused for its content even by code that follows links, and the row would prove
        // nothing.
        if (what == QLatin1String("link"))
            QVERIFY(makeSymlink(folder.path(QStringLiteral("target.tolvf")), path));
        else
            QVERIFY(place(path, what, kItemTime));
        QCOMPARE(folder.vfs->isDehydratedPlaceholder(path), placeholder);
    }

    // A FIFO exchanged with a placeholder at its name over and over: the look at the placeholder's
    // byte never waits for the FIFO's writer, at whatever moment of the look the exchange falls.
    void placeholderLookNeverWaitsOnARacingFifo()
    {
        SuffixFolder folder;
        QVERIFY(folder.vfs);
        const QString path = folder.path(QStringLiteral("a.tolvf"));
        const QString spare = folder.path(QStringLiteral("spare"));
        QVERIFY(writeFile(path, " "));
        QVERIFY(makeEntry(EntryKind::Fifo, spare));
        // Both names are given because the FIFO may lie at either of them at any moment.
        const FifoGuard guard({path, spare}, 5000);
        std::atomic<bool> stop{false};
        // `RENAME_EXCHANGE` swaps the two entries in one atomic step, so the name is never empty
        // in between: a look finds either the placeholder or the FIFO. The thread uses `stop`,
        // `path` and `spare` by reference and must be joined before they go out of scope.
        std::thread swapper([&] {
            const QByteArray from = QFile::encodeName(path);
            const QByteArray to = QFile::encodeName(spare);
            while (!stop.load())
                ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE);
        });
        // Counts the looks that found the placeholder. The loop ends early once the guard reports
        // a wait, as the result is then settled.
        int placeholders = 0;
        for (int i = 0; i < 3000 && !guard.waited(); ++i)
            placeholders += folder.vfs->isDehydratedPlaceholder(path) ? 1 : 0;
        // Stopped and joined before any check: a failing `QVERIFY2` returns from the function, and
        // destroying a thread that is still joinable would end the whole program.
        stop.store(true);
        swapper.join();
        QVERIFY2(!guard.waited(), "the look waited for a writer of the FIFO swapped in");
        // Shows that the placeholder was recognised at least once during the race; otherwise code
        // that refuses everything would pass.
        QVERIFY(placeholders > 0);
    }

    void statTypeVirtualFile_data()
    {
        // Types travel as `int` and are cast back in the test. Where `type` and `expected` are
        // equal, the entry must be left as it is.
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("expected");
        QTest::newRow("file") << QByteArray("a.txt.tolvf") << int(ItemTypeFile) << int(ItemTypeVirtualFile);
        QTest::newRow("no suffix") << QByteArray("a.txt") << int(ItemTypeFile) << int(ItemTypeFile);
        QTest::newRow("suffix inside") << QByteArray("a.tolvf.txt") << int(ItemTypeFile) << int(ItemTypeFile);
        QTest::newRow("suffix in capitals")
            << QByteArray("a.TOLVF") << int(ItemTypeFile) << int(ItemTypeFile);
        QTest::newRow("folder stays a folder")
            << QByteArray("photos.tolvf") << int(ItemTypeDirectory) << int(ItemTypeDirectory);
        QTest::newRow("link stays a link")
            << QByteArray("l.tolvf") << int(ItemTypeSoftLink) << int(ItemTypeSoftLink);
        QTest::newRow("unexamined entry") << QByteArray("s.tolvf") << int(ItemTypeSkip) << int(ItemTypeSkip);
        // Bytes that do not decode as UTF-8 stand before the suffix: the entry must still be
        // classified, and its name kept byte for byte.
        QTest::newRow("name not UTF-8")
            << QByteArray("\xff\xfe.tolvf") << int(ItemTypeFile) << int(ItemTypeVirtualFile);
    }
    void statTypeVirtualFile()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, type);
        QFETCH(int, expected);
        // Only loaded, not started on a folder: classifying an entry needs neither a journal nor a
        // disk.
        const auto vfs = loadSuffixVfs();
        QVERIFY(vfs);
        rezod_file_stat_t entry;
        entry.path = name;
        entry.type = ItemType(type);
        entry.size = 1;
        // Set away from what is expected of an untouched entry, so that a call which resets or
        // rebuilds the entry is caught by the checks below.
        entry.hidden = true;
        entry.permissionsInvalid = true;
        // The return value says whether the type was changed. For "a.txt.tolvf" as a file it is
        // true and the type becomes virtual; for the folder "photos.tolvf" it is false and the
        // type stays.
        QCOMPARE(vfs->statTypeVirtualFile(&entry, nullptr), expected != type);
        QCOMPARE(int(entry.type), expected);
        QVERIFY(entry.hidden && entry.permissionsInvalid && !entry.metadataMissing);
        QCOMPARE(entry.path, name);
    }

    // The local reader with the plug-in, as discovery lists a folder.
    void readerListsOnlyFilesAsPlaceholders()
    {
        SuffixFolder folder;
        QVERIFY(folder.vfs);
        QVERIFY(writeFile(folder.path(QStringLiteral("a.txt.tolvf")), " "));
        QVERIFY(writeFile(folder.path(QStringLiteral("plain.txt")), "data"));
        QVERIFY(makeDir(folder.path(QStringLiteral("photos.tolvf"))));
        QVERIFY(
            makeSymlink(folder.path(QStringLiteral("plain.txt")), folder.path(QStringLiteral("l.tolvf"))));
        QVERIFY(folder.journal->open());

        rezod_vio_handle_t *handle = rezod_vio_local_opendir(folder.journal.folderPath());
        QVERIFY(handle);
        QMap<QByteArray, int> types;
        while (auto entry = rezod_vio_local_readdir(handle, folder.vfs.get(), false)) {
            // The journal's own files lie in the same folder and are left out by their prefix.
            if (!entry->path.startsWith(".sync_"))
                types.insert(entry->path, int(entry->type));
        }
        rezod_vio_local_closedir(handle);
        // The whole map is compared, so an entry lost by the reader fails the test just as a wrong
        // type does. Three names carry the suffix, but only the regular file turns virtual.
        const QMap<QByteArray, int> expected{{"a.txt.tolvf", ItemTypeVirtualFile},
            {"plain.txt", ItemTypeFile}, {"photos.tolvf", ItemTypeDirectory}, {"l.tolvf", ItemTypeSoftLink}};
        QCOMPARE(types, expected);
    }

    void startupCleanup_data()
    {
        // A row goes only if everything agrees: the name ends in the suffix, the stored type is
        // not already a virtual one, the stored size is not that of a real one-byte file, and a
        // placeholder lies on the disk. The rows with `kept` true each break one of these.
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("type");
        QTest::addColumn<qint64>("rowSize");
        QTest::addColumn<QString>("onDisk");
        QTest::addColumn<bool>("kept");

        QTest::newRow("file row under a placeholder")
            << QByteArray("x.tolvf") << int(ItemTypeFile) << qint64(5000) << "file: " << false;
        QTest::newRow("deep file row under a placeholder")
            << QByteArray("a/b/x.tolvf") << int(ItemTypeFile) << qint64(5000) << "file: " << false;
        QTest::newRow("folder row, a placeholder now there")
            << QByteArray("x.tolvf") << int(ItemTypeDirectory) << qint64(0) << "file: " << false;
        // A user's real one-byte file of that name: its row says so.
        QTest::newRow("real one-byte file")
            << QByteArray("x.tolvf") << int(ItemTypeFile) << qint64(1) << "file: " << true;
        QTest::newRow("one byte of the user's")
            << QByteArray("x.tolvf") << int(ItemTypeFile) << qint64(5000) << "file:u" << true;
        QTest::newRow("real larger file")
            << QByteArray("x.tolvf") << int(ItemTypeFile) << qint64(4) << "file:data" << true;
        // A file that is absent is no proof of a placeholder, so the row stays.
        QTest::newRow("nothing on disk")
            << QByteArray("x.tolvf") << int(ItemTypeFile) << qint64(5000) << "nothing" << true;
        QTest::newRow("folder") << QByteArray("photos.tolvf") << int(ItemTypeDirectory) << qint64(0) << "dir"
                                << true;
        QTest::newRow("virtual file")
            << QByteArray("x.tolvf") << int(ItemTypeVirtualFile) << qint64(5000) << "file: " << true;
        // The type waiting for a download counts as virtual too; dropping its row would lose that
        // request.
        QTest::newRow("virtual file being downloaded")
            << QByteArray("x.tolvf") << int(ItemTypeVirtualFileDownload) << qint64(5000) << "file: " << true;
        QTest::newRow("no suffix") << QByteArray("x.txt") << int(ItemTypeFile) << qint64(5000)
                                   << "file: " << true;
        QTest::newRow("suffix in capitals")
            << QByteArray("x.TOLVF") << int(ItemTypeFile) << qint64(5000) << "file: " << true;
    }
    void startupCleanup()
    {
        QFETCH(QByteArray, path);
        QFETCH(int, type);
        QFETCH(qint64, rowSize);
        QFETCH(QString, onDisk);
        QFETCH(bool, kept);

        // Built without `SuffixFolder`, which starts the plug-in at once: here the rows must be in
        // the journal before the start, as the start does the clean-up.
        TemporaryJournal journal;
        SyncJournalFileRecord row = TemporaryJournal::makeRecord(path, ItemType(type));
        row._fileSize = rowSize;
        QVERIFY(journal.addRecord(row));
        // Two bystanders that must outlive the clean-up, one plain and one virtual. With them the
        // count below is 3 if the tested row is kept and 2 if it is dropped.
        QVERIFY(journal.addRecord("other.txt"));
        QVERIFY(journal.addRecord("other.tolvf", ItemTypeVirtualFile));
        const QString file = journal.folderPath() + QString::fromUtf8(path);
        // For "a/b/x.tolvf" this makes "a/b"; for a name without a folder it is the sync folder
        // itself.
        QVERIFY(makeDir(QFileInfo(file).path()));
        QVERIFY(place(file, onDisk, kItemTime));

        const auto vfs = startSuffixVfs(journal.folderPath(), &journal.journal());
        QVERIFY(vfs);
        SyncJournalFileRecord after;
        // The lookup succeeds even when there is no such row; whether one was found is told by
        // `isValid()`.
        QVERIFY(journal->getFileRecord(path, &after));
        QCOMPARE(after.isValid(), kept);
        // Guards against a clean-up that takes more than the one row, for instance everything
        // below a folder.
        QCOMPARE(journal->getFileRecordCount(), kept ? 3 : 2);
        // The disk is never touched.
        QCOMPARE(describe(file), onDisk == QLatin1String("nothing") ? QStringLiteral("missing") : onDisk);
    }

    void startupWithAFailingJournal()
    {
        QTemporaryDir dir;
        // The directory "missing" is not created, so the database cannot be opened there.
        SyncJournalDb journal(dir.filePath(QStringLiteral("missing/.sync_0123456789ab.db")));
        LogCapture log;
        // The start must still deliver a usable object: a journal that cannot be read costs the
        // clean-up and a warning, not the folder's start. The empty path in the message stands for
        // the whole journal.
        const auto vfs = startSuffixVfs(dir.path() + QLatin1Char('/'), &journal);
        QVERIFY(vfs);
        QVERIFY(
            log.count(QStringLiteral("Could not get files below path \"\" from local DB"), QtWarningMsg) > 0);
    }

    void pinStates()
    {
        SuffixFolder folder;
        QVERIFY(folder.vfs);
        // Switches on the debug output of the plug-in's logging category, which the two log checks
        // below depend on.
        LogCapture log(QStringLiteral("brevora.sync.vfs.suffix.debug=true"));
        QVERIFY(folder.vfs->setPinState(QStringLiteral("a"), PinState::OnlineOnly));
        QVERIFY(log.contains(QStringLiteral("setPinState")));
        QVERIFY(log.contains(QStringLiteral("OnlineOnly")));
        // Nothing is stored for this file itself; the value comes down from the folder "a".
        QCOMPARE(*folder.vfs->pinState(QStringLiteral("a/b.tolvf")), PinState::OnlineOnly);

        // Availability is worked out from the journal's rows, so a virtual file below "a" has to
        // be recorded before asking.
        QVERIFY(folder.journal.addRecord("a/b.tolvf", ItemTypeVirtualFile));
        const auto availability = folder.vfs->availability(
            QStringLiteral("a"), Vfs::AvailabilityRecursivity::NotRecursiveAvailability);
        QVERIFY(availability);
        QCOMPARE(*availability, VfsItemAvailability::OnlineOnly);
    }
};

// Runs the tests with a `QCoreApplication` and no GUI, so no display is needed. As the class with
// `Q_OBJECT` is declared in a .cpp, its generated moc code has to be included after it.
QTEST_GUILESS_MAIN(TestVfsSuffix)
#include "testvfssuffix.moc"
