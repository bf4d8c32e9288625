// Resolves a case clash (two server names that differ only in case) by renaming the server entry
// to a name the user chooses, then drops the clash record and the extra local copy.
#pragma once

#include "accountfwd.h"
#include "conflictrecord.h"
#include "tolvarysynclib.h"

#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QNetworkReply;

namespace HVC {

TOLVARYSYNC_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcCaseClashConflictSolver)

    class SyncJournalDb;

// One per clash, living as long as its dialog; main thread only. Each call of
// checkIfAllowedToRename or solveConflict starts a fresh chain of requests. The server entry is
// moved only to a name the server confirmed free (404), and never over an entry that appeared
// meanwhile ("Overwrite: F"); journal and local files change only after a successful MOVE.
class TOLVARYSYNC_EXPORT CaseClashConflictSolver : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool allowedToRename READ allowedToRename NOTIFY allowedToRenameChanged)
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorStringChanged)

public:
    // targetFilePath and conflictFilePath are local paths below localPath (which ends in "/");
    // remotePath is the folder's server path ("/" for the account's root). The journal is not
    // owned and must outlive the solver.
    CaseClashConflictSolver(const QString &targetFilePath, const QString &conflictFilePath,
        const QString &remotePath, const QString &localPath, AccountPtr account, SyncJournalDb *journal,
        QObject *parent = nullptr);

    [[nodiscard]] bool allowedToRename() const { return _allowedToRename; }
    [[nodiscard]] QString errorString() const { return _errorString; }

signals:
    void allowedToRenameChanged();
    void errorStringChanged();
    // The rename succeeded and the clean-up is finished.
    void done();
    // The rename could not be done.
    void failed();

public slots:
    // newFilename: relative to the sync folder.
    void solveConflict(const QString &newFilename);
    void checkIfAllowedToRename();

private slots:
    void onRemoteDestinationFileAlreadyExists();
    void onRemoteDestinationFileDoesNotExist();
    void onPropfindPermissionSuccess(const QVariantMap &values);
    void onPropfindPermissionError(QNetworkReply *reply);
    void onRemoteSourceFileAlreadyExists(const QVariantMap &values);
    void onRemoteSourceFileDoesNotExist();
    void onMoveJobFinished();

private:
    // The MOVE's outcome once known: the clean-up after a rename that stood, else its error.
    void onMoveDone();
    void onMoveFailed(int httpStatus);
    [[nodiscard]] QString remoteTargetFilePath() const;
    [[nodiscard]] QString remoteNewFilename() const;
    void onCheckIfAllowedToRenameComplete(const QVariantMap &values, QNetworkReply *reply = nullptr);
    void processLeadingOrTrailingSpacesError(const QString &fileName);
    void refuse(const QString &errorString);
    void setErrorString(const QString &errorString);
    // Removes the extra copy when it is still what the download wrote; an edited one is kept
    // under the new name, for the next run to sync as a new file.
    void settleExtraCopy(const ConflictRecord &record);

    AccountPtr _account;
    QString _targetFilePath;
    QString _conflictFilePath;
    QString _newFilename;
    QString _remotePath;
    QString _localPath;
    QString _errorString;
    SyncJournalDb *_journal;
    bool _allowedToRename = false;
    // ETag and size of the server file being renamed, as the last check found them.
    QByteArray _sourceEtag;
    qint64 _sourceSize = -1;
    QByteArray _sourceFileId;
    // The best checksum the server listed for the source, as a header; empty when none.
    QByteArray _sourceChecksum;
};

} // namespace HVC
