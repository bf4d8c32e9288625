// The tray user's folder menu: the account's team folders as the server's team-folder app lists
// them, after the account's own local folder.
#include "user.h"

#include "folder.h"
#include "folderman.h"
#include "networkjobs.h"
#include "trayfolderinfo.h"
#include "utility.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QUrlQuery>

#include <algorithm>

namespace HVC {

namespace {
    // Fills the folder menu from a JSON list of team folders. A capability change either starts a
    // fetch or empties the menu. The reply rebuilds the list from nothing, one entry per usable
    // mount point, sorts it by full path and only then puts the local folder in front. The entries
    // from before are kept aside for comparison, so that groupFoldersChanged() goes out only when
    // the menu differs.
    QList<TrayFolderInfo> folderInfos(const QVariantList &list)
    {
        QList<TrayFolderInfo> infos;
        infos.reserve(list.size());
        for (const QVariant &value : list)
            infos.append(value.value<TrayFolderInfo>());
        return infos;
    }

    // The folders above an entry, as its second line: a path that starts at the root keeps its
    // leading "/", so that it reads as the path it is.
    QString parentOf(const QString &path, const QStringList &parentSegments)
    {
        // "/Teams/Design" with the segment "Teams" gives "/Teams", and "Teams/Design" gives
        // "Teams". For an entry directly below the root, "/Design" gives "/" and "Design" gives an
        // empty string.
        const QString joined = parentSegments.join(QLatin1Char('/'));
        return path.startsWith(QLatin1Char('/')) ? QLatin1Char('/') + joined : joined;
    }

    // Only a change of an entry's kind or path is a change of the menu.
    bool sameEntries(const QList<TrayFolderInfo> &a, const QList<TrayFolderInfo> &b)
    {
        return a == b;
    }
} // namespace

void User::slotAccountCapabilitiesChangedRefreshGroupFolders()
{
    if (account()->capabilities().groupFoldersAvailable()) {
        slotFetchGroupFolders();
        return;
    }
    if (!_trayFolderInfos.isEmpty()) {
        _trayFolderInfos.clear();
        emit groupFoldersChanged();
    }
}

void User::slotFetchGroupFolders()
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    query.addQueryItem(QStringLiteral("applicable"), QStringLiteral("1"));
    const QUrl url = Utility::concatUrlPath(
        account()->url(), QStringLiteral("/index.php/apps/groupfolders/folders"), query);
    QNetworkRequest request;
    request.setRawHeader("OCS-APIREQUEST", "true");
    auto *job = account()->sendRequest("GET", url, request);
    connect(job, &SimpleNetworkJob::finishedSignal, this, &User::slotGroupFoldersFetched);
}

void User::slotGroupFoldersFetched(QNetworkReply *reply)
{
    // Without a reply the menu keeps its entries; the failures further down empty it.
    if (!reply) {
        qCWarning(lcActivity) << "Team folders fetch error: no reply";
        return;
    }
    const QList<TrayFolderInfo> before = folderInfos(_trayFolderInfos);
    _trayFolderInfos.clear();
    // Read before the error check so that the log can show what the server sent with an error.
    const QByteArray body = reply->readAll();

    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcActivity) << "Team folders fetch error"
                              << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() << body;
        if (!before.isEmpty())
            emit groupFoldersChanged();
        return;
    }

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qCWarning(lcActivity) << "Team folders JSON parse error" << parseError.error
                              << parseError.errorString();
        if (!before.isEmpty())
            emit groupFoldersChanged();
        return;
    }

    // QJsonObject iterates its keys in ascending order.
    const QJsonObject folders =
        document.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
    // If "data" is missing or not an object, the loop has nothing to visit and the menu ends up
    // empty without an error.
    for (auto it = folders.constBegin(); it != folders.constEnd(); ++it)
        parseNewGroupFolderPath(it.value().toObject().value(QLatin1String("mount_point")).toString());

    // Has to come before the local folder is added, or that entry would be sorted in among the
    // team folders.
    std::sort(_trayFolderInfos.begin(), _trayFolderInfos.end(), [](const QVariant &a, const QVariant &b) {
        return a.value<TrayFolderInfo>().fullPath() < b.value<TrayFolderInfo>().fullPath();
    });
    if (!_trayFolderInfos.isEmpty() && getFolder())
        prePendGroupFoldersWithLocalFolder();

    if (!sameEntries(before, folderInfos(_trayFolderInfos)))
        emit groupFoldersChanged();
}

// "/Teams//Design/" is cleaned to "/Teams/Design/" and gives the name "Design", the parent
// "/Teams" and the cleaned text as full path. An empty mount point, or one made only of slashes,
// adds no entry.
void User::parseNewGroupFolderPath(const QString &mountPoint)
{
    if (mountPoint.isEmpty())
        return;
    QString cleaned = mountPoint;
    cleaned.replace(QLatin1String("//"), QLatin1String("/"));
    QStringList segments = cleaned.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.isEmpty())
        return;
    const QString name = segments.takeLast();
    _trayFolderInfos.append(QVariant::fromValue(
        TrayFolderInfo(name, parentOf(cleaned, segments), cleaned, TrayFolderInfo::GroupFolder)));
}

void User::prePendGroupFoldersWithLocalFolder()
{
    // A first entry that is not a team folder is the local one, so a second call adds nothing.
    if (!_trayFolderInfos.isEmpty() && !_trayFolderInfos.first().value<TrayFolderInfo>().isGroupFolder())
        return;
    const Folder *folder = getFolder();
    if (!folder)
        return;
    // "/home/me/Files/" gives the parent "/home/me". A folder directly below the root, such as
    // "/Files/", has no segments left and gets "/".
    QStringList segments = folder->path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!segments.isEmpty())
        segments.removeLast();
    const QString parentPath = segments.isEmpty() ? QStringLiteral("/") : parentOf(folder->path(), segments);
    _trayFolderInfos.prepend(QVariant::fromValue(TrayFolderInfo(
        folder->shortGuiLocalPath(), parentPath, folder->path(), TrayFolderInfo::LocalFolder)));
}

} // namespace HVC
