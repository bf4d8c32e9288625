// Removal, renaming and write bits below a folder's root through directory handles: what is
// inside goes, moves or changes, names with any bytes included, and nothing outside is reached
// through a link on the way, inside a removed folder or swapped in for a folder.
#include "filesystembase.h"
#include "localfiles.h"
#include "temporarytrash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

using namespace HVC;
using TestSupport::entryExists;
using TestSupport::makeDir;
using TestSupport::makeSymlink;
using TestSupport::modeOf;
using TestSupport::readFile;
using TestSupport::setMode;
using TestSupport::writeFile;

namespace {

// "\xff" and "\xfe" are no UTF-8: such names exist only as bytes.
const QByteArray latin1Name("caf\xe9-\xff.txt");

// Names that are no UTF-8 do not survive a QString: these take the bytes.
bool makeBytesDir(const QString &root, const QByteArray &relative)
{
    const QByteArray path = QFile::encodeName(root) + '/' + relative;
    return ::mkdir(path.constData(), 0755) == 0;
}

bool writeBytesName(const QString &root, const QByteArray &relative, const QByteArray &content)
{
    const QByteArray path = QFile::encodeName(root) + '/' + relative;
    FILE *file = std::fopen(path.constData(), "wb");
    if (!file)
        return false;
    const bool written =
        std::fwrite(content.constData(), 1, size_t(content.size()), file) == size_t(content.size());
    return std::fclose(file) == 0 && written;
}

bool bytesNameExists(const QString &root, const QByteArray &relative)
{
    struct stat info;
    const QByteArray path = QFile::encodeName(root) + '/' + relative;
    return ::lstat(path.constData(), &info) == 0;
}

} // namespace

class TestFileSystemBelow : public QObject
{
    Q_OBJECT

    // A sync folder "Sync" and a folder beside it the links point to, holding "secret.txt" and
    // "dir/deep.txt".
    struct Layout
    {
        QTemporaryDir base;
        QString root;
        QString outside;
        bool valid = false;

        Layout()
        {
            root = base.filePath(QStringLiteral("Sync"));
            outside = base.filePath(QStringLiteral("outside"));
            valid = base.isValid() && makeDir(root) && makeDir(outside + QStringLiteral("/dir"))
                && writeFile(outside + QStringLiteral("/secret.txt"), "outside")
                && writeFile(outside + QStringLiteral("/dir/deep.txt"), "outside");
        }

        [[nodiscard]] bool outsideWhole() const
        {
            return readFile(outside + QStringLiteral("/secret.txt")) == "outside"
                && readFile(outside + QStringLiteral("/dir/deep.txt")) == "outside";
        }
    };

private slots:
    void removesFilesAndFolders()
    {
        Layout layout;
        QVERIFY(layout.valid);
        const QString &root = layout.root;
        QVERIFY(makeDir(root + QStringLiteral("/ro")));
        QVERIFY(writeFile(root + QStringLiteral("/ro/victim.txt"), "inside"));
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
        QVERIFY(makeBytesDir(root, "tree/dir-\xfe"));
        QVERIFY(writeBytesName(root, "tree/dir-\xfe/" + latin1Name, "bytes"));
        QVERIFY(makeSymlink(layout.outside, root + QStringLiteral("/tree/sub/to-outside")));
        QVERIFY(makeSymlink(
            layout.outside + QStringLiteral("/secret.txt"), root + QStringLiteral("/tree/secret")));
        QVERIFY(setMode(root + QStringLiteral("/tree/sub/deeper"), 0555));
        QVERIFY(setMode(root + QStringLiteral("/tree/sub"), 0555));
        QVERIFY2(FileSystem::removeBelow(root, "tree", &error), qPrintable(error));
        QVERIFY(!entryExists(root + QStringLiteral("/tree")));
        QVERIFY(layout.outsideWhole());
        QVERIFY(QFileInfo(root).isDir());

        // A name that is no UTF-8, named as it is.
        QVERIFY(writeBytesName(root, latin1Name, "bytes"));
        QVERIFY2(FileSystem::removeBelow(root, latin1Name, &error), qPrintable(error));
        QVERIFY(!bytesNameExists(root, latin1Name));
    }

    // A link as the entry itself is removed as the link; one on the way refuses the removal.
    void removalNeverFollowsALink_data()
    {
        QTest::addColumn<QByteArray>("relative");
        QTest::addColumn<bool>("removed");
        QTest::newRow("link to a folder, the entry") << QByteArray("lnk") << true;
        QTest::newRow("link to a file, the entry") << QByteArray("secret-link") << true;
        QTest::newRow("file through a linked folder") << QByteArray("lnk/secret.txt") << false;
        QTest::newRow("folder through a linked folder") << QByteArray("lnk/dir") << false;
        QTest::newRow("through a linked folder deeper down") << QByteArray("sub/lnk/dir/deep.txt") << false;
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
        if (removed)
            QVERIFY(!bytesNameExists(root, relative));
        QVERIFY(layout.outsideWhole());
        QVERIFY(QFileInfo(layout.outside + QStringLiteral("/dir")).isDir());
    }

    // Only a name below the root: nothing absolute, empty, "." or "..".
    void refusesNamesThatAreNoneBelowTheRoot_data()
    {
        QTest::addColumn<QByteArray>("relative");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("absolute") << QByteArray("/outside/secret.txt");
        QTest::newRow("climbs out") << QByteArray("../outside/secret.txt");
        QTest::newRow("climbs out inside") << QByteArray("sub/../../outside/secret.txt");
        QTest::newRow("dot") << QByteArray(".");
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
        QVERIFY(!FileSystem::renameBelow(layout.root, relative, layout.root, "moved", &error));
        QVERIFY(!FileSystem::renameBelow(layout.root, "sub", layout.root, relative, &error));
        QVERIFY(QFileInfo(layout.root + QStringLiteral("/sub")).isDir());
        QVERIFY(layout.outsideWhole());
    }

    // The judge keeps what it refuses with its folders; folders go, stay or refuse the removal.
    void removalWithHooks_data()
    {
        using Folders = FileSystem::RemovalHooks::Folders;
        QTest::addColumn<int>("folders");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<bool>("failed");
        QTest::newRow("folders go") << int(Folders::WithContents)
                                    << QStringList{QStringLiteral("tree"), QStringLiteral("tree/keep.txt")}
                                    << false;
        QTest::newRow("folders kept") << int(Folders::Kept)
                                      << QStringList{QStringLiteral("tree"), QStringLiteral("tree/keep.txt"),
                                             QStringLiteral("tree/sub")}
                                      << false;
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
        QVERIFY(setMode(root + QStringLiteral("/tree/sub"), 0555));
        FileSystem::RemovalHooks hooks;
        hooks.folders = FileSystem::RemovalHooks::Folders(folders);
        hooks.mayRemove = [](const QByteArray &entry, const struct stat &info) {
            return S_ISREG(info.st_mode) && !entry.endsWith("keep.txt");
        };
        QStringList removed;
        hooks.removed = [&removed](
                            const QByteArray &entry, bool) { removed.append(QFile::decodeName(entry)); };

        QString error;
        QVERIFY(!FileSystem::removeBelow(root, "tree", hooks, &error));
        QCOMPARE(error.isEmpty(), !failed);
        QCOMPARE(TestSupport::entriesBelow(root), left);
        // Told exactly what went.
        for (const QString &entry : std::as_const(removed))
            QVERIFY2(!left.contains(entry), qPrintable(entry));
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
        QVERIFY(writeFile(root + QStringLiteral("/tree/sub/secret.txt"), "inside"));
        QVERIFY(writeFile(root + QStringLiteral("/tree/sub/dir/deep.txt"), "inside"));
        bool swapped = false;
        FileSystem::RemovalHooks hooks;
        hooks.mayRemove = [&](const QByteArray &, const struct stat &) {
            if (!swapped) {
                swapped = QFile::rename(root + QStringLiteral("/tree/sub"), root + QStringLiteral("/moved"))
                    && makeSymlink(layout.outside, root + QStringLiteral("/tree/sub"));
            }
            return true;
        };
        FileSystem::removeBelow(root, "tree", hooks);
        QVERIFY(swapped);
        QVERIFY(layout.outsideWhole());
        QVERIFY(QFileInfo(layout.outside + QStringLiteral("/dir")).isDir());
    }

    // To the user's trash with a record of where it was; never through a link on the way.
    void movesToTheTrash_data()
    {
        QTest::addColumn<QByteArray>("relative");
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
        const TestSupport::TemporaryTrash trash;
        QVERIFY(trash.isValid());
        Layout layout;
        QVERIFY(layout.valid);
        const QString &root = layout.root;
        QVERIFY(makeDir(root + QStringLiteral("/ro")));
        QVERIFY(makeDir(root + QStringLiteral("/sub")));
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
        const QString trashFiles = QFileInfo(trash.trashedPath(QString())).path();
        const QString trashInfo = QFileInfo(trashFiles).path() + QStringLiteral("/info/");
        if (trashedAs.isEmpty()) {
            QVERIFY(!error.isEmpty());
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
        const QByteArray path = QFile::encodeName(root).toPercentEncoding("/") + '/' + relative;
        QVERIFY2(record.startsWith(QByteArray("[Trash Info]\nPath=" + path + "\nDeletionDate=")),
            record.constData());
        if (relative.startsWith("ro/"))
            QCOMPARE(modeOf(root + QStringLiteral("/ro")), 0555);
    }

    void renames()
    {
        Layout layout;
        QVERIFY(layout.valid);
        const QString &root = layout.root;
        QVERIFY(makeDir(root + QStringLiteral("/ro")));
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
        QVERIFY(makeDir(root + QStringLiteral("/tree/sub")));
        QVERIFY(writeFile(root + QStringLiteral("/tree/sub/f.txt"), "f"));
        QVERIFY2(
            FileSystem::renameBelow(root, "tree", other.path(), "moved-tree", &error), qPrintable(error));
        QCOMPARE(readFile(other.filePath(QStringLiteral("moved-tree/sub/f.txt"))), QByteArray("f"));

        // Names that are no UTF-8 on both sides.
        QVERIFY(writeBytesName(root, latin1Name, "bytes"));
        QVERIFY(makeBytesDir(root, "dir-\xfe"));
        QVERIFY2(FileSystem::renameBelow(root, latin1Name, root, "dir-\xfe/" + latin1Name, &error),
            qPrintable(error));
        QVERIFY(bytesNameExists(root, "dir-\xfe/" + latin1Name));
        QVERIFY(!bytesNameExists(root, latin1Name));

        // A link as the source is moved as the link.
        QVERIFY(makeSymlink(layout.outside, root + QStringLiteral("/lnk")));
        QVERIFY2(FileSystem::renameBelow(root, "lnk", root, "lnk-moved", &error), qPrintable(error));
        QVERIFY(QFileInfo(root + QStringLiteral("/lnk-moved")).isSymLink());
        QVERIFY(layout.outsideWhole());
    }

    // A link on the way of either side refuses the rename: nothing is taken from the outside, and
    // nothing put there.
    void renameNeverFollowsALink_data()
    {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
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
        QVERIFY(error.contains(QStringLiteral("\"lnk\" is a symbolic link")));
        QVERIFY(layout.outsideWhole());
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
        QVERIFY(!FileSystem::renameBelow(
            root, "mine.txt", root, "taken.txt", &error, FileSystem::RenameTarget::KeepExisting));
        QVERIFY(!error.isEmpty());
        QCOMPARE(readFile(root + QStringLiteral("/taken.txt")), QByteArray("old"));
        QCOMPARE(readFile(root + QStringLiteral("/mine.txt")), QByteArray("mine"));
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
        const auto entryMode = [&entry] {
            struct stat info;
            return ::lstat(entry.constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
        };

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
            if (changed)
                QCOMPARE(entryMode() & 0200, readonly ? 0 : 0200);
        }
        // Weak leaves a file the owner may write alone.
        if (changed) {
            QVERIFY(::chmod(entry.constData(), 0600) == 0);
            QVERIFY(FileSystem::setFileReadOnlyBelow(root, relative, false, true));
            QCOMPARE(entryMode(), 0600);
        }
        QVERIFY(layout.outsideWhole());
    }

    void existsBelowWithoutLink_data()
    {
        QTest::addColumn<QByteArray>("relative");
        QTest::addColumn<bool>("exists");
        QTest::newRow("file") << QByteArray("sub/f.txt") << true;
        QTest::newRow("folder") << QByteArray("sub") << true;
        QTest::newRow("missing") << QByteArray("sub/missing.txt") << false;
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
        QCOMPARE(error.isEmpty(), exists);
    }
};

QTEST_GUILESS_MAIN(TestFileSystemBelow)
#include "testfilesystembelow.moc"
