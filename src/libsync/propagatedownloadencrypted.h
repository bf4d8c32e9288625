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

class QFile;

namespace HVC {

class HalvanePropagator;

// Main thread only; takes no lock. The download job owns it: start() ends in exactly one
// fileMetadataFound or failed; after the transfer the job calls decryptFile once.
class TOLVARYSYNC_EXPORT PropagateDownloadEncrypted : public QObject
{
    Q_OBJECT
public:
    PropagateDownloadEncrypted(HalvanePropagator *propagator, const QString &localParentPath,
        SyncFileItemPtr item, QObject *parent = nullptr);
    ~PropagateDownloadEncrypted() override;

    void start();
    // Decrypts the downloaded file into a hidden file beside the target and removes the
    // download; tmpFile then names the plaintext. A content that fails its tag check leaves
    // nothing readable behind: false, tmpFile unchanged.
    bool decryptFile(QFile &tmpFile);
    [[nodiscard]] QString errorString() const { return _errorString; }

signals:
    void fileMetadataFound();
    void failed();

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
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
};

} // namespace HVC
