// The base of every request job: sends through the account, times out, re-sends over HTTP/2,
// follows redirects by hand, reports rejected credentials and turns failures into user texts.
#pragma once

#include "account.h"
#include "requestbounds.h"
#include "result.h"
#include "tolvarysynclib.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class QHttpMultiPart;
class QIODevice;

namespace HVC {

// A job owns one request at a time and its reply. Configure it, connect to the subclass's
// result signal, start() it; after the reply's finished() returns true it deletes itself, so
// callers keep at most a QPointer. Holds its account alive. Main thread only.
class TOLVARYSYNC_EXPORT AbstractNetworkJob : public QObject
{
    Q_OBJECT
public:
    explicit AbstractNetworkJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    ~AbstractNetworkJob() override;

    // Subclasses send their request, then call this: it starts the time-out and logs the job.
    virtual void start();

    // The user-visible text of the last failure.
    [[nodiscard]] virtual QString errorString() const;

    [[nodiscard]] AccountPtr account() const { return _account; }
    void setPath(const QString &path) { _path = path; }
    [[nodiscard]] QString path() const { return _path; }
    // The path's last segment is a secret (an edit-locally token): every request of the job
    // carries SecretPathSegmentAttribute and logs show "***" in its place.
    void setLastPathSegmentSecret(bool secret) { _lastPathSegmentSecret = secret; }
    // The path as logs show it.
    [[nodiscard]] QString pathForLog() const;

    // Makes the reply current and deletes the previous one (through the event loop); null drops it.
    void setReply(QNetworkReply *reply);
    [[nodiscard]] QNetworkReply *reply() const { return _reply; }

    void setIgnoreCredentialFailure(bool ignore) { _ignoreCredentialFailure = ignore; }
    [[nodiscard]] bool ignoreCredentialFailure() const { return _ignoreCredentialFailure; }
    void setFollowRedirects(bool follow)
    {
        _followRedirects = follow;
        _bounds.setFollowRedirects(follow);
    }
    [[nodiscard]] bool followRedirects() const { return _followRedirects; }

    // The raw "Date" header of the last finished reply.
    [[nodiscard]] QByteArray responseTimestamp() const { return _responseTimestamp; }
    // The "X-Request-ID" of the current request; empty without a reply.
    [[nodiscard]] QByteArray requestId() const;
    [[nodiscard]] qint64 timeoutMsec() const { return _timer.interval(); }
    [[nodiscard]] bool timedOut() const { return _timedout; }
    // The job ended its reply for a bound of its own (a reply larger than it may be):
    // errorString() says why, where the reply's own text tells only that it was cancelled.
    [[nodiscard]] bool replyRefused() const { return !_replyRefusal.isEmpty(); }
    [[nodiscard]] bool isTimerRunning() const { return _timer.isActive(); }

    // "OK", or the error's name and text; for logs.
    [[nodiscard]] QString replyStatusString() const;
    // errorString(), or the message of the server's XML error body; reads (consumes) the body
    // and hands it out through `body`.
    QString errorStringParsingBody(QByteArray *body = nullptr);
    [[nodiscard]] QString errorStringParsingBodyException(const QByteArray &body) const;
    // The strict-transport-security text for an SSL failure on a host under a live policy.
    static Optional<QString> hstsErrorStringFromReply(QNetworkReply *reply);

    // Sends the current request again (the credentials call it after they changed).
    void retry();

    // Bounds for a reply the job keeps in memory: it may not grow past maxBytes (0: no bound),
    // and it must be complete within deadlineMsec of start() (0: within the job's time-out),
    // however steadily it trickles; the inactivity time-out runs besides. The deadline spans the
    // whole job: its redirects, re-sends and retries have what is left of it, and a reply the job
    // ended (a bound, a cancel) is never followed, re-sent or retried. Going past either ends
    // the job as a time-out. Every job starts with defaultMaxReplyBytes and the deadline of its
    // time-out, so a reply that trickles ends with it; a transfer has none (see setTransfer).
    // With a bound, the reply's read buffer is readBufferSizeFor(maxBytes), so the network
    // thread never reads further ahead of the job; a job that reads its body as it comes and has
    // no bound sets its own. A buffer that has filled does not make the network library read on
    // when it grows later: a bound raised during a reply needs a buffer that was large enough
    // already.
    void setReplyLimits(qint64 maxBytes, qint64 deadlineMsec) { _bounds.setLimits(maxBytes, deadlineMsec); }
    [[nodiscard]] qint64 maxReplyBytes() const { return _bounds.maxBytes(); }
    // As set; 0 means the job's time-out.
    [[nodiscard]] qint64 replyDeadlineMsec() const { return _bounds.deadlineMsec(); }
    static constexpr qint64 defaultMaxReplyBytes = RequestBounds::defaultMaxReplyBytes;
    // A job that streams its reply restarts its inactivity time-out only when this many more
    // bytes have come (0: on every progress report), so a body trickling in a byte at a time
    // still times out.
    void setBytesPerActivity(qint64 bytes) { _bounds.setBytesPerActivity(bytes); }

    // A transfer (a download, an upload) may take as long as its body needs, so it has no
    // whole-reply deadline. Instead, while its body moves, it must move at least
    // lowSpeedLimitBytes in every lowSpeedTimeMsec, or it ends as a time-out; and the answers
    // that are not its body (a redirect's, the one that follows an upload's body) must all be
    // complete within one job's time-out together, across every hop. Waiting for a download's
    // head is left to the inactivity time-out.
    // Set before start().
    void setTransfer(bool transfer) { _bounds.setTransfer(transfer); }
    [[nodiscard]] bool isTransfer() const { return _bounds.isTransfer(); }
    // The low-speed limit of transfers created from now on; for tests, which cannot wait
    // minutes. A value of 0 or less takes the default back.
    static void setLowSpeedLimit(qint64 bytes, int msec) { RequestBounds::setLowSpeedLimit(bytes, msec); }
    static qint64 lowSpeedLimitBytes() { return RequestBounds::lowSpeedLimitBytes(); }
    static int lowSpeedTimeMsec() { return RequestBounds::lowSpeedTimeMsec(); }
    static constexpr qint64 defaultLowSpeedLimitBytes = RequestBounds::defaultLowSpeedLimitBytes;
    static constexpr int defaultLowSpeedTimeMsec = RequestBounds::defaultLowSpeedTimeMsec;

    // Seconds; set from HALVANE_TIMEOUT when the library loads, 0 meaning 300. Read by every
    // constructor, so the program assigns it before jobs exist. A value below 0 or too large
    // for the timers counts as 0, with a warning.
    static int httpTimeout;
    // The time-out in milliseconds that httpTimeout gives, for requests timed outside a job.
    static int httpTimeoutMsec();
    // When false, time-outs do nothing.
    static bool enableTimeout;

public slots:
    // Starts the timer with this interval at once; the interval stays for later restarts.
    void setTimeout(qint64 msec);
    // Restarts a running time-out of a job that has a reply (its own network activity); does
    // nothing for a job that was never started. No other job's activity reaches it.
    void resetTimeout();

signals:
    // The reply finished with an error; comes before the subclass's own signals.
    void networkError(QNetworkReply *reply);
    void networkActivity();
    // A redirect is about to be followed; a receiver may setFollowRedirects(false) to stop it.
    void redirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount);

protected:
    // Called for every reply the job adopts, after its connections are made.
    virtual void newReplyHook(QNetworkReply *) { }
    // The finished reply, unless the base sent it again. True: done, the job deletes itself.
    virtual bool finished() = 0;
    // Aborts the reply (which then finishes through the normal path), or without a reply
    // deletes the job.
    virtual void onTimedOut();

    // The body becomes a child of the new reply and is kept for re-sends.
    QNetworkReply *sendRequest(const QByteArray &verb, const QUrl &url,
        QNetworkRequest req = QNetworkRequest(), QIODevice *requestBody = nullptr);
    // The bytes go out from a buffer kept like a device body, so re-sends carry them too.
    QNetworkReply *sendRequest(
        const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &requestBody);
    // A multi-part body cannot be sent twice: such a request is not redirected with its body,
    // re-sent over HTTP/2 or retried.
    QNetworkReply *sendRequest(
        const QByteArray &verb, const QUrl &url, QNetworkRequest req, QHttpMultiPart *requestBody);

    // The request to send to a redirect's target: as a GET without the headers of its body when
    // asGet, without cookies (the jar adds the target's), and without credentials when the
    // target is another host or port than the request's. The account strips requests to other
    // origins as well; this holds for the request's own origin.
    static QNetworkRequest redirectRequest(QNetworkRequest request, const QUrl &target, bool asGet);

    // Ends the current reply with this text as the job's error (logged with the URL); the job
    // then finishes through the normal path.
    void refuseReply(const QString &text);

    void adoptRequest(QNetworkReply *reply);
    void setupConnections(QNetworkReply *reply);
    QNetworkReply *addTimer(QNetworkReply *reply);

    // The path appended to the account URL, or to its DAV URL, with one "/" between.
    [[nodiscard]] QUrl makeAccountUrl(const QString &relativePath) const;
    [[nodiscard]] QUrl makeDavUrl(const QString &relativePath) const;

private slots:
    void slotFinished();
    void slotTimeout();

private:
    void restartTimer();
    void rewindRequestBody(bool openIfClosed);
    bool bodyCanBeResent() const;

    QByteArray _responseTimestamp;
    bool _timedout = false;
    bool _followRedirects = true;
    AccountPtr _account;
    bool _ignoreCredentialFailure = false;
    QPointer<QNetworkReply> _reply;
    QString _path;
    bool _lastPathSegmentSecret = false;
    QTimer _timer;
    // The deadline across the job's replies, the speed and size bounds; they follow _timer.
    RequestBounds _bounds{&_timer};
    QString _replyRefusal;
    int _redirectCount = 0;
    int _http2ResendCount = 0;
    QPointer<QIODevice> _requestBody;
    // Set instead of _requestBody while the current request carries a multi-part body.
    QPointer<QHttpMultiPart> _multiPartBody;
    // The manager of the current reply: a manager the account replaces meanwhile must live on
    // until the reply has finished, since its replies die with it.
    QSharedPointer<QNetworkAccessManager> _manager;
};

// Stops the time-out of the job that owns a reply while it lives (an SSL dialog is open), and
// starts it again afterwards if it was running and still exists.
class TOLVARYSYNC_EXPORT NetworkJobTimeoutPauser
{
public:
    explicit NetworkJobTimeoutPauser(QNetworkReply *reply);
    ~NetworkJobTimeoutPauser();
    NetworkJobTimeoutPauser(const NetworkJobTimeoutPauser &) = delete;
    NetworkJobTimeoutPauser &operator=(const NetworkJobTimeoutPauser &) = delete;

private:
    QPointer<QTimer> _timer;
    QPointer<QTimer> _deadline;
    bool _wasRunning = false;
    bool _deadlineWasRunning = false;
};

// The user-visible text for a failed reply, by its HTTP status.
TOLVARYSYNC_EXPORT QString networkReplyErrorString(const QNetworkReply &reply);
// The network library's error text of a reply for a log line: it names the URL with its user
// info (a share token, a password), which is left out here.
TOLVARYSYNC_EXPORT QString replyErrorStringForLog(const QNetworkReply &reply);
// The "message" of a WebDAV error body, else its "exception"; empty for other documents.
TOLVARYSYNC_EXPORT QString extractErrorMessage(const QByteArray &errorResponse);
// The "exception" of a WebDAV error body; empty for other documents.
TOLVARYSYNC_EXPORT QString extractException(const QByteArray &errorResponse);
// The base text, with the body's message in parentheses when it has one.
TOLVARYSYNC_EXPORT QString errorMessage(const QString &baseError, const QByteArray &body);

} // namespace HVC
