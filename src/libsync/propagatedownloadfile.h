// The leaf job that brings one server file to the local disk: placeholders and dehydration,
// the temporary file and its resumption, the GET, the checksum validation and the move over the
// local file with conflict copies.
#pragma once

#include "checksums.h"
#include "conflictrecord.h"
#include "filesystem.h"
#include "nofollowfile.h"
#include "propagateitemjob.h"
#include "syncjournaldb.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>

#include <functional>
#include <memory>

class QNetworkReply;

namespace HVC {

class GETFileJob;
class PropagateDownloadEncrypted;

// The temporary name of a download of the root-relative path: in the target's folder, hidden by
// a leading dot, "." + name + ".~" + random hexadecimal digits. The name is cut to 242 bytes of
// its UTF-8 form at a code-point boundary, so the last segment stays below 255 bytes.
TOLVARYSYNC_EXPORT QString createDownloadTmpFileName(const QString &path);
// Whether a file name (no folder) has the form createDownloadTmpFileName gives.
TOLVARYSYNC_EXPORT bool isDownloadTemporaryName(const QString &name);
// Deletes the temporaries of downloads anywhere below folder (relative to the sync folder's root),
// which is about to leave the sync: partial downloads are no user's content.
TOLVARYSYNC_EXPORT void removeDownloadTemporariesBelow(const QString &root, const QString &folder);

// Started once by the scheduler; ends exactly once through done(). Lists itself in the
// propagator's active jobs while its request or a checksum computation runs. The temporary file
// outlives a failed job when it holds resumable bytes: the journal's download info names it
// for the next run. Never replaces a local file that changed since discovery, and keeps a
// differing local file as a conflict copy. Main thread only.
class TOLVARYSYNC_EXPORT PropagateDownloadFile : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateDownloadFile(HalvanePropagator *propagator, const SyncFileItemPtr &item);

    bool isLikelyFinishedQuickly() override;
    qint64 committedDiskSpace() const override;
    // A local folder of the item's name is removed (or kept as a conflict copy) first.
    void setDeleteExistingFolder(bool enabled) { _deleteExisting = enabled; }
    void done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category) override;

    // Runs between the resolution of the temporary file's folder and the open of the temporary
    // file in it: where tests swap a folder, as another program may. Null (the default) runs
    // nothing.
    static void setBeforeTemporaryFileHookForTesting(std::function<void()> hook);

public slots:
    void start() override;
    void abort(HVC::PropagatorJob::AbortType abortType) override;

private slots:
    void conflictChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum);
    void startDownload();
    void slotGetFinished();
    void transmissionChecksumValidated(const QByteArray &checksumType, const QByteArray &checksum);
    void contentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum);
    void localFileContentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum);
    void finalizeDownload();
    // The temporary file under its name opened (-1 when it is none): a plain file, the one the
    // body was written into.
    // The written temporary file opened for reading as openWrittenTemporaryFile opens it, its
    // size in *size; -1 when it was replaced or cannot be opened, with *folderError set when its
    // folder could not be reached.
    [[nodiscard]] int openTemporaryFileForReading(qint64 *size, QString *folderError) const;
    // Ends the job: the temporary file is not the one the body went into, or its folder (then
    // folderError says why) no longer leads to it.
    void temporaryFileReplaced(const QString &folderError = QString());
    [[nodiscard]] int openWrittenTemporaryFile(
        const FileSystem::FolderBelow &folder, const QByteArray &tmpName) const;
    void downloadFinished();
    // Records the item; the write bits of the file go through folder when the caller holds its
    // folder for the act it runs, or through held, the very file a shortcut took as already
    // right; the inode is the item's own when the caller read it from the file it holds open.
    void updateMetadata(bool isConflict, const FileSystem::FolderBelow *folder = nullptr,
        RecordInode recordInode = RecordInode::FromDisk, FileSystem::FileBelow *held = nullptr);
    void slotDownloadProgress(qint64 received, qint64 total);
    void slotChecksumFail(const QString &errMsg, const QByteArray &calculatedChecksumType,
        const QByteArray &calculatedChecksum, HVC::ValidateChecksumHeader::FailureReason reason);
    void processChecksumRecalculate(
        QNetworkReply *reply, const QByteArray &originalChecksumHeader, const QString &errorMessage);
    void checksumValidateFailedAbortDownload(const QString &errMsg);

private:
    // The finalisation with the file's folder as the caller resolved it for the act it runs,
    // or (not open) resolving it.
    void finalizeDownload(FileSystem::FolderBelow &folder);
    void downloadFinished(FileSystem::FolderBelow &folder);
    // The placeholder, dehydration and conflict branches, then the transfer.
    void startAfterIsEncryptedIsChecked();
    bool settleVirtualFile();
    void deleteExistingFolder();
    void makeParentFolderModifiable(const QString &fileName);
    void makeParentFolderModifiable(const FileSystem::FolderBelow &folder);
    void holdParentWritable(
        std::unique_ptr<FileSystem::FilePermissionsRestore> writable, const QByteArray &parent);
    void restoreParentFolderPermissions();
    // Removes the file or link at path below the sync folder's root.
    void removeBelowRoot(const QString &path);
    // Validates the received bytes against the header; failures go to slotChecksumFail.
    // With the written bytes' checksum when the job computed one, else by reading the file.
    void validateChecksum(const QByteArray &checksumHeader, const QByteArray &writtenType = QByteArray(),
        const QByteArray &writtenChecksum = QByteArray());
    void applyLocalWritePermission(const QByteArray &relative, bool tokenLockCountsAsOwn,
        const FileSystem::FolderBelow *folder = nullptr, FileSystem::FileBelow *held = nullptr);
    // Takes the local file whose bytes a shortcut read (device and inode as the read found them)
    // as already right: held open, it alone gets the item's time (withTime) and write bits and
    // the journal's record. False, with nothing changed, when another file stands at the name by
    // now: the shortcut is then not taken.
    bool settleLocalFileAsRight(bool withTime);
    // The path below the sync folder of a full local path; ".." (refused by every act below the
    // root) when it lies elsewhere.
    [[nodiscard]] QByteArray belowRoot(const QString &path) const;
    // The temporary file's size, -1 when it cannot be looked at.
    [[nodiscard]] qint64 temporaryFileSize() const;
    void removeTemporaryFile();
    void removeDownloadInfo();

    qint64 _resumeStart = 0;
    // The written body's digest in the account's preferred checksum type, where the job hashed
    // it so beside the type it was checked in; empty otherwise.
    QByteArray _writtenContentChecksum;
    qint64 _downloadProgress = 0;
    QPointer<GETFileJob> _job;
    // Never opened through a link: one planted under the temporary name would be appended to.
    NoFollowFile _tmpFile;
    // The resume row of the temporary file; pending while it is not written yet.
    SyncJournalDb::DownloadInfo _downloadInfo;
    bool _downloadInfoPending = false;
    // Set for a file of an encrypted folder: its key, and the decryption after the transfer.
    PropagateDownloadEncrypted *_downloadEncryptedHelper = nullptr;
    bool _deleteExisting = false;
    ConflictRecord _conflictRecord;
    QElapsedTimer _stopwatch;
    // The read-only folder of the file, writable while the job runs: held by its handle, so the
    // folder given back its mode is the one made writable.
    std::unique_ptr<FileSystem::FilePermissionsRestore> _parentWritable;
    QString _parentFolder;
    // The local file a shortcut read, to be found again before anything of it changes.
    quint64 _shortcutDevice = 0;
    quint64 _shortcutInode = 0;
};

} // namespace HVC
