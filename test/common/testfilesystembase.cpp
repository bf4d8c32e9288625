// The file-system base: path joining, exclude-file names, permission bits, file tests that
// reuse a QFileInfo, rename, remove, trash and shared reads.
#include "childprocess.h"
#include "filesystembase.h"
#include "localfiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace HVC;
using TestSupport::modeOf;
using TestSupport::readFile;
using TestSupport::writeFile;

// Exercises the FileSystem functions on real files, so modes, contents and existence are read back
// from disk as well as from return values. Where a test needs files, it makes its own
// QTemporaryDir, and no state passes from one test to the next. Tables come in pairs: a slot
// ending in _data fills rows, and Qt Test runs the slot without that ending once per row. The
// umask table goes further: each row starts this program again, and the child runs
// setFileReadOnlyInChild under that mask.
class TestFileSystemBase : public QObject
{
    Q_OBJECT

private slots:
    void joinPath_data()
    {
        // The join looks only at the last character of the path and adds a slash unless a
        // separator stands there. A backslash counts as one, so "/a/dir\" and "f.txt" give
        // "/a/dir\f.txt". The start of the file name is not examined, which is why "/a/dir" and
        // "/f.txt" give two slashes.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("warns");
        QTest::newRow("no trailing slash") << "/a/dir"
                                           << "f.txt"
                                           << "/a/dir/f.txt" << false;
        QTest::newRow("trailing slash") << "/a/dir/"
                                        << "f.txt"
                                        << "/a/dir/f.txt" << false;
        QTest::newRow("trailing backslash") << "/a/dir\\"
                                            << "f.txt"
                                            << "/a/dir\\f.txt" << false;
        QTest::newRow("file keeps its leading slash") << "/a/dir"
                                                      << "/f.txt"
                                                      << "/a/dir//f.txt" << false;
        // An empty path gives back the file name alone, with no slash put before it: "/f.txt"
        // would turn a relative name into one below the file system's root.
        QTest::newRow("empty path") << ""
                                    << "f.txt"
                                    << "f.txt" << true;
        QTest::newRow("empty file") << "/a/dir"
                                    << ""
                                    << "/a/dir" << true;
    }
    void joinPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, file);
        QFETCH(QString, expected);
        QFETCH(bool, warns);
        // The expected message has to be registered before the call. Qt Test fails the row if it
        // does not arrive, so this checks that the warning is given. Rows with warns false
        // register nothing.
        if (warns)
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("^joinPath called with an empty")));
        QCOMPARE(FileSystem::joinPath(path, file), expected);
    }

    void isExcludeFile_data()
    {
        // The name is compared as a whole last component and without regard to case.
        // "dir/Exclude.LST" matches because the component is "Exclude.LST", while
        // "my.sync-exclude.lst" ends with the right text but is another name.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("expected");
        QTest::newRow("plain") << ".sync-exclude.lst" << true;
        QTest::newRow("capitals") << ".SYNC-EXCLUDE.LST" << true;
        QTest::newRow("exclude.lst after a directory") << "dir/Exclude.LST" << true;
        QTest::newRow("in a subdirectory") << "a/b/.sync-exclude.lst" << true;
        QTest::newRow("bare exclude.lst") << "exclude.lst" << true;
        QTest::newRow("merely ends with the name") << "my.sync-exclude.lst" << false;
        QTest::newRow("merely ends with exclude.lst") << "dir/myexclude.lst" << false;
        QTest::newRow("further extension") << "exclude.lst.bak" << false;
        QTest::newRow("empty") << "" << false;
    }
    void isExcludeFile()
    {
        QFETCH(QString, name);
        QFETCH(bool, expected);
        QCOMPARE(FileSystem::isExcludeFile(name), expected);
    }

    void isLnkFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("expected");
        QTest::newRow("lnk") << "a/shortcut.lnk" << true;
        // Unlike the exclude-file names above, the extension is compared with its case, so ".LNK"
        // is no match.
        QTest::newRow("capitals") << "a/shortcut.LNK" << false;
        QTest::newRow("no extension") << "lnk" << false;
    }
    void isLnkFile()
    {
        QFETCH(QString, name);
        QFETCH(bool, expected);
        QCOMPARE(FileSystem::isLnkFile(name), expected);
    }

    void setFileReadOnlyUnderMask_data()
    {
        // The child starts from a file with mode 0444 and adds the write bits the mask allows. For
        // 002 that is 0222 & ~002 = 0220, and 0444 | 0220 = 0664.
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("expectedMode");
        QTest::newRow("022") << "022"
                             << "644";
        QTest::newRow("002") << "002"
                             << "664";
        // The mask limits the write bits that are added and takes no read bits away: 0222 & ~077 =
        // 0200, and 0444 | 0200 = 0644, not 0600.
        QTest::newRow("077") << "077"
                             << "644";
        QTest::newRow("000") << "000"
                             << "666";
    }
    void setFileReadOnlyUnderMask()
    {
        // The default write bits are computed once per process, so each mask needs its own.
        QFETCH(QString, mask);
        QFETCH(QString, expectedMode);
        QProcessEnvironment environment;
        // The row travels to the child in the environment as octal text. Both names must match
        // those that setFileReadOnlyInChild reads.
        environment.insert(QStringLiteral("TOLVARY_TEST_UMASK"), mask);
        environment.insert(QStringLiteral("TOLVARY_TEST_EXPECT_MODE"), expectedMode);
        const auto run =
            TestSupport::runTestFunctionInChild(QStringLiteral("setFileReadOnlyInChild"), environment);
        // The child's own output becomes the failure message, as the failing comparison happened
        // over there.
        QVERIFY2(run.passed(), qPrintable(run.output));
    }

    // This is a slot like the others, so an ordinary run calls it too and skips it. It does its
    // work only in the child, where the two variables are set.
    void setFileReadOnlyInChild()
    {
        if (!TestSupport::isChildRun())
            QSKIP("runs in the child process that setFileReadOnlyUnderMask starts");
        // Base 8 is given because the text has no leading zero: "022" must become 18 and "644"
        // must become 420.
        const mode_t mask = qEnvironmentVariable("TOLVARY_TEST_UMASK").toUInt(nullptr, 8);
        const int expected = qEnvironmentVariable("TOLVARY_TEST_EXPECT_MODE").toInt(nullptr, 8);
        ::umask(mask);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f"));
        QVERIFY(writeFile(path, "x"));
        // The mode is set after the file is written, since the mask just installed also shapes the
        // mode of new files. Under 077 the file would otherwise start without read bits for group
        // and others.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0444), 0);
        FileSystem::setFileReadOnly(path, false);
        QCOMPARE(modeOf(path), expected);
        // Reading the mask must not have changed it.
        QCOMPARE(::umask(mask), mask);
    }

    void setFileReadOnlyClearsEveryWriteBit()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f"));
        QVERIFY(writeFile(path, "x"));
        // The write bit goes from all three groups while read and execute stay: 0766 & ~0222 =
        // 0544.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0766), 0);
        FileSystem::setFileReadOnly(path, true);
        QCOMPARE(modeOf(path), 0544);
    }

    void setFileReadOnlyWeak()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f"));
        QVERIFY(writeFile(path, "x"));

        // The weak form reports whether it changed anything. The owner may already write a 0600
        // file, so the call returns false and adds no bits for group or others.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0600), 0);
        QVERIFY(!FileSystem::setFileReadOnlyWeak(path, false));
        QCOMPARE(modeOf(path), 0600);

        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0400), 0);
        QVERIFY(FileSystem::setFileReadOnlyWeak(path, false));
        // Only the owner's bit is checked here, as the bits for group and others depend on the
        // umask the test was started with.
        QVERIFY(modeOf(path) & S_IWUSR);

        QVERIFY(FileSystem::setFileReadOnlyWeak(path, true));
        QCOMPARE(modeOf(path) & 0222, 0);
    }

    // A link's target may lie anywhere: neither form changes it, in either direction.
    void writeBitsLeaveALinksTarget_data()
    {
        QTest::addColumn<bool>("readonly");
        QTest::addColumn<bool>("weak");
        QTest::addColumn<int>("targetMode");
        QTest::newRow("read-only") << true << false << 0644;
        QTest::newRow("writable") << false << false << 0444;
        QTest::newRow("weak, read-only") << true << true << 0644;
        QTest::newRow("weak, writable") << false << true << 0444;
    }

    void writeBitsLeaveALinksTarget()
    {
        QFETCH(bool, readonly);
        QFETCH(bool, weak);
        // Each row gives the target the opposite of what is asked, 0644 before read-only and 0444
        // before writable. A call that followed the link would therefore show in the target's
        // mode.
        QFETCH(int, targetMode);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("outside.txt"));
        const QString link = dir.filePath(QStringLiteral("link"));
        QVERIFY(writeFile(target, "x"));
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), mode_t(targetMode)), 0);
        QVERIFY(TestSupport::makeSymlink(target, link));
        if (weak)
            QVERIFY(!FileSystem::setFileReadOnlyWeak(link, readonly));
        else
            FileSystem::setFileReadOnly(link, readonly);
        QCOMPARE(modeOf(target), targetMode);
        QVERIFY(QFileInfo(link).isSymLink());
    }

    void setFolderMinimumPermissions()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("d"));
        QVERIFY(QDir().mkdir(path));
        // From 0555 the owner gains write permission, and group and others lose everything, which
        // leaves exactly 0700.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0555), 0);
        FileSystem::setFolderMinimumPermissions(path);
        QCOMPARE(modeOf(path), 0700);
    }

    void fileTestsReuseMatchingInfo()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("entry"));
        QVERIFY(QDir().mkdir(path));
        QFileInfo staleInfo(path);
        // This call also loads the entry's data into the QFileInfo's cache. Without it the first
        // lookup could come after the directory is replaced, and the info would not be stale.
        QVERIFY(staleInfo.isDir());

        // Replace the directory by a file: the caller's info still describes the directory.
        QVERIFY(QDir().rmdir(path));
        QVERIFY(writeFile(path, "x"));
        QVERIFY(!FileSystem::isFile(path, staleInfo));
        QVERIFY(FileSystem::isDir(path, staleInfo));

        // Information about another path is not used: a fresh lookup answers.
        const QFileInfo otherInfo(dir.path());
        QVERIFY(FileSystem::isFile(path, otherInfo));
        QVERIFY(!FileSystem::isDir(path, otherInfo));
        QVERIFY(FileSystem::isFile(path));
        QVERIFY(FileSystem::fileExists(path));
        QVERIFY(FileSystem::isReadable(path));
        QVERIFY(FileSystem::isWritable(path));
        QVERIFY(!FileSystem::fileExists(dir.filePath(QStringLiteral("missing"))));
    }

    void symLinksAndHiddenFiles()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral(".hidden"));
        const QString link = dir.filePath(QStringLiteral("link"));
        QVERIFY(writeFile(target, "x"));
        QVERIFY(QFile::link(target, link));
        QVERIFY(FileSystem::isSymLink(link));
        QVERIFY(!FileSystem::isSymLink(target));
        // Being hidden goes by the leading dot of the entry's own name. The link is named "link",
        // so it is not hidden although its target ".hidden" is.
        QVERIFY(FileSystem::isFileHidden(target));
        QVERIFY(!FileSystem::isFileHidden(link));
        QVERIFY(!FileSystem::isFileLocked(target, FileSystem::LockMode::Exclusive));
        QVERIFY(!FileSystem::isJunction(dir.path()));
        QCOMPARE(FileSystem::longWinPath(target), target);
    }

    void rename()
    {
        QTemporaryDir dir;
        const QString from = dir.filePath(QStringLiteral("a"));
        const QString to = dir.filePath(QStringLiteral("b"));
        QVERIFY(writeFile(from, "one"));
        QString error = QStringLiteral("stale");
        QVERIFY(FileSystem::rename(from, to, &error));
        QVERIFY(!QFile::exists(from));

        // An existing target is refused and kept.
        QVERIFY(writeFile(from, "two"));
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Error renaming file .* to .* failed: ")));
        QVERIFY(!FileSystem::rename(from, to, &error));
        QVERIFY(!error.isEmpty());
        QFile kept(to);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("one"));
    }

    void remove()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f"));
        QVERIFY(writeFile(path, "x"));
        QVERIFY(FileSystem::remove(path));
        QVERIFY(!QFile::exists(path));

        // A missing file: warned about, still attempted, and so a failure.
        QString error;
        // Two warnings are expected from one call: the first when the file is found missing, the
        // second when the attempt that is made anyway fails.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("has been already deleted$")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not remove file")));
        QVERIFY(!FileSystem::remove(path, &error));
        QVERIFY(!error.isEmpty());
    }

    void moveToTrash()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("to-trash.txt"));
        QVERIFY(writeFile(path, "x"));
        QString error;
        QVERIFY2(FileSystem::moveToTrash(path, &error), qPrintable(error));
        QVERIFY(!QFile::exists(path));

        QVERIFY(!FileSystem::moveToTrash(path, &error));
        QVERIFY(!error.isEmpty());
    }

    // Qt falls back to "./files" when the trash cannot be made; the entry must stay where it was.
    void moveToTrashWithoutATrashFolder()
    {
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(data));
        QVERIFY(writeFile(data + QStringLiteral("/Trash"), "")); // a file where the folder must go
        // The process moves into this empty folder for the call, so a fallback to the relative
        // "./files" would land here, where the last two checks look for it.
        const QString work = dir.filePath(QStringLiteral("work"));
        QVERIFY(QDir().mkpath(work));
        const QString path = dir.filePath(QStringLiteral("keep.txt"));
        QVERIFY(writeFile(path, "content"));

        const QByteArray oldData = qgetenv("XDG_DATA_HOME");
        const QString oldCwd = QDir::currentPath();
        qputenv("XDG_DATA_HOME", QFile::encodeName(data));
        QDir::setCurrent(work);
        QString error;
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Could not move .* to the trash")));
        const bool moved = FileSystem::moveToTrash(path, &error);
        // The working directory and the variable are put back before the checks, because a failing
        // QVERIFY leaves the function at once and later tests would inherit both.
        QDir::setCurrent(oldCwd);
        qputenv("XDG_DATA_HOME", oldData);

        QVERIFY(!moved);
        QVERIFY(!error.isEmpty());
        QCOMPARE(readFile(path), QByteArray("content"));
        QVERIFY(!QFile::exists(work + QStringLiteral("/files/keep.txt")));
        QVERIFY(!QFile::exists(work + QStringLiteral("/info/keep.txt.trashinfo")));
    }

    void openAndSeekFileSharedRead()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f"));
        QVERIFY(writeFile(path, "0123456789"));

        QFile file(path);
        QString error = QStringLiteral("stale");
        // A successful open empties the error string, stale text included, and leaves the position
        // at the offset: from 4, "0123456789" reads on as "456789".
        QVERIFY(FileSystem::openAndSeekFileSharedRead(&file, &error, 4));
        QVERIFY(error.isEmpty());
        QCOMPARE(file.readAll(), QByteArray("456789"));

        QFile missing(dir.filePath(QStringLiteral("missing")));
        QVERIFY(!FileSystem::openAndSeekFileSharedRead(&missing, &error, 0));
        QVERIFY(!error.isEmpty());
        // The error pointer is optional, so a failure without one must not write through it.
        QVERIFY(!FileSystem::openAndSeekFileSharedRead(&missing, nullptr, 0));
    }
};

QTEST_GUILESS_MAIN(TestFileSystemBase)
#include "testfilesystembase.moc"
