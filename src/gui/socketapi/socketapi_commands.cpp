// The socket API's action commands: sharing, activity and file actions, private links,
// availability, locks, folder encryption and the direct editor.
#include "socketapi.h"

#include "accountstate.h"
#include "clientsideencryption.h"
#include "encryptfolderjob.h"
#include "directeditor.h"
#include "filesystem.h"
#include "folder.h"
#include "folderman.h"
#include "foldermetadatatrust.h"
#include "guiutility.h"
#include "jsonapijob.h"
#include "networkjobs.h"
#include "plaintextmessagebox.h"
#include "theme.h"
#include "utility.h"
#include "vfs.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QUrlQuery>

namespace HVC {

// Carries out what a file manager asks for over the socket, one handler per command with the path
// as its argument. A handler turns the path into a FileData, tests folder, account and journal
// record in that order, and then emits a signal, starts a job or schedules a sync. The tests come
// first because later lines dereference the folder and its account state unchecked. Only the share
// request answers its listener; the other handlers return with a log line at most, or show a box.
// Network results arrive later, in lambdas tied to this object.
Q_DECLARE_LOGGING_CATEGORY(lcSocketApi)

namespace {
    // Sharing with users and groups needs this server version (8.2.0).
    constexpr int userGroupSharingMinVersion = (8 << 16) | (2 << 8);
    // Joins several paths in one argument. The menu code defines the same character for itself,
    // and the two must stay equal, since both split lists sent by the same client.
    constexpr auto filesSeparator = QChar(0x1E);

    // True also proves that the folder and its account state are not null, so callers dereference
    // both afterwards without another test.
    bool accountConnected(const Folder *folder)
    {
        return folder && folder->accountState() && folder->accountState()->isConnected();
    }
} // namespace

void SocketApi::command_SHARE(const QString &localFile, SocketListener *listener)
{
    processShareRequest(localFile, listener);
}

// Sends exactly one "SHARE:verdict:path" line on every way out, for example
// "SHARE:NOTSYNCED:/home/u/sync/a.txt". The order of the tests decides which verdict wins: an
// unsynced file of a disconnected account gets NOTCONNECTED, not NOTSYNCED.
void SocketApi::processShareRequest(const QString &localFile, SocketListener *listener)
{
    const QString replyPath = QDir::toNativeSeparators(localFile);
    // Holds replyPath by reference, so it may only be called while this function runs; a signal or
    // job that outlives the call must not keep it.
    auto reply = [listener, &replyPath](const QString &verdict) {
        listener->sendMessage(QStringLiteral("SHARE:") + verdict + QLatin1Char(':') + replyPath);
    };
    const auto fileData = FileData::get(localFile);
    auto *folder = fileData.folder;
    if (!folder) {
        reply(QStringLiteral("NOP"));
        return;
    }
    // Has to come before the account is fetched below, which dereferences the account state.
    if (!accountConnected(folder)) {
        reply(QStringLiteral("NOTCONNECTED"));
        return;
    }
    const auto *theme = Theme::instance();
    const auto account = folder->accountState()->account();
    // Link sharing in the theme is enough by itself. Without it, the theme must allow user and
    // group sharing and the server must be new enough: 8.2.0 packs to 524800, so 8.1.0, which
    // packs to 524544, gets NOP.
    if (!theme->linkSharing()
        && (!theme->userGroupSharing() || !account
            || account->serverVersionInt() < userGroupSharingMinVersion)) {
        reply(QStringLiteral("NOP"));
        return;
    }
    // A folder's root has no journal row of its own: it is synced as long as the folder is.
    const bool isRoot = fileData.folderRelativePath.isEmpty();
    const auto record = fileData.journalRecord();
    if (!isRoot && !record.isValid()) {
        reply(QStringLiteral("NOTSYNCED"));
        return;
    }
    // A mangled name marks an item inside an encrypted folder, which cannot be shared by itself.
    // The encrypted folder at the top has an empty mangled name and passes, in line with the menu,
    // which can enable sharing for it.
    if (!record._e2eMangledName.isEmpty()) {
        reply(QStringLiteral("NOP"));
        return;
    }
    // Tests the server path rather than isRoot: the root of a folder that syncs only a
    // subdirectory of the server can be shared, while the root of the whole account cannot.
    if (fileData.serverRelativePath == QLatin1String("/")) {
        reply(QStringLiteral("CANNOTSHAREROOT"));
        return;
    }
    reply(QStringLiteral("OK"));
    // Hands on the path as FileData holds it, not the raw argument, and only after the listener
    // has its OK.
    emit shareCommandReceived(fileData.localPath);
}

void SocketApi::command_LEAVESHARE(const QString &localFile, SocketListener *)
{
    processLeaveShareRequest(localFile);
}

// Nothing is sent back to the listener; a refusal shows in the log only.
void SocketApi::processLeaveShareRequest(const QString &localFile)
{
    // Leaving deletes the item on the server and here: only a share the menu offers to leave.
    const auto fileData = FileData::get(QDir::fromNativeSeparators(localFile));
    // Uses the menu's own conditions, which include a known folder and a connected account, so a
    // request sent without opening the menu gains nothing over it.
    if (!menuOffersLeaveShare(fileData)) {
        qCWarning(lcSocketApi)
            << "Ignoring LEAVESHARE request for an item that is no share received from another user:"
            << localFile;
        return;
    }
    // The menu's conditions look at account and record, not at links on the way to the item, so
    // this second test is needed before anything is deleted.
    if (!isChangeableItem(fileData, localFile, "LEAVESHARE"))
        return;
    if (auto *folderMan = FolderMan::instance())
        folderMan->leaveShare(fileData.localPath);
}

void SocketApi::command_ACTIVITY(const QString &localFile, SocketListener *)
{
    processFileActivityRequest(localFile);
}

// Emits the signal for whatever path was given, without looking at folder or record; a receiver
// that needs them has to test for them.
void SocketApi::processFileActivityRequest(const QString &localFile)
{
    emit fileActivityCommandReceived(FileData::get(localFile).localPath);
}

void SocketApi::command_FILE_ACTIONS(const QString &localFile, SocketListener *)
{
    processFileActionsRequest(localFile);
}

void SocketApi::processFileActionsRequest(const QString &localFile)
{
    emit fileActionsCommandReceived(FileData::get(localFile).localPath);
}

// Folder encryption.

void SocketApi::command_ENCRYPT(const QString &localFile, SocketListener *)
{
    processEncryptRequest(localFile);
}

// Refuses step by step what the job below cannot work with: a file, a path outside the sync
// folders, no account, no journal record. Those refusals are only logged; missing encryption setup
// opens a box, as the user can change that in the settings.
void SocketApi::processEncryptRequest(const QString &localFile)
{
    if (!QFileInfo(localFile).isDir()) {
        qCWarning(lcSocketApi) << "Ignoring ENCRYPT request for non-directory path:" << localFile;
        return;
    }
    const auto fileData = FileData::get(localFile);
    auto *folder = fileData.folder;
    if (!folder) {
        qCWarning(lcSocketApi) << "Ignoring ENCRYPT request for path outside sync root:" << localFile;
        return;
    }
    const auto account = folder->accountState() ? folder->accountState()->account() : AccountPtr();
    if (!account) {
        qCWarning(lcSocketApi) << "Ignoring ENCRYPT request without a valid account:" << localFile;
        return;
    }
    // The job takes the folder's path and numeric file id from this record, so a folder that has
    // not been synced yet cannot be encrypted.
    const auto record = fileData.journalRecord();
    if (!record.isValid()) {
        qCWarning(lcSocketApi) << "Ignoring ENCRYPT request for path missing a valid journal record:"
                               << localFile;
        return;
    }
    const QString relativePath = fileData.folderRelativePath;
    if (!account->e2e() || !account->e2e()->isInitialized()) {
        // The account's name and the folder's come from the server and the disk: plain text.
        PlainTextMessageBox::critical(nullptr, tr("Failed to encrypt folder at \"%1\"").arg(relativePath),
            tr("The account %1 does not have end-to-end encryption configured. Please configure this in your "
               "account settings to enable folder encryption.")
                .arg(account->prettyName()),
            QMessageBox::Ok);
        return;
    }

    // The job gets the path without outer slashes: "/Docs/Secret/" becomes "Docs/Secret".
    const QString path = Utility::noTrailingSlashPath(Utility::noLeadingSlashPath(record.path()));
    auto *job = new EncryptFolderJob(account, &folder->journalDb(), path, path, folder->remotePath(),
        record.numericFileId(), nullptr, {}, this);
    job->setProperty("folder", QVariant::fromValue(folder));
    job->setProperty("path", path);
    // Runs after this function has returned, hence relativePath is captured by value. deleteLater
    // only queues the deletion, so the job's error string can still be read on the next line.
    connect(job, &EncryptFolderJob::finished, this, [this, job, relativePath](int status) {
        job->deleteLater();
        showEncryptionResult(status, job->errorString(), relativePath);
    });
    // Started last, so that the properties and the connection are in place before the job can
    // finish.
    job->start();
}

// The key under which the trust data of an encrypted folder is looked up. Nested folders are found
// by their mangled server name; the topmost one has none and is found by its plain relative path,
// such as "Secret". The menu entry and the command both use it, so that what is offered is also
// what is taken.
QString SocketApi::encryptedFolderPlace(const FileData &fileData)
{
    const auto record = fileData.journalRecord();
    if (record.isValid() && !record._e2eMangledName.isEmpty())
        return QString::fromUtf8(record._e2eMangledName);
    return fileData.folderRelativePath;
}

// The user takes the encrypted folder the server now gives in place of the one this device
// synced: its trust starts afresh, as for a new folder.
void SocketApi::command_TAKE_ENCRYPTED_FOLDER(const QString &localFile, SocketListener *)
{
    const auto fileData = FileData::get(localFile);
    if (!fileData.folder || !QFileInfo(localFile).isDir()) {
        qCWarning(lcSocketApi) << "Ignoring TAKE_ENCRYPTED_FOLDER for" << localFile;
        return;
    }
    // False when no other folder is on offer, for instance when the command comes a second time;
    // then no sync is scheduled either.
    if (!FolderMetadataTrust::takeFolderAnew(&fileData.folder->journalDb(), encryptedFolderPlace(fileData))) {
        qCWarning(lcSocketApi) << "No other encrypted folder is offered at" << localFile;
        return;
    }
    if (auto *folderMan = FolderMan::instance())
        folderMan->scheduleFolder(fileData.folder);
}

// Status 1 is shown as failure and 0 as success; any other value passes without a box.
void SocketApi::showEncryptionResult(int status, const QString &errorString, const QString &relativePath)
{
    if (status == 1) {
        PlainTextMessageBox::critical(nullptr, tr("Failed to encrypt folder"),
            tr("Could not encrypt the following folder: \"%1\".\n\nServer replied with error: %2")
                .arg(relativePath, errorString),
            QMessageBox::Ok);
    } else if (status == 0) {
        PlainTextMessageBox::information(nullptr, tr("Folder encrypted successfully"),
            tr("The following folder was encrypted successfully: \"%1\"").arg(relativePath), QMessageBox::Ok);
    }
}

// Private links.

void SocketApi::fetchPrivateLinkUrlHelper(
    const QString &localFile, const std::function<void(const QString &)> &target)
{
    // Shared by the three private link commands, which differ only in what they do with the link.
    // On each early return target is not called, so the command then ends without any effect for
    // the user.
    const auto fileData = FileData::get(localFile);
    if (!fileData.folder) {
        qCWarning(lcSocketApi) << "Unknown path" << localFile;
        return;
    }
    const auto record = fileData.journalRecord();
    if (!record.isValid() || !fileData.folder->accountState())
        return;
    // Empty for an item of an encrypted folder that has no server name yet; asking with its plain
    // path would reveal that name to the server.
    const auto serverPath = fileData.folder->serverPathOf(fileData.folderRelativePath);
    if (!serverPath) {
        qCWarning(lcSocketApi) << "No private link for" << localFile << "- it is not on the server yet";
        return;
    }
    fetchPrivateLinkUrl(
        fileData.folder->accountState()->account(), *serverPath, record.numericFileId(), this, target);
}

void SocketApi::command_COPY_PRIVATE_LINK(const QString &localFile, SocketListener *)
{
    fetchPrivateLinkUrlHelper(localFile, [this](const QString &link) { copyUrlToClipboard(link); });
}

void SocketApi::command_EMAIL_PRIVATE_LINK(const QString &localFile, SocketListener *)
{
    fetchPrivateLinkUrlHelper(localFile, [this](const QString &link) { emailPrivateLink(link); });
}

void SocketApi::command_OPEN_PRIVATE_LINK(const QString &localFile, SocketListener *)
{
    fetchPrivateLinkUrlHelper(localFile, [this](const QString &link) { openPrivateLink(link); });
}

void SocketApi::copyUrlToClipboard(const QString &link)
{
    // Names the ordinary clipboard, as opposed to the mouse selection that X11 keeps separately.
    QApplication::clipboard()->setText(link, QClipboard::Clipboard);
}

void SocketApi::emailPrivateLink(const QString &link)
{
    Utility::openEmailComposer(tr("I shared something with you"), link, nullptr);
}

void SocketApi::openPrivateLink(const QString &link)
{
    Utility::openBrowser(QUrl(link), nullptr);
}

// Availability of virtual files.

void SocketApi::command_MAKE_AVAILABLE_LOCALLY(const QString &filesArg, SocketListener *)
{
    setPinStates(filesArg, PinState::AlwaysLocal);
}

void SocketApi::command_MAKE_ONLINE_ONLY(const QString &filesArg, SocketListener *)
{
    setPinStates(filesArg, PinState::OnlineOnly);
}

// Handles each path by itself: one outside the sync folders is skipped and the rest still go
// through. The paths may belong to different folders, as each is looked up anew.
void SocketApi::setPinStates(const QString &filesArg, PinState pinState)
{
    const auto files = filesArg.split(filesSeparator, Qt::KeepEmptyParts);
    for (const auto &file : files) {
        const auto data = FileData::get(file);
        if (!data.folder)
            continue;
        // A failure is only logged. The path is still queued below, so the next sync looks at its
        // real state either way.
        if (!data.folder->vfs().setPinState(data.folderRelativePath, pinState)) {
            qCWarning(lcSocketApi) << "Could not set pin state of" << data.folderRelativePath
                                   << (pinState == PinState::AlwaysLocal ? "to always local"
                                                                         : "to online only");
        }
        // Queued before the sync is scheduled, so that the run that follows includes this path in
        // its local discovery.
        data.folder->schedulePathForLocalDiscovery(data.folderRelativePath);
        data.folder->scheduleThisFolderSoon();
    }
}

// Locks.

void SocketApi::command_LOCK_FILE(const QString &localFile, SocketListener *)
{
    setFileLock(localFile, SyncFileItemEnums::LockStatus::LockedItem);
}

void SocketApi::command_UNLOCK_FILE(const QString &localFile, SocketListener *)
{
    setFileLock(localFile, SyncFileItemEnums::LockStatus::UnlockedItem);
}

void SocketApi::setFileLock(const QString &localFile, SyncFileItemEnums::LockStatus lockStatus) const
{
    const auto fileData = FileData::get(localFile);
    auto *folder = fileData.folder;
    // Also guards the folder and account state dereferenced further down.
    if (!accountConnected(folder))
        return;
    // The lock's outcome sets the file's write bits: never those of a file through a link.
    if (!isChangeableItem(fileData, localFile,
            lockStatus == SyncFileItemEnums::LockStatus::LockedItem ? "LOCK_FILE" : "UNLOCK_FILE"))
        return;
    // The server knows an item of an encrypted folder by its record's name only: without a
    // record nothing is asked.
    if (!folder->serverPathOf(fileData.folderRelativePath)) {
        qCWarning(lcSocketApi) << "Not (un)locking" << localFile << "- it is not on the server yet";
        return;
    }
    const auto account = folder->accountState()->account();
    const auto record = fileData.journalRecord();
    auto *journal = &folder->journalDb();
    // Only unlocking asks for permission here, as the lock may belong to someone else; a request
    // to lock goes on to the server.
    if (lockStatus == SyncFileItemEnums::LockStatus::UnlockedItem
        && !account->fileCanBeUnlocked(journal, fileData.folderRelativePath))
        return;
    // A new lock is always a user lock. Unlocking passes the owner type stored in the record, so
    // the request names the kind of lock that is really there; the record keeps it as a plain
    // number, hence the cast.
    const auto ownerType = lockStatus == SyncFileItemEnums::LockStatus::LockedItem
        ? SyncFileItemEnums::LockOwnerType::UserLock
        : static_cast<SyncFileItemEnums::LockOwnerType>(record._lockInfo._lockOwnerType);
    account->setLockFileState(fileData.serverRelativePath, folder->remotePathTrailingSlash(), folder->path(),
        QString::fromUtf8(record._etag), journal, lockStatus, ownerType);
    // The journal's paths are folder-relative: the server path names another row, or none.
    journal->schedulePathForRemoteDiscovery(fileData.folderRelativePath.toUtf8());
    // Comes after the path was marked for remote discovery, so that this sync fetches the item's
    // state from the server again.
    folder->scheduleThisFolderSoon();
}

// The direct editor.

DirectEditor *SocketApi::getDirectEditorForLocalFile(const QString &localFile)
{
    // Null is an ordinary result: not connected, or no editor for this type. The menu uses it to
    // choose between EDIT and OPEN_PRIVATE_LINK, and command_EDIT stops on it.
    const auto fileData = FileData::get(localFile);
    if (!accountConnected(fileData.folder))
        return nullptr;
    const auto record = fileData.journalRecord();
    const bool placeholder =
        record._type == ItemTypeVirtualFile || record._type == ItemTypeVirtualFileDownload;
    // A placeholder's content is not the file's: only its name, without the placeholder suffix,
    // tells the type.
    QMimeDatabase database;
    // With a placeholder suffix of ".x", "notes.md.x" is looked up as "notes.md" and by extension
    // alone. A real file is examined through the folder's path and a relative path, kept apart.
    const auto mimeType = placeholder
        ? database.mimeTypeForFile(fileData.folder->filePath(fileData.folderRelativePathNoVfsSuffix()),
            QMimeDatabase::MatchExtension)
        : FileSystem::mimeTypeBelow(fileData.folder->path(), QFile::encodeName(fileData.folderRelativePath));
    const auto &capabilities = fileData.folder->accountState()->account()->capabilities();
    // An editor registered for the type as a default goes before one that merely supports it.
    if (auto *editor = capabilities.getDirectEditorForMimetype(mimeType))
        return editor;
    return capabilities.getDirectEditorForOptionalMimetype(mimeType);
}

// Asks the server for a one-time editing address and opens it in the browser once the reply is in.
// Every refusal before that leaves the user without a window.
void SocketApi::command_EDIT(const QString &localFile, SocketListener *)
{
    const auto fileData = FileData::get(localFile);
    if (!fileData.folder) {
        qCWarning(lcSocketApi) << "Unknown path" << localFile;
        return;
    }
    const auto record = fileData.journalRecord();
    if (!record.isValid())
        return;
    // The server's editors cannot open an encrypted file, and the request would name its plain path.
    const auto serverPath = fileData.folder->serverPathOf(fileData.folderRelativePath);
    if (!serverPath || record.isE2eEncrypted() || !record._e2eMangledName.isEmpty()) {
        qCWarning(lcSocketApi) << "Not opening the encrypted file" << fileData.folderRelativePath
                               << "in a server editor";
        return;
    }
    // Non-null also means that the account is connected, which the job below relies on when it
    // dereferences the account state.
    auto *editor = getDirectEditorForLocalFile(fileData.localPath);
    if (!editor)
        return;

    auto *job = new JsonApiJob(fileData.folder->accountState()->account(),
        QStringLiteral("ocs/v2.php/apps/files/api/v1/directEditing/open"), this);
    // QUrlQuery takes encoded text: a "+" or "%" of a name would otherwise name another file.
    const auto encoded = [](const QString &value) {
        // "/a+b.txt" becomes "%2Fa%2Bb.txt". The result is pure ASCII, so reading it as Latin-1
        // loses nothing.
        return QString::fromLatin1(QUrl::toPercentEncoding(value));
    };
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("path"), encoded(*serverPath));
    query.addQueryItem(QStringLiteral("editorId"), encoded(editor->id()));
    job->addQueryParams(query);
    job->setVerb(SimpleApiJob::Post);
    // A missing key or a reply that is no object yields empty values all along the chain, so an
    // error reply ends in an empty url and no browser opens.
    connect(job, &JsonApiJob::jsonReceived, this, [](const QJsonDocument &json, int) {
        const auto url = json.object()
                             .value(QStringLiteral("ocs"))
                             .toObject()
                             .value(QStringLiteral("data"))
                             .toObject()
                             .value(QStringLiteral("url"))
                             .toString();
        if (!url.isEmpty())
            Utility::openBrowser(QUrl(url), nullptr);
    });
    job->start();
}

} // namespace HVC
