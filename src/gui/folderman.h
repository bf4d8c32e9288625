// The registry of sync folders: set up from the configuration, scheduled one at a time.
#pragma once

#include "accountstate.h"
#include "folder.h"

#include <QObject>
#include <QStringList>

#include <memory>

namespace HVC {

class SocketApi;

// Created once by the application, which owns it; instance() is null before and after. Owns
// every Folder and the socket API. Main thread only.
class FolderMan : public QObject
{
    Q_OBJECT
public:
    explicit FolderMan(QObject *parent = nullptr);
    ~FolderMan() override;
    static FolderMan *instance();

    [[nodiscard]] const Folder::Map &map() const { return _folderMap; }
    // Sets up every account's folders from the configuration; returns how many there are.
    int setupFolders();
    void setSyncEnabled(bool enabled);
    // The folder whose local path holds the path, or null.
    Folder *folderForPath(const QString &path) const;
    void unloadAndDeleteAllFolders();
    [[nodiscard]] SocketApi *socketApi() const { return _socketApi.get(); }

    // The folder groups a newer version wrote (see AccountManager::backwardMigrationSettingsKeys).
    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);

public slots:
    void slotAccountStateChanged();
    void slotServerVersionChanged(HVC::AccountPtr account);
    void slotScheduleAppRestart();

private:
    Folder::Map _folderMap;
    std::unique_ptr<SocketApi> _socketApi;
    bool _syncEnabled = false;
    bool _appRestartRequired = false;
    static FolderMan *_instance;
};

} // namespace HVC
