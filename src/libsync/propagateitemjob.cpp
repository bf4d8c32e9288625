// Leaf jobs: their start, their end through done(), and the error blacklist they write.
#include "propagateitemjob.h"

#include "abstractnetworkjob.h"
#include "account.h"
#include "halvanepropagator.h"
#include "propagatorcompositejob.h"
#include "syncjournaldb.h"
#include "syncjournalerrorblacklistrecord.h"
#include "syncjournalfilerecord.h"
#include "transfererrors.h"
#include "utility.h"

#include <QDateTime>

#include <limits>

namespace HVC {

namespace {

    constexpr qint64 defaultBlacklistMinimumSeconds = 25;
    constexpr qint64 defaultBlacklistMaximumSeconds = 24 * 60 * 60;
    // A 403 is often a firewall or proxy in the way, which goes away by itself.
    constexpr qint64 forbiddenBlacklistMaximumSeconds = 60 * 60;
    constexpr qint64 blacklistGrowthFactor = 5;

    qint64 blacklistMinimumSeconds()
    {
        static const qint64 value = [] {
            const qint64 env = qEnvironmentVariableIntValue("HALVANE_BLACKLIST_TIME_MIN");
            return env > defaultBlacklistMinimumSeconds ? env : defaultBlacklistMinimumSeconds;
        }();
        return value;
    }

    qint64 blacklistMaximumSeconds()
    {
        static const qint64 value = [] {
            const qint64 env = qEnvironmentVariableIntValue("HALVANE_BLACKLIST_TIME_MAX");
            return qMax(env > 0 ? env : defaultBlacklistMaximumSeconds, blacklistMinimumSeconds());
        }();
        return value;
    }

    // A lock token is opaque, but it must stay one header token: no controls, no spaces, no '>'.
    bool isHeaderSafeToken(const QString &token)
    {
        if (token.isEmpty())
            return false;
        for (const QChar c : token) {
            if (c.unicode() <= 0x20 || c.unicode() >= 0x7f || c == QLatin1Char('>') || c == QLatin1Char('<'))
                return false;
        }
        return true;
    }

    bool isUploadRefusedAsVirus(const SyncFileItem &item)
    {
        return (item._httpErrorCode == 400 || item._httpErrorCode == 415)
            && !item._errorExceptionName.isEmpty() && !item._errorExceptionMessage.isEmpty()
            && item._errorExceptionName.contains(QLatin1String("UnsupportedMediaType"))
            && item._errorExceptionMessage.contains(QLatin1String("virus"), Qt::CaseInsensitive);
    }

} // namespace

PropagateItemJob::PropagateItemJob(HalvanePropagator *propagator, const SyncFileItemPtr &item)
    : PropagatorJob(propagator)
    , _item(item)
{
    // While a job in or below an encrypted folder runs, nothing after it may start: the folder's
    // metadata is locked and rewritten per item.
    if (_item->_e2eEncryptionStatus != EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted
        || hasEncryptedAncestor()) {
        _parallelism = WaitForFinished;
    }
}

PropagateItemJob::~PropagateItemJob()
{
    // While the propagator itself is being destroyed it is no longer a HalvanePropagator.
    if (auto *p = qobject_cast<HalvanePropagator *>(parent()))
        p->_activeJobList.removeAll(this);
    delete _restorationJob.data();
}

bool PropagateItemJob::hasEncryptedAncestor() const
{
    SyncJournalDb *journal = propagator()->_journalDb;
    if (!journal)
        return false;
    SyncJournalFileRecord record;
    return journal->findEncryptedAncestorForRecord(_item->_file, &record) && record.isValid()
        && record._e2eEncryptionStatus != EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
}

bool PropagateItemJob::scheduleSelfOrChild()
{
    if (_state != NotYetStarted)
        return false;
    qCInfo(lcPropagator) << "Starting" << _item->_instruction << "propagation of" << _item->destination()
                         << "by" << this;
    _state = Running;
    // Uploads only read, through their own checks; every other change may write locally.
    const bool writesLocally = _item->_direction != SyncFileItem::Up
        && _item->_instruction != REZOD_INSTRUCTION_IGNORE && _item->_instruction != REZOD_INSTRUCTION_NONE;
    if (writesLocally
        && (refusedForReplacedFolder(_item->_file)
            || (!_item->_renameTarget.isEmpty() && refusedForReplacedFolder(_item->_renameTarget))))
        return true;
    start();
    return true;
}

bool PropagateItemJob::refusedForReplacedFolder(const QString &relative)
{
    const QString replaced = propagator()->replacedFolderAbove(relative);
    if (replaced.isEmpty())
        return false;
    qCWarning(lcPropagator) << "Not writing" << relative << "through" << replaced
                            << ", which is no folder on disk any more";
    done(SyncFileItem::SoftError,
        tr("The folder \"%1\" was replaced by a link or a file; nothing is written through it.")
            .arg(replaced),
        ErrorCategory::GenericError);
    return true;
}

void PropagateItemJob::done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    HalvanePropagator *const p = propagator();
    _state = Finished;
    _item->_status = status;

    reportClientStatuses();

    if (_item->_isRestoration) {
        if (status == SyncFileItem::Success || status == SyncFileItem::Conflict)
            _item->_status = SyncFileItem::Restoration;
        else
            _item->_errorString += tr("; Restoration Failed: %1").arg(errorString);
    } else if (_item->_errorString.isEmpty()) {
        _item->_errorString = errorString;
    }

    // An abort (a pause, a quit, a run ended for another) cuts requests short: such a failure
    // is the program's doing and says nothing about the file. It is counted nowhere and reported
    // to no one; the next run simply does the item again.
    if (p->_aborting
        && (_item->_status == SyncFileItem::FatalError || _item->_status == SyncFileItem::NormalError
            || _item->_status == SyncFileItem::SoftError)) {
        _item->_status = SyncFileItem::SoftError;
        qCInfo(lcPropagator) << "Propagation of" << _item->destination() << "by" << this
                             << "was cut by the abort:" << _item->_errorString;
        emit finished(_item->_status);
        return;
    }

    switch (_item->_status) {
    case SyncFileItem::FatalError:
    case SyncFileItem::NormalError:
    case SyncFileItem::SoftError:
    case SyncFileItem::DetailError:
        blacklistUpdate(p->_journalDb, *_item);
        break;
    case SyncFileItem::Success:
    case SyncFileItem::Restoration:
        if (_item->_hasBlacklistEntry && p->_journalDb) {
            p->_journalDb->wipeErrorBlacklistEntry(_item->_file);
            if (_item->_originalFile != _item->_file)
                p->_journalDb->wipeErrorBlacklistEntry(_item->_originalFile);
        }
        break;
    default:
        break;
    }

    if (_item->hasErrorStatus()) {
        // What the run did so far, and this item's error entry, must survive a kill.
        p->commitJournal(QStringLiteral("failed item"));
        qCWarning(lcPropagator) << "Could not complete propagation of" << _item->destination() << "by" << this
                                << "with status" << _item->_status << "and error:" << _item->_errorString;
    } else {
        qCInfo(lcPropagator) << "Completed propagation of" << _item->destination() << "by" << this
                             << "with status" << _item->_status;
    }

    emit p->itemCompleted(_item, category);
    emit finished(_item->_status);

    if (_item->_status == SyncFileItem::FatalError)
        p->abort();
}

void PropagateItemJob::reportClientStatuses()
{
    const AccountPtr account = propagator()->account();
    if (!account)
        return;
    const SyncFileItem &item = *_item;
    if (item._status == SyncFileItem::FileNameInvalid) {
        account->reportClientStatus(ClientStatusReportingStatus::DownloadErrorConflictInvalidCharacters);
    } else if (item._status == SyncFileItem::FileNameClash) {
        // Case clashes of downloads are reported when the clash copy is made.
        if (item._direction != SyncFileItem::Up)
            account->reportClientStatus(ClientStatusReportingStatus::DownloadErrorConflictInvalidCharacters);
    } else if (item._httpErrorCode == 0 || item._httpErrorCode == 200 || item._httpErrorCode == 201
        || item._httpErrorCode == 204) {
        return;
    } else if (item._direction != SyncFileItem::Up) {
        account->reportClientStatus(ClientStatusReportingStatus::DownloadErrorServerError);
    } else if (isUploadRefusedAsVirus(item)) {
        account->reportClientStatus(ClientStatusReportingStatus::UploadResultVirusDetected);
    } else {
        account->reportClientStatus(ClientStatusReportingStatus::UploadErrorServerError);
    }
}

void PropagateItemJob::storeReplyInfo(const AbstractNetworkJob &job)
{
    if (QNetworkReply *reply = job.reply())
        _item->_httpErrorCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->_responseTimeStamp = job.responseTimestamp();
    _item->_requestId = job.requestId();
}

SyncFileItem::Status PropagateItemJob::classifyRequestError(QNetworkReply::NetworkError error)
{
    bool locked = false;
    const SyncFileItem::Status status = classifyError(error, _item->_httpErrorCode, &locked);
    if (locked)
        propagator()->_followUpSyncNeeded = true;
    return status;
}

void PropagateItemJob::abortRequest(AbstractNetworkJob *job, AbortType abortType)
{
    if (job && job->reply())
        job->reply()->abort();
    if (abortType == Asynchronous)
        emit abortFinished();
}

QByteArray PropagateItemJob::lockTokenHeader(const SyncFileItem &item, const QUrl &url)
{
    if (item._locked != SyncFileItemEnums::LockStatus::LockedItem)
        return {};
    if (!isHeaderSafeToken(item._lockToken)) {
        qCWarning(lcPropagator) << "Not sending the lock token of" << item._file
                                << ": it cannot be carried in a header";
        return {};
    }
    // The tag names the very resource of the request, as it goes over the wire.
    return '<' + url.toEncoded(QUrl::RemoveUserInfo) + "> (<opaquelocktoken:" + item._lockToken.toLatin1()
        + ">)";
}

QByteArray PropagateItemJob::etagPrecondition(const SyncFileItem &item)
{
    const QByteArray &etag = item._etag;
    // Placeholders the journal keeps for "list it again", never a server's tag.
    if (etag.isEmpty() || etag == "empty_etag" || etag == "_invalid_")
        return {};
    if (!isHeaderSafeToken(QString::fromLatin1(etag)) || etag.contains('"')) {
        qCWarning(lcPropagator) << "Not sending the ETag of" << item._file
                                << ": it cannot be carried in a header";
        return {};
    }
    return '"' + etag + '"';
}

void PropagateItemJob::slotRestoreJobFinished(SyncFileItem::Status status)
{
    QString message;
    if (_restorationJob) {
        const SyncFileItemPtr &restored = _restorationJob->_item;
        if (restored->_isRestoration)
            message = restored->_errorString;
        restored->_isRestoration = true;
        restored->_errorString.clear();
    }

    if (status == SyncFileItem::Success || status == SyncFileItem::Conflict
        || status == SyncFileItem::Restoration) {
        done(SyncFileItem::SoftError, message, ErrorCategory::GenericError);
    } else {
        done(status,
            tr("A file or folder was removed from a read only share, but restoring failed: %1").arg(message),
            ErrorCategory::GenericError);
    }
}

SyncJournalErrorBlacklistRecord createBlacklistEntry(
    const SyncJournalErrorBlacklistRecord &old, const SyncFileItem &item)
{
    SyncJournalErrorBlacklistRecord entry;
    entry.retryCount = old.retryCount < std::numeric_limits<int>::max() ? old.retryCount + 1 : old.retryCount;
    entry.errorString = item._errorString;
    entry.lastTryModtime = item._modtime;
    entry.lastTryEtag = item._etag;
    entry.lastTryTime = Utility::qDateTimeToTime_t(QDateTime::currentDateTimeUtc());
    entry.renameTarget = item._renameTarget;
    entry.file = item._file;
    entry.requestId = item._requestId;
    entry.errorCategory = item._httpErrorCode == 507
        ? SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage
        : SyncJournalErrorBlacklistRecord::Normal;

    const qint64 minimum = blacklistMinimumSeconds();
    const qint64 maximum = blacklistMaximumSeconds();
    // The stored duration comes from the disk: keep the product in range.
    qint64 duration = old.ignoreDuration > maximum ? maximum : old.ignoreDuration * blacklistGrowthFactor;

    if (item._httpErrorCode == 403) {
        qCWarning(lcPropagator) << "Probably firewall error: " << item._httpErrorCode
                                << ", blacklisting up to 1h only";
        duration = qMin(duration, forbiddenBlacklistMaximumSeconds);
    } else if (item._httpErrorCode == 413 || item._httpErrorCode == 415) {
        qCWarning(lcPropagator) << "Fatal Error condition" << item._httpErrorCode
                                << ", maximum blacklist ignore time!";
        duration = maximum;
    }

    duration = qBound(minimum, duration, maximum);

    // A soft error is counted but never ignored.
    if (item._status == SyncFileItem::SoftError)
        duration = 0;

    entry.ignoreDuration = duration;
    return entry;
}

void blacklistUpdate(SyncJournalDb *journal, SyncFileItem &item)
{
    if (!journal)
        return;
    const SyncJournalErrorBlacklistRecord oldEntry = journal->errorBlacklistEntry(item._file);

    const bool mayBlacklist = item._errorMayBeBlacklisted
        || ((item._status == SyncFileItem::NormalError || item._status == SyncFileItem::SoftError
                || item._status == SyncFileItem::DetailError)
            && item._httpErrorCode != 0);

    if (!mayBlacklist) {
        if (oldEntry.isValid())
            journal->wipeErrorBlacklistEntry(item._file);
        return;
    }

    const SyncJournalErrorBlacklistRecord newEntry = createBlacklistEntry(oldEntry, item);
    journal->setErrorBlacklistEntry(newEntry);

    if (item._hasBlacklistEntry && newEntry.ignoreDuration > 0) {
        item._status = SyncFileItem::BlacklistedError;
        qCInfo(lcPropagator) << "blacklisting " << item._file << " for " << newEntry.ignoreDuration
                             << ", retry count " << newEntry.retryCount;
        return;
    }

    // Some soft errors keep coming back; the second in a row is shown as a real error.
    if (item._status == SyncFileItem::SoftError && newEntry.retryCount > 1) {
        qCWarning(lcPropagator) << "escalating soft error on " << item._file << " to normal error, "
                                << item._httpErrorCode;
        item._status = SyncFileItem::NormalError;
    }
}

bool PropagateItemJob::metadataUpdateSucceeded(
    const Result<Vfs::ConvertToPlaceholderResult, QString> &result, const QString &file)
{
    if (!result) {
        done(propagator()->metadataFailureStatus(*_item),
            tr("Error updating metadata: %1").arg(result.error()), ErrorCategory::GenericError);
        return false;
    }
    if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
        done(SyncFileItem::SoftError, tr("The file %1 is currently in use").arg(file),
            ErrorCategory::GenericError);
        return false;
    }
    return true;
}

} // namespace HVC
