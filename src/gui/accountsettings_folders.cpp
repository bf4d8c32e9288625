// The account page's operations on one folder or sub-folder: add, remove, pause and resume,
// schedule, open, ignore lists, new sub-folders and the renewal of sandbox access.
#include "accountsettings.h"

#include "accountsettingsform.h"
#include "accountstate.h"
#include "filesystembase.h"
#include "folder.h"
#include "folderdefinition.h"
#include "foldercreationdialog.h"
#include "folderman.h"
#include "folderstatusdelegate.h"
#include "folderstatusview.h"
#include "folderwizard.h"
#include "guiutility.h"
#include "plaintextmessagebox.h"
#include "desktopintegration.h"
#include "sandboxaccess.h"
#include "utility.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcAccountSettings)

QString AccountSettings::containedLocalPath(const Folder *folder, const QString &relativePath)
{
    // Sub-folder names come from the server: the joined path must stay inside the sync folder,
    // also through symbolic links.
    if (!folder)
        return {};
    // Empty parts are dropped, so "a//b/" gives "a" and "b". An empty relative path gives no
    // segments and ends up as the sync folder itself, which is allowed.
    const auto segments = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const auto &segment : segments) {
        // Refused before any path is built, because cleanPath() further down would fold ".." away
        // and hide it.
        if (segment == QLatin1String(".") || segment == QLatin1String(".."))
            return {};
    }
    // canonicalFilePath() resolves symbolic links but returns an empty string for a path that does
    // not exist. The cleaned path stands in for it then.
    QString root = QFileInfo(folder->path()).canonicalFilePath();
    if (root.isEmpty())
        root = QDir::cleanPath(folder->path());
    const QString joined = folder->path() + relativePath;
    QString resolved = QFileInfo(joined).canonicalFilePath();
    // A target that does not exist yet has no canonical form. It is built on the resolved root, so
    // that both sides of the comparison below have the same beginning.
    if (resolved.isEmpty())
        resolved = QDir::cleanPath(QDir(root).filePath(segments.join(QLatin1Char('/'))));
    // The slash is needed for the prefix test: with the root "/home/u/sync", the path
    // "/home/u/sync-old/x" begins with the root but not with "/home/u/sync/". A link inside the
    // folder that points to "/data" resolves to "/data" and is refused as well.
    if (resolved != root && !resolved.startsWith(Utility::trailingSlashPath(root)))
        return {};
    // Returns the path as joined, not as resolved, so callers keep working with the name inside
    // the sync folder and with the trailing slash, if there was one.
    return joined;
}

// Looks the folder up through its alias on each call, so callers have to test the result and
// should not keep it while a dialog is open.
Folder *AccountSettings::selectedFolder() const
{
    return FolderMan::instance()->folder(selectedFolderAlias());
}

// Gives an empty string if nothing is selected, if the row is not a sub-folder, or if the path
// leads out of the sync folder. Callers take empty as "do nothing".
QString AccountSettings::selectedSubFolderLocalPath() const
{
    const QModelIndex selected = _ui->_folderList->selectionModel()->currentIndex();
    if (!selected.isValid() || _model->classify(selected) != FolderStatusModel::SubFolderRow)
        return {};
    const auto *info = _model->infoForIndex(selected);
    if (!info)
        return {};
    const QString path = containedLocalPath(info->_folder, info->_path);
    if (path.isEmpty())
        qCWarning(lcAccountSettings) << "Refusing a sub-folder outside its sync folder" << info->_path;
    return path;
}

void AccountSettings::slotScheduleCurrentFolder()
{
    if (auto *folder = selectedFolder())
        FolderMan::instance()->scheduleFolder(folder);
}

// The error blacklist is wiped and remote discovery requested before the folder is scheduled, so
// that the run it leads to already finds both in effect.
void AccountSettings::slotScheduleCurrentFolderForceRemoteDiscovery()
{
    if (auto *folder = selectedFolder()) {
        folder->slotWipeErrorBlacklist();
        folder->journalDb().forceRemoteDiscoveryNextSync();
        FolderMan::instance()->scheduleFolder(folder);
    }
}

void AccountSettings::slotForceSyncCurrentFolder()
{
    if (auto *folder = selectedFolder())
        FolderMan::instance()->forceSyncForFolder(folder);
}

// Toggles between paused and running. The argument tells whether the user has already agreed to
// stop a running sync; without that agreement a busy folder leads to a question instead.
void AccountSettings::slotEnableCurrentFolder(bool terminate)
{
    const QString alias = selectedFolderAlias();
    if (alias.isEmpty())
        return;
    qCInfo(lcAccountSettings) << "Application: enable folder with alias " << alias;
    Folder *folder = FolderMan::instance()->folder(alias);
    if (!folder)
        return;
    // A folder whose sandbox access has to be renewed gets that dialog in place of the toggle, and
    // its pause state stays as it is.
    if (folder->needsSandboxBookmark()) {
        slotFixSandboxBookmark(folder);
        return;
    }
    const bool paused = folder->syncPaused();
    if (!paused && !terminate && folder->isBusy()) {
        auto *box = new QMessageBox(QMessageBox::Question, tr("Sync Running"),
            tr("The syncing operation is running.<br/>Do you want to terminate it?"),
            QMessageBox::Yes | QMessageBox::No, this);
        box->setObjectName(QStringLiteral("syncRunningBox"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setDefaultButton(QMessageBox::Yes);
        // Yes runs the method again with terminate set. Selection and folder are evaluated anew
        // then, as the box does not block and things may have changed.
        connect(box, &QMessageBox::accepted, this, [this] { slotEnableCurrentFolder(true); });
        box->open();
        return;
    }
    // Asked again because the sync may have ended by itself while the question was open.
    if (terminate && folder->isBusy())
        folder->slotTerminateSync();
    // Uses the state read before the sync was stopped: a running folder (false) becomes paused
    // (true), a paused one is resumed.
    folder->setSyncPaused(!paused);
    _model->slotUpdateFolderState(folder);
}

void AccountSettings::slotRemoveCurrentFolder()
{
    Folder *folder = selectedFolder();
    const QModelIndex selected = _ui->_folderList->selectionModel()->currentIndex();
    if (!selected.isValid() || !folder)
        return;
    qCInfo(lcAccountSettings) << "Remove Folder alias " << folder->alias();

    auto *box = new QMessageBox(QMessageBox::Question, tr("Confirm Folder Sync Connection Removal"),
        tr("<p>Do you really want to stop syncing the folder <i>%1</i>?</p>"
           "<p><b>Note:</b> This will <b>not</b> delete any files.</p>")
            .arg(Utility::escape(folder->shortGuiLocalPath())),
        QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("removeFolderBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    auto *yesButton = box->addButton(tr("Remove Folder Sync Connection"), QMessageBox::YesRole);
    box->addButton(tr("Cancel"), QMessageBox::NoRole);
    // The box does not block, so the folder may be deleted before the answer comes. The guarded
    // pointer is null in that case and the handler does nothing.
    const QPointer<Folder> guarded(folder);
    connect(box, &QMessageBox::finished, this, [this, box, yesButton, guarded] {
        if (box->clickedButton() != yesButton || !guarded)
            return;
        FolderMan::instance()->removeFolder(guarded);
        emit folderChanged();
    });
    box->open();
}

// Syncing is switched off for as long as the wizard is open. Whichever way it closes, the accepted
// or the rejected slot has to switch it on again.
void AccountSettings::slotAddFolder()
{
    FolderMan::instance()->setSyncEnabled(false);
    auto *wizard = new FolderWizard(_accountState->account(), this);
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    connect(wizard, &QDialog::accepted, this, &AccountSettings::slotFolderWizardAccepted);
    connect(wizard, &QDialog::rejected, this, &AccountSettings::slotFolderWizardRejected);
    wizard->open();
}

void AccountSettings::slotFolderWizardRejected()
{
    qCInfo(lcAccountSettings) << "Folder wizard cancelled";
    FolderMan::instance()->setSyncEnabled(true);
}

// Takes the wizard's choices and sets up the folder: local directory first, then the registration
// with FolderMan, then pin state and selective sync lists, and at last the sync. It finds the
// wizard through sender(), so it works only as a slot of its signal.
void AccountSettings::slotFolderWizardAccepted()
{
    auto *wizard = qobject_cast<FolderWizard *>(sender());
    if (!wizard)
        return;
    qCInfo(lcAccountSettings) << "Folder wizard completed";
    auto *folderMan = FolderMan::instance();

    FolderDefinition definition;
    definition.localPath =
        FolderDefinition::prepareLocalPath(wizard->field(QStringLiteral("sourceFolder")).toString());
    definition.targetPath = FolderDefinition::prepareTargetPath(wizard->property("targetPath").toString());
    const bool useVirtualFiles = wizard->property("useVirtualFiles").toBool();
    // Only a wish for virtual files changes the mode; otherwise the definition keeps its default.
    if (useVirtualFiles)
        definition.virtualFilesMode = bestAvailableVfsMode();
    definition.ignoreHiddenFiles = folderMan->ignoreHiddenFiles();

    if (!QDir(definition.localPath).exists()) {
        qCInfo(lcAccountSettings) << "Creating folder" << definition.localPath;
        // mkpath() creates missing parent directories too.
        if (!QDir().mkpath(definition.localPath)) {
            PlainTextMessageBox::ask({this, nullptr}, QMessageBox::Warning, tr("Folder creation failed"),
                tr("<p>Could not create local folder <i>%1</i>.</p>")
                    .arg(Utility::escape(QDir::toNativeSeparators(definition.localPath))),
                QMessageBox::Ok, QMessageBox::NoButton, Qt::RichText);
            // This early exit has to switch syncing back on itself, since slotAddFolder() turned
            // it off for all folders.
            folderMan->setSyncEnabled(true);
            return;
        }
    }
    FileSystem::setFolderMinimumPermissions(definition.localPath);
    Utility::setupFavLink(definition.localPath);

    const QStringList blackList = wizard->property("selectiveSyncBlackList").toStringList();

    folderMan->setSyncEnabled(true);
    Folder *folder = folderMan->addFolder(_accountState, definition);
    if (!folder)
        return;
    // Both tests count: the user may have asked for virtual files while bestAvailableVfsMode()
    // still returned Off, and then no pin state is set.
    if (definition.virtualFilesMode != Vfs::Off && useVirtualFiles)
        folder->setRootPinState(PinState::OnlineOnly);
    // Both lists are stored before the folders are scheduled below, so the choice made in the
    // wizard is there when that sync starts.
    folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);
    folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, {QStringLiteral("/")});
    folderMan->scheduleAllFolders();
    emit folderChanged();
}

void AccountSettings::slotOpenCurrentFolder()
{
    const QString alias = selectedFolderAlias();
    if (!alias.isEmpty())
        emit openFolderAlias(alias);
}

void AccountSettings::slotOpenCurrentLocalSubFolder()
{
    const QString path = selectedSubFolderLocalPath();
    if (!path.isEmpty())
        Utility::openLocalPath(path, this);
}

void AccountSettings::slotEditCurrentIgnoredFiles()
{
    if (auto *folder = selectedFolder())
        openIgnoredFilesDialog(Utility::trailingSlashPath(folder->path()), folder->path());
}

// Unlike slotEditCurrentIgnoredFiles(), the first path is the selected sub-folder's, while the
// second is still that of the sync folder.
void AccountSettings::slotEditCurrentLocalIgnoredFiles()
{
    const QString path = selectedSubFolderLocalPath();
    const auto *info = _model->infoForIndex(_ui->_folderList->selectionModel()->currentIndex());
    if (!path.isEmpty() && info && info->_folder)
        openIgnoredFilesDialog(Utility::trailingSlashPath(path), info->_folder->path());
}

void AccountSettings::slotOpenMakeFolderDialog()
{
    const QModelIndex selected = _ui->_folderList->selectionModel()->currentIndex();
    if (!selected.isValid()) {
        qCWarning(lcAccountSettings) << "Selection model current folder index is not valid.";
        return;
    }
    // The list also has rows that stand for no directory; a new folder can be created only below a
    // sync folder or a sub-folder.
    const auto kind = _model->classify(selected);
    if (kind != FolderStatusModel::RootFolderRow && kind != FolderStatusModel::SubFolderRow)
        return;
    const auto *info = _model->infoForIndex(selected);
    if (!info || !info->_folder)
        return;
    Folder *folder = info->_folder;
    QString destination =
        kind == FolderStatusModel::SubFolderRow ? selectedSubFolderLocalPath() : folder->path();
    // The dialog gets its destination without a trailing slash. A lone "/" becomes empty here and,
    // like a sub-folder refused by containedLocalPath(), stops at the next check.
    if (destination.endsWith(QLatin1Char('/')))
        destination.chop(1);
    if (destination.isEmpty())
        return;

    auto *dialog = new FolderCreationDialog(destination, this);
    dialog->setSyncFolder(folder->path());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog stays open on its own, so the sync folder may be gone by the time the new
    // directory is created.
    const QPointer<Folder> guarded(folder);
    connect(dialog, &FolderCreationDialog::folderCreated, this, [guarded](const QString &fullFolderPath) {
        // Reports the new directory to the sync folder as a changed path, so it does not depend on
        // the file watcher alone.
        if (guarded)
            guarded->slotWatchedPathChanged(fullFolderPath, Folder::ChangeReason::Other);
    });
    dialog->open();
}

// Has the user pick the sync folder again, makes a bookmark from that choice and checks that it
// can be resolved before the folder receives it. Each failure leaves the folder unchanged, so the
// renewal can be tried again.
void AccountSettings::slotFixSandboxBookmark(Folder *folder)
{
    if (!folder || !folder->needsSandboxBookmark())
        return;
    // The stored and the chosen path both pass through prepareLocalPath(), so they are compared
    // below in the same form.
    const QString folderPath = FolderDefinition::prepareLocalPath(folder->path());
    const QUrl chosen = QFileDialog::getExistingDirectoryUrl(
        this, tr("Grant access to sync folder"), QUrl::fromLocalFile(folderPath), QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty())
        return;

    // Kept in a local variable up to the end of the method, so that it spans the creation of the
    // bookmark.
    const auto scoped = Utility::MacSandboxSecurityScopedAccess::create(chosen);
    if (!scoped || !scoped->isValid()) {
        PlainTextMessageBox::warning(this, tr("Access Error"),
            tr("Could not acquire access to the selected folder. Please try again."), QMessageBox::Ok);
        return;
    }
    const QString selectedPath = FolderDefinition::prepareLocalPath(chosen.toLocalFile());
    // The dialog lets the user pick any directory. Another one, even a sub-folder of the right
    // one, is turned down, because the folder's configured path does not change here.
    if (selectedPath != folderPath) {
        PlainTextMessageBox::warning(this, tr("Wrong Folder"),
            tr("Please select the original sync folder: %1").arg(QDir::toNativeSeparators(folderPath)),
            QMessageBox::Ok);
        return;
    }
    const QByteArray bookmark = Utility::createSecurityScopedBookmarkData(selectedPath);
    if (bookmark.isEmpty()) {
        PlainTextMessageBox::warning(this, tr("Bookmark Error"),
            tr("Could not create a security bookmark for the folder. Please try again."), QMessageBox::Ok);
        return;
    }
    // Resolving the fresh bookmark at once shows whether it is usable, while the user is still
    // there to repeat the step.
    auto access = Utility::MacSandboxPersistentAccess::createFromBookmarkData(bookmark);
    if (!access || !access->isValid()) {
        PlainTextMessageBox::warning(this, tr("Bookmark Error"),
            tr("Could not resolve the security bookmark. Please try again."), QMessageBox::Ok);
        return;
    }
    // Bookmark and opened access are handed over together, and the access object moves to the
    // call. Scheduling comes after it, as the sync needs the access.
    folder->applySandboxBookmark(bookmark, std::move(access));
    FolderMan::instance()->scheduleFolder(folder);
    _model->slotUpdateFolderState(folder);
}

} // namespace HVC
