// Carries out one confirmed edit-locally request: finds the sync folder that holds the file,
// brings the local copy up to date with a single-item sync, locks the file when the server offers
// locking, and opens it in the desktop's application for it.
#pragma once

#include "accountstate.h"
#include "syncfileitem.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>

class QNetworkReply;

namespace HVC {

class Folder;

// Created without parent by the edit-locally manager, which calls startSetup once and releases
// the job on its first final signal: error (after the user was told) or finished (after the
// open request). Every wait on something outside the job (the parent's listing, an interrupted
// sync, the file's item, the lock outcome) is bounded; a bound that runs out, or a sync that ends
// without the file's item, fails the job. Main thread only; the desktop's opener is called on the
// main thread too.
class EditLocallyJob : public QObject
{
    Q_OBJECT
public:
    EditLocallyJob(const AccountStatePtr &accountState, const QString &relPath, QObject *parent = nullptr);
    ~EditLocallyJob() override;

    // How long each wait may last (two minutes unless changed). For every job made afterwards.
    static void setWaitBound(std::chrono::milliseconds bound);
    [[nodiscard]] static std::chrono::milliseconds waitBound();

    // The first folder of the registry, in alias order, of the account userId that holds relPath
    // (relative to the account's root) and does not exclude it by selective sync; null when none.
    [[nodiscard]] static Folder *findFolderForFile(const QString &relPath, const QString &userId);
    [[nodiscard]] static QString prefixSlashToPath(const QString &path);
    // Whole minutes from now until lockTime + lockTimeout (seconds since the epoch), 0 when past.
    [[nodiscard]] static int fileLockTimeRemainingMinutes(qint64 lockTime, qint64 lockTimeout);

public slots:
    void startSetup();
    void startEditLocally();

signals:
    void error(const QString &message, const QString &informativeText);
    void finished();
    void callShowError(const QString &message, const QString &informativeText);

private slots:
    void findAfolderAndConstructPaths();
    void fetchRemoteFileParentInfo();
    void slotDirectoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    void slotLsColJobFinishedWithError(QNetworkReply *reply);
    void proceedWithSetup();
    void startSyncBeforeOpening();
    void slotItemDiscovered(const HVC::SyncFileItemPtr &item);
    void slotItemCompleted(const HVC::SyncFileItemPtr &item);
    void processLocalItem();
    void lockFile(const QString &etag);
    void fileAlreadyLocked();
    void fileLockSuccess(const HVC::SyncFileItemPtr &item);
    void fileLockError(const QString &errorMessage);
    void fileLockProcedureComplete(
        const QString &notificationTitle, const QString &notificationMessage, bool success);
    void disconnectFolderSignals();
    void openFile();
    void showError(const QString &message, const QString &informativeText);

private:
    // The path relative to the folder's remote root of a path relative to the account's root;
    // empty when the folder does not hold it.
    [[nodiscard]] static QString relativePathInFolder(const Folder *folder, const QString &relPath);
    [[nodiscard]] QString getRelativePathToRemoteRootForFile() const;
    [[nodiscard]] QString getRelativePathParent() const;
    [[nodiscard]] bool isFileParentItemValid() const;
    bool checkIfFileParentSyncIsNeeded();
    bool eraseBlacklistRecordForItem();
    // False when the folder is gone.
    bool setSingleItemDiscovery();

    // Arms the bound of one wait; `what` names it in the log.
    void startWait(const char *what, const QString &informativeText);
    void stopWait();
    // Fails the job when the folder's run ends before the file's item came.
    void watchForSyncEndWithoutItem();

    bool _restartSyncAfterOpening = false;
    AccountStatePtr _accountState;
    QString _relPath;
    QString _relativePathToRemoteRoot;
    QString _relativePathParent;
    SyncFileItemPtr _fileParentItem;
    QString _fileName;
    QString _localFilePath;
    QPointer<Folder> _folderForFile;
    QMetaObject::Connection _syncFinishedConnection;
    QList<QMetaObject::Connection> _lockConnections;
    QMetaObject::Connection _runEndConnection;
    QTimer _waitTimer;
    QString _waitFailureText;
    // The open was requested; nothing but its own outcome follows.
    bool _ended = false;
    bool _failed = false;
};

} // namespace HVC
