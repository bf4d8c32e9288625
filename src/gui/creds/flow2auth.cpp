// Login flow v2: token, browser, polling.
#include "flow2auth.h"

#include "abstractnetworkjob.h"
#include "account.h"
#include "configfile.h"
#include "desktopintegration.h"
#include "guiutility.h"
#include "networkjobs.h"
#include "utility.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QUrlQuery>

namespace HVC {

// Runs a browser login as two kinds of request: one POST fetches a link and a poll token, then
// repeated POSTs send that token until a reply carries an app password. fetchNewToken() opens a
// round; tokenReceived() stores the token, starts the tick timer and hands out the link. Ticks
// count down to a poll, and pollReceived() either emits LoggedIn or begins a fresh countdown. Both
// kinds of reply pass through handleResponse(), which turns failures into an empty object. _isBusy
// and _hasToken decide whether a tick or slotPollNow() has any effect.
Q_LOGGING_CATEGORY(lcFlow2auth, "brevora.sync.credentials.flow2auth", QtInfoMsg)

namespace {
    constexpr int tickIntervalMs = 1000;
    constexpr qint64 requestTimeoutMs = 30 * 1000;
    const QString loginV2Path = QStringLiteral("/index.php/login/v2");

    // Only ever lowers the limit: a job set to 60,000 ms is cut to 30,000, while one set to 10,000
    // keeps its own. Ticks are ignored while a request runs, so this also bounds how long the
    // countdown can stand still.
    void limitTimeout(AbstractNetworkJob *job)
    {
        job->setTimeout(qMin(requestTimeoutMs, job->timeoutMsec()));
    }
} // namespace

// The enums are registered so that result() and statusChanged() can also travel over queued
// connections. The timer is only prepared here; tokenReceived() starts it once there is a token to
// poll with.
Flow2Auth::Flow2Auth(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
    qRegisterMetaType<Flow2Auth::Result>();
    qRegisterMetaType<Flow2Auth::PollStatus>();
    _pollTimer.setInterval(tickIntervalMs);
    connect(&_pollTimer, &QTimer::timeout, this, &Flow2Auth::slotPollTimerTimeout);
}

Flow2Auth::~Flow2Auth() = default;

void Flow2Auth::stop()
{
    _pollTimer.stop();
    // Without a token, slotPollTimerTimeout() and slotPollNow() both return at once.
    _hasToken = false;
    _pollToken.clear();
    _pollEndpoint.clear();
}

void Flow2Auth::start()
{
    fetchNewToken(OpenInBrowser);
}

void Flow2Auth::openBrowser()
{
    fetchNewToken(OpenInBrowser);
}

void Flow2Auth::copyLinkToClipboard()
{
    fetchNewToken(CopyToClipboard);
}

// The common entry of start(), openBrowser() and copyLinkToClipboard(), which differ only in what
// tokenReceived() does with the link. The action travels in the lambda, so it belongs to this
// request alone.
void Flow2Auth::fetchNewToken(TokenAction action)
{
    if (_isBusy)
        return;
    _isBusy = true;
    // The previous token counts as gone from here on, so if this request fails nothing goes on
    // polling with it.
    _hasToken = false;
    emit statusChanged(FetchingToken, 0);

    const auto url = Utility::concatUrlPath(QUrl(_account->url().toString()), loginV2Path);
    // Remembered for the whole round: handleResponse() holds the token reply and the later poll
    // replies to the scheme the login began with.
    _enforceHttps = url.scheme() == QLatin1String("https");

    QNetworkRequest request;
    // The POST has no body, so its length is stated as zero.
    request.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    request.setHeader(QNetworkRequest::UserAgentHeader, Utility::userAgentString());
    auto *job = _account->sendRequest(QByteArrayLiteral("POST"), url, request);
    limitTimeout(job);
    connect(job, &SimpleNetworkJob::finishedSignal, this,
        [this, action](QNetworkReply *reply) { tokenReceived(reply, action); });
}

void Flow2Auth::tokenReceived(QNetworkReply *reply, TokenAction action)
{
    const auto json = handleResponse(reply);
    const auto poll = json.value(QLatin1String("poll")).toObject();
    const auto pollToken = poll.value(QLatin1String("token")).toString();
    const auto pollEndpoint = poll.value(QLatin1String("endpoint")).toString();
    const auto loginUrl = json.value(QLatin1String("login")).toString();

    // All four checks must pass, because a link without a token or an endpoint could never be
    // completed. Clearing the busy flag lets the user ask for a new token after a failure.
    if (json.isEmpty() || pollToken.isEmpty() || pollEndpoint.isEmpty() || loginUrl.isEmpty()) {
        _pollTimer.stop();
        _isBusy = false;
        return;
    }

    _loginUrl = QUrl(loginUrl);
    // The login page can be given a user name to fill in: the one from the credentials, or else
    // that of the desktop session. With neither, the link stays as the server sent it.
    if (_account->isUsernamePrefillSupported()) {
        auto user = _account->userFromCredentials();
        if (user.isEmpty())
            user = Utility::getCurrentUserName();
        if (!user.isEmpty()) {
            // QUrlQuery takes encoded text: a "+" or "%" in the name must reach the page as itself.
            QUrlQuery query(_loginUrl);
            query.addQueryItem(QStringLiteral("user"), QString::fromLatin1(QUrl::toPercentEncoding(user)));
            _loginUrl.setQuery(query);
        }
    }

    _pollToken = pollToken;
    _pollEndpoint = pollEndpoint;

    const auto interval = ConfigFile().remotePollInterval();
    qCInfo(lcFlow2auth) << "setting remote poll timer interval to" << interval.count() << "msec";
    // Integer division gives the number of ticks between polls: 30,000 ms becomes 30, and 1,999 ms
    // becomes 1.
    _secondsInterval = interval.count() / 1000;
    _secondsLeft = _secondsInterval;
    emit statusChanged(CountdownRunning, int(_secondsLeft));
    // When a new token replaces an old one, the timer may still be running; it then keeps its
    // rhythm and only the count starts anew.
    if (!_pollTimer.isActive())
        _pollTimer.start();

    switch (action) {
    case CopyToClipboard:
        QApplication::clipboard()->setText(_loginUrl.toString(QUrl::FullyEncoded));
        emit statusChanged(LinkCopied, 0);
        break;
    case OpenInBrowser:
        // A browser that does not open is reported, but the round goes on: the token is kept,
        // polling continues and authorisationLink() still gives the link.
        if (!Utility::openBrowser(_loginUrl, nullptr))
            emit result(NotSupported, QString(), QString(), QString());
        break;
    }

    // Cleared only after the signals above, so a slotPollNow() or a new token request made by one
    // of their receivers is dropped.
    _isBusy = false;
    _hasToken = true;
}

// With an interval of 3, the ticks announce 2 and 1, and the third one polls. On that third tick
// the busy flag stays set until pollReceived() clears it, so ticks arriving during the request do
// not count.
void Flow2Auth::slotPollTimerTimeout()
{
    if (_isBusy || !_hasToken)
        return;
    _isBusy = true;
    --_secondsLeft;
    if (_secondsLeft > 0) {
        emit statusChanged(CountdownRunning, int(_secondsLeft));
        _isBusy = false;
        return;
    }
    emit statusChanged(PollingNow, 0);
    sendPoll();
}

void Flow2Auth::sendPoll()
{
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("token"), _pollToken);
    // Fully percent-encoded, so a "+" or "&" in a token cannot change the form.
    auto *body = new QBuffer;
    body->setData(form.query(QUrl::FullyEncoded).toLatin1());

    QNetworkRequest request;
    request.setHeader(
        QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    auto *job = _account->sendRequest(
        QByteArrayLiteral("POST"), QUrl(_pollEndpoint, QUrl::TolerantMode), request, body);
    limitTimeout(job);
    connect(job, &SimpleNetworkJob::finishedSignal, this, &Flow2Auth::pollReceived);
}

void Flow2Auth::pollReceived(QNetworkReply *reply)
{
    const auto json = handleResponse(reply);
    const QUrl serverUrl(json.value(QLatin1String("server")).toString());
    const auto loginName = json.value(QLatin1String("loginName")).toString();
    const auto appPassword = json.value(QLatin1String("appPassword")).toString();

    if (json.isEmpty() || serverUrl.isEmpty() || loginName.isEmpty() || appPassword.isEmpty()) {
        // Not granted yet (the server answers 404 until then), or an error reported above.
        _secondsLeft = _secondsInterval;
        _isBusy = false;
        return;
    }

    _pollTimer.stop();
    qCInfo(lcFlow2auth) << "Success getting the appPassword for user: " << loginName
                        << ", server: " << serverUrl.toString(QUrl::RemoveUserInfo);
    // Set before result() is emitted, so receivers already see the account at the address the
    // server granted the login for.
    _account->setUrl(serverUrl);
    emit result(LoggedIn, QString(), loginName, appPassword);

    _loginUrl.clear();
    _pollToken.clear();
    _pollEndpoint.clear();
    _isBusy = false;
    _hasToken = false;
}

void Flow2Auth::slotPollNow()
{
    if (_isBusy || !_hasToken)
        return;
    // One step short of zero, so the tick handler called next counts down to 0 and polls through
    // the usual path.
    _secondsLeft = 1;
    slotPollTimerTimeout();
}

QJsonObject Flow2Auth::handleResponse(QNetworkReply *reply)
{
    // The body is read even when the request failed, as an error reply may carry a JSON "error"
    // text that selects the message below.
    const auto body = reply->readAll();
    QJsonParseError parseError;
    const auto document = QJsonDocument::fromJson(body, &parseError);
    const auto json = document.object();
    const bool parsed = parseError.error == QJsonParseError::NoError;

    // A poll reply names its address in "server", a token reply in "poll.endpoint"; the second is
    // looked up only when the first is empty. A login begun over https whose reply names an http
    // address, or none, ends with Error and an empty object.
    if (reply->error() == QNetworkReply::NoError && parsed && !json.isEmpty() && _enforceHttps) {
        // An app password asked for over https must never come back over plain http.
        auto serverUrl = json.value(QLatin1String("server")).toString();
        if (serverUrl.isEmpty())
            serverUrl =
                json.value(QLatin1String("poll")).toObject().value(QLatin1String("endpoint")).toString();
        if (!serverUrl.isEmpty())
            qCDebug(lcFlow2auth) << "Server url returned is"
                                 << QUrl(serverUrl).toString(QUrl::RemoveUserInfo);
        if (serverUrl.isEmpty() || QUrl(serverUrl).scheme() != QLatin1String("https")) {
            qCWarning(lcFlow2auth) << "Returned server url | poll endpoint does not start with https";
            emit result(Error,
                tr("The returned server URL does not start with HTTPS despite the login URL started with "
                   "HTTPS. Login will not be possible because this might be a security issue. Please contact "
                   "your administrator."));
            return {};
        }
    }

    // The cases run from most to least specific: maintenance (503), an error named in the JSON, a
    // network error, and last a reply that arrived but is not JSON. The user sees a general text,
    // while the details go to the log.
    if (reply->error() != QNetworkReply::NoError || !parsed) {
        const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const auto jsonError = json.value(QLatin1String("error")).toString();
        QString errorText;
        if (httpStatus == 503) {
            errorText =
                tr("The server is temporarily unavailable because it is in maintenance mode. Please try "
                   "again once maintenance has finished.");
        } else if (!jsonError.isEmpty()) {
            errorText =
                tr("An unexpected error occurred when trying to access the server. Please try to access "
                   "it again later or contact your server administrator if the issue continues.");
            qCWarning(lcFlow2auth) << "Error returned from JSON:" << jsonError;
        } else if (reply->error() != QNetworkReply::NoError) {
            errorText =
                tr("An unexpected error occurred when trying to access the server. Please try to access "
                   "it again later or contact your server administrator if the issue continues.");
            auto replyError = reply->errorString();
            if (const auto hsts = AbstractNetworkJob::hstsErrorStringFromReply(reply))
                replyError = *hsts;
            qCWarning(lcFlow2auth) << "Error string returned from the server:" << replyError;
        } else {
            errorText =
                tr("We couldn't parse the server response. Please try connecting again later or contact "
                   "your server administrator if the issue continues.");
        }
        // The poll token is a secret of this login: never logged.
        qCWarning(lcFlow2auth) << "Error when requesting:" << reply->url().toString(QUrl::RemoveUserInfo)
                               << "- http status code:" << httpStatus
                               << "- error:" << parseError.errorString();
        // While the user has not yet confirmed the login, 404 is the normal poll answer, so it
        // ends in an empty object without an error signal.
        if (reply->error() != QNetworkReply::ContentNotFoundError)
            emit result(Error, errorText);
        return {};
    }
    return json;
}

} // namespace HVC
