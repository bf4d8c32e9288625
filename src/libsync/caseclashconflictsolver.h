// Resolves a case clash (two server names that differ only in case) by renaming the server entry
// to a name the user chooses, then drops the clash record and the extra local copy; inside an
// encrypted folder by renaming the copy here.
#pragma once

#include "accountfwd.h"
#include "conflictrecord.h"
#include "tolvarysynclib.h"

#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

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
    // Where the server keeps the item at a folder-relative path; none where the server may not
    // learn its name (inside an encrypted folder without a record).
    using ServerPathOf = std::function<std::optional<QString>(const QString &relativePath)>;

    // targetFilePath and conflictFilePath are local paths below localPath (which ends in "/");
    // serverPathOf names a folder-relative path to the server. Where it gives no path for the
    // file or its new name, nothing is asked of the server: the permissions the journal recorded
    // decide and the copy is renamed here, for the next run to take up. The journal is not owned
    // and must outlive the solver.
    CaseClashConflictSolver(const QString &targetFilePath, const QString &conflictFilePath,
        ServerPathOf serverPathOf, const QString &localPath, AccountPtr account, SyncJournalDb *journal,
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
    void onRemoteSourceFileDoesNotExist(QNetworkReply *reply);
    void onMoveJobFinished();

private:
    // The MOVE's outcome once known: the clean-up after a rename that stood, else its error.
    void onMoveDone();
    void onMoveFailed(int httpStatus);
    // Empty where the server has no path for the item.
    [[nodiscard]] QString remoteTargetFilePath() const;
    [[nodiscard]] QString remoteNewFilename() const;
    [[nodiscard]] QString targetRelativePath() const { return _targetFilePath.mid(_localPath.size()); }
    void checkIfAllowedToRenameByTheJournal();
    void renameLocally();
    void fail(const QString &errorString);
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
    ServerPathOf _serverPathOf;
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
