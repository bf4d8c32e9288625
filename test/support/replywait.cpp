// Waiting for replies.
#include "replywait.h"

#include <QNetworkReply>
#include <QSignalSpy>

namespace TestSupport {

bool waitForFinished(QNetworkReply *reply, int timeoutMs)
{
    if (!reply)
        return false;
    if (reply->isFinished())
        return true;
    // Made before the wait's event loop runs, so a finish during the wait is seen; a time-out
    // gives false.
    QSignalSpy spy(reply, &QNetworkReply::finished);
    return spy.wait(timeoutMs);
}

} // namespace TestSupport
