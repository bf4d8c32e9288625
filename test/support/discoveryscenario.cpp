// The discovery scenario fixture.
#include "discoveryscenario.h"

#include "checksums.h"
#include "rezod_vio_local.h"
#include "syncjournaldb.h"
#include "syncoptions.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QTimer>

#include <set>

using namespace HVC;

namespace TestSupport {

namespace {

    // Drives one discovery over a server tree, a local folder and a journal, and turns the items
    // it reports into text rows a test can compare. baseline() first makes both sides equal and
    // records them as synced, so that whatever the write, move and remove helpers do afterwards
    // stands out as a change. discover() then builds a new phase over the shared account, journal
    // and exclusion rules and runs it in a local event loop until it ends or times out.
    // makeEngine() sets a whole engine on the same account, folder and journal instead.
    QString withoutPrefix(const char *key, qsizetype prefix)
    {
        // A null key, which QMetaEnum returns for a value without a name, becomes "?". Otherwise
        // the first prefix characters are dropped: "REZOD_INSTRUCTION_NEW" with a prefix of 18
        // gives "NEW".
        return key ? QString::fromLatin1(key).mid(prefix) : QStringLiteral("?");
    }

} // namespace

QStringList DiscoveryScenario::Run::rows() const
{
    QStringList result;
    for (const SyncFileItemPtr &item : items) {
        if (item->_instruction != REZOD_INSTRUCTION_NONE)
            result << describe(*item);
    }
    // The items stand in the order they were reported. Sorting lets a test compare the rows with a
    // fixed list whatever that order was; duplicates stay visible.
    result.sort();
    return result;
}

QStringList DiscoveryScenario::Run::allRows() const
{
    QStringList result;
    for (const SyncFileItemPtr &item : items)
        result << describe(*item);
    result.sort();
    return result;
}

SyncFileItemPtr DiscoveryScenario::Run::item(const QString &path) const
{
    for (const SyncFileItemPtr &item : items) {
        // A renamed item is found by its old path and by its new one. When several items match,
        // the first reported one wins.
        if (item->_file == path || item->_renameTarget == path)
            return item;
    }
    return {};
}

// Members are built in the order the header declares them, not in the order written here. _journal
// has to stay declared before _excludes, because the exclusion rules ask it for the folder path.
DiscoveryScenario::DiscoveryScenario()
    : _fixture(std::make_unique<ServerAccount>())
    , _excludes(std::make_unique<ExcludedFiles>(_journal.folderPath()))
{
    _excludes->reloadExcludeFiles();
}

DiscoveryScenario::~DiscoveryScenario() = default;

bool DiscoveryScenario::isValid() const
{
    return _fixture->isValid() && _journal.isValid();
}

HVC::TestServer::ServerTree &DiscoveryScenario::tree()
{
    return server().tree(QStringLiteral("alice"));
}

bool DiscoveryScenario::baseline(const QStringList &paths)
{
    // Every path and its parents, parents first.
    std::set<QString> all;
    for (const QString &path : paths) {
        const QString clean = path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
        // Adds each parent with a trailing "/": "A/B/c.txt" gives "A/" and "A/B/" before the path
        // itself goes in. The set drops repeats and sorts a prefix before anything longer, so
        // parents are created first. A leading "/" would end the loop at once, so paths have to be
        // relative.
        for (qsizetype slash = clean.indexOf(QLatin1Char('/')); slash > 0;
             slash = clean.indexOf(QLatin1Char('/'), slash + 1))
            all.insert(clean.left(slash) + QLatin1Char('/'));
        all.insert(path);
    }
    for (const QString &path : all) {
        if (path.endsWith(QLatin1Char('/'))) {
            if (!tree().mkpath(path.chopped(1).toUtf8()) || !mkdirLocal(path.chopped(1)))
                return false;
            continue;
        }
        const QByteArray content = path.toUtf8() + " content";
        if (!writeServer(path.toUtf8(), content) || !writeLocal(path, content))
            return false;
    }
    // Recording waits until everything exists. Each write on the server gives the parents new
    // ETags, so a directory recorded during the first pass would hold an outdated one.
    for (const QString &path : all) {
        const QString clean = path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
        if (!recordSynced(clean.toUtf8()))
            return false;
    }
    return true;
}

bool DiscoveryScenario::recordSynced(const QByteArray &path)
{
    const HVC::TestServer::ServerNode *node = tree().find(path);
    rezod_file_stat_t stat;
    // Both sides must have the path. The server node gives most of the record, the local stat only
    // the inode.
    if (!node || rezod_vio_local_stat(localPath(QString::fromUtf8(path)), &stat, false) != 0) {
        qWarning() << "cannot record" << path << "as synced: missing on one side";
        return false;
    }
    SyncJournalFileRecord record;
    record._path = path;
    // Content and time are not compared between the sides. The record describes a synced state
    // only if the caller has made them equal, as baseline() does by writing the same bytes and
    // time to both.
    record._inode = stat.inode;
    record._modtime = node->mtime;
    record._type = node->isDirectory ? ItemTypeDirectory : ItemTypeFile;
    record._etag = node->etag;
    record._fileId = HVC::TestServer::ServerTree::idOf(node);
    record._fileSize = node->isDirectory ? 0 : node->fileSize;
    record._remotePerm = RemotePermissions::fromServerString(QString::fromUtf8(node->permissions),
        RemotePermissions::MountedPermissionAlgorithm::FromMountRootProperty, QMap<QString, QString>());
    record._checksumHeader = findBestChecksum(node->checksums);
    const auto written = journal().setFileRecord(record);
    if (!written) {
        qWarning() << "cannot record" << path << written.error();
        return false;
    }
    return true;
}

bool DiscoveryScenario::writeLocal(const QString &path, const QByteArray &content, qint64 mtime)
{
    const QString full = localPath(path);
    if (!QDir().mkpath(QFileInfo(full).absolutePath()))
        return false;
    QFile file(full);
    // A short write counts as a failure, just like a file that cannot be opened.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    // Closing flushes the data. Were the time set first, a later flush could replace it with the
    // current time.
    file.close();
    return mtime < 0 || setLocalMtime(path, mtime);
}

bool DiscoveryScenario::mkdirLocal(const QString &path)
{
    return QDir().mkpath(localPath(path));
}

bool DiscoveryScenario::removeLocal(const QString &path)
{
    const QString full = localPath(path);
    const QFileInfo info(full);
    // isDir() follows symbolic links, so a link to a directory is singled out and removed as a
    // file. Without this check the contents of its target would be deleted.
    if (info.isDir() && !info.isSymLink())
        return QDir(full).removeRecursively();
    return QFile::remove(full);
}

bool DiscoveryScenario::setLocalMtime(const QString &path, qint64 mtime)
{
    return c_utimes(localPath(path), time_t(mtime)) == 0;
}

bool DiscoveryScenario::moveLocal(const QString &from, const QString &to)
{
    // The target's parent is created first, since a rename does not do that. An existing target is
    // not replaced; the move then returns false.
    return QDir().mkpath(QFileInfo(localPath(to)).absolutePath())
        && QDir().rename(localPath(from), localPath(to));
}

HVC::TestServer::ServerNode *DiscoveryScenario::writeServer(
    const QByteArray &path, const QByteArray &content, qint64 mtime)
{
    return tree().putFile(path, content, mtime);
}

bool DiscoveryScenario::removeServer(const QByteArray &path)
{
    HVC::TestServer::ServerNode *node = tree().find(path);
    return node && tree().remove(node);
}

bool DiscoveryScenario::moveServer(const QByteArray &from, const QByteArray &to)
{
    HVC::TestServer::ServerNode *node = tree().find(from);
    // "A/b.txt" splits into the parent "A" and the name "b.txt". For "b.txt" slash is -1, so the
    // root is the parent and mid(0) keeps the whole name.
    const qsizetype slash = to.lastIndexOf('/');
    HVC::TestServer::ServerNode *parent = slash < 0 ? tree().root() : tree().find(to.left(slash));
    return node && parent && tree().move(node, parent, to.mid(slash + 1));
}

DiscoveryScenario::Run DiscoveryScenario::discover(const std::function<void(DiscoveryPhase &)> &configure)
{
    Run run;
    run.phase = std::make_unique<DiscoveryPhase>();
    DiscoveryPhase &phase = *run.phase;

    // As the engine sets a phase up before a run.
    phase._account = account();
    // The phase gets plain pointers to the rules and the journal of this scenario, so a returned
    // Run must not be used for further discovery once the scenario is gone.
    phase._exclusionRules = _excludes.get();
    phase._journalDb = &journal();
    phase._localRoot = localRoot();
    phase._remoteRoot = QStringLiteral("/");
    phase._runOptions = SyncOptions();
    bool ok = false;
    phase.setSelectiveSyncBlackList(
        journal().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok));
    phase.setSelectiveSyncWhiteList(
        journal().getSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, &ok));
    const Capabilities &capabilities = account()->capabilities();
    phase._refusedFileNames = capabilities.forbiddenFilenames();
    phase._refusedBaseNames = capabilities.forbiddenFilenameBasenames();
    phase._refusedExtensions = capabilities.forbiddenFilenameExtensions();
    phase._refusedCharacters = capabilities.forbiddenFilenameCharacters();
    phase._serverRefusedNames = capabilities.blacklistedFiles();
    // Called after all defaults are set, so that what the test changes is not overwritten.
    if (configure)
        configure(phase);

    QEventLoop loop;
    // loop is the context of all three connections, so they end when it is destroyed. The lambdas
    // refer to the local run and must not be called after this function returns.
    QObject::connect(&phase, &DiscoveryPhase::itemDiscovered, &loop,
        [&run](const SyncFileItemPtr &item) { run.items.append(item); });
    QObject::connect(&phase, &DiscoveryPhase::finished, &loop, [&run, &loop] {
        run.finished = true;
        loop.quit();
    });
    QObject::connect(&phase, &DiscoveryPhase::fatalError, &loop, [&run, &loop](const QString &message) {
        // Keeps the first message if several errors arrive.
        if (run.fatalError.isEmpty())
            run.fatalError = message;
        loop.quit();
    });
    // After a timeout run.finished is false and run.fatalError is empty, which is how a caller
    // tells it from the other two endings.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);

    auto *root = new ProcessDirectoryJob(&phase, PinState::AlwaysLocal, 0, &phase);
    phase.startJob(root);
    // The job may already have ended inside startJob(). A quit() sent before exec() has no effect,
    // so entering the loop then would wait for the full timeout.
    if (!run.finished && run.fatalError.isEmpty())
        loop.exec();
    if (!run.finished && run.fatalError.isEmpty())
        qWarning("discovery did not end within 60 s");
    return run;
}

std::unique_ptr<SyncEngine> DiscoveryScenario::makeEngine(const SyncOptions &options)
{
    auto engine =
        std::make_unique<SyncEngine>(account(), localRoot(), options, QStringLiteral("/"), &journal());
    // These are the engine's own rules, loaded separately. Rules that a test adds through
    // excludes() are not handed to this engine.
    engine->excludedFiles().reloadExcludeFiles();
    return engine;
}

QString DiscoveryScenario::describe(const SyncFileItem &item)
{
    QString path = item._file;
    if (item._instruction == REZOD_INSTRUCTION_RENAME)
        path += QLatin1Char('>') + item._renameTarget;
    static const QMetaEnum instructions = QMetaEnum::fromType<REzodEnums::SyncInstructions>();
    static const QMetaEnum directions = QMetaEnum::fromType<SyncFileItem::Direction>();
    static const QMetaEnum types = QMetaEnum::fromType<REzodEnums::ItemType>();
    // One arg() call with four strings replaces all the markers in a single pass, so a path that
    // itself contains "%2" is left as it is.
    return QStringLiteral("%1 %2 %3 %4")
        .arg(path, withoutPrefix(instructions.valueToKey(item._instruction), qstrlen("REZOD_INSTRUCTION_")),
            withoutPrefix(directions.valueToKey(item._direction), 0),
            withoutPrefix(types.valueToKey(item._type), qstrlen("ItemType")));
}

} // namespace TestSupport
