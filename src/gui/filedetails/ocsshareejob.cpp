// The sharee search request.
#include "ocsshareejob.h"

namespace HVC {

// Sends one sharee search and passes the JSON reply on unread: the constructor sets the path and
// connects the inherited jobFinished signal, getSharees adds the query and starts the job, and
// jobDone emits the reply as shareeJobFinished.
OcsShareeJob::OcsShareeJob(AccountPtr account)
    : OcsJob(account)
{
    setPath(QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/sharees"));
    connect(this, &OcsJob::jobFinished, this, &OcsShareeJob::jobDone);
}

void OcsShareeJob::getSharees(
    const QString &search, const QString &itemType, int page, int perPage, bool lookup)
{
    setVerb("GET");
    addParam(QStringLiteral("search"), search);
    addParam(QStringLiteral("itemType"), itemType);
    addParam(QStringLiteral("page"), QString::number(page));
    addParam(QStringLiteral("perPage"), QString::number(perPage));
    // The flag is sent as a word, not as 1 or 0.
    addParam(QStringLiteral("lookup"), lookup ? QStringLiteral("true") : QStringLiteral("false"));
    start();
}

void OcsShareeJob::jobDone(const QJsonDocument &reply)
{
    emit shareeJobFinished(reply);
}

} // namespace HVC
