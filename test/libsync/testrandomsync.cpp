// Randomized whole syncs: from a seed, a random tree on the test server and in a local folder,
// rounds of random changes on both sides synced while the server injects faults and runs are
// aborted or their process killed, then syncs until quiet and the properties a user relies on:
// both sides alike, no version the user kept is lost, no conflict copy without a conflict, the
// journal in line with both sides, and a further run that changes nothing. A failure prints the
// seed, what happened, and the command that plays that seed again.
#include "childprocess.h"
#include "randomsync.h"
#include "serveraccount.h"
#include "syncclient.h"
#include "synctree.h"
#include "temporaryconfig.h"

#include "faulttable.h"
#include "fileserver.h"
#include "requestjournal.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace HVC;
using namespace HVC::TestServer;
using namespace TestSupport;
using namespace TestSupport::TreePaths;

namespace {

// Local writes get times from here on, one second apart, so that every edit shows and no file
// is too young to upload.
constexpr qint64 firstMtime = 1600000000;
const char childSetupVariable[] = "HALVANE_RANDOMSYNC_CHILD";
const char verboseVariable[] = "HALVANE_RANDOMSYNC_VERBOSE";
const QString davPrefix = QStringLiteral("^/remote\\.php/dav/");
const char staleRowProblem[] = "journal row for what is not on both sides: ";
const char temporaryProblem[] = "temporary download left behind: ";
const char duplicateProblem[] = "conflict copy duplicates a version kept elsewhere: ";
// Where a file the driver never wrote is found: "<place> <path> holds content never written".
const char trashPlace[] = "trash";

// What a seed chose for the whole run: server features and transfer sizes.
struct Setup
{
    bool uploadConflictFiles = false;
    bool chunking = false;
    qint64 chunkSize = 0;

    QJsonObject toJson() const
    {
        return {{QStringLiteral("uploadConflictFiles"), uploadConflictFiles},
            {QStringLiteral("chunking"), chunking}, {QStringLiteral("chunkSize"), double(chunkSize)}};
    }
    static Setup fromJson(const QJsonObject &o)
    {
        return {o.value(QStringLiteral("uploadConflictFiles")).toBool(),
            o.value(QStringLiteral("chunking")).toBool(),
            qint64(o.value(QStringLiteral("chunkSize")).toDouble())};
    }
    QVariantMap capabilities() const
    {
        QVariantMap caps;
        caps.insert(QStringLiteral("uploadConflictFiles"), uploadConflictFiles);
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

SyncClientOptions clientOptions(
    const QUrl &url, const QString &root, const QString &journal, const Setup &setup)
{
    SyncClientOptions options;
    options.serverUrl = url;
    options.localRoot = root;
    options.journalPath = journal;
    options.capabilities = setup.capabilities();
    options.syncOptions = setup.syncOptions();
    return options;
}

enum class Side { Local, Server };

// One seed's world and the story of what happened to it.
class RandomSync
{
public:
    explicit RandomSync(quint32 seed)
        : _seed(seed)
        , _random(seed)
        , _root(_folder.path() + QLatin1Char('/'))
        , _localSide(_root)
        , _serverSide(_server.server().tree(QStringLiteral("alice")))
    {
        _setup.uploadConflictFiles = _random.bounded(3) == 0;
        _setup.chunking = _random.bounded(2) == 0;
        _setup.chunkSize = _random.bounded(2) == 0 ? 64 * 1024 : 0;
        _server.server().journal().setRecordBodies(false);
        _client =
            std::make_unique<SyncClient>(clientOptions(_server.server().url(), _root, QString(), _setup));
        note(QStringLiteral("setup: conflict uploads %1, chunking %2, chunk size %3")
                 .arg(_setup.uploadConflictFiles)
                 .arg(_setup.chunking)
                 .arg(_setup.chunkSize));
    }

    [[nodiscard]] bool isValid() const { return _server.isValid() && _folder.isValid(); }

    // Where files the engine moves to the trash go: $XDG_DATA_HOME/Trash/files, which the test
    // points at a private folder and empties for each seed.
    static QString trashFiles()
    {
        return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Trash/files/");
    }

    // The whole story: false with failure() when a property broke.
    bool play()
    {
        buildInitialTrees();
        const int rounds = 2 + int(_random.bounded(3));
        for (int round = 0; round <= rounds; ++round) {
            if (round > 0) {
                note(QStringLiteral("round %1").arg(round));
                perturb(Side::Local, int(_random.bounded(7)));
                perturb(Side::Server, int(_random.bounded(7)));
            }
            const int attempts = 1 + int(_random.bounded(3));
            for (int attempt = 0; attempt < attempts; ++attempt) {
                if (!faultyRun())
                    return false;
            }
        }
        _server.server().faults().clear();
        return syncUntilQuiet() && checkFinalState() && checkFurtherRunChangesNothing();
    }

    QString failure() const { return _failure; }

    // Both trees and the journal as they are now, one line per entry.
    QString state()
    {
        QStringList lines;
        const auto list = [&lines, this](const char *what, const TreeSnapshot &tree) {
            for (const auto &[path, entry] : tree) {
                lines << QStringLiteral("%1 %2%3").arg(QLatin1String(what), path,
                    entry.isDirectory
                        ? QStringLiteral("/")
                        : QStringLiteral(" v%1 t%2").arg(_versions.idOf(entry.content)).arg(entry.mtime));
            }
        };
        list("local ", _localSide.snapshot());
        list("server", _serverSide.snapshot());
        for (const QString &row : journalRows())
            lines << QStringLiteral("journal ") + row;
        return lines.join(QLatin1Char('\n'));
    }
    QString story() const { return _story.join(QLatin1Char('\n')); }

private:
    SyncTreeSide &side(Side s)
    {
        return s == Side::Local ? static_cast<SyncTreeSide &>(_localSide) : _serverSide;
    }
    static QString sideName(Side s)
    {
        return s == Side::Local ? QStringLiteral("local") : QStringLiteral("server");
    }

    void note(const QString &line)
    {
        _story << line;
        if (qEnvironmentVariableIsSet(verboseVariable))
            qInfo().noquote() << "randomsync" << _seed << line;
    }

    bool fail(const QString &why)
    {
        _failure = why;
        return false;
    }

    qint64 nextMtime() { return firstMtime + ++_clock; }

    QString newName() { return randomName(_random, ++_names); }

    qint64 randomSize() { return TestSupport::randomSize(_random); }

    void entries(Side s, QStringList *files, QStringList *dirs)
    {
        dirs->append(QString());
        const TreeSnapshot snapshot = side(s).snapshot();
        for (const auto &[path, entry] : snapshot) {
            if (isDownloadTemporary(path))
                continue;
            (entry.isDirectory ? dirs : files)->append(path);
        }
    }

    // The user of that side gives up every version at or below path; " (drops v1 v2)".
    QString dropVersionsBelow(Side s, const QString &path)
    {
        QStringList ids;
        const TreeSnapshot snapshot = side(s).snapshot();
        for (const auto &[p, entry] : snapshot) {
            if (!entry.isDirectory && isAtOrBelow(p, path)) {
                ids << QStringLiteral("v%1").arg(_versions.idOf(entry.content));
                _versions.dropped(entry.content);
            }
        }
        return ids.isEmpty() ? QString() : QStringLiteral(" (drops %1)").arg(ids.join(QLatin1Char(' ')));
    }

    QString lastVersion() const { return QStringLiteral(" v%1").arg(_lastVersion); }

    // The user of that side moves from to to: each user may put the same version in a place of
    // their own, and a version that was in a conflict copy has been dealt with. False when the
    // move failed.
    bool move(Side s, const QString &from, const QString &to)
    {
        QList<std::pair<int, bool>> moved;
        const TreeSnapshot snapshot = side(s).snapshot();
        for (const auto &[p, entry] : snapshot) {
            if (!entry.isDirectory && isAtOrBelow(p, from))
                moved.append({_versions.idOf(entry.content), isConflictCopy(p)});
        }
        if (!side(s).move(from, to))
            return false;
        for (const auto &[id, inCopy] : std::as_const(moved)) {
            _moved[int(s)].insert(id);
            if (inCopy)
                _movedCopies.insert(id);
        }
        return true;
    }
    // The server user deletes or replaces the folder at path: the engine may keep the local folder
    // whole as a conflict copy, with what that user gave up in it.
    void noteFolderGoes(Side s, const QString &path)
    {
        if (s != Side::Server)
            return;
        const TreeSnapshot snapshot = side(s).snapshot();
        for (const auto &[p, entry] : snapshot) {
            if (!entry.isDirectory && isAtOrBelow(p, path))
                _goneWithServerFolder.insert(_versions.idOf(entry.content));
        }
    }

    [[nodiscard]] bool movedOnBothSides(int id) const
    {
        return _moved[int(Side::Local)].contains(id) && _moved[int(Side::Server)].contains(id);
    }

    // A local conflict copy that is not uploaded is outside the sync: a synced entry moved into it
    // leaves the sync, and the other side's copy stays besides. Users resolve copies, they do not
    // file synced work into them.
    [[nodiscard]] bool movesIntoUnsyncedCopy(Side s, const QString &from, const QString &to) const
    {
        return s == Side::Local && !_setup.uploadConflictFiles && isConflictCopy(to) && !isConflictCopy(from);
    }

    bool writeNew(Side s, const QString &path)
    {
        const QByteArray content = _versions.make(_random, randomSize());
        _lastVersion = _versions.idOf(content);
        if (side(s).writeFile(path, content, nextMtime()))
            return true;
        _versions.dropped(content);
        return false;
    }

    template <typename List>
    QString pick(const List &list)
    {
        return list.isEmpty() ? QString() : list.at(int(_random.bounded(list.size())));
    }

    void buildInitialTrees()
    {
        // Some folders on both sides, files on one side, some on both (alike or in conflict).
        QStringList dirs{QString()};
        const int folders = int(_random.bounded(5));
        for (int i = 0; i < folders; ++i) {
            const QString path = joined(pick(dirs), newName());
            if (_localSide.makeDirectory(path) && _serverSide.makeDirectory(path))
                dirs << path;
        }
        const int files = 4 + int(_random.bounded(16));
        for (int i = 0; i < files; ++i) {
            const QString path = joined(pick(dirs), newName());
            switch (_random.bounded(6)) {
            case 0: { // the same file on both sides
                const QByteArray content = _versions.make(_random, randomSize());
                const qint64 mtime = nextMtime();
                _localSide.writeFile(path, content, mtime);
                _serverSide.writeFile(path, content, mtime);
                note(QStringLiteral("both %1 v%2").arg(path).arg(_versions.idOf(content)));
                break;
            }
            case 1: // both sides, different content: a conflict
                writeNew(Side::Local, path);
                note(QStringLiteral("local %1%2").arg(path, lastVersion()));
                writeNew(Side::Server, path);
                note(QStringLiteral("server %1%2").arg(path, lastVersion()));
                break;
            case 2:
            case 3:
                writeNew(Side::Local, path);
                note(QStringLiteral("local %1%2").arg(path, lastVersion()));
                break;
            default:
                writeNew(Side::Server, path);
                note(QStringLiteral("server %1%2").arg(path, lastVersion()));
            }
        }
        note(QStringLiteral("initial tree: %1 folders, %2 files").arg(folders).arg(files));
    }

    void perturb(Side s, int operations)
    {
        for (int i = 0; i < operations; ++i) {
            const QString done = change(s);
            if (!done.isEmpty())
                note(sideName(s) + QLatin1Char(' ') + done);
        }
    }

    // One random change of a user on that side; what it did, or empty when it did nothing.
    QString change(Side s)
    {
        SyncTreeSide &tree = side(s);
        QStringList files, dirs;
        entries(s, &files, &dirs);
        const QString file = pick(files);
        const QString dir = pick(dirs);
        const QStringList subdirs = dirs.mid(1);
        switch (_random.bounded(12)) {
        case 0:
        case 1: { // new file
            const QString path = joined(dir, newName());
            return writeNew(s, path) ? QStringLiteral("new ") + path + lastVersion() : QString();
        }
        case 2:
        case 3: { // edit, in place or by an atomic save
            if (file.isEmpty())
                return QString();
            const QString dropped = dropVersionsBelow(s, file);
            const QByteArray content = _versions.make(_random, randomSize());
            const auto how = _random.bounded(2) ? SyncTreeSide::Write::Replace : SyncTreeSide::Write::InPlace;
            if (!tree.writeFile(file, content, nextMtime(), how))
                return QString();
            return QStringLiteral("edit %1 v%2%3").arg(file).arg(_versions.idOf(content)).arg(dropped);
        }
        case 4: { // delete a file
            if (file.isEmpty())
                return QString();
            const QString dropped = dropVersionsBelow(s, file);
            return tree.remove(file) ? QStringLiteral("delete ") + file + dropped : QString();
        }
        case 5: { // delete a folder
            const QString victim = pick(subdirs);
            if (victim.isEmpty())
                return QString();
            noteFolderGoes(s, victim);
            const QString dropped = dropVersionsBelow(s, victim);
            return tree.remove(victim) ? QStringLiteral("delete folder ") + victim + dropped : QString();
        }
        case 6: { // rename in place, sometimes only the case
            if (file.isEmpty())
                return QString();
            QString name = _random.bounded(2) ? caseSwapped(nameOf(file)) : QString();
            if (name.isEmpty())
                name = newName();
            const QString target = joined(parentOf(file), name);
            return move(s, file, target) ? QStringLiteral("rename %1 -> %2").arg(file, target) : QString();
        }
        case 7: { // move a file to another folder
            const QString target = joined(dir, newName());
            if (file.isEmpty() || movesIntoUnsyncedCopy(s, file, target))
                return QString();
            if (!move(s, file, target))
                return QString();
            return QStringLiteral("move %1 -> %2").arg(file, target);
        }
        case 8: { // rename or move a folder
            const QString moved = pick(subdirs);
            if (moved.isEmpty())
                return QString();
            QString name = _random.bounded(3) == 0 ? caseSwapped(nameOf(moved)) : QString();
            const QString target = name.isEmpty() ? joined(dir, newName()) : joined(parentOf(moved), name);
            if (isAtOrBelow(target, moved) || movesIntoUnsyncedCopy(s, moved, target))
                return QString();
            if (!move(s, moved, target))
                return QString();
            return QStringLiteral("move folder %1 -> %2").arg(moved, target);
        }
        case 9: { // new folder, empty or with a file
            const QString path = joined(dir, newName());
            if (!tree.makeDirectory(path))
                return QString();
            if (_random.bounded(2)) {
                const QString inner = joined(path, newName());
                writeNew(s, inner);
                return QStringLiteral("new folder %1 with %2%3").arg(path, inner, lastVersion());
            }
            return QStringLiteral("new folder ") + path;
        }
        case 10: { // a file becomes a folder
            if (file.isEmpty())
                return QString();
            const QString dropped = dropVersionsBelow(s, file);
            if (!tree.remove(file) || !tree.makeDirectory(file))
                return QString();
            const QString inner = joined(file, newName());
            writeNew(s, inner);
            return QStringLiteral("file to folder %1 with %2%3%4").arg(file, inner, lastVersion(), dropped);
        }
        default: { // a folder becomes a file
            const QString victim = pick(subdirs);
            if (victim.isEmpty())
                return QString();
            noteFolderGoes(s, victim);
            const QString dropped = dropVersionsBelow(s, victim);
            if (!tree.remove(victim))
                return QString();
            writeNew(s, victim);
            return QStringLiteral("folder to file %1%2%3").arg(victim, lastVersion(), dropped);
        }
        }
    }

    // A few faults for the next run: failures, lock refusals, broken connections, delays.
    void planFaults()
    {
        FaultTable &faults = _server.server().faults();
        faults.clear();
        const int count = int(_random.bounded(4));
        QStringList files, dirs;
        entries(Side::Server, &files, &dirs);
        static const QByteArrayList methods{"GET", "PUT", "MOVE", "DELETE", "MKCOL", "PROPFIND"};
        for (int i = 0; i < count; ++i) {
            const QString name = nameOf(pick(files + dirs));
            const QString pattern =
                name.isEmpty() || _random.bounded(2) ? davPrefix : QRegularExpression::escape(name);
            const QByteArray method = methods.at(int(_random.bounded(methods.size())));
            Fault fault = Fault::onPath(pattern);
            fault.method(method).after(int(_random.bounded(6))).times(1 + int(_random.bounded(3)));
            const QString what = drawFaultKind(_random, fault);
            faults.add(fault);
            note(QStringLiteral("fault %1 %2: %3").arg(QString::fromLatin1(method), pattern, what));
        }
    }

    // One run under faults, whole, aborted or killed; false only when the driver itself broke
    // (a run that never ends, a child that crashed by itself).
    bool faultyRun()
    {
        planFaults();
        const int mode = int(_random.bounded(10));
        const int afterRequests = 1 + int(_random.bounded(40));
        if (mode < 2)
            return killedRun(afterRequests);
        if (mode < 4)
            return abortedRun(afterRequests);
        _client->journal().wipeErrorBlacklist();
        if (!_client->run())
            return fail(QStringLiteral("a run did not end"));
        note(QStringLiteral("run: %1").arg(_client->lastRunSucceeded() ? "ok" : "failed"));
        return true;
    }

    bool abortedRun(int afterRequests)
    {
        _interrupted = true;
        int seen = 0;
        SyncEngine &engine = _client->engine();
        const QMetaObject::Connection connection = QObject::connect(&_server.server(),
            &FileServer::requestReceived, &engine, [&seen, &engine, afterRequests](quint64) {
                if (++seen == afterRequests)
                    QMetaObject::invokeMethod(&engine, &SyncEngine::abort, Qt::QueuedConnection);
            });
        _client->journal().wipeErrorBlacklist();
        const bool ended = _client->run();
        QObject::disconnect(connection);
        if (!ended)
            return fail(QStringLiteral("an aborted run did not end"));
        note(QStringLiteral("run aborted after %1 requests: %2")
                 .arg(afterRequests)
                 .arg(_client->lastRunSucceeded() ? "ok" : "failed"));
        return true;
    }

    // The engine runs in a child process on the same journal, killed with SIGKILL when the
    // server has seen that many of its requests.
    bool killedRun(int afterRequests)
    {
        _interrupted = true;
        _client->releaseEngine();
        _client->closeJournal();
        QJsonObject setup = _setup.toJson();
        setup.insert(QStringLiteral("url"), _server.server().url().toString());
        setup.insert(QStringLiteral("root"), _root);
        setup.insert(QStringLiteral("journal"), _client->journalPath());
        QProcessEnvironment environment;
        environment.insert(QString::fromLatin1(childSetupVariable),
            QString::fromUtf8(QJsonDocument(setup).toJson(QJsonDocument::Compact)));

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
        QObject::connect(&_server.server(), &FileServer::requestReceived, &loop,
            [&seen, &killed, &child, afterRequests](quint64) {
                if (++seen == afterRequests && child->state() != QProcess::NotRunning) {
                    killed = true;
                    child->kill();
                }
            });
        QTimer::singleShot(180000, &loop, &QEventLoop::quit);
        if (child->state() != QProcess::NotRunning)
            loop.exec();
        if (child->state() != QProcess::NotRunning) {
            child->kill();
            child->waitForFinished();
            return fail(
                QStringLiteral("a child run did not end:\n") + QString::fromLocal8Bit(child->readAll()));
        }
        const QString output = QString::fromLocal8Bit(child->readAll());
        if (!killed && (child->exitStatus() != QProcess::NormalExit || child->exitCode() != 0))
            return fail(QStringLiteral("a child run broke by itself:\n") + output.right(6000));
        note(killed ? QStringLiteral("child killed after %1 requests").arg(afterRequests)
                    : QStringLiteral("child run ended before %1 requests").arg(afterRequests));
        return true;
    }

    // Without faults, runs until one finds nothing to do. The error blacklist is cleared before
    // each, as a user's "sync now" does: its waiting times are not what is checked here.
    bool syncUntilQuiet()
    {
        QStringList last;
        for (int run = 0; run < 10; ++run) {
            _client->journal().wipeErrorBlacklist();
            _client->recorder().clear();
            if (!_client->run())
                return fail(QStringLiteral("a run without faults did not end"));
            const SyncRunRecorder &recorder = _client->recorder();
            if (_client->lastRunSucceeded() && changedItems(recorder).isEmpty()) {
                note(QStringLiteral("quiet after %1 runs without faults").arg(run + 1));
                return true;
            }
            last = changedItems(recorder);
            for (const auto &error : recorder.errors)
                last << QStringLiteral("error: ") + error.first;
        }
        return fail(QStringLiteral("no quiet run within 10 runs without faults; the last did:\n")
            + last.join(QLatin1Char('\n')));
    }

    // The completed items that did something: conflict copies and other ignored files are
    // reported in every run.
    static QStringList changedItems(const SyncRunRecorder &recorder)
    {
        QStringList result;
        for (const SyncFileItemPtr &item : recorder.completed) {
            if (item->_instruction == REZOD_INSTRUCTION_IGNORE
                || item->_instruction == REZOD_INSTRUCTION_NONE)
                continue;
            result << QStringLiteral("%1 %2 status %3 %4")
                          .arg(item->destination())
                          .arg(int(item->_instruction))
                          .arg(int(item->_status))
                          .arg(item->_errorString);
        }
        return result;
    }

    // Below a folder that became a conflict copy.
    static bool isInFolderCopy(const QString &path) { return isConflictCopy(parentOf(path)); }

    // A version found in several places without a fault: both users moved it, each to a place of
    // their own; a user moved it into or out of a folder the engine set aside as a conflict copy,
    // which keeps the local folder whole; or a synced conflict copy went along with a folder
    // that both sides kept, under the same name everywhere.
    bool keptTwiceByDesign(int id, const QStringList &places) const
    {
        if (movedOnBothSides(id))
            return true;
        const bool moved = _moved[int(Side::Local)].contains(id) || _moved[int(Side::Server)].contains(id);
        if (moved && std::any_of(places.begin(), places.end(), isInFolderCopy))
            return true;
        const QString name = nameOf(places.first());
        return Utility::isConflictFile(name)
            && std::all_of(
                places.begin(), places.end(), [&name](const QString &p) { return nameOf(p) == name; });
    }

    // A conflict copy, or inside a folder that became one.
    static bool isConflictCopy(const QString &path)
    {
        const QStringList segments = path.split(QLatin1Char('/'));
        return std::any_of(
            segments.begin(), segments.end(), [](const QString &s) { return Utility::isConflictFile(s); });
    }

    bool checkFinalState()
    {
        TreeSnapshot local = _localSide.snapshot();
        const TreeSnapshot server = _serverSide.snapshot();
        QStringList problems;

        // Temporary downloads are not synced; what is left of them is reported, not compared.
        TreeSnapshot conflicts;
        for (auto it = local.begin(); it != local.end();) {
            if (isDownloadTemporary(it->first)) {
                problems << QLatin1String(temporaryProblem) + it->first;
                it = local.erase(it);
            } else if (!_setup.uploadConflictFiles && isConflictCopy(it->first)) {
                conflicts.insert(*it);
                it = local.erase(it);
            } else {
                ++it;
            }
        }
        // A folder the server user deleted stays while it holds local conflict copies; it
        // keeps its row, so that it goes once they are resolved.
        QSet<QString> holders;
        for (auto it = local.rbegin(); it != local.rend(); ++it) {
            const auto &[path, entry] = *it;
            if (!entry.isDirectory || server.count(path))
                continue;
            const auto holdsOnlyKeptCopies = [&, p = path] {
                bool any = false;
                for (const auto &[c, e] : conflicts) {
                    if (isAtOrBelow(c, p))
                        any = true;
                }
                for (const auto &[other, e] : local) {
                    if (other != p && isAtOrBelow(other, p) && !holders.contains(other))
                        return false;
                }
                return any;
            };
            if (holdsOnlyKeptCopies())
                holders.insert(path);
        }
        for (const QString &holder : std::as_const(holders))
            local.erase(holder);

        // Both sides hold the same tree.
        compareTrees(local, server, &problems);

        // Every file holds a version the driver wrote, whole.
        QHash<int, QStringList> places;
        const auto collect = [&](const TreeSnapshot &tree, const QString &where) {
            for (const auto &[path, entry] : tree) {
                if (entry.isDirectory)
                    continue;
                const int id = _versions.idOf(entry.content);
                if (id < 0)
                    problems << QStringLiteral("%1 %2 holds content never written (%3 bytes)")
                                    .arg(where, path)
                                    .arg(entry.content.size());
                else
                    places[id] << path;
            }
        };
        collect(local, QStringLiteral("local"));
        collect(conflicts, QStringLiteral("local conflict copy"));
        // What went to the trash is kept too, outside the folder.
        collect(LocalTreeSide(trashFiles()).snapshot(), QLatin1String(trashPlace));
        // Uploaded conflict copies are synced files as well, and conflict copies all the same.
        for (const auto &[path, entry] : local) {
            if (isConflictCopy(path))
                conflicts.insert({path, entry});
        }
        TreeSnapshot serverOnly;
        for (const auto &[path, entry] : server) {
            if (!local.count(path))
                serverOnly.insert({path, entry});
        }
        collect(serverOnly, QStringLiteral("server"));

        // Every version the user kept is still there.
        for (const int id : _versions.kept()) {
            if (!places.contains(id))
                problems << QStringLiteral("version v%1 was kept by the user and is lost").arg(id);
        }

        // No conflict copy without a conflict: it holds a version found nowhere else, and one the
        // user kept. After a killed or aborted run the journal may have missed a finished
        // transfer, and a conflict with a version a user later replaced is then a real one.
        for (const auto &[path, entry] : conflicts) {
            const int id = _versions.idOf(entry.content);
            if (id < 0)
                continue;
            if (places.value(id).size() > 1 && !keptTwiceByDesign(id, places.value(id)))
                problems << QLatin1String(duplicateProblem)
                        + QStringLiteral("%1 duplicates %2")
                              .arg(path, places.value(id).join(QStringLiteral(", ")));
            // A copy a user moved or renamed is theirs now, whatever the other user did to it; a
            // folder set aside keeps what the server user gave up with it.
            else if (!_interrupted && !_versions.isKept(id) && !_movedCopies.contains(id)
                && !(isInFolderCopy(path) && _goneWithServerFolder.contains(id)))
                problems
                    << QStringLiteral("conflict copy %1 holds v%2, which no user kept").arg(path).arg(id);
        }

        checkJournal(local, server, holders, &problems);
        if (!problems.isEmpty())
            return fail(problems.join(QLatin1Char('\n')));
        note(QStringLiteral("final: %1 entries, %2 conflict copies, %3 versions kept")
                 .arg(local.size())
                 .arg(conflicts.size())
                 .arg(_versions.kept().size()));
        return true;
    }

    static void compareTrees(const TreeSnapshot &local, const TreeSnapshot &server, QStringList *problems)
    {
        for (const auto &[path, entry] : local) {
            const auto other = server.find(path);
            if (other == server.end())
                *problems << QStringLiteral("only local: ") + path;
            else if (entry.isDirectory != other->second.isDirectory)
                *problems << QStringLiteral("a folder on one side, a file on the other: ") + path;
            else if (entry.content != other->second.content)
                *problems << QStringLiteral("different content: ") + path;
            else if (entry.mtime != other->second.mtime)
                *problems << QStringLiteral("different modification times: %1 (local %2, server %3)")
                                 .arg(path)
                                 .arg(entry.mtime)
                                 .arg(other->second.mtime);
        }
        for (const auto &[path, entry] : server) {
            if (!local.count(path))
                *problems << QStringLiteral("only on the server: ") + path;
        }
    }

    // Every synced entry has its record, with the local size and time and the server's ETag and
    // file id; no record stands for what is on neither side.
    void checkJournal(const TreeSnapshot &local, const TreeSnapshot &server, const QSet<QString> &holders,
        QStringList *problems)
    {
        QSet<QString> recorded;
        ServerTree &tree = _server.server().tree(QStringLiteral("alice"));
        _client->journal().getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &record) {
            const QString path = QString::fromUtf8(record._path);
            recorded.insert(path);
            if (holders.contains(path))
                return;
            const auto here = local.find(path);
            const ServerNode *node = tree.find(record._path);
            if (here == local.end() || !node || !server.count(path)) {
                *problems << QLatin1String(staleRowProblem) + path;
                return;
            }
            if ((record._type == ItemTypeDirectory) != here->second.isDirectory) {
                *problems << QStringLiteral("journal row of the wrong type: ") + path;
                return;
            }
            if (ServerTree::idOf(node) != record._fileId)
                *problems << QStringLiteral("journal file id of %1 is %2, the server's %3")
                                 .arg(path, QString::fromUtf8(record._fileId),
                                     QString::fromUtf8(ServerTree::idOf(node)));
            if ((record._type == ItemTypeDirectory))
                return;
            if (node->etag != record._etag)
                *problems << QStringLiteral("journal ETag of %1 is %2, the server's %3")
                                 .arg(path, QString::fromUtf8(record._etag), QString::fromUtf8(node->etag));
            if (record._fileSize != here->second.content.size() || record._modtime != here->second.mtime)
                *problems << QStringLiteral("journal size and time of %1 are %2, %3; on disk %4, %5")
                                 .arg(path)
                                 .arg(record._fileSize)
                                 .arg(record._modtime)
                                 .arg(here->second.content.size())
                                 .arg(here->second.mtime);
        });
        for (const auto &[path, entry] : local) {
            if (!recorded.contains(path))
                *problems << QStringLiteral("no journal row for synced ") + path;
        }
    }

    QStringList journalRows()
    {
        QStringList rows;
        _client->journal().getFilesBelowPath(QByteArray(), [&rows](const SyncJournalFileRecord &r) {
            rows << QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                        .arg(QString::fromUtf8(r._path))
                        .arg(int(r._type))
                        .arg(QString::fromUtf8(r._etag), QString::fromUtf8(r._fileId))
                        .arg(r._modtime)
                        .arg(r._fileSize)
                        .arg(r._inode);
        });
        return rows;
    }

    bool checkFurtherRunChangesNothing()
    {
        const TreeSnapshot local = _localSide.snapshot();
        const TreeSnapshot server = _serverSide.snapshot();
        const QStringList rows = journalRows();
        _server.server().journal().clear();
        _client->recorder().clear();
        if (!_client->run() || !_client->lastRunSucceeded())
            return fail(QStringLiteral("the further run failed"));
        QStringList problems;
        const QStringList changed = changedItems(_client->recorder());
        if (!changed.isEmpty())
            problems << QStringLiteral("the further run did: ") + changed.join(QStringLiteral(", "));
        for (const JournalEntry &request : _server.server().journal().entries()) {
            if (request.method != "PROPFIND")
                problems << QStringLiteral("the further run sent %1 %2")
                                .arg(QString::fromLatin1(request.method), QString::fromUtf8(request.path));
        }
        if (_localSide.snapshot() != local)
            problems << QStringLiteral("the further run changed the local tree");
        if (_serverSide.snapshot() != server)
            problems << QStringLiteral("the further run changed the server's tree");
        if (journalRows() != rows)
            problems << QStringLiteral("the further run changed the journal");
        return problems.isEmpty() || fail(problems.join(QLatin1Char('\n')));
    }

    quint32 _seed;
    QRandomGenerator _random;
    Setup _setup;
    ServerAccount _server;
    QTemporaryDir _folder;
    QString _root;
    LocalTreeSide _localSide;
    ServerTreeSide _serverSide;
    std::unique_ptr<SyncClient> _client;
    RandomVersions _versions;
    qint64 _clock = 0;
    int _lastVersion = 0;
    int _names = 0;
    // The versions each side's user moved (by Side), and those moved out of or within a conflict
    // copy.
    QSet<int> _moved[2];
    QSet<int> _movedCopies;
    // The versions below folders the server user deleted or replaced.
    QSet<int> _goneWithServerFolder;
    // Some run was aborted or killed: the journal may have missed what the server did.
    bool _interrupted = false;
    QStringList _story;
    QString _failure;
};

} // namespace

class TestRandomSync : public QObject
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

    void syncsWithoutLoss_data()
    {
        QTest::addColumn<quint32>("seed");
        // HALVANE_TEST_SEED and HALVANE_TEST_SEEDS choose other seeds than the default ones.
        const quint32 first = seedVariable("HALVANE_TEST_SEED", 1);
        const quint32 count = seedVariable("HALVANE_TEST_SEEDS", 100);
        for (quint32 seed = first; seed < first + count; ++seed)
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }

    void syncsWithoutLoss()
    {
        QFETCH(quint32, seed);
        QDir(_dataHome.path() + QStringLiteral("/Trash")).removeRecursively();
        RandomSync world(seed);
        QVERIFY(world.isValid());
        if (world.play())
            return;
        const QString again = replayCommand(seed, QStringLiteral("syncsWithoutLoss"), childSetupVariable);
        QFAIL(qPrintable(QStringLiteral("seed %1: %2\n--- what happened:\n%3\n--- now:\n%4\n--- again: %5")
                             .arg(seed)
                             .arg(world.failure(), world.story(), world.state(), again)));
    }

    // The engine of a killed run: one sync of the folder the parent describes, then exit.
    void childSync()
    {
        if (!isChildRun())
            QSKIP("runs only in a child of syncsWithoutLoss");
        const QJsonObject o = QJsonDocument::fromJson(qgetenv(childSetupVariable)).object();
        SyncClient client(clientOptions(QUrl(o.value(QStringLiteral("url")).toString()),
            o.value(QStringLiteral("root")).toString(), o.value(QStringLiteral("journal")).toString(),
            Setup::fromJson(o)));
        client.journal().wipeErrorBlacklist();
        QVERIFY(client.run(170000));
    }
};

QTEST_GUILESS_MAIN(TestRandomSync)
#include "testrandomsync.moc"
