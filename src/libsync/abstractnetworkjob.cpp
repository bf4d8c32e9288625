// Base network job: the finish step (HTTP/2 re-send, credential retry, redirects, credential
// check), time-outs and error texts.
#include "abstractnetworkjob.h"

#include "abstractcredentials.h"
#include "accessmanager.h"
#include "asserts.h"
#include "httplogger.h"
#include "replysizelimit.h"
#include "utility.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QHttpMultiPart>
#include <QHstsPolicy>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QXmlStreamReader>

#include <limits>

namespace HVC {

// Messages from info level upwards are shown by default; the debug line at the end of
// slotFinished() appears only when the category is turned up.
Q_LOGGING_CATEGORY(lcNetworkJob, "brevora.sync.networkjob", QtInfoMsg)

namespace {
    // Nine redirects are followed; the tenth is treated as a loop, and the job finishes with that
    // reply.
    constexpr int maxRedirects = 9;
    constexpr int maxHttp2Resends = 3;
    constexpr int defaultTimeoutSeconds = 300;
    // The timers count milliseconds in an int.
    constexpr int maxTimeoutSeconds = std::numeric_limits<int>::max() / 1000;

    // 0 (not set) stays 0; a negative or too large value would overflow or never fire, so it
    // counts as not set, with a warning once per value.
    int checkedTimeoutSeconds(int seconds, const char *source)
    {
        if (seconds >= 0 && seconds <= maxTimeoutSeconds)
            return seconds;
        // Valid values have returned above, 0 among them, so 0 can stand for "nothing warned about
        // yet". The variable is shared by both sources: the same bad value from the environment
        // and from the program is reported once.
        static int lastWarned = 0;
        if (seconds != lastWarned) {
            lastWarned = seconds;
            qCWarning(lcNetworkJob) << "Ignoring the HTTP time-out" << seconds << "s from" << source
                                    << "- outside 0 to" << maxTimeoutSeconds << "s; using"
                                    << defaultTimeoutSeconds << "s";
        }
        return 0;
    }

    // The body-describing headers a request loses when a redirect turns it into a GET.
    const char *const bodyHeaders[] = {
        "Content-Type", "Content-Length", "Content-Encoding", "Content-Language", "Content-Location"};

    // Clamps instead of casting. 3000000000 ms becomes 2147483647, where a plain cast to int would
    // give a negative interval; a negative input becomes 0, which fires at the next turn of the
    // event loop.
    int timerMsec(qint64 msec)
    {
        return int(qBound(qint64(0), msec, qint64(std::numeric_limits<int>::max())));
    }

    // A free function has no tr(), so the class name is given as the translation context by hand.
    // It has to match the one used for the texts further down.
    QString unexpectedErrorText()
    {
        return QCoreApplication::translate("HVC::AbstractNetworkJob",
            "An unexpected error occurred. Please try syncing again or contact your server administrator if the issue continues.");
    }
}

// Read once at program start. A value that is missing or no number reads as 0 and so means "not
// set".
int AbstractNetworkJob::httpTimeout =
    checkedTimeoutSeconds(qEnvironmentVariableIntValue("HALVANE_TIMEOUT"), "HALVANE_TIMEOUT");
// When false, slotTimeout() ignores an expired timer and the request goes on.
bool AbstractNetworkJob::enableTimeout = true;

// Checks again, since httpTimeout can be changed after the start. 0 gives 300000 ms and 60 gives
// 60000 ms. The largest accepted value, 2147483 s, gives 2147483000 ms, which still fits an int;
// one second more would overflow.
int AbstractNetworkJob::httpTimeoutMsec()
{
    const int seconds = checkedTimeoutSeconds(httpTimeout, "the program");
    return (seconds != 0 ? seconds : defaultTimeoutSeconds) * 1000;
}

AbstractNetworkJob::AbstractNetworkJob(const AccountPtr &account, const QString &path, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _path(path)
{
    // The job keeps the account alive through its shared pointer, so the account must not be the
    // job's direct parent and own it in turn.
    ASSERT(account != parent);

    _timer.setSingleShot(true);
    // The interval is taken here, so a later change of httpTimeout reaches jobs made after it,
    // while setTimeout() changes a single job.
    _timer.setInterval(httpTimeoutMsec());
    connect(&_timer, &QTimer::timeout, this, &AbstractNetworkJob::slotTimeout);
    connect(&_bounds, &RequestBounds::timedOut, this, &AbstractNetworkJob::slotTimeout);
    connect(&_bounds, &RequestBounds::refused, this, &AbstractNetworkJob::refuseReply);
    connect(&_bounds, &RequestBounds::activity, this, &AbstractNetworkJob::networkActivity);
    // Only the job's own activity: another job's, even of the same account, would keep a reply
    // that trickles alive as long as anything else moves.
    connect(this, &AbstractNetworkJob::networkActivity, this, &AbstractNetworkJob::resetTimeout);
}

AbstractNetworkJob::~AbstractNetworkJob()
{
    // A job parented to something the account owns may hold the account's last reference:
    // leave the parent first, or the account's end deletes this job a second time.
    setParent(nullptr);
    // Detaches the reply while _timer and _bounds still exist; as members they are destroyed after
    // this body has run.
    setReply(nullptr);
}

void AbstractNetworkJob::start()
{
    _timer.start();
    _bounds.start();

    // Put together from scheme, host and path, so user info or a query in the account's address
    // stays out of the log.
    const QUrl url = _account->url();
    const QString displayUrl = QStringLiteral("%1://%2%3").arg(url.scheme(), url.host(), url.path());
    const QString parentName =
        parent() ? QString::fromLatin1(parent()->metaObject()->className()) : QString();
    qCInfo(lcNetworkJob) << metaObject()->className() << "created for" << displayUrl << "+" << pathForLog()
                         << parentName;
}

QString AbstractNetworkJob::pathForLog() const
{
    if (!_lastPathSegmentSecret)
        return _path;
    return _path.left(_path.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral("***");
}

// Makes the reply the current one and retires the one before it. slotFinished() accepts signals
// from the current reply alone, so this has to happen before a new reply can finish. Null just
// drops the old reply; passing the current reply again leaves it connected.
void AbstractNetworkJob::setReply(QNetworkReply *reply)
{
    if (reply)
        reply->setProperty("doNotHandleAuth", true);

    QNetworkReply *old = _reply;
    _reply = reply;
    if (old && old != reply) {
        // The old reply may be the one emitting finished() right now, so it goes later; it
        // must not reach this job or a timer that may be gone by then.
        old->disconnect(this);
        _bounds.detach(old);
        old->setProperty("timer", QVariant());
        old->deleteLater();
    }
}

// Starting the timer with a value also changes its interval, so the later restarts keep this
// time-out. The call sets the timer going even if start() has not run yet.
void AbstractNetworkJob::setTimeout(qint64 msec)
{
    _timer.start(timerMsec(msec));
    _bounds.timeoutChanged(msec);
}

// A stopped timer is left alone. It is stopped while a NetworkJobTimeoutPauser waits for the user,
// and activity in that time must not set it going again behind the pauser's back.
void AbstractNetworkJob::resetTimeout()
{
    if (!_timer.isActive() || !_reply)
        return;
    restartTimer();
}

// Unlike resetTimeout() this also starts a stopped timer, which the senders need: slotFinished()
// has stopped it by the time it sends the request again. Stopping keeps the interval, so the full
// time is available again.
void AbstractNetworkJob::restartTimer()
{
    const int interval = _timer.interval();
    _timer.stop();
    _timer.start(interval);
}

// The first reason is kept, and it is stored before abort(). Aborting emits finished(), so
// slotFinished() and the subclass may already ask errorString() for the text before this call
// returns.
void AbstractNetworkJob::refuseReply(const QString &text)
{
    if (_replyRefusal.isEmpty())
        _replyRefusal = text;
    qCWarning(lcNetworkJob).noquote()
        << text << (_reply ? urlForLog(_reply->request().url(), _reply->request()) : pathForLog());
    if (_reply && _reply->isRunning())
        _reply->abort();
}

QByteArray AbstractNetworkJob::requestId() const
{
    return _reply ? _reply->request().rawHeader("X-Request-ID") : QByteArray();
}

QUrl AbstractNetworkJob::makeAccountUrl(const QString &relativePath) const
{
    return Utility::concatUrlPath(_account->url(), relativePath);
}

QUrl AbstractNetworkJob::makeDavUrl(const QString &relativePath) const
{
    return Utility::concatUrlPath(_account->davUrl(), relativePath);
}

// Makes the job's timer reachable through the reply, which is how NetworkJobTimeoutPauser finds
// it. setReply() clears the property when the reply is replaced.
QNetworkReply *AbstractNetworkJob::addTimer(QNetworkReply *reply)
{
    reply->setProperty("timer", QVariant::fromValue(&_timer));
    return reply;
}

// The overload that re-sends go through as well; a null body means a request without one. The
// attributes are set on the job's own copy of the request, before the account gets it. The body
// becomes a child of the reply and lives as long as that reply, or until the next one takes it
// over.
QNetworkReply *AbstractNetworkJob::sendRequest(
    const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *requestBody)
{
    if (_lastPathSegmentSecret)
        req.setAttribute(SecretPathSegmentAttribute, true);
    req.setAttribute(BoundByJobAttribute, true);
    _manager = _account->sharedNetworkAccessManager();
    auto reply = _account->sendRawRequest(verb, url, req, requestBody);
    _requestBody = requestBody;
    _multiPartBody = nullptr;
    // Moved before the old reply goes, since it may have been the body's parent.
    if (_requestBody)
        _requestBody->setParent(reply);
    adoptRequest(reply);
    return reply;
}

QNetworkReply *AbstractNetworkJob::sendRequest(
    const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &requestBody)
{
    if (_lastPathSegmentSecret)
        req.setAttribute(SecretPathSegmentAttribute, true);
    req.setAttribute(BoundByJobAttribute, true);
    // An empty body needs no buffer and leaves nothing to rewind, so both body pointers are
    // cleared. A body left from an earlier request would otherwise be sent along with a later
    // redirect.
    if (requestBody.isEmpty()) {
        _manager = _account->sharedNetworkAccessManager();
        auto reply = _account->sendRawRequest(verb, url, req, requestBody);
        _requestBody = nullptr;
        _multiPartBody = nullptr;
        adoptRequest(reply);
        return reply;
    }
    // Sent from a buffer that stays with the job, so that a redirect, a credentials retry or an
    // HTTP/2 re-send carries the body again instead of an empty request announcing its length.
    auto *buffer = new QBuffer;
    buffer->setData(requestBody);
    buffer->open(QIODevice::ReadOnly);
    // The device overload makes the buffer a child of the reply, which settles who deletes it.
    return sendRequest(verb, url, req, buffer);
}

// The multi-part body is remembered so that bodyCanBeResent() can refuse to repeat the request. It
// is not given a new parent here, unlike a plain device.
QNetworkReply *AbstractNetworkJob::sendRequest(
    const QByteArray &verb, const QUrl &url, QNetworkRequest req, QHttpMultiPart *requestBody)
{
    if (_lastPathSegmentSecret)
        req.setAttribute(SecretPathSegmentAttribute, true);
    req.setAttribute(BoundByJobAttribute, true);
    _manager = _account->sharedNetworkAccessManager();
    auto reply = _account->sendRawRequest(verb, url, req, requestBody);
    _requestBody = nullptr;
    _multiPartBody = requestBody;
    adoptRequest(reply);
    return reply;
}

// Common end of the three sendRequest() versions, which set the body pointers first because
// setupConnections() reads them. The reply becomes current before its signals are connected, since
// slotFinished() compares the sender with _reply. The deadline check comes last, so a reply it
// ends is already connected and still reaches slotFinished().
void AbstractNetworkJob::adoptRequest(QNetworkReply *reply)
{
    addTimer(reply);
    setReply(reply);
    setupConnections(reply);
    newReplyHook(reply);
    keepReadBufferSizeOnStart(reply);
    _bounds.endIfDeadlinePassed(reply);
}

void AbstractNetworkJob::setupConnections(QNetworkReply *reply)
{
    connect(reply, &QNetworkReply::finished, this, &AbstractNetworkJob::slotFinished);
    connect(reply, &QNetworkReply::encrypted, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::sslErrors, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::metaDataChanged, this, &AbstractNetworkJob::networkActivity);
    _bounds.attach(reply, _requestBody || _multiPartBody);
    connect(reply, &QNetworkReply::uploadProgress, this, &AbstractNetworkJob::networkActivity);
    // The manager is shared and outlives the reply. A job that sends several requests comes
    // through here each time, and without the unique connection one proxy prompt would be counted
    // once per request.
    if (reply->manager()) {
        connect(reply->manager(), &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &AbstractNetworkJob::networkActivity, Qt::UniqueConnection);
    }
    // Passes on a redirect reported by the reply itself, with a count of 0. Redirects the job
    // follows on its own are announced from slotFinished() with the running count.
    connect(reply, &QNetworkReply::redirected, this,
        [reply, this](const QUrl &url) { emit redirected(reply, url, 0); });
}

// A sequential device cannot seek back to its start. A request without a body passes both tests
// and can be repeated.
bool AbstractNetworkJob::bodyCanBeResent() const
{
    // The network library reads a multi-part body through a device of its own that it never
    // rewinds: sent again, it would go out empty under the old Content-Length.
    return !_multiPartBody && !(_requestBody && _requestBody->isSequential());
}

// After an upload the device stands at its end, so sending it again without the seek would
// transfer nothing. Nothing happens when there is no body.
void AbstractNetworkJob::rewindRequestBody(bool openIfClosed)
{
    if (!_requestBody)
        return;
    if (openIfClosed && !_requestBody->isOpen())
        _requestBody->open(QIODevice::ReadOnly);
    _requestBody->seek(0);
}

// Decides what follows a finished reply. An HTTP/2 re-send, a credential retry and a followed
// redirect return early, because another request takes over and its reply leads back here. In the
// remaining cases the method runs on to finished(), so the subclass sees the last reply of the
// chain and not the ones in between.
void AbstractNetworkJob::slotFinished()
{
    QNetworkReply *reply = _reply;
    // A reply that was replaced, or that is being dropped, may still report its end; it must not
    // finish the job in place of the current one.
    if (!reply || sender() != reply)
        return;

    // Stopped before the result is handled, so no time-out strikes a reply that has already ended.
    // The paths that send again start it anew with restartTimer().
    _timer.stop();
    // Also hands a reply the job aborted to the breaker: its reader may be held by the server.
    _bounds.replyFinished(reply, _account);

    if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
        qCWarning(lcNetworkJob) << "SslHandshakeFailedError: " << errorString()
                                << " : can be caused by a webserver wanting SSL client certificates";
    }

    const QByteArray verb = HttpLogger::requestVerb(reply->operation(), reply->request());

    if (reply->error() == QNetworkReply::ContentReSendError
        && reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool()) {
        const QUrl url = reply->request().url();
        // When the request cannot be repeated, or three re-sends are used up, the code falls
        // through and the error is handled like the others below.
        if (verb.isEmpty() || !bodyCanBeResent()) {
            const QObject *body =
                _multiPartBody ? static_cast<QObject *>(_multiPartBody.data()) : _requestBody.data();
            qCWarning(lcNetworkJob) << "Can't resend HTTP2 request, verb or body not suitable"
                                    << urlForLog(url, reply->request()) << verb << body;
        } else if (_http2ResendCount >= maxHttp2Resends) {
            qCWarning(lcNetworkJob) << "Not resending HTTP2 request, number of resends exhausted"
                                    << urlForLog(url, reply->request()) << _http2ResendCount;
        } else {
            qCInfo(lcNetworkJob) << "HTTP2 resending" << urlForLog(url, reply->request());
            ++_http2ResendCount;
            restartTimer();
            rewindRequestBody(true);
            // The request is passed by value and the address is a local copy, so both survive
            // sendRequest() replacing the reply they came from.
            sendRequest(verb, url, reply->request(), _requestBody.data());
            return;
        }
    }

    // A reply the job ended itself (its deadline, time-out, size or speed bound, a cancel) ends
    // the job: a retry or a redirect after it would run past the bound that ended it.
    const bool aborted = reply->error() == QNetworkReply::OperationCanceledError;

    if (reply->error() != QNetworkReply::NoError) {
        // True from retryIfNeeded() means the credentials take over. The job then stays alive with
        // its timer stopped and without finished() having run, until retry() sends the request
        // again. A body that cannot be sent twice rules this out, and the error is reported at
        // once.
        if (!aborted && bodyCanBeResent() && _account->credentials()
            && _account->credentials()->retryIfNeeded(this))
            return;

        // An expected 401 is just kept out of the log. networkError() is emitted for it as well.
        if (!_ignoreCredentialFailure || reply->error() != QNetworkReply::AuthenticationRequiredError) {
            qCWarning(lcNetworkJob) << reply->error() << errorString()
                                    << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (reply->error() == QNetworkReply::ProxyAuthenticationRequiredError)
                qCWarning(lcNetworkJob) << reply->rawHeader("Proxy-Authenticate");
        }
        emit networkError(reply);
    }

    // A redirecting reply sets this too; the reply that ends the chain overwrites it.
    _responseTimestamp = reply->rawHeader("Date");

    const QUrl requestedUrl = reply->request().url();
    QUrl redirectUrl = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (aborted && _followRedirects && !redirectUrl.isEmpty()) {
        qCInfo(lcNetworkJob) << "Not following the redirect of an ended reply"
                             << urlForLog(requestedUrl, reply->request());
    } else if (_followRedirects && !redirectUrl.isEmpty()) {
        // Resolved first, because the tests below need a scheme: a target "c" for a request to
        // /a/b becomes /a/c on the same host. Left relative, it would have an empty scheme and be
        // refused as unsupported.
        if (redirectUrl.isRelative())
            redirectUrl = requestedUrl.resolved(redirectUrl);

        if (reply->operation() == QNetworkAccessManager::PostOperation && requestedUrl.hasQuery()
            && !redirectUrl.hasQuery() && !_requestBody) {
            qCWarning(lcNetworkJob) << "Redirecting a POST request with an implicit body loses that body";
        }

        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // As HTTP says: "see other" fetches the answer with a GET, and after a POST a moved
        // resource is fetched the same way; 307 and 308 repeat the request as it was. Sending
        // the original DELETE, PUT or MOVE to the target would change another resource.
        const bool becomesGet =
            (status == 303 && verb != "HEAD") || ((status == 301 || status == 302) && verb == "POST");

        const QString targetScheme = redirectUrl.scheme();
        // A refused redirect is logged and nothing is sent. The job then goes on to the credential
        // check and finished() with the redirecting reply itself, so a subclass can meet a 3xx
        // status there.
        if (requestedUrl.scheme() == QLatin1String("https") && targetScheme == QLatin1String("http")) {
            qCWarning(lcNetworkJob) << this << "HTTPS->HTTP downgrade detected!";
        } else if (targetScheme != QLatin1String("http") && targetScheme != QLatin1String("https")) {
            // The network library would read or write a local file for "file:" and the like.
            qCWarning(lcNetworkJob) << this << "redirect to an unsupported scheme refused:" << targetScheme;
        } else if (requestedUrl == redirectUrl || _redirectCount >= maxRedirects) {
            qCWarning(lcNetworkJob) << this << "Redirect loop detected!";
        } else if (!becomesGet && _requestBody && _requestBody->isSequential()) {
            qCWarning(lcNetworkJob) << this << "cannot redirect request with sequential body";
        } else if (!becomesGet && _multiPartBody) {
            qCWarning(lcNetworkJob) << this << "cannot redirect request with multipart body";
        } else if (verb.isEmpty()) {
            qCWarning(lcNetworkJob) << this << "cannot redirect request: could not detect original verb";
        } else {
            emit redirected(reply, redirectUrl, _redirectCount);
            // Asked again on purpose: a receiver of redirected() may have turned following off,
            // and then the job ends with this reply.
            if (_followRedirects) {
                ++_redirectCount;
                const QByteArray nextVerb = becomesGet ? QByteArrayLiteral("GET") : verb;
                qCInfo(lcNetworkJob) << "Redirecting" << verb << urlForLog(requestedUrl, reply->request())
                                     << urlForLog(redirectUrl, reply->request()) << "as" << nextVerb
                                     << status;
                restartTimer();

                // Stays null for the GET, which also makes sendRequest() forget the old body. A
                // later 307 on the same chain therefore cannot bring it back.
                QIODevice *body = nullptr;
                if (!becomesGet) {
                    rewindRequestBody(true);
                    body = _requestBody.data();
                }
                const QNetworkRequest request = redirectRequest(reply->request(), redirectUrl, becomesGet);
                sendRequest(nextVerb, redirectUrl, request, body);
                return;
            }
        }
    }

    // Only the account's own server, asked with the credentials, can reject them: a 401 from
    // another host, or to a request sent without them, must not sign the account out.
    const bool judgedCredentials = _account->isAccountOrigin(requestedUrl)
        && !reply->request().attribute(SkipCredentialsAttribute).toBool();
    // The tests run from left to right, so stillValid() is not asked about a reply that cannot
    // judge the credentials. It is asked even when a failure is then ignored.
    if (_account->credentials() && judgedCredentials && !_account->credentials()->stillValid(reply)
        && !_ignoreCredentialFailure) {
        _account->handleInvalidCredentials();
    }

    // True from finished() means the job is done and deletes itself once control is back in the
    // event loop. After false the job lives on, and its deletion lies with whoever keeps it.
    if (finished()) {
        qCDebug(lcNetworkJob) << "Network job" << metaObject()->className() << "finished for" << pathForLog();
        deleteLater();
    }
}

// Works on a copy of the request that led to the redirect, so headers and attributes not touched
// here travel on to the target.
QNetworkRequest AbstractNetworkJob::redirectRequest(QNetworkRequest request, const QUrl &target, bool asGet)
{
    if (asGet) {
        // A null value makes Qt remove a raw header instead of sending it empty. The same holds
        // for the cookie and authorization headers below.
        for (const char *header : bodyHeaders)
            request.setRawHeader(header, QByteArray());
    }
    // The copy still carries the cookies of the requested URL; the jar adds those of the
    // target, so another host never sees this server's session.
    request.setRawHeader("Cookie", QByteArray());
    const QUrl requestedUrl = request.url();
    const QString originHost = requestedUrl.host(QUrl::FullyDecoded);
    const QString targetHost = target.host(QUrl::FullyDecoded);
    // QUrl reports -1 for a port that is not written out, so a host without a port and the same
    // host with ":443" count as different, and the credentials are dropped.
    if (targetHost != originHost || target.port() != requestedUrl.port()) {
        qCWarning(lcNetworkJob).nospace() << "redirect target mismatches origin, removing credentials"
                                          << " origin=" << originHost << ":" << requestedUrl.port()
                                          << " target=" << targetHost << ":" << target.port();
        request.setRawHeader("Authorization", QByteArray());
        // Marks the request as one sent without credentials. slotFinished() reads the mark and
        // then does not take a 401 to it as a verdict on the account. The next request of the
        // chain is built from this one, so the mark goes along.
        request.setAttribute(SkipCredentialsAttribute, true);
    }
    return request;
}

// Reached from the job's timer and from the bounds. The flag is set before onTimedOut(), because
// the abort there leads to slotFinished(), where errorString() has to give the time-out text
// already.
void AbstractNetworkJob::slotTimeout()
{
    if (!enableTimeout)
        return;
    _timedout = true;
    qCWarning(lcNetworkJob) << "Network job timeout"
                            << (_reply ? urlForLog(_reply->request().url(), _reply->request())
                                       : pathForLog());
    onTimedOut();
}

// Aborting makes the reply emit finished(), so the job ends on the normal path through
// slotFinished(). Without a reply no such signal would come and the job would stay around, so it
// deletes itself, and finished() is not called.
void AbstractNetworkJob::onTimedOut()
{
    if (_reply)
        _reply->abort();
    else
        deleteLater();
}

// Repeats the last request after the credentials asked for it, and needs the reply of that request
// to be still there. Request, address and verb are copied first, since sendRequest() replaces the
// reply. The counts of redirects and re-sends go on from where they were.
void AbstractNetworkJob::retry()
{
    ENFORCE(_reply);
    QNetworkRequest request = _reply->request();
    const QUrl requestedUrl = request.url();
    const QByteArray verb = HttpLogger::requestVerb(_reply->operation(), request);
    qCInfo(lcNetworkJob) << "Restarting" << verb << urlForLog(requestedUrl, request);
    // The job's deadline goes on: a retry has what is left of it.
    restartTimer();
    rewindRequestBody(false);
    // The jar adds the current cookies to the new request.
    request.setRawHeader("cookie", QByteArray());
    sendRequest(verb, requestedUrl, request, _requestBody.data());
}

// Joins the error's enum name and the text for the user. For a 404 that is "ContentNotFoundError"
// followed by what errorString() returns.
QString AbstractNetworkJob::replyStatusString() const
{
    if (!_reply || _reply->error() == QNetworkReply::NoError)
        return QStringLiteral("OK");
    const QString name =
        QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(_reply->error()));
    return QStringLiteral("%1 %2").arg(name, errorString());
}

// The order is the priority. A refusal and a time-out come first, because both end the reply with
// an abort, and the reply would then report no more than a cancelled operation. After them the
// server's own header goes before the text for a strict transport policy, and the text for the
// HTTP status is the last resort.
QString AbstractNetworkJob::errorString() const
{
    if (!_replyRefusal.isEmpty())
        return _replyRefusal;
    if (_timedout) {
        return tr(
            "The server took too long to respond. Check your connection and try syncing again. If it still doesn’t "
            "work, reach out to your server administrator.");
    }
    if (!_reply)
        return unexpectedErrorText();
    if (_reply->hasRawHeader("HV-ErrorString"))
        return QString::fromUtf8(_reply->rawHeader("HV-ErrorString"));
    if (const auto hsts = hstsErrorStringFromReply(_reply))
        return *hsts;
    return networkReplyErrorString(*_reply);
}

QString AbstractNetworkJob::errorStringParsingBody(QByteArray *body)
{
    const QString base = errorString();
    if (base.isEmpty() || !_reply)
        return {};

    // Reading empties the reply: a second call finds no body and falls back to the base text. A
    // caller that needs the bytes gets them through the parameter, which stays untouched when the
    // method has returned above.
    const QByteArray replyBody = _reply->readAll();
    if (body)
        *body = replyBody;

    const QString extracted = extractErrorMessage(replyBody);
    // A message in the body is more precise than a text chosen by status, but not more than the
    // server's header, which the base text then already holds.
    if (!extracted.isEmpty() && !_reply->hasRawHeader("HV-ErrorString"))
        return extracted;
    return base;
}

QString AbstractNetworkJob::errorStringParsingBodyException(const QByteArray &body) const
{
    return extractException(body);
}

// Returns a text just for a failed handshake with a host that has an unexpired policy in the
// manager's store. An empty result lets errorString() go on to its next source.
Optional<QString> AbstractNetworkJob::hstsErrorStringFromReply(QNetworkReply *reply)
{
    if (!reply || reply->error() != QNetworkReply::SslHandshakeFailedError)
        return {};
    const auto manager = reply->manager();
    if (!manager || !manager->isStrictTransportSecurityEnabled())
        return {};

    const QString host = reply->url().host();
    const auto policies = manager->strictTransportSecurityHosts();
    for (const auto &policy : policies) {
        if (policy.host(QUrl::FullyDecoded) == host && !policy.isExpired())
            return tr(
                "The server enforces strict transport security and does not accept untrusted certificates.");
    }
    return {};
}

// Holds the timers still for as long as the object lives, for example while a dialog waits for the
// user. Each timer is found through a property on the reply; a null reply or a missing property
// leaves nothing to pause. Whether a timer was running is remembered, so that one that stood still
// is not started at the end.
NetworkJobTimeoutPauser::NetworkJobTimeoutPauser(QNetworkReply *reply)
{
    if (!reply)
        return;
    _timer = reply->property("timer").value<QTimer *>();
    if (!_timer.isNull()) {
        _wasRunning = _timer->isActive();
        _timer->stop();
    }
    // The whole-reply deadline waits for the user as well; it runs its full length afterwards.
    _deadline = reply->property("deadline").value<QTimer *>();
    if (!_deadline.isNull()) {
        _deadlineWasRunning = _deadline->isActive();
        _deadline->stop();
    }
}

// The pointers turn null when a timer is destroyed during the pause, and that timer is then
// skipped. The others begin their whole interval again; the time used up before the pause does not
// count.
NetworkJobTimeoutPauser::~NetworkJobTimeoutPauser()
{
    if (!_timer.isNull() && _wasRunning)
        _timer->start(_timer->interval());
    if (!_deadline.isNull() && _deadlineWasRunning)
        _deadline->start(_deadline->interval());
}

QString replyErrorStringForLog(const QNetworkReply &reply)
{
    // The network library's texts quote the URL whole.
    QString text = reply.errorString();
    // Both addresses are replaced, since the reply's own can differ from the requested one after a
    // redirect. Where the log form equals the full address there is nothing to hide and the text
    // stays.
    for (const QUrl &url : {reply.url(), reply.request().url()}) {
        const QString shown = urlForLog(url, reply.request());
        if (shown != url.toString())
            text.replace(url.toString(), shown);
    }
    return text;
}

// Chooses the text by HTTP status and logs the technical details as a side effect, so asking again
// logs again. Without an HTTP answer, as for a refused connection, the status reads 0 and the
// general text is returned.
QString networkReplyErrorString(const QNetworkReply &reply)
{
    const int httpStatus = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qCWarning(lcNetworkJob) << "Network request error" << replyErrorStringForLog(reply) << "HTTP status"
                            << httpStatus << "httpReason"
                            << reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();

    const char *text = nullptr;
    // The texts are only marked for translation here and looked up after the switch. The
    // translation tools cannot see through a variable, so a new text needs the same marker and the
    // same context to be found.
    switch (httpStatus) {
    case 400:
        text = QT_TRANSLATE_NOOP("HVC::AbstractNetworkJob",
            "We couldn’t process your request. Please try syncing again later. If this keeps happening, contact your "
            "server administrator for help.");
        break;
    case 401:
        text = QT_TRANSLATE_NOOP("HVC::AbstractNetworkJob",
            "You need to sign in to continue. If you have trouble with your credentials, please reach out to your "
            "server administrator.");
        break;
    case 403:
        text = QT_TRANSLATE_NOOP("HVC::AbstractNetworkJob",
            "You don’t have access to this resource. If you think this is a mistake, please contact your server "
            "administrator.");
        break;
    case 404:
        text = QT_TRANSLATE_NOOP("HVC::AbstractNetworkJob",
            "We couldn’t find what you were looking for. It might have been moved or deleted. If you need help, "
            "contact your server administrator.");
        break;
    case 407:
        text = QT_TRANSLATE_NOOP("HVC::AbstractNetworkJob",
            "It seems you are using a proxy that required authentication. Please check your proxy settings and "
            "credentials. If you need help, contact your server administrator.");
        break;
    case 408:
        text = QT_TRANSLATE_NOOP("HVC::AbstractNetworkJob",
            "The request is taking longer than usual. Please try syncing again. If it still doesn’t work, reach out "
            "to your server administrator.");
        break;
    case 409:
        text = QT_TRANSLATE_NOOP("HVC::AbstractNetworkJob",
            "Server files changed while you were working. Please try syncing again. Contact your server "
            "administrator if the issue persists.");
        break;
    case 410:
        text = QT_TRANSLATE_NOOP("HVC::AbstractNetworkJob",
            "This folder or file isn’t available anymore. If you need assistance, please contact your server "
            "administrator.");
        break;
    case 412:
        text = QT_TRANSLATE_NOOP("HVC::AbstractNetworkJob",
            "The request could not be completed because some required conditions were not met. Please try syncing "
            "again later. If you need assistance, please contact your server administrator.");
        break;
    case 413:
        text = QT_TRANSLATE_NOOP("HVC::AbstractNetworkJob",
            "The file is too big to upload. You might need to choose a smaller file or contact your server "
            "administrator for assistance.");
        break;
    case 414:
        text = QT_TRANSLATE_NOOP("HVC::AbstractNetworkJob",
            "The address used to make the request is too long for the server to handle. Please try shortening the "
            "information you’re sending or contact your server administrator for assistance.");
        break;
    case 415:
        text = QT_TRANSLATE_NOOP("HVC::AbstractNetworkJob",
            "This file type isn’t supported. Please contact your server administrator for assistance.");
        break;
    case 422:
        text = QT_TRANSLATE_NOOP("HVC::AbstractNetworkJob",
            "The server couldn’t process your request because some information was incorrect or incomplete. Please "
            "try syncing again later, or contact your server administrator for assistance.");
        break;
    case 423:
        text = QT_TRANSLATE_NOOP("HVC::AbstractNetworkJob",
            "The resource you are trying to access is currently locked and cannot be modified. Please try changing it "
            "later, or contact your server administrator for assistance.");
        break;
    case 428:
        text = QT_TRANSLATE_NOOP("HVC::AbstractNetworkJob",
            "This request could not be completed because it is missing some required conditions. Please try again "
            "later, or contact your server administrator for help.");
        break;
    case 429:
        text = QT_TRANSLATE_NOOP("HVC::AbstractNetworkJob",
            "You made too many requests. Please wait and try again. If you keep seeing this, your server "
            "administrator can help.");
        break;
    case 500:
        text = QT_TRANSLATE_NOOP("HVC::AbstractNetworkJob",
            "Something went wrong on the server. Please try syncing again later, or contact your server "
            "administrator if the issue persists.");
        break;
    case 501:
        text = QT_TRANSLATE_NOOP("HVC::AbstractNetworkJob",
            "The server does not recognize the request method. Please contact your server administrator for help.");
        break;
    case 502:
        text = QT_TRANSLATE_NOOP("HVC::AbstractNetworkJob",
            "We’re having trouble connecting to the server. Please try again soon. If the issue persists, your "
            "server administrator can help you.");
        break;
    case 503:
        text = QT_TRANSLATE_NOOP("HVC::AbstractNetworkJob",
            "The server is busy right now. Please try connecting again in a few minutes or contact your server "
            "administrator if it’s urgent.");
        break;
    case 504:
        text = QT_TRANSLATE_NOOP("HVC::AbstractNetworkJob",
            "It’s taking too long to connect to the server. Please try again later. If you need help, contact your "
            "server administrator.");
        break;
    case 505:
        text = QT_TRANSLATE_NOOP("HVC::AbstractNetworkJob",
            "The server does not support the version of the connection being used. Contact your server "
            "administrator for help.");
        break;
    case 507:
        text = QT_TRANSLATE_NOOP("HVC::AbstractNetworkJob",
            "The server does not have enough space to complete your request. Please check how much quota your user "
            "has by contacting your server administrator.");
        break;
    case 511:
        text = QT_TRANSLATE_NOOP("HVC::AbstractNetworkJob",
            "Your network needs extra authentication. Please check your connection. Contact your server "
            "administrator for help if the issue persists.");
        break;
    case 513:
        text = QT_TRANSLATE_NOOP("HVC::AbstractNetworkJob",
            "You don’t have permission to access this resource. If you believe this is an error, contact your server "
            "administrator to ask for assistance.");
        break;
    default:
        return unexpectedErrorText();
    }
    return QCoreApplication::translate("HVC::AbstractNetworkJob", text);
}

// Looks for a message in an XML body whose root is "error"; an empty body or another format gives
// an empty string. The first non-empty message wins at once, wherever it stands. An exception name
// is kept as a substitute: with the exception "Locked" and an empty message, the result is
// "Locked".
QString extractErrorMessage(const QByteArray &errorResponse)
{
    QXmlStreamReader reader(errorResponse);
    reader.readNextStartElement();
    if (reader.name() != QLatin1String("error"))
        return {};

    QString exception;
    while (!reader.atEnd() && !reader.hasError()) {
        // False also means that an element has just ended, not that the document has. Going on
        // lets the search continue with the elements after it, while the loop's condition stops at
        // the end or at broken XML.
        if (!reader.readNextStartElement())
            continue;
        if (reader.name() == QLatin1String("message")) {
            const QString message = reader.readElementText();
            if (!message.isEmpty())
                return message;
        } else if (reader.name() == QLatin1String("exception")) {
            exception = reader.readElementText();
        }
    }
    return exception;
}

// Reads the same format as extractErrorMessage() but returns the first exception element, even an
// empty one, and ignores messages.
QString extractException(const QByteArray &errorResponse)
{
    QXmlStreamReader reader(errorResponse);
    reader.readNextStartElement();
    if (reader.name() != QLatin1String("error"))
        return {};

    while (!reader.atEnd() && !reader.hasError()) {
        if (!reader.readNextStartElement())
            continue;
        if (reader.name() == QLatin1String("exception"))
            return reader.readElementText();
    }
    return {};
}

// Adds the server's own words in brackets: "Upload failed" with the message "Quota exceeded"
// becomes "Upload failed (Quota exceeded)". Without a readable message the base text comes back
// unchanged.
QString errorMessage(const QString &baseError, const QByteArray &body)
{
    QString msg = baseError;
    const QString extra = extractErrorMessage(body);
    if (!extra.isEmpty())
        msg += QStringLiteral(" (%1)").arg(extra);
    return msg;
}

} // namespace HVC
