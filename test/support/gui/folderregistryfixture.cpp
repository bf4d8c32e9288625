// The folder registry of a test process.
#include "folderregistryfixture.h"

#include "accountmanager.h"
#include "folderman.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace TestSupport {

namespace {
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
    reset();
    _folderMan.reset();
}

void FolderRegistryFixture::reset()
{
    _folderMan->unloadAndDeleteAllFolders();
    HVC::AccountManager::instance()->shutdown();
}

} // namespace TestSupport
