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

// Request attribute (qint64): the most bytes the body of a reply may have. Past it the access
// manager aborts the reply (replySizeRefusal says why), and the network thread never reads
// further ahead than that. Without it, or at 0 or less: AbstractNetworkJob::defaultMaxReplyBytes.
constexpr auto MaxReplyBytesAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 3);

// Request attribute (qint64, milliseconds): how soon after it was made a reply must be complete,
// however steadily it trickles. Past it the access manager aborts the reply (replySizeRefusal
// says why). Without it, or at 0 or less: AbstractNetworkJob::httpTimeoutMsec().
constexpr auto ReplyDeadlineAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 4);

// Request attribute (bool): a network job sends the request, and bounds and times its replies
// itself (AbstractNetworkJob::setReplyLimits and its time-out): the access manager leaves them
// to the job.
constexpr auto BoundByJobAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 5);

// url as logs show it for a request: never its user info, nor its query when the request
// carries SecretQueryAttribute, nor its last path segment with SecretPathSegmentAttribute.
TOLVARYSYNC_EXPORT QString urlForLog(const QUrl &url, const QNetworkRequest &request);

// Owns its CookieJar and a persistent strict-transport-security store. Main thread only, except
// for the QML engine's instances, which live on the engine's threads. Credential-adding
// subclasses extend the request and call createRequest() last. Every reply it makes is bounded
// in size and in time, by the attributes above or by its job: nothing a server sends can hold
// more memory, or a request for longer, than its caller allowed.
class TOLVARYSYNC_EXPORT AccessManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    explicit AccessManager(QObject *parent = nullptr);

    // A random (version 4) UUID in lower-case text form without braces.
    static QByteArray generateRequestId();

    // Called with every reply of every access manager once it is bounded, on the thread that
    // made it: for tests that list the program's requests. Null for none.
    using ReplyObserver = void (*)(QNetworkReply *reply);
    static void setReplyObserver(ReplyObserver observer);

protected:
    QNetworkReply *createRequest(QNetworkAccessManager::Operation op, const QNetworkRequest &request,
        QIODevice *outgoingData = nullptr) override;

private:
    const QByteArray &userAgent();

    QString _userAgentName;
    QByteArray _userAgent;
};

} // namespace HVC
