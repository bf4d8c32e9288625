// The per-account entry point for listing shares and creating new ones; changes of existing
// shares go through the share objects.
#pragma once

#include "account.h"
#include "share.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>

namespace HVC {

class Folder;

// Keeps no shares and no pending requests: each operation starts its own jobs and its results
// come as signals in reply order, without a request id. Its encrypted-folder updates are its
// children. Main thread only.
class ShareManager : public QObject
{
    Q_OBJECT
public:
    explicit ShareManager(AccountPtr account, QObject *parent = nullptr);

    void fetchShares(const QString &path);
    void fetchSharedWithMe(const QString &path);
    void createLinkShare(const QString &path, const QString &name, const QString &password);
    // A link that only allows uploading.
    void createSecureFileDropShare(const QString &path, const QString &name, const QString &password);
    // The permissions are narrowed to those the item was shared with us.
    void createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
        SharePermissions permissions, const QString &password = {});
    // The recipient goes into the encrypted folder's metadata first; the share is created only
    // when that succeeded.
    void createE2EeShareJob(const QString &fullRemotePath, const ShareePtr &sharee,
        SharePermissions permissions, const QString &password);

    [[nodiscard]] QList<SharePtr> parseShares(const QJsonDocument &reply) const;
    [[nodiscard]] SharePtr parseShare(const QJsonObject &data) const;
    [[nodiscard]] QSharedPointer<LinkShare> parseLinkShare(const QJsonObject &data) const;
    [[nodiscard]] QSharedPointer<UserGroupShare> parseUserGroupShare(const QJsonObject &data) const;

    // What a share with a recipient may grant: the requested set within `existing`, the set the
    // item was shared with us (31 when it was not shared with us).
    static SharePermissions narrowedPermissions(SharePermissions requested, int existing);

signals:
    void shareCreated(const HVC::SharePtr &share);
    void linkShareCreated(const QSharedPointer<HVC::LinkShare> &share);
    void sharesFetched(const QList<HVC::SharePtr> &shares);
    void sharedWithMeFetched(const QList<HVC::SharePtr> &shares);
    void serverError(int code, const QString &message);
    void linkShareRequiresPassword(const QString &message);

private slots:
    void slotSharesFetched(const QJsonDocument &reply);
    void slotSharedWithMeFetched(const QJsonDocument &reply);
    void slotLinkShareCreated(const QJsonDocument &reply);
    void slotShareCreated(const QJsonDocument &reply);
    void slotOcsError(int statusCode, const QString &message);
    void slotCreateE2eeShareJobFinised(int statusCode, const QString &message);

private:
    class OcsShareJob *newJob();
    void createShareWithPermissions(const QJsonDocument &sharedWithMe, const QString &path,
        Share::ShareType shareType, const QString &shareWith, SharePermissions permissions,
        const QString &password);

    AccountPtr _account;
};

} // namespace HVC
