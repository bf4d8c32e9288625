// The metadata migration of an encrypted tree.
#include "updatemigratede2eemetadatajob.h"

#include "account.h"
#include "clientsideencryption.h"
#include "halvanepropagator.h"
#include "updatee2eefolderusersmetadatajob.h"
#include "utility.h"

#include <QLoggingCategory>

namespace HVC {

Q_LOGGING_CATEGORY(
    lcUpdateMigratedE2eeMetadataJob, "brevora.sync.propagator.updatemigratede2eemetadatajob", QtInfoMsg)

UpdateMigratedE2eeMetadataJob::UpdateMigratedE2eeMetadataJob(HalvanePropagator *propagator,
    const SyncFileItemPtr &item, const QString &fullRemotePath, const QString &remoteSyncRootPath)
    : PropagateItemJob(propagator, item)
    , _fullRemotePath(fullRemotePath)
    , _remoteSyncRootPath(Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(remoteSyncRootPath)))
{
}

bool UpdateMigratedE2eeMetadataJob::scheduleSelfOrChild()
{
    if (_state == Finished)
        return false;
    if (_state == NotYetStarted) {
        _state = Running;
        start();
    }
    return true;
}

void UpdateMigratedE2eeMetadataJob::addSubJobItem(const QString &key, const SyncFileItemPtr &item)
{
    _subJobItems.insert(key, item);
}

void UpdateMigratedE2eeMetadataJob::start()
{
    const auto account = propagator()->account();
    auto *usersJob = new UpdateE2eeFolderUsersMetadataJob(account, propagator()->_journalDb,
        _remoteSyncRootPath, UpdateE2eeFolderUsersMetadataJob::Add, _fullRemotePath, account->davUser(),
        account->displayName(), account->e2e()->getCertificate());
    usersJob->setParent(this);
    // A migration cut before its end is done again by the next run.
    usersJob->setReportsUnheardOutcome(false);
    usersJob->setSubJobSyncItems(_subJobItems);
    _subJobItems.clear();
    // Connected first: the users job may report from within start().
    connect(usersJob, &UpdateE2eeFolderUsersMetadataJob::finished, this,
        [this, usersJob](int code, const QString &message) {
            if (_state == Finished)
                return;
            if (code != 200) {
                qCWarning(lcUpdateMigratedE2eeMetadataJob)
                    << "Migrating the metadata of" << _fullRemotePath << "failed" << code << message;
                _item->_errorString = message;
                finish(SyncFileItem::NormalError);
                return;
            }
            _item->_e2eEncryptionStatus = usersJob->encryptionStatus();
            _item->_e2eEncryptionStatusRemote = usersJob->encryptionStatus();
            const auto written = propagator()->updateMetadata(*_item, Vfs::DatabaseMetadata);
            if (!written)
                qCWarning(lcUpdateMigratedE2eeMetadataJob)
                    << "Could not write the migrated folder" << _item->_file << written.error();
            finish(SyncFileItem::Success);
        });
    usersJob->start(false);
}

void UpdateMigratedE2eeMetadataJob::finish(SyncFileItem::Status status)
{
    _state = Finished;
    emit finished(status);
}

} // namespace HVC
