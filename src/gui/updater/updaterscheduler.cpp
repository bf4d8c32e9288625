// The update check scheduler.
#include "updaterscheduler.h"

#include <QLoggingCategory>

namespace HVC {

Q_LOGGING_CATEGORY(lcUpdaterScheduler, "brevora.gui.updater.scheduler", QtInfoMsg)

UpdaterScheduler::UpdaterScheduler(QObject *parent)
    : QObject(parent)
{
    qCInfo(lcUpdaterScheduler) << "Update checks are not available yet";
}

} // namespace HVC
