// One share that exists on the server (a public link, or a share with a recipient), and the
// refresh of the sync folders that hold a path whose shares changed.
#pragma once

#include "account.h"
#include "sharee.h"

#include <QDate>
#include <QObject>
#include <QSharedPointer>
#include <QUrl>

namespace HVC {

enum SharePermission {
    SharePermissionRead = 1,
    SharePermissionUpdate = 2,
    SharePermissionCreate = 4,
    SharePermissionDelete = 8,
    SharePermissionShare = 16,
    SharePermissionAll = 31,
};
Q_DECLARE_FLAGS(SharePermissions, SharePermission)
Q_DECLARE_OPERATORS_FOR_FLAGS(SharePermissions)

// A change goes to the server first; a field changes, and its signal fires, only when the server
// accepted it. A failed change leaves every field as it was. Held through SharePtr, no parent.
// Main thread only.
class Share : public QObject
{
    Q_OBJECT
    Q_PROPERTY(AccountPtr account READ account CONSTANT)
    Q_PROPERTY(QString path READ path CONSTANT)
    Q_PROPERTY(QString id READ getId CONSTANT)
    Q_PROPERTY(QString uidOwner READ getUidOwner CONSTANT)
    Q_PROPERTY(QString ownerDisplayName READ getOwnerDisplayName CONSTANT)
    Q_PROPERTY(ShareType shareType READ getShareType CONSTANT)
    Q_PROPERTY(ShareePtr shareWith READ getShareWith CONSTANT)
    Q_PROPERTY(SharePermissions permissions READ getPermissions WRITE setPermissions NOTIFY permissionsSet)
    Q_PROPERTY(bool isPasswordSet READ isPasswordSet NOTIFY passwordSet)

public:
    // The negative types are rows of the share model, never sent to the server.
    enum ShareType {
        TypeSecureFileDropPlaceholderLink = -3,
        TypeInternalLink = -2,
        TypePlaceholderLink = -1,
        TypeUser = 0,
        TypeGroup = 1,
        TypeLink = 3,
        TypeEmail = 4,
        TypeRemote = 6,
        TypeTeam = 7,
        TypeRoom = 10,
    };
    Q_ENUM(ShareType)

    using Permissions = SharePermissions;

    Share(AccountPtr account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
        const QString &ownerDisplayName, const QString &path, ShareType shareType, bool isPasswordSet = false,
        SharePermissions permissions = SharePermissionRead, ShareePtr shareWith = {});

    [[nodiscard]] AccountPtr account() const { return _account; }
    [[nodiscard]] QString path() const { return _path; }
    [[nodiscard]] QString getId() const { return _id; }
    [[nodiscard]] QString getUidOwner() const { return _uidOwner; }
    [[nodiscard]] QString getUidFileOwner() const { return _uidFileOwner; }
    [[nodiscard]] QString getOwnerDisplayName() const { return _ownerDisplayName; }
    [[nodiscard]] ShareType getShareType() const { return _shareType; }
    [[nodiscard]] ShareePtr getShareWith() const { return _shareWith; }
    [[nodiscard]] SharePermissions getPermissions() const { return _permissions; }
    [[nodiscard]] bool isPasswordSet() const { return _isPasswordSet; }

    // User, group, e-mail, room and remote shares: those of an encrypted folder's metadata.
    static bool isShareTypeUserGroupEmailRoomOrRemote(ShareType type);

public slots:
    // An empty password removes it.
    void setPassword(const QString &password);
    void setPermissions(HVC::SharePermissions permissions);
    void deleteShare();

signals:
    void permissionsSet();
    void shareDeleted();
    void serverError(int code, const QString &message);
    void passwordSet();
    void hideDownloadSet();
    void passwordSetError(int statusCode, const QString &message);

protected:
    class OcsShareJob *newJob();

    AccountPtr _account;
    QString _id;
    QString _uidOwner;
    QString _uidFileOwner;
    QString _ownerDisplayName;
    QString _path;
    ShareType _shareType;
    bool _isPasswordSet;
    SharePermissions _permissions;
    ShareePtr _shareWith;
};

using SharePtr = QSharedPointer<Share>;

// A public link; its type is always TypeLink and it has no recipient.
class LinkShare : public Share
{
    Q_OBJECT
    Q_PROPERTY(QUrl link READ getLink CONSTANT)
    Q_PROPERTY(QUrl directDownloadLink READ getDirectDownloadLink CONSTANT)
    Q_PROPERTY(bool publicCanUpload READ getPublicUpload CONSTANT)
    Q_PROPERTY(bool publicCanReadDirectory READ getShowFileListing CONSTANT)
    Q_PROPERTY(QString name READ getName WRITE setName NOTIFY nameSet)
    Q_PROPERTY(QString note READ getNote WRITE setNote NOTIFY noteSet)
    Q_PROPERTY(QString label READ getLabel WRITE setLabel NOTIFY labelSet)
    Q_PROPERTY(bool hideDownload READ getHideDownload WRITE setHideDownload NOTIFY hideDownloadSet)
    Q_PROPERTY(QDate expireDate READ getExpireDate WRITE setExpireDate NOTIFY expireDateSet)
    Q_PROPERTY(QString token READ getToken CONSTANT)

public:
    LinkShare(AccountPtr account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
        const QString &ownerDisplayName, const QString &path, const QString &name, const QString &token,
        SharePermissions permissions, bool isPasswordSet, const QUrl &link, const QDate &expireDate,
        const QString &note, const QString &label, bool hideDownload);

    [[nodiscard]] QUrl getLink() const { return _link; }
    // The link with "/download" appended to its path.
    [[nodiscard]] QUrl getDirectDownloadLink() const;
    [[nodiscard]] bool getPublicUpload() const { return _permissions & SharePermissionCreate; }
    [[nodiscard]] bool getShowFileListing() const { return _permissions & SharePermissionRead; }
    [[nodiscard]] QString getName() const { return _name; }
    [[nodiscard]] QString getNote() const { return _note; }
    [[nodiscard]] QString getLabel() const { return _label; }
    [[nodiscard]] bool getHideDownload() const { return _hideDownload; }
    [[nodiscard]] QDate getExpireDate() const { return _expireDate; }
    [[nodiscard]] QString getToken() const { return _token; }

public slots:
    void setName(const QString &name);
    void setNote(const QString &note);
    // An invalid date removes the expiry; the server may answer with another date.
    void setExpireDate(const QDate &date);
    void setLabel(const QString &label);
    void setHideDownload(bool hideDownload);

signals:
    void expireDateSet();
    void noteSet();
    void nameSet();
    void labelSet();

private:
    QString _name;
    QString _token;
    QString _note;
    QDate _expireDate;
    QUrl _link;
    QString _label;
    bool _hideDownload;
};

// A share with a user, group, e-mail address, federated account or conversation.
class UserGroupShare : public Share
{
    Q_OBJECT
    Q_PROPERTY(QString note READ getNote WRITE setNote NOTIFY noteSet)
    Q_PROPERTY(QDate expireDate READ getExpireDate WRITE setExpireDate NOTIFY expireDateSet)

public:
    UserGroupShare(AccountPtr account, const QString &id, const QString &uidOwner,
        const QString &uidFileOwner, const QString &ownerDisplayName, const QString &path,
        ShareType shareType, bool isPasswordSet, SharePermissions permissions, ShareePtr shareWith,
        const QDate &expireDate, const QString &note);

    [[nodiscard]] QString getNote() const { return _note; }
    [[nodiscard]] QDate getExpireDate() const { return _expireDate; }

public slots:
    void setNote(const QString &note);
    // The current date again sends nothing and confirms at once.
    void setExpireDate(const QDate &date);

signals:
    void noteSet();
    void noteSetError();
    void expireDateSet();

private:
    QString _note;
    QDate _expireDate;
};

class Folder;

// Whether a folder with that remote path ("/" or "/A/B") holds the server path: a prefix that
// ends on a "/" boundary, case-sensitive.
bool remotePathHolds(const QString &remotePath, const QString &path);
// The last folder of the account, in the registry's order, that holds the server path; null
// when none does.
Folder *lastFolderHoldingPath(const AccountPtr &account, const QString &path);

// Every sync folder of the account that holds the server path (on a "/" boundary) marks the
// path and its parents for remote discovery and is scheduled, so the new share state reaches
// the next run.
void refreshFoldersForPath(const AccountPtr &account, const QString &path);

// The expiry the server stored, as a change reply gives it; `sent` when it gives none.
QDate expireDateFromReply(const QJsonDocument &reply, const QDate &sent);

} // namespace HVC

Q_DECLARE_METATYPE(HVC::SharePermissions)
Q_DECLARE_METATYPE(HVC::SharePtr)
