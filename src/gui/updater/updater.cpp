// The updater.
#include "updater.h"

#include <QLoggingCategory>

namespace HVC {

Q_LOGGING_CATEGORY(lcUpdater, "brevora.gui.updater", QtInfoMsg)

Updater *Updater::instance()
{
    static const bool logged = [] {
        qCInfo(lcUpdater) << "No updater in this build";
        return true;
    }();
    Q_UNUSED(logged)
    return nullptr;
}

} // namespace HVC
