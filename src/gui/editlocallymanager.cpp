// Edit-locally links.
#include "editlocallymanager.h"

#include <QLoggingCategory>

namespace HVC {

Q_LOGGING_CATEGORY(lcEditLocallyManager, "brevora.gui.editlocallymanager", QtInfoMsg)

EditLocallyManager *EditLocallyManager::instance()
{
    static auto *manager = new EditLocallyManager;
    return manager;
}

void EditLocallyManager::handleRequest(const QUrl &url)
{
    // The link carries a token: only its scheme and host are logged.
    qCInfo(lcEditLocallyManager) << "Editing locally is not available yet; ignoring a link to" << url.scheme()
                                 << url.host();
}

} // namespace HVC
