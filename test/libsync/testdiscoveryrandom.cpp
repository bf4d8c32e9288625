// Randomized check of discovery: a random tree synced on both sides, random changes on each side
// (edits, creations, deletions, moves, type changes), and the one property that matters most:
// whatever order the planned items are carried out in, nothing that changed on one side since the
// journal is removed or overwritten on that side. Every seed is a row, so a failure names it.
#include "discoveryscenario.h"
#include "temporaryconfig.h"

#include <QDirIterator>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>

#include <algorithm>

using namespace HVC;
using TestSupport::DiscoveryScenario;

namespace {

// What changed on each side since the journal: content that exists on that side only.
struct Changes
{
    // File paths as they are now on the local side. A deletion adds nothing and takes paths out,
    // because what a side deleted itself can no longer be lost there.
    QSet<QString> local;
    QSet<QString> server;
};

bool isAtOrBelow(const QString &path, const QString &ancestor)
{
    // The slash keeps siblings apart: "A/B/f1" is below "A/B", while "A/Bx" is not.
    return path == ancestor || path.startsWith(ancestor + QLatin1Char('/'));
}

void forgetBelow(QSet<QString> &set, const QString &ancestor)
{
    for (auto it = set.begin(); it != set.end();) {
        // erase() hands back the next iterator, so the loop steps forward by itself only when
        // nothing was erased.
        if (isAtOrBelow(*it, ancestor))
            it = set.erase(it);
        else
            ++it;
    }
}

// Each operation picks a victim from the tree as it stands, changes the scenario, brings the
// matching set of changes up to date and adds a line to the log. The three must stay in step: a
// path missing from the set hides a loss, and a stale one reports a loss that did not happen.
class Perturber
{
public:
    Perturber(DiscoveryScenario &scenario, QRandomGenerator &random, Changes &changes)
        : _s(scenario)
        , _random(random)
        , _changes(changes)
    {
    }

    void changeLocal(int operations)
    {
        for (int i = 0; i < operations; ++i)
            localOperation();
    }

    void changeServer(int operations)
    {
        for (int i = 0; i < operations; ++i)
            serverOperation();
    }

    QStringList log;

private:
    // The length is between 1 and 40 bytes, so no file is ever empty.
    QByteArray content() { return QByteArray(1 + int(_random.bounded(40)), char('a' + _counter % 26)); }
    // Each call gives a later time than the one before, starting at the default plus 1001, so an
    // edit that happens to keep the size still differs from the journal.
    qint64 mtime() { return DiscoveryScenario::defaultMtime + 1000 + ++_counter; }
    // The counter is shared by all operations and only grows, so a generated name is never used
    // twice, and the prefix tells which kind of operation made it.
    QString newName(const char *prefix) { return QString::fromLatin1(prefix) + QString::number(++_counter); }

    template <typename List>
    QString pick(const List &list)
    {
        // An empty list gives an empty string, which the callers take as a sign to skip the
        // operation.
        return list.isEmpty() ? QString() : list.at(int(_random.bounded(list.size())));
    }

    static QString join(const QString &dir, const QString &name)
    {
        return dir.isEmpty() ? name : dir + QLatin1Char('/') + name;
    }

    void localEntries(QStringList *files, QStringList *dirs)
    {
        // The empty string stands for the root. New and moved files may land there, while the
        // operations on folders skip it and so never remove the whole tree.
        dirs->append(QString());
        QDirIterator it(_s.localRoot(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next().mid(_s.localRoot().size());
            // Top-level entries starting with ".sync_" are no candidates, so no operation edits,
            // moves or deletes them.
            if (path.startsWith(QLatin1String(".sync_")))
                continue;
            (it.fileInfo().isDir() ? dirs : files)->append(path);
        }
        // A directory iterator promises no order. Without sorting, one seed could pick different
        // files on different machines.
        files->sort();
        dirs->sort();
    }

    void serverEntries(const TestServer::ServerNode *node, QStringList *files, QStringList *dirs)
    {
        if (node->isDirectory)
            dirs->append(QString::fromUtf8(node->path()));
        else
            files->append(QString::fromUtf8(node->path()));
        for (const auto &[name, child] : node->children)
            serverEntries(child.get(), files, dirs);
    }

    void localOperation()
    {
        // Both lists are read afresh for each operation, as the one before may have removed or
        // renamed what they held.
        QStringList files, dirs;
        localEntries(&files, &dirs);
        const QString file = pick(files);
        const QString dir = pick(dirs);
        // The numbers run from 0 to 6, so the default branch is the seventh operation. One that
        // finds no candidate returns without a log line, and a run may therefore change less than
        // was asked for.
        switch (_random.bounded(7)) {
        case 0: // edit
            if (file.isEmpty())
                return;
            _s.writeLocal(file, content(), mtime());
            _changes.local.insert(file);
            log << QStringLiteral("local edit ") + file;
            return;
        case 1: { // new file
            const QString path = join(dir, newName("n"));
            _s.writeLocal(path, content(), mtime());
            _changes.local.insert(path);
            log << QStringLiteral("local new ") + path;
            return;
        }
        case 2: // delete a file
            if (file.isEmpty())
                return;
            _s.removeLocal(file);
            _changes.local.remove(file);
            log << QStringLiteral("local delete ") + file;
            return;
        case 3: // delete a folder
            if (dir.isEmpty())
                return;
            _s.removeLocal(dir);
            // Whatever had changed inside the folder went with it, so those paths leave the set
            // together.
            forgetBelow(_changes.local, dir);
            log << QStringLiteral("local delete folder ") + dir;
            return;
        case 4: { // move a file
            if (file.isEmpty())
                return;
            const QString target = join(dir, newName("m"));
            // A move that did not take place must leave the set and the log untouched.
            if (isAtOrBelow(target, file) || !_s.moveLocal(file, target))
                return;
            _changes.local.remove(file);
            // The target counts as changed although the content is the same, because the journal
            // does not know the file under that path.
            _changes.local.insert(target);
            log << QStringLiteral("local move ") + file + QStringLiteral(" -> ") + target;
            return;
        }
        case 5: // a file becomes a folder
            if (file.isEmpty())
                return;
            // The file has to go first, since a folder of the same name cannot be created beside
            // it.
            _s.removeLocal(file);
            _changes.local.remove(file);
            _s.writeLocal(file + QStringLiteral("/inner"), content(), mtime());
            _changes.local.insert(file + QStringLiteral("/inner"));
            log << QStringLiteral("local file to folder ") + file;
            return;
        default: // a folder becomes a file
            if (dir.isEmpty())
                return;
            _s.removeLocal(dir);
            forgetBelow(_changes.local, dir);
            _s.writeLocal(dir, content(), mtime());
            // Recorded after forgetBelow(), which also matches the folder's own path and would
            // otherwise drop the new file again.
            _changes.local.insert(dir);
            log << QStringLiteral("local folder to file ") + dir;
            return;
        }
    }

    void serverOperation()
    {
        QStringList files, dirs;
        // Walks the server's tree from its root. The branches below match those of
        // localOperation() number by number, but keep their records in the server's set.
        serverEntries(_s.tree().root(), &files, &dirs);
        const QString file = pick(files);
        const QString dir = pick(dirs);
        switch (_random.bounded(7)) {
        case 0:
            if (file.isEmpty())
                return;
            _s.writeServer(file.toUtf8(), content(), mtime());
            _changes.server.insert(file);
            log << QStringLiteral("server edit ") + file;
            return;
        case 1: {
            const QString path = join(dir, newName("s"));
            _s.writeServer(path.toUtf8(), content(), mtime());
            _changes.server.insert(path);
            log << QStringLiteral("server new ") + path;
            return;
        }
        case 2:
            if (file.isEmpty())
                return;
            _s.removeServer(file.toUtf8());
            _changes.server.remove(file);
            log << QStringLiteral("server delete ") + file;
            return;
        case 3:
            if (dir.isEmpty())
                return;
            _s.removeServer(dir.toUtf8());
            forgetBelow(_changes.server, dir);
            log << QStringLiteral("server delete folder ") + dir;
            return;
        case 4: {
            if (file.isEmpty())
                return;
            // The target folder is drawn independently of the file, so it may be the file's own
            // folder, which makes the move a plain rename.
            const QString target = join(dir, newName("v"));
            if (!_s.moveServer(file.toUtf8(), target.toUtf8()))
                return;
            _changes.server.remove(file);
            _changes.server.insert(target);
            log << QStringLiteral("server move ") + file + QStringLiteral(" -> ") + target;
            return;
        }
        case 5:
            if (file.isEmpty())
                return;
            _s.removeServer(file.toUtf8());
            _changes.server.remove(file);
            _s.writeServer((file + QStringLiteral("/inner")).toUtf8(), content(), mtime());
            _changes.server.insert(file + QStringLiteral("/inner"));
            log << QStringLiteral("server file to folder ") + file;
            return;
        default:
            if (dir.isEmpty())
                return;
            _s.removeServer(dir.toUtf8());
            forgetBelow(_changes.server, dir);
            // The new file takes the path that the folder has just given up, which discovery has
            // to recognise as a change of type.
            _s.writeServer(dir.toUtf8(), content(), mtime());
            _changes.server.insert(dir);
            log << QStringLiteral("server folder to file ") + dir;
            return;
        }
    }

    DiscoveryScenario &_s;
    QRandomGenerator &_random;
    Changes &_changes;
    int _counter = 0;
};

// The items that would destroy content changed on one side, with the reason. Moves run before
// folder deletions, so what a move takes out of a deleted folder is safe; so is what a folder's
// removal takes to the trash.
QStringList lossesOf(const QList<SyncFileItemPtr> &items, const Changes &changes)
{
    // Looks for another item inside the removed folder that goes to the trash and covers the
    // changed path. With "A" removed and "A/B" sent to the trash, a changed "A/B/f0" is kept.
    const auto trashedWith = [&items](const QString &changedPath, const QString &removed) {
        return std::any_of(items.begin(), items.end(), [&](const SyncFileItemPtr &item) {
            return item->_wantsSpecificActions == SyncFileItem::MoveToClientTrashBin && item->_file != removed
                && isAtOrBelow(changedPath, item->_file) && isAtOrBelow(item->_file, removed);
        });
    };
    const auto movedOut = [&items](const QString &changedPath, const QString &removed,
                              SyncFileItem::Direction side) {
        for (const SyncFileItemPtr &move : items) {
            // The move has to happen on the same side as the removal, start inside the removed
            // folder and end outside it. "A/f1" moved to "C/m3" survives the removal of "A"; moved
            // to "A/B/m3" it would not.
            if (move->_instruction == REZOD_INSTRUCTION_RENAME && move->_direction == side
                && isAtOrBelow(changedPath, move->_file) && move->_file != removed
                && isAtOrBelow(move->_file, removed) && !isAtOrBelow(move->_renameTarget, removed)) {
                return true;
            }
        }
        return false;
    };
    QStringList losses;
    for (const SyncFileItemPtr &item : items) {
        const SyncInstructions instruction = item->_instruction;
        const QString &path = item->_file;
        // With subtree set, every changed path at or below the item is at stake; without it, just
        // the item's own path.
        const auto check = [&](const QSet<QString> &changed, bool subtree, const char *what) {
            for (const QString &p : changed) {
                if (!(subtree ? isAtOrBelow(p, path) : p == path))
                    continue;
                // The exceptions apply to whole subtrees only. An overwritten file has no way out,
                // and the trash counts only for items that act on the local side.
                if (subtree
                    && (movedOut(p, path, item->_direction)
                        || (item->_direction == SyncFileItem::Down && trashedWith(p, path))))
                    continue;
                losses << QStringLiteral("%1 %2 loses %3")
                              .arg(DiscoveryScenario::describe(*item), QLatin1String(what), p);
            }
        };
        const bool toTrash = item->_wantsSpecificActions == SyncFileItem::MoveToClientTrashBin;
        if (item->_direction == SyncFileItem::Down) {
            // A type change clears away what stood at the path, a folder's content included, so it
            // is judged like a removal. A removal that itself goes to the trash loses nothing.
            if ((instruction == REZOD_INSTRUCTION_REMOVE && !toTrash)
                || instruction == REZOD_INSTRUCTION_TYPE_CHANGE)
                check(changes.local, true, "local");
            // NEW is checked as well, because a download planned as new would still write over a
            // file created locally under the same name.
            if ((instruction == REZOD_INSTRUCTION_SYNC || instruction == REZOD_INSTRUCTION_NEW)
                && !item->isDirectory())
                check(changes.local, false, "local");
        } else if (item->_direction == SyncFileItem::Up) {
            // No exception for the trash is made here: a removal on the server counts as a loss
            // whenever it meets a changed path that no move takes out.
            if (instruction == REZOD_INSTRUCTION_REMOVE || instruction == REZOD_INSTRUCTION_TYPE_CHANGE)
                check(changes.server, true, "server");
            if ((instruction == REZOD_INSTRUCTION_SYNC || instruction == REZOD_INSTRUCTION_NEW)
                && !item->isDirectory())
                check(changes.server, false, "server");
        }
    }
    return losses;
}

} // namespace

class TestDiscoveryRandom : public QObject
{
    Q_OBJECT

    TestSupport::TemporaryConfig _config;

private slots:
    void nothingChangedIsLost_data()
    {
        QTest::addColumn<quint32>("seed");
        // HALVANE_TEST_SEED runs other seeds than the fixed ones.
        const quint32 base = qEnvironmentVariableIsSet("HALVANE_TEST_SEED")
            ? quint32(qEnvironmentVariableIntValue("HALVANE_TEST_SEED"))
            : 1u;
        // Forty seeds in a row, 1 to 40 by default. Setting the variable to the number of a failed
        // row runs that seed first.
        for (quint32 seed = base; seed < base + 40; ++seed)
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }

    void nothingChangedIsLost()
    {
        QFETCH(quint32, seed);
        // One generator feeds the initial tree and all the changes, so adding or moving a draw
        // anywhere gives every seed a different scenario.
        QRandomGenerator random(seed);

        DiscoveryScenario scenario;
        QStringList paths;
        const QStringList dirs{QString(), QStringLiteral("A"), QStringLiteral("A/B"), QStringLiteral("C")};
        for (int i = 0; i < 10; ++i) {
            const QString dir = dirs.at(int(random.bounded(dirs.size())));
            paths << (dir.isEmpty() ? QString() : dir + QLatin1Char('/')) + QStringLiteral("f%1").arg(i);
        }
        // The trailing slash asks for a folder without files, so that an empty folder is part of
        // each tree.
        paths << QStringLiteral("D/");
        QVERIFY(scenario.baseline(paths));

        Changes changes;
        Perturber perturber(scenario, random, changes);
        // One to four operations on each side. No sync runs in between, so both sides drift away
        // from the same journal and can collide.
        perturber.changeServer(1 + int(random.bounded(4)));
        perturber.changeLocal(1 + int(random.bounded(4)));

        const DiscoveryScenario::Run run = scenario.discover();
        // Added to each failure message: the operations that led there and the items planned, so a
        // failed seed can be read without running it again.
        const QString context = perturber.log.join(QStringLiteral("; ")) + QStringLiteral("\n")
            + run.rows().join(QStringLiteral("\n"));
        // Comes before the search for losses, because a run that stopped early might have planned
        // nothing and would then seem to lose nothing.
        QVERIFY2(run.finished, qPrintable(run.fatalError + QStringLiteral("\n") + context));
        const QStringList losses = lossesOf(run.items, changes);
        QVERIFY2(
            losses.isEmpty(), qPrintable(losses.join(QStringLiteral("\n")) + QStringLiteral("\n") + context));
    }
};

QTEST_GUILESS_MAIN(TestDiscoveryRandom)
#include "testdiscoveryrandom.moc"
