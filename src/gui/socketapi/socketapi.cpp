// The socket API for the file manager's extension.
#include "socketapi.h"

#include <QLoggingCategory>

namespace HVC {

Q_LOGGING_CATEGORY(lcSocketApi, "brevora.gui.socketapi", QtInfoMsg)

SocketApi::SocketApi(QObject *parent)
    : QObject(parent)
{
    qCInfo(lcSocketApi) << "The file manager socket is not available yet";
}

SocketApi::~SocketApi() = default;

void SocketApi::slotRegisterPath(const QString &alias)
{
    qCDebug(lcSocketApi) << "No extension to register the folder with:" << alias;
}

void SocketApi::slotUnregisterPath(const QString &alias)
{
    qCDebug(lcSocketApi) << "No extension to unregister the folder from:" << alias;
}

void SocketApi::slotUpdateFolderView(Folder *folder)
{
    Q_UNUSED(folder)
}

void SocketApi::broadcastStatusPushMessage(const QString &systemPath, SyncFileStatus fileStatus)
{
    Q_UNUSED(systemPath)
    Q_UNUSED(fileStatus)
}

} // namespace HVC
