// The tags of one file: a depth-0 PROPFIND of the tag properties and the rows it gives.
#include "filetagmodel.h"

#include "davnamespaces.h"
#include "propfindjob.h"

#include <QLoggingCategory>

namespace HVC {

// A new path or account clears the list and starts a PropfindJob, whose reply later replaces the
// whole list in one model reset. The full list stays in _tags; the row limit only decides how many
// of them rowCount reports. Total and overflow text are derived from the same list and have their
// own change signals, because a view of the rows alone would not learn of them.
Q_LOGGING_CATEGORY(lcFileTagModel, "brevora.gui.filetagmodel", QtInfoMsg)

FileTagModel::FileTagModel(const QString &serverRelativePath, const AccountPtr &account, QObject *parent)
    : QAbstractListModel(parent)
    , _serverRelativePath(serverRelativePath)
    , _account(account)
{
    fetchFileTags();
}

int FileTagModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent, which is a tag row, has no children.
    if (parent.isValid())
        return 0;
    // A limit counts only when it is positive and below the total: of 5 tags, a limit of 3 gives 3
    // rows, while 10 or 0 gives 5.
    if (_maxTags > 0 && _maxTags < totalTags())
        return _maxTags;
    return totalTags();
}

QVariant FileTagModel::data(const QModelIndex &index, int role) const
{
    // checkIndex compares the row with rowCount, so tags beyond the limit cannot be read here and
    // the access to _tags stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)
        || role != Qt::DisplayRole)
        return {};
    return _tags.at(index.row());
}

void FileTagModel::setServerRelativePath(const QString &serverRelativePath)
{
    // Setting the same path again must not clear the tags and send another request.
    if (serverRelativePath == _serverRelativePath)
        return;
    _serverRelativePath = serverRelativePath;
    emit serverRelativePathChanged();
    resetForNewFile();
}

void FileTagModel::setAccount(const AccountPtr &account)
{
    if (account == _account)
        return;
    _account = account;
    emit accountChanged();
    resetForNewFile();
}

void FileTagModel::setMaxTags(int maxTags)
{
    if (maxTags == _maxTags)
        return;
    const bool rowsChange = maxTags < totalTags();
    if (rowsChange)
        beginResetModel();
    _maxTags = maxTags;
    if (rowsChange)
        endResetModel();
    emit maxTagsChanged();
    updateOverflowTagsString();
}

void FileTagModel::updateOverflowTagsString()
{
    // With a positive limit this names the tags that rowCount leaves out: a limit of 2 on a, b, c,
    // d gives "c, d".
    _overflowTagsString =
        _maxTags < totalTags() ? _tags.mid(qMax(_maxTags, 0)).join(QStringLiteral(", ")) : QString();
    qCDebug(lcFileTagModel) << "Overflow tags:" << _overflowTagsString;
    emit overflowTagsStringChanged();
}

void FileTagModel::resetForNewFile()
{
    // Views drop the old rows at once instead of showing them until a reply comes.
    beginResetModel();
    _tags.clear();
    endResetModel();
    emit totalTagsChanged();
    fetchFileTags();
}

void FileTagModel::fetchFileTags()
{
    // FileDetails passes an empty path for an item the server does not have; no request is sent
    // then.
    if (!_account || _serverRelativePath.isEmpty()) {
        qCWarning(lcFileTagModel)
            << "Cannot fetch filetags as account is null, or server relative path is empty";
        return;
    }
    qCDebug(lcFileTagModel) << "Starting fetch of filetags for file at:" << _serverRelativePath;
    auto *job = new PropfindJob(_account, _serverRelativePath, this);
    const QByteArray ns = QByteArray(bvNamespaceC) + ':';
    job->setProperties({ns + "tags", ns + "system-tags"});
    // Both outcomes are connected before start(), so neither can arrive without a receiver.
    connect(job, &PropfindJob::result, this, &FileTagModel::processFileTagRequestFinished);
    connect(
        job, &PropfindJob::finishedWithError, this, &FileTagModel::processFileTagRequestFinishedWithError);
    job->start();
}

void FileTagModel::processFileTagRequestFinished(const QVariantMap &result)
{
    if (result.isEmpty()) {
        qCDebug(lcFileTagModel)
            << "File tag fetch request finished successfully, but received empty results...";
        return;
    }
    qCDebug(lcFileTagModel) << "File tag fetch request finished successfully, processing results...";
    beginResetModel();
    // Ordinary tags arrive as plain strings, system tags as maps with their text under "tag".
    // Appending the latter puts them last, so a row limit cuts them off first.
    _tags = result.value(QStringLiteral("tags")).toStringList();
    const QVariantList systemTags = result.value(QStringLiteral("system-tags")).toList();
    for (const QVariant &systemTag : systemTags)
        _tags.append(systemTag.toMap().value(QStringLiteral("tag")).toString());
    emit totalTagsChanged();
    updateOverflowTagsString();
    endResetModel();
}

void FileTagModel::processFileTagRequestFinishedWithError()
{
    qCWarning(lcFileTagModel) << "File tag fetch request job ended with error.";
}

} // namespace HVC
