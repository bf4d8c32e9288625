// The request and response lines of the HTTP log.
#include "httplogger.h"

#include "accessmanager.h"
#include "addressuserinfo.h"

#include <QIODevice>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTextStream>

namespace {

// Turns a request and its reply into one log line each, masking header values and body fields that
// look like credentials. logRequest writes the request line and hooks the reply's finished signal
// for the response line. Both pass through logHttp, which sends header values and previewable
// bodies through the two redaction functions. Bodies are only peeked at, so whoever uploads or
// parses them still finds every byte.
Q_LOGGING_CATEGORY(lcNetworkHttp, "sync.httplogger", QtWarningMsg)

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// Looks at the start of the content type: "application/json; charset=utf-8" passes, while
// "application/json-patch+json" fails because a semicolon or the end must follow the subtype.
bool isPreviewable(const QString &contentType)
{
    static const QRegularExpression re(
        QStringLiteral("^(text/.*|(application/(xml|json|x-www-form-urlencoded)(;|$)))"));
    return re.match(contentType).hasMatch();
}

// The status is printed for a response only, so the value passed for a request has no effect. A
// null device counts as an empty body.
void logHttp(bool isResponse, const QByteArray &verb, int status, const QString &url,
    const QByteArray &requestId, const QString &contentType, const HeaderList &headers, QIODevice *device)
{
    QString message;
    QTextStream stream(&message);
    stream << requestId << ": " << (isResponse ? "Response: " : "Request: ") << verb;
    if (isResponse)
        stream << " " << status;
    stream << " " << url << " Header: { ";
    for (const auto &[name, value] : headers)
        stream << name << ": " << HVC::HttpLogger::redactedHeaderValue(name, value) << ", ";
    stream << "} Data: [";
    const qint64 size = device ? device->size() : 0;
    if (size > 0) {
        if (isPreviewable(contentType)) {
            if (!device->isOpen())
                device->open(QIODevice::ReadOnly);
            // Peeking leaves the read position alone; read() would take the bytes away from the
            // upload or from the job that parses the reply.
            stream << HVC::HttpLogger::redactedBody(device->peek(HVC::HttpLogger::PeekSize), contentType);
            // Of a text body of 1048676 bytes, the first 1048576 are previewed and 100 are
            // reported as elided.
            if (size > HVC::HttpLogger::PeekSize)
                stream << "...(" << (size - HVC::HttpLogger::PeekSize) << "bytes elided)";
        } else {
            stream << size << " bytes of " << contentType << " data";
        }
    }
    stream << "]";
    stream.flush();
    qCInfo(lcNetworkHttp).noquote() << message;
}

} // namespace

namespace HVC {

QByteArray HttpLogger::redactedHeaderValue(const QByteArray &name, const QByteArray &value)
{
    const QByteArray lower = name.toLower();
    if (lower == "authorization" || lower == "proxy-authorization")
        return value.startsWith("Bearer ") ? QByteArrayLiteral("Bearer [redacted]")
                                           : QByteArrayLiteral("Basic [redacted]");
    if (lower == "cookie" || lower == "set-cookie" || namesSecret(QString::fromLatin1(lower)))
        return QByteArrayLiteral("[redacted]");
    // Location, Content-Location, Destination, Link and others may hold an address with a login.
    const QString text = QString::fromUtf8(value);
    const QString masked = maskedSecrets(text);
    // An unmasked value goes back as its original bytes, because the trip through QString would
    // alter bytes that are not valid UTF-8.
    return masked == text ? value : masked.toUtf8();
}

QByteArray HttpLogger::redactedBody(const QByteArray &body, const QString &contentType)
{
    // The character class keeps a match inside one field name, so "requesttoken" and
    // "share_password" both match as a whole.
    static const QString secret =
        QStringLiteral("[^\"<>=&\\s]*(?:password|passwd|token|secret)[^\"<>=&\\s]*");
    // "name": "value" in JSON; the closing quote may be cut off by the preview limit.
    static const QRegularExpression json(
        QStringLiteral("(\"") + secret + QStringLiteral("\"\\s*:\\s*)\"(?:[^\"\\\\]|\\\\.)*\"?"),
        QRegularExpression::CaseInsensitiveOption);
    // <ns:name attr="...">value in XML.
    static const QRegularExpression xml(
        QStringLiteral("(<(?!/)(?:[\\w.-]+:)?") + secret + QStringLiteral("(?:\\s[^>]*)?>)[^<]*"),
        QRegularExpression::CaseInsensitiveOption);
    // name=value in a form.
    static const QRegularExpression form(QStringLiteral("((?:^|&)") + secret + QStringLiteral("=)[^&]*"),
        QRegularExpression::CaseInsensitiveOption);

    QString text = QString::fromUtf8(body);
    if (contentType.startsWith(QLatin1String("application/x-www-form-urlencoded"))) {
        // Group 1 puts the separator and the name back: "user=a&password=b" becomes
        // "user=a&password=[redacted]".
        text.replace(form, QStringLiteral("\\1[redacted]"));
    } else {
        // Both patterns run on everything that is not a form, since the syntax itself tells JSON
        // from XML: "token":"abc" becomes "token":"[redacted]".
        text.replace(json, QStringLiteral("\\1\"[redacted]\""));
        text.replace(xml, QStringLiteral("\\1[redacted]"));
    }
    return text.toUtf8();
}

QByteArray HttpLogger::requestVerb(QNetworkAccessManager::Operation operation, const QNetworkRequest &request)
{
    switch (operation) {
    case QNetworkAccessManager::HeadOperation:
        return QByteArrayLiteral("HEAD");
    case QNetworkAccessManager::GetOperation:
        return QByteArrayLiteral("GET");
    case QNetworkAccessManager::PutOperation:
        return QByteArrayLiteral("PUT");
    case QNetworkAccessManager::PostOperation:
        return QByteArrayLiteral("POST");
    case QNetworkAccessManager::DeleteOperation:
        return QByteArrayLiteral("DELETE");
    case QNetworkAccessManager::CustomOperation:
        return request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    case QNetworkAccessManager::UnknownOperation:
        break;
    }
    return {};
}

void HttpLogger::logRequest(
    QNetworkReply *reply, QNetworkAccessManager::Operation operation, QIODevice *outgoingData)
{
    const QNetworkRequest request = reply->request();
    if (!lcNetworkHttp().isInfoEnabled())
        return;

    HeaderList headers;
    const auto names = request.rawHeaderList();
    headers.reserve(names.size());
    for (const auto &name : names)
        headers.append({name, request.rawHeader(name)});
    logHttp(false, requestVerb(operation, request), 0, urlForLog(request.url(), request),
        request.rawHeader("X-Request-ID"), request.header(QNetworkRequest::ContentTypeHeader).toString(),
        headers, outgoingData);

    // With the reply as context the connection ends when the reply is destroyed, so the captured
    // pointer is valid whenever the lambda runs.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
        const QNetworkRequest request = reply->request();
        // The address is the reply's own, which differs from the request's after a followed
        // redirect. The X-Request-ID is read from the request again, so the two lines can be
        // matched.
        logHttp(true, requestVerb(reply->operation(), request),
            reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
            urlForLog(reply->url(), request), request.rawHeader("X-Request-ID"),
            reply->header(QNetworkRequest::ContentTypeHeader).toString(), reply->rawHeaderPairs(), reply);
    });
}

} // namespace HVC
