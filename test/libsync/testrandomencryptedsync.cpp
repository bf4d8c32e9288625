// Randomized whole syncs through an encrypted folder: two devices of one user, each with its own
// sync folder, journal and trust store as two machines have them, share an encrypted top-level
// folder on the test server. From a seed, rounds of random changes on both devices are synced in
// a random order while the server injects faults, a folder's lock is refused or held elsewhere,
// and runs are aborted or their process killed (also between the upload of a file and the store
// of its folder's metadata); then both sync until quiet, and what a user relies on is checked:
// both devices alike, no version a user kept is lost (the trash counts, as in the plain mode),
// nothing readable on the server or in a request, every folder's document verifies, describes
// the server's folder and never went back in its counter, and a further run of either device
// changes nothing. A failure prints the seed, what happened, and the command that plays it again.
#include "childprocess.h"
#include "encryptionaccount.h"
#include "metadatareference.h"
#include "encryptionreference.h"
#include "randomsync.h"
#include "serveraccount.h"
#include "syncclient.h"
#include "synctree.h"
#include "temporaryconfig.h"

#include "davnamespaces.h"
#include "encryptfolderjob.h"
#include "faulttable.h"
#include "fileserver.h"
#include "ocsencryptionhandler.h"
#include "metadatastore.h"
#include "plaintextsearch.h"
#include "requestjournal.h"
#include "transferhandler.h"
#include "servertree.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QDirIterator>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <array>
#include <optional>

using namespace HVC;
using namespace HVC::TestServer;
using namespace TestSupport;
using namespace TestSupport::TreePaths;
namespace Ref = TestSupport::MetadataReference;

namespace {

// Local writes get times from here on, one second apart, so that every edit shows and no file
// is too young to upload.
constexpr qint64 firstMtime = 1600000000;
const char childSetupVariable[] = "HALVANE_RANDOMSYNC_ENCRYPTED_CHILD";
const char verboseVariable[] = "HALVANE_RANDOMSYNC_VERBOSE";
// "0" leaves out the changes of one file on both devices (and the same new file made on both).
const char sameFileVariable[] = "HALVANE_RANDOMSYNC_SAME_FILE";
const QString testFunction = QStringLiteral("encryptedSyncsWithoutLoss");
const QString user = QStringLiteral("alice");
// The encrypted top-level folder; every change happens below it.
const QString top = QStringLiteral("enc");
const QByteArray topBytes = "enc";
const QString davPrefix = QStringLiteral("^/remote\\.php/dav/");
const QString metadataPath = QStringLiteral("/meta-data/");
const QString lockPath = QStringLiteral("/lock/");
// What another client's lock looks like to this one: a token it never had.
const QByteArray foreignToken = "held-by-another-device";

bool sameFileChanges()
{
    return qEnvironmentVariable(sameFileVariable) != QLatin1String("0");
}

// What a seed chose for the whole run: transfer sizes. Conflict copies are always uploaded, so
// that each version a device kept reaches the other one.
struct Setup
{
    bool chunking = false;
    qint64 chunkSize = 0;

    QJsonObject toJson() const
    {
        return {{QStringLiteral("chunking"), chunking}, {QStringLiteral("chunkSize"), double(chunkSize)}};
    }
    static Setup fromJson(const QJsonObject &o)
    {
        return {o.value(QStringLiteral("chunking")).toBool(),
            qint64(o.value(QStringLiteral("chunkSize")).toDouble())};
    }
    QVariantMap capabilities() const
    {
        QVariantMap caps;
        caps.insert(QStringLiteral("uploadConflictFiles"), true);
        caps.insert(QStringLiteral("end-to-end-encryption"),
            QVariantMap{
                {QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), QStringLiteral("2.0")}});
        if (chunking)
            caps.insert(
                QStringLiteral("dav"), QVariantMap{{QStringLiteral("chunking"), QStringLiteral("1.0")}});
        return caps;
    }
    SyncOptions syncOptions() const
    {
        SyncOptions options;
        if (chunkSize > 0) {
            options._initialChunkSize = chunkSize;
            options.verifyChunkSizes();
        }
        return options;
    }
};

// The engine of one device as a process of its own would set it up.
std::unique_ptr<SyncClient> makeClient(const QUrl &url, const QString &root, const QString &journal,
    const QString &trustStore, const Setup &setup)
{
    SyncClientOptions options;
    options.serverUrl = url;
    options.user = user;
    options.localRoot = root;
    options.journalPath = journal;
    options.capabilities = setup.capabilities();
    options.syncOptions = setup.syncOptions();
    auto client = std::make_unique<SyncClient>(options);
    client->account()->setE2eeTrustStorePath(trustStore);
    installEncryptionIdentity(client->account(), user);
    return client;
}

// One machine of the user: its sync folder (the journal at its top), its configuration folder
// with the store of its encrypted folders' trust, and its engine, made again after a process of
// its own used them.
class Device
{
public:
    Device(const QString &name, const QUrl &url, const Setup &setup)
        : name(name)
        , _url(url)
        , _setup(setup)
        , _root(_folder.path() + QLatin1Char('/'))
        , _side(_root)
    {
        open();
    }
    ~Device() { close(); }

    [[nodiscard]] bool isValid() const { return _folder.isValid() && _config.isValid(); }
    SyncClient &client() { return *_client; }
    LocalTreeSide &side() { return _side; }
    QString root() const { return _root; }

    // Gives up the journal and the trust store, so that another process may open them.
    void close()
    {
        if (!_client)
            return;
        if (auto *store = _client->account()->e2eeTrustStore())
            store->close();
        _client->releaseEngine();
        _client->closeJournal();
        _client.reset();
        // What the engine left to delete goes now, with the account it holds.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void open()
    {
        if (_client)
            return;
        _client = makeClient(_url, _root, _journal, trustStorePath(), _setup);
        _journal = _client->journalPath();
    }

    // What a child process needs to be this device.
    QJsonObject childSetup() const
    {
        QJsonObject setup = _setup.toJson();
        setup.insert(QStringLiteral("url"), _url.toString());
        setup.insert(QStringLiteral("root"), _root);
        setup.insert(QStringLiteral("journal"), _journal);
        setup.insert(QStringLiteral("trustStore"), trustStorePath());
        return setup;
    }

    const QString name;

private:
    QString trustStorePath() const { return _config.filePath(QStringLiteral("e2eetrust.db")); }

    QUrl _url;
    Setup _setup;
    QTemporaryDir _folder;
    QTemporaryDir _config;
    QString _root;
    QString _journal;
    LocalTreeSide _side;
    std::unique_ptr<SyncClient> _client;
};

// The completed items that did something: ignored files are reported in every run.
QStringList changedItems(const SyncRunRecorder &recorder)
{
    QStringList result;
    for (const SyncFileItemPtr &item : recorder.completed) {
        if (item->_instruction == REZOD_INSTRUCTION_IGNORE || item->_instruction == REZOD_INSTRUCTION_NONE)
            continue;
        result << QStringLiteral("%1 %2 status %3 %4")
                      .arg(item->destination())
                      .arg(int(item->_instruction))
                      .arg(int(item->_status))
                      .arg(item->_errorString);
    }
    return result;
}

// The items and run errors that tell the user something failed.
QStringList errorsOf(const SyncRunRecorder &recorder)
{
    QStringList result;
    for (const auto &error : recorder.errors)
        result << QStringLiteral("error: ") + error.first;
    for (const SyncFileItemPtr &item : recorder.completed) {
        switch (item->_status) {
        case SyncFileItem::NormalError:
        case SyncFileItem::FatalError:
        case SyncFileItem::SoftError:
        case SyncFileItem::DetailError:
        case SyncFileItem::BlacklistedError:
            result << QStringLiteral("item error: %1 (instruction %2): %3")
                          .arg(item->destination())
                          .arg(int(item->_instruction))
                          .arg(item->_errorString);
            break;
        default:
            break;
        }
    }
    return result;
}

// A document the server stores for a folder, read as alice reads it.
struct FolderDocument
{
    QByteArray text;
    QByteArray signature;
    Ref::Read2 read;
    [[nodiscard]] quint64 counter() const
    {
        return quint64(read.inner.value(QStringLiteral("counter")).toInteger());
    }
};

// Where a kill or an abort hits a run.
enum class Interruption {
    // When the server has seen that many requests of the run.
    AfterRequests,
    // When an upload into the encrypted folder arrives: stored, but not yet in the metadata.
    AtUpload,
    // When the folder's new metadata arrives, which the server then drops.
    AtMetadataStore,
};

// One seed's world and the story of what happened to it.
class EncryptedRandomSync
{
public:
    explicit EncryptedRandomSync(quint32 seed)
        : _seed(seed)
        , _random(seed)
        , _tree(_server.server().tree(user))
        , _serverSide(_tree)
    {
        _setup.chunking = _random.bounded(2) == 0;
        _setup.chunkSize = _random.bounded(2) == 0 ? 64 * 1024 : 0;
        _server.server().journal().setRecordBodies(false);
        _dataDirectory = _data.filePath(QStringLiteral("server"));
        QString error;
        _backed = _data.isValid() && _server.server().setDataDirectory(_dataDirectory, &error);
        _api = OcsEncryptionHandler::install(_server.server());
        _devices[0] = std::make_unique<Device>(QStringLiteral("A"), _server.server().url(), _setup);
        _devices[1] = std::make_unique<Device>(QStringLiteral("B"), _server.server().url(), _setup);
        note(QStringLiteral("setup: chunking %1, chunk size %2, same file on both devices %3")
                 .arg(_setup.chunking)
                 .arg(_setup.chunkSize)
                 .arg(sameFileChanges()));
    }

    [[nodiscard]] bool isValid() const
    {
        return _server.isValid() && _backed && _devices[0]->isValid() && _devices[1]->isValid();
    }

    // Where files the engine moves to the trash go: $XDG_DATA_HOME/Trash/files, which the test
    // points at a private folder and empties for each seed.
    static QString trashFiles()
    {
        return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/files/");
    }

    // The whole story: false with failure() when a property broke.
    bool play()
    {
        if (!encryptTopFolder())
            return false;
        buildInitialTrees();
        const int rounds = 2 + int(_random.bounded(3));
        for (int round = 0; round <= rounds; ++round) {
            if (round > 0) {
                note(QStringLiteral("round %1").arg(round));
                for (int d = 0; d < 2; ++d)
                    perturb(d, int(_random.bounded(6)));
                if (sameFileChanges() && _random.bounded(3) == 0)
                    changeOnBothDevices();
            }
            // Each device syncs at least once, in a random order with further runs.
            QList<int> order{0, 1};
            const int extra = int(_random.bounded(3));
            for (int i = 0; i < extra; ++i)
                order << int(_random.bounded(2));
            for (qsizetype i = order.size() - 1; i > 0; --i)
                order.swapItemsAt(i, qsizetype(_random.bounded(int(i) + 1)));
            for (const int d : std::as_const(order)) {
                if (!faultyRun(d))
                    return false;
            }
        }
        _server.server().faults().clear();
        return syncUntilQuiet() && checkFinalState() && checkFurtherRunsChangeNothing();
    }

    QString failure() const { return _failure; }
    QString story() const { return _story.join(QLatin1Char('\n')); }

    // Both devices' trees, the server's and the journals as they are now, one line per entry.
    QString state()
    {
        QStringList lines;
        for (const auto &device : _devices) {
            for (const auto &[path, entry] : device->side().snapshot()) {
                lines << QStringLiteral("%1 %2%3").arg(device->name, path,
                    entry.isDirectory
                        ? QStringLiteral("/")
                        : QStringLiteral(" v%1 t%2").arg(_versions.idOf(entry.content)).arg(entry.mtime));
            }
        }
        for (const auto &[path, entry] : _serverSide.snapshot()) {
            lines << QStringLiteral("server %1%2")
                         .arg(path,
                             entry.isDirectory ? QStringLiteral("/")
                                               : QStringLiteral(" %1 bytes").arg(entry.content.size()));
        }
        for (const auto &device : _devices) {
            for (const QString &row : journalRows(*device))
                lines << QStringLiteral("journal %1 %2").arg(device->name, row);
        }
        return lines.join(QLatin1Char('\n'));
    }

private:
    Device &device(int d) { return *_devices.at(d); }

    void note(const QString &line)
    {
        _story << line;
        if (qEnvironmentVariableIsSet(verboseVariable))
            qInfo().noquote() << "randomsync encrypted" << _seed << line;
    }

    bool fail(const QString &why)
    {
        _failure = why;
        return false;
    }

    qint64 nextMtime() { return firstMtime + ++_clock; }

    QString newName() { return named(randomName(_random, ++_names)); }

    // Every name a device was given, kept for the search of what the server saw.
    QString named(const QString &name)
    {
        if (!name.isEmpty())
            _givenNames.insert(name);
        return name;
    }

    qint64 randomSize() { return TestSupport::randomSize(_random); }

    template <typename List>
    QString pick(const List &list)
    {
        return list.isEmpty() ? QString() : list.at(int(_random.bounded(list.size())));
    }

    // The files and folders below the encrypted folder; dirs starts with the folder itself.
    void entries(int d, QStringList *files, QStringList *dirs)
    {
        dirs->append(top);
        for (const auto &[path, entry] : device(d).side().snapshot()) {
            if (!isAtOrBelow(path, top) || path == top || isDownloadTemporary(path))
                continue;
            (entry.isDirectory ? dirs : files)->append(path);
        }
    }

    // The user of that device gives up every version at or below path; " (drops v1 v2)".
    QString dropVersionsBelow(int d, const QString &path)
    {
        QStringList ids;
        for (const auto &[p, entry] : device(d).side().snapshot()) {
            if (!entry.isDirectory && isAtOrBelow(p, path)) {
                ids << QStringLiteral("v%1").arg(_versions.idOf(entry.content));
                _versions.dropped(entry.content);
            }
        }
        return ids.isEmpty() ? QString() : QStringLiteral(" (drops %1)").arg(ids.join(QLatin1Char(' ')));
    }

    QString lastVersion() const { return QStringLiteral(" v%1").arg(_lastVersion); }

    bool writeNew(int d, const QString &path)
    {
        const QByteArray content = _versions.make(_random, randomSize());
        _lastVersion = _versions.idOf(content);
        if (device(d).side().writeFile(path, content, nextMtime()))
            return true;
        _versions.dropped(content);
        return false;
    }

    // Makes the folder on the server, syncs it to the first device, encrypts it there as the
    // settings window does and syncs both devices.
    bool encryptTopFolder()
    {
        _tree.mkpath(topBytes);
        _topId = QByteArray::number(_tree.find(topBytes)->fileId);
        Device &first = device(0);
        if (!first.client().run() || !first.client().lastRunSucceeded())
            return fail(QStringLiteral("the first device's first run failed"));
        EncryptFolderJob job(
            first.client().account(), &first.client().journal(), top, top, QStringLiteral("/"), _topId);
        std::optional<int> status;
        QObject::connect(&job, &EncryptFolderJob::finished, [&status](int result) { status = result; });
        job.start();
        if (!QTest::qWaitFor([&status] { return status.has_value(); }, 30000)
            || *status != int(EncryptFolderJob::Success))
            return fail(QStringLiteral("the folder could not be encrypted"));
        for (int d = 0; d < 2; ++d) {
            if (!device(d).client().run() || !device(d).client().lastRunSucceeded())
                return fail(
                    QStringLiteral("device %1 did not sync the new encrypted folder").arg(device(d).name));
        }
        recordDocuments();
        note(QStringLiteral("encrypted %1, id %2").arg(top, QString::fromLatin1(_topId)));
        return _failure.isEmpty();
    }

    void buildInitialTrees()
    {
        // Some folders on both devices, files on one, some on both (alike or in conflict).
        QStringList dirs{top};
        const int folders = int(_random.bounded(4));
        for (int i = 0; i < folders; ++i) {
            const QString path = joined(pick(dirs), newName());
            if (device(0).side().makeDirectory(path) && device(1).side().makeDirectory(path))
                dirs << path;
        }
        const int files = 3 + int(_random.bounded(10));
        for (int i = 0; i < files; ++i) {
            const QString path = joined(pick(dirs), newName());
            const int where = int(_random.bounded(6));
            if (where < 2 && sameFileChanges()) {
                if (where == 0) { // the same file on both devices
                    const QByteArray content = _versions.make(_random, randomSize());
                    const qint64 mtime = nextMtime();
                    device(0).side().writeFile(path, content, mtime);
                    device(1).side().writeFile(path, content, mtime);
                    note(QStringLiteral("both %1 v%2").arg(path).arg(_versions.idOf(content)));
                } else { // different content on both: a conflict
                    for (int d = 0; d < 2; ++d) {
                        writeNew(d, path);
                        note(QStringLiteral("%1 %2%3").arg(device(d).name, path, lastVersion()));
                    }
                }
                continue;
            }
            const int d = where % 2;
            writeNew(d, path);
            note(QStringLiteral("%1 %2%3").arg(device(d).name, path, lastVersion()));
        }
        note(QStringLiteral("initial tree: %1 folders, %2 files").arg(folders).arg(files));
    }

    void perturb(int d, int operations)
    {
        for (int i = 0; i < operations; ++i) {
            const QString done = change(d);
            if (!done.isEmpty())
                note(device(d).name + QLatin1Char(' ') + done);
        }
    }

    // A file both devices hold is edited on each.
    void changeOnBothDevices()
    {
        QStringList files[2], dirs;
        for (int d = 0; d < 2; ++d)
            entries(d, &files[d], &dirs);
        QStringList common;
        for (const QString &file : std::as_const(files[0])) {
            if (files[1].contains(file))
                common << file;
        }
        const QString file = pick(common);
        if (file.isEmpty())
            return;
        QStringList parts;
        for (int d = 0; d < 2; ++d) {
            const QString dropped = dropVersionsBelow(d, file);
            if (writeNew(d, file))
                parts << QStringLiteral("%1 v%2%3").arg(device(d).name).arg(_lastVersion).arg(dropped);
        }
        note(QStringLiteral("both edit %1: %2").arg(file, parts.join(QStringLiteral(", "))));
    }

    // One random change of the user on that device; what it did, or empty when it did nothing.
    QString change(int d)
    {
        SyncTreeSide &tree = device(d).side();
        QStringList files, dirs;
        entries(d, &files, &dirs);
        const QString file = pick(files);
        const QString dir = pick(dirs);
        const QStringList subdirs = dirs.mid(1);
        switch (_random.bounded(12)) {
        case 0:
        case 1: { // new file
            const QString path = joined(dir, newName());
            return writeNew(d, path) ? QStringLiteral("new ") + path + lastVersion() : QString();
        }
        case 2:
        case 3: { // edit, in place or by an atomic save
            if (file.isEmpty())
                return QString();
            const QString dropped = dropVersionsBelow(d, file);
            const QByteArray content = _versions.make(_random, randomSize());
            const auto how = _random.bounded(2) ? SyncTreeSide::Write::Replace : SyncTreeSide::Write::InPlace;
            if (!tree.writeFile(file, content, nextMtime(), how))
                return QString();
            return QStringLiteral("edit %1 v%2%3").arg(file).arg(_versions.idOf(content)).arg(dropped);
        }
        case 4: { // delete a file
            if (file.isEmpty())
                return QString();
            const QString dropped = dropVersionsBelow(d, file);
            return tree.remove(file) ? QStringLiteral("delete ") + file + dropped : QString();
        }
        case 5: { // delete a folder
            const QString victim = pick(subdirs);
            if (victim.isEmpty())
                return QString();
            const QString dropped = dropVersionsBelow(d, victim);
            return tree.remove(victim) ? QStringLiteral("delete folder ") + victim + dropped : QString();
        }
        case 6: { // rename in place, sometimes only the case
            if (file.isEmpty())
                return QString();
            QString name = _random.bounded(2) ? named(caseSwapped(nameOf(file))) : QString();
            if (name.isEmpty())
                name = newName();
            const QString target = joined(parentOf(file), name);
            return tree.move(file, target) ? QStringLiteral("rename %1 -> %2").arg(file, target) : QString();
        }
        case 7: { // move a file to another folder
            const QString target = joined(dir, newName());
            if (file.isEmpty() || !tree.move(file, target))
                return QString();
            return QStringLiteral("move %1 -> %2").arg(file, target);
        }
        case 8: { // rename or move a folder
            const QString moved = pick(subdirs);
            if (moved.isEmpty())
                return QString();
            const QString name = _random.bounded(3) == 0 ? named(caseSwapped(nameOf(moved))) : QString();
            const QString target = name.isEmpty() ? joined(dir, newName()) : joined(parentOf(moved), name);
            if (isAtOrBelow(target, moved) || !tree.move(moved, target))
                return QString();
            return QStringLiteral("move folder %1 -> %2").arg(moved, target);
        }
        case 9: { // new (nested encrypted) folder, empty or with a file
            const QString path = joined(dir, newName());
            if (!tree.makeDirectory(path))
                return QString();
            if (_random.bounded(2)) {
                const QString inner = joined(path, newName());
                writeNew(d, inner);
                return QStringLiteral("new folder %1 with %2%3").arg(path, inner, lastVersion());
            }
            return QStringLiteral("new folder ") + path;
        }
        case 10: { // a file becomes a folder
            if (file.isEmpty())
                return QString();
            const QString dropped = dropVersionsBelow(d, file);
            if (!tree.remove(file) || !tree.makeDirectory(file))
                return QString();
            const QString inner = joined(file, newName());
            writeNew(d, inner);
            return QStringLiteral("file to folder %1 with %2%3%4").arg(file, inner, lastVersion(), dropped);
        }
        default: { // a folder becomes a file
            const QString victim = pick(subdirs);
            if (victim.isEmpty())
                return QString();
            const QString dropped = dropVersionsBelow(d, victim);
            if (!tree.remove(victim))
                return QString();
            writeNew(d, victim);
            return QStringLiteral("folder to file %1%2%3").arg(victim, lastVersion(), dropped);
        }
        }
    }

    // The encrypted folders on the server by file id, the top-level one first, each with the
    // plain path the devices know it by when its parent's document names it.
    QList<QByteArray> encryptedFolderIds() const
    {
        QList<QByteArray> ids;
        std::function<void(const ServerNode *)> walk = [&](const ServerNode *node) {
            if (!node->isDirectory)
                return;
            if (node->properties.value(ServerTree::propertyKey(bvNamespaceC, "is-encrypted")) == "1")
                ids << QByteArray::number(node->fileId);
            for (const auto &[name, child] : node->children)
                walk(child.get());
        };
        if (const ServerNode *node = _tree.find(topBytes))
            walk(node);
        return ids;
    }

    // The document the server stores for the folder, read as alice (a nested one with the key
    // of the top-level folder's document).
    std::optional<FolderDocument> documentOf(const QByteArray &id, const QByteArray &topKey) const
    {
        const auto stored = _api->metadata(id);
        if (!stored)
            return std::nullopt;
        FolderDocument document{stored->document, stored->signature, {}};
        const QJsonObject outer = QJsonDocument::fromJson(stored->document).object();
        document.read = id == _topId ? Ref::readDocument2(outer, Ref::identity(user))
                                     : Ref::readNestedDocument2(outer, topKey);
        return document;
    }

    // After a run, while no folder is locked: a folder's document changes only with a higher
    // counter, and a counter names one document.
    void recordDocuments()
    {
        const QList<QByteArray> ids = encryptedFolderIds();
        for (const QByteArray &id : ids) {
            if (!_api->lockToken(id).isEmpty())
                return;
        }
        const auto topDocument = documentOf(_topId, {});
        if (!topDocument || !topDocument->read.error.isEmpty())
            return;
        for (const QByteArray &id : ids) {
            const auto document = documentOf(id, topDocument->read.metadataKey);
            if (!document || !document->read.error.isEmpty())
                continue;
            const auto seen = _documents.find(id);
            if (seen != _documents.end() && seen->second.text != document->text
                && document->counter() <= seen->second.counter()) {
                _failure = QStringLiteral("the document of folder %1 changed from counter %2 to %3")
                               .arg(QString::fromLatin1(id))
                               .arg(seen->second.counter())
                               .arg(document->counter());
            }
            _documents.insert_or_assign(id, *document);
        }
    }

    // A few faults for the next run: failures, refused locks, broken connections, delays.
    void planFaults()
    {
        FaultTable &faults = _server.server().faults();
        faults.clear();
        const int count = int(_random.bounded(4));
        QStringList names;
        for (const auto &[path, entry] : _serverSide.snapshot()) {
            if (path != top)
                names << nameOf(path);
        }
        static const QByteArrayList methods{"GET", "PUT", "MOVE", "DELETE", "MKCOL", "PROPFIND", "POST"};
        for (int i = 0; i < count; ++i) {
            QString pattern;
            QByteArray method = methods.at(int(_random.bounded(methods.size())));
            switch (_random.bounded(4)) {
            case 0:
                pattern = metadataPath;
                method = QByteArrayList{"GET", "PUT", "POST"}.at(int(_random.bounded(3)));
                break;
            case 1:
                pattern = lockPath;
                method = QByteArrayList{"POST", "DELETE"}.at(int(_random.bounded(2)));
                break;
            case 2:
                pattern = names.isEmpty() ? davPrefix : QRegularExpression::escape(pick(names));
                break;
            default:
                pattern = davPrefix;
            }
            Fault fault = Fault::onPath(pattern);
            fault.method(method).after(int(_random.bounded(6))).times(1 + int(_random.bounded(3)));
            const QString what = drawFaultKind(_random, fault);
            faults.add(fault);
            note(QStringLiteral("fault %1 %2: %3").arg(QString::fromLatin1(method), pattern, what));
        }
    }

    // Another device holds the lock of one encrypted folder for the next run; none when a lock
    // is already held there.
    QByteArray holdLockElsewhere()
    {
        const QList<QByteArray> ids = encryptedFolderIds();
        if (ids.isEmpty() || _random.bounded(6) != 0)
            return {};
        const QByteArray id = ids.at(int(_random.bounded(int(ids.size()))));
        if (!_api->lockToken(id).isEmpty())
            return {};
        _api->setLock(id, foreignToken);
        note(QStringLiteral("lock of folder %1 held elsewhere").arg(QString::fromLatin1(id)));
        return id;
    }

    // One run of the device under faults, whole, aborted or killed; false only when the driver
    // itself broke (a run that never ends, a child that crashed by itself) or a document went
    // back.
    bool faultyRun(int d)
    {
        planFaults();
        const QByteArray held = holdLockElsewhere();
        const int mode = int(_random.bounded(10));
        const auto where = Interruption(_random.bounded(3));
        const int afterRequests = 1 + int(_random.bounded(40));
        bool ended = true;
        if (mode < 2)
            ended = killedRun(d, where, afterRequests);
        else if (mode < 4)
            ended = abortedRun(d, where, afterRequests);
        else
            ended = wholeRun(d);
        if (!held.isEmpty() && _api->lockToken(held) == foreignToken)
            _api->setLock(held, {});
        if (!ended)
            return false;
        recordDocuments();
        return _failure.isEmpty();
    }

    bool wholeRun(int d)
    {
        SyncClient &client = device(d).client();
        client.journal().wipeErrorBlacklist();
        if (!client.run())
            return fail(QStringLiteral("a run did not end"));
        note(QStringLiteral("%1 run: %2").arg(device(d).name, client.lastRunSucceeded() ? "ok" : "failed"));
        return true;
    }

    // Whether the request just received is where the run is to be interrupted. At the metadata
    // store the server is told to drop that request.
    bool interruptsHere(Interruption where, int seen, int afterRequests)
    {
        const JournalEntry request = _server.server().journal().last();
        switch (where) {
        case Interruption::AfterRequests:
            return seen == afterRequests;
        case Interruption::AtUpload:
            return (request.method == "PUT" && request.path.startsWith("/remote.php/dav/files/"))
                || (request.method == "MOVE" && request.path.startsWith("/remote.php/dav/uploads/"));
        case Interruption::AtMetadataStore:
            if ((request.method != "PUT" && request.method != "POST")
                || !request.path.contains(metadataPath.toLatin1()))
                return false;
            _server.server().faults().add(
                Fault::onPath(QRegularExpression::escape(QString::fromUtf8(request.path)))
                    .method(request.method)
                    .closeBeforeReply()
                    .times(1));
            return true;
        }
        return false;
    }

    static QString whereText(Interruption where, int afterRequests)
    {
        switch (where) {
        case Interruption::AfterRequests:
            return QStringLiteral("after %1 requests").arg(afterRequests);
        case Interruption::AtUpload:
            return QStringLiteral("at an upload");
        case Interruption::AtMetadataStore:
            return QStringLiteral("at a metadata store");
        }
        return {};
    }

    bool abortedRun(int d, Interruption where, int afterRequests)
    {
        SyncClient &client = device(d).client();
        int seen = 0;
        bool interrupted = false;
        SyncEngine &engine = client.engine();
        const QMetaObject::Connection connection = QObject::connect(
            &_server.server(), &FileServer::requestReceived, &engine, [&, where, afterRequests](quint64) {
                if (!interrupted && interruptsHere(where, ++seen, afterRequests)) {
                    interrupted = true;
                    QMetaObject::invokeMethod(&engine, &SyncEngine::abort, Qt::QueuedConnection);
                }
            });
        client.journal().wipeErrorBlacklist();
        const bool ended = client.run();
        QObject::disconnect(connection);
        if (!ended)
            return fail(QStringLiteral("an aborted run did not end"));
        note(QStringLiteral("%1 run aborted %2: %3")
                 .arg(device(d).name, interrupted ? whereText(where, afterRequests) : QStringLiteral("never"),
                     client.lastRunSucceeded() ? QStringLiteral("ok") : QStringLiteral("failed")));
        return true;
    }

    // The device's engine runs in a child process on its journal and trust store, killed with
    // SIGKILL where the interruption says.
    bool killedRun(int d, Interruption where, int afterRequests)
    {
        Device &machine = device(d);
        machine.close();
        QProcessEnvironment environment;
        environment.insert(QString::fromLatin1(childSetupVariable),
            QString::fromUtf8(QJsonDocument(machine.childSetup()).toJson(QJsonDocument::Compact)));

        const std::unique_ptr<QProcess> child =
            startTestFunctionInChild(QStringLiteral("childSync"), environment);
        bool killed = false;
        int seen = 0;
        QEventLoop loop;
        QObject::connect(child.get(), &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(child.get(), &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                loop.quit();
        });
        QObject::connect(
            &_server.server(), &FileServer::requestReceived, &loop, [&, where, afterRequests](quint64) {
                if (!killed && child->state() != QProcess::NotRunning
                    && interruptsHere(where, ++seen, afterRequests)) {
                    killed = true;
                    child->kill();
                }
            });
        QTimer::singleShot(180000, &loop, &QEventLoop::quit);
        if (child->state() != QProcess::NotRunning)
            loop.exec();
        machine.open();
        if (child->state() != QProcess::NotRunning) {
            child->kill();
            child->waitForFinished();
            return fail(
                QStringLiteral("a child run did not end:\n") + QString::fromLocal8Bit(child->readAll()));
        }
        const QString output = QString::fromLocal8Bit(child->readAll());
        if (!killed && (child->exitStatus() != QProcess::NormalExit || child->exitCode() != 0))
            return fail(QStringLiteral("a child run broke by itself:\n") + output.right(6000));
        note(killed ? QStringLiteral("%1 child killed %2").arg(machine.name, whereText(where, afterRequests))
                    : QStringLiteral("%1 child run ended before %2")
                          .arg(machine.name, whereText(where, afterRequests)));
        return true;
    }

    // A process killed after the server granted it a lock, before it kept the token, or one whose
    // unlock went unanswered leaves a lock behind: the server's lock time-out lifts every such lock,
    // as time passes before the runs without faults. A device that kept the token then finds its
    // folder unlocked.
    void liftStaleLocks()
    {
        for (const QByteArray &id : encryptedFolderIds()) {
            if (!_api->lockToken(id).isEmpty()) {
                _api->setLock(id, {});
                note(QStringLiteral("the server's time-out lifts the lock of folder %1")
                         .arg(QString::fromLatin1(id)));
            }
        }
    }

    // Without faults, runs of both devices until a round in which neither finds anything to do.
    // The error blacklist is cleared before each, as a user's "sync now" does.
    bool syncUntilQuiet()
    {
        liftStaleLocks();
        QStringList last;
        for (int pass = 0; pass < 10; ++pass) {
            bool quiet = true;
            last.clear();
            for (int d = 0; d < 2; ++d) {
                SyncClient &client = device(d).client();
                client.journal().wipeErrorBlacklist();
                client.recorder().clear();
                if (!client.run())
                    return fail(QStringLiteral("a run of %1 without faults did not end").arg(device(d).name));
                const QStringList changed = changedItems(client.recorder());
                const QStringList errors = errorsOf(client.recorder());
                // A run that asks for another at once (a document it stored gave a folder a new
                // ETag) is not quiet: the client runs again right away.
                const bool followUp =
                    client.engine().isAnotherSyncNeeded() == HVC::SyncEngine::ImmediateFollowUp;
                if (!client.lastRunSucceeded() || !changed.isEmpty() || !errors.isEmpty() || followUp) {
                    quiet = false;
                    if (followUp)
                        last << device(d).name + QStringLiteral(" asked for another run");
                    for (const QString &line : changed + errors)
                        last << device(d).name + QLatin1Char(' ') + line;
                    if (!client.lastRunSucceeded())
                        last << device(d).name + QStringLiteral(" run failed");
                }
            }
            recordDocuments();
            if (!_failure.isEmpty())
                return false;
            if (quiet) {
                note(QStringLiteral("quiet after %1 passes without faults").arg(pass + 1));
                return true;
            }
        }
        return fail(QStringLiteral("no quiet pass within 10 passes without faults; the last did:\n")
            + last.join(QLatin1Char('\n')));
    }

    bool checkFinalState()
    {
        QStringList problems;
        std::array<TreeSnapshot, 2> trees{device(0).side().snapshot(), device(1).side().snapshot()};
        for (int d = 0; d < 2; ++d) {
            for (auto it = trees[d].begin(); it != trees[d].end();) {
                if (isDownloadTemporary(it->first)) {
                    problems << QStringLiteral("temporary download left behind on %1: %2")
                                    .arg(device(d).name, it->first);
                    it = trees[d].erase(it);
                } else {
                    ++it;
                }
            }
        }

        // Both devices hold the same tree, with the same bytes and times.
        for (const auto &[path, entry] : trees[0]) {
            const auto other = trees[1].find(path);
            if (other == trees[1].end())
                problems << QStringLiteral("only on A: ") + path;
            else if (entry.isDirectory != other->second.isDirectory)
                problems << QStringLiteral("a folder on one device, a file on the other: ") + path;
            else if (entry.content != other->second.content)
                problems << QStringLiteral("different content: %1 (A v%2, B v%3)")
                                .arg(path)
                                .arg(_versions.idOf(entry.content))
                                .arg(_versions.idOf(other->second.content));
            else if (entry.mtime != other->second.mtime)
                problems << QStringLiteral("different modification times: %1 (A %2, B %3)")
                                .arg(path)
                                .arg(entry.mtime)
                                .arg(other->second.mtime);
        }
        for (const auto &[path, entry] : trees[1]) {
            if (!trees[0].count(path))
                problems << QStringLiteral("only on B: ") + path;
        }

        // Every file holds a version the driver wrote, whole, and every version a user kept is
        // there, under its name or as a conflict copy.
        QSet<int> present;
        for (int d = 0; d < 2; ++d) {
            for (const auto &[path, entry] : trees[d]) {
                if (entry.isDirectory)
                    continue;
                const int id = _versions.idOf(entry.content);
                if (id < 0)
                    problems << QStringLiteral("%1 %2 holds content never written (%3 bytes)")
                                    .arg(device(d).name, path)
                                    .arg(entry.content.size());
                else if (d == 0)
                    present.insert(id);
            }
        }
        // A file new on a device in a folder the other one deleted goes to the trash, by design.
        for (const auto &[path, entry] : LocalTreeSide(trashFiles()).snapshot()) {
            if (const int id = _versions.idOf(entry.content); id >= 0)
                present.insert(id);
        }
        QList<int> lost;
        for (const int id : _versions.kept()) {
            if (!present.contains(id))
                lost << id;
        }
        std::sort(lost.begin(), lost.end());
        for (const int id : std::as_const(lost))
            problems << QStringLiteral("version v%1 was kept by the user and is lost").arg(id);

        checkServerHoldsNothingReadable(trees[0], &problems);
        checkDocuments(trees[0], &problems);
        if (!problems.isEmpty())
            return fail(problems.join(QLatin1Char('\n')));
        note(QStringLiteral("final: %1 entries, %2 versions kept, %3 encrypted folders")
                 .arg(trees[0].size())
                 .arg(_versions.kept().size())
                 .arg(encryptedFolderIds().size()));
        return true;
    }

    // The server's data directory, read as files: below the encrypted folder only random names
    // and bodies that hold no content a device wrote. No name the user gave stands in the
    // metadata store beside it, the documents, the conflict headers the server keeps, or the
    // head of any request the devices sent.
    void checkServerHoldsNothingReadable(const TreeSnapshot &plain, QStringList *problems)
    {
        const QString userDirectory = _dataDirectory + QLatin1Char('/') + user;
        const QStringList topEntries =
            QDir(userDirectory)
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        if (topEntries != QStringList{top})
            *problems << QStringLiteral("the server's folder of the user holds ")
                    + topEntries.join(QStringLiteral(", "));

        // Contents too short to tell from chance are left out.
        QList<std::pair<int, QByteArray>> needles;
        for (int id = 1; id <= _versions.count(); ++id) {
            const QByteArray content = _versions.content(id);
            if (content.size() >= 8)
                needles.append({id, content.left(64)});
        }
        static const QRegularExpression randomName(QStringLiteral("^[0-9a-f]{32}$"));
        const QString encrypted = userDirectory + QLatin1Char('/') + top;
        QDirIterator it(encrypted, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = path.mid(encrypted.size() + 1);
            if (!randomName.match(it.fileName()).hasMatch())
                *problems << QStringLiteral("a readable name on the server: %1/%2").arg(top, relative);
            if (!it.fileInfo().isFile())
                continue;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                *problems << QStringLiteral("cannot read the server's file ") + relative;
                continue;
            }
            const QByteArray body = file.readAll();
            for (const auto &[id, needle] : std::as_const(needles)) {
                if (body.contains(needle)) {
                    *problems
                        << QStringLiteral("the server's %1/%2 holds v%3 readable").arg(top, relative).arg(id);
                    break;
                }
            }
        }

        // Every name the devices were given or hold, but those that could pass for part of an id
        // or of a hexadecimal key, looked for wherever the server keeps or saw a value: the
        // documents, the store's rows, the conflict headers it keeps, every request's head.
        PlaintextSearch search;
        static const QRegularExpression hexOnly(QStringLiteral("^[0-9a-fA-F]*$"));
        QSet<QString> names = _givenNames;
        for (const auto &[path, entry] : plain) {
            if (path != top)
                names.insert(nameOf(path));
        }
        for (const QString &name : std::as_const(names)) {
            if (name.toUtf8().size() >= 4 && !hexOnly.match(name).hasMatch())
                search.addName(name);
        }
        const auto look = [&search, problems](const QByteArray &bytes, const QString &where) {
            for (const QString &found : search.findIn(bytes))
                *problems << QStringLiteral("%1 is readable in %2").arg(found, where);
        };
        for (const QByteArray &id : encryptedFolderIds()) {
            if (const auto stored = _api->metadata(id)) {
                const QString of = QString::fromLatin1(id);
                look(stored->document, QStringLiteral("the document of folder ") + of);
                look(stored->signature, QStringLiteral("the signature of folder ") + of);
            }
        }
        static const QRegularExpression storeFile(
            QStringLiteral("^\\.testserver-metadata-.*\\.sqlite(-wal|-shm)?$"));
        for (const QString &file : QDir(_dataDirectory).entryList(QDir::Files | QDir::Hidden)) {
            const QString path = _dataDirectory + QLatin1Char('/') + file;
            if (!storeFile.match(file).hasMatch()) {
                QFile other(path);
                if (other.open(QIODevice::ReadOnly))
                    look(other.readAll(), QStringLiteral("the server's file ") + file);
                continue;
            }
            if (!file.endsWith(QLatin1String(".sqlite")))
                continue;
            // Read as rows: the file's own bytes hold random pages beside them.
            MetadataStore store;
            QString error;
            if (!store.open(path, &error)) {
                *problems << error;
                continue;
            }
            for (const auto &row : store.loadAll()) {
                const QString where = QStringLiteral("the server's store of file %1").arg(row.fileId);
                for (const QByteArray &field : {row.name, row.etag, row.permissions, row.checksums})
                    look(field, where);
                for (auto it = row.properties.cbegin(); it != row.properties.cend(); ++it) {
                    look(it.key(), where);
                    look(it.value(), where);
                }
            }
        }
        for (const auto &headers : _server.server().transfers().keptConflictHeaders(user)) {
            for (auto it = headers.cbegin(); it != headers.cend(); ++it)
                look(it.value(),
                    QStringLiteral("the conflict header %1 the server keeps")
                        .arg(QString::fromLatin1(it.key())));
        }
        for (const JournalEntry &request : _server.server().journal().entries()) {
            for (const QString &found : search.findInRequest(request))
                *problems << QStringLiteral("the server saw ") + found;
        }
    }

    // Every encrypted folder's document verifies with alice's certificate, lists exactly the
    // entries of its folder on the server, and what it names decrypts to the devices' tree.
    void checkDocuments(const TreeSnapshot &plain, QStringList *problems)
    {
        const auto topDocument = documentOf(_topId, {});
        if (!topDocument || !topDocument->read.error.isEmpty()) {
            *problems << QStringLiteral("the top-level document cannot be read: %1")
                             .arg(topDocument ? topDocument->read.error : QStringLiteral("none stored"));
            return;
        }
        const QByteArray certificate = Ref::identity(user).certificatePem;
        TreeSnapshot described;
        std::function<void(const ServerNode *, const QString &)> walk = [&](const ServerNode *folder,
                                                                            const QString &plainPath) {
            const QByteArray id = QByteArray::number(folder->fileId);
            const auto document = documentOf(id, topDocument->read.metadataKey);
            if (!document || !document->read.error.isEmpty()) {
                *problems << QStringLiteral("the document of %1 cannot be read: %2")
                                 .arg(plainPath,
                                     document ? document->read.error : QStringLiteral("none stored"));
                return;
            }
            const QJsonObject outer = QJsonDocument::fromJson(document->text).object();
            if (!Ref::cmsVerify(QByteArray::fromBase64(document->signature),
                    Ref::signatureInput(outer).toBase64(), certificate))
                *problems << QStringLiteral("the document of %1 does not verify").arg(plainPath);
            const QJsonObject files = document->read.inner.value(QStringLiteral("files")).toObject();
            const QJsonObject folders = document->read.inner.value(QStringLiteral("folders")).toObject();
            for (const auto &[name, child] : folder->children) {
                const QString key = QString::fromUtf8(name);
                if (child->isDirectory && folders.contains(key)) {
                    const QString path = joined(plainPath, folders.value(key).toString());
                    described[path] = TreeEntry{true, {}, 0};
                    if (child->properties.value(ServerTree::propertyKey(bvNamespaceC, "is-encrypted")) != "1")
                        *problems << QStringLiteral("the folder %1 is not marked encrypted").arg(path);
                    walk(child.get(), path);
                } else if (!child->isDirectory && files.contains(key)) {
                    const QJsonObject file = files.value(key).toObject();
                    const auto bytes = [&file](const char *member) {
                        return QByteArray::fromBase64(
                            file.value(QLatin1String(member)).toString().toLatin1());
                    };
                    const QString path = joined(plainPath, file.value(QStringLiteral("filename")).toString());
                    const QByteArray body = _tree.readContent(child.get());
                    const auto opened = EncryptionReference::aesGcmOpen(bytes("key"), bytes("nonce"), body);
                    if (!opened || body.right(16) != bytes("authenticationTag"))
                        *problems << QStringLiteral("the server's body of %1 does not decrypt with its key")
                                         .arg(path);
                    described[path] = TreeEntry{false, opened.value_or(QByteArray()), 0};
                } else {
                    *problems << QStringLiteral(
                        "the server holds %1/%2, which its folder's document does not list")
                                     .arg(plainPath, key);
                }
            }
            for (const auto &object : {files, folders}) {
                for (auto it = object.begin(); it != object.end(); ++it) {
                    if (!folder->child(it.key().toUtf8()))
                        *problems << QStringLiteral(
                            "the document of %1 lists %2, which the server does not hold")
                                         .arg(plainPath, it.key());
                }
            }
        };
        if (const ServerNode *node = _tree.find(topBytes))
            walk(node, top);

        for (const auto &[path, entry] : plain) {
            if (!isAtOrBelow(path, top) || path == top)
                continue;
            const auto it = described.find(path);
            if (it == described.end())
                *problems << QStringLiteral("the server's documents do not name ") + path;
            else if (it->second.isDirectory != entry.isDirectory || it->second.content != entry.content)
                *problems << QStringLiteral("the server holds another %1 than the devices").arg(path);
        }
        for (const auto &[path, entry] : described) {
            if (!plain.count(path))
                *problems << QStringLiteral("the server's documents name %1, which the devices do not hold")
                                 .arg(path);
        }
    }

    QStringList journalRows(Device &machine)
    {
        QStringList rows;
        machine.client().journal().getFilesBelowPath(QByteArray(), [&rows](const SyncJournalFileRecord &r) {
            rows << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
                        .arg(QString::fromUtf8(r._path))
                        .arg(int(r._type))
                        .arg(QString::fromUtf8(r._etag), QString::fromUtf8(r._fileId))
                        .arg(r._modtime)
                        .arg(r._fileSize)
                        .arg(r._inode)
                        .arg(QString::fromUtf8(r._e2eMangledName));
        });
        return rows;
    }

    // A further run of each device sends no change, changes no tree, journal or document.
    bool checkFurtherRunsChangeNothing()
    {
        QStringList problems;
        for (int d = 0; d < 2; ++d) {
            Device &machine = device(d);
            const TreeSnapshot local = machine.side().snapshot();
            const TreeSnapshot server = _serverSide.snapshot();
            const QStringList rows = journalRows(machine);
            QList<std::optional<OcsEncryptionHandler::Metadata>> documents;
            for (const QByteArray &id : encryptedFolderIds())
                documents << _api->metadata(id);
            _server.server().journal().clear();
            machine.client().recorder().clear();
            if (!machine.client().run() || !machine.client().lastRunSucceeded()) {
                problems << QStringLiteral("the further run of %1 failed").arg(machine.name);
                continue;
            }
            const QStringList changed = changedItems(machine.client().recorder());
            if (!changed.isEmpty())
                problems << QStringLiteral("the further run of %1 did: ").arg(machine.name)
                        + changed.join(QStringLiteral(", "));
            for (const JournalEntry &request : _server.server().journal().entries()) {
                const bool reads = request.method == "PROPFIND"
                    || (request.method == "GET" && request.path.contains(metadataPath.toLatin1()));
                if (!reads)
                    problems << QStringLiteral("the further run of %1 sent %2 %3")
                                    .arg(machine.name, QString::fromLatin1(request.method),
                                        QString::fromUtf8(request.path));
            }
            if (machine.side().snapshot() != local)
                problems << QStringLiteral("the further run of %1 changed its tree").arg(machine.name);
            if (_serverSide.snapshot() != server)
                problems
                    << QStringLiteral("the further run of %1 changed the server's tree").arg(machine.name);
            if (journalRows(machine) != rows)
                problems << QStringLiteral("the further run of %1 changed its journal").arg(machine.name);
            QList<std::optional<OcsEncryptionHandler::Metadata>> after;
            for (const QByteArray &id : encryptedFolderIds())
                after << _api->metadata(id);
            const auto same = [](const auto &a, const auto &b) {
                if (a.size() != b.size())
                    return false;
                for (qsizetype i = 0; i < a.size(); ++i) {
                    if (a[i].has_value() != b[i].has_value()
                        || (a[i] && (a[i]->document != b[i]->document || a[i]->signature != b[i]->signature)))
                        return false;
                }
                return true;
            };
            if (!same(documents, after))
                problems << QStringLiteral("the further run of %1 changed a document").arg(machine.name);
        }
        return problems.isEmpty() || fail(problems.join(QLatin1Char('\n')));
    }

    quint32 _seed;
    QRandomGenerator _random;
    Setup _setup;
    ServerAccount _server;
    QTemporaryDir _data;
    QString _dataDirectory;
    bool _backed = false;
    OcsEncryptionHandler *_api = nullptr;
    ServerTree &_tree;
    ServerTreeSide _serverSide;
    std::array<std::unique_ptr<Device>, 2> _devices;
    QByteArray _topId;
    RandomVersions _versions;
    // The last document seen of each encrypted folder, by file id.
    std::map<QByteArray, FolderDocument> _documents;
    qint64 _clock = 0;
    int _lastVersion = 0;
    int _names = 0;
    QSet<QString> _givenNames;
    QStringList _story;
    QString _failure;
};

} // namespace

class TestRandomEncryptedSync : public QObject
{
    Q_OBJECT

    TemporaryConfig _config;
    QTemporaryDir _dataHome;

private slots:
    void initTestCase()
    {
        QVERIFY(_config.isValid());
        // The engine's trash is this test's own, never the user's; children inherit it.
        QVERIFY(_dataHome.isValid());
        if (!isChildRun())
            qputenv("XDG_DATA_HOME", QFile::encodeName(_dataHome.path()));
        // The library's own lines would bury the story of a failing seed.
        if (!qEnvironmentVariableIsSet(verboseVariable))
            QLoggingCategory::setFilterRules(
                QStringLiteral("brevora.*=false\nbrevora.*.critical=true\nsync.*=false"));
    }

    void encryptedSyncsWithoutLoss_data()
    {
        QTest::addColumn<quint32>("seed");
        // HALVANE_TEST_SEED and HALVANE_TEST_SEEDS choose other seeds than the default ones;
        // HALVANE_TEST_SEED_LIST ("3425,4886") names single seeds instead.
        const QString list = qEnvironmentVariable("HALVANE_TEST_SEED_LIST");
        if (!list.isEmpty()) {
            for (const QString &word : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                bool ok = false;
                const quint32 seed = word.trimmed().toUInt(&ok);
                QVERIFY2(ok, qPrintable(QStringLiteral("not a seed: ") + word));
                QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
            }
            return;
        }
        const quint32 first = seedVariable("HALVANE_TEST_SEED", 1);
        const quint32 count = seedVariable("HALVANE_TEST_SEEDS", 20);
        for (quint32 seed = first; seed < first + count; ++seed)
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }

    void encryptedSyncsWithoutLoss()
    {
        QFETCH(quint32, seed);
        QDir(_dataHome.path() + QStringLiteral("/Trash")).removeRecursively();
        EncryptedRandomSync world(seed);
        QVERIFY(world.isValid());
        if (world.play())
            return;
        const QString again = replayCommand(seed, testFunction, childSetupVariable);
        QFAIL(qPrintable(QStringLiteral("seed %1: %2\n--- what happened:\n%3\n--- now:\n%4\n--- again: %5")
                             .arg(seed)
                             .arg(world.failure(), world.story(), world.state(), again)));
    }

    // The engine of a killed run: one sync of the device the parent describes, then exit.
    void childSync()
    {
        if (!isChildRun())
            QSKIP("runs only in a child of encryptedSyncsWithoutLoss");
        const QJsonObject o = QJsonDocument::fromJson(qgetenv(childSetupVariable)).object();
        const auto client = makeClient(QUrl(o.value(QStringLiteral("url")).toString()),
            o.value(QStringLiteral("root")).toString(), o.value(QStringLiteral("journal")).toString(),
            o.value(QStringLiteral("trustStore")).toString(), Setup::fromJson(o));
        client->journal().wipeErrorBlacklist();
        QVERIFY(client->run(170000));
    }
};

QTEST_GUILESS_MAIN(TestRandomEncryptedSync)
#include "testrandomencryptedsync.moc"
