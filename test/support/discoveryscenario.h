// A discovery scenario: a server tree on the in-process test server, a temporary sync folder, a
// journal prepared as if a sync had just finished, and one discovery run over the three, the way
// the sync engine sets it up. Tests of discovery and of the engine build on it.
#pragma once

#include "discovery.h"
#include "discoveryphase.h"
#include "rezod_exclude.h"
#include "serveraccount.h"
#include "syncengine.h"
#include "syncfileitem.h"
#include "syncoptions.h"
#include "temporaryjournal.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <memory>

namespace TestSupport {

// Owns the server with its account, the folder with its journal and the exclusion rules. Paths
// are folder-relative and "/"-separated; a trailing "/" names a directory. Main thread only.
class DiscoveryScenario
{
public:
    // The modification time every file of a scenario gets unless a test says otherwise.
    static constexpr qint64 defaultMtime = 1700000000;

    struct Run
    {
        std::unique_ptr<HVC::DiscoveryPhase> phase;
        QList<HVC::SyncFileItemPtr> items;
        // Set when discovery stopped with a fatal error.
        QString fatalError;
        bool finished = false;
        // "path instruction direction type" per item (see describe), sorted; items that need
        // nothing (REZOD_INSTRUCTION_NONE) are left out of rows() and kept in allRows().
        [[nodiscard]] QStringList rows() const;
        [[nodiscard]] QStringList allRows() const;
        // The item whose _file (or rename target) is path; null when there is none.
        [[nodiscard]] HVC::SyncFileItemPtr item(const QString &path) const;
    };

    DiscoveryScenario();
    ~DiscoveryScenario();
    DiscoveryScenario(const DiscoveryScenario &) = delete;
    DiscoveryScenario &operator=(const DiscoveryScenario &) = delete;

    [[nodiscard]] bool isValid() const;
    ServerAccount &fixture() { return *_fixture; }
    HVC::TestServer::FileServer &server() { return _fixture->server(); }
    HVC::TestServer::ServerTree &tree();
    HVC::AccountPtr account() const { return _fixture->account(); }
    HVC::SyncJournalDb &journal() { return _journal.journal(); }
    TemporaryJournal &journalFixture() { return _journal; }
    ExcludedFiles &excludes() { return *_excludes; }
    // Ends with "/".
    [[nodiscard]] QString localRoot() const { return _journal.folderPath(); }
    [[nodiscard]] QString localPath(const QString &path) const { return localRoot() + path; }

    // Creates every path on both sides (files with content "<path> content" and defaultMtime,
    // directories for paths ending in "/" and for every parent), then records the whole tree in
    // the journal exactly as both sides now have it.
    bool baseline(const QStringList &paths);
    // Records one path in the journal as the server and the disk have it now.
    bool recordSynced(const QByteArray &path);

    // The local side. Parents are created; mtime -1 leaves the time the write gave.
    bool writeLocal(const QString &path, const QByteArray &content, qint64 mtime = defaultMtime);
    bool mkdirLocal(const QString &path);
    bool removeLocal(const QString &path);
    bool setLocalMtime(const QString &path, qint64 mtime);
    // Keeps the inode, as a user's move does.
    bool moveLocal(const QString &from, const QString &to);
    // The server side, through the tree: content changes give new ETags up to the root.
    HVC::TestServer::ServerNode *writeServer(
        const QByteArray &path, const QByteArray &content, qint64 mtime = defaultMtime);
    bool removeServer(const QByteArray &path);
    // Keeps the file id, as a move on the server does. The new parent must exist.
    bool moveServer(const QByteArray &from, const QByteArray &to);

    // Runs one discovery; configure may change the phase (options, lists, rules) before it
    // starts. Waits up to 60 s for finished or fatalError.
    Run discover(const std::function<void(HVC::DiscoveryPhase &)> &configure = {});

    // An engine over the scenario's account, folder and journal, syncing the server's root, with
    // its exclusion rules loaded as the folder loads them.
    std::unique_ptr<HVC::SyncEngine> makeEngine(const HVC::SyncOptions &options = HVC::SyncOptions());

    // "path INSTRUCTION direction type": "A/b.txt NEW Down File"; a rename reads
    // "old>new RENAME Up File". Instruction and type lose their prefixes.
    static QString describe(const HVC::SyncFileItem &item);

private:
    std::unique_ptr<ServerAccount> _fixture;
    TemporaryJournal _journal;
    std::unique_ptr<ExcludedFiles> _excludes;
};

} // namespace TestSupport
