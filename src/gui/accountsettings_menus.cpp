// The account page's folder tree under the mouse: the folder and sub-folder menus, row clicks,
// and the links of the big-folder notice.
#include "accountsettings.h"

#include "account.h"
#include "accountsettingsform.h"
#include "accountstate.h"
#include "configfile.h"
#include "folder.h"
#include "folderman.h"
#include "folderstatusdelegate.h"
#include "folderstatusview.h"
#include "guiutility.h"
#include "theme.h"
#include "utility.h"

#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMenu>
#include <QToolTip>

namespace HVC {

// Turns mouse actions in the folder tree into actions on the row under the mouse. The model
// classifies the row first: a folder row gets a menu built from its paused, connected and
// virtual-file state, a sub-folder row a smaller one built from its own record. A left click in a
// folder row is told apart by rectangle, and its options button leads to the same menu as a right
// click. Links written by refreshSelectiveSyncStatus arrive in slotLinkActivated, which opens the
// tree down to the named path and selects it.
Q_DECLARE_LOGGING_CATEGORY(lcAccountSettings)
Q_DECLARE_LOGGING_CATEGORY(lcFolderStatus)

namespace {

    // Used to disable actions that need a real directory. An empty path and a symbolic link whose
    // target is gone both count as not existing.
    bool existsOnDisk(const QString &path)
    {
        return !path.isEmpty() && QFileInfo::exists(path);
    }

} // namespace

// Expects pos in viewport coordinates, as indexAt and mapToGlobal below do. Empty space and rows
// that are neither folder nor sub-folder, such as the row for adding a folder, get no menu.
void AccountSettings::slotCustomContextMenuRequested(const QPoint &pos)
{
    auto *folderList = _ui->_folderList;
    const QModelIndex index = folderList->indexAt(pos);
    if (!index.isValid())
        return;
    const auto kind = _model->classify(index);
    if (kind == FolderStatusModel::SubFolderRow) {
        slotSubfolderContextMenuRequested(index, pos);
        return;
    }
    if (kind != FolderStatusModel::RootFolderRow)
        return;

    // The actions reach slots that work on the current row, for instance
    // slotSetCurrentFolderAvailability, so the row under the mouse has to become current before
    // the menu opens.
    folderList->setCurrentIndex(index);
    const QString alias = _model->data(index, FolderStatusDelegate::AliasTextRole).toString();
    const bool folderPaused = _model->data(index, FolderStatusDelegate::PausedStateRole).toBool();
    const bool folderConnected = _model->data(index, FolderStatusDelegate::ConnectedStateRole).toBool();
    Folder *folder = FolderMan::instance()->folder(alias);
    // The row's alias may not resolve to a folder; the menu needs one for its path and
    // virtual-file state, so none is shown then.
    if (!folder)
        return;

    // Allocated on the heap because popup() at the end returns while the menu is still open;
    // WA_DeleteOnClose frees it afterwards.
    auto *menu = new QMenu(folderList);
    menu->setObjectName(QStringLiteral("folderMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);

    connect(menu->addAction(tr("Open folder")), &QAction::triggered, this,
        &AccountSettings::slotOpenCurrentFolder);
    connect(menu->addAction(tr("Edit Ignored Files")), &QAction::triggered, this,
        &AccountSettings::slotEditCurrentIgnoredFiles);
    auto *createAction = menu->addAction(tr("Create new folder"));
    connect(createAction, &QAction::triggered, this, &AccountSettings::slotOpenMakeFolderDialog);
    createAction->setEnabled(existsOnDisk(folder->path()));

    // The action just expands rows through doExpand, so it is left out when this row is already
    // open.
    if (!folderList->isExpanded(index) && folder->supportsSelectiveSync()) {
        auto *action = menu->addAction(tr("Choose what to sync"));
        action->setEnabled(folderConnected);
        connect(action, &QAction::triggered, this, &AccountSettings::doExpand);
    }
    // A paused folder has no entry for forcing a sync. For one that is not paused the entry stays
    // visible while disconnected, but disabled.
    if (!folderPaused) {
        auto *action = menu->addAction(folder->isSyncRunning() ? tr("Restart sync") : tr("Force sync now"));
        action->setEnabled(folderConnected);
        connect(action, &QAction::triggered, this, &AccountSettings::slotForceSyncCurrentFolder);
    }
    connect(menu->addAction(folderPaused ? tr("Resume sync") : tr("Pause sync")), &QAction::triggered, this,
        &AccountSettings::slotEnableCurrentFolder);
    connect(menu->addAction(tr("Remove folder sync connection")), &QAction::triggered, this,
        &AccountSettings::slotRemoveCurrentFolder);

    const auto *theme = Theme::instance();
    if (folder->virtualFilesEnabled()) {
        auto *availability = menu->addMenu(tr("Availability"));
        auto *local = availability->addAction(Utility::vfsPinActionText());
        // Where the theme enforces virtual files, neither keeping the whole folder local nor
        // switching virtual files off can be chosen. Freeing up space stays possible.
        local->setEnabled(!theme->enforceVirtualFilesSyncFolder());
        connect(local, &QAction::triggered, this,
            [this] { slotSetCurrentFolderAvailability(PinState::AlwaysLocal); });
        auto *online = availability->addAction(Utility::vfsFreeSpaceActionText());
        connect(online, &QAction::triggered, this,
            [this] { slotSetCurrentFolderAvailability(PinState::OnlineOnly); });

        auto *disable = menu->addAction(tr("Disable virtual file support …"));
        disable->setEnabled(!theme->enforceVirtualFilesSyncFolder());
        connect(disable, &QAction::triggered, this, &AccountSettings::slotDisableVfsCurrentFolder);
    }

    const auto mode = bestAvailableVfsMode();
    // Offered if the theme allows and shows the option, a mode other than Off exists, the folder
    // does not use virtual files yet and the mode is available at its path. Modes other than
    // WindowsCfApi also need the experimental options to be switched on in the configuration, and
    // their entry is marked as experimental.
    if (!theme->disableVirtualFilesSyncFolder() && theme->showVirtualFilesOption() && mode != Vfs::Off
        && !folder->virtualFilesEnabled() && Vfs::checkAvailability(folder->path(), mode)
        && (mode == Vfs::WindowsCfApi || ConfigFile().showExperimentalOptions())) {
        const QString suffix = mode == Vfs::WindowsCfApi ? QString() : tr("(experimental)");
        auto *enable = menu->addAction(tr("Enable virtual file support %1 …").arg(suffix));
        // A folder that is the root of a Windows drive partition still shows the entry, but it
        // cannot be chosen.
        enable->setEnabled(!Utility::isPathWindowsDrivePartitionRoot(folder->path()));
        connect(enable, &QAction::triggered, this, &AccountSettings::slotEnableVfsCurrentFolder);
    }

    menu->popup(folderList->viewport()->mapToGlobal(pos));
}

// Unlike the folder menu, this one lives on the stack and runs in exec(), which returns after the
// menu has closed. It opens at the cursor, so pos is not needed.
void AccountSettings::slotSubfolderContextMenuRequested(const QModelIndex &index, const QPoint &pos)
{
    Q_UNUSED(pos);
    QMenu menu;
    menu.setObjectName(QStringLiteral("subFolderMenu"));
    const QString localPath = _model->data(index, FolderStatusDelegate::LocalPathTextRole).toString();

    auto *open = menu.addAction(tr("Open folder"));
    connect(open, &QAction::triggered, this, &AccountSettings::slotOpenCurrentLocalSubFolder);
    open->setEnabled(existsOnDisk(localPath));

    auto *info = _model->infoForIndex(index);
    const auto account = _accountState->account();
    if (info && account->capabilities().clientSideEncryptionAvailable()) {
        // True for direct children of a folder row: the parent exists and has no parent itself.
        // With a folder row at the top, "Photos" below it passes, while "Photos/2024" has a valid
        // grandparent and does not.
        const bool firstLevel = index.parent().isValid() && !index.parent().parent().isValid();
        // Encryption is offered for a first-level sub-folder that is not encrypted itself, has no
        // encrypted ancestor and is not external storage.
        if (!info->_isEncrypted && !_model->isAnyAncestorEncrypted(index) && !info->_isExternal
            && firstLevel) {
            auto *encrypt = menu.addAction(tr("Encrypt"));
            // The rows may be rebuilt while the menu is open: the record is looked up when chosen.
            const QPersistentModelIndex row(index);
            connect(encrypt, &QAction::triggered, this, [this, row] {
                if (auto *chosen = _model->infoForIndex(row))
                    slotMarkSubfolderEncrypted(chosen);
            });
        }
    }

    connect(menu.addAction(tr("Edit Ignored Files")), &QAction::triggered, this,
        &AccountSettings::slotEditCurrentLocalIgnoredFiles);
    auto *create = menu.addAction(tr("Create new folder"));
    connect(create, &QAction::triggered, this, &AccountSettings::slotOpenMakeFolderDialog);
    create->setEnabled(existsOnDisk(localPath));

    if (info && info->_folder && info->_folder->virtualFilesEnabled()) {
        auto *availability = menu.addMenu(tr("Availability"));
        QString remotePath = info->_path;
        // The model's path carries a trailing "/", which the journal lookup and the pin state do
        // without: "Photos/" becomes "Photos".
        remotePath.chop(1);
        SyncJournalFileRecord record;
        if (!info->_folder->journalDb().getFileRecordByE2eMangledName(remotePath, &record)) {
            qCWarning(lcFolderStatus)
                << "Could not get file record by E2E Mangled Name from local DB" << remotePath;
        }
        // The tree may know an encrypted sub-folder by its mangled name, while the record holds
        // the path to pin. Without a valid record, or with an empty path in it, remotePath is used
        // as it is; that also covers the failed lookup logged above.
        const QString path = record.isValid() && !record.path().isEmpty() ? record.path() : remotePath;
        // The folder pointer and path are copied out, so the lambdas do not depend on the model's
        // record, which may be rebuilt while the menu is open.
        Folder *folder = info->_folder;
        connect(availability->addAction(Utility::vfsPinActionText()), &QAction::triggered, this,
            [this, folder, path] { slotSetSubFolderAvailability(folder, path, PinState::AlwaysLocal); });
        connect(availability->addAction(Utility::vfsFreeSpaceActionText()), &QAction::triggered, this,
            [this, folder, path] { slotSetSubFolderAvailability(folder, path, PinState::OnlineOnly); });
    }

    menu.exec(QCursor::pos());
}

// The order of the checks matters: the row for adding a folder comes first, as it would otherwise
// be dropped by the test for folder rows below.
void AccountSettings::slotFolderListClicked(const QModelIndex &index)
{
    auto *folderList = _ui->_folderList;
    if (index.model() && index.data(FolderStatusDelegate::AddFolderRowRole).toBool()) {
        const QPoint pos = folderList->viewport()->mapFromGlobal(QCursor::pos());
        QStyleOptionViewItem option;
        option.initFrom(folderList);
        const QRect rect = folderList->visualRect(index);
        const QSize size = folderList->itemDelegateForIndex(index)->sizeHint(option, index);
        // The button covers just the size hint at the start of the row, mirrored for right-to-left
        // layouts. In a row 400 wide starting at 0 with a hint 120 wide, it spans 0 to 119 from
        // left to right and 280 to 399 from right to left. Clicks beside it do nothing.
        const QRect buttonRect = QStyle::visualRect(option.direction, rect, QRect(rect.topLeft(), size));
        if (!buttonRect.contains(pos))
            return;
        // A disabled row answers the click with its tooltip text instead of starting to add a
        // folder.
        if (_model->flags(index) & Qt::ItemIsEnabled) {
            slotAddFolder();
        } else {
            QToolTip::showText(QCursor::pos(), _model->data(index, Qt::ToolTipRole).toString(), this);
        }
        return;
    }
    if (_model->classify(index) != FolderStatusModel::RootFolderRow)
        return;

    const QPoint pos = folderList->viewport()->mapFromGlobal(QCursor::pos());
    const QRect rect = folderList->visualRect(index);
    if (FolderStatusDelegate::optionsButtonRect(rect, layoutDirection()).contains(pos)) {
        // pos is already in viewport coordinates, so the menu finds this same row again with
        // indexAt.
        slotCustomContextMenuRequested(pos);
        return;
    }
    if (FolderStatusDelegate::errorsListRect(rect).contains(pos)) {
        const QString alias = _model->data(index, FolderStatusDelegate::AliasTextRole).toString();
        Folder *folder = FolderMan::instance()->folder(alias);
        // A folder that needs its sandbox bookmark renewed gets that repair from a click on its
        // errors; otherwise, also when the alias no longer resolves, the issues list is requested.
        if (folder && folder->needsSandboxBookmark())
            slotFixSandboxBookmark(folder);
        else
            emit showIssuesList(_accountState);
        return;
    }
    // The rest of the row toggles it, but just while connected. This matches
    // slotAccountStateChanged, which collapses the rows and forbids expanding in other states.
    if (_accountState && _accountState->state() == AccountState::Connected)
        folderList->setExpanded(index, !folderList->isExpanded(index));
}

// Takes links of the form "path?folder=alias". "Photos?folder=2" splits into "Photos" and "2"; a
// link without the separator yields a single part and is ignored.
void AccountSettings::slotLinkActivated(const QString &link)
{
    const auto parts = link.split(QStringLiteral("?folder="));
    if (parts.size() < 2)
        return;
    QString path = parts.at(0);
    const QString alias = parts.at(1);
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    Folder *folder = FolderMan::instance()->folder(alias);
    auto *folderList = _ui->_folderList;

    // An empty path stands for the folder's own row. It is expanded before the sub-folder is
    // looked up below.
    const QModelIndex folderIndex = _model->indexForPath(folder, QString());
    if (folderIndex.isValid() && !folderList->isExpanded(folderIndex))
        folderList->expand(folderIndex);

    const QModelIndex index = _model->indexForPath(folder, path);
    if (!index.isValid()) {
        qCWarning(lcAccountSettings) << "Unable to find a valid index for " << path;
        return;
    }
    // Walks from the parent up to the folder row, since the target stays hidden as long as one of
    // its ancestors is collapsed.
    for (QModelIndex ancestor = index.parent(); ancestor.isValid(); ancestor = ancestor.parent()) {
        if (!folderList->isExpanded(ancestor))
            folderList->expand(ancestor);
    }
    // Set before setCurrentIndex, which would move the current row without selecting it if the
    // view's mode allowed no selection.
    folderList->setSelectionMode(QAbstractItemView::SingleSelection);
    folderList->setCurrentIndex(index);
    folderList->scrollTo(index);
}

// Opens the top-level rows of all folders, not just the current one. Besides the menu,
// slotAccountStateChanged calls it when the account is connected and the model has unapplied
// changes.
void AccountSettings::doExpand()
{
    for (int row = 0; row < _model->rowCount(); ++row) {
        const QModelIndex index = _model->index(row, 0);
        if (!_ui->_folderList->isExpanded(index))
            _ui->_folderList->setExpanded(index, true);
    }
}

} // namespace HVC
