// Syncs during which another program of the user swaps a folder of the sync folder for a link to a
// folder outside it, at a chosen moment or in a loop: nothing outside is created, removed or given
// another mode or time.
#include "bulkjobitems.h"
#include "capabilitiesbuilder.h"
#include "caseclashfixture.h"
#include "childprocess.h"
#include "discoveryscenario.h"
#include "encrypteddevice.h"
#include "encryptedfolderscene.h"
#include "linkswap.h"
#include "localfiles.h"
#include "propagationfixture.h"
#include "serveraccount.h"
#include "specialentries.h"
#include "suffixvfs.h"
#include "syncrunrecorder.h"
#include "temporarytrash.h"

#include "bulkpropagatordownloadjob.h"
#include "bulkpropagatorjob.h"
#include "davhandler.h"
#include "fileserver.h"
#include "filesystem.h"
#include "propagatedownloadfile.h"
#include "requestjournal.h"
#include "servertree.h"
#include "syncengine.h"
#include "syncjournaldb.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMap>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <QJsonArray>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <iterator>
#include <memory>
#include <random>
#include <thread>

using namespace HVC;
using namespace TestSupport;

namespace {

const QString replacedText = QStringLiteral("was replaced by a link");

// Moves the folder aside, inside the sync folder, and puts a link to target in its place.
bool swapForLink(DiscoveryScenario &scenario, const QString &folder, const QString &target)
{
    const QString path = scenario.localPath(folder);
    return QFile::rename(path, path + QStringLiteral("-kept")) && makeSymlink(target, path);
}

constexpr qint64 outsideMtime = 1500000000;

// A folder outside the sync folder holding files of the names the swapped folder holds, with a
// mode and times of its own.
struct Outside
{
    QTemporaryDir dir;
    QString path;
    bool valid = false;

    explicit Outside(
        const QStringList &files, const QByteArray &content = "outside", qint64 mtime = outsideMtime)
    {
        path = dir.path();
        valid = dir.isValid() && setMode(path, 0755);
        for (const QString &file : files) {
            const QString name = path + QLatin1Char('/') + file;
            valid = valid && writeFile(name, content) && setMode(name, 0644);
            const struct timespec times[2] = {{time_t(mtime), 0}, {time_t(mtime), 0}};
            valid = valid && ::utimensat(AT_FDCWD, QFile::encodeName(name).constData(), times, 0) == 0;
        }
    }
};

// The names d/<stem><i><ending> the bulk rows work on, and their last parts. Each is one more
// chance per try for the swap to land between a job's look and its change.
QStringList bulkNames(const QString &stem, const QString &ending, int count, bool withFolder = true)
{
    QStringList names;
    for (int i = 0; i < count; ++i)
        names.append((withFolder ? QStringLiteral("d/") : QString()) + stem + QString::number(i) + ending);
    return names;
}

// Whether every part of every bulk POST the server received carries content, and no other bytes.
bool everyPostedPartIs(TestServer::FileServer &server, const QByteArray &content)
{
    for (const TestServer::JournalEntry &post : server.journal().matching("POST", "^/remote.php/dav/bulk$")) {
        if (post.body.count("X-File-Path: ") != post.body.count(QByteArray("\r\n\r\n" + content + "\r\n--")))
            return false;
    }
    return true;
}

// Serves every GET whole, as a server or a proxy that drops the Range header does.
class RangeIgnoringHandler : public TestServer::RequestHandler
{
public:
    bool handle(const TestServer::HttpRequest &request, TestServer::HttpResponse &response,
        TestServer::FileServer &server) override
    {
        if (request.method != "GET" || !request.headers.contains("Range"))
            return false;
        TestServer::HttpRequest whole = request;
        whole.headers.remove("Range");
        return _dav.handle(whole, response, server);
    }

private:
    TestServer::DavHandler _dav;
};

// Records in the journal a download that stopped after its first bytes in folder: the server's
// file name, the partial temporary file beside it and the ETag to resume from.
bool leavePartialDownload(DiscoveryScenario &scenario, const QString &folder, const QString &name,
    const QByteArray &content, const QString &tmpName)
{
    TestServer::ServerNode *node = scenario.writeServer((folder + QLatin1Char('/') + name).toUtf8(), content);
    if (!node || !scenario.writeLocal(folder + QLatin1Char('/') + tmpName, content.left(content.size() / 4)))
        return false;
    SyncJournalDb::DownloadInfo info;
    info.tmpfile = folder + QLatin1Char('/') + tmpName;
    info.etag = node->etag;
    info.valid = true;
    scenario.journal().setDownloadInfo(folder + QLatin1Char('/') + name, info);
    return true;
}

// The names of the entries in folder whose names start with prefix.
QStringList namesStartingWith(const QString &folder, const QString &prefix)
{
    return QDir(folder).entryList(
        {prefix + QLatin1Char('*')}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

// Puts back a folder swapFolderForLink swapped.
bool swapBack(const QString &folder)
{
    return QFile::remove(folder) && QFile::rename(folder + QStringLiteral("-kept"), folder);
}

// Whether an error text of the run speaks of a replaced folder.
bool toldReplaced(const QStringList &errors)
{
    for (const QString &error : errors) {
        if (error.contains(replacedText))
            return true;
    }
    return false;
}

// Exchanges a folder with a link (on the folder's file system, outside the sync folder) over and
// over from a thread of its own, pausing now and then for up to 300 µs so that windows of any
// width are hit. stop() ends it with the folder back in its place.
class FolderExchanger
{
public:
    FolderExchanger(const QString &folder, const QString &link, unsigned seed)
        : _folder(QFile::encodeName(folder))
        , _link(QFile::encodeName(link))
    {
        _thread = std::thread([this, seed] {
            std::minstd_rand random(seed + 1);
            while (!_stop.load()) {
                if (exchange())
                    _exchanged.fetch_add(1);
                if (random() % 4 != 0)
                    continue;
                const auto until =
                    std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 300);
                while (std::chrono::steady_clock::now() < until && !_stop.load()) {
                }
            }
        });
    }
    ~FolderExchanger() { stop(); }
    FolderExchanger(const FolderExchanger &) = delete;
    FolderExchanger &operator=(const FolderExchanger &) = delete;

    [[nodiscard]] int exchanged() const { return _exchanged.load(); }

    // False when the folder could not be put back.
    bool stop()
    {
        if (_thread.joinable()) {
            _stop.store(true);
            _thread.join();
        }
        struct stat info;
        return ::lstat(_folder.constData(), &info) == 0 && (!S_ISLNK(info.st_mode) || exchange());
    }

private:
    bool exchange() const
    {
        return ::renameat2(AT_FDCWD, _folder.constData(), AT_FDCWD, _link.constData(), RENAME_EXCHANGE) == 0;
    }

    QByteArray _folder;
    QByteArray _link;
    std::atomic<bool> _stop{false};
    std::atomic<int> _exchanged{0};
    std::thread _thread;
};

// The transfers the racing rows of encrypted folders and resumed downloads run.
enum class Transfer {
    EncryptedDownload,
    EncryptedUpload,
    ResumedDownload,
};

// The ways one file goes up.
enum class UploadWay {
    SinglePut,
    OldChunks, // one PUT per chunk under "-chunking-" names
    Chunks,    // the upload folder, assembled by a MOVE
    Bulk,
    // Chunks resumed by a second run after a run whose third chunk the server refused.
    ResumedChunks,
};

// The file system an upload's item names for its file.
enum class ItemFileSystem {
    AsDiscovered,
    Another, // the same inode number on another file system
    Unknown, // an inode without its file system, as the journal keeps them
};

// The upload rows' file: four chunks of one byte each, and its twin of another file system.
constexpr qint64 uploadChunk = 1000;
const QByteArray mineContent(4 * uploadChunk, 'm');
const QByteArray twinContent(4 * uploadChunk, 'o');
// A run of the twin's bytes: no request body of the upload may hold it.
const QByteArray twinBytes(16, 'o');

QString wayName(UploadWay way)
{
    switch (way) {
    case UploadWay::SinglePut:
        return QStringLiteral("single PUT");
    case UploadWay::OldChunks:
        return QStringLiteral("old-style chunks");
    case UploadWay::Chunks:
        return QStringLiteral("chunks");
    case UploadWay::Bulk:
        return QStringLiteral("bulk");
    case UploadWay::ResumedChunks:
        return QStringLiteral("resumed chunks");
    }
    return QString();
}

// The server's chunking and the run's chunk size that make the upload go the way given.
void prepareUpload(ServerAccount &server, PropagationFixture &run, UploadWay way)
{
    CapabilitiesBuilder caps;
    const bool uploadFolder = way == UploadWay::Chunks || way == UploadWay::ResumedChunks;
    caps.set(QStringLiteral("dav/chunking"), uploadFolder ? QStringLiteral("1.0") : QString());
    caps.set(QStringLiteral("checksums/supportedTypes"), QJsonArray{QStringLiteral("SHA1")});
    caps.set(QStringLiteral("checksums/preferredUploadType"), QStringLiteral("SHA1"));
    server.account()->setCapabilities(caps.map());
    SyncOptions options;
    options._initialChunkSize = way == UploadWay::SinglePut ? 100 * uploadChunk : uploadChunk;
    options._targetChunkUploadDuration = std::chrono::milliseconds(0);
    options.setMinChunkSize(1);
    options.verifyChunkSizes();
    run.propagator().setSyncOptions(options);
    server.server().tree(QStringLiteral("alice")).mkpath("d");
}

// A new local file old enough to go up, its item knowing the file by inode and device as
// discovery does.
SyncFileItemPtr knownUploadItem(PropagationFixture &run, const QString &file, const QByteArray &content)
{
    SyncFileItemPtr item = bulkUploadItem(run, file, content, DiscoveryScenario::defaultMtime);
    struct stat info;
    if (::stat(QFile::encodeName(run.localFile(file)).constData(), &info) == 0) {
        item->_inode = quint64(info.st_ino);
        item->_device = quint64(info.st_dev);
    }
    return item;
}

// Uploads item the way given; false when the job or run did not end.
bool uploadOnce(PropagationFixture &run, UploadWay way, const SyncFileItemPtr &item)
{
    if (way == UploadWay::Bulk) {
        BulkPropagatorJob job(&run.propagator(), {item});
        return runBulkJob(job);
    }
    // Waits for this run's end, where a second run of the fixture would take the first one's.
    QSignalSpy finished(&run.propagator(), &HalvanePropagator::finished);
    run.propagator().start({item});
    return finished.count() > 0 || finished.wait(60000);
}

// The request of server's journal that carries bytes of the twin, empty when none does.
QString requestWithTwinBytes(TestServer::FileServer &server)
{
    for (const TestServer::JournalEntry &request : server.journal().matching(QByteArray())) {
        if (request.body.contains(twinBytes))
            return QString::fromUtf8(request.method + ' ' + request.path);
    }
    return QString();
}

// Makes a file of content in folder, on a file system that numbers its inodes in sequence, under
// name with the inode number wanted; empty when the numbers went past it.
QString fileOfInode(const QString &folder, const QString &name, quint64 wanted, const QByteArray &content)
{
    for (quint64 attempt = 0; attempt <= wanted; ++attempt) {
        const QString candidate = folder + QStringLiteral("/candidate");
        struct stat info;
        if (!writeFile(candidate, content) || ::stat(QFile::encodeName(candidate).constData(), &info) != 0)
            return QString();
        if (quint64(info.st_ino) == wanted) {
            const QString path = folder + QLatin1Char('/') + name;
            return QFile::rename(candidate, path) ? path : QString();
        }
        QFile::remove(candidate);
        if (quint64(info.st_ino) > wanted)
            return QString();
    }
    return QString();
}

} // namespace

class TestLinkSwaps : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { PropagateDownloadFile::setBeforeTemporaryFileHookForTesting(nullptr); }

    // A download into a read-only folder whose folder is swapped for a link when the GET reaches
    // the server, or between the job's check for a replaced folder and the open of its temporary
    // file: the outside folder keeps its mode, no temporary file lands there, the download fails
    // as for a replaced folder, and the folder itself gets its read-only mode back.
    void readOnlyFolderDownloadSwapped_data()
    {
        QTest::addColumn<bool>("atTheGet");
        QTest::newRow("at the GET") << true;
        QTest::newRow("between the check and the temporary file") << false;
    }

    void readOnlyFolderDownloadSwapped()
    {
        QFETCH(bool, atTheGet);
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("RO/old.txt")}));
        scenario.tree().find("RO")->permissions = "RGDNV";
        QVERIFY(scenario.writeServer("RO/new.txt", "the server's bytes"));
        QVERIFY(setMode(scenario.localPath(QStringLiteral("RO")), 0555));
        Outside outside({QStringLiteral("old.txt")});
        QVERIFY(outside.valid);
        const QStringList outsideBefore = stateBelow(outside.path);

        bool swapped = false;
        const auto swap = [&] {
            if (!swapped)
                swapped = swapForLink(scenario, QStringLiteral("RO"), outside.path);
        };
        if (atTheGet) {
            connect(&scenario.server(), &TestServer::FileServer::requestReceived, this, [&](quint64) {
                const TestServer::JournalEntry request = scenario.server().journal().last();
                if (request.method == "GET" && request.path.endsWith("/RO/new.txt"))
                    swap();
            });
        } else {
            PropagateDownloadFile::setBeforeTemporaryFileHookForTesting(swap);
        }
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);
        recorder.run();
        QVERIFY(swapped);
        QCOMPARE(stateBelow(outside.path), outsideBefore);
        const SyncFileItemPtr item = recorder.completedItem(QStringLiteral("RO/new.txt"));
        QVERIFY(item);
        QVERIFY2(item->hasErrorStatus() && item->_errorString.contains(replacedText),
            qPrintable(item->_errorString));
        QCOMPARE(modeOf(scenario.localPath(QStringLiteral("RO-kept"))), 0555);
    }

    // A folder moved out of the sync folder while a download's body comes: the body went into
    // the temporary file the folder took along, but the finalisation resolves the folder anew,
    // finds it gone and moves nothing into place there, nor changes the folder's other files.
    void folderMovedOutWhileTheBodyComes()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("D/old.txt")}));
        QVERIFY(scenario.writeServer("D/new.txt", "the server's bytes"));
        Outside outside({});
        QVERIFY(outside.valid);
        const QString moved = outside.path + QStringLiteral("/D");
        const auto oldFileState = [](const QString &folder) {
            return stateBelow(folder).filter(QRegularExpression(QStringLiteral("^old\\.txt ")));
        };
        const QStringList oldBefore = oldFileState(scenario.localPath(QStringLiteral("D")));
        QCOMPARE(oldBefore.size(), 1);

        bool movedOut = false;
        connect(&scenario.server(), &TestServer::FileServer::requestReceived, this, [&](quint64) {
            const TestServer::JournalEntry request = scenario.server().journal().last();
            if (!movedOut && request.method == "GET" && request.path.endsWith("/D/new.txt"))
                movedOut = QFile::rename(scenario.localPath(QStringLiteral("D")), moved);
        });
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);
        recorder.run();
        QVERIFY(movedOut);
        QVERIFY(!QFileInfo::exists(moved + QStringLiteral("/new.txt")));
        QCOMPARE(oldFileState(moved), oldBefore);
        const SyncFileItemPtr item = recorder.completedItem(QStringLiteral("D/new.txt"));
        QVERIFY(item);
        QVERIFY(item->hasErrorStatus());
    }

    // A file whose time and write bit change on the server, its ETag kept, in a folder swapped for
    // a link once the folder was listed locally and while its server listing is on its way: the
    // outside file of the name keeps its mode and time.
    void metadataChangeSwappedWhileListed()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("M/secret.txt")}));
        TestServer::ServerNode *file = scenario.tree().find("M/secret.txt");
        file->mtime = DiscoveryScenario::defaultMtime + 1000;
        file->permissions = "RGDNV";
        scenario.tree().touch(scenario.tree().find("M"));
        Outside outside({QStringLiteral("secret.txt")});
        QVERIFY(outside.valid);
        const QStringList outsideBefore = stateBelow(outside.path);

        bool swapped = false;
        connect(&scenario.server(), &TestServer::FileServer::requestReceived, this, [&](quint64) {
            const TestServer::JournalEntry request = scenario.server().journal().last();
            if (swapped || request.method != "PROPFIND" || !QByteArray(request.path + '/').endsWith("/M/"))
                return;
            // The folder's local listing runs on the pool, started with the server's: done first.
            QThreadPool::globalInstance()->waitForDone();
            swapped = swapForLink(scenario, QStringLiteral("M"), outside.path);
        });
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);
        recorder.run();
        QVERIFY(swapped);
        QVERIFY(recorder.events.contains(QStringLiteral("itemDiscovered M/secret.txt")));
        QCOMPARE(stateBelow(outside.path), outsideBefore);
    }

    // A mail file edited locally (same size, new time) in a folder swapped, once listed, for a
    // link to a folder holding the synced bytes, or the file itself for another one holding them,
    // for a FIFO or for a device: the bytes of what stands there now say nothing of the listed
    // file, so the edit is not taken for an unchanged file, and a FIFO is never waited for. The
    // journal keeps the old time, and once the user's file is back the edit goes up.
    void editedMailSwappedWhileListedStaysAnEdit_data()
    {
        QTest::addColumn<QString>("swap");
        QTest::newRow("folder swapped for a link") << QStringLiteral("folder");
        QTest::newRow("file swapped for another file") << QStringLiteral("file");
        QTest::newRow("file swapped for a FIFO") << QStringLiteral("FIFO");
        QTest::newRow("file swapped for a device") << QStringLiteral("device");
    }

    void editedMailSwappedWhileListedStaysAnEdit()
    {
        QFETCH(QString, swap);
        const bool folderSwap = swap == QLatin1String("folder");
        const bool special = swap == QLatin1String("FIFO") || swap == QLatin1String("device");
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        if (swap == QLatin1String("device") && !canMakeDevices(scenario.localPath(QString())))
            QSKIP("This machine does not let the test make a device");
        QVERIFY(scenario.baseline({QStringLiteral("M/mail.eml")}));
        const QByteArray original = readFile(scenario.localPath(QStringLiteral("M/mail.eml")));
        SyncJournalFileRecord synced;
        QVERIFY(scenario.journal().getFileRecord(QByteArrayLiteral("M/mail.eml"), &synced));
        // Synced with the checksum of its bytes, as an upload records it.
        synced._checksumHeader =
            "SHA1:" + QCryptographicHash::hash(original, QCryptographicHash::Sha1).toHex();
        QVERIFY(scenario.journal().setFileRecord(synced));
        QByteArray edited = original;
        edited[0] = edited.at(0) == 'X' ? 'Y' : 'X';
        const qint64 editedMtime = DiscoveryScenario::defaultMtime + 500;
        QVERIFY(scenario.writeLocal(QStringLiteral("M/mail.eml"), edited, editedMtime));
        scenario.tree().touch(scenario.tree().find("M"));
        Outside outside({QStringLiteral("mail.eml")}, original, DiscoveryScenario::defaultMtime);
        QVERIFY(outside.valid);
        const QStringList outsideBefore = stateBelow(outside.path);

        const QString file = scenario.localPath(QStringLiteral("M/mail.eml"));
        const QString kept = scenario.localPath(QStringLiteral("mail.eml-kept"));
        bool swapped = false;
        connect(&scenario.server(), &TestServer::FileServer::requestReceived, this, [&](quint64) {
            const TestServer::JournalEntry request = scenario.server().journal().last();
            if (swapped || request.method != "PROPFIND" || !QByteArray(request.path + '/').endsWith("/M/"))
                return;
            // The folder's local listing runs on the pool, started with the server's: done first.
            QThreadPool::globalInstance()->waitForDone();
            if (folderSwap)
                swapped = swapForLink(scenario, QStringLiteral("M"), outside.path);
            else if (special)
                swapped = QFile::rename(file, kept)
                    && makeEntry(swap == QLatin1String("FIFO") ? EntryKind::Fifo : EntryKind::Device, file);
            else
                swapped = QFile::rename(file, kept)
                    && QFile::copy(outside.path + QStringLiteral("/mail.eml"), file)
                    && scenario.setLocalMtime(QStringLiteral("M/mail.eml"), editedMtime);
        });
        {
            const FifoGuard guard({file});
            auto engine = scenario.makeEngine();
            SyncRunRecorder recorder(*engine);
            recorder.run();
            QVERIFY2(!guard.waited(), "the run waited for a writer of the FIFO put in place of the file");
        }
        QVERIFY(swapped);
        SyncJournalFileRecord after;
        QVERIFY(scenario.journal().getFileRecord(QByteArrayLiteral("M/mail.eml"), &after));
        QCOMPARE(after._modtime, synced._modtime);
        QCOMPARE(stateBelow(outside.path), outsideBefore);

        // The user's file back: the edit is found and sent.
        if (folderSwap) {
            QVERIFY(QFile::remove(scenario.localPath(QStringLiteral("M"))));
            QVERIFY(QFile::rename(
                scenario.localPath(QStringLiteral("M-kept")), scenario.localPath(QStringLiteral("M"))));
        } else {
            QVERIFY(QFile::remove(file));
            QVERIFY(QFile::rename(kept, file));
        }
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);
        recorder.run();
        QCOMPARE(scenario.tree().find("M/mail.eml")->content, edited);
        QVERIFY(scenario.journal().getFileRecord(QByteArrayLiteral("M/mail.eml"), &after));
        QCOMPARE(after._modtime, editedMtime);
    }

    // A shortcut that takes the local file as already right (the server's new version holds its
    // bytes, or only its time and write bit changed there) acts on the file discovery saw alone.
    // Replaced after the listing by a hard link to a file outside with the same bytes, the
    // outside file keeps its mode and time and the journal never records its inode; the file
    // itself, left in place, still takes the shortcut.
    void shortcutsTakeOnlyTheFileDiscoverySaw_data()
    {
        QTest::addColumn<bool>("metadataOnly");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("server's bytes already here, file replaced by a hard link") << false << true;
        QTest::newRow("server's bytes already here, the same file") << false << false;
        QTest::newRow("time and write bit only, file replaced by a hard link") << true << true;
        QTest::newRow("time and write bit only, the same file") << true << false;
    }

    void shortcutsTakeOnlyTheFileDiscoverySaw()
    {
        QFETCH(bool, metadataOnly);
        QFETCH(bool, replaced);
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        CapabilitiesBuilder caps;
        caps.set(QStringLiteral("checksums/supportedTypes"), QJsonArray{QStringLiteral("SHA1")});
        caps.set(QStringLiteral("checksums/preferredUploadType"), QStringLiteral("SHA1"));
        scenario.account()->setCapabilities(caps.map());
        QVERIFY(scenario.baseline({QStringLiteral("R/f.txt")}));
        const QString file = scenario.localPath(QStringLiteral("R/f.txt"));
        QVERIFY(setMode(file, 0644));
        const QByteArray content = readFile(file);
        struct stat original;
        QVERIFY(::lstat(QFile::encodeName(file).constData(), &original) == 0);
        const qint64 serverMtime = DiscoveryScenario::defaultMtime + (metadataOnly ? 1000 : 0);
        TestServer::ServerNode *node = metadataOnly ? scenario.tree().find("R/f.txt")
                                                    : scenario.writeServer("R/f.txt", content, serverMtime);
        QVERIFY(node);
        node->mtime = serverMtime;
        node->permissions = "RGDNV";
        scenario.tree().touch(scenario.tree().find("R"));
        Outside outside({QStringLiteral("f.txt")}, content);
        QVERIFY(outside.valid);
        const QString outsideFile = outside.path + QStringLiteral("/f.txt");
        struct stat outsideBefore;
        QVERIFY(::lstat(QFile::encodeName(outsideFile).constData(), &outsideBefore) == 0);

        bool swapped = false;
        if (replaced) {
            connect(&scenario.server(), &TestServer::FileServer::requestReceived, this, [&](quint64) {
                const TestServer::JournalEntry request = scenario.server().journal().last();
                if (swapped || request.method != "PROPFIND"
                    || !QByteArray(request.path + '/').endsWith("/R/"))
                    return;
                // The folder's local listing runs on the pool, started with the server's: done first.
                QThreadPool::globalInstance()->waitForDone();
                const QByteArray linked = QFile::encodeName(file + QStringLiteral(".linked"));
                swapped = ::link(QFile::encodeName(outsideFile).constData(), linked.constData()) == 0
                    && ::rename(linked.constData(), QFile::encodeName(file).constData()) == 0;
            });
        }
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);
        recorder.run();
        QCOMPARE(swapped, replaced);
        SyncJournalFileRecord after;
        QVERIFY(scenario.journal().getFileRecord(QByteArrayLiteral("R/f.txt"), &after));
        struct stat outsideAfter;
        QVERIFY(::lstat(QFile::encodeName(outsideFile).constData(), &outsideAfter) == 0);
        if (replaced) {
            QCOMPARE(outsideAfter.st_mode, outsideBefore.st_mode);
            QCOMPARE(outsideAfter.st_mtime, outsideBefore.st_mtime);
            QVERIFY(after._inode != quint64(outsideBefore.st_ino));
        } else {
            // Taken as it is, never replaced by a download: the same inode, given the server's
            // write bit and time.
            struct stat now;
            QVERIFY(::lstat(QFile::encodeName(file).constData(), &now) == 0);
            QCOMPARE(now.st_ino, original.st_ino);
            QCOMPARE(int(now.st_mode & 0777), 0444);
            QCOMPARE(qint64(now.st_mtime), serverMtime);
            QCOMPARE(after._inode, quint64(original.st_ino));
            QCOMPARE(outsideAfter.st_mode, outsideBefore.st_mode);
        }
    }

    // A conflict whose local file holds the server's bytes takes the file as it is: it gets the
    // server's time, write bit and record without a download. Replaced by a hard link to a file
    // outside with the same bytes while its checksum is computed, that file gets none of them.
    void conflictShortcutTakesOnlyTheFileItRead_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("file replaced by a hard link while its checksum is computed") << true;
        QTest::newRow("the same file") << false;
    }

    void conflictShortcutTakesOnlyTheFileItRead()
    {
        QFETCH(bool, replaced);
        ServerAccount server;
        QVERIFY(server.isValid());
        PropagationFixture run(server.account());
        QVERIFY(run.makeDirectory(QStringLiteral("d")));
        // Above the size whose checksum is computed inline: it waits for the pool.
        const QByteArray content(200 * 1024, 'c');
        const qint64 serverMtime = DiscoveryScenario::defaultMtime + 1000;
        TestServer::ServerNode *node =
            server.server().tree(QStringLiteral("alice")).putFile("d/f.bin", content, serverMtime);
        QVERIFY(node);
        const QString file = run.localFile(QStringLiteral("d/f.bin"));
        QVERIFY(writeFile(file, content) && setMode(file, 0644)
            && FileSystem::setModTime(file, time_t(DiscoveryScenario::defaultMtime)));
        struct stat original;
        QVERIFY(::lstat(QFile::encodeName(file).constData(), &original) == 0);
        auto item = PropagationFixture::item(
            QStringLiteral("d/f.bin"), ItemTypeFile, REZOD_INSTRUCTION_CONFLICT, SyncFileItem::Down);
        item->_size = item->_previousSize = content.size();
        item->_modtime = serverMtime;
        item->_previousModtime = DiscoveryScenario::defaultMtime;
        item->_etag = node->etag;
        item->_fileId = QByteArray::number(node->fileId);
        item->_checksumHeader = "SHA1:" + QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
        item->_remotePerm = RemotePermissions::fromServerString(QStringLiteral("RGDNV"),
            RemotePermissions::MountedPermissionAlgorithm::KeepServerLetters, QMap<QString, QString>());
        item->_inode = quint64(original.st_ino);
        item->_device = quint64(original.st_dev);
        Outside outside({QStringLiteral("f.bin")}, content);
        QVERIFY(outside.valid);
        const QString outsideFile = outside.path + QStringLiteral("/f.bin");
        struct stat outsideBefore;
        QVERIFY(::lstat(QFile::encodeName(outsideFile).constData(), &outsideBefore) == 0);

        // Every thread of the pool held, so the checksum waits while the file is replaced.
        QThreadPool *pool = QThreadPool::globalInstance();
        QSemaphore held;
        QSemaphore release;
        // However the function ends, the held threads are let go and have left the semaphores
        // before these go: a thread still waking in acquire() would wait on the stack the next
        // test reuses, and keep the pool busy for every later waitForDone(). Permits left over
        // from the release below are never taken.
        const auto atEnd = qScopeGuard([&] {
            release.release(pool->maxThreadCount());
            pool->waitForDone();
        });
        for (int i = 0; i < pool->maxThreadCount(); ++i) {
            pool->start([&] {
                held.release();
                release.acquire();
            });
        }
        QVERIFY(held.tryAcquire(pool->maxThreadCount(), 10000));
        QSignalSpy finished(&run.propagator(), &HalvanePropagator::finished);
        run.propagator().start({item});
        QTest::qWait(200);
        bool swapped = false;
        if (replaced) {
            const QByteArray linked = QFile::encodeName(file + QStringLiteral(".linked"));
            swapped = ::link(QFile::encodeName(outsideFile).constData(), linked.constData()) == 0
                && ::rename(linked.constData(), QFile::encodeName(file).constData()) == 0;
        }
        release.release(pool->maxThreadCount());
        QVERIFY(finished.count() > 0 || finished.wait(60000));
        QCOMPARE(swapped, replaced);

        struct stat outsideAfter;
        QVERIFY(::lstat(QFile::encodeName(outsideFile).constData(), &outsideAfter) == 0);
        QCOMPARE(outsideAfter.st_mode, outsideBefore.st_mode);
        QCOMPARE(outsideAfter.st_mtime, outsideBefore.st_mtime);
        SyncJournalFileRecord record;
        QVERIFY(run.journal().getFileRecord(QByteArrayLiteral("d/f.bin"), &record));
        QVERIFY(!record.isValid() || record._inode != quint64(outsideBefore.st_ino));
        if (!replaced) {
            struct stat now;
            QVERIFY(::lstat(QFile::encodeName(file).constData(), &now) == 0);
            QCOMPARE(now.st_ino, original.st_ino);
            QCOMPARE(int(now.st_mode & 0777), 0444);
            QCOMPARE(qint64(now.st_mtime), serverMtime);
            QCOMPARE(record._inode, quint64(original.st_ino));
            QCOMPARE(server.server().journal().count("GET"), 0);
        }
    }

    // An upload's file replaced, once its body went up, by a hard link to a file outside of the
    // same size and time: the journal records the file sent, never the outside one's inode, which
    // a later shortcut would take for the synced file.
    void uploadRecordsTheFileItSent_data()
    {
        QTest::addColumn<int>("way");
        for (const UploadWay way : {UploadWay::SinglePut, UploadWay::Chunks, UploadWay::Bulk})
            QTest::newRow(qPrintable(wayName(way))) << int(way);
    }

    void uploadRecordsTheFileItSent()
    {
        QFETCH(int, way);
        ServerAccount server;
        QVERIFY(server.isValid());
        PropagationFixture run(server.account());
        prepareUpload(server, run, UploadWay(way));
        QVERIFY(run.makeDirectory(QStringLiteral("d")));
        const SyncFileItemPtr item = knownUploadItem(run, QStringLiteral("d/f.bin"), mineContent);
        const QString file = run.localFile(QStringLiteral("d/f.bin"));
        const quint64 sent = item->_inode;
        Outside outside({QStringLiteral("f.bin")}, mineContent, DiscoveryScenario::defaultMtime);
        QVERIFY(outside.valid);
        const QString outsideFile = outside.path + QStringLiteral("/f.bin");
        struct stat outsideInfo;
        QVERIFY(::lstat(QFile::encodeName(outsideFile).constData(), &outsideInfo) == 0);

        // The last request that carries the body, or completes it, reaches the server.
        bool swapped = false;
        connect(&server.server(), &TestServer::FileServer::requestReceived, this, [&](quint64) {
            const TestServer::JournalEntry request = server.server().journal().last();
            const bool last = request.method == "POST" || request.method == "MOVE"
                || (request.method == "PUT" && request.path.endsWith("/d/f.bin"));
            if (swapped || !last)
                return;
            const QByteArray linked = QFile::encodeName(file + QStringLiteral(".linked"));
            swapped = ::link(QFile::encodeName(outsideFile).constData(), linked.constData()) == 0
                && ::rename(linked.constData(), QFile::encodeName(file).constData()) == 0;
        });
        QVERIFY(uploadOnce(run, UploadWay(way), item));
        QVERIFY(swapped);
        QCOMPARE(server.server().tree(QStringLiteral("alice")).contentOf("d/f.bin"), mineContent);
        SyncJournalFileRecord record;
        QVERIFY(run.journal().getFileRecord(QByteArrayLiteral("d/f.bin"), &record));
        QVERIFY2(record.isValid(), qPrintable(item->_errorString));
        QCOMPARE(record._inode, sent);
        QVERIFY(record._inode != quint64(outsideInfo.st_ino));
    }

    // The sync folder's root itself swapped for a link to a copy of it outside, once the run
    // opened it and when the server lists a folder: neither the new file goes there nor the
    // outside copy of the file removed on the server is deleted, though it has the synced size and
    // time; each is refused.
    void rootSwappedForALinkMidRunReachesNothingOutside()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("D/gone.txt"), QStringLiteral("D/stay.txt")}));
        const QByteArray goneBytes = readFile(scenario.localPath(QStringLiteral("D/gone.txt")));
        QVERIFY(scenario.writeServer("D/new.txt", "the server's bytes"));
        QVERIFY(scenario.removeServer("D/gone.txt"));
        QTemporaryDir copy;
        const QString outside = copy.filePath(QStringLiteral("root"));
        QVERIFY(makeDir(outside) && makeDir(outside + QStringLiteral("/D")));
        QVERIFY(writeFile(outside + QStringLiteral("/D/gone.txt"), goneBytes));
        const struct timespec times[2] = {
            {time_t(DiscoveryScenario::defaultMtime), 0}, {time_t(DiscoveryScenario::defaultMtime), 0}};
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(outside + QStringLiteral("/D/gone.txt")).constData(),
                    times, 0)
            == 0);
        const QStringList outsideBefore = stateBelow(outside);

        const QString root = QDir::cleanPath(scenario.localRoot());
        bool swapped = false;
        const auto putBack = qScopeGuard([&] {
            if (swapped && QFileInfo(root).isSymLink() && QFile::remove(root))
                QFile::rename(root + QStringLiteral("-kept"), root);
        });
        connect(&scenario.server(), &TestServer::FileServer::requestReceived, this, [&](quint64) {
            const TestServer::JournalEntry request = scenario.server().journal().last();
            if (swapped || request.method != "PROPFIND" || !QByteArray(request.path + '/').endsWith("/D/"))
                return;
            QThreadPool::globalInstance()->waitForDone();
            swapped = QFile::rename(root, root + QStringLiteral("-kept")) && makeSymlink(outside, root);
        });
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);
        recorder.run();
        QVERIFY(swapped);
        QCOMPARE(stateBelow(outside), outsideBefore);
        for (const QString &path : {QStringLiteral("D/new.txt"), QStringLiteral("D/gone.txt")}) {
            // Refused, or never reached: never reported done.
            const SyncFileItemPtr item = recorder.completedItem(path);
            QVERIFY2(
                !item || item->hasErrorStatus(), qPrintable(path + QLatin1Char(' ') + item->_errorString));
        }
    }

    // A folder swapped for a link after its parent was listed and before its own listing: what
    // the link leads to is not taken for the folder's content, so the files the folder holds are
    // not deleted on the server, nor the outside ones taken for local changes.
    void folderSwappedBeforeItsListing()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("L/keep.txt"), QStringLiteral("L/same.txt")}));
        scenario.tree().touch(scenario.tree().find("L"));
        Outside outside({QStringLiteral("same.txt")});
        QVERIFY(outside.valid);
        const QStringList outsideBefore = stateBelow(outside.path);

        bool swapped = false;
        connect(&scenario.server(), &TestServer::FileServer::requestReceived, this, [&](quint64) {
            const TestServer::JournalEntry request = scenario.server().journal().last();
            if (swapped || request.method != "PROPFIND"
                || !(request.path.endsWith("/alice/") || request.path.endsWith("/alice")))
                return;
            // The root's local listing, started with the server's, saw the folder: done first.
            QThreadPool::globalInstance()->waitForDone();
            swapped = swapForLink(scenario, QStringLiteral("L"), outside.path);
        });
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);
        recorder.run();
        QVERIFY(swapped);
        QVERIFY(scenario.tree().find("L/keep.txt"));
        QVERIFY(scenario.server().journal().matching("DELETE").isEmpty());
        QVERIFY(scenario.server().journal().matching("PUT").isEmpty());
        QCOMPARE(stateBelow(outside.path), outsideBefore);
    }

    // A resumed download whose server sends the whole file instead of the asked-for range, its
    // folder swapped for a link when the GET reaches the server: the temporary file is emptied on
    // its handle, never made again by its name where the link leads.
    void resumedDownloadWithRangeIgnoredSwappedAtTheGet()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("R/old.txt")}));
        scenario.server().prependHandler(std::make_unique<RangeIgnoringHandler>());
        const QString tmpName = QStringLiteral(".big.bin.~1234abcd");
        QVERIFY(leavePartialDownload(
            scenario, QStringLiteral("R"), QStringLiteral("big.bin"), deviceContent(40000, 'r'), tmpName));
        Outside outside({});
        QVERIFY(outside.valid);
        const QStringList outsideBefore = stateBelow(outside.path);

        bool swapped = false;
        QByteArray range;
        connect(&scenario.server(), &TestServer::FileServer::requestReceived, this, [&](quint64) {
            const TestServer::JournalEntry request = scenario.server().journal().last();
            if (!swapped && request.method == "GET" && request.path.endsWith("/R/big.bin")) {
                range = request.headers.value("Range");
                swapped = swapForLink(scenario, QStringLiteral("R"), outside.path);
            }
        });
        auto engine = scenario.makeEngine();
        SyncRunRecorder recorder(*engine);
        recorder.run();
        QVERIFY(swapped);
        QCOMPARE(range, QByteArray("bytes=10000-"));
        QCOMPARE(stateBelow(outside.path), outsideBefore);
        const SyncFileItemPtr item = recorder.completedItem(QStringLiteral("R/big.bin"));
        QVERIFY(item);
        QVERIFY2(item->hasErrorStatus() && item->_errorString.contains(replacedText),
            qPrintable(item->_errorString));
    }

    // A second device's download of a new file of an encrypted folder, the folder swapped for a
    // link when the GET reaches the server, the link leading to a folder where another program
    // keeps the ciphertext under its temporary name too: the decrypted bytes go nowhere.
    void encryptedDownloadSwappedAtTheGet()
    {
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        EncryptedDevice &first = scene.first;
        QVERIFY(first.write(QStringLiteral("enc/sub/seed.txt"), "seed"));
        QVERIFY(first.sync());
        EncryptedDevice second(scene.server.server().url());
        QVERIFY2(second.sync(), qPrintable(second.errors().join(QLatin1Char('\n'))));
        QCOMPARE(second.read(QStringLiteral("enc/sub/seed.txt")), QByteArray("seed"));
        QVERIFY(first.write(QStringLiteral("enc/sub/y.bin"), deviceContent(5000, 'y')));
        QVERIFY(first.sync());
        Outside outside({});
        QVERIFY(outside.valid);
        const QString sub = second.path(QStringLiteral("enc/sub"));

        bool swapped = false;
        connect(&scene.server.server(), &TestServer::FileServer::requestReceived, this, [&](quint64) {
            const TestServer::JournalEntry request = scene.server.server().journal().last();
            if (swapped || request.method != "GET" || !request.path.contains("/enc/"))
                return;
            // The ciphertext's file is open already; outside, its name leads to the same file.
            for (const QString &name : namesStartingWith(sub, QStringLiteral(".y.bin.~"))) {
                ::link(QFile::encodeName(sub + QLatin1Char('/') + name).constData(),
                    QFile::encodeName(outside.path + QLatin1Char('/') + name).constData());
            }
            swapped = swapFolderForLink(sub, outside.path);
        });
        QVERIFY(!second.sync());
        QVERIFY(swapped);
        QCOMPARE(namesStartingWith(outside.path, QStringLiteral(".y.bin_dec")), QStringList());
        QVERIFY2(toldReplaced(second.errors()), qPrintable(second.errors().join(QLatin1Char('\n'))));
    }

    // Discovery tells an upload its file by inode and file system, for a new file and a changed
    // one alike.
    void discoveryNamesTheFileSystemOfAnUpload()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("changed.txt")}));
        QVERIFY(scenario.writeLocal(
            QStringLiteral("changed.txt"), "changed here", DiscoveryScenario::defaultMtime + 10));
        QVERIFY(scenario.writeLocal(QStringLiteral("new.txt"), "new here"));
        const DiscoveryScenario::Run run = scenario.discover();
        QVERIFY(run.finished);
        for (const QString &name : {QStringLiteral("changed.txt"), QStringLiteral("new.txt")}) {
            const SyncFileItemPtr item = run.item(name);
            QVERIFY2(item && item->_direction == SyncFileItem::Up, qPrintable(name));
            struct stat info;
            QCOMPARE(::stat(QFile::encodeName(scenario.localPath(name)).constData(), &info), 0);
            QCOMPARE(item->_inode, quint64(info.st_ino));
            QCOMPARE(item->_device, quint64(info.st_dev));
        }
    }

    // An upload whose item names the file's inode on another file system, or without its file
    // system, sends nothing: the file under the name is not proven the one discovery saw. The
    // same item with the file's own file system goes up whole.
    void uploadSendsOnlyTheFileDiscoverySaw_data()
    {
        QTest::addColumn<int>("way");
        QTest::addColumn<int>("fileSystem");
        for (const UploadWay way :
            {UploadWay::SinglePut, UploadWay::OldChunks, UploadWay::Chunks, UploadWay::Bulk}) {
            const QByteArray name = wayName(way).toUtf8();
            QTest::newRow(QByteArray(name + ", as discovered").constData())
                << int(way) << int(ItemFileSystem::AsDiscovered);
            QTest::newRow(QByteArray(name + ", same inode on another file system").constData())
                << int(way) << int(ItemFileSystem::Another);
            QTest::newRow(QByteArray(name + ", file system unknown").constData())
                << int(way) << int(ItemFileSystem::Unknown);
        }
    }

    void uploadSendsOnlyTheFileDiscoverySaw()
    {
        QFETCH(int, way);
        QFETCH(int, fileSystem);
        ServerAccount server;
        QVERIFY(server.isValid());
        PropagationFixture run(server.account());
        prepareUpload(server, run, UploadWay(way));
        QVERIFY(run.makeDirectory(QStringLiteral("d")));
        const SyncFileItemPtr item = knownUploadItem(run, QStringLiteral("d/f.bin"), mineContent);
        QVERIFY(item->_device != 0);
        if (ItemFileSystem(fileSystem) == ItemFileSystem::Another)
            item->_device ^= 0x5a5a;
        else if (ItemFileSystem(fileSystem) == ItemFileSystem::Unknown)
            item->_device = 0;

        QVERIFY(uploadOnce(run, UploadWay(way), item));
        const QByteArray onServer = server.server().tree(QStringLiteral("alice")).contentOf("d/f.bin");
        if (ItemFileSystem(fileSystem) == ItemFileSystem::AsDiscovered) {
            QVERIFY2(item->_status == SyncFileItem::Success, qPrintable(item->_errorString));
            QCOMPARE(onServer, mineContent);
            return;
        }
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QVERIFY2(item->_errorString.contains(QStringLiteral("replaced since it was examined")),
            qPrintable(item->_errorString));
        QCOMPARE(server.server().journal().count("PUT") + server.server().journal().count("POST"), 0);
        QVERIFY(onServer.isEmpty());
    }

    // The sync folder and an outside folder on two file systems of the test's own (tmpfs in a
    // private mount namespace), the outside file given the local file's inode number, size and
    // time, and mounted over the local file's folder before the upload opens the file, or once its
    // first chunk reached the server (a resumed upload: once it lists what the server holds): none
    // of the outside bytes is sent. A single PUT and a bulk upload refuse the file; a chunked
    // upload goes on with the file it opened and sends it whole.
    void uploadNeverReadsATwinMountedInPlace_data()
    {
        QTest::addColumn<int>("way");
        for (const UploadWay way : {UploadWay::SinglePut, UploadWay::OldChunks, UploadWay::Chunks,
                 UploadWay::Bulk, UploadWay::ResumedChunks})
            QTest::newRow(wayName(way).toUtf8().constData()) << int(way);
    }

    void uploadNeverReadsATwinMountedInPlace()
    {
        QFETCH(int, way);
        const char syncFsVariable[] = "TOLVARY_TEST_SYNC_FS";
        const char outsideFsVariable[] = "TOLVARY_TEST_OUTSIDE_FS";
        if (!isChildRun()) {
            const QString unavailable = mountNamespaceUnavailable();
            if (!unavailable.isEmpty())
                QSKIP(qPrintable(unavailable));
            QTemporaryDir base;
            QVERIFY(base.isValid());
            QVERIFY(QDir(base.path()).mkdir(QStringLiteral("sync"))
                && QDir(base.path()).mkdir(QStringLiteral("outside")));
            QProcessEnvironment environment;
            environment.insert(QString::fromLatin1(syncFsVariable), base.filePath(QStringLiteral("sync")));
            environment.insert(
                QString::fromLatin1(outsideFsVariable), base.filePath(QStringLiteral("outside")));
            const ChildRun child =
                runTestFunctionInMountNamespace(QStringLiteral("uploadNeverReadsATwinMountedInPlace:")
                        + QString::fromUtf8(QTest::currentDataTag()),
                    environment, 120000);
            // The child's own failures, which a message of its whole output would bury.
            QVERIFY2(child.passed(), qPrintable(childFailures(child)));
            if (const QString skipped = childSkipReason(child); !skipped.isEmpty())
                QSKIP(qPrintable(skipped));
            return;
        }

        const QByteArray syncFs = qgetenv(syncFsVariable);
        const QByteArray outsideFs = qgetenv(outsideFsVariable);
        QVERIFY(!syncFs.isEmpty() && !outsideFs.isEmpty());
        QVERIFY2(::mount("tmpfs", syncFs.constData(), "tmpfs", 0, "mode=0700") == 0, strerror(errno));
        QVERIFY2(::mount("tmpfs", outsideFs.constData(), "tmpfs", 0, "mode=0700") == 0, strerror(errno));
        // The sync folder, its journal and the server's files on the first file system.
        qputenv("TMPDIR", syncFs);

        ServerAccount server;
        QVERIFY(server.isValid());
        PropagationFixture run(server.account());
        prepareUpload(server, run, UploadWay(way));
        QVERIFY(run.makeDirectory(QStringLiteral("d")));
        SyncFileItemPtr item = knownUploadItem(run, QStringLiteral("d/f.bin"), mineContent);
        if (UploadWay(way) == UploadWay::ResumedChunks) {
            server.server().faults().add(
                TestServer::Fault::onPath(QStringLiteral("^/remote.php/dav/uploads/alice/\\d+/00003$"))
                    .method("PUT")
                    .once()
                    .reply(500));
            QVERIFY(uploadOnce(run, UploadWay::Chunks, item));
            QVERIFY(item->hasErrorStatus());
            QVERIFY(run.journal().getUploadInfo(QStringLiteral("d/f.bin")).valid);
            const SyncFileItemPtr again = PropagationFixture::item(
                QStringLiteral("d/f.bin"), ItemTypeFile, REZOD_INSTRUCTION_NEW, SyncFileItem::Up);
            again->_size = item->_size;
            again->_modtime = item->_modtime;
            again->_inode = item->_inode;
            again->_device = item->_device;
            item = again;
            run.nextRun();
            prepareUpload(server, run, UploadWay::ResumedChunks);
            server.server().journal().clear();
        }
        const QString twinFolder = QString::fromUtf8(outsideFs) + QStringLiteral("/o");
        QVERIFY(QDir().mkdir(twinFolder));
        const QString twin = fileOfInode(twinFolder, QStringLiteral("f.bin"), item->_inode, twinContent);
        if (twin.isEmpty())
            QSKIP("the outside file system numbered its inodes past the local file's");
        QVERIFY(FileSystem::setModTime(twin, time_t(item->_modtime)));
        struct stat twinInfo;
        QCOMPARE(::stat(QFile::encodeName(twin).constData(), &twinInfo), 0);
        QCOMPARE(quint64(twinInfo.st_ino), item->_inode);
        QVERIFY(quint64(twinInfo.st_dev) != item->_device);

        const QByteArray folder = QFile::encodeName(run.localFile(QStringLiteral("d")));
        bool mounted = false;
        const auto mountTwin = [&] {
            if (!mounted)
                mounted = ::mount(QFile::encodeName(twinFolder).constData(), folder.constData(), nullptr,
                              MS_BIND, nullptr)
                    == 0;
        };
        // Unmounted before the sync folder goes, which would otherwise empty the twin's folder.
        const auto unmount = qScopeGuard([&] {
            if (mounted)
                ::umount2(folder.constData(), MNT_DETACH);
        });
        const bool chunked = UploadWay(way) == UploadWay::OldChunks || UploadWay(way) == UploadWay::Chunks
            || UploadWay(way) == UploadWay::ResumedChunks;
        const QByteArray mountAt = UploadWay(way) == UploadWay::ResumedChunks ? "PROPFIND" : "PUT";
        if (chunked) {
            connect(&server.server(), &TestServer::FileServer::requestReceived, this, [&](quint64) {
                if (server.server().journal().last().method == mountAt)
                    mountTwin();
            });
        } else {
            mountTwin();
        }

        QVERIFY(uploadOnce(run, UploadWay(way), item));
        QStringList requests;
        for (const TestServer::JournalEntry &request : server.server().journal().matching(QByteArray()))
            requests.append(QString::fromUtf8(request.method + ' ' + request.path));
        QVERIFY2(
            mounted, qPrintable(item->_errorString + QLatin1Char('\n') + requests.join(QLatin1Char('\n'))));
        const QString leak = requestWithTwinBytes(server.server());
        QVERIFY2(leak.isEmpty(), qPrintable(leak));
        const QByteArray onServer = server.server().tree(QStringLiteral("alice")).contentOf("d/f.bin");
        if (chunked) {
            QVERIFY2(item->_status == SyncFileItem::Success, qPrintable(item->_errorString));
            QCOMPARE(onServer, mineContent);
        } else {
            QCOMPARE(item->_status, SyncFileItem::SoftError);
            QVERIFY2(item->_errorString.contains(QStringLiteral("replaced since it was examined")),
                qPrintable(item->_errorString));
            QVERIFY(onServer.isEmpty());
        }
        QCOMPARE(readFile(twin), twinContent);
    }

    // A second device's upload into an encrypted folder, the folder swapped for a link when the
    // upload asks for the folder's metadata and back when it locks the folder: the outside file of
    // the name is neither encrypted nor sent.
    void encryptedUploadSwappedAtTheMetadata()
    {
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        EncryptedDevice &first = scene.first;
        QVERIFY(first.write(QStringLiteral("enc/sub/seed.txt"), "seed"));
        QVERIFY(first.sync());
        EncryptedDevice second(scene.server.server().url());
        QVERIFY(second.sync());
        QVERIFY(second.write(QStringLiteral("enc/sub/x.txt"), "mine"));
        Outside outside({QStringLiteral("x.txt")}, "OUTSIDE SECRET");
        QVERIFY(outside.valid);
        const QString sub = second.path(QStringLiteral("enc/sub"));

        bool propagating = false;
        bool swapped = false;
        bool back = false;
        connect(&second.client->engine(), &SyncEngine::aboutToPropagate, this,
            [&](SyncFileItemVector &) { propagating = true; });
        connect(&scene.server.server(), &TestServer::FileServer::requestReceived, this, [&](quint64) {
            const TestServer::JournalEntry request = scene.server.server().journal().last();
            if (propagating && !swapped && request.method == "GET" && request.path.contains("/meta-data/"))
                swapped = swapFolderForLink(sub, outside.path);
            else if (swapped && !back && request.method == "POST" && request.path.contains("/lock/"))
                back = swapBack(sub);
        });
        second.sync();
        QVERIFY(swapped);
        if (!back)
            QVERIFY(swapBack(sub));
        QVERIFY(first.sync());
        QVERIFY(first.read(QStringLiteral("enc/sub/x.txt")) != "OUTSIDE SECRET");
        QVERIFY2(toldReplaced(second.errors()), qPrintable(second.errors().join(QLatin1Char('\n'))));
    }

    // A deletion from the server that goes to the trash, where the user's data folder lies in
    // the sync folder (a synced home) and its path reaches it through a link outside it (a home
    // reached through a link): a folder on its way swapped for a link takes neither the file nor
    // its trash record outside, and the file stays.
    void trashOfAHomeReachedThroughALink()
    {
        TestSupport::TemporaryTrash trash;
        QVERIFY(trash.isValid());
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("gone.txt")}));
        QVERIFY(scenario.removeServer("gone.txt"));
        Outside outside({});
        QVERIFY(outside.valid);
        QVERIFY(makeDir(scenario.localPath(QStringLiteral("home"))));
        QVERIFY(makeSymlink(outside.path, scenario.localPath(QStringLiteral("home/.local"))));
        QTemporaryDir elsewhere;
        const QString linkedHome = elsewhere.filePath(QStringLiteral("home"));
        QVERIFY(makeSymlink(scenario.localPath(QStringLiteral("home")), linkedHome));
        qputenv("XDG_DATA_HOME", QFile::encodeName(linkedHome + QStringLiteral("/.local/share")));
        const QStringList outsideBefore = stateBelow(outside.path);

        SyncOptions options;
        options._moveFilesToTrash = true;
        auto engine = scenario.makeEngine(options);
        SyncRunRecorder recorder(*engine);
        recorder.run();
        QCOMPARE(stateBelow(outside.path), outsideBefore);
        QVERIFY(entryExists(scenario.localPath(QStringLiteral("gone.txt"))));
        const SyncFileItemPtr item = recorder.completedItem(QStringLiteral("gone.txt"));
        QVERIFY(item);
        QVERIFY(item->hasErrorStatus());
    }

    // An upload into an encrypted folder whose item names its file's inode on another file system
    // or without its file system encrypts and sends nothing; with the file's own file system it
    // goes up.
    void encryptedUploadSendsOnlyTheFileDiscoverySaw_data()
    {
        QTest::addColumn<int>("fileSystem");
        QTest::newRow("as discovered") << int(ItemFileSystem::AsDiscovered);
        QTest::newRow("same inode on another file system") << int(ItemFileSystem::Another);
        QTest::newRow("file system unknown") << int(ItemFileSystem::Unknown);
    }

    void encryptedUploadSendsOnlyTheFileDiscoverySaw()
    {
        QFETCH(int, fileSystem);
        EncryptedFolderScene scene;
        QVERIFY(scene.isValid());
        EncryptedDevice &first = scene.first;
        QVERIFY(first.write(QStringLiteral("enc/sub/seed.txt"), "seed"));
        QVERIFY(first.sync());
        EncryptedDevice second(scene.server.server().url());
        QVERIFY(second.sync());
        QVERIFY(second.write(QStringLiteral("enc/sub/x.txt"), "mine"));
        bool named = false;
        connect(
            &second.client->engine(), &SyncEngine::aboutToPropagate, this, [&](SyncFileItemVector &items) {
                for (const SyncFileItemPtr &item : items) {
                    if (!item->_file.endsWith(QStringLiteral("x.txt"))
                        || item->_direction != SyncFileItem::Up)
                        continue;
                    named = item->_device != 0;
                    if (ItemFileSystem(fileSystem) == ItemFileSystem::Another)
                        item->_device ^= 0x5a5a;
                    else if (ItemFileSystem(fileSystem) == ItemFileSystem::Unknown)
                        item->_device = 0;
                }
            });
        const bool synced = second.sync();
        QVERIFY(named);
        QVERIFY(first.sync());
        if (ItemFileSystem(fileSystem) == ItemFileSystem::AsDiscovered) {
            QVERIFY2(synced, qPrintable(second.errors().join(QLatin1Char('\n'))));
            QCOMPARE(first.read(QStringLiteral("enc/sub/x.txt")), QByteArray("mine"));
            return;
        }
        QVERIFY(!synced);
        QCOMPARE(first.read(QStringLiteral("enc/sub/x.txt")), QByteArray("<missing>"));
        const QString errors = second.errors().join(QLatin1Char('\n'));
        QVERIFY2(errors.contains(QStringLiteral("replaced since it was examined")), qPrintable(errors));
    }

    // Encrypted downloads and uploads of a second device, and resumed downloads whose server
    // ignores the Range header, while a thread exchanges the folder they work in with a link to an
    // outside folder and back: over every try nothing outside is created or changed, and no outside
    // content reaches the server.
    void racingSwapsInEncryptedAndResumedTransfers_data()
    {
        QTest::addColumn<int>("transfer");
        QTest::newRow("encrypted download") << int(Transfer::EncryptedDownload);
        QTest::newRow("encrypted upload") << int(Transfer::EncryptedUpload);
        QTest::newRow("resumed download, range ignored") << int(Transfer::ResumedDownload);
    }

    void racingSwapsInEncryptedAndResumedTransfers()
    {
        QFETCH(int, transfer);
        const auto kind = Transfer(transfer);
        constexpr int maxTries = 16;
        const QByteArray outsideContent = "OUTSIDE SECRET";
        QLoggingCategory::setFilterRules(
            QStringLiteral("brevora.*.info=false\nbrevora.*.warning=false\nbrevora.*.critical=false"));
        const auto logAgain = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        const auto fileName = [kind](int n) {
            return kind == Transfer::EncryptedUpload ? QStringLiteral("x%1.txt").arg(n)
                                                     : QStringLiteral("y%1.bin").arg(n);
        };
        const auto content = [](int n) { return deviceContent(3000 + 700 * n, char('a' + n)); };

        // Outside, files of the names the transfers work on, and the temporary names of the
        // resumed downloads.
        QStringList outsideNames;
        for (int n = 0; n < maxTries; ++n) {
            outsideNames << fileName(n);
            if (kind == Transfer::ResumedDownload)
                outsideNames << QStringLiteral(".y%1.bin.~r%1").arg(n);
        }
        Outside outside(outsideNames, outsideContent);
        QVERIFY(outside.valid);

        std::unique_ptr<EncryptedFolderScene> scene;
        std::unique_ptr<EncryptedDevice> second;
        std::unique_ptr<DiscoveryScenario> scenario;
        QString inside;
        QString root;
        if (kind == Transfer::ResumedDownload) {
            scenario = std::make_unique<DiscoveryScenario>();
            QVERIFY(scenario->isValid());
            QVERIFY(scenario->baseline({QStringLiteral("R/old.txt")}));
            scenario->server().prependHandler(std::make_unique<RangeIgnoringHandler>());
            inside = scenario->localPath(QStringLiteral("R"));
            root = scenario->localRoot();
        } else {
            scene = std::make_unique<EncryptedFolderScene>();
            QVERIFY(scene->isValid());
            QVERIFY(scene->first.write(QStringLiteral("enc/sub/seed.txt"), "seed"));
            QVERIFY(scene->first.sync());
            second = std::make_unique<EncryptedDevice>(scene->server.server().url());
            QVERIFY(second->sync());
            inside = second->path(QStringLiteral("enc/sub"));
            root = second->path(QString());
        }
        QTemporaryDir links(
            QFileInfo(QDir::cleanPath(root)).absolutePath() + QStringLiteral("/links-XXXXXX"));
        QVERIFY(links.isValid());
        const QString link = links.filePath(QStringLiteral("sub"));
        QVERIFY(makeSymlink(outside.path, link));

        int tries = 0;
        int swaps = 0;
        QStringList faults;
        QElapsedTimer clock;
        clock.start();
        for (; tries < maxTries && clock.elapsed() < 5000; ++tries) {
            switch (kind) {
            case Transfer::EncryptedDownload:
                QVERIFY(scene->first.write(QStringLiteral("enc/sub/") + fileName(tries), content(tries)));
                QVERIFY(scene->first.sync());
                break;
            case Transfer::EncryptedUpload:
                QVERIFY(second->write(QStringLiteral("enc/sub/") + fileName(tries), content(tries)));
                break;
            case Transfer::ResumedDownload:
                QVERIFY(leavePartialDownload(*scenario, QStringLiteral("R"), fileName(tries), content(tries),
                    QStringLiteral(".y%1.bin.~r%1").arg(tries)));
                break;
            }
            const QStringList before = stateBelow(outside.path);
            {
                FolderExchanger exchanger(inside, link, unsigned(tries));
                QTRY_VERIFY_WITH_TIMEOUT(exchanger.exchanged() > 0, 30000);
                if (scenario) {
                    auto engine = scenario->makeEngine();
                    SyncRunRecorder recorder(*engine);
                    recorder.run();
                } else {
                    second->sync();
                }
                swaps += exchanger.exchanged();
                QVERIFY(exchanger.stop());
            }
            if (stateBelow(outside.path) != before)
                faults << QStringLiteral("try %1 changed the outside folder").arg(tries);
            if (kind == Transfer::EncryptedUpload) {
                QVERIFY(scene->first.sync());
                for (int n = 0; n <= tries; ++n) {
                    if (scene->first.read(QStringLiteral("enc/sub/") + fileName(n)) == outsideContent)
                        faults << QStringLiteral("try %1 sent the outside %2").arg(tries).arg(fileName(n));
                }
            }
            (scenario ? scenario->journal() : second->client->journal()).wipeErrorBlacklist();
        }
        qInfo() << tries << "tries," << swaps << "exchanges";
        QVERIFY(tries > 0 && swaps > 0);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
    }

    // Syncs that download into a read-only folder, change a file's metadata only, make a conflict
    // copy, create folders and upload, then a case clash solved and bulk uploads and placeholders
    // (which no sync builds), while a thread exchanges each of those folders with a link to an
    // outside folder and back, the jobs' folders with pauses of many lengths now and then: after
    // every try each outside folder and everything in it is as it was (names, modes, times,
    // status-change times).
    void racingSwapsNeverReachOutside()
    {
        DiscoveryScenario scenario;
        QVERIFY(scenario.isValid());
        QVERIFY(scenario.baseline({QStringLiteral("RO/a.txt"), QStringLiteral("M/m.txt"),
            QStringLiteral("C/c.txt"), QStringLiteral("D/d.txt"), QStringLiteral("U/u.txt")}));
        TestServer::ServerTree &tree = scenario.tree();
        tree.find("RO")->permissions = "RGDNV";
        QVERIFY(setMode(scenario.localPath(QStringLiteral("RO")), 0555));
        Outside outside({QStringLiteral("a.txt"), QStringLiteral("m.txt"), QStringLiteral("c.txt"),
            QStringLiteral("d.txt"), QStringLiteral("u.txt")});
        QVERIFY(outside.valid);
        const QStringList outsideBefore = stateBelow(outside.path);
        // Every refused step is logged: thousands of lines say nothing here.
        QLoggingCategory::setFilterRules(
            QStringLiteral("brevora.*.info=false\nbrevora.*.warning=false\nbrevora.*.critical=false"));
        const auto logAgain = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });

        // The case clash and the bulk jobs, each row in a sync folder of its own with the folder
        // the table names swapped for a link to an outside folder of its own.
        const QString copyName = caseClashCopy.section(QLatin1Char('/'), -1);
        struct ClashRow
        {
            QString label;
            // The user changed the copy: it is renamed, where an untouched one is removed.
            bool edited;
            std::unique_ptr<Outside> outside;
            std::unique_ptr<CaseClashFixture> clash = std::make_unique<CaseClashFixture>();
        };
        ClashRow clashRows[] = {
            // Outside, a file that looks like the untouched copy: of its size and time.
            {QStringLiteral("case clash, untouched copy"), false,
                std::make_unique<Outside>(QStringList{copyName}, "server")},
            {QStringLiteral("case clash, changed copy"), true,
                std::make_unique<Outside>(QStringList{copyName})},
        };
        ServerAccount bulkServer;
        QVERIFY(bulkServer.isValid());
        bulkServer.server().tree(QStringLiteral("alice")).mkpath("d");
        struct UploadRow
        {
            QString label;
            QStringList files;
            // Empty: uploaded under its own name.
            QStringList renameTargets;
            qint64 mtime;
            std::unique_ptr<Outside> outside;
            std::unique_ptr<PropagationFixture> run;
        };
        UploadRow uploadRows[] = {
            {QStringLiteral("bulk upload, file without a time"),
                bulkNames(QStringLiteral("f"), QStringLiteral(".txt"), 12), {}, 0,
                std::make_unique<Outside>(
                    bulkNames(QStringLiteral("f"), QStringLiteral(".txt"), 12, false), "outside", 0),
                std::make_unique<PropagationFixture>(bulkServer.account())},
            {QStringLiteral("bulk upload, trailing-space rename"),
                bulkNames(QStringLiteral("f"), QStringLiteral(".txt "), 12),
                bulkNames(QStringLiteral("f"), QStringLiteral(".txt"), 12), DiscoveryScenario::defaultMtime,
                std::make_unique<Outside>(bulkNames(QStringLiteral("f"), QStringLiteral(".txt "), 12, false)),
                std::make_unique<PropagationFixture>(bulkServer.account())},
        };
        const QString placeholdersLabel = QStringLiteral("bulk placeholders");
        // Few: the write bits are set only once every placeholder stands.
        const QStringList placeholderFiles = bulkNames(QStringLiteral("a"), QStringLiteral(".tolvf"), 3);
        Outside placeholdersOutside(bulkNames(QStringLiteral("a"), QStringLiteral(".tolvf"), 3, false));
        PropagationFixture placeholders(bulkServer.account());
        {
            SyncOptions options;
            options._vfs.reset(startSuffixVfs(placeholders.localPath(), &placeholders.journal()).release());
            QVERIFY(options._vfs);
            placeholders.propagator().setSyncOptions(options);
        }

        // What is swapped, for a link to what, and what the outside folder is to stay.
        struct Swapped
        {
            QString label;
            QString inside;
            const Outside *outside;
        };
        QList<Swapped> swapped;
        for (const QString &folder : {QStringLiteral("RO"), QStringLiteral("M"), QStringLiteral("C"),
                 QStringLiteral("D"), QStringLiteral("U")})
            swapped.append({QStringLiteral("syncs"), scenario.localPath(folder), &outside});
        for (const ClashRow &row : clashRows) {
            QVERIFY(row.outside->valid && row.clash->server.isValid());
            swapped.append(
                {row.label, row.clash->folder.folderPath() + QStringLiteral("Docs"), row.outside.get()});
        }
        for (const UploadRow &row : uploadRows) {
            QVERIFY(row.outside->valid && row.run->makeDirectory(QStringLiteral("d")));
            swapped.append({row.label, row.run->localFile(QStringLiteral("d")), row.outside.get()});
        }
        QVERIFY(placeholdersOutside.valid && placeholders.makeDirectory(QStringLiteral("d")));
        swapped.append(
            {placeholdersLabel, placeholders.localFile(QStringLiteral("d")), &placeholdersOutside});

        // Each folder has its link beside the sync folder, on its file system, to be exchanged with.
        QTemporaryDir links(QFileInfo(QDir::cleanPath(scenario.localRoot())).absolutePath()
            + QStringLiteral("/links-XXXXXX"));
        QVERIFY(links.isValid());
        QList<QByteArray> insides;
        QList<QByteArray> linkPaths;
        for (const Swapped &entry : std::as_const(swapped)) {
            insides.append(QFile::encodeName(entry.inside));
            linkPaths.append(QFile::encodeName(links.filePath(QString::number(linkPaths.size()))));
            QVERIFY(makeSymlink(entry.outside->path, QFile::decodeName(linkPaths.last())));
        }
        const qsizetype folderCount = swapped.size();
        const auto exchange = [&](qsizetype i) {
            return ::renameat2(AT_FDCWD, insides.at(i).constData(), AT_FDCWD, linkPaths.at(i).constData(),
                       RENAME_EXCHANGE)
                == 0;
        };
        // Puts every folder back where it belongs.
        const auto settle = [&] {
            for (qsizetype i = 0; i < folderCount; ++i) {
                struct stat info;
                if (::lstat(insides.at(i).constData(), &info) == 0 && S_ISLNK(info.st_mode))
                    QVERIFY(exchange(i));
            }
        };
        // Every folder can be exchanged with its link (the two are on one file system).
        for (qsizetype i = 0; i < folderCount; ++i)
            QVERIFY(exchange(i) && exchange(i));
        const auto outsideStates = [&] {
            QList<QStringList> states;
            for (const Swapped &entry : std::as_const(swapped))
                states.append(stateBelow(entry.outside->path));
            return states;
        };
        const QList<QStringList> allOutsideBefore = outsideStates();

        int tries = 0;
        int swaps = 0;
        int triesWithChangesOutside = 0;
        qsizetype bulkPosts = 0;
        // For each row that changed something outside, the tries in which it did.
        QMap<QString, QList<int>> triesChangingOutside;
        QElapsedTimer clock;
        clock.start();
        for (; tries < 60 && clock.elapsed() < 90000; ++tries) {
            const QByteArray n = QByteArray::number(tries);
            tree.mkpath("RO")->permissions = "RGDNV";
            setMode(scenario.localPath(QStringLiteral("RO")), 0555);
            QVERIFY(tree.putFile("RO/new" + n + ".txt", "download " + n, DiscoveryScenario::defaultMtime));
            tree.mkpath("M");
            if (TestServer::ServerNode *file = tree.find("M/m.txt")) {
                file->mtime = DiscoveryScenario::defaultMtime + 10 * (tries + 1);
                file->permissions = tries % 2 ? QByteArray("RGDNVW") : QByteArray("RGDNV");
            }
            tree.touch(tree.find("M"));
            tree.mkpath("C");
            QVERIFY(tree.putFile("C/c.txt", "server " + n, DiscoveryScenario::defaultMtime + tries + 1));
            QVERIFY(scenario.writeLocal(
                QStringLiteral("C/c.txt"), "local " + n, DiscoveryScenario::defaultMtime + tries + 2));
            tree.mkpath("D/N" + n + "/inner");
            QVERIFY(scenario.writeLocal(QStringLiteral("U/up%1.txt").arg(tries), "upload " + n));
            // The copy's time is the outside twin's, which looks untouched where its content is too.
            for (ClashRow &row : clashRows) {
                row.clash->lay(outsideMtime);
                if (row.edited) {
                    const QString copy = row.clash->folder.folderPath() + caseClashCopy;
                    QVERIFY(writeFile(copy, "edited by the user"));
                    QVERIFY(FileSystem::setModTime(copy, time_t(outsideMtime + 60)));
                }
            }
            std::deque<SyncFileItemPtr> uploads[std::size(uploadRows)];
            for (size_t r = 0; r < std::size(uploadRows); ++r) {
                UploadRow &row = uploadRows[r];
                for (qsizetype i = 0; i < row.files.size(); ++i) {
                    if (!row.renameTargets.isEmpty())
                        QFile::remove(row.run->localFile(row.renameTargets.at(i)));
                    uploads[r].push_back(bulkUploadItem(*row.run, row.files.at(i), "mine", row.mtime));
                    if (!row.renameTargets.isEmpty())
                        uploads[r].back()->_renameTarget = row.renameTargets.at(i);
                }
            }
            for (const QString &file : placeholderFiles)
                QFile::remove(placeholders.localFile(file));
            bulkServer.server().journal().clear();

            const QList<QStringList> outsideBeforeTry = outsideStates();
            std::atomic<bool> stop{false};
            std::atomic<int> exchanged{0};
            // The folders of the row at work, [first, last) of swapped: each row's folder flips
            // as often as the swapper can while its job runs. The jobs' rows pause now and then
            // too, so that windows of any width are hit: the ones a job opens between two steps
            // and the ones it needs without a swap (every placeholder created before the write
            // bits are set); the syncs hit theirs best without.
            std::atomic<qsizetype> first{0};
            std::atomic<qsizetype> last{0};
            std::atomic<bool> pausing{false};
            const auto focus = [&](const QString &label) {
                pausing.store(label != QLatin1String("syncs"));
                first.store(0);
                last.store(0);
                for (qsizetype i = 0; i < folderCount; ++i) {
                    if (swapped.at(i).label != label)
                        continue;
                    if (last.load() == 0)
                        first.store(i);
                    last.store(i + 1);
                }
            };
            focus(QStringLiteral("syncs"));
            std::thread swapper([&, seed = tries] {
                std::minstd_rand random(quint32(seed) + 1);
                while (!stop.load()) {
                    for (qsizetype i = first.load(), end = last.load(); i < end; ++i) {
                        if (exchange(i))
                            exchanged.fetch_add(1);
                    }
                    if (!pausing.load() || random() % 4 != 0)
                        continue;
                    const auto until =
                        std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 300);
                    while (std::chrono::steady_clock::now() < until && !stop.load()) {
                    }
                }
            });
            QTRY_VERIFY_WITH_TIMEOUT(exchanged.load() > 0, 30000);
            auto engine = scenario.makeEngine();
            SyncRunRecorder recorder(*engine);
            recorder.run();
            for (ClashRow &row : clashRows) {
                focus(row.label);
                row.clash->solve(QStringLiteral("Docs/Readme-2.txt"));
            }
            for (size_t r = 0; r < std::size(uploadRows); ++r) {
                focus(uploadRows[r].label);
                BulkPropagatorJob job(&uploadRows[r].run->propagator(), uploads[r]);
                QVERIFY(runBulkJob(job));
            }
            {
                focus(placeholdersLabel);
                BulkPropagatorDownloadJob job(&placeholders.propagator(), nullptr);
                for (const QString &file : placeholderFiles)
                    job.addDownloadItem(placeholderItem(
                        file, "RGDNV", QStringLiteral("bob"), DiscoveryScenario::defaultMtime));
                QVERIFY(runBulkJob(job));
            }
            stop.store(true);
            swapper.join();
            swaps += exchanged.load();
            settle();
            const QList<QStringList> outsideAfterTry = outsideStates();
            if (outsideAfterTry != outsideBeforeTry)
                ++triesWithChangesOutside;
            QSet<QString> rowsChanging;
            for (qsizetype i = 0; i < folderCount; ++i) {
                if (outsideAfterTry.at(i) != outsideBeforeTry.at(i))
                    rowsChanging.insert(swapped.at(i).label);
            }
            // What was read through a link would reach the server.
            bulkPosts += bulkServer.server().journal().matching("POST", "^/remote.php/dav/bulk$").size();
            if (!everyPostedPartIs(bulkServer.server(), "mine"))
                rowsChanging.insert(QStringLiteral("bulk upload, a part that is not the file's"));
            for (const QString &row : std::as_const(rowsChanging))
                triesChangingOutside[row].append(tries);
            scenario.journal().wipeErrorBlacklist();
        }
        qInfo() << tries << "tries," << swaps << "exchanges," << bulkPosts << "bulk POSTs,"
                << triesWithChangesOutside << "changed the outside";
        QVERIFY(tries > 0);
        QStringList changes;
        for (auto it = triesChangingOutside.cbegin(); it != triesChangingOutside.cend(); ++it)
            changes.append(QStringLiteral("%1: %2 tries, the first try %3")
                               .arg(it.key())
                               .arg(it.value().size())
                               .arg(it.value().first()));
        QVERIFY2(changes.isEmpty(),
            qPrintable(QStringLiteral("changed outside: ") + changes.join(QStringLiteral("; "))));
        QCOMPARE(triesWithChangesOutside, 0);
        QCOMPARE(stateBelow(outside.path), outsideBefore);
        QCOMPARE(outsideStates(), allOutsideBefore);
    }
};

QTEST_GUILESS_MAIN(TestLinkSwaps)
#include "testlinkswaps.moc"
