// The progress hub.
#include "progressdispatcher.h"

namespace HVC {

ProgressDispatcher *ProgressDispatcher::instance()
{
    // Deliberately never destroyed: windows may still be connected while the process ends.
    static ProgressDispatcher *const dispatcher = new ProgressDispatcher;
    return dispatcher;
}

void ProgressDispatcher::setProgressInfo(const QString &folder, const ProgressInfo &progress)
{
    if (folder.isEmpty())
        return;
    emit progressInfo(folder, progress);
}

} // namespace HVC
