// The local socket through which the file manager's extension asks for file states and actions.
#pragma once

#include "syncfilestatus.h"

#include <QObject>
#include <QString>

namespace HVC {

class Folder;

// Owned by the folder registry. Main thread only.
class SocketApi : public QObject
{
    Q_OBJECT
public:
    explicit SocketApi(QObject *parent = nullptr);
    ~SocketApi() override;

public slots:
    // A folder (by alias) the extensions should know, or forget.
    void slotRegisterPath(const QString &alias);
    void slotUnregisterPath(const QString &alias);
    void slotUpdateFolderView(HVC::Folder *folder);
    // A file's new status, for the extensions showing it.
    void broadcastStatusPushMessage(const QString &systemPath, HVC::SyncFileStatus fileStatus);

signals:
    void shareCommandReceived(const QString &localPath);
    void fileActivityCommandReceived(const QString &localPath);
    void fileActionsCommandReceived(const QString &localPath);
};

} // namespace HVC
