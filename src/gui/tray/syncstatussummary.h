// The tray window's sync status row: the current account's folders summed up as an icon, a
// status line, a progress value and a detail line.
#pragma once

#include "accountstate.h"
#include "folder.h"
#include "progressinfo.h"
#include "syncresult.h"

#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <optional>
#include <set>

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcSyncStatusModel)

// Watches one account (the current user's at the last load()); folders of other accounts never
// change it. Every property signals only a real change. Progress reports are applied at most
// once per progressIntervalMs, the latest one winning, so a busy run does not re-lay the row
// out per file. Main thread only.
class SyncStatusSummary : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double syncProgress READ syncProgress NOTIFY syncProgressChanged)
    Q_PROPERTY(QUrl syncIcon READ syncIcon NOTIFY syncIconChanged)
    Q_PROPERTY(bool syncing READ syncing NOTIFY syncingChanged)
    Q_PROPERTY(QString syncStatusString READ syncStatusString NOTIFY syncStatusStringChanged)
    Q_PROPERTY(
        QString syncStatusDetailString READ syncStatusDetailString NOTIFY syncStatusDetailStringChanged)
    Q_PROPERTY(qlonglong totalFiles READ totalFiles NOTIFY totalFilesChanged)
    Q_PROPERTY(bool needsSandboxReapproval READ needsSandboxReapproval NOTIFY needsSandboxReapprovalChanged)

public:
    static constexpr int progressIntervalMs = 100;

    explicit SyncStatusSummary(QObject *parent = nullptr);

    [[nodiscard]] double syncProgress() const { return _progress; }
    [[nodiscard]] QUrl syncIcon() const { return _syncIcon; }
    [[nodiscard]] bool syncing() const { return _isSyncing; }
    [[nodiscard]] QString syncStatusString() const { return _syncStatusString; }
    [[nodiscard]] QString syncStatusDetailString() const { return _syncStatusDetailString; }
    [[nodiscard]] qlonglong totalFiles() const { return _totalFiles; }
    [[nodiscard]] bool needsSandboxReapproval() const { return _needsSandboxReapproval; }

    [[nodiscard]] bool reloadNeeded(AccountState *accountState) const;
    [[nodiscard]] bool folderErrors() const { return !_foldersWithErrors.empty(); }
    [[nodiscard]] bool folderError(const Folder *folder) const;

public slots:
    // Re-binds to the current user's account and rebuilds the row; nothing without a user.
    void load();

signals:
    void syncProgressChanged();
    void syncIconChanged();
    void syncingChanged();
    void syncStatusStringChanged();
    void syncStatusDetailStringChanged();
    void totalFilesChanged();
    void needsSandboxReapprovalChanged();

private slots:
    void onFolderListChanged(const HVC::Folder::Map &folders);
    void onFolderSyncStateChanged(HVC::Folder *folder);
    void onFolderProgressInfo(const HVC::ProgressInfo &progress);
    void onIsConnectedChanged();

private:
    void setAccountState(const AccountStatePtr &accountState);
    void connectToFoldersProgress(const Folder::Map &folders);
    void initSyncState();
    // The aliases of the shown account's folders.
    [[nodiscard]] std::set<QString> accountFolderAliases() const;
    void setSyncStateForFolder(const Folder *folder);
    void setSyncState(SyncResult::Status status);
    void setSyncStateToConnectedState();
    // What the row shows of one progress report, copied out of the report.
    struct ProgressFigures
    {
        qint64 completedSize = 0;
        qint64 totalSize = 0;
        qint64 completedFiles = 0;
        qint64 currentFile = 0;
        qint64 totalFiles = 0;
        bool trustEta = false;
        quint64 etaMs = 0;
    };
    void applyProgress(const ProgressFigures &figures);
    void updateNeedsSandboxReapproval();
    void resetSyncing();

    void markFolderAsError(const Folder *folder);
    void markFolderAsSuccess(const Folder *folder);
    void clearFolderErrors() { _foldersWithErrors.clear(); }

    void setSyncProgress(double value);
    void setSyncIcon(const QUrl &value);
    void setSyncing(bool value);
    void setTotalFiles(qint64 value);
    void setSyncStatusString(const QString &value);
    void setSyncStatusDetailString(const QString &value);
    void setNeedsSandboxReapproval(bool value);

    AccountStatePtr _accountState;
    std::set<QString> _foldersWithErrors;
    // The account's folders the state was last worked out from.
    std::set<QString> _shownFolderAliases;
    QUrl _syncIcon;
    double _progress = 1.0;
    bool _isSyncing = false;
    qint64 _totalFiles = 0;
    QString _syncStatusString;
    QString _syncStatusDetailString;
    bool _needsSandboxReapproval = false;

    // The progress report held back while the last one is younger than progressIntervalMs.
    std::optional<ProgressFigures> _pendingProgress;
    QTimer _progressTimer;
};

} // namespace HVC
