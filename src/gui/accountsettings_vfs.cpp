// Virtual files switched on and off for a folder from the account page, and the availability of
// a folder or sub-folder. A running sync is terminated first and the switch made once it ended.
#include "accountsettings.h"
#include "plaintextmessagebox.h"

#include "accountsettingsform.h"
#include "asserts.h"
#include "filesystembase.h"
#include "folder.h"
#include "folderman.h"
#include "folderstatusview.h"
#include "wizard/halvanewizard.h"

#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>

#include <memory>

namespace HVC {

// Switches virtual files for the selected folder and sets pin states. Both menu slots ask the user
// first and then meet in switchVirtualFiles, which calls enableVfs or disableVfs, at once or after
// syncFinished. Those two change the folder's mode, root pin state and black list together, clear
// the pending flag and schedule a sync with full local discovery that carries the change out. As
// questions and syncs end later, the folder is held in a QPointer and tested again before use.
Q_DECLARE_LOGGING_CATEGORY(lcAccountSettings)

void AccountSettings::slotEnableVfsCurrentFolder()
{
    const QPointer<Folder> folder = selectedFolder();
    if (!_ui->_folderList->selectionModel()->currentIndex().isValid() || !folder)
        return;
    // The answer arrives in the callback, by which time the folder may have been removed.
    HalvaneWizard::askExperimentalVirtualFilesFeature(this, [this, folder](bool enable) {
        if (!enable || !folder)
            return;
        switchVirtualFiles(folder, true);
    });
}

void AccountSettings::slotDisableVfsCurrentFolder()
{
    const QPointer<Folder> folder = selectedFolder();
    if (!_ui->_folderList->selectionModel()->currentIndex().isValid() || !folder)
        return;
    auto *box = new QMessageBox(QMessageBox::Question, tr("Disable virtual file support?"),
        tr("This action will disable virtual file support. As a consequence contents of folders that are "
           "currently marked as \"available online only\" will be downloaded.\n\nThe only advantage of "
           "disabling virtual file support is that the selective sync feature will become available "
           "again.\n\nThis action will abort any currently running synchronization."),
        QMessageBox::NoButton);
    PlainTextMessageBox::place(box);
    box->setObjectName(QStringLiteral("disableVfsBox"));
    auto *acceptButton = box->addButton(tr("Disable support"), QMessageBox::AcceptRole);
    box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    // Closing the box in other ways than with the accept button counts as a refusal. The box is
    // released by deleteLater, so clickedButton() can still be read after that line.
    connect(box, &QMessageBox::finished, this, [this, box, acceptButton, folder] {
        box->deleteLater();
        if (box->clickedButton() != acceptButton || !folder)
            return;
        switchVirtualFiles(folder, false);
    });
    box->open();
}

void AccountSettings::switchVirtualFiles(Folder *folder, bool enable)
{
    // Shared by the connection and the procedure, so that the procedure runs once.
    auto connection = std::make_shared<QMetaObject::Connection>();
    const QPointer<Folder> guarded(folder);
    // The lambda copies the shared pointer, not the connection, so it sees the value that is
    // assigned after it was created. When called directly below, the connection is still empty and
    // the disconnect is skipped.
    const auto procedure = [this, guarded, connection, enable] {
        if (*connection)
            disconnect(*connection);
        if (!guarded)
            return;
        if (enable)
            enableVfs(guarded);
        else
            disableVfs(guarded);
    };
    if (folder->isSyncRunning()) {
        *connection = connect(folder, &Folder::syncFinished, this, procedure);
        // Marks the folder until enableVfs or disableVfs clears the flag. It is set, like the
        // connection, before the sync is terminated, so a syncFinished emitted during that call
        // finds both in place.
        folder->setVfsOnOffSwitchPending(true);
        folder->slotTerminateSync();
        _ui->_folderList->doItemsLayout();
    } else {
        procedure();
    }
}

// Folders that were left out by selective sync become online-only instead. The old black list is
// read before it is cleared, because its entries are needed for the pins further down.
void AccountSettings::enableVfs(Folder *folder)
{
    qCInfo(lcAccountSettings) << "Enabling vfs support for folder" << folder->path();
    bool ok = false;
    const auto oldBlackList =
        folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {});

    // Comes before the loop, so that the pin states are set on what folder->vfs() provides after
    // the switch.
    folder->setVirtualFilesEnabled(true);
    folder->setVfsOnOffSwitchPending(false);
    folder->setRootPinState(PinState::Unspecified);

    for (const auto &entry : oldBlackList) {
        // Every old entry is scheduled for remote discovery, also those skipped below, so that the
        // next sync finds the formerly excluded folders. The entry keeps its "/" here, while the
        // pin uses "Photos" for "Photos/".
        folder->journalDb().schedulePathForRemoteDiscovery(entry.toUtf8());
        // Pins are kept without the trailing "/", as availability sets them, and the entry is
        // looked for in the folder, not in the working directory.
        QString path = entry;
        if (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        const QString localPath = containedLocalPath(folder, path);
        // An empty path or one with nothing on disk gets no pin; the loop goes on with the next
        // entry.
        if (localPath.isEmpty() || !FileSystem::fileExists(localPath))
            continue;
        if (!folder->vfs().setPinState(path, PinState::OnlineOnly))
            qCWarning(lcAccountSettings) << "Could not set pin state of" << entry << "to online only";
    }
    folder->slotNextSyncFullLocalDiscovery();
    FolderMan::instance()->scheduleFolder(folder);
    _ui->_folderList->doItemsLayout();
    // Pending selective-sync choices no longer apply once the black list has been emptied.
    _ui->selectiveSyncStatus->setVisible(false);
}

// The root is pinned as always local and the black list emptied, so contents that were online-only
// are to be downloaded by the scheduled sync, as the question box announces.
void AccountSettings::disableVfs(Folder *folder)
{
    qCInfo(lcAccountSettings) << "Disabling vfs support for folder" << folder->path();
    folder->setVirtualFilesEnabled(false);
    folder->setVfsOnOffSwitchPending(false);
    folder->setRootPinState(PinState::AlwaysLocal);
    folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {});
    folder->slotNextSyncFullLocalDiscovery();
    FolderMan::instance()->scheduleFolder(folder);
    _ui->_folderList->doItemsLayout();
}

// Accepts the two states a user can choose; Unspecified is reserved for enableVfs.
void AccountSettings::slotSetCurrentFolderAvailability(PinState state)
{
    ASSERT(state == PinState::OnlineOnly || state == PinState::AlwaysLocal);
    Folder *folder = selectedFolder();
    if (!_ui->_folderList->selectionModel()->currentIndex().isValid() || !folder)
        return;
    folder->setRootPinState(state);
    folder->scheduleThisFolderSoon();
}

// Expects path relative to the folder and without a trailing "/", as the sub-folder menu prepares
// it.
void AccountSettings::slotSetSubFolderAvailability(Folder *folder, const QString &path, PinState state)
{
    if (!folder)
        return;
    // A failed pin is logged but does not stop the method: the path is still scheduled for local
    // discovery and the folder for a sync.
    if (!folder->vfs().setPinState(path, state))
        qCWarning(lcAccountSettings) << "Could not set pin state of" << path << "to" << state;
    folder->schedulePathForLocalDiscovery(path);
    folder->scheduleThisFolderSoon();
}

} // namespace HVC
