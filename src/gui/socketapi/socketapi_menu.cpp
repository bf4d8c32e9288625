// The socket API's context menu and fixed strings: which entries a selection gets, in which
// order, enabled or not.
#include "socketapi.h"

#include "accountstate.h"
#include "filesystem.h"
#include "folder.h"
#include "folderman.h"
#include "foldermetadatatrust.h"
#include "guiutility.h"
#include "theme.h"
#include "utility.h"
#include "vfs.h"

#include <QDateTime>
#include <QDir>
#include <QLoggingCategory>

#include <optional>
#include <utility>

namespace HVC {

// Builds the answer to a context menu request: a BEGIN line, one MENU_ITEM line for each entry,
// and an END line. A single item of a connected account is looked up once in the journal, and
// helpers then add their entries in a fixed order; the availability entries come last and serve
// larger selections too. The helpers rely on the caller's test of folder and account state. The
// rules for deleting and for leaving a share are also used by the commands themselves, so that a
// request is accepted only where the menu would offer it.
Q_DECLARE_LOGGING_CATEGORY(lcSocketApi)

namespace {

    constexpr auto filesSeparator = QChar(0x1E);
    // Stands between command and text and brings both colons along: "MENU_ITEM:ACTIVITY::Activity"
    // is enabled, "MENU_ITEM:ACTIVITY:d:Activity" is greyed out.
    const auto enabledFlags = QStringLiteral("::");
    const auto disabledFlags = QStringLiteral(":d:");

    QString menuItem(const QString &command, const QString &flags, const QString &text)
    {
        return QStringLiteral("MENU_ITEM:") + command + flags + text;
    }

    // Null for a path outside the sync folders, and also while there is no folder manager.
    Folder *folderOf(const QString &path)
    {
        auto *folderMan = FolderMan::instance();
        return folderMan ? folderMan->folderForPath(path) : nullptr;
    }

    // Folds one more item into the state of a selection. AlwaysLocal with AllHydrated gives
    // AllHydrated, the weaker claim that holds for both; adding an OnlineOnly item then gives
    // Mixed, and Mixed stays Mixed whatever follows.
    std::optional<VfsItemAvailability> mergeAvailability(
        std::optional<VfsItemAvailability> combined, VfsItemAvailability next)
    {
        if (!combined || *combined == next)
            return next;
        // Matches the two values in either order, so the result does not depend on which file was
        // selected first.
        const auto pair = [&](VfsItemAvailability a, VfsItemAvailability b) {
            return (*combined == a && next == b) || (*combined == b && next == a);
        };
        if (pair(VfsItemAvailability::AlwaysLocal, VfsItemAvailability::AllHydrated))
            return VfsItemAvailability::AllHydrated;
        if (pair(VfsItemAvailability::AllDehydrated, VfsItemAvailability::OnlineOnly))
            return VfsItemAvailability::AllDehydrated;
        return VfsItemAvailability::Mixed;
    }

    // The conflict and read-only-directory entries of one item: command and text, in order.
    QList<std::pair<QString, QString>> conflictEntries(
        const SocketApi::FileData &fileData, const SyncJournalFileRecord &record, const QFileInfo &fileInfo)
    {
        // Being on the server is judged by the journal record alone. A synced item that is no
        // conflict copy needs none of these entries and leaves at once.
        const bool isOnTheServer = record.isValid();
        const bool isConflict = Utility::isConflictFile(fileData.folderRelativePath);
        if (!isConflict && isOnTheServer)
            return {};
        const auto parentRecord = fileData.parentFolder().journalRecord();
        const auto parentPermissions = parentRecord._remotePerm;
        // A parent without a record counts as writable, which covers the folder's root, as it has
        // no record. Otherwise files and subdirectories each need their own permission.
        const bool canAddToDir = !parentRecord.isValid()
            || (fileInfo.isFile() && parentPermissions.testPermission(RemotePermissions::CanAddFile))
            || (fileInfo.isDir()
                && parentPermissions.testPermission(RemotePermissions::CanAddSubDirectories));
        // An item the server does not have is free to change. One it has must allow deleting,
        // moving and renaming together, as resolving may do any of them.
        const bool canChangeFile = !isOnTheServer
            || (record._remotePerm.testPermission(RemotePermissions::CanDelete)
                && record._remotePerm.testPermission(RemotePermissions::CanMove)
                && record._remotePerm.testPermission(RemotePermissions::CanRename));

        // Where the directory takes new items, the conflict can be resolved in place. In a
        // read-only one the copy can only go elsewhere or be deleted, and the text mentions the
        // upload only if the server lacks the item.
        if (isConflict && canChangeFile) {
            if (canAddToDir)
                return {{QStringLiteral("RESOLVE_CONFLICT"), SocketApi::tr("Resolve conflict …")}};
            return {{QStringLiteral("MOVE_ITEM"),
                        isOnTheServer ? SocketApi::tr("Move and rename …")
                                      : SocketApi::tr("Move, rename and upload …")},
                {QStringLiteral("DELETE_ITEM"), SocketApi::tr("Delete local changes")}};
        }
        // A new file in a directory without CanAddFile gets both entries, as it can never be
        // uploaded from there. The same file in a writable directory gets none: the next sync
        // takes it.
        if (!isConflict && !isOnTheServer && !canAddToDir)
            return {{QStringLiteral("MOVE_ITEM"), SocketApi::tr("Move and upload …")},
                {QStringLiteral("DELETE_ITEM"), SocketApi::tr("Delete")}};
        return {};
    }

    // The share entries come at all: the server has the sharing API and the theme allows a way
    // of sharing that the server offers.
    bool sharingOffered(const AccountPtr &account)
    {
        // User and group sharing in the theme is enough once the server has the API. With link
        // sharing alone the server must allow public links as well, or there would be nothing to
        // offer.
        const auto &capabilities = account->capabilities();
        const auto *theme = Theme::instance();
        return capabilities.shareAPI()
            && (theme->userGroupSharing() || (theme->linkSharing() && capabilities.sharePublicLink()));
    }

    // What "Leave this share" is for: an item another user shared with this one, outside
    // end-to-end encryption. The user's own items, shared or not, are never left.
    bool isLeavableShare(const SyncJournalFileRecord &record, bool isEncrypted)
    {
        return record._isShared && !record._sharedByMe && !isEncrypted;
    }

} // namespace

// Runs the same rules as the menu and looks for DELETE_ITEM in the result, so the two cannot drift
// apart. command_DELETE_ITEM asks before and after its question, so the answer must come from the
// present state and not be cached.
bool SocketApi::menuOffersDeleteItem(const FileData &fileData)
{
    // The root has no record and would otherwise look like an item the server does not have.
    if (!fileData.folder || fileData.folderRelativePath.isEmpty())
        return false;
    const auto entries = conflictEntries(fileData, fileData.journalRecord(), QFileInfo(fileData.localPath));
    return std::any_of(entries.cbegin(), entries.cend(),
        [](const auto &entry) { return entry.first == QLatin1String("DELETE_ITEM"); });
}

bool SocketApi::menuOffersLeaveShare(const FileData &fileData)
{
    // As the menu of a single item decides it, enabled: a connected account that offers sharing
    // and a synced item that is a share received from another user.
    auto *folder = fileData.folder;
    // Tests in the order of use: the account is only fetched once the account state is known to be
    // there.
    if (!folder || fileData.folderRelativePath.isEmpty() || !folder->accountState()
        || !folder->accountState()->isConnected())
        return false;
    const auto account = folder->accountState()->account();
    if (!account || !sharingOffered(account))
        return false;
    const auto record = fileData.journalRecord();
    // Both tests are needed: the encrypted flag covers the topmost folder, whose mangled name is
    // empty, and the mangled name covers what lies inside.
    const bool isEncrypted = record.isE2eEncrypted() || !record._e2eMangledName.isEmpty();
    return record.isValid() && isLeavableShare(record, isEncrypted);
}

void SocketApi::command_SHARE_MENU_TITLE(const QString &, SocketListener *listener)
{
    listener->sendMessage(QStringLiteral("SHARE_MENU_TITLE:") + Theme::instance()->appNameGUI());
}

// An empty argument returns all strings, a key just its own. An unknown key gets BEGIN directly
// followed by END, so a client waiting for END never hangs.
void SocketApi::command_GET_STRINGS(const QString &argument, SocketListener *listener)
{
    // Translated once, at the first request, and kept.
    static const QList<std::pair<QString, QString>> strings{
        {QStringLiteral("SHARE_MENU_TITLE"), tr("Share options")},
        {QStringLiteral("FILE_ACTIONS_MENU_TITLE"), tr("File actions")},
        {QStringLiteral("FILE_ACTIVITY_MENU_TITLE"), tr("Activity")},
        {QStringLiteral("CONTEXT_MENU_TITLE"), Theme::instance()->appNameGUI()},
        {QStringLiteral("COPY_PRIVATE_LINK_MENU_TITLE"), tr("Copy private link to clipboard")},
        {QStringLiteral("EMAIL_PRIVATE_LINK_MENU_TITLE"), tr("Send private link by email …")},
        {QStringLiteral("CONTEXT_MENU_ICON"), QStringLiteral("Tolvary")},
    };
    listener->sendMessage(QStringLiteral("GET_STRINGS:BEGIN"));
    for (const auto &[key, text] : strings) {
        // The two-argument form of arg replaces both places in one pass, so a "%1" within a
        // translated text stays as it is.
        if (argument.isEmpty() || argument == key)
            listener->sendMessage(QStringLiteral("STRING:%1:%2").arg(key, text));
    }
    listener->sendMessage(QStringLiteral("GET_STRINGS:END"));
}

void SocketApi::sendLockFileInfoMenuEntries(const QFileInfo &fileInfo, Folder *syncFolder,
    const FileData &fileData, SocketListener *listener, const SyncJournalFileRecord &record) const
{
    // Needs a folder with an account state; command_GET_MENU_ITEMS has tested for it.
    const auto account = syncFolder->accountState()->account();
    // Only a locked file gets these two lines, which inform and are therefore always disabled.
    if (FileSystem::isDir(fileInfo.absoluteFilePath()) || !account->capabilities().filesLockAvailable()
        || account->fileLockStatus(&syncFolder->journalDb(), fileData.folderRelativePath)
            != SyncFileItemEnums::LockStatus::LockedItem)
        return;
    QString owner = tr("Locked by %1").arg(record._lockInfo._lockOwnerDisplayName);
    // The display name comes from the server. A line break in it would end the message early and
    // let the rest pass for a message of its own.
    owner.replace(QLatin1Char('\n'), QLatin1Char(' '));
    owner.replace(QLatin1Char('\r'), QLatin1Char(' '));
    listener->sendMessage(QStringLiteral("MENU_ITEM:LOCKED_FILE_OWNER:d:") + owner);

    // Start and duration are both in seconds, so their sum can be compared with the current epoch
    // time.
    const qint64 expiry = record._lockInfo._lockTime + record._lockInfo._lockTimeout;
    const qint64 remainingSeconds = expiry - QDateTime::currentSecsSinceEpoch();
    // Rounded down and never negative: 150 seconds left give 2, 59 give 0, and an expired lock
    // gives 0 as well.
    const int minutes = remainingSeconds > 0 ? int(remainingSeconds / 60) : 0;
    listener->sendMessage(QStringLiteral("MENU_ITEM:LOCKED_FILE_DATE:d:")
        + tr("Expires in %n minutes", "remaining time before lock expires", minutes));
}

void SocketApi::sendEncryptFolderCommandMenuEntries(const QFileInfo &fileInfo, const FileData &fileData,
    bool isE2eEncryptedPath, SocketListener *listener) const
{
    auto *folder = fileData.folder;
    if (!folder || !folder->accountState() || !folder->accountState()->account())
        return;
    const auto account = folder->accountState()->account();
    // Encrypting is offered for an empty directory only, and not for one that is already encrypted
    // or lies within an encrypted folder.
    if (!account->capabilities().clientSideEncryptionAvailable()
        || !FileSystem::isDir(fileInfo.absoluteFilePath()) || isE2eEncryptedPath || !fileData.isFolderEmpty())
        return;
    // Only a folder at the top, or below one that never synced, can become encrypted.
    if (fileData.parentFolder().journalRecord().isValid())
        return;
    // A folder without a record shows the entry greyed out, because processEncryptRequest would
    // turn it down until it has been synced.
    const auto flags = fileData.journalRecord().isValid() ? enabledFlags : disabledFlags;
    listener->sendMessage(menuItem(QStringLiteral("ENCRYPT"), flags, tr("Encrypt")));
}

void SocketApi::sendTakeEncryptedFolderMenuEntry(const FileData &fileData, SocketListener *listener) const
{
    // Only where the server gave a different encrypted folder than the one this device synced.
    if (FolderMetadataTrust::offeredFolderId(&fileData.folder->journalDb(), encryptedFolderPlace(fileData))
            .isEmpty())
        return;
    // Always enabled, since the entry is left out altogether when there is nothing to take.
    listener->sendMessage(menuItem(QStringLiteral("TAKE_ENCRYPTED_FOLDER"), enabledFlags,
        FolderMetadataTrust::takeFolderAnewActionText()));
}

void SocketApi::sendLockFileCommandMenuEntries(
    const QFileInfo &fileInfo, Folder *syncFolder, const FileData &fileData, SocketListener *listener) const
{
    const auto account = syncFolder->accountState()->account();
    if (FileSystem::isDir(fileInfo.absoluteFilePath()) || !account->capabilities().filesLockAvailable())
        return;
    auto *journal = &syncFolder->journalDb();
    // A locked file gets at most the unlock entry: if this account may not unlock it, no lock
    // command is shown and only the owner line tells of the lock.
    if (account->fileLockStatus(journal, fileData.folderRelativePath)
        == SyncFileItemEnums::LockStatus::LockedItem) {
        if (account->fileCanBeUnlocked(journal, fileData.folderRelativePath))
            listener->sendMessage(menuItem(QStringLiteral("UNLOCK_FILE"), enabledFlags, tr("Unlock file")));
        return;
    }
    // An item of an encrypted folder without a record is not on the server yet: nothing to lock.
    const bool onServer = syncFolder->serverPathOf(fileData.folderRelativePath).has_value();
    listener->sendMessage(
        menuItem(QStringLiteral("LOCK_FILE"), onServer ? enabledFlags : disabledFlags, tr("Lock file")));
}

void SocketApi::sendSharingContextMenuOptions(const FileData &fileData, SocketListener *listener,
    SharingContextItemEncryptedFlag itemEncryptionFlag,
    SharingContextItemRootEncryptedFolderFlag rootE2eeFolderFlag) const
{
    const auto record = fileData.journalRecord();
    const bool isOnTheServer = record.isValid();
    auto *folder = fileData.folder;
    const auto account = folder && folder->accountState() ? folder->accountState()->account() : AccountPtr();
    if (!account)
        return;
    if (!sharingOffered(account))
        return;

    const bool isEncrypted = itemEncryptionFlag == EncryptedItem;
    // The one case in which an encrypted item can be shared: the topmost encrypted folder on a
    // server with secure file drop. Folders within it stay disabled.
    const bool secureDropRoot = rootE2eeFolderFlag == RootE2eeFolder && account->secureFileDropSupported();
    const auto flags = isOnTheServer && (!isEncrypted || secureDropRoot) ? enabledFlags : disabledFlags;

    // Comes before the resharing test, which returns early: a received share that may not be
    // passed on can still be left.
    if (isLeavableShare(record, isEncrypted))
        listener->sendMessage(menuItem(QStringLiteral("LEAVESHARE"), flags, tr("Leave this share")));

    // Null permissions mean that nothing is known, not that resharing is forbidden, so they fall
    // through to the normal entry.
    if (isOnTheServer && !record._remotePerm.isNull()
        && !record._remotePerm.testPermission(RemotePermissions::CanReshare)) {
        // Takes the place of the SHARE entry and tells the reason.
        listener->sendMessage(menuItem(QStringLiteral("DISABLED"), disabledFlags,
            record.isDirectory() ? tr("Resharing this folder is not allowed")
                                 : tr("Resharing this file is not allowed")));
        return;
    }
    listener->sendMessage(menuItem(QStringLiteral("SHARE"), flags, tr("Share options")));
}

// The entry is always sent, greyed out if there is no account, no record or no integration on the
// server.
void SocketApi::sendFileActionsContextMenuOptions(const FileData &fileData, SocketListener *listener) const
{
    auto *folder = fileData.folder;
    const auto account = folder && folder->accountState() ? folder->accountState()->account() : AccountPtr();
    const bool enabled = account && fileData.journalRecord().isValid() && account->serverHasIntegration();
    listener->sendMessage(
        menuItem(QStringLiteral("FILE_ACTIONS"), enabled ? enabledFlags : disabledFlags, tr("File actions")));
}

// The unnamed flag is not used: conflictEntries works out from the record whether the item is on
// the server.
void SocketApi::sendConflictMenuEntries(const FileData &fileData, const SyncJournalFileRecord &record,
    const QFileInfo &fileInfo, bool, SocketListener *listener) const
{
    for (const auto &[command, text] : conflictEntries(fileData, record, fileInfo))
        listener->sendMessage(menuItem(command, enabledFlags, text));
}

void SocketApi::sendAvailabilityMenuEntries(
    const QStringList &files, Folder *syncFolder, SocketListener *listener) const
{
    // Without virtual files, or where their mode shows no pin actions, there is nothing to choose
    // between.
    if (!syncFolder->virtualFilesEnabled() || !syncFolder->vfs().socketApiPinStateActionsShown())
        return;
    std::optional<VfsItemAvailability> combined;
    for (const auto &file : files) {
        const auto fileData = FileData::get(file);
        const auto availability = syncFolder->vfs().availability(
            fileData.folderRelativePath, Vfs::AvailabilityRecursivity::NotRecursiveAvailability);
        // An item unknown to the virtual file system is left out of the result. Any other error
        // counts as Mixed, which keeps both actions available instead of claiming a state nobody
        // knows.
        if (!availability) {
            if (availability.error() == Vfs::AvailabilityError::NoSuchItem)
                continue;
            combined = mergeAvailability(combined, VfsItemAvailability::Mixed);
            continue;
        }
        combined = mergeAvailability(combined, *availability);
    }
    // Still empty when every file was skipped, so there is no state to show.
    if (!combined)
        return;

    // An action is greyed out when it would change nothing. AllHydrated enables both, since the
    // files are present but not pinned; AlwaysLocal leaves only freeing space, OnlineOnly only
    // pinning.
    const bool canPin = *combined != VfsItemAvailability::AlwaysLocal;
    const bool canFree =
        *combined != VfsItemAvailability::AllDehydrated && *combined != VfsItemAvailability::OnlineOnly;
    listener->sendMessage(menuItem(
        QStringLiteral("CURRENT_PIN"), disabledFlags, Utility::vfsCurrentAvailabilityText(*combined)));
    // Where the theme enforces virtual files, keeping items permanently on the device is not
    // offered at all.
    if (!Theme::instance()->enforceVirtualFilesSyncFolder()) {
        listener->sendMessage(QStringLiteral("MENU_ITEM:MAKE_AVAILABLE_LOCALLY:")
            + (canPin ? QStringLiteral(":") : QStringLiteral("d:")) + Utility::vfsPinActionText());
    }
    listener->sendMessage(QStringLiteral("MENU_ITEM:MAKE_ONLINE_ONLY:")
        + (canFree ? QStringLiteral(":") : QStringLiteral("d:")) + Utility::vfsFreeSpaceActionText());
}

// Every way out sends END, also when no entry applies, because the client reads up to that line.
void SocketApi::command_GET_MENU_ITEMS(const QString &argument, SocketListener *listener)
{
    listener->sendMessage(QStringLiteral("GET_MENU_ITEMS:BEGIN"));
    const QStringList files = argument.split(filesSeparator, Qt::KeepEmptyParts);

    // A selection across folders gets no entries at all.
    Folder *syncFolder = nullptr;
    bool spansFolders = false;
    for (const auto &file : files) {
        auto *folder = folderOf(file);
        if (syncFolder && folder != syncFolder) {
            spansFolders = true;
            break;
        }
        syncFolder = folder;
    }
    if (spansFolders || !syncFolder) {
        listener->sendMessage(QStringLiteral("GET_MENU_ITEMS:END"));
        return;
    }

    // This test is what allows the helpers below to dereference the account state without asking
    // again.
    if (files.size() == 1 && syncFolder->accountState() && syncFolder->accountState()->isConnected()) {
        const auto fileData = FileData::get(files.first());
        const auto record = fileData.journalRecord();
        const bool isOnTheServer = record.isValid();
        const bool isE2eEncryptedPath = record.isE2eEncrypted() || !record._e2eMangledName.isEmpty();
        // Encrypted but with an empty mangled name: the folder at which encryption starts, the
        // only one that may take part in sharing.
        const bool isE2eEncryptedRootFolder = record.isE2eEncrypted() && record._e2eMangledName.isEmpty();
        // Greys out what needs a plain item on the server. Encrypted items are included since the
        // server's web pages cannot show their content.
        const auto flags = isE2eEncryptedPath || !isOnTheServer ? disabledFlags : enabledFlags;
        const QFileInfo fileInfo(fileData.localPath);
        const bool isDirectory = FileSystem::isDir(fileData.localPath);

        sendLockFileInfoMenuEntries(fileInfo, syncFolder, fileData, listener, record);
        if (!isDirectory)
            listener->sendMessage(menuItem(QStringLiteral("ACTIVITY"), flags, tr("Activity")));
        // Both commands carry the same text, so the user sees one entry whether the file opens in
        // an editor or by its private link.
        const bool hasEditor = getDirectEditorForLocalFile(fileData.localPath) != nullptr;
        listener->sendMessage(
            menuItem(hasEditor ? QStringLiteral("EDIT") : QStringLiteral("OPEN_PRIVATE_LINK"), flags,
                tr("Open in browser")));
        sendEncryptFolderCommandMenuEntries(fileInfo, fileData, isE2eEncryptedPath, listener);
        sendLockFileCommandMenuEntries(fileInfo, syncFolder, fileData, listener);
        if (isDirectory)
            sendTakeEncryptedFolderMenuEntry(fileData, listener);
        sendSharingContextMenuOptions(fileData, listener,
            isE2eEncryptedPath ? EncryptedItem : NotEncryptedItem,
            isE2eEncryptedRootFolder ? RootE2eeFolder : NonRootEncryptedFolder);
        sendFileActionsContextMenuOptions(fileData, listener);
        sendConflictMenuEntries(fileData, record, fileInfo, isOnTheServer, listener);
    }

    // Outside the block above, so pin actions are also there for several files and while
    // disconnected; they work on local state.
    sendAvailabilityMenuEntries(files, syncFolder, listener);
    listener->sendMessage(QStringLiteral("GET_MENU_ITEMS:END"));
}

} // namespace HVC
