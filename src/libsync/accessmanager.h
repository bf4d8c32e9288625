// The network access manager every request of the system goes through: it decorates each
// request (user agent, request id, redirect policy, HTTP/2 switch) and logs it.
#pragma once

#include "tolvarysynclib.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>

namespace HVC {

// Request attribute (bool): when true, a credentials' access manager adds no credentials.
// Set on redirects to another origin and on requests that must go out anonymously.
constexpr QNetworkRequest::Attribute SkipCredentialsAttribute = QNetworkRequest::User;

// Request attribute (bool): the URL's query may carry a secret, such as the access token of a
// direct-download link, so logs show the URL without it. Redirects of the request keep it.
constexpr auto SecretQueryAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 1);

// Request attribute (bool): the last segment of the URL's path is a secret, such as the token of
// an edit-locally link, so logs show "***" in its place. Redirects of the request keep it.
constexpr auto SecretPathSegmentAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 2);

// url as logs show it for a request: never its user info, nor its query when the request
// carries SecretQueryAttribute, nor its last path segment with SecretPathSegmentAttribute.
TOLVARYSYNC_EXPORT QString urlForLog(const QUrl &url, const QNetworkRequest &request);

// Owns its CookieJar and a persistent strict-transport-security store. Main thread only.
// Credential-adding subclasses extend the request and call createRequest() last.
class TOLVARYSYNC_EXPORT AccessManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    explicit AccessManager(QObject *parent = nullptr);

    // A random (version 4) UUID in lower-case text form without braces.
    static QByteArray generateRequestId();

protected:
    QNetworkReply *createRequest(QNetworkAccessManager::Operation op, const QNetworkRequest &request,
        QIODevice *outgoingData = nullptr) override;

private:
    const QByteArray &userAgent();

    QString _userAgentName;
    QByteArray _userAgent;
};

} // namespace HVC
