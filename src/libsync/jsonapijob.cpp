// OCS API jobs: request shape, status-code discovery and the OCS-flagged DELETE.
#include "jsonapijob.h"

#include "accessmanager.h"
#include "utility.h"

#include <QBuffer>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QRegularExpression>

namespace HVC {

// Sends OCS requests and reports their outcome as signals. SimpleApiJob collects verb, body,
// headers and query until start() turns them into one request; JsonApiJob adds the JSON format
// item and then relies on that same start(). On completion the plain job reports the HTTP status,
// while the JSON job searches the reply text for the OCS code and parses it separately, so a code
// can arrive with a null document. DeleteApiJob takes another path, through SimpleFileJob, and
// shares only the OCS header and the status helper.
Q_LOGGING_CATEGORY(lcSimpleApiJob, "brevora.sync.networkjob.simpleapi", QtInfoMsg)
Q_LOGGING_CATEGORY(lcJsonApiJob, "brevora.sync.networkjob.jsonapi", QtInfoMsg)

namespace {
    // Real servers write both without blanks; a blank after the colon is not a status code.
    const QRegularExpression &xmlStatusCode()
    {
        // Compiled on the first call and reused afterwards. Only digits are captured, so a signed
        // number does not match.
        static const QRegularExpression expression(QStringLiteral("<statuscode>(\\d+)</statuscode>"));
        return expression;
    }

    const QRegularExpression &jsonStatusCode()
    {
        static const QRegularExpression expression(QStringLiteral("\"statuscode\":(\\d+)"));
        return expression;
    }

    int httpStatus(const QNetworkReply *reply)
    {
        // Without an HTTP answer the attribute is an invalid QVariant, which toInt() turns into 0.
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
}

std::optional<int> ocsStatusCodeInBody(const QString &replyText)
{
    // The choice rests on this exact declaration; any other text is searched for the JSON key, as
    // in {"ocs":{"meta":{"statuscode":200}}}, which gives 200.
    const QRegularExpression &expression =
        replyText.contains(QLatin1String("<?xml version=\"1.0\"?>")) ? xmlStatusCode() : jsonStatusCode();
    const auto match = expression.match(replyText);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const int value = match.capturedView(1).toInt(&ok);
    // A number such as 99999999999 matches the pattern but overflows int, so the result is 0
    // rather than nothing: a code was present but unusable.
    return ok ? value : 0;
}

SimpleApiJob::SimpleApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
    setReplyLimits(maxOcsReplyBytes, httpTimeoutMsec());
}

void SimpleApiJob::setBody(const QByteArray &body)
{
    _body = body;
    // Bodies may carry secrets (share passwords, keys): their size only.
    qCDebug(lcSimpleApiJob) << "Set body for request:" << _body.size() << "bytes";
}

QByteArray SimpleApiJob::verbToString() const
{
    switch (_verb) {
    case Post:
        return QByteArrayLiteral("POST");
    case Put:
        return QByteArrayLiteral("PUT");
    case Delete:
        return QByteArrayLiteral("DELETE");
    case Get:
        break;
    }
    // Reached by Get and by a value outside the enum, so the request has a verb in either case.
    return QByteArrayLiteral("GET");
}

SimpleApiJob::Verb SimpleApiJob::stringToVerb(const QString &text) const
{
    if (text == QLatin1String("POST"))
        return Post;
    if (text == QLatin1String("PUT"))
        return Put;
    if (text == QLatin1String("DELETE"))
        return Delete;
    return Get;
}

void SimpleApiJob::addRawHeader(const QByteArray &name, const QByteArray &value)
{
    _request.setRawHeader(name, value);
}

void SimpleApiJob::start()
{
    // Set at send time, so it replaces a header of the same name that the caller added earlier.
    _request.setRawHeader("OCS-APIREQUEST", "true");
    // The query is read here; items set after this point no longer reach the request.
    const QUrl url = Utility::concatUrlPath(account()->url(), path(), _additionalParams);
    const QByteArray verb = verbToString();
    // A POST or PUT always goes with a device, empty or not: without one the network library
    // sends a POST's query as its body, and the query of the URL is lost.
    if (!_body.isEmpty() || _verb == Post || _verb == Put) {
        // Sent from a device rather than as bytes, so that a redirect or a credentials retry
        // sends the body again instead of an empty request.
        auto device = new QBuffer;
        // The data must be set before opening, because QBuffer ignores setData() while it is open.
        device->setData(_body);
        device->open(QIODevice::ReadOnly);
        sendRequest(verb, url, _request, device);
    } else {
        // Only a GET or DELETE without a body gets here.
        sendRequest(verb, url, _request);
    }
    AbstractNetworkJob::start();
}

bool SimpleApiJob::finished()
{
    const int statusCode = httpStatus(reply());
    qCWarning(lcSimpleApiJob) << "result: " << pathForLog()
                              << (reply()->error() != QNetworkReply::NoError ? errorString() : QString())
                              << statusCode;
    // Emitted after success and failure alike; 0 tells the receiver that no HTTP answer came.
    emit resultReceived(statusCode);
    return true;
}

JsonApiJob::JsonApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : SimpleApiJob(account, path, parent)
{
}

void JsonApiJob::setBody(const QJsonDocument &body)
{
    // The qualified call is needed because this overload hides the base's. An empty JSON object is
    // not a null document, so it is still sent as a body.
    SimpleApiJob::setBody(body.isNull() ? QByteArray() : body.toJson(QJsonDocument::Indented));
    qCDebug(lcJsonApiJob) << "Set body for request:" << SimpleApiJob::body().size() << "bytes of JSON";
    // Without a body the content type is left alone.
    if (!SimpleApiJob::body().isEmpty())
        request().setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
}

void JsonApiJob::start()
{
    // addQueryParams() replaces the query, so the caller's items are copied, extended and written
    // back: "page=2" becomes "page=2&format=json". This must precede the base start(), which
    // builds the URL.
    QUrlQuery query = additionalParams();
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    addQueryParams(query);
    SimpleApiJob::start();
}

// Replaces the base handler without calling it, so this job reports through jsonReceived and not
// through resultReceived.
bool JsonApiJob::finished()
{
    qCInfo(lcJsonApiJob) << "JsonApiJob of" << urlForLog(reply()->request().url(), reply()->request())
                         << "FINISHED WITH STATUS" << replyStatusString();

    const int status = httpStatus(reply());
    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcJsonApiJob) << "Network error: " << path() << errorString()
                                << reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // The body is not searched after an error: a 404 arrives as a null document with 404, an
        // HTTP status and not an OCS code.
        emit jsonReceived(QJsonDocument(), status);
        return true;
    }

    // readAll() empties the reply, so the text is kept for both the status search and the parser.
    const QString replyText = QString::fromUtf8(reply()->readAll());
    int statusCode = 0;
    if (replyText.isEmpty() && status == 304) {
        qCWarning(lcJsonApiJob) << "Nothing changed so nothing to retrieve - status code: " << status;
        statusCode = status;
    } else {
        // A missing code and an unusable one both become 0 here.
        statusCode = ocsStatusCodeInBody(replyText).value_or(0);
    }

    const QVariant etag = reply()->header(QNetworkRequest::ETagHeader);
    if (etag.isValid())
        emit etagResponseHeaderReceived(etag.toByteArray(), statusCode);

    QJsonParseError error{};
    const auto json = QJsonDocument::fromJson(replyText.toUtf8(), &error);
    // An empty text does not parse either, which is expected for a 304 and so not reported.
    if ((error.error != QJsonParseError::NoError || json.isNull()) && status != 304)
        qCWarning(lcJsonApiJob) << "invalid JSON!" << replyText << error.errorString();

    // Sent even when parsing failed: an XML reply gives a null document together with the code
    // from its statuscode element.
    emit jsonReceived(json, statusCode);
    return true;
}

DeleteApiJob::DeleteApiJob(AccountPtr account, const QString &path, QObject *parent)
    : SimpleFileJob(std::move(account), path, parent)
{
}

void DeleteApiJob::start()
{
    QNetworkRequest request;
    request.setRawHeader("OCS-APIREQUEST", "true");
    startRequest("DELETE", request);
}

bool DeleteApiJob::finished()
{
    const auto error = reply()->error();
    qCInfo(lcJsonApiJob) << "DeleteApiJob of" << urlForLog(reply()->request().url(), reply()->request())
                         << "FINISHED WITH STATUS"
                         << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error)
                         << (error != QNetworkReply::NoError ? errorString() : QString());

    const int statusCode = httpStatus(reply());
    if (error != QNetworkReply::NoError) {
        qCWarning(lcJsonApiJob) << "Network error: " << path() << errorString() << statusCode;
        emit result(statusCode);
        // Leaving here skips the base handler, so a failed DELETE ends with result alone.
        return true;
    }

    qCInfo(lcJsonApiJob) << "Delete Job" << QString::fromUtf8(reply()->readAll());
    // Receivers learn the status before the base class handles the completion.
    emit result(statusCode);
    SimpleFileJob::finished();
    return true;
}

} // namespace HVC
