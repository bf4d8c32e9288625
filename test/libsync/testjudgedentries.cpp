// Acts that look at a local entry and then change it, while another program saves a file anew at
// the name or exchanges the entry's folder with one outside the sync folder: only the entry
// judged changes, in the folder the act resolved, and no edit and no outside file is lost.
#include "localfiles.h"
#include "propagationfixture.h"
#include "serveraccount.h"
#include "suffixvfs.h"
#include "temporarytrash.h"

#include "fileserver.h"
#include "filesystem.h"
#include "propagatedownloadfile.h"
#include "servertree.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

using namespace HVC;
using namespace TestSupport;

namespace {

constexpr qint64 localMtime = 1700000000;
constexpr qint64 serverMtime = localMtime + 1000;
constexpr qint64 outsideMtime = 1500000000;
const QByteArray edit("the person's local edit");
const QByteArray serverBytes("the server's new bytes");
const QByteArray outsideBytes("a file of the folder outside");
const QByteArray savedAnew("saved anew after the look, longer than before");

// A virtual-files mode that does nothing but run a step of the test at the placeholder
// conversion, the first time it comes.
class HookedVfs : public VfsOff
{
public:
    std::function<void()> atConversion;

    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(
        const QString &, const SyncFileItem &, const QString &, UpdateMetadataTypes) override
    {
        if (atConversion)
            std::exchange(atConversion, nullptr)();
        return ConvertToPlaceholderResult::Ok;
    }
};

bool exchange(const QString &a, const QString &b)
{
    return ::renameat2(AT_FDCWD, QFile::encodeName(a).constData(), AT_FDCWD, QFile::encodeName(b).constData(),
               RENAME_EXCHANGE)
        == 0;
}

ino_t inodeOf(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

bool setTime(const QString &path, qint64 mtime)
{
    return FileSystem::setModTime(path, time_t(mtime));
}

// Replaces the file at path by a new one of content, as an editor saves.
bool saveAnew(const QString &path, const QByteArray &content)
{
    const QString beside = path + QStringLiteral(".saving");
    return writeFile(beside, content)
        && ::rename(QFile::encodeName(beside).constData(), QFile::encodeName(path).constData()) == 0;
}

// Exchanges two folders again and again at random moments until stopped.
class Exchanger
{
public:
    Exchanger(const QString &a, const QString &b, unsigned seed)
    {
        _thread = std::thread([this, a, b, seed] {
            std::minstd_rand random(seed);
            while (!_stop.load()) {
                exchange(a, b);
                const auto until =
                    std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 300);
                while (std::chrono::steady_clock::now() < until && !_stop.load()) {
                }
            }
        });
    }
    ~Exchanger() { stop(); }
    Exchanger(const Exchanger &) = delete;
    Exchanger &operator=(const Exchanger &) = delete;
    void stop()
    {
        _stop.store(true);
        if (_thread.joinable())
            _thread.join();
    }

private:
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

// The names and contents of the regular files of a folder.
QMap<QString, QByteArray> filesIn(const QString &folder)
{
    QMap<QString, QByteArray> files;
    const auto names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : names)
        files.insert(name, readFile(folder + QLatin1Char('/') + name));
    return files;
}

enum class Moment {
    AtConversion,     // the folder is exchanged once, at the placeholder conversion
    AwayAtConversion, // the folder is renamed away at the conversion, and back after the act
    Random,           // exchanged again and again while the act runs
};

} // namespace

class TestJudgedEntries : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerAccount> _server;

private slots:
    void initTestCase()
    {
        _server = std::make_unique<ServerAccount>();
        QVERIFY(_server->isValid());
    }

    // A download in conflict with a local edit, its folder exchanged with a folder outside while
    // the download is moved into place: the edit stays, as the conflict copy or at its name, in
    // the folder it was in; the outside folder keeps its files as they were and gets no copy.
    void conflictCopyInAnExchangedFolder_data()
    {
        QTest::addColumn<bool>("caseClash");
        QTest::addColumn<int>("moment");
        QTest::addColumn<int>("rounds");
        QTest::newRow("conflict, exchanged at one moment") << false << int(Moment::AtConversion) << 1;
        QTest::newRow("conflict, folder renamed away and back")
            << false << int(Moment::AwayAtConversion) << 1;
        QTest::newRow("conflict, exchanged at random moments") << false << int(Moment::Random) << 25;
        QTest::newRow("case clash, exchanged at random moments") << true << int(Moment::Random) << 25;
    }

    void conflictCopyInAnExchangedFolder()
    {
        QFETCH(bool, caseClash);
        QFETCH(int, moment);
        QFETCH(int, rounds);
        for (int round = 0; round < rounds; ++round) {
            PropagationFixture run(_server->account());
            QVERIFY(run.makeDirectory(QStringLiteral("d")));
            const QString folder = run.localFile(QStringLiteral("d"));
            // Beside the sync folder, on its file system, so the two can be exchanged.
            const QString outside = run.localPath().chopped(1) + QStringLiteral("-outside");
            const auto removeOutside = qScopeGuard([&outside] { QDir(outside).removeRecursively(); });
            QVERIFY(QDir().mkpath(outside));
            // A clash by case, as a file system that folds case sees it, is told by the instruction.
            QVERIFY(writeFile(outside + QStringLiteral("/conf.txt"), outsideBytes));
            QVERIFY(setTime(outside + QStringLiteral("/conf.txt"), outsideMtime));
            const QMap<QString, QByteArray> outsideBefore = filesIn(outside);
            const QString local = folder + QStringLiteral("/conf.txt");
            QVERIFY(writeFile(local, edit) && setTime(local, localMtime));
            struct stat localInfo;
            QVERIFY(::lstat(QFile::encodeName(local).constData(), &localInfo) == 0);
            const ino_t folderInode = inodeOf(folder);

            TestServer::ServerNode *node = _server->server()
                                               .tree(QStringLiteral("alice"))
                                               .putFile("d/conf.txt", serverBytes, serverMtime);
            QVERIFY(node);
            auto item = PropagationFixture::item(QStringLiteral("d/conf.txt"), ItemTypeFile,
                caseClash ? REZOD_INSTRUCTION_CASE_CLASH_CONFLICT : REZOD_INSTRUCTION_CONFLICT,
                SyncFileItem::Down);
            item->_size = serverBytes.size();
            item->_modtime = serverMtime;
            item->_etag = node->etag;
            item->_fileId = QByteArray::number(node->fileId);
            item->_checksumHeader =
                "SHA1:" + QCryptographicHash::hash(serverBytes, QCryptographicHash::Sha1).toHex();
            if (!caseClash) {
                item->_previousSize = edit.size();
                item->_previousModtime = localMtime;
                item->_inode = quint64(localInfo.st_ino);
                item->_device = quint64(localInfo.st_dev);
            }

            auto vfs = QSharedPointer<HookedVfs>::create();
            const QString away = folder + QStringLiteral("-away");
            if (moment == int(Moment::AtConversion))
                vfs->atConversion = [&] { QVERIFY(exchange(folder, outside)); };
            else if (moment == int(Moment::AwayAtConversion))
                vfs->atConversion = [&] { QVERIFY(QFile::rename(folder, away)); };
            SyncOptions options;
            options._vfs = vfs;
            run.propagator().setSyncOptions(options);

            QSignalSpy finished(&run.propagator(), &HalvanePropagator::finished);
            std::unique_ptr<Exchanger> exchanger;
            if (moment == int(Moment::Random))
                exchanger = std::make_unique<Exchanger>(folder, outside, unsigned(round) + 1);
            run.propagator().start({item});
            QVERIFY(finished.count() > 0 || finished.wait(60000));
            exchanger.reset();
            if (moment == int(Moment::AwayAtConversion))
                QVERIFY(QFile::rename(away, folder));
            if (inodeOf(folder) != folderInode)
                QVERIFY(exchange(folder, outside));
            QCOMPARE(inodeOf(folder), folderInode);

            // Outside: every file as it was; at most a download's temporary file more.
            const QMap<QString, QByteArray> outsideAfter = filesIn(outside);
            for (auto it = outsideAfter.cbegin(); it != outsideAfter.cend(); ++it) {
                QVERIFY2(outsideBefore.contains(it.key()) || isDownloadTemporaryName(it.key()),
                    qPrintable(QStringLiteral("round %1: %2 written outside").arg(round).arg(it.key())));
            }
            for (auto it = outsideBefore.cbegin(); it != outsideBefore.cend(); ++it) {
                QCOMPARE(outsideAfter.value(it.key()), it.value());
                QCOMPARE(qint64(FileSystem::getModTime(outside + QLatin1Char('/') + it.key())), outsideMtime);
            }
            // Inside: the edit, at its name or as the copy.
            const QMap<QString, QByteArray> inside = filesIn(folder);
            QVERIFY2(inside.values().contains(edit),
                qPrintable(QStringLiteral("round %1: the edit is lost").arg(round)));
            if (moment != int(Moment::Random)) {
                const SyncFileItemPtr done = run.completedItem(QStringLiteral("d/conf.txt"));
                QVERIFY(done);
                QCOMPARE(done->_status, SyncFileItem::Conflict);
                QCOMPARE(inside.value(QStringLiteral("conf.txt")), serverBytes);
                QCOMPARE(inside.size(), 2);
            }
        }
    }

    // The case-clash copy of a download whose folder was exchanged, after its resolution, with a
    // folder outside holding a file of the temporary file's name: the download becomes the copy
    // in the folder resolved, and the outside file keeps its name.
    void caseClashCopyInAnExchangedFolder()
    {
        PropagationFixture run;
        QVERIFY(run.makeDirectory(QStringLiteral("d")));
        const QString folder = run.localFile(QStringLiteral("d"));
        const QString outside = run.localPath().chopped(1) + QStringLiteral("-outside");
        const auto removeOutside = qScopeGuard([&outside] { QDir(outside).removeRecursively(); });
        QVERIFY(QDir().mkpath(outside));
        const QString temporaryName = QStringLiteral(".conf.txt.~1234");
        QVERIFY(writeFile(outside + QLatin1Char('/') + temporaryName, outsideBytes));
        QVERIFY(writeFile(outside + QStringLiteral("/conf.txt"), outsideBytes));
        const QMap<QString, QByteArray> outsideBefore = filesIn(outside);
        QVERIFY(run.writeFile(QStringLiteral("d/conf.txt"), edit));
        QVERIFY(run.writeFile(QStringLiteral("d/") + temporaryName, serverBytes));
        struct stat temporary;
        QVERIFY(::lstat(QFile::encodeName(folder + QLatin1Char('/') + temporaryName).constData(), &temporary)
            == 0);
        auto item = PropagationFixture::item(QStringLiteral("d/conf.txt"), ItemTypeFile,
            REZOD_INSTRUCTION_CASE_CLASH_CONFLICT, SyncFileItem::Down);

        FileSystem::FolderBelow held;
        QVERIFY(held.open(run.localPath(), "d"));
        QVERIFY(exchange(folder, outside));
        const auto error = run.propagator().createCaseClashConflict(
            item, run.localFile(QStringLiteral("d/") + temporaryName), &held, &temporary);
        QVERIFY(exchange(folder, outside));

        QVERIFY2(!error, qPrintable(error ? *error : QString()));
        QCOMPARE(filesIn(outside), outsideBefore);
        const QMap<QString, QByteArray> inside = filesIn(folder);
        QCOMPARE(inside.size(), 2);
        QCOMPARE(inside.value(QStringLiteral("conf.txt")), edit);
        QVERIFY(inside.values().contains(serverBytes));
    }

    // A file judged removable and changed by a person meanwhile stays, with its new bytes: in the
    // removal's judge, in a removal to the trash, after discovery and before the trash takes it,
    // and at a dehydration. The person saves a new file at the name, rewrites the file in place,
    // or puts a folder there.
    void fileChangedAfterTheLookStays_data()
    {
        QTest::addColumn<QString>("act");
        QTest::addColumn<QString>("change");
        for (const char *change : {"saved anew", "rewritten in place"}) {
            for (const char *act :
                {"removal, in the judge", "trash, in the judge", "trash job", "dehydration"})
                QTest::newRow(
                    qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(act), QLatin1String(change))))
                    << QString::fromLatin1(act) << QString::fromLatin1(change);
        }
        QTest::newRow("trash job, a folder put at its name") << "trash job"
                                                             << "folder";
    }

    void fileChangedAfterTheLookStays()
    {
        QFETCH(QString, act);
        QFETCH(QString, change);
        TemporaryTrash trash;
        QVERIFY(trash.isValid());
        PropagationFixture run;
        QVERIFY(run.makeDirectory(QStringLiteral("d")));
        const QString file = run.localFile(QStringLiteral("d/r.txt"));
        const QByteArray syncedBytes("synced bytes");
        QVERIFY(writeFile(file, syncedBytes) && setTime(file, localMtime));
        QVERIFY(run.recordLocal(QStringLiteral("d/r.txt")));
        const ino_t synced = inodeOf(file);
        const QString root = run.localPath();
        const QByteArray relative("d/r.txt");
        const auto changeIt = [&] {
            if (change == QLatin1String("saved anew"))
                return saveAnew(file, savedAnew);
            if (change == QLatin1String("rewritten in place")) {
                QFile inPlace(file);
                return inPlace.open(QIODevice::WriteOnly | QIODevice::Truncate)
                    && inPlace.write(savedAnew) == savedAnew.size();
            }
            return QFile::remove(file) && QDir().mkpath(file)
                && writeFile(file + QStringLiteral("/inner.txt"), savedAnew);
        };
        // The judge takes the synced file only, as the journal knows it; the person changes it at
        // the judge's first look.
        bool changed = false;
        const auto judge = [&](const struct stat &info) {
            if (!changed) {
                changed = changeIt();
                return true;
            }
            return S_ISREG(info.st_mode) && info.st_ino == synced && info.st_size == syncedBytes.size()
                && info.st_mtime == localMtime;
        };
        bool gone = true;
        if (act == QLatin1String("removal, in the judge")) {
            FileSystem::RemovalHooks hooks;
            hooks.mayRemove = [&judge](const QByteArray &, const struct stat &info) { return judge(info); };
            gone = FileSystem::removeBelow(root, relative, hooks);
        } else if (act == QLatin1String("trash, in the judge")) {
            bool kept = false;
            gone = FileSystem::moveToTrashBelow(root, relative, judge, nullptr, &kept);
            QVERIFY(kept);
        } else if (act == QLatin1String("trash job")) {
            SyncOptions options;
            options._moveFilesToTrash = true;
            run.propagator().setSyncOptions(options);
            QVERIFY(changed = changeIt());
            QVERIFY(run.run({PropagationFixture::item(
                QStringLiteral("d/r.txt"), ItemTypeFile, REZOD_INSTRUCTION_REMOVE, SyncFileItem::Down)}));
            QCOMPARE(run.completedItem(QStringLiteral("d/r.txt"))->_status, SyncFileItem::SoftError);
            gone = false;
        } else {
            auto vfs = startSuffixVfs(root, &run.journal());
            QVERIFY(vfs);
            SyncFileItem item;
            item._file = QStringLiteral("d/r.txt");
            item._renameTarget = QStringLiteral("d/r.txt") + vfs->fileSuffix();
            item._type = ItemTypeVirtualFileDehydration;
            item._modtime = localMtime;
            item._size = syncedBytes.size();
            item._previousSize = item._size;
            item._previousModtime = localMtime;
            // The look found the file unchanged; the person changes it before the act.
            QVERIFY(FileSystem::verifyFileUnchangedBelow(
                root, relative, item._previousSize, item._previousModtime));
            QVERIFY(changed = changeIt());
            gone = bool(vfs->dehydratePlaceholder(item));
            QVERIFY(!QFileInfo::exists(root + item._renameTarget));
        }
        QVERIFY(changed);
        QVERIFY(!gone);
        if (change == QLatin1String("folder"))
            QCOMPARE(readFile(file + QStringLiteral("/inner.txt")), savedAnew);
        else
            QCOMPARE(readFile(file), savedAnew);
        QVERIFY(!QFileInfo::exists(trash.trashedPath(QStringLiteral("r.txt"))));
        // Nothing of the act's own is left beside it.
        QCOMPARE(QDir(run.localFile(QStringLiteral("d")))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("r.txt")});
    }

    // The local part of a move on the server, the source's folder exchanged after discovery with
    // a folder outside holding a file of the name: the outside file is not moved in.
    void localRenameOfAnExchangedSource()
    {
        PropagationFixture run;
        QVERIFY(run.makeDirectory(QStringLiteral("d")));
        QVERIFY(run.makeDirectory(QStringLiteral("e")));
        QVERIFY(run.writeFile(QStringLiteral("d/x.txt"), "synced"));
        QVERIFY(run.recordLocal(QStringLiteral("d/x.txt")));
        const QString folder = run.localFile(QStringLiteral("d"));
        const QString outside = run.localPath().chopped(1) + QStringLiteral("-outside");
        const auto removeOutside = qScopeGuard([&outside] { QDir(outside).removeRecursively(); });
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(writeFile(outside + QStringLiteral("/x.txt"), outsideBytes));
        auto item = PropagationFixture::item(
            QStringLiteral("d/x.txt"), ItemTypeFile, REZOD_INSTRUCTION_RENAME, SyncFileItem::Down);
        item->_originalFile = QStringLiteral("d/x.txt");
        item->_renameTarget = QStringLiteral("e/x.txt");
        item->_inode = quint64(inodeOf(run.localFile(QStringLiteral("d/x.txt"))));
        item->_modtime = localMtime;

        QVERIFY(exchange(folder, outside));
        QVERIFY(run.run({item}));
        QVERIFY(exchange(folder, outside));

        QCOMPARE(readFile(outside + QStringLiteral("/x.txt")), outsideBytes);
        QVERIFY(!QFileInfo::exists(run.localFile(QStringLiteral("e/x.txt"))));
        QCOMPARE(readFile(run.localFile(QStringLiteral("d/x.txt"))), QByteArray("synced"));
        QCOMPARE(run.completedItem(QStringLiteral("d/x.txt"))->_status, SyncFileItem::SoftError);
    }
};

QTEST_GUILESS_MAIN(TestJudgedEntries)
#include "testjudgedentries.moc"
