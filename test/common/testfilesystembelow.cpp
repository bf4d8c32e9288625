// Opening, creation, removal, renaming and write bits below a folder's root through directory
// handles: what is inside opens, goes, moves or changes, names with any bytes included, and
// nothing outside is reached through a link on the way, inside a removed folder or swapped in for
// a folder.
#include "filesystembase.h"
#include "filesystembase_p.h"
#include "localfiles.h"
#include "specialentries.h"
#include "temporarytrash.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

using namespace HVC;
using TestSupport::entryExists;
using TestSupport::EntryKind;
using TestSupport::makeDir;
using TestSupport::makeSymlink;
using TestSupport::modeOf;
using TestSupport::readFile;
using TestSupport::setMode;
using TestSupport::stateBelow;
using TestSupport::writeFile;

namespace {

// "\xff" and "\xfe" are no UTF-8: such names exist only as bytes.
const QByteArray latin1Name("caf\xe9-\xff.txt");

// Names that are no UTF-8 do not survive a QString: these take the bytes.
bool makeBytesDir(const QString &root, const QByteArray &relative)
{
    // The root is a name Qt made and can be encoded. The relative part is joined as bytes and is
    // not passed through a QString, where "\xfe" would be lost. One mkdir makes one level, so the
    // parent must exist.
    const QByteArray path = QFile::encodeName(root) + '/' + relative;
    return ::mkdir(path.constData(), 0755) == 0;
}

bool writeBytesName(const QString &root, const QByteArray &relative, const QByteArray &content)
{
    const QByteArray path = QFile::encodeName(root) + '/' + relative;
    // C stdio takes the name as bytes, while QFile would want a QString.
    FILE *file = std::fopen(path.constData(), "wb");
    if (!file)
        return false;
    const bool written =
        std::fwrite(content.constData(), 1, size_t(content.size()), file) == size_t(content.size());
    // fclose stands first so that the file is closed after a short write too. It also flushes the
    // buffer, so a write that fails only then is still reported as false.
    return std::fclose(file) == 0 && written;
}

bool bytesNameExists(const QString &root, const QByteArray &relative)
{
    // lstat looks at the name itself: a link counts as existing even where its target is missing.
    struct stat info;
    const QByteArray path = QFile::encodeName(root) + '/' + relative;
    return ::lstat(path.constData(), &info) == 0;
}

QString replacedText(const char *folder)
{
    // Tests compare this text whole, so a change of wording in the library has to be made here
    // too. The folder is named from the root down to the first link or file on the way: for
    // "sub/lnk/dir/deep.txt" it is "sub/lnk".
    return QStringLiteral(
        "The folder \"%1\" was replaced by a link or a file; nothing is written through it.")
        .arg(QLatin1String(folder));
}

// What a row puts at "sub/special" before the call: nothing, or an entry of another kind.
enum class Special {
    // Rows that need no unusual entry carry this value, so one table can hold both sorts and
    // makeSpecial succeeds without making anything.
    None,
    Fifo,
    Socket,
    Device,
};

// Makes it; a device where the machine lets the test make one (else the row is skipped).
bool makeSpecial(Special special, const QString &path)
{
    // There is no default branch, so a compiler can point out an enumerator that is added and not
    // handled. The return after the switch covers a number that is none of them, since tables
    // carry the value as an int.
    switch (special) {
    case Special::None:
        return true;
    case Special::Fifo:
        return TestSupport::makeEntry(EntryKind::Fifo, path);
    case Special::Socket:
        return TestSupport::makeEntry(EntryKind::Socket, path);
    case Special::Device:
        return TestSupport::makeEntry(EntryKind::Device, path);
    }
    return false;
}

// The type bits and, for a link, the target of what stands at path: what a refusal must leave.
QString entryOf(const QString &path)
{
    struct stat info;
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &info) != 0)
        return QStringLiteral("none");
    // The inode number is part of the text, so an entry replaced by another of the same type is
    // noticed as well. A regular file reads like "100000 4711", a link like "120000 4712 ->
    // /path".
    QString entry =
        QString::number(info.st_mode & S_IFMT, 8) + QLatin1Char(' ') + QString::number(info.st_ino);
    if (S_ISLNK(info.st_mode))
        entry += QStringLiteral(" -> ") + QFile::symLinkTarget(path);
    return entry;
}

// Each row of a resolving test once with openat2 and once with the walk the door takes without it.
const char *resolutionName(bool kernel)
{
    // The word becomes the front part of a row's name, as in "walk: missing". It keeps the names
    // of the two passes apart and shows which way of resolving failed.
    return kernel ? "openat2" : "walk";
}

} // namespace

// Tests that touch the disk build a Layout first: a sync folder, and beside it an outside folder
// that links lead to. They act on names below the root and check the result, and many also compare
// the outside folder with its state before the act. Names are passed as a root plus a relative
// byte string. Tests with a "kernel" column switch the way names are resolved, a setting that
// outlives the test function and is put back by cleanup().
class TestFileSystemBelow : public QObject
{
    Q_OBJECT

    // A sync folder "Sync" and a folder beside it the links point to, holding "secret.txt" and
    // "dir/deep.txt".
    struct Layout
    {
        // The temporary directory is removed together with the Layout, so a test has to keep the
        // Layout alive as long as it uses root or outside.
        QTemporaryDir base;
        QString root;
        QString outside;
        // A QVERIFY in the constructor would leave only the constructor, and the test would run
        // on. The outcome is therefore kept here, and each test checks it right after making a
        // Layout.
        bool valid = false;

        Layout()
        {
            root = base.filePath(QStringLiteral("Sync"));
            // The two folders share one parent directory and so one file system. The tests need
            // that for renames, hard links and exchanges between them, which fail across file
            // systems.
            outside = base.filePath(QStringLiteral("outside"));
            valid = base.isValid() && makeDir(root) && makeDir(outside + QStringLiteral("/dir"))
                && writeFile(outside + QStringLiteral("/secret.txt"), "outside")
                && writeFile(outside + QStringLiteral("/dir/deep.txt"), "outside");
        }

        [[nodiscard]] bool outsideWhole() const
        {
            // This compares the contents of the two known files. An entry added to the outside
            // folder does not show here, so tests where one could appear look for it separately or
            // compare stateBelow() before and after.
            return readFile(outside + QStringLiteral("/secret.txt")) == "outside"
                && readFile(outside + QStringLiteral("/dir/deep.txt")) == "outside";
        }
    };

    // Inside: "sub/f.txt", a name that is no UTF-8, "plain.txt"; links "lnk" and "sub/lnk" to the
    // outside folder, "sub/secret-link" to its file, "sub/dangling" to a name missing there,
    // "inner" to "sub" by its absolute path, "rel" to "sub" by a relative one.
    static bool fillWithLinks(const Layout &layout)
    {
        const QString &root = layout.root;
        // The chain stops at the first step that fails, and its order matters: "sub" must exist
        // before anything is put into it. The target "new.tmp" is left missing on purpose, so a
        // creation that followed "sub/dangling" would make it appear outside.
        return makeDir(root + QStringLiteral("/sub")) && writeFile(root + QStringLiteral("/sub/f.txt"), "f")
            && writeBytesName(root, "sub/" + latin1Name, "bytes")
            && writeFile(root + QStringLiteral("/plain.txt"), "plain")
            && makeSymlink(layout.outside, root + QStringLiteral("/lnk"))
            && makeSymlink(layout.outside, root + QStringLiteral("/sub/lnk"))
            && makeSymlink(
                layout.outside + QStringLiteral("/secret.txt"), root + QStringLiteral("/sub/secret-link"))
            && makeSymlink(
                layout.outside + QStringLiteral("/new.tmp"), root + QStringLiteral("/sub/dangling"))
            && makeSymlink(root + QStringLiteral("/sub"), root + QStringLiteral("/inner"))
            && makeSymlink(QStringLiteral("sub"), root + QStringLiteral("/rel"));
    }

private slots:
    // Qt Test calls this after every test function and every row, failed ones included. A row that
    // switched to the walk therefore does not leave the next test without openat2.
    void cleanup() { FileSystem::Detail::setKernelResolution(true); }

    void removesFilesAndFolders()
    {
        Layout layout;
        QVERIFY(layout.valid);
        const QString &root = layout.root;
        QVERIFY(makeDir(root + QStringLiteral("/ro")));
        QVERIFY(writeFile(root + QStringLiteral("/ro/victim.txt"), "inside"));
        // A folder with mode 0555 lets its owner delete nothing in it. The removal has to add the
        // write bit, delete the file and then put the old mode back.
        QVERIFY(setMode(root + QStringLiteral("/ro"), 0555));
        QString error;
        QVERIFY2(FileSystem::removeBelow(root, "ro/victim.txt", &error), qPrintable(error));
        QVERIFY(!entryExists(root + QStringLiteral("/ro/victim.txt")));
        // The read-only parent was writable for the removal only.
        QCOMPARE(modeOf(root + QStringLiteral("/ro")), 0555);

        // A folder with files, a read-only folder, names that are no UTF-8, and links to the
        // outside: the links go, what they point to stays.
        QVERIFY(makeDir(root + QStringLiteral("/tree/sub/deeper")));
        QVERIFY(writeFile(root + QStringLiteral("/tree/a.txt"), "a"));
        QVERIFY(writeFile(root + QStringLiteral("/tree/sub/deeper/b.txt"), "b"));
        // A hex escape in a string runs on as long as hex digits follow. Here it ends at the quote
        // and in the next line at the slash. A letter from a to f right after it would be read as
        // part of the escape.
        QVERIFY(makeBytesDir(root, "tree/dir-\xfe"));
        QVERIFY(writeBytesName(root, "tree/dir-\xfe/" + latin1Name, "bytes"));
        QVERIFY(makeSymlink(layout.outside, root + QStringLiteral("/tree/sub/to-outside")));
        QVERIFY(makeSymlink(
            layout.outside + QStringLiteral("/secret.txt"), root + QStringLiteral("/tree/secret")));
        // Both levels are locked, so the removal has to unlock each folder it empties: "deeper" to
        // delete b.txt, and "sub" to delete "deeper" and the link beside it.
        QVERIFY(setMode(root + QStringLiteral("/tree/sub/deeper"), 0555));
        QVERIFY(setMode(root + QStringLiteral("/tree/sub"), 0555));
        QVERIFY2(FileSystem::removeBelow(root, "tree", &error), qPrintable(error));
        QVERIFY(!entryExists(root + QStringLiteral("/tree")));
        QVERIFY(layout.outsideWhole());
        // The entry named is removed, and the root it was named from stays.
        QVERIFY(QFileInfo(root).isDir());

        // A name that is no UTF-8, named as it is.
        QVERIFY(writeBytesName(root, latin1Name, "bytes"));
        QVERIFY2(FileSystem::removeBelow(root, latin1Name, &error), qPrintable(error));
        QVERIFY(!bytesNameExists(root, latin1Name));
    }

    // A link as the entry itself is removed as the link; one on the way refuses the removal.
    void removalNeverFollowsALink_data()
    {
        // One column describes the whole outcome: where "removed" is true the call returns true
        // and leaves the error empty, where it is false the call fails with a reason.
        QTest::addColumn<QByteArray>("relative");
        QTest::addColumn<bool>("removed");
        QTest::newRow("link to a folder, the entry") << QByteArray("lnk") << true;
        QTest::newRow("link to a file, the entry") << QByteArray("secret-link") << true;
        QTest::newRow("file through a linked folder") << QByteArray("lnk/secret.txt") << false;
        QTest::newRow("folder through a linked folder") << QByteArray("lnk/dir") << false;
        QTest::newRow("through a linked folder deeper down") << QByteArray("sub/lnk/dir/deep.txt") << false;
        // A regular file in the middle of a path is refused like a link, as it cannot be a folder
        // on the way.
        QTest::newRow("through a file") << QByteArray("plain.txt/x") << false;
    }

    void removalNeverFollowsALink()
    {
        QFETCH(QByteArray, relative);
        QFETCH(bool, removed);
        Layout layout;
        QVERIFY(layout.valid);
        const QString &root = layout.root;
        QVERIFY(makeSymlink(layout.outside, root + QStringLiteral("/lnk")));
        QVERIFY(makeSymlink(
            layout.outside + QStringLiteral("/secret.txt"), root + QStringLiteral("/secret-link")));
        QVERIFY(makeDir(root + QStringLiteral("/sub")));
        QVERIFY(makeSymlink(layout.outside, root + QStringLiteral("/sub/lnk")));
        QVERIFY(writeFile(root + QStringLiteral("/plain.txt"), "plain"));

        QString error;
        QCOMPARE(FileSystem::removeBelow(root, relative, &error), removed);
        QCOMPARE(error.isEmpty(), removed);
        // The check uses lstat, so for the two link rows it asks whether the link itself is gone,
        // not whether its target can be reached.
        if (removed)
            QVERIFY(!bytesNameExists(root, relative));
        QVERIFY(layout.outsideWhole());
        // outsideWhole() reads files only, so the outside folder that the "lnk/dir" row aims at is
        // checked by itself.
        QVERIFY(QFileInfo(layout.outside + QStringLiteral("/dir")).isDir());
    }

    // Only a name below the root: nothing absolute, empty, "." or "..".
    void refusesNamesThatAreNoneBelowTheRoot_data()
    {
        QTest::addColumn<QByteArray>("relative");
        // The empty name would mean the root itself. It is refused for removing and renaming,
        // while openBelow accepts it and opens the root.
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("absolute") << QByteArray("/outside/secret.txt");
        QTest::newRow("climbs out") << QByteArray("../outside/secret.txt");
        // With "sub" present this path leads to a real file: "sub/.." is the root, and the next
        // ".." is the folder that holds "outside". Resolved by the kernel as it stands, it would
        // reach secret.txt.
        QTest::newRow("climbs out inside") << QByteArray("sub/../../outside/secret.txt");
        QTest::newRow("dot") << QByteArray(".");
        // The kernel would accept a doubled or trailing slash. These functions take a name only in
        // its plain form, components joined by single slashes, and relativeBelow() turns looser
        // paths into that form.
        QTest::newRow("empty component") << QByteArray("sub//x");
        QTest::newRow("trailing slash") << QByteArray("sub/");
    }

    void refusesNamesThatAreNoneBelowTheRoot()
    {
        QFETCH(QByteArray, relative);
        Layout layout;
        QVERIFY(layout.valid);
        QVERIFY(makeDir(layout.root + QStringLiteral("/sub")));
        QString error;
        QVERIFY(!FileSystem::removeBelow(layout.root, relative, &error));
        QVERIFY(!error.isEmpty());
        // The bad name is tried on both sides of a rename, first as the source and then as the
        // target. In the second call the source is the real folder "sub", which must still be
        // there afterwards.
        QVERIFY(!FileSystem::renameBelow(layout.root, relative, layout.root, "moved", &error));
        QVERIFY(!FileSystem::renameBelow(layout.root, "sub", layout.root, relative, &error));
        QVERIFY(QFileInfo(layout.root + QStringLiteral("/sub")).isDir());
        QVERIFY(layout.outsideWhole());
    }

    // The judge keeps what it refuses with its folders; folders go, stay or refuse the removal.
    void removalWithHooks_data()
    {
        using Folders = FileSystem::RemovalHooks::Folders;
        // The enum is stored as an int, a type Qt Test can hold in a table without further
        // registration, and is cast back before use.
        QTest::addColumn<int>("folders");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<bool>("failed");
        // The tree has five entries: tree, its go.txt and keep.txt, tree/sub and the go.txt in it.
        // Both go.txt files are removed, and "sub" follows once it is empty. "tree" must stay
        // because keep.txt does, so two are left and three are gone.
        QTest::newRow("folders go") << int(Folders::WithContents)
                                    << QStringList{QStringLiteral("tree"), QStringLiteral("tree/keep.txt")}
                                    << false;
        // The same two files go, but the emptied "sub" stays as well: three entries are left and
        // two are gone.
        QTest::newRow("folders kept") << int(Folders::Kept)
                                      << QStringList{QStringLiteral("tree"), QStringLiteral("tree/keep.txt"),
                                             QStringLiteral("tree/sub")}
                                      << false;
        // Here a folder makes the removal fail as a whole. Even the files that the judge would
        // have let go are still there.
        QTest::newRow("folders refused") << int(Folders::Refused)
                                         << QStringList{QStringLiteral("tree"), QStringLiteral("tree/go.txt"),
                                                QStringLiteral("tree/keep.txt"), QStringLiteral("tree/sub"),
                                                QStringLiteral("tree/sub/go.txt")}
                                         << true;
    }

    void removalWithHooks()
    {
        QFETCH(int, folders);
        QFETCH(QStringList, left);
        QFETCH(bool, failed);
        Layout layout;
        QVERIFY(layout.valid);
        const QString &root = layout.root;
        QVERIFY(makeDir(root + QStringLiteral("/tree/sub")));
        for (const char *name : {"tree/go.txt", "tree/keep.txt", "tree/sub/go.txt"})
            QVERIFY(writeFile(root + QLatin1Char('/') + QLatin1String(name), "x"));
        // The inner folder is read-only, so its go.txt goes only if the folder is unlocked for
        // that moment. The mode is checked again at the end where the folder stays.
        QVERIFY(setMode(root + QStringLiteral("/tree/sub"), 0555));
        FileSystem::RemovalHooks hooks;
        hooks.folders = FileSystem::RemovalHooks::Folders(folders);
        // The judge says no to anything but a regular file, yet in the first row "tree/sub" is
        // expected to go. What happens to folders is thus decided by hooks.folders and not by this
        // answer.
        hooks.mayRemove = [](const QByteArray &entry, const struct stat &info) {
            return S_ISREG(info.st_mode) && !entry.endsWith("keep.txt");
        };
        QStringList removed;
        // The list is captured by reference and filled while removeBelow runs. The names arrive as
        // bytes relative to the root, "tree/sub/go.txt" for instance, the form that "left" uses
        // too.
        hooks.removed = [&removed](
                            const QByteArray &entry, bool) { removed.append(QFile::decodeName(entry)); };

        QString error;
        // The call returns false in all three rows, because "tree" is still there in each. The
        // error string tells the cases apart: it is empty where entries were kept as asked and
        // filled where the removal failed.
        QVERIFY(!FileSystem::removeBelow(root, "tree", hooks, &error));
        QCOMPARE(error.isEmpty(), !failed);
        QCOMPARE(TestSupport::entriesBelow(root), left);
        // Told exactly what went.
        for (const QString &entry : std::as_const(removed))
            QVERIFY2(!left.contains(entry), qPrintable(entry));
        // Counting catches an entry that went without being reported: five entries less those left
        // gives 3 for the first row and 2 for the second. The failed row must report none.
        QCOMPARE(removed.size(), failed ? 0 : 5 - left.size());
        // A folder that stays has its mode back.
        if (left.contains(QStringLiteral("tree/sub")) && !failed)
            QCOMPARE(modeOf(root + QStringLiteral("/tree/sub")), 0555);
    }

    // A folder swapped for a link to the outside while its files are judged: the walk goes on in
    // the folder it opened, and the outside files of the same names stay.
    void removalWithHooksSurvivesASwap()
    {
        Layout layout;
        QVERIFY(layout.valid);
        const QString &root = layout.root;
        QVERIFY(makeDir(root + QStringLiteral("/tree/sub/dir")));
        QVERIFY(writeFile(root + QStringLiteral("/tree/a.txt"), "a"));
        // These files bear the same names as the ones outside. If the walk opened "tree/sub" again
        // by name after the swap, it would find and delete the outside files.
        QVERIFY(writeFile(root + QStringLiteral("/tree/sub/secret.txt"), "inside"));
        QVERIFY(writeFile(root + QStringLiteral("/tree/sub/dir/deep.txt"), "inside"));
        bool swapped = false;
        FileSystem::RemovalHooks hooks;
        hooks.mayRemove = [&](const QByteArray &, const struct stat &) {
            // The swap happens inside the first call of the judge, that is, after the removal has
            // begun and before that entry is removed. The flag keeps it from being done again.
            if (!swapped) {
                swapped = QFile::rename(root + QStringLiteral("/tree/sub"), root + QStringLiteral("/moved"))
                    && makeSymlink(layout.outside, root + QStringLiteral("/tree/sub"));
            }
            return true;
        };
        // The result is not checked, as it depends on how far the walk had come when the swap took
        // place. What must hold in either case is checked below.
        FileSystem::removeBelow(root, "tree", hooks);
        // Without this the test would also pass if the judge had not been called or the swap had
        // failed.
        QVERIFY(swapped);
        QVERIFY(layout.outsideWhole());
        QVERIFY(QFileInfo(layout.outside + QStringLiteral("/dir")).isDir());
    }

    // To the user's trash with a record of where it was; never through a link on the way.
    void movesToTheTrash_data()
    {
        QTest::addColumn<QByteArray>("relative");
        // An empty name means that the move must be refused. Otherwise it is the name the entry
        // gets in the trash, which differs from its own only where that one is taken: "taken.txt"
        // becomes "taken.txt-0001".
        QTest::addColumn<QString>("trashedAs");
        QTest::newRow("file in a read-only folder")
            << QByteArray("ro/victim.txt") << QStringLiteral("victim.txt");
        QTest::newRow("name taken in the trash")
            << QByteArray("taken.txt") << QStringLiteral("taken.txt-0001");
        QTest::newRow("folder") << QByteArray("ro") << QStringLiteral("ro");
        QTest::newRow("link as the entry") << QByteArray("lnk") << QStringLiteral("lnk");
        QTest::newRow("through a linked folder") << QByteArray("lnk/secret.txt") << QString();
        QTest::newRow("through a linked folder deeper down") << QByteArray("sub/lnk/dir") << QString();
    }

    void movesToTheTrash()
    {
        QFETCH(QByteArray, relative);
        QFETCH(QString, trashedAs);
        // The trash is redirected before anything is moved, and it lives until the end of the row,
        // so the entries do not go to the trash of whoever runs the test.
        const TestSupport::TemporaryTrash trash;
        QVERIFY(trash.isValid());
        Layout layout;
        QVERIFY(layout.valid);
        const QString &root = layout.root;
        QVERIFY(makeDir(root + QStringLiteral("/ro")));
        QVERIFY(makeDir(root + QStringLiteral("/sub")));
        // The folder for trashed files is made by hand here, because the test puts its own
        // "taken.txt" there before the first move.
        QVERIFY(QDir().mkpath(trash.trashedPath(QString())));
        QVERIFY(writeFile(root + QStringLiteral("/ro/victim.txt"), "inside"));
        QVERIFY(setMode(root + QStringLiteral("/ro"), 0555));
        QVERIFY(writeFile(root + QStringLiteral("/taken.txt"), "inside"));
        QVERIFY(writeFile(trash.trashedPath(QStringLiteral("taken.txt")), "trashed before"));
        QVERIFY(makeSymlink(layout.outside, root + QStringLiteral("/lnk")));
        QVERIFY(makeSymlink(layout.outside, root + QStringLiteral("/sub/lnk")));

        QString error;
        QCOMPARE(FileSystem::moveToTrashBelow(root, relative, &error), !trashedAs.isEmpty());
        QVERIFY(layout.outsideWhole());
        QVERIFY(QFileInfo(layout.outside + QStringLiteral("/dir")).isDir());
        // The first path() gives the folder with the trashed files and the second its parent,
        // where the records lie in "info".
        const QString trashFiles = QFileInfo(trash.trashedPath(QString())).path();
        const QString trashInfo = QFileInfo(trashFiles).path() + QStringLiteral("/info/");
        if (trashedAs.isEmpty()) {
            QVERIFY(!error.isEmpty());
            // A refused move must leave no trace: the trash still holds just the file put there
            // beforehand, and no record was written for an entry that was not moved.
            QCOMPARE(QDir(trashFiles).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                QStringList{QStringLiteral("taken.txt")});
            QVERIFY(QDir(trashInfo).isEmpty());
            return;
        }
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(!bytesNameExists(root, relative));
        QVERIFY(entryExists(trash.trashedPath(trashedAs)));
        QCOMPARE(readFile(trash.trashedPath(QStringLiteral("taken.txt"))), QByteArray("trashed before"));
        const QByteArray record = readFile(trashInfo + trashedAs + QStringLiteral(".trashinfo"));
        // The record holds the path percent-encoded with its slashes kept. The temporary root may
        // contain characters that need encoding. The relative names of the successful rows contain
        // none, so they are appended as they are.
        const QByteArray path = QFile::encodeName(root).toPercentEncoding("/") + '/' + relative;
        // The comparison stops at "DeletionDate=", since the time after it differs from run to
        // run.
        QVERIFY2(record.startsWith(QByteArray("[Trash Info]\nPath=" + path + "\nDeletionDate=")),
            record.constData());
        // Taking the file out of a read-only folder needs the write bit for a moment. Afterwards
        // the folder must have its old mode again.
        if (relative.startsWith("ro/"))
            QCOMPARE(modeOf(root + QStringLiteral("/ro")), 0555);
    }

    // Where the user's data folder lies inside the sync folder (a synced home folder), its trash
    // is reached beneath the folder's handle, also when its path names the home through a link
    // outside the sync folder (a home reached through a link): a folder on the way swapped for a
    // link refuses the trash with its reason, and nothing goes where the link leads.
    void trashInsideTheFolder_data()
    {
        QTest::addColumn<bool>("linked");
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("data folder inside the sync folder") << false << false;
        QTest::newRow("a folder on its way swapped for a link") << true << false;
        QTest::newRow("home named through a link") << false << true;
        QTest::newRow("home named through a link, a folder on its way swapped") << true << true;
    }

    void trashInsideTheFolder()
    {
        QFETCH(bool, linked);
        QFETCH(bool, throughLink);
        // Gives XDG_DATA_HOME back at the end.
        const TestSupport::TemporaryTrash trash;
        QVERIFY(trash.isValid());
        Layout layout;
        QVERIFY(layout.valid);
        const QString &root = layout.root;
        QVERIFY(writeFile(root + QStringLiteral("/f.txt"), "inside"));
        QVERIFY(makeDir(root + QStringLiteral("/home")));
        // With ".local" leading to the outside folder, the trash at "home/.local/share/Trash"
        // would be created outside if the link were followed.
        if (linked)
            QVERIFY(makeSymlink(layout.outside, root + QStringLiteral("/home/.local")));
        const QString data = root + QStringLiteral("/home/.local/share");
        // This link lies beside the sync folder and leads into it. Its own position is outside
        // every synced folder, so it may be followed, but from "home" onwards the path is below
        // the root and links are refused.
        const QString linkedHome = layout.base.filePath(QStringLiteral("linkedHome"));
        QVERIFY(makeSymlink(root + QStringLiteral("/home"), linkedHome));
        // Both spellings name the same folder on disk. That is why the checks further down look
        // below "data", whichever of the two was used.
        qputenv("XDG_DATA_HOME",
            QFile::encodeName(throughLink ? linkedHome + QStringLiteral("/.local/share") : data));
        const QStringList outsideBefore = stateBelow(layout.outside);

        QString error;
        QCOMPARE(FileSystem::moveToTrashBelow(root, "f.txt", &error), !linked);
        // This is checked for all rows before they part, as neither a successful nor a refused
        // move may leave anything in the outside folder.
        QCOMPARE(stateBelow(layout.outside), outsideBefore);
        if (linked) {
            QVERIFY2(error.contains(QStringLiteral("was replaced by a link")), qPrintable(error));
            // A refusal leaves the file where it was, so nothing is lost when the trash cannot be
            // reached.
            QCOMPARE(readFile(root + QStringLiteral("/f.txt")), QByteArray("inside"));
            return;
        }
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(readFile(data + QStringLiteral("/Trash/files/f.txt")), QByteArray("inside"));
        QVERIFY(entryExists(data + QStringLiteral("/Trash/info/f.txt.trashinfo")));
        QVERIFY(!entryExists(root + QStringLiteral("/f.txt")));
    }

    void renames()
    {
        Layout layout;
        QVERIFY(layout.valid);
        const QString &root = layout.root;
        QVERIFY(makeDir(root + QStringLiteral("/ro")));
        // The source lies in the read-only folder made above, or would if it were locked; here the
        // folder keeps its ordinary mode, and the move takes the file out of one folder and over
        // an existing one in another.
        QVERIFY(writeFile(root + QStringLiteral("/ro/move-me.txt"), "mine"));
        QVERIFY(writeFile(root + QStringLiteral("/taken.txt"), "old"));
        QString error;
        // Replacing the target, as rename(2) does.
        QVERIFY2(
            FileSystem::renameBelow(root, "ro/move-me.txt", root, "taken.txt", &error), qPrintable(error));
        QCOMPARE(readFile(root + QStringLiteral("/taken.txt")), QByteArray("mine"));
        QVERIFY(!entryExists(root + QStringLiteral("/ro/move-me.txt")));

        // A folder with its contents, into another root on the same file system.
        QTemporaryDir other(layout.base.filePath(QStringLiteral("other-XXXXXX")));
        // The other root was made inside the layout's base directory and so on the same file
        // system. rename(2) cannot move between file systems and would fail there with EXDEV.
        QVERIFY(makeDir(root + QStringLiteral("/tree/sub")));
        QVERIFY(writeFile(root + QStringLiteral("/tree/sub/f.txt"), "f"));
        QVERIFY2(
            FileSystem::renameBelow(root, "tree", other.path(), "moved-tree", &error), qPrintable(error));
        QCOMPARE(readFile(other.filePath(QStringLiteral("moved-tree/sub/f.txt"))), QByteArray("f"));

        // Names that are no UTF-8 on both sides.
        QVERIFY(writeBytesName(root, latin1Name, "bytes"));
        QVERIFY(makeBytesDir(root, "dir-\xfe"));
        // The target folder is itself a name that is no UTF-8, so the bytes have to survive in a
        // middle component and in the last one.
        QVERIFY2(FileSystem::renameBelow(root, latin1Name, root, "dir-\xfe/" + latin1Name, &error),
            qPrintable(error));
        QVERIFY(bytesNameExists(root, "dir-\xfe/" + latin1Name));
        QVERIFY(!bytesNameExists(root, latin1Name));

        // A link as the source is moved as the link.
        QVERIFY(makeSymlink(layout.outside, root + QStringLiteral("/lnk")));
        QVERIFY2(FileSystem::renameBelow(root, "lnk", root, "lnk-moved", &error), qPrintable(error));
        // The entry at the new name must still be a link. If the rename had gone to what the link
        // points to, the outside folder would have been moved.
        QVERIFY(QFileInfo(root + QStringLiteral("/lnk-moved")).isSymLink());
        QVERIFY(layout.outsideWhole());
    }

    // A link on the way of either side refuses the rename: nothing is taken from the outside, and
    // nothing put there.
    void renameNeverFollowsALink_data()
    {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        // The rows cover the three kinds of harm: taking a file from outside, overwriting one
        // there, and creating a new one there.
        QTest::newRow("source through a linked folder")
            << QByteArray("lnk/secret.txt") << QByteArray("taken.txt");
        QTest::newRow("target through a linked folder")
            << QByteArray("mine.txt") << QByteArray("lnk/secret.txt");
        QTest::newRow("target in a folder through a link")
            << QByteArray("mine.txt") << QByteArray("lnk/dir/new.txt");
    }

    void renameNeverFollowsALink()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        Layout layout;
        QVERIFY(layout.valid);
        const QString &root = layout.root;
        QVERIFY(makeSymlink(layout.outside, root + QStringLiteral("/lnk")));
        QVERIFY(writeFile(root + QStringLiteral("/mine.txt"), "mine"));
        QString error;
        QVERIFY(!FileSystem::renameBelow(root, from, root, to, &error));
        // The refusal names the link on the way, "lnk", and not the entry behind it. The same text
        // is expected whether the link is on the source or the target side.
        QCOMPARE(error, replacedText("lnk"));
        QVERIFY(layout.outsideWhole());
        // outsideWhole() would not notice an added file, so the one that the third row tries to
        // create is looked for by name.
        QVERIFY(!entryExists(layout.outside + QStringLiteral("/dir/new.txt")));
        QCOMPARE(readFile(root + QStringLiteral("/mine.txt")), QByteArray("mine"));
        QVERIFY(!entryExists(root + QStringLiteral("/taken.txt")));
    }

    // A rename that keeps what stands at the target fails and leaves both.
    void renameKeepingTheTarget()
    {
        Layout layout;
        QVERIFY(layout.valid);
        const QString &root = layout.root;
        QVERIFY(writeFile(root + QStringLiteral("/mine.txt"), "mine"));
        QVERIFY(writeFile(root + QStringLiteral("/taken.txt"), "old"));
        QString error;
        // The last argument asks for a target that is left alone. Without it an existing target is
        // replaced, as renames() shows.
        QVERIFY(!FileSystem::renameBelow(
            root, "mine.txt", root, "taken.txt", &error, FileSystem::RenameTarget::KeepExisting));
        QVERIFY(!error.isEmpty());
        QCOMPARE(readFile(root + QStringLiteral("/taken.txt")), QByteArray("old"));
        QCOMPARE(readFile(root + QStringLiteral("/mine.txt")), QByteArray("mine"));
        // The same call to a free name succeeds, so the refusal before came from the file at the
        // target and not from the option itself.
        QVERIFY2(FileSystem::renameBelow(
                     root, "mine.txt", root, "free.txt", &error, FileSystem::RenameTarget::KeepExisting),
            qPrintable(error));
        QCOMPARE(readFile(root + QStringLiteral("/free.txt")), QByteArray("mine"));
    }

    // The write bits of an entry below the root change, names with any bytes included; a link as
    // the entry or on the way is refused, and what it points to keeps its bits.
    void writeBitsBelow_data()
    {
        QTest::addColumn<QByteArray>("relative");
        // As in the other tables, one column covers the outcome: success with an empty error, or
        // refusal with a reason and unchanged bits outside.
        QTest::addColumn<bool>("changed");
        QTest::newRow("file") << QByteArray("sub/f.txt") << true;
        QTest::newRow("name that is no UTF-8") << QByteArray("sub/") + latin1Name << true;
        QTest::newRow("link as the entry") << QByteArray("sub/secret-link") << false;
        QTest::newRow("through a linked folder") << QByteArray("lnk/secret.txt") << false;
        QTest::newRow("through a linked folder deeper down") << QByteArray("sub/lnk/dir/deep.txt") << false;
    }

    void writeBitsBelow()
    {
        QFETCH(QByteArray, relative);
        QFETCH(bool, changed);
        Layout layout;
        QVERIFY(layout.valid);
        const QString &root = layout.root;
        QVERIFY(makeDir(root + QStringLiteral("/sub")));
        QVERIFY(writeFile(root + QStringLiteral("/sub/f.txt"), "f"));
        QVERIFY(writeBytesName(root, "sub/" + latin1Name, "bytes"));
        QVERIFY(makeSymlink(layout.outside, root + QStringLiteral("/lnk")));
        QVERIFY(makeSymlink(layout.outside, root + QStringLiteral("/sub/lnk")));
        QVERIFY(makeSymlink(
            layout.outside + QStringLiteral("/secret.txt"), root + QStringLiteral("/sub/secret-link")));
        const QString secret = layout.outside + QStringLiteral("/secret.txt");
        const QString deep = layout.outside + QStringLiteral("/dir/deep.txt");
        const QByteArray entry = QFile::encodeName(root) + '/' + relative;
        // The mode is read through the raw bytes of the name, because one row has a name that a
        // QString cannot carry.
        const auto entryMode = [&entry] {
            struct stat info;
            return ::lstat(entry.constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
        };

        // Both directions start from the opposite bits: 0644 before making read-only, 0444 before
        // making writable. A change that reached the outside files through a link would thus show
        // in either pass.
        for (const bool readonly : {true, false}) {
            QVERIFY(setMode(secret, readonly ? 0644 : 0444));
            QVERIFY(setMode(deep, readonly ? 0644 : 0444));
            if (changed)
                QVERIFY(::chmod(entry.constData(), readonly ? 0644 : 0444) == 0);
            QString error;
            QCOMPARE(FileSystem::setFileReadOnlyBelow(root, relative, readonly, false, &error), changed);
            QCOMPARE(error.isEmpty(), changed);
            QCOMPARE(modeOf(secret), readonly ? 0644 : 0444);
            QCOMPARE(modeOf(deep), readonly ? 0644 : 0444);
            // Only the owner's write bit is compared. Which bits group and others get back depends
            // on the umask of the process.
            if (changed)
                QCOMPARE(entryMode() & 0200, readonly ? 0 : 0200);
        }
        // Weak leaves a file the owner may write alone.
        if (changed) {
            // The call returns true here although the mode stays 0600. It reports that the entry
            // was reached and is as asked, whereas setFileReadOnlyWeak returns false when there
            // was nothing to change.
            QVERIFY(::chmod(entry.constData(), 0600) == 0);
            QVERIFY(FileSystem::setFileReadOnlyBelow(root, relative, false, true));
            QCOMPARE(entryMode(), 0600);
        }
        QVERIFY(layout.outsideWhole());
    }

    // An entry opens as open(2) would open it, reached through no link: a link or file on the way
    // fails with the text of a replaced folder and names it, a link as the entry with ELOOP, and a
    // new temporary never lands outside, not even through a dangling link.
    void opensBelow_data()
    {
        QTest::addColumn<bool>("kernel");
        QTest::addColumn<QByteArray>("relative");
        QTest::addColumn<int>("flags");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("replaced");
        // With O_CREAT and O_EXCL the open fails with EEXIST if anything stands at the name, and a
        // link counts even when its target is missing. The rows for a taken name and a dangling
        // link rest on this.
        constexpr int temporary = O_WRONLY | O_CREAT | O_EXCL;
        for (const bool kernel : {true, false}) {
            // The helper puts the way of resolving before the row's name and fills the first
            // column. What follows at each call therefore starts with the second column,
            // "relative".
            const auto row = [kernel](const char *name) -> QTestData & {
                return QTest::addRow("%s: %s", resolutionName(kernel), name) << kernel;
            };
            row("file") << QByteArray("sub/f.txt") << O_RDONLY << 0 << QString();
            row("folder") << QByteArray("sub") << (O_RDONLY | O_DIRECTORY) << 0 << QString();
            row("the root itself") << QByteArray() << (O_RDONLY | O_DIRECTORY) << 0 << QString();
            row("name that is no UTF-8") << QByteArray("sub/") + latin1Name << O_RDWR << 0 << QString();
            row("new temporary") << QByteArray("sub/new.tmp") << temporary << 0 << QString();
            row("temporary name taken") << QByteArray("sub/f.txt") << temporary << EEXIST << QString();
            row("temporary over a dangling link")
                << QByteArray("sub/dangling") << temporary << EEXIST << QString();
            // The last component is not "on the way", so a link there gives ELOOP, and the table
            // asks for no particular text. The replaced-folder text is expected only when the link
            // stands before the last component.
            row("link as the entry") << QByteArray("sub/secret-link") << O_RDONLY << ELOOP << QString();
            row("link to a folder as the entry")
                << QByteArray("lnk") << (O_RDONLY | O_DIRECTORY) << ELOOP << QString();
            row("file through a linked folder")
                << QByteArray("lnk/secret.txt") << O_RDWR << ELOOP << replacedText("lnk");
            row("temporary through a linked folder")
                << QByteArray("lnk/new.tmp") << temporary << ELOOP << replacedText("lnk");
            row("deeper down") << QByteArray("sub/lnk/dir/deep.txt") << O_WRONLY << ELOOP
                               << replacedText("sub/lnk");
            // "inner" and "rel" lead back into the sync folder and are refused all the same. The
            // rule is that no link is followed below the root, wherever it leads, so nothing has
            // to be judged by its target.
            row("through a link back inside")
                << QByteArray("inner/f.txt") << O_RDONLY << ELOOP << replacedText("inner");
            row("through a relative link")
                << QByteArray("rel/f.txt") << O_RDONLY << ELOOP << replacedText("rel");
            row("through a file") << QByteArray("plain.txt/x") << O_RDONLY << ENOTDIR
                                  << replacedText("plain.txt");
            row("missing") << QByteArray("sub/missing.txt") << O_RDONLY << ENOENT << QString();
            // Names that are not below the root fail with EINVAL, which sets them apart from names
            // that are well formed but blocked by a link (ELOOP) or a file (ENOTDIR).
            row("climbs out") << QByteArray("sub/../../outside/secret.txt") << O_RDONLY << EINVAL
                              << QString();
            row("absolute") << QByteArray("/etc/hostname") << O_RDONLY << EINVAL << QString();
        }
    }

    void opensBelow()
    {
        QFETCH(bool, kernel);
        QFETCH(QByteArray, relative);
        QFETCH(int, flags);
        QFETCH(int, error);
        QFETCH(QString, replaced);
        Layout layout;
        QVERIFY(layout.valid);
        QVERIFY(fillWithLinks(layout));
        const QStringList outsideBefore = stateBelow(layout.outside);
        FileSystem::Detail::setKernelResolution(kernel);

        QString errorString;
        errno = 0;
        const int fd = FileSystem::openBelow(layout.root, relative, flags, 0600, &errorString);
        // errno is saved at once, since the checks and string conversions that follow may make
        // system calls of their own and overwrite it.
        const int openError = errno;
        if (error == 0) {
            QVERIFY2(fd >= 0, qPrintable(errorString));
            // The open descriptor and the name are compared by inode. lstat does not follow a
            // link, so a match shows that the entry at that name was opened and not something it
            // points to.
            struct stat opened;
            struct stat named;
            const QByteArray path = QFile::encodeName(layout.root)
                + (relative.isEmpty() ? QByteArray() : QByteArray("/" + relative));
            QVERIFY(::fstat(fd, &opened) == 0 && ::lstat(path.constData(), &named) == 0);
            // The descriptor is the caller's alone: closed on exec.
            const int descriptorFlags = ::fcntl(fd, F_GETFD);
            ::close(fd);
            QVERIFY(descriptorFlags & FD_CLOEXEC);
            QCOMPARE(opened.st_ino, named.st_ino);
            if (flags & O_CREAT)
                QCOMPARE(
                    int(named.st_mode & 0777), 0600 & ~[] {
                        // The mask can be read only by setting another, so it is set to 0 and put
                        // straight back. The new file must then have 0600 less the bits of that
                        // mask, as with open(2).
                        const mode_t mask = ::umask(0);
                        ::umask(mask);
                        return int(mask);
                    }());
        } else {
            QCOMPARE(fd, -1);
            QCOMPARE(openError, error);
            QVERIFY(!errorString.isEmpty());
            // Rows that leave "replaced" empty require some reason but not a certain text.
            if (!replaced.isEmpty())
                QCOMPARE(errorString, replaced);
        }
        QCOMPARE(stateBelow(layout.outside), outsideBefore);
    }

    // A folder is made where it is missing, with parents when asked, each through the handle of
    // the one above; a link on the way or standing there is refused and nothing is made outside.
    void makesDirectoriesBelow_data()
    {
        QTest::addColumn<bool>("kernel");
        QTest::addColumn<QByteArray>("relative");
        QTest::addColumn<bool>("withParents");
        QTest::addColumn<bool>("made");
        QTest::addColumn<QString>("replaced");
        for (const bool kernel : {true, false}) {
            const auto row = [kernel](const char *name) -> QTestData & {
                return QTest::addRow("%s: %s", resolutionName(kernel), name) << kernel;
            };
            row("new folder") << QByteArray("sub/new") << false << true << QString();
            // A folder that is already there counts as made, so a caller need not ask first
            // whether it exists.
            row("existing folder") << QByteArray("sub") << false << true << QString();
            row("with parents") << QByteArray("sub/a/b/c") << true << true << QString();
            // Without parents only the last component may be missing. Here "sub/a" does not exist
            // either, and the call fails instead of making it.
            row("parent missing") << QByteArray("sub/a/b") << false << false << QString();
            row("through a linked folder") << QByteArray("lnk/new") << false << false << replacedText("lnk");
            row("through a linked folder, with parents")
                << QByteArray("lnk/new/deeper") << true << false << replacedText("lnk");
            row("deeper down, with parents")
                << QByteArray("sub/lnk/new") << true << false << replacedText("sub/lnk");
            // A link to a folder is not accepted in place of a folder, even as the last component
            // and with parents allowed. Otherwise a caller would go on to write through it.
            row("link as the entry") << QByteArray("sub/lnk") << true << false << QString();
            row("file there") << QByteArray("plain.txt") << false << false << QString();
        }
    }

    void makesDirectoriesBelow()
    {
        QFETCH(bool, kernel);
        QFETCH(QByteArray, relative);
        QFETCH(bool, withParents);
        QFETCH(bool, made);
        QFETCH(QString, replaced);
        Layout layout;
        QVERIFY(layout.valid);
        QVERIFY(fillWithLinks(layout));
        const QStringList outsideBefore = stateBelow(layout.outside);
        FileSystem::Detail::setKernelResolution(kernel);

        QString errorString;
        QCOMPARE(
            FileSystem::makeDirectoryBelow(layout.root, relative, withParents, 0755, &errorString), made);
        QCOMPARE(errorString.isEmpty(), made);
        const QFileInfo info(QFile::decodeName(QFile::encodeName(layout.root) + '/' + relative));
        // isDir() follows links, so a link to a folder would pass that half of the check. The
        // second half makes sure that a real folder stands there.
        if (made)
            QVERIFY(info.isDir() && !info.isSymLink());
        if (!replaced.isEmpty())
            QCOMPARE(errorString, replaced);
        QCOMPARE(stateBelow(layout.outside), outsideBefore);
    }

    // The entry's own lstat, a link as the entry included; through a link or a file it fails.
    void statsBelow_data()
    {
        QTest::addColumn<bool>("kernel");
        QTest::addColumn<QByteArray>("relative");
        // The type matters only where the entry is found, and rows that expect an error put 0
        // there.
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("error");
        for (const bool kernel : {true, false}) {
            const auto row = [kernel](const char *name) -> QTestData & {
                return QTest::addRow("%s: %s", resolutionName(kernel), name) << kernel;
            };
            row("file") << QByteArray("sub/f.txt") << int(S_IFREG) << 0;
            row("folder") << QByteArray("sub") << int(S_IFDIR) << 0;
            row("link as the entry") << QByteArray("sub/secret-link") << int(S_IFLNK) << 0;
            row("through a linked folder") << QByteArray("sub/lnk/secret.txt") << 0 << ELOOP;
            row("through a file") << QByteArray("plain.txt/x") << 0 << ENOTDIR;
            row("missing") << QByteArray("sub/missing.txt") << 0 << ENOENT;
        }
    }

    void statsBelow()
    {
        QFETCH(bool, kernel);
        QFETCH(QByteArray, relative);
        QFETCH(int, type);
        QFETCH(int, error);
        Layout layout;
        QVERIFY(layout.valid);
        QVERIFY(fillWithLinks(layout));
        FileSystem::Detail::setKernelResolution(kernel);
        struct stat info;
        QString errorString;
        // errno is cleared first because it is compared for successful rows too, where it must
        // still be 0 after the call.
        errno = 0;
        const bool found = FileSystem::statBelow(layout.root, relative, &info, &errorString);
        QCOMPARE(errno, error);
        QCOMPARE(found, error == 0);
        QCOMPARE(errorString.isEmpty(), found);
        if (found)
            QCOMPARE(int(info.st_mode & S_IFMT), type);
    }

    void relativeBelow_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("below");
        QTest::addColumn<QByteArray>("relative");
        // The paths are made up and need not exist, for this conversion works on the text alone.
        // What the names lead to on disk is the business of placeOf().
        const QString root = QStringLiteral("/home/u/Sync");
        QTest::newRow("absolute") << root << QStringLiteral("/home/u/Sync/a/b.txt") << true
                                  << QByteArray("a/b.txt");
        QTest::newRow("root with a slash")
            << root + '/' << QStringLiteral("/home/u/Sync/a") << true << QByteArray("a");
        // The root itself gives an empty name that is present, while a path outside gives no value
        // at all. Callers have to tell the two apart.
        QTest::newRow("the root") << root << root << true << QByteArray();
        QTest::newRow("the root with a slash") << root << root + '/' << true << QByteArray();
        // A relative path is taken as lying below the root, so "a/b.txt" comes back as it is.
        QTest::newRow("relative") << root << QStringLiteral("a/b.txt") << true << QByteArray("a/b.txt");
        QTest::newRow("slashes and dots")
            << root << QStringLiteral("/home/u/Sync//a/./b/") << true << QByteArray("a/b");
        // "/home/u/Sync2/a" begins with the text "/home/u/Sync" and still lies beside it. The
        // comparison has to end at a component and not merely at a matching prefix.
        QTest::newRow("beside the root")
            << root << QStringLiteral("/home/u/Sync2/a") << false << QByteArray();
        QTest::newRow("above the root") << root << QStringLiteral("/home/u") << false << QByteArray();
        // Worked out, "/home/u/Sync/a/../.." is "/home/u", so the path means "/home/u/x". It
        // starts with the root's name and leaves it nevertheless.
        QTest::newRow("climbs out") << root << QStringLiteral("/home/u/Sync/a/../../x") << false
                                    << QByteArray();
        QTest::newRow("climbs out, relative")
            << root << QStringLiteral("../Sync2/x") << false << QByteArray();
        QTest::newRow("accented name as UTF-8")
            << root << QStringLiteral("/home/u/Sync/caf\u00e9") << true << QByteArray("caf\xc3\xa9");
    }

    void relativeBelow()
    {
        QFETCH(QString, root);
        QFETCH(QString, path);
        QFETCH(bool, below);
        QFETCH(QByteArray, relative);
        const std::optional<QByteArray> found = FileSystem::relativeBelow(root, path);
        QCOMPARE(found.has_value(), below);
        // The value is read only where one is expected, as an empty optional must not be
        // dereferenced.
        if (below)
            QCOMPARE(*found, relative);
    }

    // A whole file written beside the entry and renamed over it: an existing file replaced, a link
    // as the entry replaced as the link (its target untouched), a link on the way refused; nothing
    // is left beside the entry either way.
    void replacesAFileBelow_data()
    {
        QTest::addColumn<bool>("onlyOverAFile");
        QTest::addColumn<int>("special");
        QTest::addColumn<QByteArray>("relative");
        QTest::addColumn<int>("error");
        // Both helpers fill the first two columns, so the calls below go on with the name and the
        // expected error.
        const auto any = [](const char *name) -> QTestData & {
            return QTest::newRow(name) << false << int(Special::None);
        };
        any("new file") << QByteArray("sub/new.txt") << 0;
        any("existing file") << QByteArray("sub/f.txt") << 0;
        // With any entry allowed, a link at the name is replaced by the new file, and what it
        // pointed to stays. The same name is refused with ELOOP in the second group.
        any("link as the entry") << QByteArray("sub/secret-link") << 0;
        any("through a linked folder") << QByteArray("sub/lnk/secret.txt") << ELOOP;
        // This path would end inside the root, but ".." is refused as a component and is not
        // worked out first.
        any("no name below the root") << QByteArray("sub/../plain.txt") << EINVAL;
        // Only over a regular file: anything else at the name stays as it is.
        const auto file = [](const char *name, Special special = Special::None) -> QTestData & {
            return QTest::addRow("only over a file: %s", name) << true << int(special);
        };
        file("new file") << QByteArray("sub/new.txt") << 0;
        file("existing file") << QByteArray("sub/f.txt") << 0;
        // The refusal tells what stood in the way: ELOOP for any link, EISDIR for a folder, EINVAL
        // for a FIFO, a socket or a device.
        file("link to a file outside") << QByteArray("sub/secret-link") << ELOOP;
        file("dangling link") << QByteArray("sub/dangling") << ELOOP;
        file("link to a folder") << QByteArray("lnk") << ELOOP;
        file("folder") << QByteArray("sub") << EISDIR;
        file("FIFO", Special::Fifo) << QByteArray("sub/special") << EINVAL;
        file("socket", Special::Socket) << QByteArray("sub/special") << EINVAL;
        file("device", Special::Device) << QByteArray("sub/special") << EINVAL;
        file("through a linked folder") << QByteArray("sub/lnk/secret.txt") << ELOOP;
    }

    void replacesAFileBelow()
    {
        QFETCH(QByteArray, relative);
        QFETCH(bool, onlyOverAFile);
        QFETCH(int, special);
        QFETCH(int, error);
        Layout layout;
        QVERIFY(layout.valid);
        QVERIFY(fillWithLinks(layout));
        const QString sub = layout.root + QStringLiteral("/sub");
        // The unusual entry is made before the folder is listed, so it belongs to the expected
        // contents. Making a device usually needs privileges, and where that fails the row is
        // skipped.
        if (!makeSpecial(Special(special), sub + QStringLiteral("/special")))
            QSKIP("This machine does not let the test make the entry");
        // The folder is listed in full, hidden entries included, since a temporary left behind
        // could bear a hidden name.
        const QStringList before = QDir(sub).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
        const QString target = QFile::decodeName(QFile::encodeName(layout.root) + '/' + relative);
        const QString entryBefore = entryOf(target);
        // The guard watches the FIFO path during the call. If the call opened a FIFO that has no
        // writer, it could block, and waited() reveals that afterwards.
        const TestSupport::FifoGuard guard({sub + QStringLiteral("/special")});

        QString errorString;
        bool made = true;
        errno = 0;
        const bool replaced =
            FileSystem::replaceFileBelow(layout.root, relative, "written", 0600, &errorString, &made,
                onlyOverAFile ? FileSystem::ReplaceExisting::RegularFileOnly
                              : FileSystem::ReplaceExisting::AnyEntry);
        const int replaceError = errno;
        QVERIFY(!guard.waited());
        QCOMPARE(replaced, error == 0);
        QVERIFY(layout.outsideWhole());
        QStringList expected = before;
        if (replaced) {
            QVERIFY(made);
            // The name is looked at without following links. Reading the content alone would not
            // show whether the link was replaced or its target written to.
            struct stat info;
            QVERIFY(::lstat(QFile::encodeName(target).constData(), &info) == 0);
            QVERIFY(S_ISREG(info.st_mode));
            // The mode is the one passed in, also where a file with another mode stood there
            // before.
            QCOMPARE(int(info.st_mode & 0777), 0600);
            QCOMPARE(readFile(target), QByteArray("written"));
            // The last component is added to the old listing: "sub/new.txt" gives "new.txt". For a
            // file that existed the name is then in the list twice, so duplicates are dropped, and
            // sorting brings the list into the order entryList() uses.
            expected.append(QFile::decodeName(relative.mid(relative.lastIndexOf('/') + 1)));
            expected.removeDuplicates();
            expected.sort();
        } else {
            // The errno saved right after the call is compared here, since the checks in between
            // may have changed the live one.
            QCOMPARE(replaceError, error);
            QVERIFY(!errorString.isEmpty());
            // Neither followed nor replaced, and nothing left beside it.
            QCOMPARE(entryOf(target), entryBefore);
        }
        QCOMPARE(QDir(sub).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), expected);
    }

    // A link exchanged with a regular file at the name over and over while the list is written
    // again and again: each replacement takes the file's place or leaves the link where it
    // stood, so at every moment of the race the link is kept and what it points to untouched.
    void replacementOnlyOverAFileKeepsARacingLink()
    {
        Layout layout;
        QVERIFY(layout.valid);
        // "list" starts as the regular file and "spare" as the link. The second thread exchanges
        // the two names, while the main thread replaces whatever stands at "list".
        const QByteArray list = QFile::encodeName(layout.root + QStringLiteral("/list"));
        const QByteArray spare = QFile::encodeName(layout.root + QStringLiteral("/spare"));
        QVERIFY(writeFile(QFile::decodeName(list), "patterns"));
        QVERIFY(makeSymlink(layout.outside + QStringLiteral("/secret.txt"), QFile::decodeName(spare)));
        std::atomic<bool> stop{false};
        std::atomic<int> exchanges{0};
        std::thread swapper([&] {
            while (!stop.load()) {
                // RENAME_EXCHANGE swaps both names in one step, so neither is missing at any
                // moment. The writer therefore meets a file or a link at "list", but not an empty
                // place.
                if (::renameat2(AT_FDCWD, list.constData(), AT_FDCWD, spare.constData(), RENAME_EXCHANGE)
                    == 0)
                    exchanges.fetch_add(1);
            }
        });
        int written = 0;
        int refused = 0;
        for (int i = 0; i < 400; ++i) {
            QString error;
            // Each round ends in one of two expected ways: the file is replaced, or a link was met
            // and errno is ELOOP. errno is read directly after the call, before anything else can
            // change it.
            if (FileSystem::replaceFileBelow(layout.root, "list", "written", 0600, &error, nullptr,
                    FileSystem::ReplaceExisting::RegularFileOnly))
                ++written;
            else if (errno == ELOOP)
                ++refused;
        }
        // The thread is stopped and joined before the first check. A failing QVERIFY returns from
        // the function, and destroying a std::thread that was not joined ends the whole program.
        stop.store(true);
        swapper.join();
        QVERIFY(exchanges.load() > 0);
        // Both outcomes must have occurred. If all rounds had been written or all refused, the two
        // threads would not have met in the way the test is about.
        QVERIFY2(written > 0 && refused > 0,
            qPrintable(QStringLiteral("%1 written, %2 refused").arg(written).arg(refused)));
        // The number of exchanges may be odd or even, so the link can end up at either name. It
        // has to be found before its target is checked.
        const QString linkAt = QFileInfo(QFile::decodeName(list)).isSymLink() ? QFile::decodeName(list)
                                                                              : QFile::decodeName(spare);
        QCOMPARE(QFile::symLinkTarget(linkAt), layout.outside + QStringLiteral("/secret.txt"));
        QVERIFY(layout.outsideWhole());
        // Exactly these two names may remain. A third would be a temporary that a refused or
        // beaten replacement left behind.
        QCOMPARE(QDir(layout.root)
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList({QStringLiteral("list"), QStringLiteral("spare")}));
    }

    // A read of a file below the root takes only a regular file, reached without a link, and
    // never waits: a FIFO without a writer, a socket, a device, a folder or a link at the name is
    // refused unread, nothing outside is reached.
    void opensOnlyARegularFileBelow_data()
    {
        QTest::addColumn<bool>("kernel");
        QTest::addColumn<QByteArray>("relative");
        // "special" says what is made at "sub/special" before the call. With Special::None nothing
        // is made, and the row uses the entries from fillWithLinks().
        QTest::addColumn<int>("special");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("replaced");
        for (const bool kernel : {true, false}) {
            const auto row = [kernel](const char *name) -> QTestData & {
                return QTest::addRow("%s: %s", resolutionName(kernel), name) << kernel;
            };
            row("regular file") << QByteArray("sub/f.txt") << int(Special::None) << 0 << QString();
            row("name that is no UTF-8")
                << QByteArray("sub/") + latin1Name << int(Special::None) << 0 << QString();
            row("link to a file outside")
                << QByteArray("sub/secret-link") << int(Special::None) << ELOOP << QString();
            row("dangling link") << QByteArray("sub/dangling") << int(Special::None) << ELOOP << QString();
            // Opening a FIFO for reading normally blocks until somebody opens it for writing. The
            // call must come back with EINVAL instead, and the guard in the test checks that it
            // did not wait.
            row("FIFO without a writer")
                << QByteArray("sub/special") << int(Special::Fifo) << EINVAL << QString();
            row("socket") << QByteArray("sub/special") << int(Special::Socket) << EINVAL << QString();
            row("device") << QByteArray("sub/special") << int(Special::Device) << EINVAL << QString();
            // A folder can be opened read-only on Linux, so an open alone would succeed here. The
            // refusal with EISDIR has to come from a look at the type.
            row("folder") << QByteArray("sub") << int(Special::None) << EISDIR << QString();
            row("missing") << QByteArray("sub/missing.txt") << int(Special::None) << ENOENT << QString();
            row("through a linked folder")
                << QByteArray("lnk/secret.txt") << int(Special::None) << ELOOP << replacedText("lnk");
            row("through a file") << QByteArray("plain.txt/x") << int(Special::None) << ENOTDIR
                                  << replacedText("plain.txt");
        }
    }

    void opensOnlyARegularFileBelow()
    {
        QFETCH(bool, kernel);
        QFETCH(QByteArray, relative);
        QFETCH(int, special);
        QFETCH(int, error);
        QFETCH(QString, replaced);
        Layout layout;
        QVERIFY(layout.valid);
        QVERIFY(fillWithLinks(layout));
        const QString specialPath = layout.root + QStringLiteral("/sub/special");
        // The entry must exist before the guard is set up and the call is made. A machine that
        // does not permit devices skips those rows and still runs the rest.
        if (!makeSpecial(Special(special), specialPath))
            QSKIP("This machine does not let the test make the entry");
        const QStringList outsideBefore = stateBelow(layout.outside);
        FileSystem::Detail::setKernelResolution(kernel);
        const TestSupport::FifoGuard guard({specialPath});

        QString errorString;
        // The call fills this with the data of the file it opened. It starts zeroed, so the type
        // check below passes only if something was written to it.
        struct stat opened = {};
        errno = 0;
        const int fd = FileSystem::openFileBelow(layout.root, relative, &opened, &errorString);
        const int openError = errno;
        // This comes before the other checks, so a call that waited is reported as such and not as
        // a wrong errno.
        QVERIFY2(!guard.waited(), "the open waited for a writer of the FIFO");
        if (error == 0) {
            QVERIFY2(fd >= 0, qPrintable(errorString));
            QFile file;
            // With AutoCloseHandle the QFile takes over the descriptor and closes it when it goes
            // out of scope, so the test must not close it as well.
            QVERIFY(file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
            // Two kinds of row succeed: "f.txt", which holds "f", and the name that is no UTF-8,
            // which holds "bytes".
            QCOMPARE(file.readAll(), relative == "sub/f.txt" ? QByteArray("f") : QByteArray("bytes"));
            QVERIFY(S_ISREG(opened.st_mode));
        } else {
            QCOMPARE(fd, -1);
            QCOMPARE(openError, error);
            QVERIFY(!errorString.isEmpty());
            if (!replaced.isEmpty())
                QCOMPARE(errorString, replaced);
        }
        QCOMPARE(stateBelow(layout.outside), outsideBefore);
    }

    // A file held for a shortcut's acts gets them whatever stands at its name by then: a hard link
    // to a file outside put there after the open is never given a mode or a time; a file other
    // than the one expected is not taken at all.
    void heldFileChangesOnlyItself_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("expectOther");
        QTest::addColumn<int>("error");
        // In the rows with error 0 the open succeeds and the acts follow. In the others the open
        // itself must fail, so no act can take place.
        QTest::newRow("the file itself") << QString() << false << 0;
        QTest::newRow("a hard link to a file outside put at the name after the open")
            << QStringLiteral("hard link") << false << 0;
        // The file is expected under its inode number plus one. The file at the name is then not
        // the one looked at earlier, and the open fails with ESTALE.
        QTest::newRow("another file than the one looked at") << QString() << true << ESTALE;
        QTest::newRow("link at the name") << QStringLiteral("link") << false << ELOOP;
    }

    void heldFileChangesOnlyItself()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, expectOther);
        QFETCH(int, error);
        Layout layout;
        QVERIFY(layout.valid);
        const QString file = layout.root + QStringLiteral("/f.txt");
        const QString outside = layout.outside + QStringLiteral("/secret.txt");
        QVERIFY(writeFile(file, "outside") && setMode(file, 0644) && setMode(outside, 0644));
        // A hard link shares the inode of the outside file: a mode or time set through this name
        // would be set on secret.txt itself. No check for symbolic links would notice it, so the
        // holder must act on the file it opened.
        const QString hardLink = layout.root + QStringLiteral("/.link");
        QVERIFY(::link(QFile::encodeName(outside).constData(), QFile::encodeName(hardLink).constData()) == 0);
        if (meanwhile == QLatin1String("link")) {
            QVERIFY(QFile::remove(file));
            QVERIFY(makeSymlink(outside, file));
        }
        struct stat original;
        // The identity is taken after the entry is put in place. In the "link" row it is the
        // link's own, so the refusal comes from the entry being a link and not from a number that
        // differs.
        QVERIFY(::lstat(QFile::encodeName(file).constData(), &original) == 0);
        const QStringList outsideBefore = stateBelow(layout.outside);

        FileSystem::FileBelow held;
        QString errorString;
        errno = 0;
        const bool opened = held.open(layout.root, "f.txt", quint64(original.st_dev),
            expectOther ? quint64(original.st_ino) + 1 : quint64(original.st_ino), &errorString);
        QCOMPARE(opened, error == 0);
        if (!opened) {
            QCOMPARE(errno, error);
            QVERIFY(!errorString.isEmpty());
            // A holder whose open failed holds nothing, and acts on it must fail rather than fall
            // back to the name.
            QVERIFY(!held.setFileReadOnly(true, false));
            QCOMPARE(stateBelow(layout.outside), outsideBefore);
            return;
        }
        // The rename puts the hard link at "f.txt" after the open. The original file loses its
        // name there and lives on through the holder's handle, so acts by name and acts by handle
        // now reach different files.
        if (meanwhile == QLatin1String("hard link"))
            QVERIFY(
                ::rename(QFile::encodeName(hardLink).constData(), QFile::encodeName(file).constData()) == 0);
        QVERIFY(held.setFileReadOnly(true, false, nullptr, &errorString));
        QVERIFY(held.setModificationTime(1400000000, &errorString));
        // The holder's info must show both changes, the mode going from 0644 to 0444 and the new
        // time, under the inode number recorded before the open.
        QCOMPARE(int(held.info().st_mode & 0777), 0444);
        QCOMPARE(qint64(held.info().st_mtime), qint64(1400000000));
        QCOMPARE(held.inode(), quint64(original.st_ino));
        // Only in this row does "f.txt" still name the held file. After the swap the name leads to
        // the outside file, whose mode is checked next.
        if (meanwhile.isEmpty())
            QCOMPARE(modeOf(file), 0444);
        // The outside file's mode and time, also through the hard link at the name, are its own.
        QCOMPARE(modeOf(outside), 0644);
        // The exact time is not known beforehand, but it must not be the one given to the held
        // file.
        QVERIFY(QFileInfo(outside).lastModified().toSecsSinceEpoch() != 1400000000);
    }

    // Where a path lies is decided by what it reaches, not by its text    // Where a path lies is decided by what it reaches, not by its text: the sync folder's root
    // known by device and inode, links followed outside every sync folder and refused below one.
    // "Sync:rel" is a place below the sync folder, "/:rel" one outside every sync folder, with rel
    // relative to the layout's base folder as the file system names it; empty is a refusal.
    void placeOf_data()
    {
        QTest::addColumn<QString>("path");
        // The flag tells whether the last component is meant as an entry, which may itself be a
        // link, or as a folder, which is going to be entered.
        QTest::addColumn<bool>("entry");
        QTest::addColumn<bool>("rootThroughLink");
        QTest::addColumn<QString>("place");
        QTest::newRow("below the root") << "Sync/sub/f.txt" << true << false << "Sync:sub/f.txt";
        QTest::newRow("through a link to the root")
            << "toSync/sub/f.txt" << true << false << "Sync:sub/f.txt";
        QTest::newRow("through a relative link to the root")
            << "relSync/sub/f.txt" << true << false << "Sync:sub/f.txt";
        QTest::newRow("root named through a link") << "Sync/sub/f.txt" << true << true << "Sync:sub/f.txt";
        // "outside/back" is a link to "toSync/sub", and "toSync" is one to the root. Both lie
        // outside the sync folder and are followed, so the place is found below the root after
        // all.
        QTest::newRow("through a link outside that leads below the root")
            << "outside/back/f.txt" << true << false << "Sync:sub/f.txt";
        // Components that do not exist yet are kept by name, which lets a caller ask for the place
        // of a folder it is about to make.
        QTest::newRow("missing folders kept as named")
            << "toSync/sub/new/deeper" << false << false << "Sync:sub/new/deeper";
        QTest::newRow("the root itself") << "toSync" << false << false << "Sync:";
        QTest::newRow("a link below the root on the way") << "toSync/lnk/secret.txt" << true << false << "";
        // This row and the next use the same path. As a folder the link would have to be entered,
        // so it is refused. As an entry it is only named, and its place is "lnk" below the root.
        QTest::newRow("a link below the root as the folder") << "toSync/lnk" << false << false << "";
        QTest::newRow("a link below the root as the entry") << "toSync/lnk" << true << false << "Sync:lnk";
        QTest::newRow("climbing back to a link below the root")
            << "toSync/sub/../lnk/secret.txt" << true << false << "";
        // ".." is followed as the file system would do it: from "sub" to the root and from there
        // to the base folder. The path starts in the sync folder and ends outside, so the place is
        // given from "/".
        QTest::newRow("climbing out of the root")
            << "toSync/sub/../../outside/secret.txt" << true << false << "/:outside/secret.txt";
        QTest::newRow("outside every sync folder")
            << "outside/dir/deep.txt" << true << false << "/:outside/dir/deep.txt";
        QTest::newRow("through a link outside")
            << "toOutside/dir/deep.txt" << true << false << "/:outside/dir/deep.txt";
        QTest::newRow("a file on the way") << "toSync/sub/f.txt/x" << true << false << "";
        // An entry must have a name of its own in its folder, and ".." has none.
        QTest::newRow("entry named \"..\"") << "toSync/sub/.." << true << false << "";
    }

    void placeOf()
    {
        QFETCH(QString, path);
        QFETCH(bool, entry);
        QFETCH(bool, rootThroughLink);
        QFETCH(QString, place);
        Layout layout;
        QVERIFY(layout.valid);
        const QString base = layout.base.path();
        QVERIFY(fillWithLinks(layout));
        QVERIFY(makeSymlink(layout.root, base + QStringLiteral("/toSync")));
        QVERIFY(makeSymlink(QStringLiteral("Sync"), base + QStringLiteral("/relSync")));
        QVERIFY(makeSymlink(layout.outside, base + QStringLiteral("/toOutside")));
        // Together with "toSync" this forms a chain of two links that begins in the outside folder
        // and ends below the root.
        QVERIFY(makeSymlink(base + QStringLiteral("/toSync/sub"), layout.outside + QStringLiteral("/back")));
        // Places are reported by their real names, while the temporary directory may itself be
        // reached through a link. The expected values are therefore built on the canonical path.
        const QString canonicalBase = QFileInfo(base).canonicalFilePath();
        const QString root = rootThroughLink ? base + QStringLiteral("/toSync") : layout.root;

        QString error;
        // The list in braces names the sync folders to decide against for this call. Nothing is
        // registered here, so the root is known from this list alone.
        const auto found = FileSystem::placeOf(base + QLatin1Char('/') + path,
            entry ? FileSystem::PlaceKind::Entry : FileSystem::PlaceKind::Folder, {root}, &error);
        if (place.isEmpty()) {
            QVERIFY2(!found, found ? found->relative.constData() : "");
            QVERIFY(!error.isEmpty());
            return;
        }
        QVERIFY2(found, qPrintable(error));
        // The expected place is split at its colon: "Sync:sub/f.txt" gives the root "Sync" and the
        // name "sub/f.txt". "Sync:" gives an empty name, the root itself.
        const qsizetype colon = place.indexOf(QLatin1Char(':'));
        const bool inside = place.startsWith(QStringLiteral("Sync:"));
        QCOMPARE(found->insideSyncFolder, inside);
        QCOMPARE(found->root, inside ? canonicalBase + QStringLiteral("/Sync") : QStringLiteral("/"));
        const QString relative = place.mid(colon + 1);
        // Outside, the root is "/", so the name must be the whole real path without its first
        // slash: for a base "/tmp/t" the place "/:outside/secret.txt" stands for
        // "tmp/t/outside/secret.txt".
        QCOMPARE(QFile::decodeName(found->relative),
            inside ? relative : canonicalBase.mid(1) + QLatin1Char('/') + relative);
    }

    // The sync folders a place is decided against are those registered while their registration
    // lives, besides the roots a caller names.
    void placeOfRegisteredRoots()
    {
        Layout layout;
        QVERIFY(layout.valid);
        QVERIFY(makeDir(layout.root + QStringLiteral("/sub")));
        QVERIFY(makeSymlink(layout.outside, layout.root + QStringLiteral("/sub/lnk")));
        const QString path = layout.root + QStringLiteral("/sub/lnk/secret.txt");
        {
            // The registration lasts until the closing brace. The inner block therefore sees the
            // root as a sync folder, and the code after it does not.
            const FileSystem::SyncRootRegistration registration(layout.root);
            QVERIFY(FileSystem::registeredSyncRoots().contains(layout.root));
            QString error;
            // No roots are passed, so the refusal can only come from the registered one: the link
            // "sub/lnk" lies below it and is not followed.
            QVERIFY(!FileSystem::placeOf(path, FileSystem::PlaceKind::Entry, {}, &error));
            QVERIFY2(error.contains(QStringLiteral("was replaced by a link")), qPrintable(error));
        }
        QVERIFY(!FileSystem::registeredSyncRoots().contains(layout.root));
        // The same path is asked for again. With no sync folder known, "sub/lnk" is an ordinary
        // link and is followed, and the place is the outside file, counted from "/".
        const auto found = FileSystem::placeOf(path, FileSystem::PlaceKind::Entry);
        QVERIFY(found);
        QVERIFY(!found->insideSyncFolder);
        QCOMPARE(QStringLiteral("/") + QFile::decodeName(found->relative),
            QFileInfo(layout.outside).canonicalFilePath() + QStringLiteral("/secret.txt"));
    }

    // What a run's start takes as the sync folder: a real folder at the registered name by the
    // same components, made again there, is taken and acted beneath from then on; acts before
    // that are refused. Nothing, or a folder reached through a link, is not taken, and acts stay
    // refused.
    void rootTakenAsItIsNow_data()
    {
        QTest::addColumn<QString>("change");
        // The outcomes are Same, TakenAnew, Missing and Refused. After the first two the test
        // expects writes below the root to work, after the others to be refused.
        QTest::addColumn<int>("found");
        using RootNow = FileSystem::SyncRootRegistration::RootNow;
        QTest::newRow("unchanged") << "" << int(RootNow::Same);
        QTest::newRow("made again") << "made again" << int(RootNow::TakenAnew);
        // The folder that arrives is a real one at the registered name, so it is taken although it
        // is not the one held before. That is what sets this row apart from the link to an outside
        // folder.
        QTest::newRow("another folder moved into its place") << "exchanged" << int(RootNow::TakenAnew);
        QTest::newRow("missing") << "missing" << int(RootNow::Missing);
        QTest::newRow("a link to a folder outside") << "link" << int(RootNow::Refused);
        // Still the folder held, wherever it stands.
        QTest::newRow("moved, a link at its name to it") << "moved" << int(RootNow::Same);
        QTest::newRow("a file at its name") << "file" << int(RootNow::Refused);
    }

    void rootTakenAsItIsNow()
    {
        QFETCH(QString, change);
        QFETCH(int, found);
        using RootNow = FileSystem::SyncRootRegistration::RootNow;
        Layout layout;
        QVERIFY(layout.valid);
        const QString &root = layout.root;
        QVERIFY(writeFile(root + QStringLiteral("/f.txt"), "f"));
        // The registration is made before the change, so it holds the original folder. Made
        // afterwards, it would hold whatever the change had put there.
        FileSystem::SyncRootRegistration registration(root);
        if (change == QLatin1String("made again") || change == QLatin1String("missing")) {
            QVERIFY(QDir(root).removeRecursively());
            if (change == QLatin1String("made again"))
                QVERIFY(makeDir(root));
        } else if (change == QLatin1String("exchanged")) {
            QCOMPARE(::renameat2(AT_FDCWD, QFile::encodeName(root).constData(), AT_FDCWD,
                         QFile::encodeName(layout.outside).constData(), RENAME_EXCHANGE),
                0);
        } else if (change == QLatin1String("link")) {
            // The original folder is moved aside and not deleted, so it still exists when the link
            // to a different folder takes its name.
            QVERIFY(QFile::rename(root, root + QStringLiteral("-kept")) && makeSymlink(layout.outside, root));
        } else if (change == QLatin1String("moved")) {
            QVERIFY(QFile::rename(root, root + QStringLiteral("-moved"))
                && makeSymlink(root + QStringLiteral("-moved"), root));
        } else if (change == QLatin1String("file")) {
            QVERIFY(QDir(root).removeRecursively() && writeFile(root, "a file"));
        }
        // After the exchange the former outside folder stands at the root's name, and its contents
        // have to be looked up there.
        const QString outsideNow = change == QLatin1String("exchanged") ? root : layout.outside;
        const QStringList outsideBefore = stateBelow(outsideNow);
        // Until a run's start takes it, nothing is made in a folder the registration does not hold.
        const bool held = change.isEmpty() || change == QLatin1String("moved");
        QString error;
        // Whether this write succeeds depends on the folder, not on the name: it works in the
        // unchanged and the moved case, where the registered name still leads to the folder held.
        QCOMPARE(FileSystem::replaceFileBelow(root, "new.txt", "before", 0600, &error), held);

        // The enum values are compared as ints, so a failure prints two numbers.
        QCOMPARE(int(registration.takeAsItIsNow(&error)), found);
        const bool taken = RootNow(found) == RootNow::Same || RootNow(found) == RootNow::TakenAnew;
        if (RootNow(found) == RootNow::Refused) {
            QVERIFY(!error.isEmpty());
            // For a file at the name the wording is left open. For the link the message must say
            // that the folder was replaced since the last sync.
            if (change != QLatin1String("file"))
                QVERIFY2(
                    error.contains(QStringLiteral("was replaced since the last sync")), qPrintable(error));
        }
        // The same write is tried again after the call, and now the outcome must follow what was
        // taken: a folder made again refused "before" and accepts "after".
        QCOMPARE(FileSystem::replaceFileBelow(root, "new.txt", "after", 0600, &error), taken);
        if (taken)
            QCOMPARE(readFile(root + QStringLiteral("/new.txt")), QByteArray("after"));
        // Taken again, the same folder is the same.
        if (taken)
            QCOMPARE(int(registration.takeAsItIsNow()), int(RootNow::Same));
        // In the exchanged case the former outside folder has become the sync folder, so "new.txt"
        // rightly appears in it. In the other cases it must be as it was.
        if (change != QLatin1String("exchanged"))
            QCOMPARE(stateBelow(outsideNow), outsideBefore);
    }

    // A place in one sync folder: the path must reach that folder's root, known by the identity its
    // registration holds, now; anything else is refused, never placed beneath "/". The place's
    // root is the registered name, so the act that follows opens it again and checks it.
    void placeInSyncFolder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("change");
        // An empty name means a refusal. Otherwise it is the name expected below the registered
        // root.
        QTest::addColumn<QString>("relative");
        QTest::newRow("below the root") << "Sync/sub/f.txt"
                                        << ""
                                        << "sub/f.txt";
        QTest::newRow("a new name below the root") << "Sync/sub/new.txt"
                                                   << ""
                                                   << "sub/new.txt";
        QTest::newRow("through a link to the root") << "toSync/sub/f.txt"
                                                    << ""
                                                    << "sub/f.txt";
        QTest::newRow("root moved, a link at its name") << "Sync/sub/f.txt"
                                                        << "moved"
                                                        << "sub/f.txt";
        // placeOf() would give this path a place below "/". This function is asked about one sync
        // folder, so the same path is refused.
        QTest::newRow("outside every sync folder") << "outside/secret.txt"
                                                   << ""
                                                   << "";
        // A path below a sync folder is still refused when that folder is another one than the one
        // asked for.
        QTest::newRow("in another sync folder") << "Other/f.txt"
                                                << ""
                                                << "";
        QTest::newRow("a link below the root on the way") << "Sync/lnk/secret.txt"
                                                          << ""
                                                          << "";
        QTest::newRow("climbing out of the root") << "Sync/sub/../../outside/secret.txt"
                                                  << ""
                                                  << "";
        // An entry needs a name below the root, and the root itself has none there.
        QTest::newRow("the root itself") << "Sync"
                                         << ""
                                         << "";
        // After the exchange "Sync/secret.txt" exists and looks right by its text. The folder at
        // that name is another one than the registration holds, so it is refused.
        QTest::newRow("root exchanged with an outside folder") << "Sync/secret.txt"
                                                               << "exchanged"
                                                               << "";
        QTest::newRow("root made again") << "Sync/f.txt"
                                         << "made again"
                                         << "";
        QTest::newRow("root no engine holds") << "Sync/sub/f.txt"
                                              << "unregistered"
                                              << "";
    }

    void placeInSyncFolder()
    {
        QFETCH(QString, path);
        QFETCH(QString, change);
        QFETCH(QString, relative);
        Layout layout;
        QVERIFY(layout.valid);
        const QString base = QFileInfo(layout.base.path()).canonicalFilePath();
        QVERIFY(fillWithLinks(layout));
        QVERIFY(makeSymlink(layout.root, base + QStringLiteral("/toSync")));
        QVERIFY(makeDir(base + QStringLiteral("/Other"))
            && writeFile(base + QStringLiteral("/Other/f.txt"), "o"));
        // The second registration makes "Other" a known sync folder too, so its row tests the
        // choice between two of them and not merely an unknown path.
        const FileSystem::SyncRootRegistration other(base + QStringLiteral("/Other"));
        // The optional lets one row go without a registration. It is filled before the change
        // below, so it holds the folder as it was at first.
        std::optional<FileSystem::SyncRootRegistration> registration;
        if (change != QLatin1String("unregistered"))
            registration.emplace(layout.root);
        const QByteArray root = QFile::encodeName(layout.root);
        const QByteArray outside = QFile::encodeName(layout.outside);
        if (change == QLatin1String("moved")) {
            QVERIFY(QFile::rename(layout.root, layout.root + QStringLiteral("-moved")));
            // The link at the old name leads to the same folder as before, now called
            // "Sync-moved". Its device and inode are unchanged, so the row expects a place and not
            // a refusal.
            QVERIFY(makeSymlink(layout.root + QStringLiteral("-moved"), layout.root));
        } else if (change == QLatin1String("exchanged")) {
            QCOMPARE(
                ::renameat2(AT_FDCWD, root.constData(), AT_FDCWD, outside.constData(), RENAME_EXCHANGE), 0);
        } else if (change == QLatin1String("made again")) {
            // The old folder is kept under another name while a new one is made, so both exist at
            // the same time and cannot share an inode number.
            QVERIFY(QFile::rename(layout.root, layout.root + QStringLiteral("-old")));
            QVERIFY(makeDir(layout.root));
        }
        // Exchanged, the outside folder stands at the root's name.
        const QString outsideNow = change == QLatin1String("exchanged") ? layout.root : layout.outside;
        const QStringList outsideBefore = stateBelow(outsideNow);

        QString error;
        const auto found = FileSystem::placeInSyncFolder(
            layout.root, base + QLatin1Char('/') + path, FileSystem::PlaceKind::Entry, &error);
        if (relative.isEmpty()) {
            QVERIFY2(!found, found ? qPrintable(found->root + QLatin1Char(':') + found->relative) : "");
            QVERIFY(!error.isEmpty());
        } else {
            QVERIFY2(found, qPrintable(error));
            QVERIFY(found->insideSyncFolder);
            // The root comes back under its registered name even in the moved case, where that
            // name is now a link. The write further down uses this name and must still reach the
            // held folder.
            QCOMPARE(found->root, QDir::cleanPath(layout.root));
            QCOMPARE(QFile::decodeName(found->relative), relative);
            // The act beneath it reaches the folder the registration holds, wherever it stands.
            QVERIFY2(FileSystem::replaceFileBelow(found->root, found->relative, "placed", 0600, &error),
                qPrintable(error));
        }
        // The state is compared for every row, also where a file was placed successfully, because
        // that file must have gone to the held folder.
        QCOMPARE(stateBelow(outsideNow), outsideBefore);
    }

    // A folder swapped for a link to the outside and back without pause while temporaries are
    // made, opened and removed in it, folders made and its file's mode and time set: each act
    // lands inside or is refused, and the outside never changes.
    void swappedFolderNeverLeadsOutside_data()
    {
        QTest::addColumn<bool>("kernel");
        QTest::newRow("openat2") << true;
        QTest::newRow("walk") << false;
    }

    void swappedFolderNeverLeadsOutside()
    {
        QFETCH(bool, kernel);
        Layout layout;
        QVERIFY(layout.valid);
        const QString &root = layout.root;
        QVERIFY(makeDir(root + QStringLiteral("/sub")));
        QVERIFY(writeFile(root + QStringLiteral("/sub/f.txt"), "f"));
        // The outside folder gets an "f.txt" as well, so "sub/f.txt" names an existing file
        // whichever of the two stands at "sub". An act that followed the link would find something
        // to change.
        QVERIFY(writeFile(layout.outside + QStringLiteral("/f.txt"), "outside"));
        QVERIFY(makeSymlink(layout.outside, root + QStringLiteral("/swap")));
        const QStringList outsideBefore = stateBelow(layout.outside);
        FileSystem::Detail::setKernelResolution(kernel);
        // Each refusal is logged: thousands of lines say nothing here.
        QLoggingCategory::setFilterRules(QStringLiteral("brevora.sync.filesystem.warning=false"));
        // The guard restores the logging rules on every way out, a failing check included, so
        // later tests log their warnings again.
        const auto logAgain = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });

        const QByteArray rootBytes = QFile::encodeName(root);
        std::atomic<bool> stop{false};
        std::atomic<int> swaps{0};
        std::thread swapper([&] {
            // The swapper opens the root once and exchanges the two names relative to that handle,
            // which makes each round a single system call.
            const int dir = ::open(rootBytes.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            while (!stop.load()) {
                if (::renameat2(dir, "sub", dir, "swap", RENAME_EXCHANGE) == 0)
                    swaps.fetch_add(1);
            }
            ::close(dir);
        });
        // The loop starts only after an exchange has worked, so the acts below meet a folder that
        // is really being swapped.
        QTRY_VERIFY_WITH_TIMEOUT(swaps.load() > 0, 30000);

        int landed = 0;
        int refused = 0;
        QElapsedTimer clock;
        clock.start();
        // Two limits end the loop, a number of rounds and 15 seconds, so a slow machine runs fewer
        // rounds rather than for much longer.
        for (int i = 0; i < 4000 && clock.elapsed() < 15000; ++i) {
            const QByteArray name = "sub/t-" + QByteArray::number(i);
            // Each round uses a new name, and O_EXCL makes sure that a file is created and not an
            // existing one opened. A refusal is a valid outcome, as "sub" may be the link at that
            // moment.
            const int fd = FileSystem::openBelow(root, name, O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd >= 0) {
                ++landed;
                ::fchmod(fd, 0400);
                ::close(fd);
            } else {
                ++refused;
            }
            // The results of the following acts are ignored, because each may meet the folder or
            // the link. What counts is the comparison of the outside folder at the end.
            FileSystem::removeFileBelow(root, name);
            FileSystem::makeDirectoryBelow(root, "sub/d-" + QByteArray::number(i) + "/e", true);
            // Even rounds make the file read-only and odd ones writable, so the mode keeps
            // changing in both directions during the race.
            FileSystem::setFileReadOnlyBelow(root, "sub/f.txt", i % 2 == 0, false);
            // actBelow() hands the callback a directory handle and the entry's name in it, and the
            // callback answers with 0 or an errno value. The time is set on the entry itself,
            // without following a link at that name.
            FileSystem::actBelow(root, "sub/f.txt", [](int directory, const char *entry) {
                const struct timespec times[2] = {{1000, 0}, {1000, 0}};
                return ::utimensat(directory, entry, times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
            });
            const int readFd = FileSystem::openBelow(root, "sub/f.txt", O_RDWR);
            if (readFd >= 0) {
                // The file inside holds the single byte "f" and keeps its length. The one outside
                // holds "outside", seven bytes, and would be cut to one if the descriptor led
                // there.
                if (::ftruncate(readFd, 1) != 0)
                    ++refused;
                ::close(readFd);
            }
        }
        // The swapper is stopped and joined first, so nothing moves any more while the outside
        // folder is compared.
        stop.store(true);
        swapper.join();
        // The counts are printed and not checked, since they depend on the timing of the two
        // threads.
        qInfo() << swaps.load() << "swaps;" << landed << "temporaries made inside," << refused << "refused";
        QCOMPARE(stateBelow(layout.outside), outsideBefore);
    }

    // Paths named through a link to the sync folder, placed and then acted on, while a folder on
    // their way is swapped for a link to the outside and back without pause: whether the swap
    // comes during the placing or between it and the act, nothing lands outside.
    void placedActsNeverLeadOutside()
    {
        Layout layout;
        QVERIFY(layout.valid);
        const QString &root = layout.root;
        QVERIFY(makeDir(root + QStringLiteral("/sub")));
        QVERIFY(makeSymlink(layout.outside, root + QStringLiteral("/swap")));
        // The path used from here on goes through a link beside the sync folder, so placing has to
        // follow that link first and then refuse the swapped one below the root.
        const QString named = layout.base.filePath(QStringLiteral("toSync"));
        QVERIFY(makeSymlink(root, named));
        const QStringList outsideBefore = stateBelow(layout.outside);
        QLoggingCategory::setFilterRules(QStringLiteral("brevora.sync.filesystem.warning=false"));
        const auto logAgain = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });

        const QByteArray rootBytes = QFile::encodeName(root);
        std::atomic<bool> stop{false};
        std::atomic<int> swaps{0};
        std::thread swapper([&] {
            const int dir = ::open(rootBytes.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            while (!stop.load()) {
                if (::renameat2(dir, "sub", dir, "swap", RENAME_EXCHANGE) == 0)
                    swaps.fetch_add(1);
            }
            ::close(dir);
        });
        QTRY_VERIFY_WITH_TIMEOUT(swaps.load() > 0, 30000);

        int written = 0;
        int refused = 0;
        // placeOf() is called below without a list of roots, so this registration is what makes it
        // treat the folder as a sync folder.
        const FileSystem::SyncRootRegistration registration(root);
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 2000 && clock.elapsed() < 15000; ++i) {
            const QString number = QString::number(i);
            // Placing and writing are two separate steps, and an exchange may fall between them.
            // The write therefore has to resolve the name below the root again and cannot rely on
            // the answer it was given.
            const auto file =
                FileSystem::placeOf(named + QStringLiteral("/sub/a-") + number + QStringLiteral(".zip"),
                    FileSystem::PlaceKind::Entry);
            // The write is tried only if a place was found. A refused placing and a refused write
            // are counted alike, as both are correct answers to a swapped folder.
            if (file && FileSystem::replaceFileBelow(file->root, file->relative, "zip", 0600))
                ++written;
            else
                ++refused;
            // The two folders asked for do not exist yet. Placing keeps their names, and
            // makeDirectoryBelow() then makes both, as parents are allowed.
            const auto folder =
                FileSystem::placeOf(named + QStringLiteral("/sub/d-") + number + QStringLiteral("/e"),
                    FileSystem::PlaceKind::Folder);
            if (folder)
                FileSystem::makeDirectoryBelow(folder->root, folder->relative, true, 0700);
        }
        // The second thread has to end before the comparison, which would otherwise look at the
        // folders while they are still being exchanged.
        stop.store(true);
        swapper.join();
        qInfo() << swaps.load() << "swaps;" << written << "written inside," << refused << "refused";
        QCOMPARE(stateBelow(layout.outside), outsideBefore);
    }

    void existsBelowWithoutLink_data()
    {
        QTest::addColumn<QByteArray>("relative");
        QTest::addColumn<bool>("exists");
        QTest::newRow("file") << QByteArray("sub/f.txt") << true;
        QTest::newRow("folder") << QByteArray("sub") << true;
        QTest::newRow("missing") << QByteArray("sub/missing.txt") << false;
        // A link counts as not existing even though lstat would find it. The answer is about
        // entries that can be used below the root without following anything.
        QTest::newRow("link as the entry") << QByteArray("sub/lnk") << false;
        QTest::newRow("through a link") << QByteArray("sub/lnk/secret.txt") << false;
        QTest::newRow("climbs out") << QByteArray("sub/../../outside/secret.txt") << false;
    }

    void existsBelowWithoutLink()
    {
        QFETCH(QByteArray, relative);
        QFETCH(bool, exists);
        Layout layout;
        QVERIFY(layout.valid);
        QVERIFY(makeDir(layout.root + QStringLiteral("/sub")));
        QVERIFY(writeFile(layout.root + QStringLiteral("/sub/f.txt"), "f"));
        QVERIFY(makeSymlink(layout.outside, layout.root + QStringLiteral("/sub/lnk")));
        QString error;
        QCOMPARE(FileSystem::existsBelowWithoutLink(layout.root, relative, &error), exists);
        // Each false answer comes with a reason, a plainly missing file included, so an empty
        // error is the mark of an entry that exists.
        QCOMPARE(error.isEmpty(), exists);
    }

    // A held folder opens as openBelow resolves a name: a link or file anywhere on the way, the
    // folder itself included, is a replaced folder.
    void heldFolderOpens_data()
    {
        QTest::addColumn<bool>("kernel");
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("replaced");
        for (const bool kernel : {true, false}) {
            const auto row = [kernel](const char *name) -> QTestData & {
                return QTest::addRow("%s: %s", resolutionName(kernel), name) << kernel;
            };
            row("folder") << QByteArray("sub") << 0 << QString();
            row("the root itself") << QByteArray() << 0 << QString();
            // openBelow() takes a link at the end of a name as an entry, with no replaced-folder
            // text expected. Here the last component is the folder to be held, so a link there is
            // reported as a replaced folder.
            row("link as the folder") << QByteArray("lnk") << ELOOP << replacedText("lnk");
            row("through a linked folder") << QByteArray("sub/lnk/dir") << ELOOP << replacedText("sub/lnk");
            // A file at the folder's name gets the same text as a link and is told apart by errno,
            // ENOTDIR instead of ELOOP.
            row("file as the folder") << QByteArray("plain.txt") << ENOTDIR << replacedText("plain.txt");
            row("missing") << QByteArray("sub/missing") << ENOENT << QString();
            row("climbs out") << QByteArray("sub/../..") << EINVAL << QString();
        }
    }

    void heldFolderOpens()
    {
        QFETCH(bool, kernel);
        QFETCH(QByteArray, folder);
        QFETCH(int, error);
        QFETCH(QString, replaced);
        Layout layout;
        QVERIFY(layout.valid);
        QVERIFY(fillWithLinks(layout));
        FileSystem::Detail::setKernelResolution(kernel);
        FileSystem::FolderBelow held;
        QString errorString;
        errno = 0;
        QCOMPARE(held.open(layout.root, folder, &errorString), error == 0);
        QCOMPARE(errno, error);
        QCOMPARE(held.isOpen(), error == 0);
        if (!replaced.isEmpty())
            QCOMPARE(errorString, replaced);
        // In the failing rows the holder has no handle, so there is nothing to compare below.
        if (error != 0)
            return;
        struct stat opened;
        struct stat named;
        const QByteArray path =
            QFile::encodeName(layout.root) + (folder.isEmpty() ? QByteArray() : "/" + folder);
        // The inode of the held handle must be that of the name, looked at without following a
        // link. For the empty name the path is the root itself.
        QVERIFY(::fstat(held.handle(), &opened) == 0 && ::lstat(path.constData(), &named) == 0);
        QCOMPARE(opened.st_ino, named.st_ino);
    }

    // Acts through a folder held for "sub" reach its own entries through its handle and every
    // other name as the door's functions do: an entry deeper down or in another folder is never
    // taken for one of the held folder's, and a link on its way is refused.
    void heldFolderActs_data()
    {
        QTest::addColumn<QByteArray>("relative");
        // "reached" covers opening and setting the mode, "renamed" covers renaming. They differ in
        // one row: a link as the entry is not opened or given a mode, but it can be renamed as a
        // link.
        QTest::addColumn<bool>("reached");
        QTest::addColumn<bool>("renamed");
        QTest::addColumn<QString>("replaced");
        QTest::newRow("entry of the folder") << QByteArray("sub/f.txt") << true << true << QString();
        QTest::newRow("name that is no UTF-8")
            << QByteArray("sub/") + latin1Name << true << true << QString();
        // Never opened nor given a mode; renamed as the link itself.
        QTest::newRow("link as the entry") << QByteArray("sub/secret-link") << false << true << QString();
        QTest::newRow("entry below the folder, through a link")
            << QByteArray("sub/lnk/secret.txt") << false << false << replacedText("sub/lnk");
        QTest::newRow("entry of another folder, through a link")
            << QByteArray("lnk/secret.txt") << false << false << replacedText("lnk");
        // This entry does not lie in the held folder, and the acts succeed even so. Names are
        // relative to the sync root, and those outside the held folder are resolved from there.
        QTest::newRow("entry of the root") << QByteArray("plain.txt") << true << true << QString();
        QTest::newRow("climbs out") << QByteArray("sub/../../outside/secret.txt") << false << false
                                    << QString();
    }

    void heldFolderActs()
    {
        QFETCH(QByteArray, relative);
        QFETCH(bool, reached);
        QFETCH(bool, renamed);
        QFETCH(QString, replaced);
        Layout layout;
        QVERIFY(layout.valid);
        QVERIFY(fillWithLinks(layout));
        const QStringList outsideBefore = stateBelow(layout.outside);
        FileSystem::FolderBelow held;
        // The folder is held as "sub", and the names passed later still begin with "sub/". The
        // holder itself has to see which of them are its own entries.
        QVERIFY(held.open(layout.root, "sub"));

        QString openError;
        // Opening for reading and writing comes before the mode is changed. In the opposite order
        // the read-only bits could make this open fail for a reason the row is not about.
        const int fd = held.openEntry(relative, O_RDWR, 0600, &openError);
        if (fd >= 0)
            ::close(fd);
        QCOMPARE(fd >= 0, reached);
        QString modeError;
        QCOMPARE(held.setFileReadOnly(relative, true, false, &modeError), reached);
        QString renameError;
        // Adding ".moved" to the end keeps the entry in its folder and leaves a climbing or linked
        // path just as it was, so the target is refused for the same reason as the source.
        QCOMPARE(held.rename(relative, relative + ".moved", &renameError), renamed);
        if (!replaced.isEmpty()) {
            // The three acts resolve the name separately, and each must report the same replaced
            // folder.
            QCOMPARE(openError, replaced);
            QCOMPARE(modeError, replaced);
            QCOMPARE(renameError, replaced);
        }
        if (renamed) {
            struct stat moved;
            QVERIFY(held.stat(relative + ".moved", &moved));
            // The mode is checked only where it was set. In the row with a link as the entry the
            // rename worked, but the link was given no mode.
            if (reached)
                QCOMPARE(int(moved.st_mode & 0222), 0);
            QVERIFY(!bytesNameExists(layout.root, relative));
            // Removing goes through the holder as well, and the entry must then be gone under the
            // name on disk.
            QVERIFY(held.removeFile(relative + ".moved"));
            QVERIFY(!bytesNameExists(layout.root, relative + ".moved"));
        }
        QCOMPARE(stateBelow(layout.outside), outsideBefore);
    }

    // A folder swapped for a link after it was resolved: the held handle stays with the folder,
    // now beside the link, so a temporary made, renamed and given its mode there never lands
    // outside; an act that resolves the folder anew is refused.
    void heldFolderStaysWithItsFolder()
    {
        Layout layout;
        QVERIFY(layout.valid);
        QVERIFY(fillWithLinks(layout));
        const QStringList outsideBefore = stateBelow(layout.outside);
        FileSystem::FolderBelow held;
        // The handle is taken while "sub" is still the real folder. The lines after this one
        // change what the name means, but not what the handle refers to.
        QVERIFY(held.open(layout.root, "sub"));
        QVERIFY(
            QFile::rename(layout.root + QStringLiteral("/sub"), layout.root + QStringLiteral("/sub-kept")));
        QVERIFY(makeSymlink(layout.outside, layout.root + QStringLiteral("/sub")));

        // The name still says "sub", where a link to the outside now stands. As the entry belongs
        // to the held folder it is made through the handle, and so it lands in "sub-kept".
        const int fd = held.openEntry("sub/.secret.txt.~1", O_WRONLY | O_CREAT | O_EXCL, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "new", 3), ssize_t(3));
        ::close(fd);
        // The final name equals that of a file in the outside folder. If the rename resolved "sub"
        // again, it would replace that file.
        QVERIFY(held.rename("sub/.secret.txt.~1", "sub/secret.txt"));
        QVERIFY(held.setFileReadOnly("sub/secret.txt", true, false));
        // The file is looked for under the folder's new name, and its content shows that the
        // writing, the rename and the change of mode met in the same place.
        QCOMPARE(readFile(layout.root + QStringLiteral("/sub-kept/secret.txt")), QByteArray("new"));
        QCOMPARE(stateBelow(layout.outside), outsideBefore);

        FileSystem::FolderBelow again;
        QString error;
        // A new holder has no handle yet and must resolve "sub" by name. It meets the link and is
        // refused, which shows that the earlier acts worked because of the handle held before the
        // swap.
        QVERIFY(!again.open(layout.root, "sub", &error));
        QCOMPARE(error, replacedText("sub"));
    }
};

QTEST_GUILESS_MAIN(TestFileSystemBelow)
#include "testfilesystembelow.moc"
