// The tree of an account's remote folders with tri-state check boxes, from which the black list
// of selective sync and an estimate of the chosen bytes are taken.
#pragma once

#include "account.h"

#include <QHash>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <QTreeWidgetItem>
#include <QWidget>

#include <memory>

class ExcludedFiles;
class QLabel;
class QNetworkReply;
class QTreeWidget;

namespace HVC {

// An item that sorts by bytes in the size column.
class SelectiveSyncTreeViewItem : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem &other) const override;
};

// Lists one level per request, lazily as items expand; writes nothing itself. Black-list entries
// are relative to the folder path, without a leading "/" and with a trailing one; "/" alone is the
// whole folder. Holds its account for its whole life. Main thread only.
class SelectiveSyncWidget : public QWidget
{
    Q_OBJECT
public:
    explicit SelectiveSyncWidget(AccountPtr account, QWidget *parent = nullptr);
    ~SelectiveSyncWidget() override;

    // Points the tree at a remote folder (relative to the DAV root) and lists it again.
    void setFolderInfo(
        const QString &folderPath, const QString &rootName, const QStringList &oldBlackList = {});

    // The black list of the item's subtree, of the whole tree when null.
    [[nodiscard]] QStringList createBlackList(QTreeWidgetItem *root = nullptr) const;
    // The list given, or, after the first listing replaced "/", every listed sub-folder.
    [[nodiscard]] QStringList oldBlackList() const { return _oldBlackList; }
    // Bytes the checked folders hold; -1 when a partly chosen branch was never listed.
    [[nodiscard]] qint64 estimatedSize(QTreeWidgetItem *root = nullptr) const;

    [[nodiscard]] QSize sizeHint() const override;

    [[nodiscard]] QTreeWidget *folderTree() const { return _folderTree; }

private slots:
    void slotUpdateDirectories(QStringList list);
    void slotUpdateRootFolderFilesSize(const QStringList &subfolders);
    void slotItemExpanded(QTreeWidgetItem *item);
    void slotItemChanged(QTreeWidgetItem *item, int column);
    void slotLscolFinishedWithError(QNetworkReply *reply);
    void slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties);

private:
    void refreshFolders();
    void recursiveInsert(QTreeWidgetItem *parent, QStringList pathTrail, QString path, qint64 size);
    // The listed folder's path below the DAV URL's path, with a trailing "/".
    [[nodiscard]] QString listedBasePath() const;
    void showLoadingLabel(const QString &text);
    QHash<QString, QTreeWidgetItem *> &childIndex(QTreeWidgetItem *parent);
    // The platform's folder icon, looked up once.
    QIcon folderIcon();

    AccountPtr _account;
    QString _folderPath;
    QString _rootName;
    QStringList _oldBlackList;
    bool _inserting = false;
    QTreeWidget *_folderTree;
    QLabel *_loading;
    std::unique_ptr<ExcludedFiles> _excludedFiles;
    QStringList _encryptedPaths;
    qint64 _rootFilesSize = 0;
    // The sizes of the files the root listing reported so far.
    qint64 _listedFilesSize = 0;
    // Children by name, only while one listing is merged.
    QHash<QTreeWidgetItem *, QHash<QString, QTreeWidgetItem *>> _childIndex;
    QIcon _folderIcon;
    // Items made by the listing being merged, added to their parents at its end.
    QHash<QTreeWidgetItem *, QList<QTreeWidgetItem *>> _pendingChildren;
};

} // namespace HVC
