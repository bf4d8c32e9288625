// The list model behind the sharing tab: the shares of one synced item, with placeholder rows
// that offer a first link, the capability gates, the owner of a share made with the user, and
// the operations that change, create and delete shares.
#pragma once

#include "accountstate.h"
#include "share.h"
#include "sharee.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>

namespace HVC {

class Folder;
// Forward declarations are enough because the members hold these types only through QPointer and
// QSharedPointer. A source file that calls into either class has to include its full header.
class ShareManager;

// Created by the view, which sets accountState and localPath. Every change of an input throws the
// rows away and loads them again: a PROPFIND for fresh sharing data, the shares of the item and
// those made with the user. Shares change on the server first; a row changes when its share
// confirms. One permission change and one hide-download change may be pending at a time, model-
// wide. Main thread only.
class ShareModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(
        HVC::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY localPathChanged)
    Q_PROPERTY(bool accountConnected READ accountConnected NOTIFY accountConnectedChanged)
    Q_PROPERTY(bool sharingEnabled READ sharingEnabled NOTIFY sharingEnabledChanged)
    Q_PROPERTY(
        bool publicLinkSharesEnabled READ publicLinkSharesEnabled NOTIFY publicLinkSharesEnabledChanged)
    Q_PROPERTY(
        bool userGroupSharingEnabled READ userGroupSharingEnabled NOTIFY userGroupSharingEnabledChanged)
    Q_PROPERTY(bool canShare READ canShare NOTIFY sharePermissionsChanged)
    Q_PROPERTY(bool isShareDisabledEncryptedFolder READ isShareDisabledEncryptedFolder NOTIFY
            isShareDisabledEncryptedFolderChanged)
    Q_PROPERTY(bool fetchOngoing READ fetchOngoing NOTIFY fetchOngoingChanged)
    Q_PROPERTY(bool hasInitialShareFetchCompleted READ hasInitialShareFetchCompleted NOTIFY
            hasInitialShareFetchCompletedChanged)
    Q_PROPERTY(bool serverAllowsResharing READ serverAllowsResharing NOTIFY serverAllowsResharingChanged)
    Q_PROPERTY(QVariantList sharees READ sharees NOTIFY shareesChanged)
    Q_PROPERTY(bool displayShareOwner READ displayShareOwner NOTIFY displayShareOwnerChanged)
    Q_PROPERTY(QString shareOwnerDisplayName READ shareOwnerDisplayName NOTIFY shareOwnerDisplayNameChanged)
    Q_PROPERTY(QString shareOwnerAvatar READ shareOwnerAvatar NOTIFY shareOwnerAvatarChanged)
    Q_PROPERTY(bool sharedWithMeExpires READ sharedWithMeExpires NOTIFY sharedWithMeExpiresChanged)
    Q_PROPERTY(QString sharedWithMeRemainingTimeString READ sharedWithMeRemainingTimeString NOTIFY
            sharedWithMeRemainingTimeStringChanged)

public:
    // Numbering starts one above Qt::UserRole, since the values below that belong to Qt's own
    // roles. Qt::UserRole is 256, so ShareRole is 257 and the last entry, ResharingAllowedRole, is
    // 280. Inserting an entry in the middle shifts the ones after it, so refer to roles by name
    // and not by number.
    enum Roles {
        ShareRole = Qt::UserRole + 1,
        ShareTypeRole,
        ShareIdRole,
        IconUrlRole,
        AvatarUrlRole,
        LinkRole,
        LinkShareNameRole,
        LinkShareLabelRole,
        NoteEnabledRole,
        NoteRole,
        ExpireDateEnabledRole,
        ExpireDateEnforcedRole,
        ExpireDateRole,
        EnforcedMaximumExpireDateRole,
        PasswordProtectEnabledRole,
        PasswordRole,
        PasswordEnforcedRole,
        EditingAllowedRole,
        CurrentPermissionModeRole,
        SharedItemTypeRole,
        // Announced twice for one permission change: when setSharePermissionChangeInProgress
        // raises the flag and again when it lowers it. IsHideDownloadEnabledChangeInProgress
        // follows the same pattern with its own flag.
        IsSharePermissionsChangeInProgress,
        HideDownloadEnabledRole,
        IsHideDownloadEnabledChangeInProgress,
        ResharingAllowedRole,
    };
    Q_ENUM(Roles)

    enum ShareType {
        // The values are taken from Share, so a share's type converts to this enum by a plain cast
        // and needs no mapping table. Repeating them here lets Q_ENUM expose them as members of
        // the model. A type added to Share needs an entry here as well.
        ShareTypeUser = Share::TypeUser,
        ShareTypeGroup = Share::TypeGroup,
        ShareTypeLink = Share::TypeLink,
        ShareTypeEmail = Share::TypeEmail,
        ShareTypeRemote = Share::TypeRemote,
        ShareTypeTeam = Share::TypeTeam,
        ShareTypeRoom = Share::TypeRoom,
        ShareTypePlaceholderLink = Share::TypePlaceholderLink,
        ShareTypeInternalLink = Share::TypeInternalLink,
        ShareTypeSecureFileDropPlaceholderLink = Share::TypeSecureFileDropPlaceholderLink,
    };
    Q_ENUM(ShareType)

    enum SharedItemType {
        // Starting at -1 keeps the "not known yet" state apart from the real kinds, which count
        // from SharedItemTypeFile = 0 up to SharedItemTypeEncryptedTopLevelFolder = 4. It is also
        // the initial value of _sharedItemType.
        SharedItemTypeUndefined = -1,
        SharedItemTypeFile,
        SharedItemTypeFolder,
        SharedItemTypeEncryptedFile,
        SharedItemTypeEncryptedFolder,
        SharedItemTypeEncryptedTopLevelFolder,
    };
    Q_ENUM(SharedItemType)

    enum SharePermissionsMode {
        // Each mode stands for a whole set of permissions, not for one flag; modePermissions in
        // the edits source holds the translation. This one is 0, which is also what an empty
        // QVariant converts to, so reading a mode from an invalid index looks like view only.
        ModeViewOnly,
        ModeUploadAndEditing,
        ModeFileDropOnly,
    };
    Q_ENUM(SharePermissionsMode)

    explicit ShareModel(QObject *parent = nullptr);
    ~ShareModel() override;

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // Null once the account state has been destroyed, because the member is a QPointer. Callers
    // have to test the result each time and not keep the raw pointer.
    [[nodiscard]] AccountState *accountState() const { return _accountState.data(); }
    [[nodiscard]] QString localPath() const { return _localPath; }
    [[nodiscard]] bool accountConnected() const;
    // Not a property: it is the check made before the account's capabilities are read, as in
    // createNewUserGroupShare, where it stands in front of the call that goes through
    // _accountState.
    [[nodiscard]] bool validCapabilities() const;
    [[nodiscard]] bool sharingEnabled() const;
    [[nodiscard]] bool publicLinkSharesEnabled() const;
    [[nodiscard]] bool userGroupSharingEnabled() const;
    [[nodiscard]] bool canShare() const;
    [[nodiscard]] bool isShareDisabledEncryptedFolder() const { return _isShareDisabledEncryptedFolder; }
    [[nodiscard]] bool fetchOngoing() const { return _fetchOngoing; }
    [[nodiscard]] bool hasInitialShareFetchCompleted() const { return _hasInitialShareFetchCompleted; }
    [[nodiscard]] bool serverAllowsResharing() const;
    [[nodiscard]] QVariantList sharees() const;
    [[nodiscard]] bool displayShareOwner() const { return _displayShareOwner; }
    [[nodiscard]] QString shareOwnerDisplayName() const { return _shareOwnerDisplayName; }
    [[nodiscard]] QString shareOwnerAvatar() const { return _shareOwnerAvatar; }
    [[nodiscard]] bool sharedWithMeExpires() const { return _sharedWithMeExpires; }
    [[nodiscard]] QString sharedWithMeRemainingTimeString() const { return _sharedWithMeRemainingTimeString; }

    // The server path every share request of this model is made for; empty until known.
    [[nodiscard]] QString serverPath() const { return _sharePath; }
    [[nodiscard]] SharedItemType sharedItemType() const { return _sharedItemType; }

    // A fresh proposal, empty when the random source failed.
    Q_INVOKABLE QString generatePassword() const;

signals:
    void accountStateChanged();
    void localPathChanged();
    void accountConnectedChanged();
    void sharingEnabledChanged();
    void publicLinkSharesEnabledChanged();
    void userGroupSharingEnabledChanged();
    // This is the notifier of canShare and says nothing about one share's permissions. Those
    // changes reach a view through dataChanged with EditingAllowedRole and
    // CurrentPermissionModeRole.
    void sharePermissionsChanged();
    void isShareDisabledEncryptedFolderChanged();
    void fetchOngoingChanged();
    void hasInitialShareFetchCompletedChanged();
    void serverAllowsResharingChanged();
    void shareesChanged();
    void displayShareOwnerChanged();
    void shareOwnerDisplayNameChanged();
    void shareOwnerAvatarChanged();
    void sharedWithMeExpiresChanged();
    void sharedWithMeRemainingTimeStringChanged();

    // The code is not always an HTTP status from a reply. The model also emits 0 when no password
    // could be generated, and 404 when it finds no local folder for a share in an encrypted item.
    void serverError(int code, const QString &message);
    void passwordSetError(const QString &shareId, int code, const QString &message);
    void requestPasswordForLinkShare();
    // Emitted in place of creating the share when the server enforces passwords on email shares.
    // The model keeps no record of the waiting sharee, so the receiver must hand it back with the
    // password through createNewUserGroupShareWithPassword. If nobody answers, no share is
    // created.
    void requestPasswordForEmailSharee(const HVC::ShareePtr &sharee);
    void sharesChanged();

public slots:
    void setAccountState(HVC::AccountState *accountState);
    void setLocalPath(const QString &localPath);

    // The edits come in pairs: a typed slot for C++ and a FromQml slot that unpacks a QVariant and
    // forwards to it. Parameter types are spelled with HVC:: because moc records them as written,
    // and the meta-type system looks them up by that text.
    void toggleShareAllowEditing(const HVC::SharePtr &share, bool enable);
    void toggleShareAllowEditingFromQml(const QVariant &share, bool enable);
    void toggleShareAllowResharing(const HVC::SharePtr &share, bool enable);
    void toggleShareAllowResharingFromQml(const QVariant &share, bool enable);
    // Has no typed twin. Unlike the two toggles above, which alter one flag of the share's current
    // permissions, it replaces the whole set by the one that belongs to the mode.
    void changePermissionModeFromQml(const QVariant &share, HVC::ShareModel::SharePermissionsMode mode);
    void toggleHideDownloadFromQml(const QVariant &share, bool enable);
    void toggleSharePasswordProtect(const HVC::SharePtr &share, bool enable);
    void toggleSharePasswordProtectFromQml(const QVariant &share, bool enable);
    void setSharePassword(const HVC::SharePtr &share, const QString &password);
    void setSharePasswordFromQml(const QVariant &share, const QString &password);
    void toggleShareExpirationDate(const HVC::SharePtr &share, bool enable);
    void toggleShareExpirationDateFromQml(const QVariant &share, bool enable);
    // Milliseconds since the epoch, read as UTC; only the calendar day is kept and the time of day
    // is dropped.
    void setShareExpireDate(const HVC::SharePtr &share, qint64 milliseconds);
    void setShareExpireDateFromQml(const QVariant &share, const QVariant &milliseconds);
    // Takes a LinkShare and not a SharePtr because labels are set on links only. The FromQml twin
    // casts, and a share of another kind becomes a null pointer that is ignored here.
    void setLinkShareLabel(const QSharedPointer<HVC::LinkShare> &linkShare, const QString &label);
    void setLinkShareLabelFromQml(const QVariant &linkShare, const QString &label);
    void setShareNote(const HVC::SharePtr &share, const QString &note);
    void setShareNoteFromQml(const QVariant &share, const QString &note);

    void createNewLinkShare();
    void createNewLinkShareWithPassword(const QString &password);
    void createNewUserGroupShare(const HVC::ShareePtr &sharee);
    void createNewUserGroupShareFromQml(const QVariant &sharee);
    void createNewUserGroupShareWithPassword(const HVC::ShareePtr &sharee, const QString &password);
    void createNewUserGroupShareWithPasswordFromQml(const QVariant &sharee, const QString &password);

    void deleteShare(const HVC::SharePtr &share);
    void deleteShareFromQml(const QVariant &share);

private slots:
    void resetData();
    void updateData();
    void initShareManager();
    void handlePlaceholderLinkShare();
    void handleSecureFileDropLinkShare();
    void handleLinkShare();
    void setupInternalLinkShare();
    void slotPropfindReceived(const QVariantMap &result);
    void slotAddShare(const HVC::SharePtr &share);
    void slotRemoveShareWithId(const QString &shareId);
    void slotSharesFetched(const QList<HVC::SharePtr> &shares);
    void slotSharedWithMeFetched(const QList<HVC::SharePtr> &shares);
    void slotAddSharee(const HVC::ShareePtr &sharee);
    void slotRemoveSharee(const HVC::ShareePtr &sharee);

    // The seven handlers from here to slotShareExpireDateSet share one shape: they take a share
    // id, look it up in _shareIdIndexHash and announce the roles that the confirmed change
    // touched. An empty id or one without a row emits nothing.
    void slotSharePermissionsSet(const QString &shareId);
    void slotSharePasswordSet(const QString &shareId);
    void slotHideDownloadSet(const QString &shareId);
    void slotShareNoteSet(const QString &shareId);
    void slotShareNameSet(const QString &shareId);
    void slotShareLabelSet(const QString &shareId);
    void slotShareExpireDateSet(const QString &shareId);
    // Not a confirmation handler like those above: it starts the removal of a recipient from an
    // encrypted folder, and deleteShare calls it directly.
    void slotDeleteE2EeShare(const HVC::SharePtr &share);

private:
    [[nodiscard]] QString displayStringForShare(const SharePtr &share, bool showRecipientId) const;
    [[nodiscard]] QString iconUrlForShare(const SharePtr &share) const;
    [[nodiscard]] QString avatarUrlForShare(const SharePtr &share) const;
    [[nodiscard]] bool expireDateEnforcedForShare(const SharePtr &share) const;
    [[nodiscard]] qint64 enforcedMaxExpireDateForShare(const SharePtr &share) const;
    [[nodiscard]] bool isSecureFileDropSupportedFolder() const;
    [[nodiscard]] bool isEncryptedItem() const;
    [[nodiscard]] SharePtr syntheticShare(const QString &id, Share::ShareType type) const;
    void rebuildSameNameRows();
    void applyPlaceholderRules();
    // Emits dataChanged for the row of this share id and limits it to the given roles; an id
    // without a row is ignored.
    void emitRowChanged(const QString &shareId, const QList<int> &roles);
    void setSharePermissionChangeInProgress(const QString &shareId, bool inProgress);
    void setHideDownloadEnabledChangeInProgress(const QString &shareId, bool inProgress);
    // Expects a share that is not null and no permission change pending. It checks neither, so
    // each caller tests both first.
    void changePermissions(const SharePtr &share, SharePermissions permissions);
    void setExpireDate(const SharePtr &share, const QDate &date);

    bool _fetchOngoing = false;
    bool _hasInitialShareFetchCompleted = false;
    // One flag for the whole model, not one for each row. While a change to share A is pending,
    // toggling editing on share B returns at once without sending a request or emitting an error.
    bool _sharePermissionChangeInProgress = false;
    bool _hideDownloadEnabledChangeInProgress = false;
    // The share whose change holds each model-wide flag: its server error releases the flag.
    QString _permissionChangeShareId;
    QString _hideDownloadChangeShareId;
    bool _isShareDisabledEncryptedFolder = false;
    SharePtr _placeholderLinkShare;
    SharePtr _internalLinkShare;
    SharePtr _secureFileDropPlaceholderLinkShare;

    // Neither this nor _folder is owned. Both are QPointers that turn null when their object is
    // destroyed, so each use has to be preceded by a test.
    QPointer<AccountState> _accountState;
    QPointer<Folder> _folder;
    QString _localPath;
    QString _sharePath;
    // The permissions requested for each new user, group or email share made by this model. Link
    // shares are created without them.
    SharePermissions _maxSharingPermissions;
    SharedItemType _sharedItemType = SharedItemTypeUndefined;
    QString _privateLinkUrl;
    QByteArray _fileRemoteId;

    bool _displayShareOwner = false;
    QString _shareOwnerDisplayName;
    QString _shareOwnerAvatar;
    bool _sharedWithMeExpires = false;
    QString _sharedWithMeRemainingTimeString;

    // May be null, and the slots that create shares then return without doing anything. Changes to
    // an existing share go through the share object and do not need the manager.
    QSharedPointer<ShareManager> _manager;
    QList<SharePtr> _shares;
    // Persistent indexes follow their rows: when row 1 is removed, the entry for a share at row 3
    // reports row 2 with no update here. This holds only if rows change between the model's begin
    // and end calls. An entry whose row is gone turns invalid but stays in the hash until it is
    // erased.
    QHash<QString, QPersistentModelIndex> _shareIdIndexHash;
    // Clear-text passwords keyed by share id, written when a password is sent and not when the
    // server confirms it. A newer password for the same share replaces the older one.
    QHash<QString, QString> _shareIdRecentlySetPasswords;
    QList<ShareePtr> _sharees;
    // Shares whose recipients have one formatted name: they show the recipient id too. Keyed by
    // share id, so a removed row leaves the others' marks where they belong.
    QHash<QString, QSharedPointer<QSet<QString>>> _sameNameShareIds;
};

} // namespace HVC
