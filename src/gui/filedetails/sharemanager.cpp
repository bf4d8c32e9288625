// Listing and creating shares, and the share JSON.
#include "sharemanager.h"

#include "e2eefolderusersupdate.h"
#include "folder.h"
#include "ocssharejob.h"
#include "utility.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QUrlQuery>

namespace HVC {

Q_LOGGING_CATEGORY(lcSharing, "brevora.gui.sharing", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUserGroupShare, "brevora.gui.usergroupshare", QtInfoMsg)

namespace {
    QJsonObject ocsData(const QJsonDocument &reply)
    {
        return reply.object()
            .value(QStringLiteral("ocs"))
            .toObject()
            .value(QStringLiteral("data"))
            .toObject();
    }

    // Numbers as their digits: servers send ids and user ids either way.
    QString anyText(const QJsonObject &data, const char *key)
    {
        return data.value(QLatin1String(key)).toVariant().toString();
    }

    QString text(const QJsonObject &data, const char *key)
    {
        return data.value(QLatin1String(key)).toString();
    }

    QDate expiration(const QJsonObject &data)
    {
        const auto value = data.value(QStringLiteral("expiration"));
        if (!value.isString())
            return {};
        return QDateTime::fromString(value.toString(), QStringLiteral("yyyy-MM-dd hh:mm:ss")).date();
    }

    ShareePtr recipient(const QJsonObject &data)
    {
        return ShareePtr::create(text(data, "share_with"), text(data, "share_with_displayname"),
            static_cast<Sharee::Type>(data.value(QStringLiteral("share_type")).toInt()));
    }
} // namespace

ShareManager::ShareManager(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
}

OcsShareJob *ShareManager::newJob()
{
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsJob::ocsError, this, &ShareManager::slotOcsError);
    return job;
}

void ShareManager::fetchShares(const QString &path)
{
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotSharesFetched);
    job->getShares(path);
}

void ShareManager::fetchSharedWithMe(const QString &path)
{
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotSharedWithMeFetched);
    job->getSharedWithMe(path);
}

void ShareManager::slotSharesFetched(const QJsonDocument &reply)
{
    emit sharesFetched(parseShares(reply));
}

void ShareManager::slotSharedWithMeFetched(const QJsonDocument &reply)
{
    emit sharedWithMeFetched(parseShares(reply));
}

void ShareManager::createLinkShare(const QString &path, const QString &name, const QString &password)
{
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotLinkShareCreated);
    job->createLinkShare(path, name, password);
}

void ShareManager::createSecureFileDropShare(
    const QString &path, const QString &name, const QString &password)
{
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotLinkShareCreated);
    job->createSecureFileDropLinkShare(path, name, password);
}

void ShareManager::slotLinkShareCreated(const QJsonDocument &reply)
{
    QString message;
    if (OcsJob::getJsonReturnCode(reply, message) == 403) {
        emit linkShareRequiresPassword(message);
        return;
    }
    const auto share = parseLinkShare(ocsData(reply));
    emit linkShareCreated(share);
    refreshFoldersForPath(_account, share->path());
}

void ShareManager::createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
    SharePermissions permissions, const QString &password)
{
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, [=, this](const QJsonDocument &reply) {
        createShareWithPermissions(reply, path, shareType, shareWith, permissions, password);
    });
    job->getSharedWithMe(QString());
}

SharePermissions ShareManager::narrowedPermissions(SharePermissions requested, int existing)
{
    if (existing == SharePermissionAll)
        return requested;
    if (requested == SharePermissionAll)
        return SharePermissions(existing);
    return requested & SharePermissions(existing);
}

void ShareManager::createShareWithPermissions(const QJsonDocument &sharedWithMe, const QString &path,
    Share::ShareType shareType, const QString &shareWith, SharePermissions permissions,
    const QString &password)
{
    int existing = SharePermissionAll;
    const auto items =
        sharedWithMe.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
    for (const auto &item : items) {
        const auto share = item.toObject();
        if (share.value(QStringLiteral("file_target")) == QJsonValue(path))
            existing = share.value(QStringLiteral("permissions")).toInt();
    }

    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotShareCreated);
    job->createShare(path, shareType, shareWith, narrowedPermissions(permissions, existing), password);
}

void ShareManager::slotShareCreated(const QJsonDocument &reply)
{
    const auto share = parseShare(ocsData(reply));
    emit shareCreated(share);
    refreshFoldersForPath(_account, share->path());
}

void ShareManager::createE2EeShareJob(const QString &fullRemotePath, const ShareePtr &sharee,
    SharePermissions permissions, const QString &password)
{
    auto *folder = lastFolderHoldingPath(_account, fullRemotePath);
    if (!folder) {
        qCWarning(lcSharing) << "No sync folder of the account holds" << fullRemotePath;
        emit serverError(0, QStringLiteral("Failed creating share"));
        return;
    }

    E2eeFolderUsersUpdate::Request request;
    request.account = _account;
    request.journal = &folder->journalDb();
    request.syncFolderRemotePath = folder->remotePath();
    request.operation = E2eeFolderUsersUpdate::Add;
    request.fullRemotePath = fullRemotePath;
    request.userId = sharee ? sharee->shareWith() : QString();
    request.displayName = sharee ? sharee->displayName() : QString();
    auto *update = E2eeFolderUsersUpdate::create(request, this);
    update->setUserData({sharee, permissions, password});
    connect(update, &E2eeFolderUsersUpdate::finished, this, &ShareManager::slotCreateE2eeShareJobFinised);
    update->start(false);
}

void ShareManager::slotCreateE2eeShareJobFinised(int statusCode, const QString &message)
{
    auto *update = qobject_cast<E2eeFolderUsersUpdate *>(sender());
    if (!update) {
        qCWarning(lcUserGroupShare) << "slotCreateE2eeShareJobFinised must be called by "
                                       "UpdateE2eeShareMetadataJob::finished signal!";
        return;
    }
    disconnect(update, &E2eeFolderUsersUpdate::finished, this, &ShareManager::slotCreateE2eeShareJobFinised);
    update->deleteLater();

    const auto userData = update->userData();
    if (!userData.sharee) {
        qCWarning(lcUserGroupShare) << "missing userData Map in UpdateE2eeShareMetadataJob instance!";
        emit serverError(-1, tr("Error"));
        return;
    }
    if (statusCode != 200) {
        emit serverError(statusCode, message);
        return;
    }
    createShare(update->path(), static_cast<Share::ShareType>(userData.sharee->type()),
        userData.sharee->shareWith(), userData.desiredPermissions, userData.password);
}

void ShareManager::slotOcsError(int statusCode, const QString &message)
{
    emit serverError(statusCode, message);
}

QList<SharePtr> ShareManager::parseShares(const QJsonDocument &reply) const
{
    const auto data = reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data"));
    const auto items = data.toArray();
    // The reply itself holds link tokens: never logged.
    qCDebug(lcSharing) << _account->serverVersion() << "Fetched" << items.size() << "shares";

    QList<SharePtr> shares;
    shares.reserve(items.size());
    for (const auto &item : items) {
        const auto object = item.toObject();
        switch (object.value(QStringLiteral("share_type")).toInt()) {
        case Share::TypeUser:
        case Share::TypeGroup:
        case Share::TypeEmail:
        case Share::TypeRemote:
        case Share::TypeRoom:
            shares.append(parseUserGroupShare(object));
            break;
        case Share::TypeLink:
            shares.append(parseLinkShare(object));
            break;
        default:
            shares.append(parseShare(object));
            break;
        }
    }
    qCDebug(lcSharing) << "Sending " << shares.size() << "shares";
    return shares;
}

SharePtr ShareManager::parseShare(const QJsonObject &data) const
{
    return SharePtr::create(_account, anyText(data, "id"), anyText(data, "uid_owner"),
        anyText(data, "uid_file_owner"), anyText(data, "displayname_owner"), text(data, "path"),
        static_cast<Share::ShareType>(data.value(QStringLiteral("share_type")).toInt()),
        !text(data, "password").isEmpty(),
        SharePermissions(data.value(QStringLiteral("permissions")).toInt()), recipient(data));
}

QSharedPointer<UserGroupShare> ShareManager::parseUserGroupShare(const QJsonObject &data) const
{
    return QSharedPointer<UserGroupShare>::create(_account, anyText(data, "id"), anyText(data, "uid_owner"),
        anyText(data, "uid_file_owner"), anyText(data, "displayname_owner"), text(data, "path"),
        static_cast<Share::ShareType>(data.value(QStringLiteral("share_type")).toInt()),
        !text(data, "password").isEmpty(),
        SharePermissions(data.value(QStringLiteral("permissions")).toInt()), recipient(data),
        expiration(data), text(data, "note"));
}

QSharedPointer<LinkShare> ShareManager::parseLinkShare(const QJsonObject &data) const
{
    const auto token = text(data, "token");
    QUrl link;
    if (data.contains(QStringLiteral("url"))) {
        link = QUrl(text(data, "url"));
    } else if (_account->serverVersionInt() > 0x7FFFF) {
        link = Utility::concatUrlPath(_account->url(), QStringLiteral("index.php/s/") + token, {});
    } else {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("service"), QStringLiteral("files"));
        query.addQueryItem(QStringLiteral("t"), token);
        link = Utility::concatUrlPath(_account->url(), QStringLiteral("public.php"), query);
    }

    return QSharedPointer<LinkShare>::create(_account, anyText(data, "id"), text(data, "uid_owner"),
        text(data, "uid_file_owner"), text(data, "displayname_owner"), text(data, "path"), text(data, "name"),
        token, SharePermissions(data.value(QStringLiteral("permissions")).toInt()),
        data.value(QStringLiteral("share_with")).isString(), link, expiration(data), text(data, "note"),
        text(data, "label"), data.value(QStringLiteral("hide_download")).toInt() == 1);
}

} // namespace HVC
