// The look at the server after a refused MOVE: its destination, then its source.
#include "movedonecheckjob.h"

#include "account.h"
#include "propfindjob.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QNetworkReply>

namespace HVC {

// Decides whether a MOVE took effect after all, with two PROPFINDs run one after the other. The
// destination's properties must first pass the caller's test; only then is the source looked up.
// The answer is true only if the source then gives 404, and each other outcome reports false. Both
// steps report through end().
Q_LOGGING_CATEGORY(lcMoveDoneCheck, "brevora.sync.networkjob.movedonecheck", QtInfoMsg)

MoveDoneCheckJob::MoveDoneCheckJob(AccountPtr account, const QUrl &destination,
    const QList<QByteArray> &properties, DestinationTest holdsTheMovedItem, const QUrl &source,
    QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
    , _destination(destination)
    , _properties(properties)
    , _holdsTheMovedItem(std::move(holdsTheMovedItem))
    , _source(source)
{
}

QUrl MoveDoneCheckJob::davUrl(const AccountPtr &account, const QString &path)
{
    return Utility::concatUrlPath(account->davUrl(), path);
}

void MoveDoneCheckJob::start()
{
    lookAtDestination();
}

void MoveDoneCheckJob::lookAtDestination()
{
    auto *job = new PropfindJob(_account, _destination, this);
    job->setProperties(_properties);
    connect(job, &PropfindJob::result, this, [this](const QVariantMap &values) {
        if (!_holdsTheMovedItem(values)) {
            qCInfo(lcMoveDoneCheck) << _destination.toString(QUrl::RemoveUserInfo)
                                    << "holds something else than the move brought";
            end(false);
            return;
        }
        // The values travel along so that a positive answer can hand them to the receiver of
        // finished().
        lookAtSource(values);
    });
    connect(job, &PropfindJob::finishedWithError, this, [this](QNetworkReply *) {
        qCInfo(lcMoveDoneCheck) << "Could not look at" << _destination.toString(QUrl::RemoveUserInfo);
        end(false);
    });
    // Emitted before start(), so a receiver gets the job before its request goes out.
    emit requestStarted(job);
    job->start();
}

void MoveDoneCheckJob::lookAtSource(const QVariantMap &destination)
{
    auto *job = new PropfindJob(_account, _source, this);
    // Only existence matters here: the result handler ignores the values.
    job->setProperties({"resourcetype"});
    connect(job, &PropfindJob::result, this, [this] {
        qCInfo(lcMoveDoneCheck) << "The source" << _source.toString(QUrl::RemoveUserInfo) << "is still there";
        end(false);
    });
    // destination is captured by value, because the reference parameter is gone when the reply
    // arrives.
    connect(job, &PropfindJob::finishedWithError, this, [this, destination](QNetworkReply *reply) {
        // Only the server's "not found" tells that the source went: a failed look proves nothing.
        const int status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
        // With no reply or no HTTP status, status is 0 and ends as false, just as 503 does.
        if (status != 404) {
            qCInfo(lcMoveDoneCheck) << "Could not look at" << _source.toString(QUrl::RemoveUserInfo)
                                    << status;
            end(false);
            return;
        }
        qCInfo(lcMoveDoneCheck)
            << "The destination" << _destination.toString(QUrl::RemoveUserInfo)
            << "holds what the move brought and its source is gone: an earlier try did it";
        end(true, destination);
    });
    emit requestStarted(job);
    job->start();
}

void MoveDoneCheckJob::end(bool done, const QVariantMap &destination)
{
    // The first outcome wins; later calls do nothing. Deletion is deferred because end() runs
    // inside a signal of a PropfindJob that is a child of this object.
    if (_ended)
        return;
    _ended = true;
    emit finished(done, destination);
    deleteLater();
}

} // namespace HVC
