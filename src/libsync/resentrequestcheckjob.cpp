// The look at the server after a refused request: its destination, then its source.
#include "resentrequestcheckjob.h"

#include "account.h"
#include "checksums.h"
#include "davnamespaces.h"
#include "propfindjob.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QNetworkReply>

namespace HVC {

// Finds out by at most two PROPFINDs whether a refused request had in fact been carried out. The
// destination is read first and must pass the checksum test, where one applies, and then the
// caller's own test. With a source to check, a second look must find it gone. Every outcome goes
// through end(), which reports once and schedules the object's deletion.
Q_LOGGING_CATEGORY(lcResentRequestCheck, "brevora.sync.networkjob.resentrequestcheck", QtInfoMsg)

ResentRequestCheckJob::ResentRequestCheckJob(AccountPtr account, const QUrl &destination,
    const QList<QByteArray> &properties, const std::optional<QByteArray> &brought,
    DestinationTest holdsWhatItBrought, const QUrl &source, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
    , _destination(destination)
    , _properties(properties)
    , _brought(brought)
    , _holdsWhatItBrought(std::move(holdsWhatItBrought))
    , _source(source)
{
}

QUrl ResentRequestCheckJob::davUrl(const AccountPtr &account, const QString &path)
{
    return Utility::concatUrlPath(account->davUrl(), path);
}

// The first entry of the brought type decides. With a SHA1 and an MD5 entry listed and an MD5
// brought, the SHA1 entry is passed over and the MD5 values are compared; if they differ the
// answer is false, and no later entry is tried.
bool ResentRequestCheckJob::listsChecksum(const QByteArray &listed, const QByteArray &brought)
{
    QByteArray broughtType;
    QByteArray broughtValue;
    if (!parseChecksumHeader(brought, &broughtType, &broughtValue) || broughtType.isEmpty()
        || broughtValue.isEmpty())
        return false;
    // simplified() turns line breaks and runs of blanks into single spaces, so the split yields no
    // empty entries between checksums.
    const QList<QByteArray> entries = listed.simplified().split(' ');
    for (const QByteArray &entry : entries) {
        QByteArray type;
        QByteArray value;
        if (parseChecksumHeader(entry, &type, &value) && !type.isEmpty()
            && sameChecksumType(type, broughtType))
            return checksumsEqual(value, broughtValue);
    }
    return false;
}

void ResentRequestCheckJob::start()
{
    // The checksum test reads this property from the answer, so it is asked for even when the
    // caller did not list it. Without it every request that brought bytes would look undone.
    const QByteArray checksums = QByteArray(hvNamespaceC) + ":checksums";
    if (_brought && !_properties.contains(checksums))
        _properties.append(checksums);
    lookAtDestination();
}

void ResentRequestCheckJob::lookAtDestination()
{
    auto *job = new PropfindJob(_account, _destination, this);
    job->setProperties(_properties);
    connect(job, &PropfindJob::result, this, [this](const QVariantMap &values) {
        // This test comes before the caller's, so matching size or time cannot make up for a
        // checksum that is absent or different.
        if (_brought
            && !listsChecksum(values.value(QStringLiteral("checksums")).toString().toUtf8(), *_brought)) {
            qCInfo(lcResentRequestCheck) << _destination.toString(QUrl::RemoveUserInfo)
                                         << "lists no checksum equal to the request's" << *_brought;
            end(false);
            return;
        }
        if (!_holdsWhatItBrought(values)) {
            qCInfo(lcResentRequestCheck) << _destination.toString(QUrl::RemoveUserInfo)
                                         << "holds something else than the request brought";
            end(false);
            return;
        }
        if (_source.isEmpty()) {
            qCInfo(lcResentRequestCheck) << _destination.toString(QUrl::RemoveUserInfo)
                                         << "holds what the request brought: an earlier try did it";
            end(true, values);
            return;
        }
        lookAtSource(values);
    });
    // A failed look, a 404 included, ends as not done: nothing shows that the destination holds
    // what was brought.
    connect(job, &PropfindJob::finishedWithError, this, [this](QNetworkReply *) {
        qCInfo(lcResentRequestCheck) << "Could not look at" << _destination.toString(QUrl::RemoveUserInfo);
        end(false);
    });
    // Announced before start(), so an owner can take hold of the job before any answer arrives.
    emit requestStarted(job);
    job->start();
}

void ResentRequestCheckJob::lookAtSource(const QVariantMap &destination)
{
    auto *job = new PropfindJob(_account, _source, this);
    // The value is not used: any successful answer proves that the source exists, so one small
    // property is enough.
    job->setProperties({"resourcetype"});
    connect(job, &PropfindJob::result, this, [this] {
        qCInfo(lcResentRequestCheck) << "The source" << _source.toString(QUrl::RemoveUserInfo)
                                     << "is still there";
        end(false);
    });
    // The destination's properties are captured by value, as they must outlive the first job's
    // answer to be handed to end().
    connect(
        job, &PropfindJob::finishedWithError, this, [this, destination](QNetworkReply *reply) {
            // Only the server's "not found" tells that the source went: a failed look proves nothing.
            const int status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
            if (status != 404) {
                qCInfo(lcResentRequestCheck)
                    << "Could not look at" << _source.toString(QUrl::RemoveUserInfo) << status;
                end(false);
                return;
            }
            qCInfo(lcResentRequestCheck)
                << "The destination" << _destination.toString(QUrl::RemoveUserInfo)
                << "holds what the request brought and its source is gone: an earlier try did it";
            end(true, destination);
        });
    emit requestStarted(job);
    job->start();
}

void ResentRequestCheckJob::end(bool done, const QVariantMap &destination)
{
    // deleteLater() leaves the object alive until the event loop runs, so a further answer may
    // still come in; it must not emit finished a second time.
    if (_ended)
        return;
    _ended = true;
    emit finished(done, destination);
    deleteLater();
}

} // namespace HVC
