// Share objects: each change is a share request whose accepted value the object then takes.
#include "share.h"

#include "accountstate.h"
#include "folder.h"
#include "folderman.h"
#include "ocssharejob.h"

#include <QJsonObject>

namespace HVC {

// Keeps each share object in step with the server: a setter creates a job, connects its signals
// and sends the change, and the member changes only when the accepted reply arrives. A refused
// change therefore leaves the old value in place. The share is the context object of the connected
// lambdas, so a reply that comes after its destruction no longer reaches them. Deleting a share
// also makes the sync folders that hold its path look at that path again, through the free
// functions at the end.
Share::Share(AccountPtr account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
    const QString &ownerDisplayName, const QString &path, ShareType shareType, bool isPasswordSet,
    SharePermissions permissions, ShareePtr shareWith)
    : _account(account)
    , _id(id)
    , _uidOwner(uidOwner)
    , _uidFileOwner(uidFileOwner)
    , _ownerDisplayName(ownerDisplayName)
    , _path(path)
    , _shareType(shareType)
    , _isPasswordSet(isPasswordSet)
    , _permissions(permissions)
    , _shareWith(shareWith)
{
}

// Lists the accepted types one by one, so a link share, like any type added later, gives false
// until it is named here.
bool Share::isShareTypeUserGroupEmailRoomOrRemote(ShareType type)
{
    return type == TypeUser || type == TypeGroup || type == TypeEmail || type == TypeRemote
        || type == TypeRoom;
}

// Connects only the error signal. The caller connects shareJobFinished and then calls the
// operation, which starts the job.
OcsShareJob *Share::newJob()
{
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsJob::ocsError, this, &Share::serverError);
    return job;
}

void Share::setPassword(const QString &password)
{
    // Built without newJob, so that a failure is reported by passwordSetError alone and not by
    // serverError as well.
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, [this](const QJsonDocument &, const QVariant &value) {
        // Only whether a password exists is kept, not the password: an empty one means it was
        // removed.
        _isPasswordSet = !value.toString().isEmpty();
        emit passwordSet();
    });
    connect(job, &OcsJob::ocsError, this, &Share::passwordSetError);
    job->setPassword(_id, password);
}

void Share::setPermissions(SharePermissions permissions)
{
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, [this](const QJsonDocument &, const QVariant &value) {
        _permissions = SharePermissions(value.toInt());
        emit permissionsSet();
    });
    job->setPermissions(_id, permissions);
}

void Share::deleteShare()
{
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, [this] {
        // Done before the signal because it reads _account and _path, which would be gone if a
        // receiver of shareDeleted destroyed this share.
        refreshFoldersForPath(_account, _path);
        emit shareDeleted();
    });
    job->deleteShare(_id);
}

// Passes TypeLink to the base class itself, so a LinkShare cannot be constructed with another
// type.
LinkShare::LinkShare(AccountPtr account, const QString &id, const QString &uidOwner,
    const QString &uidFileOwner, const QString &ownerDisplayName, const QString &path, const QString &name,
    const QString &token, SharePermissions permissions, bool isPasswordSet, const QUrl &link,
    const QDate &expireDate, const QString &note, const QString &label, bool hideDownload)
    : Share(account, id, uidOwner, uidFileOwner, ownerDisplayName, path, TypeLink, isPasswordSet, permissions)
    , _name(name)
    , _token(token)
    , _note(note)
    , _expireDate(expireDate)
    , _link(link)
    , _label(label)
    , _hideDownload(hideDownload)
{
}

QUrl LinkShare::getDirectDownloadLink() const
{
    QUrl url = _link;
    // The path is read and written in decoded form, so an escaped character is not encoded twice.
    // A link path of /s/abc becomes /s/abc/download; _link itself is unchanged, as url is a copy.
    url.setPath(url.path(QUrl::FullyDecoded) + QStringLiteral("/download"), QUrl::DecodedMode);
    return url;
}

void LinkShare::setName(const QString &name)
{
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, [this](const QJsonDocument &, const QVariant &value) {
        _name = value.toString();
        emit nameSet();
    });
    job->setName(_id, name);
}

void LinkShare::setNote(const QString &note)
{
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, [this](const QJsonDocument &, const QVariant &value) {
        _note = value.toString();
        emit noteSet();
    });
    job->setNote(_id, note);
}

void LinkShare::setExpireDate(const QDate &date)
{
    auto *job = newJob();
    connect(
        job, &OcsShareJob::shareJobFinished, this, [this](const QJsonDocument &reply, const QVariant &value) {
            // The server may settle on a date other than the one sent, so the reply is asked first
            // and the sent date is the fallback.
            _expireDate = expireDateFromReply(reply, value.toDate());
            emit expireDateSet();
        });
    job->setExpireDate(_id, date);
}

void LinkShare::setLabel(const QString &label)
{
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, [this](const QJsonDocument &, const QVariant &value) {
        const auto accepted = value.toString();
        // labelSet reports a real change only: sending the current label again still makes a
        // request but ends without this signal.
        if (accepted == _label)
            return;
        _label = accepted;
        emit labelSet();
    });
    job->setLabel(_id, label);
}

void LinkShare::setHideDownload(bool hideDownload)
{
    auto *job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, [this](const QJsonDocument &, const QVariant &value) {
        // An invalid QVariant would convert to false and switch the flag off, so it is ignored.
        if (!value.isValid())
            return;
        _hideDownload = value.toBool();
        emit hideDownloadSet();
    });
    job->setHideDownload(_id, hideDownload);
}

UserGroupShare::UserGroupShare(AccountPtr account, const QString &id, const QString &uidOwner,
    const QString &uidFileOwner, const QString &ownerDisplayName, const QString &path, ShareType shareType,
    bool isPasswordSet, SharePermissions permissions, ShareePtr shareWith, const QDate &expireDate,
    const QString &note)
    : Share(account, id, uidOwner, uidFileOwner, ownerDisplayName, path, shareType, isPasswordSet,
        permissions, shareWith)
    , _note(note)
    , _expireDate(expireDate)
{
}

void UserGroupShare::setNote(const QString &note)
{
    // Built without newJob, as in Share::setPassword, so that a failure gives noteSetError instead
    // of serverError. The lambda drops the arguments of ocsError.
    auto *job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, [this](const QJsonDocument &, const QVariant &value) {
        _note = value.toString();
        emit noteSet();
    });
    connect(job, &OcsJob::ocsError, this, [this] { emit noteSetError(); });
    job->setNote(_id, note);
}

void UserGroupShare::setExpireDate(const QDate &date)
{
    // An unchanged date needs no request, but the signal is still sent for callers that wait for
    // it. Two invalid dates compare equal, so removing an expiry that is not there also ends here.
    // LinkShare::setExpireDate has no such shortcut.
    if (date == _expireDate) {
        emit expireDateSet();
        return;
    }
    auto *job = newJob();
    connect(
        job, &OcsShareJob::shareJobFinished, this, [this](const QJsonDocument &reply, const QVariant &value) {
            _expireDate = expireDateFromReply(reply, value.toDate());
            emit expireDateSet();
        });
    job->setExpireDate(_id, date);
}

QDate expireDateFromReply(const QJsonDocument &reply, const QDate &sent)
{
    // A missing level gives an empty object and finally an undefined value, so a reply of another
    // shape needs no checks on the way down.
    const auto expiration = reply.object()
                                .value(QStringLiteral("ocs"))
                                .toObject()
                                .value(QStringLiteral("data"))
                                .toObject()
                                .value(QStringLiteral("expiration"));
    // Covers a missing and a null expiration. After the expiry is removed, the sent date is
    // invalid, and that is what the share then stores.
    if (!expiration.isString())
        return sent;
    // The time of day is dropped. Text that does not fit the pattern gives an invalid date, not
    // the sent one.
    return QDateTime::fromString(expiration.toString(), QStringLiteral("yyyy-MM-dd hh:mm:ss")).date();
}

bool remotePathHolds(const QString &remotePath, const QString &path)
{
    if (!path.startsWith(remotePath))
        return false;
    // A common prefix is not enough, because it has to end at a path boundary: /Docs holds /Docs
    // and /Docs/a but not /Docs2/a, while / holds every absolute path through its own trailing
    // slash. The size test comes first, so at() is reached only when path is longer than
    // remotePath.
    return path.size() == remotePath.size() || remotePath.endsWith(QLatin1Char('/'))
        || path.at(remotePath.size()) == QLatin1Char('/');
}

namespace {
    // Calls visit for each sync folder of this account whose remote path holds the given one.
    // Several can match, such as folders for / and /Docs with the path /Docs/a. Without a folder
    // manager nothing is visited.
    template <typename Visit>
    void forEachFolderHoldingPath(const AccountPtr &account, const QString &path, Visit visit)
    {
        auto *folderMan = FolderMan::instance();
        if (!folderMan)
            return;
        for (auto *folder : folderMan->map()) {
            if (folder->accountState() && folder->accountState()->account() == account
                && remotePathHolds(folder->remotePath(), path))
                visit(folder);
        }
    }
} // namespace

Folder *lastFolderHoldingPath(const AccountPtr &account, const QString &path)
{
    Folder *last = nullptr;
    // Each match overwrites the one before, so the last in map order remains, or null when none
    // matches.
    forEachFolderHoldingPath(account, path, [&last](Folder *folder) { last = folder; });
    return last;
}

void refreshFoldersForPath(const AccountPtr &account, const QString &path)
{
    forEachFolderHoldingPath(account, path, [&path](Folder *folder) {
        const auto prefixLength = folder->remotePathTrailingSlash().size();
        // The prefix length includes the trailing slash. For the remote folder /Docs it is 6, so
        // /Docs/a/b gives a/b, while /Docs itself, with 5 characters, is shorter and gives the
        // empty path of the folder root.
        const auto relative = path.size() < prefixLength ? QString() : path.mid(prefixLength);
        // The path is marked in the journal before the folder is scheduled, so that the coming
        // sync run finds the mark.
        folder->journalDb().schedulePathForRemoteDiscovery(relative);
        folder->scheduleThisFolderSoon();
    });
}

} // namespace HVC
