// The OCS request job.
#include "ocsjob.h"

#include "jsonapijob.h"
#include "utility.h"

#include <QBuffer>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrlQuery>

namespace HVC {

// Turns a verb, a path and named parameters into one HTTP request and reports the answer as
// success or failure. A derived job fills these in first, because start() reads them once and
// sends them as a query or a form body. finished() then takes the status from the OCS envelope, or
// from HTTP if the body isn't JSON, and compares it with the pass list.
Q_LOGGING_CATEGORY(lcOcs, "brevora.gui.sharing.ocs", QtInfoMsg)

namespace {
    // RFC 3986 unreserved characters stay; everything else, UTF-8, as %XX.
    // Never null: a null value would go out as "name" without "=".
    QString percentEncoded(const QString &text)
    {
        // Needed because QUrlQuery leaves a plus sign alone, and form decoding reads that as a
        // space: "a+b" has to go out as "a%2Bb".
        const auto encoded = QString::fromLatin1(QUrl::toPercentEncoding(text));
        return encoded.isNull() ? QStringLiteral("") : encoded;
    }
} // namespace

OcsJob::OcsJob(AccountPtr account)
    : AbstractNetworkJob(account, QString())
    , _passStatusCodes({100, 200, 304})
{
    setIgnoreCredentialFailure(true);
    setReplyLimits(SimpleApiJob::maxOcsReplyBytes, httpTimeoutMsec());
}

// Takes effect only before start(). A second value for the same name replaces the first, and
// start() sets its own two headers last.
void OcsJob::addRawHeader(const QByteArray &headerName, const QByteArray &value)
{
    _request.setRawHeader(headerName, value);
}

void OcsJob::start()
{
    _request.setRawHeader("Ocs-APIREQUEST", "true");
    _request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");

    auto *buffer = new QBuffer;
    QUrlQuery query;
    // Parameters travel in the query for GET and in the body for POST and PUT; with another verb
    // they are not sent.
    if (_verb == "GET") {
        for (auto it = _params.cbegin(); it != _params.cend(); ++it)
            query.addQueryItem(percentEncoded(it.key()), percentEncoded(it.value()));
    } else if (_verb == "POST" || _verb == "PUT") {
        QByteArray body;
        for (auto it = _params.cbegin(); it != _params.cend(); ++it) {
            if (!body.isEmpty())
                body += '&';
            // Encoding both parts keeps the separators unambiguous: "a b" with "1&2" becomes
            // "a%20b=1%262". The order of the pairs is that of the hash, thus arbitrary.
            body += QUrl::toPercentEncoding(it.key()) + '=' + QUrl::toPercentEncoding(it.value());
        }
        buffer->setData(body);
    }
    // Added for every verb, since finished() expects JSON.
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    const auto url = Utility::concatUrlPath(account()->url(), path(), query);
    sendRequest(_verb, url, _request, buffer);
    AbstractNetworkJob::start();
}

bool OcsJob::finished()
{
    // An aborted reply (a time-out) is closed already.
    const auto body = reply()->isOpen() ? reply()->readAll() : QByteArray();
    QJsonParseError error{};
    const auto json = QJsonDocument::fromJson(body, &error);
    QString message;
    int statusCode = 0;
    if (error.error != QJsonParseError::NoError) {
        // An empty body is a parse error too, so a 304 arrives here and passes by its HTTP status.
        // jobFinished can therefore carry a null document. Without an HTTP status the code is 0.
        statusCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (!body.isEmpty() || statusCode != 304)
            qCWarning(lcOcs) << "Could not parse reply to" << _verb
                             << reply()->request().url().toString(QUrl::RemoveUserInfo) << _params.keys()
                             << error.errorString() << ":" << body.size() << "bytes";
    } else {
        statusCode = getJsonReturnCode(json, message);
    }

    // For a JSON reply the envelope decides: HTTP 200 with a statuscode of 404 ends in ocsError.
    if (_passStatusCodes.contains(statusCode)) {
        // The ETag goes out before the result, so a receiver has it when jobFinished arrives.
        if (reply()->hasRawHeader("ETag"))
            emit etagResponseHeaderReceived(reply()->rawHeader("ETag"), statusCode);
        emit jobFinished(json, statusCode);
    } else {
        qCWarning(lcOcs) << "Reply to" << _verb << reply()->request().url().toString(QUrl::RemoveUserInfo)
                         << _params.keys() << "has unexpected status code:" << statusCode << body.size()
                         << "bytes";
        emit ocsError(statusCode, message);
    }
    return true;
}

int OcsJob::getJsonReturnCode(const QJsonDocument &json, QString &message)
{
    // Missing levels become empty objects, so any JSON yields at worst 0 and an empty message.
    const auto meta =
        json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("meta")).toObject();
    message = meta.value(QStringLiteral("message")).toString();
    return meta.value(QStringLiteral("statuscode")).toInt();
}

} // namespace HVC
