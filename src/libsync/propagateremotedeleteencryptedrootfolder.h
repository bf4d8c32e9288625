// The delete of a top-level encrypted folder, from the inside out: its metadata emptied under
// its lock, its direct children deleted by their random names, the unlock, the encryption flag
// cleared, then the folder itself.
#pragma once

#include "basepropagateremotedeleteencrypted.h"
#include "syncjournalfilerecord.h"

#include <QMap>
#include <QStringList>

namespace HVC {

// See the base for ownership and threads. A child's journal row goes only once the server
// answered its DELETE with 204 or 404; one failed child fails the folder, which then keeps its
// flag, its metadata (rolled back) and its row. At most the propagator's number of parallel
// transfers of child DELETEs are in flight.
class TOLVARYSYNC_EXPORT PropagateRemoteDeleteEncryptedRootFolder : public BasePropagateRemoteDeleteEncrypted
{
    Q_OBJECT
public:
    using BasePropagateRemoteDeleteEncrypted::BasePropagateRemoteDeleteEncrypted;

    void start() override;

protected slots:
    void slotFolderUnLockFinished(const QByteArray &folderId, int statusCode) override;
    void slotFetchMetadataJobFinished(int statusCode, const QString &message) override;
    void slotUpdateMetadataJobFinished(int statusCode, const QString &message) override;

private slots:
    void slotDeleteNestedRemoteItemFinished();

private:
    void deleteNestedRemoteItems();
    void deleteNestedRemoteItem(const QString &path);
    void nestedItemsDone();
    void decryptAndRemoteDelete();

    // Direct children by their server path below the sync root.
    QMap<QString, SyncJournalFileRecord> _nestedItems;
    QStringList _pendingNestedItems;
    int _nestedInFlight = 0;
    bool _nestedItemFailed = false;
};

} // namespace HVC
