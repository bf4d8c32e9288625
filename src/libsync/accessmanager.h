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
};

} // namespace HVC
