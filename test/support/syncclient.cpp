// The sync client fixture.
#include "syncclient.h"

#include "rezod_exclude.h"
#include "testcredentials.h"

namespace TestSupport {

// Sets up the account and journal at once, but the engine only when engine(), recorder() or run()
// first asks for it. Engine and recorder are made and dropped as a pair, while account and journal
// last as long as the client, so a new engine continues on the same journal.
SyncClient::SyncClient(const SyncClientOptions &options)
    : _options(options)
    , _journalPath(options.journalPath)
{
    if (_journalPath.isEmpty()) {
        // Plain concatenation, hence the rule that localRoot ends with "/".
        _journalPath = options.localRoot
            + HVC::SyncJournalDb::makeDbName(
                options.localRoot, options.serverUrl, QStringLiteral("/"), options.user);
    }
    _journal = std::make_unique<HVC::SyncJournalDb>(_journalPath);

    _account = HVC::Account::create();
    _account->setUrl(options.serverUrl);
    _account->setId(QStringLiteral("0"));
    _account->setDavUser(options.user);
    _account->setCredentials(new TestCredentials(options.user, options.password));
    if (!options.capabilities.isEmpty())
        _account->setCapabilities(options.capabilities);
}

SyncClient::~SyncClient()
{
    releaseEngine();
}

HVC::SyncEngine &SyncClient::engine()
{
    // Also true after releaseEngine(): the next use makes a new engine and a recorder with empty
    // lists.
    if (!_engine) {
        _engine = std::make_unique<HVC::SyncEngine>(
            _account, _options.localRoot, _options.syncOptions, QStringLiteral("/"), _journal.get());
        if (_options.systemExcludeList)
            _engine->excludedFiles().addExcludeFilePath(systemExcludeFile());
        _engine->excludedFiles().reloadExcludeFiles();
        _recorder = std::make_unique<SyncRunRecorder>(*_engine);
        // Answered within the signal, so a run never waits for a test to decide.
        _recorder->onAboutToRemoveAllFiles = [](HVC::SyncFileItem::Direction,
                                                 std::function<void(bool)> answer) { answer(false); };
    }
    return *_engine;
}

SyncRunRecorder &SyncClient::recorder()
{
    // Called for its effect: it makes the recorder if there is none.
    engine();
    return *_recorder;
}

void SyncClient::releaseEngine()
{
    // The recorder refers to the engine, so it goes first.
    _recorder.reset();
    _engine.reset();
}

void SyncClient::closeJournal()
{
    _journal->close();
}

bool SyncClient::run(int timeoutMs)
{
    return recorder().run(timeoutMs);
}

bool SyncClient::lastRunSucceeded() const
{
    // False as well before the first run and after releaseEngine(), which drops the results with
    // the recorder.
    return _recorder && !_recorder->finished.isEmpty() && _recorder->finished.last();
}

QString SyncClient::systemExcludeFile()
{
    return QStringLiteral(TOLVARY_SOURCE_DIR "/sync-exclude.lst");
}

} // namespace TestSupport
