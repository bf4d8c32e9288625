// The delete of one item inside an encrypted folder: under the folder's lock the item goes
// under its random name, then its entry leaves the folder's metadata.
#pragma once

#include "basepropagateremotedeleteencrypted.h"

namespace HVC {

// See the base for ownership and threads. A failed lock deletes nothing, and a failed DELETE
// stores nothing. Cut off between the two, the document lists an entry the server no longer
// holds, which a later run's discovery finds and has dropped; the other order would leave a
// body no document names, which no device can read nor tell from one still wanted.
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

protected:
    void remoteItemDeleted() override;

private:
    bool _entryRemoved = false;
};

} // namespace HVC
