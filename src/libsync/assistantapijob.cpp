// The assistant's form-encoded request job.
#include "assistantapijob.h"

#include <QLoggingCategory>

namespace HVC {

// Sends a form as the request body and reports the outcome through a single jsonReceived, for a
// network error as well as for a reply. setFormBody belongs before the start of the job, since it
// sets both the body and its content type; finished then picks the status code and parses the
// text.
Q_LOGGING_CATEGORY(lcAssistantApiJob, "brevora.sync.networkjob.assistantapi", QtInfoMsg)

AssistantApiJob::AssistantApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : SimpleApiJob(account, path, parent)
{
}

void AssistantApiJob::setFormBody(const QUrlQuery &form)
{
    QByteArray body;
    // Names and values are read decoded so that each is escaped exactly once: "a b+c" goes out as
    // "a%20b%2Bc".
    for (const auto &[name, value] : form.queryItems(QUrl::FullyDecoded)) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    setBody(body);
    request().setHeader(
        QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
}

bool AssistantApiJob::finished()
{
    qCInfo(lcAssistantApiJob) << "AssistantApiJob of"
                              << reply()->request().url().toString(QUrl::RemoveUserInfo)
                              << "FINISHED WITH STATUS" << replyStatusString();

    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The body is not read here: receivers get an empty document and the HTTP status, which is 0
    // when no response arrived.
    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcAssistantApiJob) << "Network error:" << path() << errorString() << httpStatus;
        emit jsonReceived(QJsonDocument(), httpStatus);
        return true;
    }

    const QString body = QString::fromUtf8(reply()->readAll());
    // A status in the body wins over the HTTP one: HTTP 200 around a body status of 404 reports
    // 404.
    const int statusCode = ocsStatusCodeInBody(body).value_or(httpStatus);
    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(body.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        qCWarning(lcAssistantApiJob) << "Invalid JSON response:" << error.errorString();
    emit jsonReceived(json, statusCode);
    return true;
}

} // namespace HVC
