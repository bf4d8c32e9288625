// The navigation-apps request.
#include "ocsnavigationappsjob.h"

namespace HVC {

// Fetches the navigation apps with a single GET and passes a successful answer on through the
// class's own signal, while failures leave through the base class's ocsError.
OcsNavigationAppsJob::OcsNavigationAppsJob(AccountPtr account)
    : OcsJob(account)
{
    setPath(QStringLiteral("ocs/v2.php/core/navigation/apps"));
    connect(this, &OcsJob::jobFinished, this, &OcsNavigationAppsJob::jobDone);
}

void OcsNavigationAppsJob::getNavigationApps()
{
    setVerb("GET");
    addParam(QStringLiteral("absolute"), QStringLiteral("true"));
    start();
}

void OcsNavigationAppsJob::jobDone(const QJsonDocument &reply, int statusCode)
{
    emit appsJobFinished(reply, statusCode);
}

} // namespace HVC
