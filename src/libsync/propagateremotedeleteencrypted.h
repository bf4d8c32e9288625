// The delete of one item inside an encrypted folder: its entry leaves the folder's metadata
// under the folder's lock, then the item goes under its random name.
#pragma once

#include "basepropagateremotedeleteencrypted.h"

namespace HVC {

// See the base for ownership and threads. A failed lock or store deletes nothing; a failed
// DELETE unlocks with a rollback, so the server's metadata names the item again.
class TOLVARYSYNC_EXPORT PropagateRemoteDeleteEncrypted : public BasePropagateRemoteDeleteEncrypted
{
    Q_OBJECT
public:
    using BasePropagateRemoteDeleteEncrypted::BasePropagateRemoteDeleteEncrypted;

    void start() override;

protected slots:
    void slotFolderUnLockFinished(const QByteArray &folderId, int statusCode) override;
    void slotFetchMetadataJobFinished(int statusCode, const QString &message) override;
    void slotUpdateMetadataJobFinished(int statusCode, const QString &message) override;
};

} // namespace HVC
