// The folder list's records, index scheme, roles, check boxes and the folder rows of an account.
#include "folderstatusmodel.h"

#include "account.h"
#include "accountstate.h"
#include "clientsideencryption.h"
#include "folder.h"
#include "folderman.h"
#include "folderstatusdelegate.h"
#include "literaltext.h"
#include "theme.h"
#include "utility.h"

#include <QLoggingCategory>

#include <algorithm>

namespace HVC {

Q_LOGGING_CATEGORY(lcFolderStatus, "brevora.gui.folder.model", QtInfoMsg)

using Role = FolderStatusDelegate::RowDataRole;

FolderStatusModel::FolderStatusModel(QObject *parent)
    : QAbstractItemModel(parent)
{
}

FolderStatusModel::~FolderStatusModel() = default;

bool FolderStatusModel::accountConnected() const
{
    return _accountState && _accountState->isConnected();
}

int FolderStatusModel::folderRow(const Folder *folder) const
{
    for (int row = 0; row < _folders.size(); ++row) {
        if (_folders.at(row)._folder == folder)
            return row;
    }
    return -1;
}

// An index carries the record of its parent row in its internal pointer, not its own; top-level
// rows carry null. The kind therefore follows from the parent's record: if that has a label, its
// child is the fetch row, otherwise a sub-folder. With 3 folders, top-level rows 0 to 2 are
// folders and row 3 is the add row.
FolderStatusModel::RowKind FolderStatusModel::classify(const QModelIndex &index) const
{
    if (const auto *parentInfo = static_cast<const SubFolderInfo *>(index.internalPointer()))
        return parentInfo->hasLabel() ? FetchStatusRow : SubFolderRow;
    return index.row() < _folders.size() ? RootFolderRow : AddFolderRow;
}

// Serves callers that hold just an index, such as the delegate. In an index of another model, such
// as a proxy, the internal pointer means something else and must not be read, so the add row's
// role is asked instead; rows below the top level count as sub-folders there.
FolderStatusModel::RowKind FolderStatusModel::classifyIndex(const QModelIndex &index)
{
    if (const auto *model = qobject_cast<const FolderStatusModel *>(index.model()))
        return model->classify(index);
    if (!index.parent().isValid()) {
        return index.data(Role::AddFolderRowRole).toBool() ? AddFolderRow : RootFolderRow;
    }
    return SubFolderRow;
}

// Turns an index into its own record by looking up its row in the parent's list. The add row and
// the fetch row have no record and give null, as do invalid and foreign indexes, so callers have
// to check. The pointer leads into a list's storage and may dangle once that list changes.
FolderStatusModel::SubFolderInfo *FolderStatusModel::infoForIndex(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this)
        return nullptr;
    if (auto *parentInfo = static_cast<SubFolderInfo *>(index.internalPointer())) {
        if (parentInfo->hasLabel() || index.row() >= parentInfo->_subs.size())
            return nullptr;
        return &parentInfo->_subs[index.row()];
    }
    if (index.row() >= _folders.size())
        return nullptr;
    return const_cast<SubFolderInfo *>(&_folders.at(index.row()));
}

// The parent index itself carries the grandparent's record, so the parent's own record is looked
// up there by row and stored in the new index. Without a grandparent the parent is a folder row,
// and its record comes from _folders.
QModelIndex FolderStatusModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column != 0)
        return {};
    if (!parent.isValid())
        return createIndex(row, column, nullptr);
    auto *grandParent = static_cast<SubFolderInfo *>(parent.internalPointer());
    SubFolderInfo *parentInfo = nullptr;
    if (!grandParent) {
        if (parent.row() >= _folders.size())
            return {};
        parentInfo = const_cast<SubFolderInfo *>(&_folders.at(parent.row()));
    } else {
        if (grandParent->hasLabel() || parent.row() >= grandParent->_subs.size())
            return {};
        parentInfo = &grandParent->_subs[parent.row()];
    }
    // A record with a label has exactly one child, row 0, whatever its sub-folder list holds.
    if (parentInfo->hasLabel() ? row > 0 : row >= parentInfo->_subs.size())
        return {};
    return createIndex(row, column, parentInfo);
}

// Relies on _pathIdx, the parent record's chain of rows from the top. For {2, 0, 3} the parent is
// row 3 below sub-folder 0 of folder 2: the loop walks from folder 2 to its sub 0, stops before
// the last entry, and that record goes into the index as the parent's own parent. A chain of one
// entry is a folder row, which carries null. A wrong chain would make the view climb to the wrong
// row.
QModelIndex FolderStatusModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    const auto *parentInfo = static_cast<const SubFolderInfo *>(child.internalPointer());
    if (!parentInfo)
        return {};
    const auto &pathIdx = parentInfo->_pathIdx;
    if (pathIdx.isEmpty() || pathIdx.at(0) >= _folders.size()) {
        qCCritical(lcFolderStatus) << "pathIdx.at(0) < _folders.count()";
        return {};
    }
    if (pathIdx.size() == 1)
        return createIndex(pathIdx.at(0), 0, nullptr);
    const SubFolderInfo *info = &_folders.at(pathIdx.at(0));
    for (int i = 1; i < pathIdx.size() - 1; ++i) {
        if (pathIdx.at(i) >= info->_subs.size()) {
            qCCritical(lcFolderStatus) << "pathIdx.at(i) < info->_subs.count()";
            return {};
        }
        info = &info->_subs.at(pathIdx.at(i));
    }
    return createIndex(pathIdx.last(), 0, const_cast<SubFolderInfo *>(info));
}

int FolderStatusModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid()) {
        // The extra row is the add row. It is left out only when the theme allows a single folder
        // and one exists already. classify() relies on it being the last row.
        if (Theme::instance()->singleSyncFolder() && !_folders.isEmpty())
            return int(_folders.size());
        return int(_folders.size()) + 1;
    }
    const auto *info = infoForIndex(parent);
    if (!info)
        return 0;
    if (info->hasLabel())
        return 1;
    return int(info->_subs.size());
}

int FolderStatusModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool FolderStatusModel::hasChildren(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return true;
    const auto *info = infoForIndex(parent);
    if (!info)
        return false;
    // Contents not fetched yet are reported as present, so that the view offers to expand the row.
    if (!info->_fetched)
        return true;
    return info->hasLabel() || !info->_subs.isEmpty();
}

// The first cause found wins: a missing connection hides a pause, and a pause hides the last
// result.
QIcon FolderStatusModel::folderStatusIcon(const Folder *folder) const
{
    const auto *theme = Theme::instance();
    if (!accountConnected())
        return theme->folderStateIcon(SyncResult::SetupError);
    if (folder->syncPaused())
        return theme->folderStateIcon(SyncResult::Paused);
    const auto result = folder->syncResult();
    const auto status = result.status();
    switch (status) {
    case SyncResult::Undefined:
    case SyncResult::SyncPrepare:
        return theme->folderStateIcon(SyncResult::SyncRunning);
    case SyncResult::Success:
    case SyncResult::Problem:
        // The conflict count decides here, not the status: a Problem without conflicts looks like
        // success, and a Success with conflicts looks like a problem.
        if (result.numNewConflictItems() + result.numOldConflictItems() > 0)
            return theme->folderStateIcon(SyncResult::Problem);
        return theme->folderStateIcon(SyncResult::Success);
    default:
        return theme->folderStateIcon(status);
    }
}

QVariant FolderStatusModel::folderRowData(const SubFolderInfo &info, int role) const
{
    Folder *folder = info._folder;
    if (!folder)
        return {};
    const auto &progress = info._progress;
    switch (role) {
    case Qt::ToolTipRole: {
        // Both name folders and files of the server or the disk.
        if (!progress.isNull())
            return literalText(progress._overallString);
        const QString status = accountConnected()
            ? Theme::instance()->statusHeaderText(folder->syncResult().status())
            : tr("Signed out");
        return literalText(status + QLatin1Char('\n') + folder->path());
    }
    case Role::AliasTextRole:
        return folder->alias();
    case Role::TitleTextRole:
        return folder->shortGuiRemotePathOrAppName();
    case Role::LocalPathTextRole:
        return folder->shortGuiLocalPath();
    case Role::RemotePathTextRole:
        return folder->remotePath();
    case Role::ConflictTextsRole: {
        const auto result = folder->syncResult();
        if (result.numNewConflictItems() + result.numOldConflictItems() > 0)
            return QStringList{tr("There are unresolved conflicts. Click for details.")};
        return QStringList();
    }
    case Role::ErrorTextsRole: {
        auto errors = folder->syncResult().errorStrings();
        // A supported folder adds nothing. An error text may span several lines and is split, so
        // that each line becomes an entry of its own, which the delegate wraps separately.
        if (const auto unsupported = FolderMan::instance()->unsupportedConfiguration(folder->path());
            !unsupported) {
            errors += unsupported.error().split(QLatin1Char('\n'));
        }
        if (folder->needsSandboxBookmark()) {
            errors.prepend(
                tr("Due to recent security improvements, the client no longer has access to the "
                   "folder. Your approval is required one time to restore access. Please select the "
                   "synchronization folder root."));
        }
        return errors;
    }
    case Role::InfoTextsRole:
        if (folder->virtualFilesEnabled() && folder->vfs().mode() != Vfs::WindowsCfApi)
            return QStringList{tr("Virtual file support is enabled.")};
        return QStringList();
    case Role::PausedStateRole:
        return folder->syncPaused();
    case Role::StateIconRole:
        return folderStatusIcon(folder);
    case Role::ConnectedStateRole:
        return accountConnected();
    case Role::ProgressPercentRole:
        return progress._overallPercent;
    case Role::ProgressOverallTextRole:
        return progress._overallString;
    case Role::ProgressItemTextRole:
        return progress._itemString;
    case Role::SyncModeTextRole:
        return folder->virtualFilesEnabled() ? tr("Synchronizing virtual files in local folder")
                                             : tr("Synchronizing files in local folder");
    case Role::SandboxAccessRole:
        return folder->needsSandboxBookmark();
    default:
        return {};
    }
}

QVariant FolderStatusModel::subFolderRowData(const QModelIndex &index, int role) const
{
    const auto *parentInfo = static_cast<const SubFolderInfo *>(index.internalPointer());
    const auto *info = infoForIndex(index);
    if (!info)
        return {};
    // Only a folder that is checked, fully or in part, is marked as broken; an unchecked one that
    // can't be decrypted shows no warning.
    const bool brokenLock = info->_cannotDecrypt && info->_checked != Qt::Unchecked;
    // A negative size gives the bare name, whereas 0 is shown as a size. Both values go into a
    // single arg() call, so a %2 inside a folder's name isn't replaced by the size.
    const auto nameWithSize = [info] {
        if (info->_size < 0)
            return info->_name;
        return tr("%1 (%2)").arg(info->_name, Utility::octetsToString(info->_size));
    };
    switch (role) {
    case Qt::DisplayRole: {
        QString text = nameWithSize();
        if (brokenLock && !parentInfo->_isEncrypted)
            text += QStringLiteral(" - ") + tr("Could not decrypt!");
        return text;
    }
    case Qt::DecorationRole:
        if (brokenLock)
            return QIcon(QStringLiteral(":/client/theme/lock-broken.svg"));
        if (info->_isEncrypted)
            return QIcon(QStringLiteral(":/client/theme/lock-https.svg"));
        // Reached only for a folder that isn't encrypted itself. If it has content while some
        // folder above it is encrypted, it gets the broken lock too; with a size of 0 or below it
        // keeps the plain icon.
        if (info->_size > 0 && isAnyAncestorEncrypted(index))
            return QIcon(QStringLiteral(":/client/theme/lock-broken.svg"));
        return _iconProvider.icon(info->_isExternal ? QFileIconProvider::Network : QFileIconProvider::Folder);
    case Qt::ToolTipRole:
        return literalText(nameWithSize());
    case Qt::ForegroundRole:
        if (info->_isUndecided || brokenLock)
            return QColor(Qt::red);
        return {};
    case Qt::CheckStateRole:
        // The invalid value returned otherwise leaves the row without a check box.
        if (info->_folder && info->_folder->supportsSelectiveSync())
            return int(info->_checked);
        return {};
    case Qt::UserRole + 1:
        return info->_fileId;
    case Role::LocalPathTextRole:
        if (!info->_folder)
            return {};
        return QString(info->_folder->path() + info->_path);
    default:
        return {};
    }
}

QVariant FolderStatusModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || role == Qt::EditRole)
        return {};
    switch (classify(index)) {
    case AddFolderRow:
        if (role == Qt::ToolTipRole) {
            return accountConnected() ? tr("Click this button to add a folder to synchronize.")
                                      : tr("You need to be connected to add a folder");
        }
        if (role == Role::AddFolderRowRole)
            return true;
        return {};
    case FetchStatusRow: {
        if (role != Qt::DisplayRole)
            return {};
        const auto *parentInfo = static_cast<const SubFolderInfo *>(index.internalPointer());
        if (parentInfo->_fetchFailed) {
            return QString(tr("Error while loading the list of folders from the server.") + QLatin1Char('\n')
                + parentInfo->_fetchErrorString);
        }
        return tr("Fetching folder list from server …");
    }
    case SubFolderRow:
        return subFolderRowData(index, role);
    case RootFolderRow:
        if (index.row() >= _folders.size())
            return {};
        return folderRowData(_folders.at(index.row()), role);
    }
    return {};
}

Qt::ItemFlags FolderStatusModel::flags(const QModelIndex &index) const
{
    if (!_accountState || !index.isValid())
        return Qt::NoItemFlags;
    switch (classify(index)) {
    case RootFolderRow:
        return Qt::ItemIsEnabled;
    case AddFolderRow:
        return accountConnected() ? Qt::ItemNeverHasChildren | Qt::ItemIsEnabled : Qt::ItemNeverHasChildren;
    case FetchStatusRow:
        return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    case SubFolderRow: {
        const auto *info = infoForIndex(index);
        if (!info || !info->_folder || !info->_folder->supportsSelectiveSync())
            return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
        const auto account = _accountState->account();
        // Without Qt::ItemIsEnabled the check box is shown but the user can't toggle it, which
        // applies to encrypted folders while the account offers no client-side encryption.
        if (info->_isEncrypted && !account->capabilities().clientSideEncryptionAvailable())
            return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
        return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    }
    }
    return Qt::NoItemFlags;
}

// Sets one check box and carries the change through the tree by calling itself upwards and
// downwards. The new state is stored before any of these calls: a child that looks at this record
// then finds it settled and doesn't call back, so the recursion ends. A folder row has no parent
// record, which ends the way up.
bool FolderStatusModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::CheckStateRole)
        return QAbstractItemModel::setData(index, value, role);
    auto *info = infoForIndex(index);
    if (!info)
        return false;
    const auto state = static_cast<Qt::CheckState>(value.toInt());
    if (state != Qt::Unchecked && state != Qt::PartiallyChecked && state != Qt::Checked)
        return false;

    if (state != info->_checked) {
        info->_checked = state;
        const QModelIndex parentIndex = index.parent();
        const auto *parentInfo = infoForIndex(parentIndex);
        const int childCount = int(info->_subs.size());
        if (state == Qt::Unchecked) {
            // Going up, a full check is only weakened to partial. The parent isn't unchecked along
            // with its last child: if its two children are unchecked one after the other, it ends
            // up PartiallyChecked.
            if (parentInfo && parentInfo->_checked == Qt::Checked)
                setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
            for (int row = 0; row < childCount; ++row) {
                if (info->_subs.at(row)._checked != Qt::Unchecked)
                    setData(this->index(row, 0, index), Qt::Unchecked, Qt::CheckStateRole);
            }
        } else if (state == Qt::PartiallyChecked) {
            if (parentInfo && parentInfo->_checked != Qt::PartiallyChecked)
                setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
        } else {
            if (parentInfo && parentInfo->_checked != Qt::Checked) {
                // The parent becomes Checked once the last missing sibling is. With two of three
                // children checked, checking the third checks the parent; checking the first of
                // three only lifts an unchecked parent to partial.
                const bool allChecked = std::all_of(parentInfo->_subs.cbegin(), parentInfo->_subs.cend(),
                    [](const SubFolderInfo &sibling) { return sibling._checked == Qt::Checked; });
                if (allChecked)
                    setData(parentIndex, Qt::Checked, Qt::CheckStateRole);
                else if (parentInfo->_checked == Qt::Unchecked)
                    setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
            }
            for (int row = 0; row < childCount; ++row) {
                if (info->_subs.at(row)._checked != Qt::Checked)
                    setData(this->index(row, 0, index), Qt::Checked, Qt::CheckStateRole);
            }
        }
    }
    // Reached even when the box already had this state, so any accepted call marks the model
    // dirty. The recursive calls come through here too, so dirtyChanged may fire many times for
    // one click.
    _dirty = true;
    emit dirtyChanged();
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

// Resolves the path by recursion: "a/b" first finds "a", then looks for "b" among its sub-folders.
// A trailing slash is ignored, so "a/b/" gives the same row, and an empty path gives the folder
// row. Names must match exactly. Only records already in the model are searched, so a path below a
// folder that isn't fetched gives an invalid index.
QModelIndex FolderStatusModel::indexForPath(Folder *folder, const QString &path) const
{
    if (!folder)
        return {};
    const int slash = int(path.lastIndexOf(QLatin1Char('/')));
    if (slash == -1) {
        const int row = folderRow(folder);
        if (row < 0)
            return {};
        const QModelIndex folderIndex = index(row, 0);
        if (path.isEmpty())
            return folderIndex;
        const auto &subs = _folders.at(row)._subs;
        for (int sub = 0; sub < subs.size(); ++sub) {
            if (subs.at(sub)._name == path)
                return index(sub, 0, folderIndex);
        }
        return {};
    }
    const QModelIndex parentIndex = indexForPath(folder, path.left(slash));
    if (!parentIndex.isValid() || slash == path.size() - 1)
        return parentIndex;
    const auto *parentInfo = infoForIndex(parentIndex);
    if (!parentInfo)
        return {};
    const QString name = path.mid(slash + 1);
    for (int sub = 0; sub < parentInfo->_subs.size(); ++sub) {
        if (parentInfo->_subs.at(sub)._name == name)
            return index(sub, 0, parentIndex);
    }
    return {};
}

bool FolderStatusModel::isAnyAncestorEncrypted(const QModelIndex &index) const
{
    for (QModelIndex ancestor = index.parent(); ancestor.isValid(); ancestor = ancestor.parent()) {
        if (const auto *info = infoForIndex(ancestor); info && info->_isEncrypted)
            return true;
    }
    return false;
}

// Rebuilds the whole model for one account. The records are cleared, filled, sorted and numbered
// between beginResetModel() and endResetModel(), because indexes hold raw pointers to records and
// none may be used across this. Fetching starts after the reset, when new indexes can be made.
void FolderStatusModel::setAccountState(const AccountState *accountState)
{
    Q_ASSERT(accountState);
    // A unique connection: the rows are rebuilt often, and each extra connection would list
    // every folder once more at the end of the set-up.
    if (auto *e2e = accountState->account()->e2e()) {
        connect(e2e, &ClientSideEncryption::initializationFinished, this,
            &FolderStatusModel::e2eInitializationFinished, Qt::UniqueConnection);
    }

    beginResetModel();
    _dirty = false;
    _folders.clear();
    // Only read through; the guard needs a mutable object.
    _accountState = const_cast<AccountState *>(accountState);

    auto *folderMan = FolderMan::instance();
    connect(folderMan, &FolderMan::folderSyncStateChange, this, &FolderStatusModel::slotFolderSyncStateChange,
        Qt::UniqueConnection);
    connect(folderMan, &FolderMan::scheduleQueueChanged, this,
        &FolderStatusModel::slotFolderScheduleQueueChanged, Qt::UniqueConnection);

    for (Folder *folder : folderMan->map()) {
        if (folder->accountState() != accountState)
            continue;
        SubFolderInfo info;
        info._name = folder->alias();
        info._path = QStringLiteral("/");
        info._folder = folder;
        info._checked = Qt::PartiallyChecked;
        _folders.append(info);
        connect(
            folder, &Folder::progressInfo, this, &FolderStatusModel::slotSetProgress, Qt::UniqueConnection);
        connect(folder, &Folder::newBigFolderDiscovered, this, &FolderStatusModel::slotNewBigFolder,
            Qt::UniqueConnection);
    }
    std::sort(_folders.begin(), _folders.end(), [](const SubFolderInfo &a, const SubFolderInfo &b) {
        return a._folder->shortGuiRemotePathOrAppName().compare(
                   b._folder->shortGuiRemotePathOrAppName(), Qt::CaseInsensitive)
            < 0;
    });
    // Row numbers are given only after the sort. Set earlier, they would name the old places and
    // parent() would lead to the wrong folder.
    for (int row = 0; row < _folders.size(); ++row)
        _folders[row]._pathIdx = {row};

    endResetModel();
    emit dirtyChanged();

    for (int row = 0; row < _folders.size(); ++row) {
        const QModelIndex folderIndex = index(row, 0);
        if (canFetchMore(folderIndex))
            fetchMore(folderIndex);
    }
}

// Passes the current account in again, which drops pending check marks, since the records are
// rebuilt and _dirty is cleared. Without an account it does nothing.
void FolderStatusModel::resetRows()
{
    if (_accountState)
        setAccountState(_accountState);
}

void FolderStatusModel::resetFolders()
{
    resetRows();
}

void FolderStatusModel::slotUpdateFolderState(Folder *folder)
{
    if (!folder)
        return;
    for (int row = 0; row < _folders.size(); ++row) {
        if (_folders.at(row)._folder == folder) {
            const QModelIndex folderIndex = index(row, 0);
            emit dataChanged(folderIndex, folderIndex);
        }
    }
}

// The argument is ignored, so the sub-folders are reset and fetched again whatever the outcome
// was. The reset has to come before the fetch, or the new list would meet the old one.
void FolderStatusModel::e2eInitializationFinished(bool)
{
    for (int row = 0; row < _folders.size(); ++row) {
        const QModelIndex folderIndex = index(row, 0);
        _folders[row].resetSubs(this, folderIndex);
        fetchMore(folderIndex);
    }
}

} // namespace HVC
