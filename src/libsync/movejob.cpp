// WebDAV MOVE request.
#include "movejob.h"

#include <QLoggingCategory>

namespace HVC {

// Builds one MOVE from what the constructor stored, sends it and reports its end through a signal
// that carries no result. The two constructors fill the same members differently: one gives a path
// and a preset header, the other an absolute URL and the caller's headers. start() then tells the
// two apart by the URL alone.
Q_LOGGING_CATEGORY(lcMoveJob, "brevora.sync.networkjob.move", QtInfoMsg)

MoveJob::MoveJob(AccountPtr account, const QString &path, const QString &destination, QObject *parent)
    : AbstractNetworkJob(std::move(account), path, parent)
    , _destination(destination)
    , _headers({{"Overwrite", "F"}})
{
}

MoveJob::MoveJob(AccountPtr account, const QUrl &url, const QString &destination,
    const QMap<QByteArray, QByteArray> &extraHeaders, QObject *parent)
    : AbstractNetworkJob(std::move(account), QString(), parent)
    , _destination(destination)
    , _url(url)
    , _headers(extraHeaders)
{
}

void MoveJob::start()
{
    QNetworkRequest request;
    // Every byte but the unreserved ones and '/' is escaped, control characters included.
    request.setRawHeader("Destination", QUrl::toPercentEncoding(_destination, "/"));
    for (auto it = _headers.cbegin(); it != _headers.cend(); ++it)
        request.setRawHeader(it.key(), it.value());

    // The path constructor leaves _url default-constructed and so invalid, which selects
    // makeDavUrl(). The URL constructor passes an empty path to the base, so its caller must give
    // a valid URL.
    QNetworkReply *reply = sendRequest("MOVE", _url.isValid() ? _url : makeDavUrl(path()), request);
    if (reply->error() != QNetworkReply::NoError)
        qCWarning(lcMoveJob) << " Network error: " << replyErrorStringForLog(*reply);
    AbstractNetworkJob::start();
}

bool MoveJob::finished()
{
    qCInfo(lcMoveJob) << "MOVE of" << reply()->request().url().toString(QUrl::RemoveUserInfo)
                      << "FINISHED WITH STATUS" << replyStatusString();
    emit finishedSignal();
    return true;
}

} // namespace HVC
