// The folder registry.
#include "folderman.h"

#include "socketapi.h"

#include <QDir>
#include <QLoggingCategory>

namespace HVC {

Q_LOGGING_CATEGORY(lcFolderMan, "brevora.gui.folder.manager", QtInfoMsg)

FolderMan *FolderMan::_instance = nullptr;

FolderMan::FolderMan(QObject *parent)
    : QObject(parent)
    , _socketApi(std::make_unique<SocketApi>())
{
    Q_ASSERT(!_instance);
    _instance = this;
}

FolderMan::~FolderMan()
{
    qDeleteAll(_folderMap);
    _instance = nullptr;
}

FolderMan *FolderMan::instance()
{
    return _instance;
}

int FolderMan::setupFolders()
{
    qCInfo(lcFolderMan) << "Setting up folders is not available yet";
    return static_cast<int>(_folderMap.size());
}

void FolderMan::setSyncEnabled(bool enabled)
{
    _syncEnabled = enabled;
}

Folder *FolderMan::folderForPath(const QString &path) const
{
    const QString wanted = QDir::cleanPath(path) + QLatin1Char('/');
    for (auto *folder : _folderMap) {
        if (wanted.startsWith(folder->cleanPath() + QLatin1Char('/')))
            return folder;
    }
    return nullptr;
}

void FolderMan::unloadAndDeleteAllFolders()
{
    qDeleteAll(_folderMap);
    _folderMap.clear();
}

void FolderMan::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    Q_UNUSED(deleteKeys)
    Q_UNUSED(ignoreKeys)
}

void FolderMan::slotAccountStateChanged()
{
}

void FolderMan::slotServerVersionChanged(AccountPtr account)
{
    Q_UNUSED(account)
}

void FolderMan::slotScheduleAppRestart()
{
    _appRestartRequired = true;
    qCInfo(lcFolderMan) << "Application restart requested!";
}

} // namespace HVC
