// Rewrites one encrypted folder's metadata during a sync run: file-drop entries moved into its
// files, folders it lost listed again, the document written again in the newest version the
// server speaks, or completed after a run cut off between a store and what it described.
#pragma once

#include "encryptedfoldermetadatahandler.h"
#include "propagatorjob.h"

#include <QString>

#include <memory>

namespace HVC {

class FolderMetadata;

// A job of the folder's own directory job; nothing after it starts until it has finished. Emits
// finished once with Success or FatalError; after any upload the folder is listed again by the
// next run, which it asks for.
class TOLVARYSYNC_EXPORT UpdateE2eeFolderMetadataJob : public PropagatorJob
{
    Q_OBJECT
public:
    // path: relative to the sync folder's remote path.
    UpdateE2eeFolderMetadataJob(
        HalvanePropagator *propagator, const SyncFileItemPtr &item, const QString &path);
    ~UpdateE2eeFolderMetadataJob() override;

    // The document is stored under the folder's lock without the entries whose server name the
    // folder lacks, and made when the folder has none; a failure is soft, as another device's
    // step under way may hold the lock.
    void setCompletesDocument(bool completes) { _completesDocument = completes; }

    bool scheduleSelfOrChild() override;
    [[nodiscard]] JobParallelism parallelism() const override { return WaitForFinished; }

signals:
    void fileDropMetadataParsedAndAdjusted(const HVC::FolderMetadata *metadata);

private slots:
    void start();
    void slotFetchMetadataJobFinished(int httpReturnCode, const QString &message);
    void slotUpdateMetadataFinished(int httpReturnCode, const QString &message);
    void unlockFolder(HVC::EncryptedFolderMetadataHandler::UnlockFolderWithResult result);

private:
    [[nodiscard]] bool readTopLevelRecord(SyncJournalFileRecord *record) const;
    // Adds the item's folders to list that no entry names yet; whether any was added.
    bool listFoldersAgain(FolderMetadata &metadata) const;
    void finish(SyncFileItem::Status status);
    // Marks the folder encrypted on the server, then stores its document.
    void setEncryptionFlagThenUpload();
    void uploadMetadata();

    SyncFileItemPtr _item;
    QString _encryptedRemotePath;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
    bool _completesDocument = false;
};

} // namespace HVC
