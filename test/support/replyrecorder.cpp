// The access managers' replies as a test sees them.
#include "replyrecorder.h"

#include "accessmanager.h"
#include "requestjournal.h"

#include <QMetaObject>
#include <QNetworkReply>
#include <QSet>
#include <QTimer>

namespace TestSupport {

namespace {
    // Guards the list below, which is shared by the whole process because observe() is a free
    // function that knows no recorder object.
    QMutex mutex;
    QList<ReplyRecorder::Reply> recorded;

    bool runningTimer(const QNetworkReply *reply, const char *property)
    {
        // A reply without the property yields an invalid variant and so a null timer, which counts
        // as not running.
        const auto *timer = reply->property(property).value<QTimer *>();
        return timer && timer->isActive();
    }

    void judge(qsizetype index, const QNetworkReply *reply)
    {
        const bool timed = runningTimer(reply, "timer") || runningTimer(reply, "deadline");
        QMutexLocker lock(&mutex);
        // A recorder made since the reply was noted has emptied the list, so the index may lie
        // past its end.
        if (index >= recorded.size())
            return;
        ReplyRecorder::Reply &entry = recorded[index];
        entry.judged = true;
        entry.readBufferBytes = reply->readBufferSize();
        entry.timed = timed;
    }

    // Notes the reply at once and queues judge() to the reply's own thread, where its timers can
    // be read. With the reply as context, the queued call is dropped when the reply is destroyed
    // first, and the entry stays unjudged.
    void observe(QNetworkReply *reply)
    {
        ReplyRecorder::Reply entry;
        entry.requestId = reply->request().rawHeader("X-Request-ID");
        // Leaves user name and password out of the lines a failing test prints.
        entry.url = reply->request().url().toString(QUrl::RemoveUserInfo);
        qsizetype index = 0;
        {
            QMutexLocker lock(&mutex);
            // Index and append share one lock, so the index stays this reply's even when another
            // thread records at the same moment.
            index = recorded.size();
            recorded.append(entry);
        }
        // A job starts its time-out and sets its read buffer right after it sent the request.
        QMetaObject::invokeMethod(
            reply, [index, reply] { judge(index, reply); }, Qt::QueuedConnection);
    }
} // namespace

ReplyRecorder::ReplyRecorder()
{
    {
        // Emptied before the observer is installed, so a recorder starts without its predecessor's
        // replies.
        QMutexLocker lock(&mutex);
        recorded.clear();
    }
    HVC::AccessManager::setReplyObserver(&observe);
}

ReplyRecorder::~ReplyRecorder()
{
    HVC::AccessManager::setReplyObserver(nullptr);
}

QList<ReplyRecorder::Reply> ReplyRecorder::replies() const
{
    QMutexLocker lock(&mutex);
    return recorded;
}

QStringList ReplyRecorder::unbounded(const HVC::TestServer::RequestJournal &journal) const
{
    // A copy, so the lock is not held while the journal is walked.
    const QList<Reply> made = replies();
    QStringList lines;
    QSet<QByteArray> ids;
    for (const Reply &reply : made) {
        // Taken before the check for judged: a reply that went away early still accounts for its
        // request on the server.
        ids.insert(reply.requestId);
        if (!reply.judged)
            continue;
        if (reply.readBufferBytes <= 0)
            lines << QStringLiteral("%1: the network thread reads ahead without end").arg(reply.url);
        if (!reply.timed)
            lines << QStringLiteral("%1: no time-out runs").arg(reply.url);
    }
    for (const auto &entry : journal.entries()) {
        const QByteArray id = entry.headers.value("X-Request-ID");
        // A request without the header counts as sent past the manager. Entries are matched by id
        // alone, so the URL plays no part.
        if (id.isEmpty() || !ids.contains(id))
            lines << QStringLiteral("%1 %2: sent past the access manager")
                         .arg(QString::fromLatin1(entry.method), QString::fromUtf8(entry.path));
    }
    return lines;
}

} // namespace TestSupport
