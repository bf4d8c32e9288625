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

} // namespace HVC
