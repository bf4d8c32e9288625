// Changes who can read a top-level encrypted folder: the user is added to or removed from its
// metadata under one lock, and every folder nested below is re-encrypted under that lock.
#pragma once

#include "account.h"
#include "clientsideencryption.h"
#include "encryptedfoldermetadatahandler.h"
#include "syncfileitem.h"
#include "tolvarysynclib.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QSslCertificate>

#include <memory>

namespace HVC {

class SyncJournalDb;

// Main thread only. Connect finished, then start() once: finished(code, message) arrives exactly
// once (200 for success, else the code of the step that failed), possibly from within start().
// A failure after the lock was taken unlocks with a rollback, so the server keeps the previous
// documents of the whole tree and no nested one is left under a key nothing stores. The job
// deletes itself (deferred) after its unlock; a ReEncrypt sub-job is deleted by its parent.
// start(true) leaves the folder locked after finished(200): the caller then holds the lock through
// the job and gives it back with unlockFolder() or release(). A job destroyed while it holds a
// lock it took sends the unlock itself, so the folder never stays locked on the server.
class TOLVARYSYNC_EXPORT UpdateE2eeFolderUsersMetadataJob : public QObject
{
    Q_OBJECT
public:
    enum Operation {
        Invalid = -1,
        Add = 0,
        Remove = 1,
        // Sub-jobs: upload again under the top-level folder's keys and token.
        ReEncrypt = 2,
    };
    Q_ENUM(Operation)

    UpdateE2eeFolderUsersMetadataJob(const AccountPtr &account, SyncJournalDb *journalDb,
        const QString &syncFolderRemotePath, Operation operation, const QString &fullRemotePath = {},
        const QString &folderUserId = {}, const QString &folderUserDisplayName = {},
        const QSslCertificate &certificate = QSslCertificate{}, QObject *parent = nullptr);
    ~UpdateE2eeFolderUsersMetadataJob() override;

    [[nodiscard]] QString path() const { return _path; }
    [[nodiscard]] QByteArray folderToken() const;
    [[nodiscard]] EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus() const;

public slots:
    void start(bool keepLock = false);
    void setFolderToken(const QByteArray &folderToken) { _folderToken = folderToken; }
    void setMetadataKeyForEncryption(const QByteArray &key) { _metadataKeyForEncryption = key; }
    void setMetadataKeyForDecryption(const QByteArray &key) { _metadataKeyForDecryption = key; }
    void setKeyChecksums(const QSet<QByteArray> &keyChecksums) { _keyChecksums = keyChecksums; }
    // The top-level folder's members as read (user id to certificate PEM): one of them signed
    // each nested folder's document.
    void setMemberCertificates(const QHash<QString, QByteArray> &certificates)
    {
        _memberCertificates = certificates;
    }
    // Items of nested folders, keyed by their server path relative to the sync folder; each one
    // takes the status its folder's re-encryption wrote, once the whole tree is stored.
    void setSubJobSyncItems(const QHash<QString, SyncFileItemPtr> &items) { _subJobSyncItems = items; }
    // A change stored while no caller hears of it (the job cut or released, the process killed)
    // is told by the next sync run that reads the folder (E2eeMemberChangeReports). On by
    // default; off for a caller whose next run does the change again anyway.
    void setReportsUnheardOutcome(bool reports) { _reportsUnheardOutcome = reports; }
    // Gives back the lock a start(true) run kept; folderUnlocked() follows, then the job goes.
    void unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result =
                          EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
    // The caller is done with the job and hears nothing more from it. The job becomes its own
    // owner: a run under way stops at its next step, undoing what it stored, a kept lock is given
    // back, and the job deletes itself once nothing is left on the server.
    void release();

signals:
    void certificateReady();
    void finished(int code, const QString &message = {});
    void folderUnlocked();

private slots:
    void slotStartE2eeMetadataJobs();
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);
    void slotUpdateMetadataFinished(int code, const QString &message = {});
    void slotSubJobFinished(int code, const QString &message = {});
    void slotFolderUnlocked(const QByteArray &folderId, int httpStatus);
    void slotCertificateFetchedFromKeychain(const QString &userId, const QSslCertificate &certificate);
    void slotCertificatesFetchedFromServer(
        const QStringList &userIds, const QHash<QString, HVC::BrevoraSslCertificate> &results);

private:
    [[nodiscard]] QString relativePath() const;
    [[nodiscard]] QString errorText() const;
    // What stands after a change that was stored but whose folder could not be unlocked.
    [[nodiscard]] QString standingChangeText() const;
    void startUpdate();
    void scheduleSubJobs();
    void startNextSubJob();
    // A failure under the lock: what was stored goes, and the caller hears code and message.
    void failUnderLock(int code, const QString &message);
    // The nested items take the statuses their folders were written with.
    void applyReEncryptedStatuses();
    // Whether the lock this job took (not one handed down) is still held and not being given back.
    [[nodiscard]] bool holdsOwnLock() const;
    // The caller heard how the change ended: the next run has nothing to tell of it.
    void outcomeHeard();

    AccountPtr _account;
    QPointer<SyncJournalDb> _journalDb;
    QString _syncFolderRemotePath;
    Operation _operation = Invalid;
    QString _path;
    QString _folderUserId;
    QString _folderUserDisplayName;
    QSslCertificate _folderUserCertificate;
    QByteArray _folderToken;
    QByteArray _metadataKeyForEncryption;
    QByteArray _metadataKeyForDecryption;
    QSet<QByteArray> _keyChecksums;
    QHash<QString, QByteArray> _memberCertificates;
    QList<UpdateE2eeFolderUsersMetadataJob *> _subJobs;
    QHash<QString, SyncFileItemPtr> _subJobSyncItems;
    QList<QPair<SyncFileItemPtr, EncryptionStatusEnums::ItemEncryptionStatus>> _reEncryptedItems;
    QMutex _subJobSyncItemsMutex;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
    bool _keepLock = false;
    // Set by a failure under the lock: finished carries it after the unlock.
    int _failureCode = 0;
    QString _failureMessage;
    bool _started = false;
    bool _reported = false;
    bool _unlockRequested = false;
    bool _unlockRetried = false;
    bool _released = false;
    bool _reportsUnheardOutcome = true;
    // The change was stored and noted in the journal for the next run to tell.
    bool _outcomeNoted = false;
};

} // namespace HVC
