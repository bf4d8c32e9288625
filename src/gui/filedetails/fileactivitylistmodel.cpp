// Resolving a local file to its server id and asking the activity app for that object only.
#include "fileactivitylistmodel.h"

#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "jsonapijob.h"

#include <QLoggingCategory>
#include <QUrlQuery>

namespace HVC {

// Finds the sync folder that holds the local path, reads the file's numeric id from that folder's
// journal and requests the activities of that one object. load() does the lookup and stores the
// id, then asks the base model for a refresh; startFetchJob, the overridden fetch step, builds the
// request from the stored id. The reply goes to the inherited activitiesReceived. A failed lookup
// is logged and ends the load without a refresh.
Q_LOGGING_CATEGORY(lcFileActivityListModel, "brevora.gui.fileactivitylistmodel", QtInfoMsg)

namespace {
    const QString filterPath = QStringLiteral("ocs/v2.php/apps/activity/api/v2/activity/filter");
} // namespace

FileActivityListModel::FileActivityListModel(QObject *parent)
    : ActivityListModel(nullptr, parent)
{
    setDisplayActions(false);
    // The base starts with a null account state, so a path set before the account is known gets
    // loaded through this signal.
    connect(this, &ActivityListModel::accountStateChanged, this, &FileActivityListModel::load);
}

void FileActivityListModel::setLocalPath(const QString &localPath)
{
    if (localPath == _localPath)
        return;
    _localPath = localPath;
    emit localPathChanged();
    load();
}

void FileActivityListModel::load()
{
    if (!accountState() || _localPath.isEmpty() || currentlyFetching())
        return;

    Folder *folder = FolderMan::instance() ? FolderMan::instance()->folderForPath(_localPath) : nullptr;
    if (!folder) {
        qCWarning(lcFileActivityListModel)
            << "Invalid folder for localPath:" << _localPath << "will not load activity list model.";
        return;
    }

    // The extra 1 skips the separator: with the folder at "/data/Sync" (10 characters),
    // "/data/Sync/docs/a.md" is cut from position 11 and gives "docs/a.md".
    const QString relativePath = _localPath.mid(folder->cleanPath().length() + 1);
    SyncJournalFileRecord record;
    if (!folder->journalDb().getFileRecord(relativePath.toUtf8(), &record) || !record.isValid()) {
        qCWarning(lcFileActivityListModel)
            << "Invalid file record for path:" << _localPath << "will not load activity list model.";
        return;
    }

    // An id without leading digits would read as 0 and ask for someone else's object.
    bool ok = false;
    const qint64 fileId = record.numericFileId().toLongLong(&ok);
    if (!ok || fileId <= 0) {
        qCWarning(lcFileActivityListModel) << "File id" << record._fileId << "of" << _localPath
                                           << "is not a positive number, will not load activity list model.";
        // Drops the id of an earlier path; with unknownFileId, startFetchJob sends nothing.
        _fileId = unknownFileId;
        return;
    }
    _fileId = fileId;
    slotRefreshActivity();
}

void FileActivityListModel::startFetchJob()
{
    AccountState *state = accountState();
    // The id is checked here as well as in load(), since this slot does not depend on load()
    // having succeeded.
    if (!state || !state->isConnected() || _fileId == unknownFileId)
        return;

    setAndRefreshCurrentlyFetching(true);
    auto *job = new JsonApiJob(state->account(), filterPath, this);
    connect(job, &JsonApiJob::jsonReceived, this, &FileActivityListModel::activitiesReceived);

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("sort"), QStringLiteral("asc"));
    query.addQueryItem(QStringLiteral("object_type"), QStringLiteral("files"));
    query.addQueryItem(QStringLiteral("object_id"), QString::number(_fileId));
    job->addQueryParams(query);

    // Marked as done before the request goes out: one reply is taken as the whole list, and no
    // further page is requested here.
    setDoneFetching(true);
    setHideOldActivities(true);
    job->start();
}

} // namespace HVC
