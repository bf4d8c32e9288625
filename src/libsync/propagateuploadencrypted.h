// Prepares one upload into an encrypted folder: a random server name, the content encrypted
// into a private temporary file, and the parent folder's metadata with the item's entry stored
// under a lock that is kept for the content's upload.
#pragma once

#include "encryptedfoldermetadatahandler.h"
#include "syncfileitem.h"
#include "tolvarysynclib.h"
#include "uploadsource.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

namespace HVC {

class HalvanePropagator;

// Main thread only; the content is encrypted on a worker thread. Its owner (the upload or
// folder creation job) keeps it until its own end: after finalized it uploads under
// folderToken(), then calls unlockFolder() once and waits for folderUnlocked. A failure emits
// error() once, after releasing (and rolling back) any lock it took; errorString() says why.
// The ciphertext goes to a file of the helper's own making in temporaryFolder(), never named
// after anything from the server, and goes with the helper; nothing else there is touched.
class TOLVARYSYNC_EXPORT PropagateUploadEncrypted : public QObject
{
    Q_OBJECT
public:
    // remoteParentPath: the parent's server path relative to the remote sync folder.
    PropagateUploadEncrypted(HalvanePropagator *propagator, const QString &remoteParentPath,
        SyncFileItemPtr item, QObject *parent = nullptr);
    ~PropagateUploadEncrypted() override;

    // The parent folder's numeric file id as the journal knows it; saves a listing per upload.
    void setParentFolderId(const QByteArray &folderId) { _parentFolderId = folderId; }
    void start();
    // rollback: the content did not reach the server, so the entry stored for it is undone and
    // the content the server still holds stays readable.
    void unlockFolder(bool rollback = false);

    [[nodiscard]] bool isFolderLocked() const;
    [[nodiscard]] bool isUnlockRunning() const;
    [[nodiscard]] QByteArray folderToken() const;
    [[nodiscard]] QString errorString() const { return _errorString; }

    // The private folder of the ciphertexts waiting for upload (0700, per user).
    static QString temporaryFolder();

    // The local file encrypted, opened once as the file discovery saw (device and inode), and
    // the ciphertext the helper wrote, open for reading; null before finalized.
    [[nodiscard]] std::shared_ptr<UploadSource> plaintext() const { return _plaintext; }
    [[nodiscard]] std::shared_ptr<UploadSource> ciphertext() const { return _ciphertext; }

signals:
    // path: the encrypted file (a folder: "./" and its random name); filename: the item's server
    // path relative to the remote sync folder; size: of the encrypted file.
    void finalized(const QString &path, const QString &filename, qulonglong size);
    void error();
    void folderUnlocked(const QByteArray &folderId, int httpStatus);

private slots:
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);
    void slotUploadMetadataFinished(int statusCode, const QString &message);

private:
    void encryptionFinished(bool ok, const QByteArray &tag);
    // Stores the parent's metadata with the entry, marking a parent that had none encrypted first.
    void storeEntry();
    // Releases a lock this helper took, rolling back, then emits error().
    void fail(const QString &errorString);
    // A new empty file in temporaryFolder() under a random name, open for reading and writing:
    // its descriptor, or -1 with a logged reason. _ciphertext keeps a descriptor of it.
    int createTemporaryFile();
    // The MIME type of the open file by its name and first bytes.
    static QByteArray mimeTypeOf(int file, const QString &fileName);
    // Removes the file createTemporaryFile() made, if it is still that file.
    void removeTemporaryFile();

    HalvanePropagator *_propagator;
    QString _remoteParentPath;
    SyncFileItemPtr _item;
    QString _remoteParentAbsolutePath;
    QByteArray _parentFolderId;
    QString _completeFileName;
    QString _errorString;
    // The ciphertext's file and its identity (device, inode) when the helper created it.
    QString _temporaryFile;
    quint64 _temporaryDevice = 0;
    quint64 _temporaryInode = 0;
    std::shared_ptr<UploadSource> _plaintext;
    std::shared_ptr<UploadSource> _ciphertext;
    FolderMetadata::EncryptedFile _entry;
    bool _isDirectory = false;
    // The parent folder, found without a document, was marked encrypted before its first one.
    bool _folderMarked = false;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
};

} // namespace HVC
