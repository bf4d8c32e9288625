// The item model behind an account page's folder list: one row per sync folder of the account,
// their remote sub-folders listed on demand with selective-sync check boxes, and the add row.
#pragma once

#include "accountstate.h"
#include "syncresult.h"

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QFileIconProvider>
#include <QMap>
#include <QPersistentModelIndex>
#include <QPointer>

#include <functional>

class QNetworkReply;

namespace HVC {

class AccountState;
class Folder;
class LsColJob;
class ProgressInfo;

// Owned by the account page (its Qt parent). Indexes point at their parent's record, so a
// child list is never grown in place: it is swapped in whole between insert notifications,
// and the folder list changes only inside a model reset. Main thread only.
class FolderStatusModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum RowKind {
        RootFolderRow = 0,
        SubFolderRow = 1,
        AddFolderRow = 2,
        FetchStatusRow = 3,
    };
    Q_ENUM(RowKind)

    // One folder row or sub-folder row. Paths are folder-relative and end with "/"; a folder
    // row's is "/". A record with a label has exactly that one child row and no _subs.
    struct SubFolderInfo
    {
        struct Progress
        {
            [[nodiscard]] bool isNull() const
            {
                return _itemString.isEmpty() && _overallString.isEmpty() && _warningCount == 0;
            }
            QString _itemString;
            QString _overallString;
            int _warningCount = 0;
            int _overallPercent = 0;
        };

        Folder *_folder = nullptr;
        QString _name;
        QString _path;
        // The server's (mangled) path of an encrypted sub-folder, to list its children.
        QString _mangledPath;
        QList<int> _pathIdx;
        QList<SubFolderInfo> _subs;
        qint64 _size = 0;
        bool _isExternal = false;
        bool _isEncrypted = false;
        bool _fetched = false;
        QPointer<LsColJob> _fetchingJob;
        bool _fetchFailed = false;
        QString _fetchErrorString;
        bool _showsFetchingLabel = false;
        bool _isUndecided = false;
        QByteArray _fileId;
        Qt::CheckState _checked = Qt::Checked;
        bool _cannotDecrypt = false;
        Progress _progress;

        [[nodiscard]] bool hasLabel() const { return _fetchFailed || _showsFetchingLabel; }
        // Forgets the children (and a running listing) with the model's remove notifications.
        void resetSubs(FolderStatusModel *model, const QModelIndex &index);
    };

    explicit FolderStatusModel(QObject *parent = nullptr);
    ~FolderStatusModel() override;

    [[nodiscard]] QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    [[nodiscard]] QModelIndex parent(const QModelIndex &child) const override;
    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] bool hasChildren(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    [[nodiscard]] bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    [[nodiscard]] RowKind classify(const QModelIndex &index) const;
    // The same for an index of any model, so that the delegate paints plain models too.
    [[nodiscard]] static RowKind classifyIndex(const QModelIndex &index);
    [[nodiscard]] SubFolderInfo *infoForIndex(const QModelIndex &index) const;
    // The listed row of a folder-relative path ("a/b", a trailing "/" ignored; "" the folder).
    [[nodiscard]] QModelIndex indexForPath(Folder *folder, const QString &path) const;
    [[nodiscard]] bool isAnyAncestorEncrypted(const QModelIndex &index) const;
    [[nodiscard]] bool isDirty() const { return _dirty; }
    [[nodiscard]] const QList<SubFolderInfo> &folders() const { return _folders; }
    [[nodiscard]] const AccountState *accountState() const { return _accountState; }

    // Builds the folder rows of the account (never null) and lists their first level.
    void setAccountState(const AccountState *accountState);
    void resetAndFetch(const QModelIndex &index);

    // The selective-sync black list the check boxes below root stand for.
    [[nodiscard]] QStringList createBlackList(
        const SubFolderInfo &root, const QStringList &oldBlackList) const;

signals:
    void dirtyChanged();
    void suggestExpand(const QModelIndex &index);

public slots:
    void slotUpdateFolderState(HVC::Folder *folder);
    void slotApplySelectiveSync();
    void resetFolders();
    void slotSyncAllPendingBigFolders();
    void slotSyncNoPendingBigFolders();
    void slotSetProgress(const HVC::ProgressInfo &progress);
    void e2eInitializationFinished(bool isNewMnemonicGenerated);

private slots:
    void slotUpdateDirectories(const QStringList &list);
    void slotGatherPermissions(const QString &href, const QMap<QString, QString> &properties);
    void slotGatherEncryptionStatus(const QString &href, const QMap<QString, QString> &properties);
    void slotLscolFinishedWithError(QNetworkReply *reply);
    void slotFolderSyncStateChange(HVC::Folder *folder);
    void slotFolderScheduleQueueChanged();
    void slotNewBigFolder();
    void slotShowFetchProgress();

private:
    [[nodiscard]] QVariant folderRowData(const SubFolderInfo &info, int role) const;
    [[nodiscard]] QVariant subFolderRowData(const QModelIndex &index, int role) const;
    [[nodiscard]] QIcon folderStatusIcon(const Folder *folder) const;
    [[nodiscard]] bool accountConnected() const;
    [[nodiscard]] int folderRow(const Folder *folder) const;
    [[nodiscard]] SubFolderInfo *recordOfJob(QObject *job, QModelIndex *index) const;
    void gatherProperty(const char *mapProperty, const QString &key, const QString &href,
        const QMap<QString, QString> &properties);
    void computeProgress(SubFolderInfo::Progress &progress, const ProgressInfo &info);
    void setFolderQueueText(SubFolderInfo &info, SyncResult::Status status, int position);
    void updateFolderRowState(int row, const std::function<int()> &queuePosition);
    void resetRows();

    QList<SubFolderInfo> _folders;
    // Weak: the settings window deletes its page later than the account goes.
    QPointer<AccountState> _accountState;
    bool _dirty = false;
    bool _hasShownEta = false;
    QMap<QPersistentModelIndex, QElapsedTimer> _pendingFetchTimers;
    QFileIconProvider _iconProvider;
};

} // namespace HVC
