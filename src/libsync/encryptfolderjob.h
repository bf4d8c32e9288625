// Turns one existing remote folder into an end-to-end-encrypted one: the server's flag, the
// journal's status and the folder's first metadata document.
#pragma once

#include "account.h"
#include "syncfileitem.h"
#include "tolvarysynclib.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

#include <memory>
#include <optional>

namespace HVC {

class EncryptedFolderMetadataHandler;
class FolderMetadata;
class HalvanePropagator;
class SyncJournalDb;

// Main thread only. Start it once; it emits finished exactly once and never deletes itself:
// its owner (parent) does. Nothing is rolled back: a flag set on the server stays set when a
// later step fails. propagator and item may be null (callers outside a sync run).
class TOLVARYSYNC_EXPORT EncryptFolderJob : public QObject
{
    Q_OBJECT
public:
    enum Status {
        Success = 0,
        Error = 1,
    };
    Q_ENUM(Status)

    // path: the folder as the server knows it; plainPath: its clear path relative to the sync
    // folder (may be empty, then path is used for the journal).
    EncryptFolderJob(const AccountPtr &account, SyncJournalDb *journal, const QString &path,
        const QString &plainPath, const QString &remoteSyncRootPath, const QByteArray &fileId,
        HalvanePropagator *propagator = nullptr, SyncFileItemPtr item = {}, QObject *parent = nullptr);
    ~EncryptFolderJob() override;

    void start();
    [[nodiscard]] QString errorString() const { return _errorString; }

signals:
    // status is a Status; encryptionStatus is NotEncrypted whenever status is Error.
    void finished(int status, HVC::EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus);

private slots:
    void slotSetEncryptionFlag();
    void slotEncryptionFlagSuccess(const QByteArray &folderId);
    void slotEncryptionFlagError(const QByteArray &folderId, int httpReturnCode, const QString &errorMessage);
    void slotUploadMetadataFinished(int statusCode, const QString &message);

private:
    [[nodiscard]] QString workingPath() const { return _plainPath.isEmpty() ? _path : _plainPath; }
    [[nodiscard]] QString relativePath() const;
    // The path of the top-level encrypted folder at or above this one; nothing on a journal error.
    [[nodiscard]] std::optional<QString> topLevelPath() const;
    void markJournalRecord();
    void uploadMetadata();
    void metadataSetupComplete(const QSharedPointer<FolderMetadata> &metadata);
    void fail(const QString &errorString);

    AccountPtr _account;
    QPointer<SyncJournalDb> _journal;
    QString _path;
    QString _plainPath;
    QString _remoteSyncRootPath;
    QByteArray _fileId;
    QString _errorString;
    QPointer<HalvanePropagator> _propagator;
    SyncFileItemPtr _item;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
    QSharedPointer<FolderMetadata> _metadata;
    bool _recordMarked = false;
};

} // namespace HVC
