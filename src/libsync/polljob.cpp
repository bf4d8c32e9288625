// The poll job of asynchronous uploads.
#include "polljob.h"

#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "transfererrors.h"
#include "utility.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTimer>

namespace HVC {

Q_LOGGING_CATEGORY(lcPollJob, "brevora.sync.networkjob.poll", QtInfoMsg)

namespace {
    // The limit on silence, not on the whole reply: start() ties download progress to
    // resetTimeout, so a slow answer that keeps moving may take longer.
    constexpr int pollTimeoutMsec = 120 * 1000;
    // Shared by every poll job in the process and read when a wait begins, so setRetryIntervals
    // affects later waits and leaves a running timer as it is.
    int serverBusyDelayMsec = 5 * 1000;
    int failedPollDelayMsec = 8 * 1000;
}

void PollJob::setRetryIntervals(int serverBusyMsec, int failedPollMsec)
{
    serverBusyDelayMsec = serverBusyMsec;
    failedPollDelayMsec = failedPollMsec;
}

// The journal is held as a plain pointer and must outlive the job, waits between polls included.
PollJob::PollJob(AccountPtr account, const QString &path, const SyncFileItemPtr &item, SyncJournalDb *journal,
    const QString &localPath, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _journal(journal)
    , _localPath(localPath)
    , _item(item)
{
}

// Also the entry point of every retry: the timers below call it again on the same object, so all
// of it must bear repetition. The count of failed polls carries over between calls.
void PollJob::start()
{
    setTimeout(pollTimeoutMsec);
    // The poll path is absolute on the server: the account URL's own path is not part of it.
    const QUrl accountUrl = account()->url();
    // With an account under /cloud and the poll path jobs/7, the request goes to the same scheme,
    // host and port followed by /jobs/7, without /cloud.
    const QString base = accountUrl.scheme() + QStringLiteral("://") + accountUrl.authority();
    const QString separator = path().startsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/");
    const QUrl finalUrl = QUrl::fromUserInput(base + separator + path());
    QNetworkReply *const reply = sendRequest("GET", finalUrl);
    connect(reply, &QNetworkReply::downloadProgress, this, &AbstractNetworkJob::resetTimeout,
        Qt::UniqueConnection);
    AbstractNetworkJob::start();
}

// Both callers run this before they emit finishedSignal, so a receiver that looks into the journal
// finds the entry already gone.
void PollJob::removePollInfo()
{
    SyncJournalDb::PollInfo info;
    info.file = _item->_file;
    // An empty URL removes the entry.
    _journal->setPollInfo(info);
    _journal->commit(QStringLiteral("remove poll info"));
}

// Returns what finished() returns: true ends the job, false keeps the object alive for the timer
// that polls again.
bool PollJob::finishedWithNetworkError(QNetworkReply *reply)
{
    // Without an HTTP answer the attribute is missing and toInt() gives 0, which leads to the
    // retry branch below.
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->_httpErrorCode = httpStatus;
    _item->_requestId = requestId();
    // Filled in on each failed poll, even one that is retried, so giving up leaves the last
    // failure in the item.
    _item->_status = classifyError(reply->error(), httpStatus);
    _item->_errorString = errorString();
    const auto exception = getExceptionFromReply(reply);
    _item->_errorExceptionName = QString::fromUtf8(exception.first);
    _item->_errorExceptionMessage = QString::fromUtf8(exception.second);

    // Tested before the HTTP status, so a fatal error keeps the poll entry whatever the code and
    // is not retried.
    if (_item->_status == SyncFileItem::FatalError) {
        emit finishedSignal();
        return true;
    }
    if (httpStatus < 400) {
        // A dropped connection or the like: poll again, but not for ever; the entry stays and
        // the next run polls anew.
        if (++_failedPolls >= maxFailedPolls) {
            // Failures 1 to 9 in a row each arm the timer and the tenth ends the job; at 8 s a
            // wait that is 72 s of waiting.
            qCWarning(lcPollJob) << "Giving up polling" << path() << "for" << _item->_file << "after"
                                 << _failedPolls << "failed polls";
            emit finishedSignal();
            return true;
        }
        QTimer::singleShot(failedPollDelayMsec, this, &PollJob::start);
        return false;
    }
    // A 503 says the server is unavailable for now, so the upload's outcome is still open. Other
    // HTTP errors that get this far settle it.
    if (httpStatus != 503)
        removePollInfo();
    emit finishedSignal();
    return true;
}

bool PollJob::finished()
{
    QNetworkReply *const reply = this->reply();
    if (reply->error() != QNetworkReply::NoError)
        return finishedWithNetworkError(reply);
    // Only an unbroken row counts: after nine failures, one answered poll gives the job ten new
    // tries.
    _failedPolls = 0;

    const QByteArray body = reply->readAll().trimmed();
    QJsonParseError parseError;
    // Valid JSON that is not an object becomes an empty object here; its state is then empty and
    // ends in the error branch below. An empty body is a parse error.
    const QJsonObject status = QJsonDocument::fromJson(body, &parseError).object();
    qCInfo(lcPollJob) << ">" << body << "<"
                      << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() << status
                      << parseError.errorString();
    if (parseError.error != QJsonParseError::NoError) {
        _item->_errorString = tr("Invalid JSON reply from the poll URL");
        _item->_status = SyncFileItem::NormalError;
        emit finishedSignal();
        return true;
    }

    const QString state = status.value(QStringLiteral("status")).toString();
    // These waits are not counted, so polling goes on as long as the server reports work.
    if (state == QLatin1String("init") || state == QLatin1String("started")) {
        QTimer::singleShot(serverBusyDelayMsec, this, &PollJob::start);
        return false;
    }

    _item->_responseTimeStamp = responseTimestamp();
    // The poll itself succeeded, so the upload's own result code comes from the body; a missing
    // one reads as 0.
    _item->_httpErrorCode = status.value(QStringLiteral("errorCode")).toInt();

    if (state == QLatin1String("finished")) {
        _item->_status = SyncFileItem::Success;
        _item->_fileId = status.value(QStringLiteral("fileId")).toString().toUtf8();
        // Must come before the new ETag is stored below: the test compares the record with the
        // ETag the item had until now. A failed lookup or an absent record leaves the lock state
        // alone.
        SyncJournalFileRecord record;
        if (_journal->getFileRecord(_item->destination(), &record) && record.isValid()
            && record._etag != _item->_etag) {
            _item->updateLockStateFromDbRecord(record);
        }
        _item->_etag = Utility::normalizeEtag(status.value(QStringLiteral("ETag")).toString().toUtf8());
    } else {
        // Any state other than the three known ones lands here, a missing one included. There is
        // no network error to pass on, so a generic content error goes with the code from the
        // body.
        _item->_status = classifyError(QNetworkReply::UnknownContentError, _item->_httpErrorCode);
        _item->_errorString = status.value(QStringLiteral("errorMessage")).toString();
    }
    removePollInfo();
    emit finishedSignal();
    return true;
}

} // namespace HVC
