// The folder list's sub-folders, listed from the server one level at a time when a row expands:
// the request, the delayed "fetching" label, the records with their check and undecided states.
#include "folderstatusmodel.h"

#include "account.h"
#include "accountstate.h"
#include "clientsideencryption.h"
#include "davnamespaces.h"
#include "folder.h"
#include "lscoljob.h"
#include "lscolxmlparser.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QHash>
#include <QNetworkReply>
#include <QTimer>

#include <algorithm>

namespace HVC {

// Drives the lazy listing of one tree level. fetchMore starts a job for a row and ties it to that
// row through a persistent index stored on the job. The gather slots collect per-entry properties
// on the same job, and slotUpdateDirectories then turns names, properties and journal lists into
// child records. A failure ends in slotLscolFinishedWithError, which puts a label row where the
// children would be. Each row's state lives in its record's _fetched, _fetchingJob and label
// flags, and resetSubs returns them to the start so that a new listing can begin.
Q_DECLARE_LOGGING_CATEGORY(lcFolderStatus)

namespace {

    constexpr int listingTimeoutMs = 60000;
    // The label shows only for a listing still running after this long, checked a second after
    // it started, so quick listings never make rows jump.
    constexpr int fetchLabelDelayMs = 1000;
    // Kept below the timer delay so that a listing is past the threshold when its own timer fires,
    // while one started shortly after it is left for its own timer.
    constexpr qint64 fetchLabelThresholdMs = 800;

    // Dynamic property names under which a job carries its own row and maps, so listings of
    // several rows can run at once without mixing their results.
    const char parentIndexProperty[] = "hv_parentIndex";
    const char permissionMapProperty[] = "hv_permissionMap";
    const char encryptionMapProperty[] = "bv_encryptionMap";

    QByteArray namespaced(const char *ns, const char *name)
    {
        return QByteArray(ns) + ':' + name;
    }

    // A server name never walks out of the folder: no empty, "." or ".." segment.
    bool isContainedRelativePath(const QString &relativePath)
    {
        // Works on a copy without the final slash: "a/b/" is checked as "a" and "b", while "/"
        // becomes empty and is refused. A doubled slash, as in "a//b", gives an empty segment and
        // is refused too.
        QString path = relativePath;
        if (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
            return false;
        const auto segments = path.split(QLatin1Char('/'));
        return std::none_of(segments.cbegin(), segments.cend(), [](const QString &segment) {
            return segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..");
        });
    }

} // namespace

// A record shows either one label row or its _subs, so one of the two branches is enough.
// _fetchErrorString is left alone, which lets the error slot store its text before calling this.
void FolderStatusModel::SubFolderInfo::resetSubs(FolderStatusModel *model, const QModelIndex &index)
{
    _fetched = false;
    if (_fetchingJob) {
        // deleteLater only takes effect once control is back in the event loop, so the job is
        // disconnected first; otherwise a late signal could still fill a row that was already
        // reset.
        QObject::disconnect(_fetchingJob, nullptr, model, nullptr);
        _fetchingJob->deleteLater();
        _fetchingJob.clear();
    }
    if (hasLabel()) {
        // Both flags are cleared between the two notifications because either one alone keeps the
        // label row in existence.
        model->beginRemoveRows(index, 0, 0);
        _showsFetchingLabel = false;
        _fetchFailed = false;
        model->endRemoveRows();
    } else if (!_subs.isEmpty()) {
        model->beginRemoveRows(index, 0, int(_subs.size()) - 1);
        _subs.clear();
        model->endRemoveRows();
    }
}

bool FolderStatusModel::canFetchMore(const QModelIndex &parent) const
{
    if (!_accountState || _accountState->state() != AccountState::Connected)
        return false;
    const auto *info = infoForIndex(parent);
    // A failed listing is not offered again, so a view that keeps asking does not repeat the
    // request by itself. resetAndFetch is the way to retry, since resetSubs clears the failure
    // first.
    return info && !info->_fetched && !info->_fetchingJob && !info->_fetchFailed;
}

void FolderStatusModel::fetchMore(const QModelIndex &parent)
{
    auto *info = infoForIndex(parent);
    if (!info || info->_fetched || info->_fetchingJob || !_accountState)
        return;
    // Removes a leftover label or old children first, so the new listing starts from a row with
    // none.
    info->resetSubs(this, parent);

    // By the names the server listed: an encrypted folder's row keeps its record's plain path
    // for the person, and its server name for this, whether or not the server marked it.
    QString path = info->_folder->remotePathTrailingSlash();
    const QString relative = !info->_mangledPath.isEmpty() ? info->_mangledPath : info->_path;
    // The folder row's "/" adds nothing, as the remote path already ends with a slash. With remote
    // path "/Docs/", the row "a/b/" is listed as "/Docs/a/b/".
    if (relative != QLatin1String("/"))
        path += relative;

    auto *job = new LsColJob(_accountState->account(), path);
    info->_fetchingJob = job;
    job->setProperties({QByteArrayLiteral("resourcetype"), namespaced(hvNamespaceC, "size"),
        namespaced(hvNamespaceC, "permissions"), namespaced(bvNamespaceC, "is-mount-root"),
        namespaced(hvNamespaceC, "fileid"), namespaced(bvNamespaceC, "is-encrypted")});
    job->setTimeout(listingTimeoutMs);
    // slotUpdateDirectories reads the maps that the two iterated slots fill, so the per-entry
    // signals have to arrive before the list does.
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderStatusModel::slotUpdateDirectories);
    connect(job, &LsColJob::finishedWithError, this, &FolderStatusModel::slotLscolFinishedWithError);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderStatusModel::slotGatherPermissions);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderStatusModel::slotGatherEncryptionStatus);
    job->start();

    // Persistent, because rows may be inserted or removed while the request runs; if the row
    // itself goes, the index turns invalid and recordOfJob drops the answer.
    const QPersistentModelIndex persistent(parent);
    job->setProperty(parentIndexProperty, QVariant::fromValue(persistent));

    // Fetching the same row again restarts its clock instead of adding a second entry.
    _pendingFetchTimers[persistent].start();
    QTimer::singleShot(fetchLabelDelayMs, this, &FolderStatusModel::slotShowFetchProgress);
}

void FolderStatusModel::resetAndFetch(const QModelIndex &index)
{
    auto *info = infoForIndex(index);
    if (!info)
        return;
    info->resetSubs(this, index);
    fetchMore(index);
}

// One pass serves all pending rows. If A starts at 0 ms and B at 500 ms, the call at 1000 ms
// labels A and keeps B, whose elapsed time is only 500; the call at 1500 ms handles B.
void FolderStatusModel::slotShowFetchProgress()
{
    for (auto it = _pendingFetchTimers.begin(); it != _pendingFetchTimers.end();) {
        if (it.value().elapsed() <= fetchLabelThresholdMs) {
            ++it;
            continue;
        }
        const QModelIndex index = it.key();
        auto *info = infoForIndex(index);
        // A listing that has ended has no _fetchingJob any more, so its entry is just erased
        // without a label.
        if (info && info->_fetchingJob) {
            const bool hadLabel = info->hasLabel();
            // Insert notifications are sent only when the label row is new, since a row that
            // already has a label gains no further child.
            if (!hadLabel)
                beginInsertRows(index, 0, 0);
            info->_showsFetchingLabel = true;
            if (!hadLabel)
                endInsertRows();
        }
        it = _pendingFetchTimers.erase(it);
    }
}

void FolderStatusModel::gatherProperty(const char *mapProperty, const QString &key, const QString &href,
    const QMap<QString, QString> &properties)
{
    auto *job = sender();
    const auto found = properties.constFind(key);
    if (!job || found == properties.cend())
        return;
    if (href.endsWith(QLatin1Char('/'))) {
        qCCritical(lcFolderStatus)
            << "!href.endsWith(QLatin1Char('/'))"
            << "LsColXMLParser::parse should remove the trailing slash before calling us.";
    }
    auto map = job->property(mapProperty).toMap();
    // Empties the property so that the local map is the sole owner of its data; otherwise each
    // insert would copy the whole map, at a cost growing with every entry.
    job->setProperty(mapProperty, QVariant());
    map.insert(href, *found);
    job->setProperty(mapProperty, map);
}

void FolderStatusModel::slotGatherPermissions(const QString &href, const QMap<QString, QString> &properties)
{
    gatherProperty(permissionMapProperty, QStringLiteral("permissions"), href, properties);
}

void FolderStatusModel::slotGatherEncryptionStatus(
    const QString &href, const QMap<QString, QString> &properties)
{
    gatherProperty(encryptionMapProperty, QStringLiteral("is-encrypted"), href, properties);
}

FolderStatusModel::SubFolderInfo *FolderStatusModel::recordOfJob(QObject *job, QModelIndex *index) const
{
    if (!job)
        return nullptr;
    // The property holds an invalid index when it was never set or the row has gone, and the
    // caller then ignores the job.
    const auto persistent = job->property(parentIndexProperty).value<QPersistentModelIndex>();
    if (!persistent.isValid())
        return nullptr;
    *index = persistent;
    return infoForIndex(*index);
}

void FolderStatusModel::slotUpdateDirectories(const QStringList &list)
{
    auto *job = qobject_cast<LsColJob *>(sender());
    QModelIndex parentIndex;
    auto *parentInfo = recordOfJob(job, &parentIndex);
    if (!parentInfo)
        return;
    if (parentInfo->_fetchingJob != job)
        qCCritical(lcFolderStatus) << "parentInfo->_fetchingJob == job";
    if (!parentInfo->_subs.isEmpty())
        qCCritical(lcFolderStatus) << "parentInfo->_subs.isEmpty()";

    // The label leaves before the children arrive, as both would occupy row 0.
    if (parentInfo->hasLabel()) {
        beginRemoveRows(parentIndex, 0, 0);
        parentInfo->_fetchFailed = false;
        parentInfo->_showsFetchingLabel = false;
        endRemoveRows();
    }
    parentInfo->_fetchErrorString.clear();
    parentInfo->_fetchingJob.clear();
    parentInfo->_fetched = true;

    Folder *folder = parentInfo->_folder;
    // Ends with a slash so that a sibling with a longer name does not match: "/dav/Docs/" is no
    // prefix of "/dav/Docs2/a/".
    const QString prefix = Utility::trailingSlashPath(folder->remoteUrl().path(QUrl::FullyDecoded));

    bool blackOk = true;
    QStringList blackList;
    // Only a partly checked parent needs the black list; under a fully checked or unchecked one
    // the children take over its state.
    if (parentInfo->_checked == Qt::PartiallyChecked)
        blackList = folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &blackOk);
    bool undecidedOk = true;
    QStringList undecidedList =
        folder->journalDb().getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &undecidedOk);
    if (!blackOk || !undecidedOk) {
        qCWarning(lcFolderStatus) << "Could not retrieve selective sync info from journal";
        return;
    }

    // Sorted for the binary searches here and in the loop below.
    std::sort(blackList.begin(), blackList.end());
    const bool blackListHasRoot =
        std::binary_search(blackList.cbegin(), blackList.cend(), QStringLiteral("/"));

    QStringList undecidedSet;
    for (const auto &entry : std::as_const(undecidedList)) {
        // Only entries below the listed folder are considered, so undecided folders elsewhere in
        // the tree survive the clean-up at the end. For the folder row that means all entries, as
        // they do not start with "/".
        if (parentInfo->_path == QLatin1String("/") || entry.startsWith(parentInfo->_path))
            undecidedSet.append(entry);
    }
    std::sort(undecidedSet.begin(), undecidedSet.end());

    const auto permissionMap = job->property(permissionMapProperty).toMap();
    const auto encryptionMap = job->property(encryptionMapProperty).toMap();
    const auto *e2e = _accountState->account()->e2e();

    // The records of encrypted entries carry their real names; all of this level's in one query.
    const QString listedParent =
        !parentInfo->_mangledPath.isEmpty() ? parentInfo->_mangledPath : parentInfo->_path;
    // The journal is asked with no trailing slash, and with an empty name for the folder row:
    // "a/b/" becomes "a/b", "/" becomes "".
    QByteArray mangledParent = listedParent == QLatin1String("/") ? QByteArray() : listedParent.toUtf8();
    if (mangledParent.endsWith('/'))
        mangledParent.chop(1);
    QHash<QString, SyncJournalFileRecord> mangledRecords;
    // A failed query is only logged; entries without a record then appear under their server
    // names.
    if (!folder->journalDb().getE2eMangledChildren(mangledParent, [&](const SyncJournalFileRecord &record) {
            mangledRecords.insert(record.e2eMangledName(), record);
        })) {
        qCWarning(lcFolderStatus) << "Could not get file records by E2E Mangled Name from local DB"
                                  << mangledParent;
    }

    // The first entry is taken to be the listed folder itself, so it has to go before sorting
    // moves it.
    QStringList sortedList = list;
    if (!sortedList.isEmpty())
        sortedList.removeFirst();
    Utility::sortFilenames(sortedList);

    QList<SubFolderInfo> newSubs;
    newSubs.reserve(sortedList.size());
    QList<int> undecidedIndexes;
    for (const auto &listedPath : std::as_const(sortedList)) {
        if (!listedPath.startsWith(prefix))
            continue;
        const QString relativePath = listedPath.mid(prefix.size());
        if (!isContainedRelativePath(relativePath)) {
            qCWarning(lcFolderStatus) << "Refusing a listed folder outside" << folder->alias() << listedPath;
            continue;
        }
        if (folder->isRemoteDirectoryExcludedRelative(relativePath))
            continue;

        SubFolderInfo newInfo;
        newInfo._folder = folder;
        newInfo._pathIdx = parentInfo->_pathIdx;
        // Counts the rows kept so far, not the position in the listing, since skipped entries get
        // no row. Below a parent at [0, 2], the third kept child is [0, 2, 2].
        newInfo._pathIdx.append(int(newSubs.size()));
        QString key = listedPath;
        if (key.endsWith(QLatin1Char('/')))
            key.chop(1);
        // Both maps are keyed without a trailing slash. An entry with no stored property yields an
        // empty string and so counts as neither external nor encrypted.
        newInfo._isExternal = permissionMap.value(key).toString().contains(QLatin1Char('M'));
        newInfo._isEncrypted = encryptionMap.value(key).toString() == QLatin1String("1");
        newInfo._path = relativePath;
        newInfo._cannotDecrypt = newInfo._isEncrypted && e2e && !e2e->isInitialized();

        QString relativeNoSlash = relativePath;
        if (relativeNoSlash.endsWith(QLatin1Char('/')))
            relativeNoSlash.chop(1);
        // A default record, which is not valid, comes back for an entry unknown to the journal.
        const SyncJournalFileRecord record = mangledRecords.value(relativeNoSlash);
        if (record.isValid()) {
            QString recordPath = record.path();
            if (recordPath.endsWith(QLatin1Char('/')))
                recordPath.chop(1);
            newInfo._name = recordPath.section(QLatin1Char('/'), -1);
            // The device that made an encrypted folder may keep its server name without a status.
            if (!record._e2eMangledName.isEmpty()) {
                // The server path is kept for listing the children, while _path becomes the plain
                // one, which the black list and undecided lookups below then use.
                newInfo._mangledPath = relativePath;
                newInfo._path = record.path();
            }
            if (!newInfo._path.endsWith(QLatin1Char('/')))
                newInfo._path += QLatin1Char('/');
        } else {
            newInfo._name = relativeNoSlash.section(QLatin1Char('/'), -1);
        }

        const auto extra = job->folderInfos().value(listedPath);
        newInfo._fileId = extra.fileId;
        // -1 marks a size the listing did not give, as distinct from a folder of 0 bytes.
        newInfo._size = job->folderInfos().contains(listedPath) ? extra.size : -1;

        if (relativePath.isEmpty())
            continue;

        if (parentInfo->_checked == Qt::Unchecked || parentInfo->_checked == Qt::Checked) {
            newInfo._checked = parentInfo->_checked;
        } else {
            // Sorted, the entries below a path follow it: one search per row, not a walk of the
            // whole list.
            const auto below = std::lower_bound(blackList.cbegin(), blackList.cend(), newInfo._path);
            // With the black list "a/b/", "c/": row "a/" finds "a/b/" and is partly checked, "c/"
            // finds itself and is unchecked, and "b/" lands on "c/", which is not below it, and
            // stays checked.
            if (blackListHasRoot || (below != blackList.cend() && *below == newInfo._path))
                newInfo._checked = Qt::Unchecked;
            else if (below != blackList.cend() && below->startsWith(newInfo._path))
                newInfo._checked = Qt::PartiallyChecked;
            else
                newInfo._checked = Qt::Checked;
        }

        // Entries accounted for by a row are taken out of undecidedSet, so what remains after the
        // loop belongs to no row.
        auto it = std::lower_bound(undecidedSet.begin(), undecidedSet.end(), newInfo._path);
        if (it != undecidedSet.end()) {
            if (*it == newInfo._path) {
                newInfo._isUndecided = true;
                undecidedSet.erase(it);
            } else if (it->startsWith(newInfo._path)) {
                undecidedIndexes.append(int(newSubs.size()));
                QString upper = newInfo._path;
                // Raising the final "/" by one gives "0", the end of the range below this path.
                // For "a/" the bound is "a0", so "a/x/" and "a/y/" are erased and "b/" stays.
                upper[upper.size() - 1] = QChar(upper.at(upper.size() - 1).unicode() + 1);
                const auto end = std::lower_bound(it, undecidedSet.end(), upper);
                undecidedSet.erase(it, end);
            }
        }
        newSubs.append(newInfo);
    }

    if (!newSubs.isEmpty()) {
        beginInsertRows(parentIndex, 0, int(newSubs.size()) - 1);
        parentInfo->_subs = std::move(newSubs);
        endInsertRows();
    }

    // Emitted only after the insertion, because index() needs the rows to exist. These rows have
    // an undecided folder somewhere below them, which expanding brings into view.
    for (const int row : std::as_const(undecidedIndexes))
        emit suggestExpand(index(row, 0, parentIndex));

    // Leftover entries matched no listed row and are dropped from the journal; the others are
    // written back in their stored order.
    if (!undecidedSet.isEmpty()) {
        QStringList kept;
        for (const auto &entry : std::as_const(undecidedList)) {
            if (!undecidedSet.contains(entry))
                kept.append(entry);
        }
        folder->journalDb().setSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, kept);
        emit dirtyChanged();
    }
}

void FolderStatusModel::slotLscolFinishedWithError(QNetworkReply *reply)
{
    auto *job = qobject_cast<LsColJob *>(sender());
    QModelIndex parentIndex;
    auto *parentInfo = recordOfJob(job, &parentIndex);
    if (!parentInfo)
        return;
    qCWarning(lcFolderStatus) << "Listing failed" << reply->errorString() << job->errorString();
    // The text is taken before resetSubs schedules the job for deletion; job and reply stay usable
    // until this slot returns.
    parentInfo->_fetchErrorString = job->errorString();
    parentInfo->resetSubs(this, parentIndex);

    // A folder the server does not have counts as listed with no children, so it shows no error
    // label and is not fetched again until reset.
    if (reply->error() == QNetworkReply::ContentNotFoundError) {
        parentInfo->_fetched = true;
        return;
    }
    if (parentInfo->hasLabel())
        qCCritical(lcFolderStatus) << "!parentInfo->hasLabel()";
    beginInsertRows(parentIndex, 0, 0);
    parentInfo->_fetchFailed = true;
    endInsertRows();
}

} // namespace HVC
