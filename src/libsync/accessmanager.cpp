// Access manager: request decoration and the answer to unexpected authentication challenges.
#include "accessmanager.h"

#include "cookiejar.h"
#include "httplogger.h"
#include "utility.h"

#include <QAuthenticator>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QUuid>

namespace HVC {

Q_LOGGING_CATEGORY(lcAccessManager, "brevora.sync.accessmanager", QtInfoMsg)

QString urlForLog(const QUrl &url, const QNetworkRequest &request)
{
    QUrl::FormattingOptions options = QUrl::RemoveUserInfo;
    if (request.attribute(SecretQueryAttribute).toBool())
        options |= QUrl::RemoveQuery;
    if (!request.attribute(SecretPathSegmentAttribute).toBool())
        return url.toString(options);
    QUrl shown = url;
    const QString path = url.path();
    shown.setPath(path.left(path.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral("***"));
    return shown.toString(options);
}

AccessManager::AccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
{
    setCookieJar(new CookieJar);

    enableStrictTransportSecurityStore(true);
    setStrictTransportSecurityEnabled(true);

    // A challenge for a request that carried no credentials gets a random user and no password,
    // so it ends in an authentication error instead of hanging.
    connect(this, &QNetworkAccessManager::authenticationRequired, this,
        [](QNetworkReply *, QAuthenticator *authenticator) {
            if (authenticator->user().isEmpty()) {
                qCWarning(lcAccessManager) << "Server requested authentication and we didn't provide a user";
                authenticator->setUser(QUuid::createUuid().toString());
            }
        });
}

QByteArray AccessManager::generateRequestId()
{
    return QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
}

QNetworkReply *AccessManager::createRequest(
    QNetworkAccessManager::Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    QNetworkRequest newRequest(request);

    if (!newRequest.header(QNetworkRequest::UserAgentHeader).isValid())
        newRequest.setHeader(QNetworkRequest::UserAgentHeader, Utility::userAgentString());

    newRequest.setRawHeader("Accept", "*/*");

    const QByteArray verb = newRequest.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    if (verb == "PROPFIND")
        newRequest.setHeader(QNetworkRequest::ContentTypeHeader, QLatin1String("text/xml; charset=utf-8"));

    // Every send gets its own id, so re-sends, redirects and retries can be told apart.
    const QByteArray requestId = generateRequestId();
    qCInfo(lcAccessManager) << op << verb << urlForLog(newRequest.url(), newRequest) << "has X-Request-ID"
                            << requestId;
    newRequest.setRawHeader("X-Request-ID", requestId);

    if (newRequest.url().scheme() == QLatin1String("https")) {
        static const bool http2EnabledEnv = qEnvironmentVariableIntValue("HALVANE_HTTP2_ENABLED") == 1;
        newRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, http2EnabledEnv);
    }

    if (!newRequest.attribute(QNetworkRequest::RedirectPolicyAttribute).isValid())
        newRequest.setAttribute(
            QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    QNetworkReply *reply = QNetworkAccessManager::createRequest(op, newRequest, outgoingData);
    HttpLogger::logRequest(reply, op, outgoingData);
    return reply;
}

} // namespace HVC
