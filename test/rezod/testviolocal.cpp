// Local directory reading: entry kinds, times, sizes and inodes as the file system has them,
// names as bytes, entries that vanish mid-listing, and the single-path helpers.
#include "rezod_vio_local.h"
#include "vfs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// Result of one listAll run. A directory that could not be opened gives no entries and leaves
// endErrno at -1; a listing read to a clean end gives 0.
struct Listing
{
    // Keyed by the name's bytes, so names that differ only in encoding stay apart. A name reported
    // twice would replace its first entry, so the map's size does not show duplicates.
    QMap<QByteArray, rezod_file_stat_t> entries;
    int endErrno = -1;
};

// Marks names with the placeholder suffix as virtual files, like the suffix mode does, and
// remembers the directory path it was handed.
class SuffixMarkingVfs : public HVC::VfsOff
{
public:
    QByteArray seenDirectory;

    bool statTypeVirtualFile(rezod_file_stat_t *stat, void *data) override
    {
        // The cast holds only if the reader passes the address of a QByteArray with the directory
        // path as data; virtualFilesModeReclassifiesEntries compares what arrives here.
        seenDirectory = *static_cast<const QByteArray *>(data);
        if (!stat->path.endsWith(".tolvf"))
            return false;
        stat->type = ItemTypeVirtualFile;
        return true;
    }
};

// Reads the whole directory, clearing errno before each read as discovery does.
Listing listAll(const QString &dir, bool checkPermissions = false, HVC::Vfs *vfs = nullptr)
{
    // A null entry means either the end or a read error, and only errno tells them apart. That is
    // why it is cleared before each read and kept in endErrno before closedir can change it.
    Listing listing;
    rezod_vio_handle_t *handle = rezod_vio_local_opendir(dir);
    if (!handle)
        return listing;
    for (;;) {
        errno = 0;
        auto entry = rezod_vio_local_readdir(handle, vfs, checkPermissions);
        if (!entry)
            break;
        listing.entries.insert(entry->path, *entry);
    }
    listing.endErrno = errno;
    rezod_vio_local_closedir(handle);
    return listing;
}

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// Sets a path's own times, not those of a link's target.
bool setOwnTime(const QString &path, time_t t)
{
    // Access and modification time both become t with zero nanoseconds. Without
    // AT_SYMLINK_NOFOLLOW, setting the time of "link" would change file.txt, and "dangling" would
    // fail for want of a target.
    const struct timespec times[2] = {{t, 0}, {t, 0}};
    return utimensat(AT_FDCWD, encoded(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

ino_t inodeOf(const QString &path)
{
    struct stat sb;
    // lstat gives a link's own inode. Failure gives 0, so a caller has to rule out 0 separately,
    // or two failures would compare equal.
    return lstat(encoded(path).constData(), &sb) == 0 ? sb.st_ino : 0;
}
}

// The fixture tree is built once and then only read. Tests that create or delete files work in
// sibling directories under _tmp or in a directory of their own, so they cannot disturb the
// entries, times and sizes that kinds expects.
class TestVioLocal : public QObject
{
    Q_OBJECT

    QTemporaryDir _tmp;
    QString _tree;

    // Joins text only and checks nothing, so it also serves for names that do not exist, such as
    // "missing".
    QString at(const QString &name) const { return _tree + QLatin1Char('/') + name; }

private slots:
    // Qt Test runs this once before the test functions, and a failure here stops them from
    // running. Each time set differs by a second from the others, so an entry that reports another
    // entry's time is noticed.
    void initTestCase()
    {
        QVERIFY(_tmp.isValid());
        _tree = _tmp.filePath(QStringLiteral("tree"));
        QVERIFY(QDir().mkpath(_tree));

        QFile file(at(QStringLiteral("file.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("hello");
        file.close();
        // The file has to be closed first: "hello" may still be buffered, and writing it out later
        // would replace the time set here.
        QVERIFY(setOwnTime(at(QStringLiteral("file.txt")), 1000000001));

        QVERIFY(QDir(_tree).mkdir(QStringLiteral("dir")));
        // Entries added to the tree later change the tree's own time, not this one, because
        // nothing is created inside "dir".
        QVERIFY(setOwnTime(at(QStringLiteral("dir")), 1000000002));

        QVERIFY(QFile::link(QStringLiteral("file.txt"), at(QStringLiteral("link"))));
        QVERIFY(setOwnTime(at(QStringLiteral("link")), 1000000003));
        QVERIFY(QFile::link(QStringLiteral("nowhere/at/all"), at(QStringLiteral("dangling"))));
        QVERIFY(setOwnTime(at(QStringLiteral("dangling")), 1000000004));

        QCOMPARE(mkfifo(encoded(at(QStringLiteral("fifo"))).constData(), 0600), 0);
        QVERIFY(setOwnTime(at(QStringLiteral("fifo")), 1000000005));

        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray socketPath = encoded(at(QStringLiteral("socket")));
        // sun_path has a fixed size, so a long temporary directory fails here instead of
        // overrunning the buffer in memcpy. The strict comparison also leaves room for a
        // terminating zero from the initialiser.
        QVERIFY(size_t(socketPath.size()) < sizeof(address.sun_path));
        memcpy(address.sun_path, socketPath.constData(), socketPath.size());
        // bind creates the socket's entry in the file system, and closing the descriptor does not
        // remove it, so the listing still finds it.
        QCOMPARE(bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)), 0);
        close(fd);
    }

    // A modtime or size of -1 means that the value is not compared: a directory's size depends on
    // the file system, and the socket's time is not set by the fixture.
    void kinds_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("type");
        QTest::addColumn<qint64>("modtime");
        QTest::addColumn<qint64>("size");
        // The 5 bytes are "hello". In the link rows below, "file.txt" has 8 characters and
        // "nowhere/at/all" has 7 + 1 + 2 + 1 + 3 = 14.
        QTest::newRow("file") << QByteArray("file.txt") << int(ItemTypeFile) << qint64(1000000001)
                              << qint64(5);
        QTest::newRow("directory") << QByteArray("dir") << int(ItemTypeDirectory) << qint64(1000000002)
                                   << qint64(-1);
        // Links report themselves, not their target: their own time and the target's length.
        QTest::newRow("symlink") << QByteArray("link") << int(ItemTypeSoftLink) << qint64(1000000003)
                                 << qint64(8);
        QTest::newRow("dangling symlink")
            << QByteArray("dangling") << int(ItemTypeSoftLink) << qint64(1000000004) << qint64(14);
        // Skipped by kind, yet examined: it still carries its own time and inode, unlike the
        // vanished entries further down, which have zeros there.
        QTest::newRow("fifo") << QByteArray("fifo") << int(ItemTypeSkip) << qint64(1000000005) << qint64(0);
        QTest::newRow("socket") << QByteArray("socket") << int(ItemTypeSoftLink) << qint64(-1) << qint64(0);
    }
    void kinds()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, type);
        QFETCH(qint64, modtime);
        QFETCH(qint64, size);
        const Listing listing = listAll(_tree);
        QCOMPARE(listing.endErrno, 0);
        QVERIFY(!listing.entries.contains("."));
        QVERIFY(!listing.entries.contains(".."));
        // Checked before value(), which would hand back a default entry for an absent name and
        // make the later failures misleading.
        QVERIFY2(listing.entries.contains(name), name.constData());
        const rezod_file_stat_t entry = listing.entries.value(name);
        QCOMPARE(int(entry.type), type);
        if (modtime >= 0)
            QCOMPARE(entry.modtime, modtime);
        if (size >= 0)
            QCOMPARE(entry.size, size);
        QCOMPARE(entry.inode, quint64(inodeOf(at(QString::fromUtf8(name)))));
        // Rules out the case where the reader and inodeOf both gave 0 and the comparison above
        // passed for nothing.
        QVERIFY(entry.inode != 0);
        QVERIFY(!entry.hidden);
        QVERIFY(!entry.metadataMissing);
        QVERIFY(!entry.permissionsInvalid);
    }

    void virtualFilesModeReclassifiesEntries()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // One name matches the suffix and one does not, so the test shows both that the hook
        // changes a type and that declining leaves the file as it was.
        for (const char *name : {"doc.txt.tolvf", "doc2.txt"}) {
            QFile file(dir.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        SuffixMarkingVfs vfs;
        const Listing withVfs = listAll(dir.path(), false, &vfs);
        QCOMPARE(int(withVfs.entries.value("doc.txt.tolvf").type), int(ItemTypeVirtualFile));
        QCOMPARE(int(withVfs.entries.value("doc2.txt").type), int(ItemTypeFile));
        QCOMPARE(vfs.seenDirectory, encoded(dir.path()));

        // Without a virtual-files object nothing is reclassified.
        const Listing plain = listAll(dir.path());
        QCOMPARE(int(plain.entries.value("doc.txt.tolvf").type), int(ItemTypeFile));
    }

    void emptyDirectoryEndsAtOnce()
    {
        const QString empty = _tmp.filePath(QStringLiteral("empty"));
        QVERIFY(QDir().mkpath(empty));
        rezod_vio_handle_t *handle = rezod_vio_local_opendir(empty + QLatin1Char('/'));
        QVERIFY(handle);
        // Cleared so that 0 after the null result proves a clean end. The first read must already
        // give null, so "." and ".." are not handed out even here.
        errno = 0;
        QVERIFY(!rezod_vio_local_readdir(handle, nullptr, false));
        QCOMPARE(errno, 0);
        QCOMPARE(rezod_vio_local_closedir(handle), 0);
    }

    void namesComeBackAsStored()
    {
        // The same word composed and decomposed: two files, each reachable by the name reported.
        const QString dir = _tmp.filePath(QStringLiteral("names"));
        QVERIFY(QDir().mkpath(dir));
        // In both literals the last hex escape stops at "t", which is no hex digit. A letter from
        // a to f there would be taken into the escape and change the name.
        const QByteArray nfd = "e\xcc\x81te.txt";
        const QByteArray nfc = "\xc3\xa9te.txt";
        for (const QByteArray &name : {nfd, nfc}) {
            QFile file(dir + QLatin1Char('/') + QString::fromUtf8(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Each file holds its own name, so reading it back below shows that the name opened
            // this very file and not its lookalike.
            file.write(name);
        }
        const Listing listing = listAll(dir);
        QCOMPARE(listing.entries.size(), 2);
        for (const QByteArray &name : {nfd, nfc}) {
            QVERIFY(listing.entries.contains(name));
            QFile file(dir + QLatin1Char('/') + QString::fromUtf8(name));
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
            QCOMPARE(file.readAll(), name);
            QCOMPARE(int(listing.entries.value(name).type), int(ItemTypeFile));
        }
    }

    void vanishedEntryComesBackAsSkip()
    {
        const QString dir = _tmp.filePath(QStringLiteral("vanish"));
        QVERIFY(QDir().mkpath(dir));
        const QStringList names = {"a", "b", "c", "d", "e"};
        for (const QString &name : names) {
            QFile file(dir + QLatin1Char('/') + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
        rezod_vio_handle_t *handle = rezod_vio_local_opendir(dir);
        QVERIFY(handle);
        // The first read fetches the whole small directory; what it has not returned yet is
        // then deleted, so it is listed but can no longer be examined.
        auto first = rezod_vio_local_readdir(handle, nullptr, false);
        QVERIFY(first);
        for (const QString &name : names) {
            // Directory order is not fixed, so the entry to keep is whichever came first, not
            // necessarily "a".
            if (name.toUtf8() != first->path)
                QVERIFY(QFile::remove(dir + QLatin1Char('/') + name));
        }
        int vanished = 0;
        for (;;) {
            errno = 0;
            auto entry = rezod_vio_local_readdir(handle, nullptr, false);
            if (!entry)
                break;
            // A vanished entry is still returned, with its examined fields at zero. Returning null
            // instead would look like the end and cut the listing short.
            QCOMPARE(int(entry->type), int(ItemTypeSkip));
            QCOMPARE(entry->modtime, 0);
            QCOMPARE(entry->size, 0);
            QCOMPARE(entry->inode, quint64(0));
            // The failed examination must not look like a read error at the end.
            QCOMPARE(errno, 0);
            ++vanished;
        }
        QCOMPARE(errno, 0);
        // Five files less the one already returned leaves 4, so no vanished entry may be dropped
        // silently.
        QCOMPARE(vanished, names.size() - 1);
        rezod_vio_local_closedir(handle);
    }

    void permissionsCheckOnlyWhenAsked_data()
    {
        QTest::addColumn<bool>("check");
        QTest::addColumn<bool>("worldWritable");
        QTest::addColumn<bool>("invalid");
        QTest::newRow("checked, world-writable") << true << true << true;
        QTest::newRow("checked, private") << true << false << false;
        QTest::newRow("not checked") << false << true << false;
    }
    void permissionsCheckOnlyWhenAsked()
    {
        QFETCH(bool, check);
        QFETCH(bool, worldWritable);
        QFETCH(bool, invalid);
        const QString dir = _tmp.filePath(QStringLiteral("perm"));
        QVERIFY(QDir().mkpath(dir));
        const QString path = dir + QStringLiteral("/f");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // The file is left over from the previous row, so its mode is set afresh each time. chmod
        // is also not narrowed by the umask, as a mode given at creation would be.
        QCOMPARE(chmod(encoded(path).constData(), worldWritable ? 0666 : 0644), 0);
        QCOMPARE(listAll(dir, check).entries.value("f").permissionsInvalid, invalid);

        rezod_file_stat_t single;
        // The single-path helper has to agree with the listing for the same file and the same
        // flag.
        QCOMPARE(rezod_vio_local_stat(path, &single, check), 0);
        QCOMPARE(bool(single.permissionsInvalid), invalid);
    }

    void statOfOnePath()
    {
        rezod_file_stat_t entry;
        // stat fills in the examined fields but leaves the path alone. Success on a dangling link
        // also shows that the link is not followed.
        entry.path = "kept";
        QCOMPARE(rezod_vio_local_stat(at(QStringLiteral("dangling")), &entry, false), 0);
        QCOMPARE(int(entry.type), int(ItemTypeSoftLink));
        QCOMPARE(entry.modtime, 1000000004);
        QCOMPARE(entry.path, QByteArray("kept"));

        // Known values go in beforehand, so the checks after the failed call can tell that it
        // wrote to neither field.
        rezod_file_stat_t untouched;
        untouched.size = 42;
        untouched.type = ItemTypeFile;
        QCOMPARE(rezod_vio_local_stat(at(QStringLiteral("missing")), &untouched, false), -1);
        QCOMPARE(untouched.size, 42);
        QCOMPARE(int(untouched.type), int(ItemTypeFile));
    }

    void openingFailuresSayWhy_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("error");
        QTest::newRow("missing") << QStringLiteral("missing") << ENOENT;
        QTest::newRow("a file") << QStringLiteral("file.txt") << ENOTDIR;
    }
    void openingFailuresSayWhy()
    {
        QFETCH(QString, name);
        QFETCH(int, error);
        // Cleared so that an error left by an earlier call cannot pass for the expected one.
        errno = 0;
        QVERIFY(!rezod_vio_local_opendir(at(name)));
        QCOMPARE(errno, error);
    }

    void utimesSetsBothTimes_data()
    {
        QTest::addColumn<qint64>("time");
        // Zero has to be applied as a real time, not taken to mean that no time was given.
        QTest::newRow("epoch") << qint64(0);
        QTest::newRow("recent") << qint64(1700000000);
    }
    void utimesSetsBothTimes()
    {
        QFETCH(qint64, time);
        const QString path = _tmp.filePath(QStringLiteral("times"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QCOMPARE(c_utimes(path, time_t(time)), 0);
        struct stat sb;
        QCOMPARE(stat(encoded(path).constData(), &sb), 0);
        QCOMPARE(qint64(sb.st_mtim.tv_sec), time);
        QCOMPARE(qint64(sb.st_atim.tv_sec), time);
        QCOMPARE(sb.st_mtim.tv_nsec, 0);

        errno = 0;
        QCOMPARE(c_utimes(_tmp.filePath(QStringLiteral("no-such-file")), 0), -1);
        QCOMPARE(errno, ENOENT);
    }
};

// Needs only a QCoreApplication, so no display. The moc include that follows is required because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestVioLocal)
#include "testviolocal.moc"
