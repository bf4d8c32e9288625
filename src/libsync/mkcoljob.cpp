// The collection-creation job.
#include "mkcoljob.h"

#include <QLoggingCategory>

namespace HVC {

// Sends one MKCOL and turns its reply into one of two signals. The target is either a path under
// the account's DAV URL or a full URL kept in _url; start() picks between them, and finished()
// judges the reply.
Q_LOGGING_CATEGORY(lcMkColJob, "brevora.sync.networkjob.mkcol", QtInfoMsg)

MkColJob::MkColJob(AccountPtr account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

MkColJob::MkColJob(AccountPtr account, const QString &path, const QMap<QByteArray, QByteArray> &extraHeaders,
    QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _extraHeaders(extraHeaders)
{
}

MkColJob::MkColJob(
    AccountPtr account, const QUrl &url, const QMap<QByteArray, QByteArray> &extraHeaders, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _url(url)
    , _extraHeaders(extraHeaders)
{
}

void MkColJob::start()
{
    QNetworkRequest request;
    request.setRawHeader("Content-Length", "0");
    // Set after Content-Length, so an extra header of that name replaces the "0".
    for (auto it = _extraHeaders.constBegin(); it != _extraHeaders.constEnd(); ++it)
        request.setRawHeader(it.key(), it.value());

    // The path constructors leave _url default-constructed, hence invalid, and the path is
    // resolved instead.
    sendRequest("MKCOL", _url.isValid() ? _url : makeDavUrl(path()), request);
    AbstractNetworkJob::start();
}

bool MkColJob::finished()
{
    QNetworkReply *const reply = this->reply();
    qCInfo(lcMkColJob) << "MKCOL of" << reply->request().url().toString(QUrl::RemoveUserInfo)
                       << "FINISHED WITH STATUS" << replyStatusString();

    // A redirect the base refused to follow arrives without a network error, yet nothing was
    // created.
    const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A reply without an HTTP status gives httpCode 0 and counts as failed; 201 passes, 302 does
    // not.
    if (reply->error() != QNetworkReply::NoError || httpCode < 200 || httpCode > 299)
        emit finishedWithError(reply);
    else
        emit finishedWithoutError();
    return true;
}

} // namespace HVC
