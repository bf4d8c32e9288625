// Loading the declared file actions of one file, sending the chosen one and reading its reply.
#include "fileactionsmodel.h"

#include "account.h"
#include "accountstate.h"
#include "activity.h"
#include "capabilities.h"
#include "filesystem.h"
#include "folder.h"
#include "folderman.h"
#include "jsonapijob.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QUrl>
#include <QUrlQuery>

namespace HVC {

// Turns what the server declares for a file's mime type into list rows, sends the chosen row as a
// request and reduces the reply to one label and link. The setters feed a single path:
// setupFileProperties works out mime type, icon, server path and perhaps the file id from the
// local path, then parseEndpoints builds the rows from the account's capabilities. createRequest
// starts a job for one row, and processRequest picks the response out of its JSON. Failures travel
// the same way as results, as a response label, so a view needs no separate error channel.
Q_LOGGING_CATEGORY(lcFileActions, "brevora.gui.fileactions", QtInfoMsg)

namespace {
    const char *actionNameC = "actionName";

    // A missing key gives an empty string, so an incomplete declaration still yields a row, with
    // empty fields.
    QString stringOf(const QVariantMap &map, const char *key)
    {
        return map.value(QString::fromLatin1(key)).toString();
    }
} // namespace

FileActionsModel::FileActionsModel(QObject *parent)
    : QAbstractListModel(parent)
{
    // data() hands the parameters out inside a QVariant; this makes their type known at run time
    // under its qualified name.
    qRegisterMetaType<QueryList>("HVC::FileActionsModel::QueryList");
}

int FileActionsModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a row, and rows of a flat list have no children; returning the size there
    // would make the list look like an endless tree.
    return parent.isValid() ? 0 : int(_fileActions.size());
}

QVariant FileActionsModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid indexes, those of another model and rows past the end, so the at() below
    // stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const FileAction &action = _fileActions.at(index.row());
    switch (role) {
    case FileActionIconRole:
        return action.icon;
    case FileActionNameRole:
        return action.name;
    case FileActionUrlRole:
        return action.url;
    case FileActionMethodRole:
        return action.method;
    case FileActionParamsRole:
        return QVariant::fromValue(action.params);
    // The response belongs to the model, not to a row: each row gives the same label and link,
    // those of the last outcome.
    case FileActionResponseLabelRole:
        return _response.label;
    case FileActionResponseUrlRole:
        return _response.url;
    default:
        return {};
    }
}

QHash<int, QByteArray> FileActionsModel::roleNames() const
{
    QHash<int, QByteArray> roles = QAbstractListModel::roleNames();
    roles.insert(FileActionIconRole, "actionIcon");
    roles.insert(FileActionNameRole, "name");
    roles.insert(FileActionUrlRole, "url");
    roles.insert(FileActionMethodRole, "method");
    roles.insert(FileActionParamsRole, "params");
    roles.insert(FileActionResponseLabelRole, "responseLabel");
    roles.insert(FileActionResponseUrlRole, "responseUrl");
    return roles;
}

void FileActionsModel::setAccountState(AccountState *accountState)
{
    // Null is ignored, so an account state once set cannot be taken back here. It can still vanish
    // by being destroyed, which clears the QPointer; that is why parseEndpoints and createRequest
    // test it again.
    if (!accountState || accountState == _accountState)
        return;
    _accountState = accountState;
    _accountUrl = accountState->account()->url().toString();
    emit accountStateChanged();
    // A path set before the account got an icon address without the server's URL in front. The
    // properties are worked out again now that _accountUrl is known.
    if (!_localPath.isEmpty())
        setupFileProperties();
    // Tested only after setupFileProperties, which may just have found the file id in the journal.
    if (!_fileId.isEmpty() && !_localPath.isEmpty())
        parseEndpoints();
}

void FileActionsModel::setLocalPath(const QString &localPath)
{
    if (localPath.isEmpty() || localPath == _localPath)
        return;
    _localPath = localPath;
    // Must run before the id is tested, since it may supply the id, and before fileChanged, whose
    // listeners read the new icon. Without an account state parseEndpoints only clears the list,
    // and setAccountState loads it later.
    setupFileProperties();
    if (!_fileId.isEmpty())
        parseEndpoints();
    emit fileChanged();
}

void FileActionsModel::setFileId(const QByteArray &fileId)
{
    if (fileId == _fileId || fileId.isEmpty())
        return;
    // Replaces an id that setupFileProperties took from the journal. The rows are rebuilt because
    // the id is already written into their URLs and parameters.
    _fileId = fileId;
    if (_accountState && !_localPath.isEmpty())
        parseEndpoints();
    emit fileChanged();
}

void FileActionsModel::setRemoteItemPath(const QString &remoteItemPath)
{
    if (remoteItemPath == _remoteItemPath)
        return;
    // Serves only as the fallback link in processRequest, so the actions need no reload.
    _remoteItemPath = remoteItemPath;
    emit fileChanged();
}

void FileActionsModel::setResponse(const Response &response)
{
    // Label and link change together under one signal, so a listener never sees the new label
    // beside the old link.
    _response = response;
    emit responseChanged();
}

void FileActionsModel::setupFileProperties()
{
    // Defaults for a file outside the sync folders: its full local path, taken as being on the
    // server, with the type judged by name.
    _filePath = _localPath;
    _onServer = true;
    bool byName = true;
    Folder *folder = FolderMan::instance() ? FolderMan::instance()->folderForPath(_localPath) : nullptr;
    if (folder) {
        // The extra 1 skips the slash after the folder's path: "/home/u/Sync/docs/a.txt" in
        // "/home/u/Sync" becomes "docs/a.txt". The journal is looked up by this relative path.
        _filePath = _localPath.mid(folder->cleanPath().length() + 1);
        SyncJournalFileRecord record;
        if (!folder->journalDb().getFileRecord(_filePath.toUtf8(), &record)) {
            qCWarning(lcFileActions) << "Invalid file record for path:" << _localPath;
            return;
        }
        // No server path means the server cannot be asked about this item; parseEndpoints then
        // stops with a message of its own.
        _onServer = folder->serverPathOf(_filePath).has_value();
        if (!record._fileId.isEmpty())
            _fileId = record._fileId;
        // An item of an encrypted folder goes by its server name: its plain path is not the
        // server's to learn.
        if (!record._e2eMangledName.isEmpty())
            _filePath = record.e2eMangledName();
        // A placeholder does not hold the real file's bytes, so its type has to come from the
        // extension. For any other item of a folder byName becomes false, and only then is the
        // folder pointer used below, so a null folder is never dereferenced.
        const bool placeholder =
            record._type == ItemTypeVirtualFile || record._type == ItemTypeVirtualFileDownload;
        byName = placeholder;
    }
    // A file's own bytes are read beneath its folder's handle, never through a link or a FIFO.
    _mimeType = byName ? QMimeDatabase().mimeTypeForFile(_localPath, QMimeDatabase::MatchExtension)
                       : FileSystem::mimeTypeBelow(folder->path(), QFile::encodeName(_filePath));
    _fileIcon = _accountUrl + Activity::relativeServerFileTypeIconPath(_mimeType);
}

void FileActionsModel::clearActions()
{
    // The reset pair tells views to drop their indexes; clearing without it would leave them
    // pointing at rows that are gone.
    beginResetModel();
    _fileActions.clear();
    endResetModel();
    emit fileActionModelChanged();
}

void FileActionsModel::setFailure(const QString &label)
{
    // The link falls back to the account's own address, since no action produced a better one.
    setResponse({label, _accountUrl});
    clearActions();
}

QString FileActionsModel::parseIcon(const QString &icon) const
{
    if (icon.isEmpty())
        return QStringLiteral("image://svgimage-custom-color/convert_to_text.svg/");
    // The provider's name comes first and the server's icon path is appended to the account URL,
    // so the declared path is expected to begin with a slash.
    return QStringLiteral("image://tray-image-provider/") + _accountUrl + icon;
}

QString FileActionsModel::parseUrl(const QString &url) const
{
    // Each occurrence of the placeholder is filled in: with id 42, "/apps/x/{fileId}" becomes
    // "/apps/x/42". The id is fixed at load time, so a new id needs a new parseEndpoints.
    QString result = url;
    return result.replace(QLatin1String(fileIdUrlC), QString::fromUtf8(_fileId));
}

void FileActionsModel::parseEndpoints()
{
    // The checks run from the account to the file, and the first that fails decides the message.
    // Each of them also empties the list, so no action of an earlier file stays on offer. Only a
    // missing account state leaves the response untouched.
    if (!_accountState) {
        qCWarning(lcFileActions) << "No account state available for" << _localPath;
        clearActions();
        return;
    }
    if (!_accountState->isConnected()) {
        qCWarning(lcFileActions) << "The account is not connected" << _accountUrl;
        setFailure(tr("Your account is offline %1.", "account url").arg(_accountUrl));
        return;
    }
    if (!_onServer) {
        qCWarning(lcFileActions) << "No file actions for" << _localPath << "- it is not on the server yet";
        setFailure(tr("%1 is not on the server yet.", "file name").arg(QFileInfo(_localPath).fileName()));
        return;
    }
    if (!_mimeType.isValid()) {
        qCWarning(lcFileActions) << "The mime type found for the file is not valid" << _localPath;
        setFailure(tr("The file type for %1 is not valid.", "file name").arg(_localPath));
        return;
    }
    const QList<QVariantMap> declared =
        _accountState->account()->capabilities().fileActionsByMimeType(_mimeType);
    if (declared.isEmpty()) {
        qCWarning(lcFileActions) << "contextMenuByMimeType is empty, nothing was returned by capabilities"
                                 << _localPath;
        setFailure(tr("No file actions were returned by the server for %1 files.",
            "file mimetype, e.g text/plain files")
                       .arg(_mimeType.filterString()));
        return;
    }

    // Built aside and swapped in at the end, so the model holds either the old rows or the
    // complete new ones.
    QList<FileAction> actions;
    actions.reserve(declared.size());
    for (const QVariantMap &map : declared) {
        FileAction action;
        // Only the keys count; the declared values are never sent.
        const QVariantMap params = map.value(QStringLiteral("params")).toMap();
        for (auto it = params.cbegin(); it != params.cend(); ++it) {
            // Stays empty for a key other than the two known ones, and such a parameter is left
            // out. With id 42, declared keys "fileId" and "mode" give a request with fileId=42
            // alone.
            QByteArray value;
            if (it.key() == QLatin1String(fileIdC))
                value = _fileId;
            else if (it.key() == QLatin1String(filePathC))
                value = _filePath.toUtf8();
            if (!value.isEmpty())
                action.params.append({it.key(), value});
        }
        action.icon = parseIcon(stringOf(map, "icon"));
        action.name = stringOf(map, "name");
        action.url = parseUrl(stringOf(map, "url"));
        action.method = stringOf(map, "method");
        actions.append(action);
    }
    beginResetModel();
    _fileActions = actions;
    endResetModel();
    emit fileActionModelChanged();
}

void FileActionsModel::createRequest(int row)
{
    if (!_accountState) {
        qCWarning(lcFileActions) << "No account state for" << _localPath;
        return;
    }
    // The row comes from the view and may be stale after the list was replaced or cleared, so it
    // is checked before at().
    if (row < 0 || row >= _fileActions.size()) {
        qCWarning(lcFileActions) << "No file action at row" << row << "for" << _localPath;
        return;
    }
    const FileAction &action = _fileActions.at(row);
    auto *job = new JsonApiJob(_accountState->account(), action.url, this);
    connect(job, &JsonApiJob::jsonReceived, this, &FileActionsModel::processRequest);
    // For example "docs/a+b%.txt" is sent as "docs/a%2Bb%25.txt"; the slash is exempt from the
    // encoding.
    QUrlQuery query;
    // QUrlQuery takes encoded text: a "+" or "%" in a file name must reach the server as itself.
    for (const QueryItem &param : action.params)
        query.addQueryItem(
            param.name, QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(param.value), "/")));
    job->addQueryParams(query);
    job->setVerb(job->stringToVerb(action.method));
    job->setProperty(rowC, row);
    // The list may be rebuilt before the reply comes; the reply names its action by this.
    job->setProperty(actionNameC, action.name);
    job->start();
}

QString FileActionsModel::responseLinkOf(const QString &url) const
{
    // A link without a scheme is taken as a path on the account's server: "/f/42" is appended to
    // the account URL.
    if (QUrl(url).scheme().isEmpty())
        return _accountUrl + url;
    const QUrl absolute = QUrl::fromUserInput(url);
    const QString scheme = absolute.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return {};
    return absolute.toString();
}

void FileActionsModel::processRequest(const QJsonDocument &json, int statusCode)
{
    // sender() is null when the slot is called directly rather than by a job's signal; the action
    // name in the messages is then empty.
    const QObject *job = sender();
    const QString actionName = job ? job->property(actionNameC).toString() : QString();
    const QString errorText = tr("%1 did not succeed, please try again later. If you need help, contact your "
                                 "server administrator.",
        "file action error message")
                                  .arg(actionName);
    if (statusCode != 200) {
        qCWarning(lcFileActions) << "File action did not succeed for" << _localPath;
        setResponse({errorText, _accountUrl});
        return;
    }

    const QJsonObject top = json.object();
    // Missing or mistyped members turn into empty objects, so a malformed reply falls through to
    // the default label instead of failing.
    const QJsonObject data =
        top.value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    // The "root" object may stand at the top of the reply or under ocs.data; the top one wins
    // unless it is empty.
    const QJsonObject topRoot = top.value(QStringLiteral("root")).toObject();
    const QJsonObject root = topRoot.isEmpty() ? data.value(QStringLiteral("root")).toObject() : topRoot;
    const QString tooltip = data.value(QStringLiteral("tooltip")).toString();
    const QString defaultLabel =
        tooltip.isEmpty() ? tr("%1 done.", "file action success message").arg(actionName) : tooltip;

    // The fallback link leads to the sync folder's remote path, not to the file itself. It is
    // settled before the rows are read, and with neither a folder nor a remote item path the
    // previous response stays.
    QString defaultUrl;
    if (Folder *folder = FolderMan::instance() ? FolderMan::instance()->folderForPath(_localPath) : nullptr) {
        defaultUrl = _accountUrl + folder->remotePath();
    } else if (!_remoteItemPath.isEmpty()) {
        defaultUrl = _accountUrl + _remoteItemPath;
    } else {
        qCWarning(lcFileActions) << "Failed to find folder for path and no remote item path available:"
                                 << _localPath;
        return;
    }

    const QJsonArray rows = root.value(QStringLiteral("rows")).toArray();
    // The first child with an element "URL", a text and an acceptable link becomes the response
    // and ends the search. Unusable children are passed over, so one bad entry does not hide a
    // good one after it.
    for (const QJsonValue &rowValue : rows) {
        const QJsonArray children = rowValue.toObject().value(QStringLiteral("children")).toArray();
        for (const QJsonValue &childValue : children) {
            const QJsonObject child = childValue.toObject();
            const QString element = child.value(QStringLiteral("element")).toString();
            const QString text = child.value(QStringLiteral("text")).toString();
            const QString url = child.value(QStringLiteral("url")).toString();
            if (element.isEmpty() || text.isEmpty() || url.isEmpty())
                continue;
            if (element != QLatin1String("URL")) {
                qCWarning(lcFileActions)
                    << "Unsupported file action response element" << element << "for" << _localPath;
                continue;
            }
            const QString link = responseLinkOf(url);
            if (link.isEmpty()) {
                qCWarning(lcFileActions)
                    << "File action response link is neither http nor https for" << _localPath;
                continue;
            }
            setResponse({text, link});
            return;
        }
    }
    // Reached when no child was usable, also for a reply with no rows at all: the action still
    // counts as done.
    setResponse({defaultLabel, defaultUrl});
}

} // namespace HVC
