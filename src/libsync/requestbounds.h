// The bounds of one request as its server answers it: one deadline across all its replies, the
// speed a transfer's body must keep, the most bytes a reply may hold, and the hand-off of an
// ended reply to the connection breaker.
#pragma once

#include "tolvarysynclib.h"

#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QTimer>

class QNetworkReply;

namespace HVC {

class Account;
using AccountPtr = QSharedPointer<Account>;

// Holds the bounds of one chain of replies: a request with its redirects, re-sends and retries,
// attach()ed one after the other. A job owns one and ends the reply when a bound is passed
// (timedOut, refused); a reply no job watches gets one from forReply(), which aborts the reply
// itself and leaves the reason for replySizeRefusal. Lives on its replies' thread.
//
// A reply that is not a transfer must be complete within one deadline from start(), however
// steadily it trickles: every hop has what the ones before it left. A transfer (a download, an
// upload) has no such deadline while its body moves; the body must move at least
// lowSpeedLimitBytes() in every lowSpeedTimeMsec(), and the answers that are not its body (a
// redirect's, the one after an upload's body) share one time-out across every hop. A new reply
// never gives back time the chain has used.
class TOLVARYSYNC_EXPORT RequestBounds : public QObject
{
    Q_OBJECT
public:
    // A job's bounds; `timeout` is the job's inactivity timer, whose interval a deadline not set
    // on its own follows.
    explicit RequestBounds(const QTimer *timeout, QObject *parent = nullptr);

    // The bounds of a reply no job watches, made at its first call and gone with the reply. The
    // deadline of such a reply starts with limitTime(); a passed bound aborts the reply.
    static RequestBounds *forReply(QNetworkReply *reply);
    // The reply's property that holds why such bounds aborted it (see replySizeRefusal).
    static constexpr char refusalProperty[] = "tolvaryReplySizeRefusal";

    static constexpr qint64 defaultMaxReplyBytes = qint64(16) * 1024 * 1024;
    static constexpr qint64 defaultLowSpeedLimitBytes = 1024;
    static constexpr int defaultLowSpeedTimeMsec = 60 * 1000;
    // The speed bound of bounds made from now on; 0 or less takes the default back.
    static void setLowSpeedLimit(qint64 bytes, int msec);
    static qint64 lowSpeedLimitBytes();
    static int lowSpeedTimeMsec();

    // maxBytes: 0 for none. deadlineMsec: 0 to follow the job's time-out. With a bound the
    // reply's read buffer is readBufferSizeFor(maxBytes), so the network thread never reads
    // further ahead of the checks.
    void setLimits(qint64 maxBytes, qint64 deadlineMsec);
    [[nodiscard]] qint64 maxBytes() const { return _maxBytes; }
    [[nodiscard]] qint64 deadlineMsec() const { return _deadlineMsec; }
    // A reply no job watches: its bound only ever tightens, the buffer follows it.
    void limitSize(qint64 maxBytes);
    // A reply no job watches must be complete within msec from now, or sooner if so bound.
    void limitTime(qint64 msec);
    void setTransfer(bool transfer) { _transfer = transfer; }
    [[nodiscard]] bool isTransfer() const { return _transfer; }
    // Whether the job follows redirects: a transfer's redirect body is then no part of its body.
    void setFollowRedirects(bool follow) { _followRedirects = follow; }
    // activity() only once this many more bytes came (0: on every progress report).
    void setBytesPerActivity(qint64 bytes) { _bytesPerActivity = bytes; }

    // The job starts: the deadline of a reply that is not a transfer begins.
    void start();
    // The job's time-out was set to msec: a deadline that follows it starts anew with it.
    void timeoutChanged(qint64 msec);
    // The next reply of the chain; `upload` when its request carries a body. Its per-reply counts
    // start at zero; the deadline and the answers' time go on.
    void attach(QNetworkReply *reply, bool upload);
    // Lets a reply go: it no longer reaches these bounds.
    void detach(QNetworkReply *reply);
    // A reply attached after the deadline passed ends at once (from the event loop).
    void endIfDeadlinePassed(QNetworkReply *reply);
    // The current reply finished: the speed window stops, a transfer's answers keep what is left
    // of their time, and a reply its job aborted goes to the connection breaker with the account.
    void replyFinished(QNetworkReply *reply, const AccountPtr &account);

signals:
    // A deadline or the speed bound passed (logged with the reason): the job ends as a time-out.
    void timedOut();
    // The reply is larger than it may be; the text says so.
    void refused(const QString &text);
    // The reply received bytes that count as activity (see setBytesPerActivity).
    void activity();

private:
    void onReplyProgress(QNetworkReply *reply, qint64 received);
    void onUploadProgress(QNetworkReply *reply, qint64 sent, qint64 total);
    void onTransferHead(QNetworkReply *reply);
    void checkAnnouncedLength(QNetworkReply *reply);
    void checkBufferedLength(QNetworkReply *reply);
    void boundReadBuffer(QNetworkReply *reply);
    void uploadBodySent();
    void startAnswerDeadline();
    void keepAnswerTimeLeft();
    void startLowSpeedCheck();
    void startDeadline(qint64 msec);
    void onLowSpeedCheck();
    void onDeadline();
    void refuse(const QString &text);
    [[nodiscard]] int timeoutMsec() const;

    // Null for a reply no job watches: these bounds then end it themselves.
    const QTimer *_timeout = nullptr;
    QPointer<QNetworkReply> _reply;
    qint64 _maxBytes = defaultMaxReplyBytes;
    qint64 _deadlineMsec = 0;
    // Runs from start() for the whole chain, never restarted by activity.
    QTimer _deadline;
    // The deadline ran out while no reply was running: the next one ends at once.
    bool _deadlinePassed = false;
    // The deadline runs for the job's time-out (no own deadline set), and follows it when set.
    bool _deadlineFollowsTimeout = false;
    bool _transfer = false;
    bool _followRedirects = true;
    bool _upload = false;
    // Fires every low-speed interval while a transfer's body moves.
    QTimer _lowSpeed;
    qint64 _lowSpeedBytes = 0;
    // Bytes the current reply moved (sent and received), and their count at the last check.
    qint64 _movedBytes = 0;
    qint64 _movedAtCheck = 0;
    qint64 _uploadSent = 0;
    qint64 _downloadReceived = 0;
    bool _uploadBodySent = false;
    // What the answers of the transfer have left of their time, in ms; -1: all of it.
    qint64 _answerTimeLeftMsec = -1;
    qint64 _bytesPerActivity = 0;
    // The received count of the current reply at its last reported activity.
    qint64 _activityMark = 0;
};

} // namespace HVC
