// The share model: its inputs, loading, rows and roles.
#include "sharemodel.h"

#include "account.h"
#include "davnamespaces.h"
#include "folder.h"
#include "folderman.h"
#include "propfindjob.h"
#include "sharemanager.h"
#include "sharepassword.h"
#include "theme.h"
#include "utility.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace HVC {

Q_LOGGING_CATEGORY(lcShareModel, "com.brevora.sharemodel", QtInfoMsg)
Q_DECLARE_LOGGING_CATEGORY(lcSharing)

namespace {
    // These ids share one id space with the share ids the server returns: they key the same hash
    // and travel through the same add and remove slots. A value the server could also hand out
    // would make a placeholder and a real share replace each other's row.
    const QString placeholderLinkShareId = QStringLiteral("__placeholderLinkShareId__");
    const QString internalLinkShareId = QStringLiteral("__internalLinkShareId__");
    const QString secureFileDropPlaceholderLinkShareId =
        QStringLiteral("__secureFileDropPlaceholderLinkShareId__");
    constexpr qint64 propfindTimeoutMs = 10000;

    // Midnight UTC of the calendar date, in milliseconds since the epoch, so a date reads the same
    // whatever time zone the machine is in. 2 January 1970 gives 86400000.
    qint64 startOfUtcDay(const QDate &date)
    {
        return date.startOfDay(Qt::UTC).toMSecsSinceEpoch();
    }

    // One path segment whatever the id holds: "/" and "%" are escaped, and an id of dots alone
    // cannot climb out of the avatars folder.
    QByteArray pathSegment(const QString &text)
    {
        // Percent-encoding leaves dots alone, so a name made of nothing else needs them forced:
        // ".." becomes "%2E%2E", while "j.doe" stays as it is and "a/b" becomes "a%2Fb". Empty
        // text is excluded because its dot count and its size are both zero and would compare
        // equal.
        const bool onlyDots = !text.isEmpty() && text.count(QLatin1Char('.')) == text.size();
        return QUrl::toPercentEncoding(text, QByteArray(), onlyDots ? QByteArray(".") : QByteArray());
    }
} // namespace

ShareModel::ShareModel(QObject *parent)
    : QAbstractListModel(parent)
{
    // Registered by name so that these types can be carried in a QVariant, passed through queued
    // signals and looked up by string at run time. The strings include the namespace because
    // signal signatures are matched as text.
    qRegisterMetaType<SharePtr>("HVC::SharePtr");
    qRegisterMetaType<ShareePtr>("HVC::ShareePtr");
    qRegisterMetaType<SharePermissions>("HVC::SharePermissions");
}

ShareModel::~ShareModel() = default;

// A flat list: a valid parent has no children. Without an account state or a path the model
// reports no rows, and since checkIndex() compares against this count, data() then returns nothing
// either.
int ShareModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !_accountState || _localPath.isEmpty())
        return 0;
    return int(_shares.size());
}

// Views find roles by these strings, so renaming one breaks its users without a compile error. The
// base class names are kept, which leaves "display" working for Qt::DisplayRole.
QHash<int, QByteArray> ShareModel::roleNames() const
{
    auto roles = QAbstractListModel::roleNames();
    roles[ShareRole] = "share";
    roles[ShareTypeRole] = "shareType";
    roles[ShareIdRole] = "shareId";
    roles[IconUrlRole] = "iconUrl";
    roles[AvatarUrlRole] = "avatarUrl";
    roles[LinkRole] = "link";
    roles[LinkShareNameRole] = "linkShareName";
    roles[LinkShareLabelRole] = "linkShareLabel";
    roles[NoteEnabledRole] = "noteEnabled";
    roles[NoteRole] = "note";
    roles[ExpireDateEnabledRole] = "expireDateEnabled";
    roles[ExpireDateEnforcedRole] = "expireDateEnforced";
    roles[ExpireDateRole] = "expireDate";
    roles[EnforcedMaximumExpireDateRole] = "enforcedMaximumExpireDate";
    roles[PasswordProtectEnabledRole] = "passwordProtectEnabled";
    roles[PasswordRole] = "password";
    roles[PasswordEnforcedRole] = "passwordEnforced";
    roles[EditingAllowedRole] = "editingAllowed";
    roles[CurrentPermissionModeRole] = "currentPermissionMode";
    roles[SharedItemTypeRole] = "sharedItemType";
    roles[IsSharePermissionsChangeInProgress] = "isSharePermissionChangeInProgress";
    roles[HideDownloadEnabledRole] = "hideDownload";
    roles[IsHideDownloadEnabledChangeInProgress] = "isHideDownloadInProgress";
    roles[ResharingAllowedRole] = "resharingAllowed";
    return roles;
}

QVariant ShareModel::data(const QModelIndex &index, int role) const
{
    // Rejects indexes of other models, rows past the end and indexes with a parent, so the at()
    // below cannot go out of range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto share = _shares.at(index.row());
    if (!share)
        return {};
    // At most one of these casts is expected to matter for a row; placeholders and the internal
    // link are plain Share objects, for which both are null. The cases below must therefore test
    // the pointer before using it.
    const auto linkShare = share.objectCast<LinkShare>();
    const auto userGroupShare = share.objectCast<UserGroupShare>();
    const auto permissions = share->getPermissions();

    switch (role) {
    case Qt::DisplayRole:
        // The recipient's id is added to the name only while another row shows the same name;
        // rebuildSameNameRows() fills this lookup.
        return displayStringForShare(share, _sameNameShareIds.contains(share->getId()));
    case ShareRole:
        return QVariant::fromValue(share);
    case ShareTypeRole:
        return int(share->getShareType());
    case ShareIdRole:
        return share->getId();
    case IconUrlRole:
        return iconUrlForShare(share);
    case AvatarUrlRole:
        return avatarUrlForShare(share);
    case LinkRole:
        if (linkShare)
            return linkShare->getLink();
        // The internal link entry has no link of its own: it shows the address that the PROPFIND
        // reply delivered, or an empty string until that has arrived.
        if (share->getShareType() == Share::TypeInternalLink)
            return _privateLinkUrl;
        return {};
    case LinkShareNameRole:
        return linkShare ? QVariant(linkShare->getName()) : QVariant();
    case LinkShareLabelRole:
        return linkShare ? QVariant(linkShare->getLabel()) : QVariant();
    case NoteEnabledRole:
        return linkShare ? !linkShare->getNote().isEmpty()
                         : userGroupShare && !userGroupShare->getNote().isEmpty();
    case NoteRole:
        if (linkShare)
            return linkShare->getNote();
        if (userGroupShare)
            return userGroupShare->getNote();
        return {};
    case ExpireDateEnabledRole:
        return linkShare ? linkShare->getExpireDate().isValid()
                         : userGroupShare && userGroupShare->getExpireDate().isValid();
    case ExpireDateEnforcedRole:
        return expireDateEnforcedForShare(share);
    case ExpireDateRole:
        if (linkShare)
            return startOfUtcDay(linkShare->getExpireDate());
        if (userGroupShare)
            return startOfUtcDay(userGroupShare->getExpireDate());
        return {};
    case EnforcedMaximumExpireDateRole:
        return enforcedMaxExpireDateForShare(share);
    case PasswordProtectEnabledRole:
        return share->isPasswordSet();
    case PasswordRole:
        // The text comes from the passwords recently set, never from the share itself. A protected
        // share without an entry there yields no value, so a view has to rely on the
        // password-protected role to know that a password exists.
        if (share->isPasswordSet() && _shareIdRecentlySetPasswords.contains(share->getId()))
            return _shareIdRecentlySetPasswords.value(share->getId());
        return {};
    case PasswordEnforcedRole:
        // Mail shares and public links follow separate server settings; for other share types the
        // answer is false, as it is while the capabilities are not valid.
        return validCapabilities()
            && ((share->getShareType() == Share::TypeEmail
                    && _accountState->account()->capabilities().shareEmailPasswordEnforced())
                || (share->getShareType() == Share::TypeLink
                    && _accountState->account()->capabilities().sharePublicLinkEnforcePassword()));
    case EditingAllowedRole:
        return permissions.testFlag(SharePermissionUpdate);
    case CurrentPermissionModeRole: {
        // The order and the kind of comparison matter. File drop needs create to be the sole
        // permission. Editing needs all four flags but ignores others, so the four plus the share
        // flag is still editing. Anything in between, such as read and create without update, is
        // reported as view only.
        const SharePermissions uploadAndEditing =
            SharePermissionRead | SharePermissionCreate | SharePermissionUpdate | SharePermissionDelete;
        if (permissions == SharePermissions(SharePermissionCreate))
            return QVariant::fromValue(ModeFileDropOnly);
        if ((permissions & uploadAndEditing) == uploadAndEditing)
            return QVariant::fromValue(ModeUploadAndEditing);
        return QVariant::fromValue(ModeViewOnly);
    }
    case SharedItemTypeRole:
        return int(_sharedItemType);
    case IsSharePermissionsChangeInProgress:
        // One flag for the whole model: while a change is running, rows other than the changed one
        // report it as well.
        return _sharePermissionChangeInProgress;
    case HideDownloadEnabledRole:
        return linkShare && linkShare->getHideDownload();
    case IsHideDownloadEnabledChangeInProgress:
        return _hideDownloadEnabledChangeInProgress;
    case ResharingAllowedRole:
        return permissions.testFlag(SharePermissionShare);
    default:
        return {};
    }
}

bool ShareModel::accountConnected() const
{
    return _accountState && _accountState->isConnected();
}

bool ShareModel::validCapabilities() const
{
    return _accountState && _accountState->account() && _accountState->account()->capabilities().isValid();
}

bool ShareModel::sharingEnabled() const
{
    return validCapabilities() && _accountState->account()->capabilities().shareAPI();
}

bool ShareModel::publicLinkSharesEnabled() const
{
    // The theme and the server must both permit public links; the theme alone can switch them off
    // whatever the server offers.
    return Theme::instance()->linkSharing() && validCapabilities()
        && _accountState->account()->capabilities().sharePublicLink();
}

bool ShareModel::userGroupSharingEnabled() const
{
    return Theme::instance()->userGroupSharing();
}

bool ShareModel::canShare() const
{
    // Follows _maxSharingPermissions, which updateData() first estimates from local knowledge and
    // slotPropfindReceived() then replaces with the server's value. The answer can thus change
    // shortly after a path is set.
    return _maxSharingPermissions.testFlag(SharePermissionShare);
}

bool ShareModel::serverAllowsResharing() const
{
    return validCapabilities() && _accountState->account()->capabilities().shareResharing();
}

QVariantList ShareModel::sharees() const
{
    // Each recipient is wrapped in a QVariant of the registered pointer type, so the list handed
    // out refers to the same objects as the model.
    QVariantList list;
    list.reserve(_sharees.size());
    for (const auto &sharee : _sharees)
        list.append(QVariant::fromValue(sharee));
    return list;
}

QString ShareModel::generatePassword() const
{
    return generateSharePassword();
}

void ShareModel::setLocalPath(const QString &localPath)
{
    // Cleaning before comparing means that "/a/b/" and "/a//b" count as the same path as "/a/b"
    // and cause no reload. The stored form also has no trailing slash, which the prefix cut in
    // updateData() relies on.
    const auto cleaned = QDir::cleanPath(localPath);
    if (cleaned == _localPath)
        return;
    _localPath = cleaned;
    emit localPathChanged();
    updateData();
}

void ShareModel::setAccountState(AccountState *accountState)
{
    // Setting the same object again must not reload, as a reload drops the rows and starts new
    // requests.
    if (accountState == _accountState.data())
        return;
    // Without this the previous account's state changes would keep triggering this model's signals
    // after the switch.
    if (_accountState)
        disconnect(_accountState, nullptr, this, nullptr);
    _accountState = accountState;
    if (_accountState) {
        // A state change makes views read these properties again; it does not reload the shares.
        // The values are computed on each call, so there is nothing to store here.
        connect(_accountState, &AccountState::stateChanged, this, &ShareModel::accountConnectedChanged);
        connect(_accountState, &AccountState::stateChanged, this, &ShareModel::sharingEnabledChanged);
        connect(
            _accountState, &AccountState::stateChanged, this, &ShareModel::publicLinkSharesEnabledChanged);
        connect(
            _accountState, &AccountState::stateChanged, this, &ShareModel::userGroupSharingEnabledChanged);
    }
    emit accountStateChanged();
    emit accountConnectedChanged();
    emit sharingEnabledChanged();
    emit publicLinkSharesEnabledChanged();
    emit userGroupSharingEnabledChanged();
    emit serverAllowsResharingChanged();
    updateData();
}

// Returns the model to its empty state for a new path or account. The fields are cleared between
// the begin and end of the reset, so attached views drop their indexes before the rows vanish. The
// property signals follow afterwards, when readers can see nothing but cleared values.
void ShareModel::resetData()
{
    beginResetModel();
    _folder.clear();
    _sharePath.clear();
    _maxSharingPermissions = {};
    _privateLinkUrl.clear();
    // Without a manager, initShareManager() builds a fresh one, whose first requests are for the
    // new path.
    _manager.reset();
    _shares.clear();
    // The stored persistent indexes belong to the rows being dropped; an entry left behind would
    // make slotAddShare() treat a new share as an existing row.
    _shareIdIndexHash.clear();
    _fetchOngoing = false;
    _hasInitialShareFetchCompleted = false;
    _sharees.clear();
    _displayShareOwner = false;
    _shareOwnerDisplayName.clear();
    _shareOwnerAvatar.clear();
    _sharedWithMeExpires = false;
    _sharedWithMeRemainingTimeString.clear();
    endResetModel();

    emit sharePermissionsChanged();
    emit fetchOngoingChanged();
    emit hasInitialShareFetchCompletedChanged();
    emit shareesChanged();
    emit displayShareOwnerChanged();
    emit shareOwnerDisplayNameChanged();
    emit shareOwnerAvatarChanged();
    emit sharedWithMeExpiresChanged();
    emit sharedWithMeRemainingTimeStringChanged();
}

// Builds an entry that exists only on the client and carries the local account as its owner. The
// account state is dereferenced unchecked and the share path is copied in, so call it after both
// are set; updateData() does so once per load.
SharePtr ShareModel::syntheticShare(const QString &id, Share::ShareType type) const
{
    const auto account = _accountState->account();
    return SharePtr::create(account, id, account->id(), account->id(), account->davDisplayName(), _sharePath,
        type, false, SharePermissionAll);
}

// Loads everything for the current path. First come the local facts (folder, journal record,
// server path, item type, placeholders), then two network steps: a PROPFIND for permissions and
// link, and the share lists through the manager. An early return leaves the model empty, because
// the reset has already run.
void ShareModel::updateData()
{
    resetData();

    if (_localPath.isEmpty() || !_accountState || !_accountState->account()) {
        qCWarning(lcShareModel) << "Not updating share model data. Local path is:" << _localPath
                                << "Is account state null:" << (_accountState ? "false" : "true");
        return;
    }
    if (!sharingEnabled()) {
        qCWarning(lcShareModel) << "Server does not support sharing";
        return;
    }
    auto *folderMan = FolderMan::instance();
    // The folder whose local tree contains the path supplies both the journal and the mapping to
    // the server path, so nothing below can work without it.
    _folder = folderMan ? folderMan->folderForPath(_localPath) : nullptr;
    if (!_folder) {
        qCWarning(lcShareModel) << "Could not update share model data for" << _localPath
                                << "no responsible folder found";
        resetData();
        return;
    }
    qCDebug(lcShareModel) << "Updating share model data now.";

    const auto account = _accountState->account();
    // The extra one skips the separating slash: with the folder at "/home/u/Sync" (12 characters),
    // "/home/u/Sync/docs/a.txt" is cut at 13 and gives "docs/a.txt". For the folder's own root the
    // position is past the end and the result is empty.
    const auto relativePath = _localPath.mid(_folder->cleanPath().size() + 1);
    SyncJournalFileRecord record;
    const bool found = _folder->journalDb().getFileRecord(relativePath.toUtf8(), &record) && record.isValid();
    const auto serverPath = _folder->serverPathOf(relativePath);
    // No server path means that the item has no place on the server yet. The empty string then
    // keeps initShareManager() from starting, and the optional itself is tested again below.
    _sharePath = serverPath.value_or(QString());
    bool sharingAllowed = serverPath.has_value();
    // The journal can only take sharing away. A missing record or a null permission says nothing,
    // so the item stays shareable until the server answers; a known permission without the reshare
    // flag forbids it.
    if (found && !record._remotePerm.isNull()
        && !record._remotePerm.testPermission(RemotePermissions::CanReshare)) {
        qCInfo(lcShareModel) << "File record says resharing not allowed";
        sharingAllowed = false;
    }

    // A provisional value, so that sharing can start before the PROPFIND has returned. The
    // server's reply overwrites it when it contains permissions.
    _maxSharingPermissions = sharingAllowed
        ? SharePermissions(account->capabilities().shareDefaultPermissions())
        : SharePermissions();
    emit sharePermissionsChanged();

    // An item below an encrypted folder is encrypted, whether or not the journal has its record.
    const auto status = int(record._e2eEncryptionStatus);
    // Either sign is enough: a mangled name in the record, or an encrypted folder further up. The
    // second covers items the journal does not know. The folder where encryption starts has
    // neither, which is how it is told apart from its subfolders further down.
    const bool below = !record._e2eMangledName.isEmpty() || _folder->isInsideEncryptedFolder(relativePath);
    const bool encrypted = status != 0 || below;
    // The item is a file only if neither the journal nor the disk calls it a directory. The disk
    // check covers a directory without a usable record.
    if (record._type != ItemTypeDirectory && record._type != ItemTypeVirtualDirectory
        && !QFileInfo(_localPath).isDir())
        _sharedItemType = encrypted ? SharedItemTypeEncryptedFile : SharedItemTypeFile;
    else if (!encrypted)
        _sharedItemType = SharedItemTypeFolder;
    else
        _sharedItemType = below ? SharedItemTypeEncryptedFolder : SharedItemTypeEncryptedTopLevelFolder;
    // Among encrypted items only the top-level folder can be shared, and only from the 2.0
    // metadata status upwards; that status itself qualifies. An encrypted file or a subfolder is
    // disabled whatever its status, and so is an item without a server path. An ordinary item with
    // a server path is not.
    const bool disabled = !serverPath
        || (encrypted
            && (status < int(EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0)
                || _sharedItemType != SharedItemTypeEncryptedTopLevelFolder));
    if (disabled != _isShareDisabledEncryptedFolder) {
        _isShareDisabledEncryptedFolder = disabled;
        emit isShareDisabledEncryptedFolderChanged();
    }

    // Made anew for each load since the share path is fixed at creation. They must exist before
    // the first share arrives, because slotAddShare() and the placeholder rules insert them from
    // these members.
    _placeholderLinkShare = syntheticShare(placeholderLinkShareId, Share::TypePlaceholderLink);
    _internalLinkShare = syntheticShare(internalLinkShareId, Share::TypeInternalLink);
    _secureFileDropPlaceholderLinkShare =
        syntheticShare(secureFileDropPlaceholderLinkShareId, Share::TypeSecureFileDropPlaceholderLink);

    if (!serverPath) {
        qCInfo(lcShareModel) << "Not asking the server about" << _localPath
                             << "- it is not on the server yet";
        // No request will be sent, so no reply could ever set this flag; without it, whoever waits
        // for the first fetch would wait forever.
        _hasInitialShareFetchCompleted = true;
        emit hasInitialShareFetchCompletedChanged();
        return;
    }

    auto *job = new PropfindJob(account, _sharePath);
    // The names are requested with their namespace, while the reply map is read by the bare name,
    // such as "share-permissions".
    job->setProperties({QByteArray(ocsNamespaceC) + ":share-permissions",
        QByteArray(hvNamespaceC) + ":fileid", QByteArray(hvNamespaceC) + ":privatelink",
        QByteArray(hvNamespaceC) + ":owner-id", QByteArray(hvNamespaceC) + ":owner-display-name"});
    connect(job, &PropfindJob::result, this, &ShareModel::slotPropfindReceived);
    connect(job, &PropfindJob::finishedWithError, this, [this, job](QNetworkReply *reply) {
        qCWarning(lcShareModel) << "Propfind for" << _sharePath << "failed";
        // The reply handler does not run on failure, so the busy state has to be cleared here too.
        // The reply can be null, in which case the code passed on is 0.
        _fetchOngoing = false;
        emit fetchOngoingChanged();
        // The job's text: a time-out or a refused reply is only "cancelled" to the network.
        emit serverError(reply ? int(reply->error()) : 0, job->errorString());
    });

    _fetchOngoing = true;
    emit fetchOngoingChanged();
    job->start();
    job->setTimeout(propfindTimeoutMs);
    // Does not wait for the PROPFIND. If the provisional permissions forbid sharing, this does
    // nothing, and slotPropfindReceived() calls it again once the server grants it.
    initShareManager();
}

// Takes over what the server knows about the item: the permissions that bound new shares, and the
// address for the internal link. A property that is missing from the reply leaves the earlier
// value in place, except for the file id, which is overwritten even when empty.
void ShareModel::slotPropfindReceived(const QVariantMap &result)
{
    _fetchOngoing = false;
    emit fetchOngoingChanged();

    const auto sharePermissions = result.value(QStringLiteral("share-permissions")).toString();
    if (!sharePermissions.isEmpty()) {
        // Kept for the comparison below: only a change from "may not share" to "may share" calls
        // for another attempt. If sharing was already possible, updateData() has started the
        // manager itself.
        const auto old = _maxSharingPermissions;
        _maxSharingPermissions = SharePermissions(sharePermissions.toInt());
        emit sharePermissionsChanged();
        qCInfo(lcShareModel) << "Received sharing permissions for" << _sharePath << _maxSharingPermissions;
        if (!old.testFlag(SharePermissionShare) && _maxSharingPermissions.testFlag(SharePermissionShare)) {
            qCInfo(lcShareModel) << "Received updated sharing data that says we have permission to share now."
                                 << "Trying to init share manager again.";
            initShareManager();
        }
    }

    _fileRemoteId = result.value(QStringLiteral("fileid")).toByteArray();
    // The address sent by the server wins. Otherwise one is built from the file id; with neither,
    // the link stays empty as the reset left it.
    const auto privateLink = result.value(QStringLiteral("privatelink")).toString();
    if (!privateLink.isEmpty()) {
        qCInfo(lcShareModel) << "Received private link url for" << _sharePath << privateLink;
        _privateLinkUrl = privateLink;
    } else if (!_fileRemoteId.isEmpty() && _accountState && _accountState->account()) {
        qCInfo(lcShareModel) << "Received numeric file id for" << _sharePath << _fileRemoteId;
        _privateLinkUrl =
            _accountState->account()->deprecatedPrivateLinkUrl(_fileRemoteId).toString(QUrl::FullyEncoded);
    }
}

// Creates the manager, connects it and requests both lists. May be called repeatedly: it does
// nothing without an account, a server path or permission to share, nor when a manager is already
// there.
void ShareModel::initShareManager()
{
    if (!_accountState || !_accountState->account())
        return;
    if (_sharePath.isEmpty() || !canShare()) {
        qCWarning(lcSharing) << "The file cannot be shared because it does not have sharing permission.";
        return;
    }
    // A second manager would fetch the lists twice and replace the one that callers are using.
    if (_manager)
        return;

    // Deferred: a manager may be released from inside one of its own signals.
    _manager =
        QSharedPointer<ShareManager>(new ShareManager(_accountState->account()), &QObject::deleteLater);
    connect(_manager.data(), &ShareManager::sharesFetched, this, &ShareModel::slotSharesFetched);
    connect(_manager.data(), &ShareManager::sharedWithMeFetched, this, &ShareModel::slotSharedWithMeFetched);
    // The new share is not inserted directly; the list is fetched again, which also refreshes the
    // rows already shown and the same-name marking. A new link, in contrast, goes straight into
    // the model through the next connection.
    connect(_manager.data(), &ShareManager::shareCreated, this, [this] {
        if (_manager)
            _manager->fetchShares(_sharePath);
    });
    connect(_manager.data(), &ShareManager::linkShareCreated, this,
        [this](const QSharedPointer<LinkShare> &share) { slotAddShare(share); });
    connect(_manager.data(), &ShareManager::linkShareRequiresPassword, this,
        &ShareModel::requestPasswordForLinkShare);
    connect(_manager.data(), &ShareManager::serverError, this, [this](int code, const QString &message) {
        // A failed first fetch also counts as completed, or a waiting view would never stop
        // waiting. Later errors find the flag set and just report.
        if (!_hasInitialShareFetchCompleted) {
            _hasInitialShareFetchCompleted = true;
            emit hasInitialShareFetchCompletedChanged();
        }
        qCWarning(lcSharing) << "Error from server from ShareManager class and initShareManager" << code
                             << message;
        emit serverError(code, message);
    });

    _manager->fetchShares(_sharePath);
    _manager->fetchSharedWithMe(_sharePath);
}

// Merges a fetched list into the rows: an id already present is replaced in place, a new one is
// appended. The same-name pass has to come after the loop, since it compares rows with each other.
// The final placeholder pass covers an empty list, where slotAddShare() was never called.
void ShareModel::slotSharesFetched(const QList<SharePtr> &shares)
{
    if (!_hasInitialShareFetchCompleted) {
        _hasInitialShareFetchCompleted = true;
        emit hasInitialShareFetchCompletedChanged();
    }
    qCInfo(lcSharing) << "Fetched" << shares.count() << "shares";

    const auto davUser =
        _accountState && _accountState->account() ? _accountState->account()->davUser() : QString();
    for (const auto &share : shares) {
        // Only shares of files owned by this account become rows; entries for files of another
        // owner are skipped.
        if (share && share->account() && share->getUidFileOwner() == davUser)
            slotAddShare(share);
    }
    rebuildSameNameRows();
    handleLinkShare();
}

// Groups the rows whose recipients have the same display name, so those names can be shown with an
// id. With Ann (id 4), Bob (id 7) and another Ann (id 9), row 0 collects {9}, adds 4, and both ids
// then point to the one set {4, 9}. Bob's group is empty and is not stored.
void ShareModel::rebuildSameNameRows()
{
    _sameNameShareIds.clear();
    for (int i = 0; i < _shares.size(); ++i) {
        const auto &share = _shares.at(i);
        // An id already listed was grouped with an earlier row, so looking at later rows is
        // enough. Links and placeholders have no recipient and are skipped.
        if (_sameNameShareIds.contains(share->getId()) || !share->getShareWith())
            continue;
        const auto name = share->getShareWith()->format();
        auto group = QSharedPointer<QSet<QString>>::create();
        for (int j = i + 1; j < _shares.size(); ++j) {
            if (_shares.at(j)->getShareWith() && _shares.at(j)->getShareWith()->format() == name)
                group->insert(_shares.at(j)->getId());
        }
        if (group->isEmpty())
            continue;
        group->insert(share->getId());
        // The ids share one set through the pointer, so slotRemoveShareWithId() can shrink it once
        // for the whole group.
        for (const auto &id : std::as_const(*group)) {
            _sameNameShareIds.insert(id, group);
            emitRowChanged(id, {Qt::DisplayRole});
        }
    }
}

// Fills the "shared with you by" properties from shares that others made. If several qualify, the
// last one in the list decides, as each pass overwrites the fields. The rows are not touched.
void ShareModel::slotSharedWithMeFetched(const QList<SharePtr> &shares)
{
    qCInfo(lcSharing) << "Fetched" << shares.count() << "shares that have been shared_with_me";
    if (!_accountState || !_accountState->account())
        return;
    const auto account = _accountState->account();
    for (const auto &share : shares) {
        if (!share || share->getUidOwner() == account->davUser())
            continue;
        _displayShareOwner = true;
        emit displayShareOwnerChanged();
        _shareOwnerDisplayName = share->getOwnerDisplayName();
        emit shareOwnerDisplayNameChanged();
        // Both values go into a single arg() call, so a "%2" inside the user id is not taken for a
        // placeholder, as it would be with chained calls.
        _shareOwnerAvatar = QStringLiteral("image://avatars/user-id=%1/local-account:%2")
                                .arg(share->getUidOwner(), account->displayName());
        emit shareOwnerAvatarChanged();

        // The remaining time is shown only for a share made to this user directly, not for one
        // that arrives through a group or a room.
        if (share->getShareType() == Share::TypeUser && share->getShareWith()
            && share->getShareWith()->shareWith() == account->davUser()) {
            const auto userShare = share.objectCast<UserGroupShare>();
            const auto expireDate = userShare ? userShare->getExpireDate() : QDate();
            const auto days = QDate::currentDate().daysTo(expireDate);
            _sharedWithMeExpires = expireDate.isValid();
            emit sharedWithMeExpiresChanged();
            // Counted in whole calendar days: an expiry tomorrow gives 1 and "1 day", one five
            // days ahead gives "5 days", and anything below 1 reads "Today". Without a date the
            // text is also "Today", so look at the expires flag before showing it.
            if (!expireDate.isValid() || days < 1)
                _sharedWithMeRemainingTimeString = tr("Today");
            else if (days == 1)
                _sharedWithMeRemainingTimeString = tr("1 day");
            else
                _sharedWithMeRemainingTimeString = tr("%1 days").arg(days);
            emit sharedWithMeRemainingTimeStringChanged();
        }
    }
}

// The single way into the row list, for fetched shares, new links and placeholders alike. It
// replaces or appends the row, records its index, rewires the signals and finally lets the
// placeholder rules react.
void ShareModel::slotAddShare(const SharePtr &share)
{
    if (!share)
        return;
    const auto shareId = share->getId();
    if (_shareIdIndexHash.contains(shareId)) {
        // The row comes from the persistent index, not from a stored number, so it is right even
        // after earlier rows were removed.
        const auto row = _shareIdIndexHash.value(shareId).row();
        _shares[row] = share;
        emit dataChanged(index(row), index(row));
    } else {
        const auto row = int(_shares.size());
        beginInsertRows({}, row, row);
        _shares.append(share);
        endInsertRows();
        if (share->getShareWith()) {
            _sharees.append(share->getShareWith());
            emit shareesChanged();
        }
    }
    // Qt moves persistent indexes along with removals: after rows A, B, C lose A, the entry for C
    // reads 1 instead of 2 without this hash being touched. That works only while rows change
    // between the begin and end calls.
    _shareIdIndexHash.insert(shareId, QPersistentModelIndex(index(int(_shares.indexOf(share)))));

    // A row may be replaced by a newer object of the same share: only the current one speaks.
    disconnect(share.data(), nullptr, this, nullptr);
    // The handlers below capture the id and not the pointer. A share held by a connection on
    // itself would never be released, and the id also finds the right row after a replacement.
    connect(share.data(), &Share::serverError, this, [this, shareId](int code, const QString &message) {
        qCWarning(lcShareModel) << "Error from server from Share class" << code << message;
        // A refused change releases the model-wide flag it holds, or no later change could be sent.
        if (_permissionChangeShareId == shareId)
            setSharePermissionChangeInProgress(shareId, false);
        if (_hideDownloadChangeShareId == shareId)
            setHideDownloadEnabledChangeInProgress(shareId, false);
        emit serverError(code, message);
    });
    connect(share.data(), &Share::passwordSetError, this, [this, shareId](int code, const QString &message) {
        // The remembered password was refused, so it is dropped before the row is refreshed;
        // otherwise the password role could go on showing it.
        _shareIdRecentlySetPasswords.remove(shareId);
        slotSharePasswordSet(shareId);
        emit passwordSetError(shareId, code, message);
    });
    connect(share.data(), &Share::shareDeleted, this, [this, shareId] { slotRemoveShareWithId(shareId); });
    connect(
        share.data(), &Share::permissionsSet, this, [this, shareId] { slotSharePermissionsSet(shareId); });
    connect(share.data(), &Share::passwordSet, this, [this, shareId] { slotSharePasswordSet(shareId); });
    // Notes and expiry dates exist on both kinds but are signals of different classes, so each
    // needs its own connection. A plain Share, such as a placeholder, gets only the common ones
    // above.
    if (const auto linkShare = share.objectCast<LinkShare>()) {
        connect(linkShare.data(), &LinkShare::noteSet, this, [this, shareId] { slotShareNoteSet(shareId); });
        connect(linkShare.data(), &LinkShare::nameSet, this, [this, shareId] { slotShareNameSet(shareId); });
        connect(
            linkShare.data(), &LinkShare::labelSet, this, [this, shareId] { slotShareLabelSet(shareId); });
        connect(linkShare.data(), &LinkShare::expireDateSet, this,
            [this, shareId] { slotShareExpireDateSet(shareId); });
        connect(linkShare.data(), &Share::hideDownloadSet, this,
            [this, shareId] { slotHideDownloadSet(shareId); });
    } else if (const auto userGroupShare = share.objectCast<UserGroupShare>()) {
        connect(userGroupShare.data(), &UserGroupShare::noteSet, this,
            [this, shareId] { slotShareNoteSet(shareId); });
        connect(userGroupShare.data(), &UserGroupShare::expireDateSet, this,
            [this, shareId] { slotShareExpireDateSet(shareId); });
    }

    // May call back into this function once to insert a placeholder, or into the removal. The
    // nested call finds link and placeholder already balanced and changes nothing, so the
    // recursion ends.
    applyPlaceholderRules();
    emit sharesChanged();
}

// Takes a row out together with what is kept under its id: the remembered password, the index and
// the same-name entry. An unknown or empty id is ignored, which lets the signal of an already
// removed share arrive late.
void ShareModel::slotRemoveShareWithId(const QString &shareId)
{
    if (_shares.isEmpty() || shareId.isEmpty() || !_shareIdIndexHash.contains(shareId))
        return;
    _shareIdRecentlySetPasswords.remove(shareId);
    const auto persistentIndex = _shareIdIndexHash.take(shareId);
    if (!checkIndex(persistentIndex, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        qCWarning(lcShareModel) << "Won't remove share with id:" << shareId
                                << ", invalid share index: " << persistentIndex;
        return;
    }
    const int row = persistentIndex.row();
    // Must run before the row is removed, because the recipient is read from it. Links have none
    // and pass null, which removes nothing.
    slotRemoveSharee(_shares.at(row)->getShareWith());
    beginRemoveRows({}, row, row);
    _shares.removeAt(row);
    endRemoveRows();

    // With two rows named Ann, removing one leaves a single id in the set, so the other row loses
    // its entry and shows the bare name again. In a group of three, the two that are left are
    // still ambiguous and keep their ids.
    if (const auto group = _sameNameShareIds.take(shareId)) {
        group->remove(shareId);
        if (group->size() == 1) {
            const auto remaining = *group->cbegin();
            _sameNameShareIds.remove(remaining);
            emitRowChanged(remaining, {Qt::DisplayRole});
        }
    }

    applyPlaceholderRules();
    emit sharesChanged();
}

// Chooses the one kind of placeholder the item may have. An encrypted item where secure file drop
// is not available gets none.
void ShareModel::applyPlaceholderRules()
{
    if (!isEncryptedItem())
        handlePlaceholderLinkShare();
    else if (isSecureFileDropSupportedFolder())
        handleSecureFileDropLinkShare();
}

void ShareModel::handleLinkShare()
{
    applyPlaceholderRules();
}

// Keeps the rule that the "create a link" entry stands in for a missing link. With a real link the
// placeholder goes; with neither, it is added if public links are enabled; in the two other cases
// the rows are already right.
void ShareModel::handlePlaceholderLinkShare()
{
    bool linkFound = false;
    bool placeholderFound = false;
    // The search finishes before anything is changed, since adding or removing a row alters the
    // list being walked.
    for (const auto &share : std::as_const(_shares)) {
        linkFound |= share->getShareType() == Share::TypeLink;
        placeholderFound |= share->getShareType() == Share::TypePlaceholderLink;
    }
    if (linkFound && placeholderFound)
        slotRemoveShareWithId(placeholderLinkShareId);
    else if (!linkFound && !placeholderFound && publicLinkSharesEnabled() && _placeholderLinkShare)
        slotAddShare(_placeholderLinkShare);
    emit sharesChanged();
}

// The same rule for an encrypted top-level folder, with its own placeholder type and id.
// applyPlaceholderRules() has already checked that the folder and the server support file drop.
void ShareModel::handleSecureFileDropLinkShare()
{
    bool linkFound = false;
    bool placeholderFound = false;
    for (const auto &share : std::as_const(_shares)) {
        linkFound |= share->getShareType() == Share::TypeLink;
        placeholderFound |= share->getShareType() == Share::TypeSecureFileDropPlaceholderLink;
    }
    if (linkFound && placeholderFound)
        slotRemoveShareWithId(secureFileDropPlaceholderLinkShareId);
    else if (!linkFound && !placeholderFound && _secureFileDropPlaceholderLinkShare)
        slotAddShare(_secureFileDropPlaceholderLinkShare);
}

// The internal link entry is answered by data() but never listed.
void ShareModel::setupInternalLinkShare() { }

void ShareModel::slotAddSharee(const ShareePtr &sharee)
{
    if (!sharee)
        return;
    _sharees.append(sharee);
    emit shareesChanged();
}

void ShareModel::slotRemoveSharee(const ShareePtr &sharee)
{
    _sharees.removeAll(sharee);
    emit shareesChanged();
}

QString ShareModel::displayStringForShare(const SharePtr &share, bool showRecipientId) const
{
    // Links are named before the switch because their text depends on permissions and label: a
    // link labelled "Press" reads "Share link (Press)". Label and name go into one arg() call, so
    // percent signs in a label stay as typed.
    if (const auto linkShare = share.objectCast<LinkShare>()) {
        const auto base =
            isSecureFileDropSupportedFolder() && linkShare->getPermissions().testFlag(SharePermissionCreate)
            ? tr("Secure file drop link")
            : tr("Share link");
        return linkShare->getLabel().isEmpty() ? base
                                               : QStringLiteral("%1 (%2)").arg(base, linkShare->getLabel());
    }
    switch (share->getShareType()) {
    case Share::TypePlaceholderLink:
        return tr("Link share");
    case Share::TypeInternalLink:
        return tr("Internal link");
    case Share::TypeSecureFileDropPlaceholderLink:
        return tr("Secure file drop");
    default:
        break;
    }
    // Two recipients called Ann read "Ann (ann1)" and "Ann (ann2)" when the id is requested, and
    // plain "Ann" otherwise.
    if (const auto sharee = share->getShareWith()) {
        return showRecipientId ? QStringLiteral("%1 (%2)").arg(sharee->format(), sharee->shareWith())
                               : sharee->format();
    }
    qCWarning(lcShareModel) << "Unable to provide good display string for share";
    return QStringLiteral("Share");
}

QString ShareModel::iconUrlForShare(const SharePtr &share) const
{
    const auto provider = QStringLiteral("image://svgimage-custom-color/");
    switch (share->getShareType()) {
    case Share::TypeUser:
        return provider + QStringLiteral("user.svg");
    case Share::TypeGroup:
        return provider + QStringLiteral("wizard-groupware.svg");
    case Share::TypeLink:
    case Share::TypePlaceholderLink:
    case Share::TypeSecureFileDropPlaceholderLink:
        return provider + QStringLiteral("public.svg");
    case Share::TypeEmail:
        return provider + QStringLiteral("email.svg");
    case Share::TypeRoom:
        return provider + QStringLiteral("wizard-talk.svg");
    case Share::TypeInternalLink:
        return provider + QStringLiteral("external.svg");
    // Types without an icon here, among them remote and team shares, give an empty string, which a
    // view must be able to handle.
    default:
        return {};
    }
}

// Gives an address only for recipients that are users; groups, mail addresses and links have no
// avatar and get an empty string.
QString ShareModel::avatarUrlForShare(const SharePtr &share) const
{
    const auto sharee = share->getShareWith();
    if (!sharee || sharee->type() != Sharee::User || !_accountState || !_accountState->account())
        return {};
    // The user id comes from the server: it goes into the path as one segment.
    const auto avatars =
        Utility::concatUrlPath(_accountState->account()->url(), QStringLiteral("remote.php/dav/avatars"));
    // From here on the address is text, so the encoded id is kept as it is: "a/b" ends up as
    // ".../avatars/a%2Fb/64.png" and is not encoded a second time.
    QString url = avatars.toString(QUrl::FullyEncoded);
    url += QLatin1Char('/');
    url += QString::fromLatin1(pathSegment(sharee->shareWith()));
    url += QStringLiteral("/64.png");
    return QStringLiteral("image://tray-image-provider/") + url;
}

// The grouping of types must match enforcedMaxExpireDateForShare(): links and mail follow the
// public link setting, remote shares their own, and users, groups, teams and rooms the internal
// one. If they differ, a view would see an enforced expiry without a latest date.
bool ShareModel::expireDateEnforcedForShare(const SharePtr &share) const
{
    if (!validCapabilities())
        return false;
    const auto &capabilities = _accountState->account()->capabilities();
    switch (share->getShareType()) {
    case Share::TypeLink:
    case Share::TypeEmail:
        return capabilities.sharePublicLinkEnforceExpireDate();
    case Share::TypeRemote:
        return capabilities.shareRemoteEnforceExpireDate();
    case Share::TypeUser:
    case Share::TypeGroup:
    case Share::TypeTeam:
    case Share::TypeRoom:
        return capabilities.shareInternalEnforceExpireDate();
    default:
        return false;
    }
}

// The latest expiry date the server accepts, as midnight UTC in milliseconds, or 0 when none is
// enforced. With a limit of 7 days, 1 March gives the start of 8 March. The count starts from the
// local calendar date.
qint64 ShareModel::enforcedMaxExpireDateForShare(const SharePtr &share) const
{
    if (!validCapabilities())
        return 0;
    const auto &capabilities = _accountState->account()->capabilities();
    const auto type = share->getShareType();
    int days = 0;
    // The enforcement flag is part of each condition, so a type whose limit is merely a suggestion
    // falls through to the final branch and returns 0.
    if ((type == Share::TypeLink || type == Share::TypeEmail)
        && capabilities.sharePublicLinkEnforceExpireDate())
        days = capabilities.sharePublicLinkExpireDateDays();
    else if (type == Share::TypeRemote && capabilities.shareRemoteEnforceExpireDate())
        days = capabilities.shareRemoteExpireDateDays();
    else if ((type == Share::TypeUser || type == Share::TypeGroup || type == Share::TypeTeam
                 || type == Share::TypeRoom)
        && capabilities.shareInternalEnforceExpireDate())
        days = capabilities.shareInternalExpireDateDays();
    else
        return 0;
    return startOfUtcDay(QDate::currentDate().addDays(days));
}

// The item type is checked first: subfolders and files inside an encrypted folder do not qualify
// even when the server supports the feature.
bool ShareModel::isSecureFileDropSupportedFolder() const
{
    return _sharedItemType == SharedItemTypeEncryptedTopLevelFolder && _accountState
        && _accountState->account() && _accountState->account()->secureFileDropSupported();
}

bool ShareModel::isEncryptedItem() const
{
    return _sharedItemType == SharedItemTypeEncryptedFile || _sharedItemType == SharedItemTypeEncryptedFolder
        || _sharedItemType == SharedItemTypeEncryptedTopLevelFolder;
}

} // namespace HVC
