// The share model's edits: permissions, hide download, passwords, dates, labels and notes, new
// shares, and deletion with the encrypted-folder step.
#include "sharemodel.h"

#include "e2eefolderusersupdate.h"
#include "folder.h"
#include "folderman.h"
#include "sharemanager.h"

#include <QLoggingCategory>

namespace HVC {

// Declares the logging category without defining it. The definition must exist exactly once in the
// program, so adding Q_LOGGING_CATEGORY here as well would break the link.
Q_DECLARE_LOGGING_CATEGORY(lcShareModel)

namespace {
    // A variant that holds some other type, or nothing, yields a null pointer and not an error.
    // The slots below rely on this: bad input from QML ends in their null checks.
    SharePtr shareFromVariant(const QVariant &value)
    {
        return value.value<SharePtr>();
    }

    ShareePtr shareeFromVariant(const QVariant &value)
    {
        return value.value<ShareePtr>();
    }

    // Returns the full permission set for a mode. File drop gets create without read, so
    // recipients can add files but not see what is there.
    SharePermissions modePermissions(ShareModel::SharePermissionsMode mode)
    {
        switch (mode) {
        case ShareModel::ModeUploadAndEditing:
            return SharePermissionRead | SharePermissionUpdate | SharePermissionCreate
                | SharePermissionDelete;
        case ShareModel::ModeFileDropOnly:
            return SharePermissionCreate;
        // Leaves the switch for the return below, which also covers a value outside the enum, so
        // an unknown mode gets the narrowest reading right. There is no default label, which lets
        // the compiler warn when a new mode is not handled.
        case ShareModel::ModeViewOnly:
            break;
        }
        return SharePermissionRead;
    }
} // namespace

void ShareModel::emitRowChanged(const QString &shareId, const QList<int> &roles)
{
    // QHash::value gives a default-constructed index for an unknown id. That index is invalid, so
    // one test covers both an id that was never added and a row that has since been removed.
    const auto persistentIndex = _shareIdIndexHash.value(shareId);
    if (!persistentIndex.isValid())
        return;
    const auto changed = index(persistentIndex.row());
    emit dataChanged(changed, changed, roles);
}

void ShareModel::setSharePermissionChangeInProgress(const QString &shareId, bool inProgress)
{
    // Returning when the state is unchanged keeps the recorded holder: a second start cannot put
    // another share's id in place of the first, and releasing a flag that is already down emits
    // nothing.
    if (_sharePermissionChangeInProgress == inProgress)
        return;
    // Flag and holder are written before the signal because views read data() again while
    // dataChanged is being delivered. With the order reversed they could pick up the old state and
    // keep showing it.
    _sharePermissionChangeInProgress = inProgress;
    _permissionChangeShareId = inProgress ? shareId : QString();
    emitRowChanged(shareId, {IsSharePermissionsChangeInProgress});
}

void ShareModel::setHideDownloadEnabledChangeInProgress(const QString &shareId, bool inProgress)
{
    if (_hideDownloadEnabledChangeInProgress == inProgress)
        return;
    _hideDownloadEnabledChangeInProgress = inProgress;
    _hideDownloadChangeShareId = inProgress ? shareId : QString();
    emitRowChanged(shareId, {IsHideDownloadEnabledChangeInProgress});
}

void ShareModel::changePermissions(const SharePtr &share, SharePermissions permissions)
{
    // The flag goes up before the request leaves. In the other order, a confirmation that arrived
    // inside setPermissions would find nothing to release, and the flag would be raised afterwards
    // with no reply left to lower it.
    setSharePermissionChangeInProgress(share->getId(), true);
    share->setPermissions(permissions);
}

void ShareModel::toggleShareAllowEditing(const SharePtr &share, bool enable)
{
    if (!share || _sharePermissionChangeInProgress)
        return;
    // Starts from the share's present permissions and alters the update flag alone, so read,
    // create, delete and share stay as they were.
    changePermissions(share, share->getPermissions().setFlag(SharePermissionUpdate, enable));
}

void ShareModel::toggleShareAllowEditingFromQml(const QVariant &share, bool enable)
{
    toggleShareAllowEditing(shareFromVariant(share), enable);
}

void ShareModel::toggleShareAllowResharing(const SharePtr &share, bool enable)
{
    if (!share || _sharePermissionChangeInProgress)
        return;
    changePermissions(share, share->getPermissions().setFlag(SharePermissionShare, enable));
}

void ShareModel::toggleShareAllowResharingFromQml(const QVariant &share, bool enable)
{
    toggleShareAllowResharing(shareFromVariant(share), enable);
}

void ShareModel::changePermissionModeFromQml(const QVariant &shareVariant, SharePermissionsMode mode)
{
    const auto share = shareFromVariant(shareVariant);
    if (!share || _sharePermissionChangeInProgress)
        return;
    const auto persistentIndex = _shareIdIndexHash.value(share->getId());
    // Must come before the mode comparison. Data read through an invalid index is an empty
    // variant, which converts to 0, that is ModeViewOnly. Without this check a request for view
    // only on a share without a row would pass for "already set" and go unlogged.
    if (!checkIndex(persistentIndex, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        qCWarning(lcShareModel) << "Can't change permission mode for:" << share->getId()
                                << ", invalid share index: " << persistentIndex;
        return;
    }
    // Choosing the mode that is already active sends nothing and leaves the in-progress flag
    // alone.
    if (persistentIndex.data(CurrentPermissionModeRole).value<SharePermissionsMode>() == mode)
        return;
    changePermissions(share, modePermissions(mode));
}

void ShareModel::toggleHideDownloadFromQml(const QVariant &shareVariant, bool enable)
{
    // objectCast gives null both for a null share and for one that is not a link, so the single
    // test below rejects both.
    const auto linkShare = shareFromVariant(shareVariant).objectCast<LinkShare>();
    if (!linkShare || _hideDownloadEnabledChangeInProgress)
        return;
    setHideDownloadEnabledChangeInProgress(linkShare->getId(), true);
    linkShare->setHideDownload(enable);
}

void ShareModel::toggleSharePasswordProtect(const SharePtr &share, bool enable)
{
    if (!share)
        return;
    if (!enable) {
        // An empty password is how protection is switched off. This is why the branch below must
        // never send the result of a failed generation.
        share->setPassword(QString());
        return;
    }
    const auto password = generatePassword();
    // An empty result means that the random source failed. Passing it on would be the same call as
    // the one that removes protection, although the user asked to add it. The error code is 0
    // because no server reply is involved.
    if (password.isEmpty()) {
        emit serverError(0, tr("Could not generate a secure password."));
        return;
    }
    // Stored before the request so that the password is already in the hash when
    // slotSharePasswordSet announces PasswordRole.
    _shareIdRecentlySetPasswords.insert(share->getId(), password);
    share->setPassword(password);
}

void ShareModel::toggleSharePasswordProtectFromQml(const QVariant &share, bool enable)
{
    toggleSharePasswordProtect(shareFromVariant(share), enable);
}

void ShareModel::setSharePassword(const SharePtr &share, const QString &password)
{
    if (!share)
        return;
    _shareIdRecentlySetPasswords.insert(share->getId(), password);
    share->setPassword(password);
}

void ShareModel::setSharePasswordFromQml(const QVariant &share, const QString &password)
{
    setSharePassword(shareFromVariant(share), password);
}

void ShareModel::setExpireDate(const SharePtr &share, const QDate &date)
{
    // The date is set on the two subclasses and not through Share, so the concrete type is tried
    // in turn. A share that is neither is left unchanged without a message.
    if (const auto linkShare = share.objectCast<LinkShare>())
        linkShare->setExpireDate(date);
    else if (const auto userGroupShare = share.objectCast<UserGroupShare>())
        userGroupShare->setExpireDate(date);
}

void ShareModel::toggleShareExpirationDate(const SharePtr &share, bool enable)
{
    if (!share)
        return;
    // Switching on starts with tomorrow by the local calendar: done on 31 January, it gives 1
    // February. Switching off passes a null date.
    setExpireDate(share, enable ? QDate::currentDate().addDays(1) : QDate());
}

void ShareModel::toggleShareExpirationDateFromQml(const QVariant &share, bool enable)
{
    toggleShareExpirationDate(shareFromVariant(share), enable);
}

void ShareModel::setShareExpireDate(const SharePtr &share, qint64 milliseconds)
{
    if (!share)
        return;
    // UTC keeps the day independent of the machine's time zone. 86400000 ms gives 2 January 1970
    // and one millisecond less gives 1 January; read as local time, a zone west of Greenwich would
    // turn the first value into 1 January too.
    setExpireDate(share, QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC).date());
}

void ShareModel::setShareExpireDateFromQml(const QVariant &share, const QVariant &milliseconds)
{
    setShareExpireDate(shareFromVariant(share), milliseconds.toLongLong());
}

void ShareModel::setLinkShareLabel(const QSharedPointer<LinkShare> &linkShare, const QString &label)
{
    if (linkShare)
        linkShare->setLabel(label);
}

void ShareModel::setLinkShareLabelFromQml(const QVariant &linkShare, const QString &label)
{
    setLinkShareLabel(shareFromVariant(linkShare).objectCast<LinkShare>(), label);
}

void ShareModel::setShareNote(const SharePtr &share, const QString &note)
{
    // No null check is needed: casting a null share gives null in both branches, and nothing is
    // called.
    if (const auto linkShare = share.objectCast<LinkShare>())
        linkShare->setNote(note);
    else if (const auto userGroupShare = share.objectCast<UserGroupShare>())
        userGroupShare->setNote(note);
}

void ShareModel::setShareNoteFromQml(const QVariant &share, const QString &note)
{
    setShareNote(shareFromVariant(share), note);
}

void ShareModel::createNewLinkShare()
{
    // In an encrypted item a link is possible only where secure file drop is supported. Other
    // encrypted folders and encrypted files are refused with a log line and no signal, so the user
    // interface learns nothing from this path.
    if (isEncryptedItem() && !isSecureFileDropSupportedFolder()) {
        qCWarning(lcShareModel) << "Attempt to create a link share for non-root encrypted folder or a file.";
        return;
    }
    if (!_manager)
        return;
    QString password;
    // When the server asks for an optional password on links, one is proposed right away and sent
    // with the creation request. Otherwise the password stays empty. The account pointer is tested
    // before its capabilities are read.
    if (_accountState && _accountState->account()
        && _accountState->account()->capabilities().sharePublicLinkAskOptionalPassword()) {
        password = generatePassword();
        if (password.isEmpty()) {
            emit serverError(0, tr("Could not generate a secure password."));
            return;
        }
    }
    // An encrypted folder that passed the check above gets a file drop share; an ordinary item
    // gets a normal link. Both carry the same path and password.
    if (isSecureFileDropSupportedFolder())
        _manager->createSecureFileDropShare(_sharePath, {}, password);
    else
        _manager->createLinkShare(_sharePath, {}, password);
}

void ShareModel::createNewLinkShareWithPassword(const QString &password)
{
    if (_manager)
        _manager->createLinkShare(_sharePath, {}, password);
}

void ShareModel::createNewUserGroupShare(const ShareePtr &sharee)
{
    if (!sharee)
        return;
    qCInfo(lcShareModel) << "Creating new user/group share for sharee: " << sharee->format();
    // Comes before any creation, since a request without a password would not meet the server's
    // rule. The flow stops here and resumes in createNewUserGroupShareWithPassword once a password
    // is known.
    if (sharee->type() == Sharee::Email && validCapabilities()
        && _accountState->account()->capabilities().shareEmailPasswordEnforced()) {
        emit requestPasswordForEmailSharee(sharee);
        return;
    }
    if (!_manager)
        return;
    // Sharing an encrypted folder needs its local sync folder, so without one the attempt is
    // logged and dropped. The job takes the sharee object itself, where a plain share needs only
    // its type and id.
    if (isSecureFileDropSupportedFolder()) {
        if (!_folder) {
            qCWarning(lcShareModel) << "Could not share an E2EE folder" << _localPath
                                    << "no responsible folder found";
            return;
        }
        _manager->createE2EeShareJob(_sharePath, sharee, _maxSharingPermissions, {});
        return;
    }
    // The cast converts by number, so the sharee types must keep the same values as the share
    // types they stand for. Renumbering one enum alone would create shares of the wrong kind.
    _manager->createShare(
        _sharePath, Share::ShareType(sharee->type()), sharee->shareWith(), _maxSharingPermissions, {});
}

void ShareModel::createNewUserGroupShareFromQml(const QVariant &sharee)
{
    createNewUserGroupShare(shareeFromVariant(sharee));
}

void ShareModel::createNewUserGroupShareWithPassword(const ShareePtr &sharee, const QString &password)
{
    if (!sharee || !_manager)
        return;
    _manager->createShare(
        _sharePath, Share::ShareType(sharee->type()), sharee->shareWith(), _maxSharingPermissions, password);
}

void ShareModel::createNewUserGroupShareWithPasswordFromQml(const QVariant &sharee, const QString &password)
{
    createNewUserGroupShareWithPassword(shareeFromVariant(sharee), password);
}

void ShareModel::deleteShare(const SharePtr &share)
{
    if (!share)
        return;
    // Recipients of an encrypted item are also listed in the folder's metadata and have to be
    // taken out there first. Links have no such entry and are deleted directly, as are all shares
    // of items that are not encrypted.
    if (isEncryptedItem() && Share::isShareTypeUserGroupEmailRoomOrRemote(share->getShareType())) {
        slotDeleteE2EeShare(share);
        return;
    }
    share->deleteShare();
}

void ShareModel::deleteShareFromQml(const QVariant &share)
{
    deleteShare(shareFromVariant(share));
}

void ShareModel::slotDeleteE2EeShare(const SharePtr &share)
{
    const auto account = _accountState ? _accountState->account() : AccountPtr();
    // The folder is found from the share's own path and then fetched from FolderMan by alias,
    // without using _folder. A missing account, no match or no FolderMan instance all end in the
    // null check below.
    auto *holding = account ? lastFolderHoldingPath(account, share->path()) : nullptr;
    auto *folder =
        holding && FolderMan::instance() ? FolderMan::instance()->folder(holding->alias()) : nullptr;
    if (!folder) {
        emit serverError(404, tr("Could not find local folder for %1").arg(share->path()));
        return;
    }

    E2eeFolderUsersUpdate::Request request;
    request.account = account;
    // The request points at the journal of the folder and does not copy it, so the folder has to
    // stay alive while the update runs.
    request.journal = &folder->journalDb();
    request.syncFolderRemotePath = folder->remotePath();
    request.operation = E2eeFolderUsersUpdate::Remove;
    request.fullRemotePath = share->path();
    // Left empty when the share has no recipient object.
    request.userId = share->getShareWith() ? share->getShareWith()->shareWith() : QString();
    // The cast gives both branches of the conditional a common type; ShareManager and ShareModel
    // pointers would not convert to each other.
    auto *update =
        E2eeFolderUsersUpdate::create(request, _manager ? static_cast<QObject *>(_manager.data()) : this);
    // Connected before start: the update may finish inside it.
    connect(update, &E2eeFolderUsersUpdate::finished, this,
        [this, share, update](int code, const QString &message) {
            // Deferred deletion, because the update is still emitting its signal at this point.
            update->deleteLater();
            // The share is deleted on the server only after the metadata update succeeded. With
            // any other code it stays in place and the error is passed on, so the user can try
            // again.
            if (code == 200) {
                share->deleteShare();
                return;
            }
            qCWarning(lcShareModel) << "Could not remove share from E2EE folder's metadata!";
            emit serverError(code, message);
        });
    update->start(false);
}

void ShareModel::slotSharePermissionsSet(const QString &shareId)
{
    if (shareId.isEmpty() || !_shareIdIndexHash.contains(shareId))
        return;
    // The new permissions are announced before the flag is lowered, so a view has the confirmed
    // values by the time the row stops showing a pending change. slotHideDownloadSet keeps the
    // same order.
    emitRowChanged(shareId, {EditingAllowedRole, CurrentPermissionModeRole});
    setSharePermissionChangeInProgress(shareId, false);
}

void ShareModel::slotSharePasswordSet(const QString &shareId)
{
    if (shareId.isEmpty() || !_shareIdIndexHash.contains(shareId))
        return;
    // Both roles go out together because one password change affects whether protection is on as
    // well as the password itself.
    emitRowChanged(shareId, {PasswordProtectEnabledRole, PasswordRole});
}

void ShareModel::slotHideDownloadSet(const QString &shareId)
{
    if (shareId.isEmpty() || !_shareIdIndexHash.contains(shareId))
        return;
    emitRowChanged(shareId, {HideDownloadEnabledRole});
    setHideDownloadEnabledChangeInProgress(shareId, false);
}

void ShareModel::slotShareNoteSet(const QString &shareId)
{
    if (shareId.isEmpty() || !_shareIdIndexHash.contains(shareId))
        return;
    emitRowChanged(shareId, {NoteEnabledRole, NoteRole});
}

void ShareModel::slotShareNameSet(const QString &shareId)
{
    if (shareId.isEmpty() || !_shareIdIndexHash.contains(shareId))
        return;
    emitRowChanged(shareId, {LinkShareNameRole});
}

void ShareModel::slotShareLabelSet(const QString &shareId)
{
    if (shareId.isEmpty() || !_shareIdIndexHash.contains(shareId))
        return;
    // Qt::DisplayRole is included so that the row's text is read again along with the label. A
    // change of name, handled above, refreshes its own role only.
    emitRowChanged(shareId, {Qt::DisplayRole, LinkShareLabelRole});
}

void ShareModel::slotShareExpireDateSet(const QString &shareId)
{
    if (shareId.isEmpty() || !_shareIdIndexHash.contains(shareId))
        return;
    // Setting a date can switch expiry on and clearing it can switch expiry off, so the enabled
    // state is refreshed together with the date.
    emitRowChanged(shareId, {ExpireDateEnabledRole, ExpireDateRole});
}

} // namespace HVC
