// A sync folder against a server reached by URL: an account with test credentials, the folder's
// journal and one engine, for drivers that run whole syncs in this process or in a child, and
// for the sync benchmarks.
#pragma once

#include "account.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "syncoptions.h"
#include "syncrunrecorder.h"

#include <QUrl>
#include <QVariantMap>

#include <memory>

namespace TestSupport {

struct SyncClientOptions
{
    QUrl serverUrl;
    QString user = QStringLiteral("alice");
    QString password = QStringLiteral("secret");
    // The sync folder, ending with "/"; it must exist.
    QString localRoot;
    // Empty: the name the program gives a folder's journal, in the folder.
    QString journalPath;
    // The account's capabilities, as the server would announce them.
    QVariantMap capabilities;
    HVC::SyncOptions syncOptions;
    // The exclusion list the program installs beside itself (temporary downloads, editor files).
    bool systemExcludeList = true;
};

// Owns one reference to the account, the journal and the engine. Main thread only. The engine is
// made on first use and can be dropped with its timers, so that no delayed run starts while
// another process works on the same folder.
class SyncClient
{
public:
    explicit SyncClient(const SyncClientOptions &options);
    ~SyncClient();
    SyncClient(const SyncClient &) = delete;
    SyncClient &operator=(const SyncClient &) = delete;

    HVC::AccountPtr account() const { return _account; }
    HVC::SyncJournalDb &journal() { return *_journal; }
    QString journalPath() const { return _journalPath; }
    QString localRoot() const { return _options.localRoot; }
    HVC::SyncEngine &engine();
    // Records the current engine's signals; replaced with the engine.
    SyncRunRecorder &recorder();
    void releaseEngine();
    // Closes the journal so that another process may open it; the next journal call reopens it.
    void closeJournal();

    // Starts a run (a queued call, as the folder does) and waits for its end. A large-deletion
    // prompt is answered "go on". False when the run did not end within the time.
    bool run(int timeoutMs = 120000);
    // Whether the last finished run reported success.
    bool lastRunSucceeded() const;

    // The repository's system exclusion list.
    static QString systemExcludeFile();

private:
    SyncClientOptions _options;
    QString _journalPath;
    HVC::AccountPtr _account;
    std::unique_ptr<HVC::SyncJournalDb> _journal;
    std::unique_ptr<HVC::SyncEngine> _engine;
    std::unique_ptr<SyncRunRecorder> _recorder;
};

} // namespace TestSupport
