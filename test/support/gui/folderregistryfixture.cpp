// The folder registry of a test process.
#include "folderregistryfixture.h"

#include "accountmanager.h"
#include "folder.h"
#include "folderman.h"
#include "folderscenario.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTest>

namespace TestSupport {

namespace {
    // Holds the process's folder registry and keeps stray sync runs out of a test. This function
    // runs from the first member's initializer, so test mode is on before the configuration and
    // the registry are made. syncAlone puts one run between two waits, each of which leaves
    // syncing off.
    bool enterTestMode()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::addLibraryPath(QStringLiteral(TOLVARY_PLUGIN_BUILD_DIR));
        return true;
    }
} // namespace

FolderRegistryFixture::FolderRegistryFixture()
    : _testMode(enterTestMode())
{
    _folderMan = std::make_unique<HVC::FolderMan>();
}

FolderRegistryFixture::~FolderRegistryFixture()
{
    // Folders and accounts go while the registry still exists, since reset() works through it.
    reset();
    _folderMan.reset();
}

void FolderRegistryFixture::reset()
{
    _folderMan->unloadAndDeleteAllFolders();
    HVC::AccountManager::instance()->shutdown();
}

bool FolderRegistryFixture::waitUntilNoRunCanStart(int timeoutMs)
{
    auto &folderMan = *_folderMan;
    return QTest::qWaitFor(
        [&folderMan] {
            // Repeated at each poll, so syncing switched on again during the wait does not stay
            // on.
            folderMan.setSyncEnabled(false);
            // A run the queue has started has a current folder before its engine runs.
            if (folderMan.currentSyncFolder() || folderMan.isAnySyncRunning())
                return false;
            for (const auto *folder : folderMan.map()) {
                if (folder->etagJob())
                    return false;
            }
            return true;
        },
        timeoutMs);
}

bool FolderRegistryFixture::syncAlone(HVC::Folder *folder, int timeoutMs)
{
    if (!waitUntilNoRunCanStart(timeoutMs))
        return false;
    const bool done = FolderScenario::sync(folder, timeoutMs);
    // The wait stands before done so that it also runs after a failed sync.
    return waitUntilNoRunCanStart(timeoutMs) && done;
}

} // namespace TestSupport
