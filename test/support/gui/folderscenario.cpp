// Sync folders of the program against the test server.
#include "folderscenario.h"

#include "accountmanager.h"
#include "folderman.h"
#include "vfs.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

namespace TestSupport {

// Builds the server fixture, registers its account with the account registry and keeps the
// returned state, which addFolder() passes along with each folder. A test waits with
// waitConnected(), fills in a definition with definition(), registers it with addFolder() and
// hands the resulting folder to sync(). The waits run the event loop, so other queued work
// proceeds meanwhile.
FolderScenario::FolderScenario(const ServerAccountOptions &options)
    : _fixture(std::make_unique<ServerAccount>(options))
{
    _accountState = HVC::AccountManager::instance()->addAccount(_fixture->account());
}

FolderScenario::~FolderScenario()
{
    // The body runs before the members go, so the registry shuts down while the local directory
    // and the server fixture still exist.
    HVC::AccountManager::instance()->shutdown();
}

bool FolderScenario::isValid() const
{
    return _fixture->isValid() && _dir.isValid();
}

bool FolderScenario::waitConnected(int timeoutMs)
{
    return QTest::qWaitFor([this] { return _accountState->isConnected(); }, timeoutMs);
}

HVC::TestServer::ServerTree &FolderScenario::tree()
{
    return server().tree(QStringLiteral("alice"));
}

QString FolderScenario::localRoot() const
{
    return _dir.path() + QLatin1Char('/');
}

HVC::FolderDefinition FolderScenario::definition(const QString &name, const QString &targetPath)
{
    QDir(_dir.path()).mkpath(name);
    HVC::FolderDefinition definition;
    definition.alias = name;
    definition.localPath = HVC::FolderDefinition::prepareLocalPath(localRoot() + name);
    definition.targetPath = HVC::FolderDefinition::prepareTargetPath(targetPath);
    definition.ignoreHiddenFiles = false;
    definition.journalPath = definition.defaultJournalPath(_fixture->account());
    return definition;
}

HVC::Folder *FolderScenario::addFolder(const HVC::FolderDefinition &definition)
{
    auto vfs = HVC::createVfsFromPlugin(definition.virtualFilesMode);
    // No object here means a null folder for the caller, who must check for it: sync()
    // dereferences its argument unchecked.
    if (!vfs) {
        qWarning() << "no virtual-files object for mode" << definition.virtualFilesMode;
        return nullptr;
    }
    return HVC::FolderMan::instance()->addFolderInternal(definition, _accountState, std::move(vfs));
}

bool FolderScenario::sync(HVC::Folder *folder, int timeoutMs)
{
    QSignalSpy finished(folder, &HVC::Folder::syncFinished);
    folder->startSync();
    // Each of the two waits gets the full timeout, so with the default of 60000 ms a call can take
    // up to 120 seconds.
    if (!finished.wait(timeoutMs))
        return false;
    // A run that changed something checks the root ETag right after: its reply could otherwise
    // land in whatever the test does next, scheduling the folder once more.
    return QTest::qWaitFor([folder] { return !folder->etagJob(); }, timeoutMs);
}

} // namespace TestSupport
