// The existence check job.
#include "entityexistsjob.h"

namespace HVC {

// Sends one HEAD request for the path and passes the reply on through exists(), leaving its status
// for the receiver to judge.
EntityExistsJob::EntityExistsJob(AccountPtr account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void EntityExistsJob::start()
{
    sendRequest("HEAD", makeAccountUrl(path()));
    AbstractNetworkJob::start();
}

bool EntityExistsJob::finished()
{
    emit exists(reply());
    return true;
}

} // namespace HVC
