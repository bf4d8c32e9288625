// Finds one encrypted file's key in its folder's metadata and decrypts its download beside the
// target.
#pragma once

#include "encryptedfoldermetadatahandler.h"
#include "syncfileitem.h"
#include "tolvarysynclib.h"

#include <QFileInfo>
#include <QObject>
#include <QString>

#include <memory>

namespace HVC {

class HalvanePropagator;

// Main thread only; takes no lock. The download job owns it: start() ends in exactly one
// fileMetadataFound or failed; after the transfer the job calls decryptFile once and waits for
// decrypted. The cipher runs on a worker.
class TOLVARYSYNC_EXPORT PropagateDownloadEncrypted : public QObject
{
    Q_OBJECT
public:
    PropagateDownloadEncrypted(HalvanePropagator *propagator, const QString &localParentPath,
        SyncFileItemPtr item, QObject *parent = nullptr);
    ~PropagateDownloadEncrypted() override;

    void start();
    // Decrypts the downloaded file into a new hidden file beside the target, both reached beneath
    // the sync folder's handle; decrypted follows. On success the download is removed and
    // plaintextFile() names the plaintext. A content that fails its tag check leaves nothing
    // readable behind and the download in place.
    void decryptFile(const QString &downloadedFile);
    [[nodiscard]] QString plaintextFile() const { return _plaintextFile; }
    // The device and inode of the plaintext file the decryption made; 0 before.
    [[nodiscard]] quint64 plaintextDevice() const { return _plaintextDevice; }
    [[nodiscard]] quint64 plaintextInode() const { return _plaintextInode; }
    [[nodiscard]] QString errorString() const { return _errorString; }

    struct Decryption;

signals:
    void fileMetadataFound();
    void failed();
    void decrypted(bool ok);

private slots:
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);

private:
    HalvanePropagator *_propagator;
    QString _localParentPath;
    SyncFileItemPtr _item;
    QFileInfo _info;
    FolderMetadata::EncryptedFile _encryptedInfo;
    QString _errorString;
    QString _remoteParentPath;
    QString _plaintextFile;
    quint64 _plaintextDevice = 0;
    quint64 _plaintextInode = 0;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
    // Shared with the worker while it runs.
    std::shared_ptr<Decryption> _decryption;
};

} // namespace HVC
