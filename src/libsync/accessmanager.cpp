// Access manager: request decoration and the answer to unexpected authentication challenges.
#include "accessmanager.h"

#include "abstractnetworkjob.h"
#include "connectionbreaker.h"
#include "cookiejar.h"
#include "httplogger.h"
#include "requestbounds.h"
#include "utility.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QUuid>

#include <array>
#include <atomic>

namespace HVC {

Q_LOGGING_CATEGORY(lcAccessManager, "brevora.sync.accessmanager", QtInfoMsg)

namespace {
    std::atomic<AccessManager::ReplyObserver> replyObserver{nullptr};

    qint64 positiveAttribute(
        const QNetworkRequest &request, QNetworkRequest::Attribute attribute, qint64 fallback)
    {
        bool ok = false;
        const qint64 value = request.attribute(attribute).toLongLong(&ok);
        return ok && value > 0 ? value : fallback;
    }

    // A reply that no job watches is bounded here: read whole or as it comes, whatever the
    // caller does with it, it never holds more than its bound nor lasts past its deadline.
    void boundReply(QNetworkReply *reply, const QNetworkRequest &request)
    {
        if (request.attribute(BoundByJobAttribute).toBool())
            return;
        RequestBounds *bounds = RequestBounds::forReply(reply);
        bounds->limitSize(
            positiveAttribute(request, MaxReplyBytesAttribute, RequestBounds::defaultMaxReplyBytes));
        bounds->limitTime(
            positiveAttribute(request, ReplyDeadlineAttribute, AbstractNetworkJob::httpTimeoutMsec()));
    }
} // namespace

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

void AccessManager::setReplyObserver(ReplyObserver observer)
{
    replyObserver.store(observer);
}

QByteArray AccessManager::generateRequestId()
{
    // From the process's seeded generator: asking the system or the processor for every
    // request's bytes was a sixth of the request set-up, and the id is no secret.
    std::array<quint32, 4> words;
    QRandomGenerator::global()->fillRange(words.data(), qsizetype(words.size()));
    QByteArray bytes(reinterpret_cast<const char *>(words.data()), 16);
    bytes[6] = char((uchar(bytes.at(6)) & 0x0f) | 0x40);
    bytes[8] = char((uchar(bytes.at(8)) & 0x3f) | 0x80);
    return QUuid::fromRfc4122(bytes).toByteArray(QUuid::WithoutBraces);
}

const QByteArray &AccessManager::userAgent()
{
    // Built once per application name: the system's part never changes, the name may.
    const QString name = QCoreApplication::applicationName();
    if (_userAgent.isEmpty() || name != _userAgentName) {
        _userAgentName = name;
        _userAgent = Utility::userAgentString();
    }
    return _userAgent;
}

QNetworkReply *AccessManager::createRequest(
    QNetworkAccessManager::Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    QNetworkRequest newRequest(request);

    if (!newRequest.hasRawHeader("User-Agent"))
        newRequest.setRawHeader("User-Agent", userAgent());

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
    boundReply(reply, newRequest);
    // The one door of every request: a reader its server holds is freed whoever made it.
    ConnectionBreaker::instance()->watchReply(reply);
    if (const ReplyObserver observer = replyObserver.load())
        observer(reply);
    return reply;
}

} // namespace HVC
