// The sync library's file operations: office lock files, comparison, times and sizes, recursive
// removal (read-only folders, links out of the tree, entries that stay), folder write bits,
// replacing a file by rename.
#include "filesystem.h"
#include "localfiles.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

using namespace HVC;
using namespace TestSupport;

namespace {

// The callbacks' reports, in order.
struct Reports
{
    QStringList removed;
    QStringList failed;
    // Filled by removeRecursively() itself through the pointer the tests pass, not by a callback.
    QStringList messages;

    // The lambda keeps a pointer to this object, so a Reports has to outlive the removal it is
    // handed to and stay where it is. A folder is marked by a trailing slash: "tree/sub" with
    // isDir true is stored as "tree/sub/". That way one list shows both the order of the reports
    // and the kind of entry each was given for.
    FileSystem::EntryCallback onRemoved()
    {
        return [this](const QString &path, bool isDir) { removed.append(path + (isDir ? "/" : "")); };
    }
    FileSystem::EntryCallback onFailed()
    {
        return [this](const QString &path, bool isDir) { failed.append(path + (isDir ? "/" : "")); };
    }
};

} // namespace

class TestFileSystem : public QObject
{
    Q_OBJECT

private slots:
    // The expected value is the lock prefix the name begins with, or an empty string when the path
    // names no lock file. Callers hand that prefix on to lockFileTargetFilePath().
    void lockFilePrefix_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("word") << "/docs/~$port.docx"
                              << "~$";
        QTest::newRow("prefix alone") << "/docs/~$"
                                      << "~$";
        QTest::newRow("libreoffice") << "/docs/.~lock.Report.odt#"
                                     << ".~lock.";
        QTest::newRow("libreoffice is case-sensitive") << "/docs/.~LOCK.a.odt#"
                                                       << "";
        // The last component decides. A folder named like a lock file does not turn the documents
        // in it into lock files.
        QTest::newRow("prefix on the folder only") << "/~$docs/report.docx"
                                                   << "";
        // The slash must not leave an empty last component to be matched. The name before it
        // counts.
        QTest::newRow("trailing slash") << "/docs/~$port.docx/"
                                        << "~$";
        QTest::newRow("plain file") << "/docs/report.docx"
                                    << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void lockFilePrefix()
    {
        QFETCH(QString, path);
        QFETCH(QString, prefix);
        QCOMPARE(FileSystem::filePathLockFilePatternMatch(path), prefix);
    }

    void officeExtension_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("office");
        QTest::newRow("odt") << "archive.odt" << true;
        QTest::newRow("docx in a folder") << "/a.b/report.docx" << true;
        // One row per extension, named after it, so that a failure names the extension. The
        // comparison is case-sensitive, as the "upper case" row below shows.
        for (const char *extension : {"docx", "xlsx", "pptx", "doc", "xls", "ppt", "odt", "odp"})
            QTest::addRow("%s", extension) << QStringLiteral("file.") + QLatin1String(extension) << true;
        QTest::newRow("upper case") << "report.DOCX" << false;
        // The text after the last dot is empty here, and an empty extension is no office
        // extension.
        QTest::newRow("trailing dot") << "report.docx." << false;
        QTest::newRow("no dot") << "docx" << false;
        QTest::newRow("other") << "notes.txt" << false;
    }
    void officeExtension()
    {
        QFETCH(QString, path);
        QFETCH(bool, office);
        QCOMPARE(FileSystem::isMatchingOfficeFileExtension(path), office);
    }

    // Walks one document through the answers of lockFileTargetFilePath(): lock file there, lock
    // file gone, no document found, and no prefix given. The path argument is that of the lock
    // file, and the answer's path is that of the document.
    void lockFileTarget()
    {
        QTemporaryDir dir;
        const QString document = dir.filePath(QStringLiteral("Report.odt"));
        const QString lockFile = dir.filePath(QStringLiteral(".~lock.Report.odt#"));
        QVERIFY(writeFile(document, "content"));
        QVERIFY(writeFile(lockFile, "lock"));
        // Written before the first lookup, so the LibreOffice cases run with a second, unrelated
        // lock file in the same folder and must not pick it up.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("~$port.docx")), "other lock"));

        auto info = FileSystem::lockFileTargetFilePath(lockFile, QStringLiteral(".~lock."));
        QCOMPARE(info.path, document);
        QCOMPARE(info.type, int(FileSystem::FileLockingInfo::Locked));

        // The same lock path is asked about after the file is gone. The document is still found
        // from the name, and the type alone changes to Unlocked, which is how a released lock is
        // told from a lock that belongs to nothing.
        QVERIFY(QFile::remove(lockFile));
        info = FileSystem::lockFileTargetFilePath(lockFile, QStringLiteral(".~lock."));
        QCOMPARE(info.path, document);
        QCOMPARE(info.type, int(FileSystem::FileLockingInfo::Unlocked));

        // Word's lock name drops the document's first two letters: "Report" is found by "port".
        const QString wordDocument = dir.filePath(QStringLiteral("Report.docx"));
        QVERIFY(writeFile(wordDocument, "word"));
        info = FileSystem::lockFileTargetFilePath(
            dir.filePath(QStringLiteral("~$port.docx")), QStringLiteral("~$"));
        QCOMPARE(info.path, wordDocument);
        QCOMPARE(info.type, int(FileSystem::FileLockingInfo::Locked));

        // No Missing.odt exists in the folder. The path comes back empty, so a caller has to look
        // at the type or the path before using the answer.
        info = FileSystem::lockFileTargetFilePath(
            dir.filePath(QStringLiteral(".~lock.Missing.odt#")), QStringLiteral(".~lock."));
        QVERIFY(info.path.isEmpty());
        QCOMPARE(info.type, int(FileSystem::FileLockingInfo::NotFound));

        // With an empty prefix there is nothing to strip from the name. The type is then -1, which
        // is distinct from the NotFound answer above.
        info = FileSystem::lockFileTargetFilePath(lockFile, QString());
        QVERIFY(info.path.isEmpty());
        QCOMPARE(info.type, -1);
    }

    // The folder holds two lock files, a plain document, a hidden file and a folder with a lock
    // prefix. A hidden name alone does not qualify, and neither does a folder.
    void findLockFiles()
    {
        QTemporaryDir dir;
        for (const char *name : {".~lock.a.odt#", "~$b.docx", "c.docx", ".hidden"})
            QVERIFY(writeFile(dir.filePath(QString::fromLatin1(name)), "x"));
        QVERIFY(makeDir(dir.filePath(QStringLiteral("~$folder"))));
        QStringList found = FileSystem::findAllLockFilesInDir(dir.path());
        // The listing order is not part of what is tested. After sorting, "." (0x2E) comes before
        // "~" (0x7E), which gives the order of the expected list.
        found.sort();
        QCOMPARE(found, (QStringList{dir.path() + "/.~lock.a.odt#", dir.path() + "/~$b.docx"}));
    }

    void fileEquals_data()
    {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("equal");
        // 16 KiB, that is 16384 bytes. The rows below put their differences at the edges of pieces
        // of this size, where a comparison that reads piecewise would go wrong first.
        const QByteArray block(16 * 1024, 'x');
        QByteArray lastByteDiffers = block;
        // QByteArray shares its data until written to. The non-const index detaches the copy, so
        // block itself still holds nothing but "x". The changed byte has index 16383.
        lastByteDiffers[lastByteDiffers.size() - 1] = 'y';
        QByteArray secondBlockDiffers = block + block;
        // Index 16384 + 3 = 16387, which lies past the first block. A comparison that stopped
        // after one piece would call the two files equal.
        secondBlockDiffers[block.size() + 3] = 'z';
        QTest::newRow("two empty files") << QByteArray() << QByteArray() << true;
        // 16388 bytes in each file, so the last piece is a short one of 4 bytes.
        QTest::newRow("same blocks and a tail") << block + "tail" << block + "tail" << true;
        QTest::newRow("last byte of a block") << block << lastByteDiffers << false;
        QTest::newRow("in the second block") << block + block << secondBlockDiffers << false;
        // The shorter content is a prefix of the longer one, so comparing just the common bytes
        // would find no difference.
        QTest::newRow("sizes differ") << QByteArray("abc") << QByteArray("abcd") << false;
    }
    void fileEquals()
    {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, equal);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("a"), a));
        QVERIFY(writeFile(dir.filePath("b"), b));
        QCOMPARE(FileSystem::fileEquals(dir.filePath("a"), dir.filePath("b")), equal);
    }

    // The existing file is empty on purpose. A missing file also reports size 0, so equal sizes
    // must not be enough to call the two equal.
    void fileEqualsMissingFile()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("a"), ""));
        // ignoreMessage() has to come before the call. It also makes the test fail if the warning
        // never arrives, so it checks the message as well as hiding it.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^fileEquals: Failed to open")));
        QVERIFY(!FileSystem::fileEquals(dir.filePath("a"), dir.filePath("missing")));
    }

    void sizeTimeAndInode()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("file"));
        QVERIFY(writeFile(path, "12345"));
        QCOMPARE(FileSystem::getSize(path), 5);
        // 0 for a missing file as well as for an empty one, so the size alone does not tell a
        // caller that the file exists.
        QCOMPARE(FileSystem::getSize(dir.filePath("missing")), 0);

        QVERIFY(FileSystem::setModTime(path, 1600000000));
        QCOMPARE(FileSystem::getModTime(path), time_t(1600000000));
        // fileChanged() takes the size and time known from before. The two calls after this one
        // change one value each, by 1, and either difference is enough to report a change.
        QVERIFY(!FileSystem::fileChanged(path, 5, 1600000000));
        QVERIFY(FileSystem::fileChanged(path, 6, 1600000000));
        QVERIFY(FileSystem::fileChanged(path, 5, 1600000001));

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error setting mtime for")));
        QVERIFY(!FileSystem::setModTime(dir.filePath("missing"), 1600000000));

        struct stat st;
        QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
        quint64 inode = 0;
        QVERIFY(FileSystem::getInode(path, &inode));
        QCOMPARE(inode, quint64(st.st_ino));
        // A marker value. After the failed call it must still be 42, which shows that getInode()
        // leaves the output untouched when it returns false.
        inode = 42;
        QVERIFY(!FileSystem::getInode(dir.filePath("missing"), &inode));
        QCOMPARE(inode, quint64(42));
    }

    // The file in the test has 5 bytes, and its time is set to currentTime. The expected values
    // play the part of what was recorded earlier. A time of 0 on either side means unknown and
    // takes the time out of the decision.
    void verifyFileUnchanged_data()
    {
        QTest::addColumn<qint64>("currentTime");
        QTest::addColumn<qint64>("expectedSize");
        QTest::addColumn<qint64>("expectedTime");
        QTest::addColumn<bool>("unchanged");
        QTest::newRow("same") << qint64(1600000000) << qint64(5) << qint64(1600000000) << true;
        QTest::newRow("size differs") << qint64(1600000000) << qint64(4) << qint64(1600000000) << false;
        QTest::newRow("time alone differs") << qint64(1600000000) << qint64(5) << qint64(1600000001) << false;
        // With no recorded time the size is what remains to compare, and 5 matches the file.
        QTest::newRow("previous time unknown") << qint64(1600000000) << qint64(5) << qint64(0) << true;
        // A time that cannot be trusted is no evidence of a change, whatever the size.
        QTest::newRow("current time 0, size differs") << qint64(0) << qint64(4) << qint64(1600000000) << true;
    }
    void verifyFileUnchanged()
    {
        QFETCH(qint64, currentTime);
        QFETCH(qint64, expectedSize);
        QFETCH(qint64, expectedTime);
        QFETCH(bool, unchanged);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("file"));
        QVERIFY(writeFile(path, "12345"));
        // Set after the content is written, because writing would move the modification time to
        // the present.
        QVERIFY(FileSystem::setModTime(path, time_t(currentTime)));
        QCOMPARE(FileSystem::verifyFileUnchanged(path, expectedSize, time_t(expectedTime)), unchanged);
    }

    // The tree of the removal tests, below root:
    //   tree/a.txt, tree/.hidden, tree/sub/b.txt, tree/readonly/ (0555) with c.txt,
    //   tree/linkdir -> outside/, tree/linkfile -> outside/keep.txt, tree/dangling -> nowhere
    void removeRecursively()
    {
        QTemporaryDir root;
        const QString tree = root.filePath(QStringLiteral("tree"));
        const QString outside = root.filePath(QStringLiteral("outside"));
        QVERIFY(makeDir(outside));
        QVERIFY(writeFile(outside + "/keep.txt", "keep"));
        QVERIFY(makeDir(tree + "/sub"));
        // The files are written first and the mode is set afterwards: an ordinary user can neither
        // create nor delete entries in a 0555 folder. For the same reason the removal has to give
        // itself write access before it can delete c.txt.
        QVERIFY(makeDir(tree + "/readonly"));
        QVERIFY(writeFile(tree + "/a.txt", "a"));
        QVERIFY(writeFile(tree + "/.hidden", "h"));
        QVERIFY(writeFile(tree + "/sub/b.txt", "b"));
        QVERIFY(writeFile(tree + "/readonly/c.txt", "c"));
        QVERIFY(setMode(tree + "/readonly", 0555));
        QVERIFY(makeSymlink(outside, tree + "/linkdir"));
        QVERIFY(makeSymlink(outside + "/keep.txt", tree + "/linkfile"));
        // The target never exists. A check that follows links would take this entry for absent and
        // leave it behind, and the folder could then not be removed.
        QVERIFY(makeSymlink(root.filePath("nowhere"), tree + "/dangling"));
        // Taken before the removal. Opening a folder for deletion means changing its mode, and
        // doing that through linkdir would change this folder's mode instead.
        const int outsideMode = modeOf(outside);

        Reports reports;
        QVERIFY(
            FileSystem::removeRecursively(tree, reports.onRemoved(), &reports.messages, reports.onFailed()));
        QVERIFY(!entryExists(tree));
        QVERIFY(reports.failed.isEmpty());
        QVERIFY(reports.messages.isEmpty());
        QStringList removed = reports.removed;
        removed.sort();
        // Ten entries, each reported once. linkdir carries no trailing slash although it points to
        // a folder, because a link is reported with isDir false. Both lists are sorted, as the
        // order among siblings is left open.
        QStringList expected{tree + "/", tree + "/.hidden", tree + "/a.txt", tree + "/dangling",
            tree + "/linkdir", tree + "/linkfile", tree + "/readonly/", tree + "/readonly/c.txt",
            tree + "/sub/", tree + "/sub/b.txt"};
        expected.sort();
        QCOMPARE(removed, expected);
        // The folder's own report comes after its contents'.
        QCOMPARE(reports.removed.last(), tree + "/");

        // Links were removed as links: their targets are whole and their modes untouched.
        QCOMPARE(readFile(outside + "/keep.txt"), QByteArray("keep"));
        QCOMPARE(modeOf(outside), outsideMode);
    }

    void removeRecursivelyKeepsWhatItCannotRemove()
    {
        QTemporaryDir root;
        const QString tree = root.filePath(QStringLiteral("tree"));
        QVERIFY(makeDir(tree + "/sub/deeper"));
        QVERIFY(writeFile(tree + "/a.txt", "a"));
        QVERIFY(writeFile(tree + "/sub/deeper/stuck.txt", "stuck"));
        QVERIFY(writeFile(tree + "/sub/gone.txt", "gone"));
        const QString stuck = tree + "/sub/deeper/stuck.txt";
        // Stands in for a caller's own way to remove files. It refuses one path, puts its reason
        // in *error and returns false, and deletes the others. It holds a reference to stuck,
        // which outlives the call.
        const FileSystem::FileRemover remover = [&stuck](const QString &path, QString *error) {
            if (path == stuck) {
                *error = QStringLiteral("refused");
                return false;
            }
            return QFile::remove(path);
        };

        Reports reports;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error removing .*stuck.txt")));
        QVERIFY(!FileSystem::removeRecursively(
            tree, reports.onRemoved(), &reports.messages, reports.onFailed(), remover));
        // One failure for the file itself. The folders "deeper", "sub" and "tree" also stay, as
        // they are not empty, but they are not reported as failures of their own.
        QCOMPARE(reports.failed, QStringList{stuck});
        QCOMPARE(reports.messages, QStringList{QStringLiteral("Error removing \"%1\": refused").arg(stuck)});
        // The file and every folder above it stay; what could go went.
        QCOMPARE(readFile(stuck), QByteArray("stuck"));
        QVERIFY(!entryExists(tree + "/a.txt"));
        QVERIFY(!entryExists(tree + "/sub/gone.txt"));
        // A failure in one branch does not stop the work in another: a.txt and gone.txt are
        // deleted. "sub" must not be reported as removed, because it still holds the refused file.
        QVERIFY(reports.removed.contains(tree + "/a.txt"));
        QVERIFY(!reports.removed.contains(tree + "/sub/"));
    }

    // Handed a link itself, it removes the link and never enters or changes its target.
    void removeRecursivelyOfALink()
    {
        QTemporaryDir root;
        const QString outside = root.filePath(QStringLiteral("outside"));
        QVERIFY(makeDir(outside, 0555));
        // The folder is opened just long enough to write keep.txt, then closed again. It has to be
        // read-only when the removal starts, so that a change of its mode would show.
        QVERIFY(setMode(outside, 0755));
        QVERIFY(writeFile(outside + "/keep.txt", "keep"));
        QVERIFY(setMode(outside, 0555));
        const QString link = root.filePath(QStringLiteral("link"));
        QVERIFY(makeSymlink(outside, link));

        Reports reports;
        QVERIFY(
            FileSystem::removeRecursively(link, reports.onRemoved(), &reports.messages, reports.onFailed()));
        QVERIFY(!entryExists(link));
        // A single report without a slash: the link counts as an entry that is no folder, and
        // nothing below it is listed.
        QCOMPARE(reports.removed, QStringList{link});
        QCOMPARE(readFile(outside + "/keep.txt"), QByteArray("keep"));
        QCOMPARE(modeOf(outside), 0555);
        // Gives the write bit back, since an ordinary user, and so QTemporaryDir's clean-up,
        // cannot delete keep.txt from a read-only folder.
        QVERIFY(setMode(outside, 0755));
    }

    // Handed a file (a folder replaced since it was planned), it removes it as one entry, through
    // the caller's remover, which may keep it.
    void removeRecursivelyOfAFile()
    {
        QTemporaryDir root;
        const QString file = root.filePath(QStringLiteral("was-a-folder"));
        QVERIFY(writeFile(file, "content"));
        // Refuses whatever it is given. If the removal deleted a top-level file by itself, without
        // asking the remover, the content check below would fail.
        const FileSystem::FileRemover keeper = [](const QString &, QString *error) {
            *error = QStringLiteral("kept");
            return false;
        };

        Reports reports;
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Error removing .*was-a-folder")));
        QVERIFY(!FileSystem::removeRecursively(
            file, reports.onRemoved(), &reports.messages, reports.onFailed(), keeper));
        QCOMPARE(readFile(file), QByteArray("content"));
        QCOMPARE(reports.failed, QStringList{file});
        QVERIFY(reports.removed.isEmpty());
    }

    // A path that does not exist counts as removed already: the result is true, with no failure
    // and no message. Repeating a removal is therefore no error.
    void removeRecursivelyOfNothing()
    {
        QTemporaryDir root;
        Reports reports;
        const QString missing = root.filePath(QStringLiteral("missing"));
        QVERIFY(FileSystem::removeRecursively(
            missing, reports.onRemoved(), &reports.messages, reports.onFailed()));
        QVERIFY(reports.failed.isEmpty());
        QVERIFY(reports.messages.isEmpty());
    }

    // A read-only parent is opened for the removal and closed again afterwards.
    void removeRecursivelyInReadOnlyParent()
    {
        QTemporaryDir root;
        const QString parent = root.filePath(QStringLiteral("parent"));
        QVERIFY(makeDir(parent + "/tree"));
        QVERIFY(writeFile(parent + "/tree/a", "a"));
        // Set after the tree is in place. Deleting "tree" changes its parent, so this mode blocks
        // the last step even though everything inside the tree is writable.
        QVERIFY(setMode(parent, 0555));
        // Called with the path alone: callbacks, message list and remover can all be left out.
        QVERIFY(FileSystem::removeRecursively(parent + "/tree"));
        QVERIFY(!entryExists(parent + "/tree"));
        QCOMPARE(modeOf(parent), 0555);
        QVERIFY(setMode(parent, 0755));
    }

    // A folder of the tree exchanged with a link to an outside folder and back, without pause,
    // while the tree is removed: the link goes as a link or the folder as a folder, and the
    // outside folder and its read-only file never change.
    void removeRecursivelyWhileAFolderIsSwapped()
    {
        QTemporaryDir root;
        const QString outside = root.filePath(QStringLiteral("outside"));
        QVERIFY(makeDir(outside, 0755));
        QVERIFY(writeFile(outside + "/keep.txt", "keep"));
        QVERIFY(setMode(outside + "/keep.txt", 0444));
        const QString link = root.filePath(QStringLiteral("link"));
        const QStringList outsideBefore = stateBelow(outside);
        // Both names are encoded before any thread starts, so the swapping thread works on fixed
        // bytes. They hold for each attempt, because the tree is rebuilt under the same name.
        const QByteArray sub = QFile::encodeName(root.filePath(QStringLiteral("tree/sub")));
        const QByteArray linkName = QFile::encodeName(link);
        QLoggingCategory::setFilterRules(QStringLiteral("brevora.sync.filesystem.warning=false"));
        // A guard rather than a plain call at the end, since a failing QVERIFY returns from the
        // function early and would leave the category silenced for the tests that follow.
        const auto logAgain = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });

        int swaps = 0;
        // Whether an exchange falls between two steps of the removal depends on timing, so the
        // race is run a hundred times.
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QString tree = root.filePath(QStringLiteral("tree"));
            QVERIFY(makeDir(tree + "/sub/deeper", 0555));
            QVERIFY(setMode(tree + "/sub/deeper", 0755));
            // keep.txt exists in the folder and also in the outside folder. A removal that entered
            // the link in place of the folder would therefore find a file of the expected name
            // there, and the comparison with outsideBefore would reveal it.
            for (const char *name : {"/sub/keep.txt", "/sub/deeper/keep.txt", "/sub/a.txt"})
                QVERIFY(writeFile(tree + QLatin1String(name), "inside"));
            // The read-only mode forces the removal to change the folder's mode as well. That is a
            // second operation which could hit the outside folder if it went by name after an
            // exchange.
            QVERIFY(setMode(tree + "/sub", 0555));
            // The result is ignored: on the first attempt there is no link yet, and later ones may
            // or may not have left one.
            QFile::remove(link);
            QVERIFY(makeSymlink(outside, link));
            std::atomic<bool> stop{false};
            std::atomic<int> exchanged{0};
            std::thread swapper([&] {
                while (!stop.load()) {
                    // RENAME_EXCHANGE swaps the two names in one step, so neither name is missing
                    // in between. It needs both to exist: once the removal has taken one of them
                    // the call fails, and the loop goes round until it is told to stop.
                    if (::renameat2(
                            AT_FDCWD, sub.constData(), AT_FDCWD, linkName.constData(), RENAME_EXCHANGE)
                        == 0)
                        exchanged.fetch_add(1);
                }
            });
            // Waits for the first successful exchange, so that the swapping is known to be under
            // way when the removal starts.
            QTRY_VERIFY_WITH_TIMEOUT(exchanged.load() > 0, 30000);
            // The result is not checked, because the removal may rightly succeed or give up. What
            // counts is the state of the outside folder.
            FileSystem::removeRecursively(tree);
            // The flag comes before join(), which would otherwise wait forever, and join() comes
            // before the checks, so that no name moves while they are read.
            stop.store(true);
            swapper.join();
            swaps += exchanged.load();
            QCOMPARE(stateBelow(outside), outsideBefore);
            // What stayed of the tree, and the folder when it stood at the link's name, goes.
            struct stat info;
            // After an odd number of exchanges the real folder stands at the link's name. lstat()
            // describes the entry itself, so a link to a folder is not mistaken for the folder.
            if (::lstat(linkName.constData(), &info) == 0 && S_ISDIR(info.st_mode))
                QVERIFY(QDir(link).removeRecursively());
            QVERIFY(QDir(tree).removeRecursively());
        }
        qInfo() << swaps << "exchanges";
    }

    // ReadWrite adds the owner's write bit and takes it from others: 0575 becomes 0775 and 0777
    // becomes 0775. ReadOnly clears all three write bits: 0777 becomes 0555. The read and execute
    // bits stay as they were, and "changed" is false when the mode was already right.
    void setFolderPermissions_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("target");
        QTest::addColumn<int>("after");
        QTest::addColumn<bool>("changed");
        const int rw = FileSystem::ReadWrite;
        const int ro = FileSystem::ReadOnly;
        QTest::newRow("writable stays") << 0755 << rw << 0755 << false;
        QTest::newRow("read-only gets owner write only") << 0555 << rw << 0755 << true;
        QTest::newRow("others lose write") << 0777 << rw << 0775 << true;
        QTest::newRow("group write is kept") << 0575 << rw << 0775 << true;
        QTest::newRow("made read-only") << 0755 << ro << 0555 << true;
        QTest::newRow("every write bit goes") << 0777 << ro << 0555 << true;
        QTest::newRow("read-only stays") << 0555 << ro << 0555 << false;
    }
    void setFolderPermissions()
    {
        QFETCH(int, before);
        QFETCH(int, target);
        QFETCH(int, after);
        QFETCH(bool, changed);
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("folder"));
        QVERIFY(makeDir(folder, before));
        // Starts as the opposite of the expected value, so a call that never writes the output
        // cannot pass by chance.
        bool reportedChange = !changed;
        QVERIFY(
            FileSystem::setFolderPermissions(folder, FileSystem::FolderPermissions(target), &reportedChange));
        QCOMPARE(reportedChange, changed);
        QCOMPARE(modeOf(folder), after);
        // Read-only is judged by the owner's write bit: 0555 & 0200 is 0, so that folder is
        // read-only, while 0755 & 0200 is not 0.
        QCOMPARE(FileSystem::isFolderReadOnly(folder.toStdString()), !(after & 0200));
        QVERIFY(setMode(folder, 0755));
    }

    void setFolderPermissionsOfNothing()
    {
        QTemporaryDir root;
        // Starts as true to show that a failing call resets it. A caller that looks at the flag
        // alone will not believe a missing folder was changed.
        bool changed = true;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("does not exist")));
        QVERIFY(!FileSystem::setFolderPermissions(root.filePath("missing"), FileSystem::ReadWrite, &changed));
        QVERIFY(!changed);
        // A missing folder does not count as read-only, so a false result does not prove that the
        // folder can be written to.
        QVERIFY(!FileSystem::isFolderReadOnly(root.filePath("missing").toStdString()));
    }

    void permissionsRestore()
    {
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("folder"));
        QVERIFY(makeDir(folder, 0555));
        {
            // The guard changes the mode when it is made and puts the old one back when its block
            // ends. The braces therefore decide when the restore happens.
            const FileSystem::FilePermissionsRestore guard(folder, FileSystem::ReadWrite);
            QCOMPARE(modeOf(folder), 0755);
        }
        QCOMPARE(modeOf(folder), 0555);

        // A folder already in the wanted state is left as it is afterwards.
        QVERIFY(setMode(folder, 0775));
        {
            const FileSystem::FilePermissionsRestore guard(folder, FileSystem::ReadWrite);
            // 0775 already satisfies ReadWrite, so the guard changed nothing and has nothing to
            // put back. The mode set here has to survive the end of the block. A guard that
            // restored regardless would return it to 0775.
            QVERIFY(setMode(folder, 0700));
        }
        QCOMPARE(modeOf(folder), 0700);
    }

    // The folder swapped for a link to another folder while the guard holds it: the folder made
    // writable is the one given its mode back, and the link's target keeps its own.
    void permissionsRestoreKeepsToItsFolder_data()
    {
        // Picks between the two constructors: one takes the folder's full path, the other a root
        // and a name below it. Both must keep hold of the folder itself.
        QTest::addColumn<bool>("belowRoot");
        QTest::newRow("by path") << false;
        QTest::newRow("below a root") << true;
    }

    void permissionsRestoreKeepsToItsFolder()
    {
        QFETCH(bool, belowRoot);
        QTemporaryDir root;
        const QString folder = root.filePath(QStringLiteral("folder"));
        const QString outside = root.filePath(QStringLiteral("outside"));
        QVERIFY(makeDir(folder, 0555));
        QVERIFY(makeDir(outside, 0755));
        {
            // The constructor is chosen at run time, yet the guard must live on past the if and
            // else. The optional keeps it until the closing brace, where its restore runs.
            std::optional<FileSystem::FilePermissionsRestore> guard;
            if (belowRoot)
                guard.emplace(root.path(), QByteArray("folder"), FileSystem::ReadWrite);
            else
                guard.emplace(folder, FileSystem::ReadWrite);
            QCOMPARE(modeOf(folder), 0755);
            // From here on the name "folder" leads to outside, while the folder made writable is
            // called "folder-kept". A restore by name would set outside to 0555 and leave the real
            // folder at 0755.
            QVERIFY(QFile::rename(folder, folder + QStringLiteral("-kept")));
            QVERIFY(makeSymlink(outside, folder));
        }
        QCOMPARE(modeOf(outside), 0755);
        QCOMPARE(modeOf(folder + QStringLiteral("-kept")), 0555);

        // A link where the folder should be is no folder to change.
        {
            // The link is still at "folder". ReadOnly is asked for because outside is writable:
            // had the link been followed, its mode would have changed to 0555 and changed() would
            // be true.
            const FileSystem::FilePermissionsRestore guard(
                root.path(), QByteArray("folder"), FileSystem::ReadOnly);
            QVERIFY(!guard.changed());
        }
        QCOMPARE(modeOf(outside), 0755);
        QVERIFY(setMode(folder + QStringLiteral("-kept"), 0755));
    }

    void renameReplace()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral(".file.~1234"));
        const QString target = dir.filePath(QStringLiteral("file"));
        QVERIFY(writeFile(source, "new"));
        QVERIFY(writeFile(target, "old"));
        QString error;
        QVERIFY(FileSystem::uncheckedRenameReplace(source, target, &error));
        QCOMPARE(readFile(target), QByteArray("new"));
        QVERIFY(!entryExists(source));
        QVERIFY(error.isEmpty());

        QVERIFY(writeFile(source, "newer"));
        // The second case has no file at the target's name: replacing also works as a plain
        // rename. The source is written anew, since the first rename took it away.
        QVERIFY(FileSystem::uncheckedRenameReplace(source, dir.filePath("fresh"), &error));
        QCOMPARE(readFile(dir.filePath("fresh")), QByteArray("newer"));
    }

    // The old file stays whole when the new one cannot take its name.
    void renameReplaceFailureKeepsTheTarget_data()
    {
        QTest::addColumn<QString>("sourceKind");
        QTest::newRow("source missing") << "missing";
        QTest::newRow("source is a non-empty folder onto a file") << "folder";
    }
    void renameReplaceFailureKeepsTheTarget()
    {
        QFETCH(QString, sourceKind);
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source"));
        const QString target = dir.filePath(QStringLiteral("target"));
        QVERIFY(writeFile(target, "old"));
        // For "missing" nothing is created and the source path stays empty. A folder cannot be
        // renamed onto a file, so rename() fails in both rows, for different reasons.
        if (sourceKind == "folder") {
            QVERIFY(makeDir(source));
            QVERIFY(writeFile(source + "/inner", "inner"));
        }
        QString error;
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Renaming temp file to final failed")));
        QVERIFY(!FileSystem::uncheckedRenameReplace(source, target, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(readFile(target), QByteArray("old"));
        // The refused source keeps its content too, so the caller can try again or clean up.
        if (sourceKind == "folder")
            QCOMPARE(readFile(source + "/inner"), QByteArray("inner"));
    }

    // A non-empty folder in the target's place is not replaced.
    void renameReplaceOntoAFolder()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source"));
        const QString target = dir.filePath(QStringLiteral("target"));
        QVERIFY(writeFile(source, "new"));
        QVERIFY(makeDir(target));
        QVERIFY(writeFile(target + "/inner", "inner"));
        QString error;
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Renaming temp file to final failed")));
        // A file cannot take the name of a folder. Both sides are checked afterwards, as a
        // replacement that cleared the target first would lose "inner" and still fail.
        QVERIFY(!FileSystem::uncheckedRenameReplace(source, target, &error));
        QCOMPARE(readFile(source), QByteArray("new"));
        QCOMPARE(readFile(target + "/inner"), QByteArray("inner"));
    }
};

// Runs the tests under a QCoreApplication, without a display. The .moc include after it is needed
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestFileSystem)
#include "testfilesystem.moc"
