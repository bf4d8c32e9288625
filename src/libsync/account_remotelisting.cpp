// The account's listing of a server folder into placeholder records.
#include "account.h"

#include "lscoljob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QFuture>
#include <QLoggingCategory>

namespace HVC {

// Lists one remote folder asynchronously and feeds its entries to a promise supplied by the
// caller. An entry is dropped if it is the listed folder itself, is already in the journal or is
// reported as unreadable; the others become PlaceholderCreateInfo results. Refusal, failure and
// success each finish the promise, which releases whoever waits on its future. The handlers hold
// the promise and the journal as bare pointers, so both must outlive the job's last signal.
Q_DECLARE_LOGGING_CATEGORY(lcAccount)

namespace {

    // A decoded server path with single separators and no trailing slash, as listings name entries.
    QString comparablePath(const QString &path)
    {
        QString result;
        // Skipping empty parts removes doubled and trailing slashes: /dav//files/a/ becomes
        // /dav/files/a, and a lone / becomes an empty string.
        for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            result += QLatin1Char('/');
            result += part;
        }
        return result;
    }

} // namespace

void Account::listRemoteFolder(QPromise<PlaceholderCreateInfo> *promise, const QString &remoteSyncRootPath,
    const QString &subPath, SyncJournalDb *journalForFolder)
{
    qCInfo(lcAccount) << "ls col job requested for" << subPath;

    if (!credentials() || !credentials()->ready()) {
        qCWarning(lcAccount) << "credentials are not ready" << subPath;
        // Finishing without any result gives the consumer an empty listing instead of an endless
        // wait.
        promise->finish();
        return;
    }

    auto *job = new LsColJob(sharedFromThis(), subPath);
    job->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, sharedFromThis()));

    // A network error is followed by finishedWithError: the promise is finished and logged once.
    const auto onFailure = [promise, subPath](QNetworkReply *reply) {
        if (promise->future().isFinished())
            return;
        if (reply)
            qCWarning(lcAccount) << "ls col job" << subPath << "error" << replyErrorStringForLog(*reply);
        else
            qCWarning(lcAccount) << "ls col job" << subPath << "error without a reply";
        promise->finish();
    };
    connect(job, &AbstractNetworkJob::networkError, this, onFailure);
    connect(job, &LsColJob::finishedWithError, this, onFailure);
    connect(job, &LsColJob::finishedWithoutError, this, [promise, subPath] {
        qCInfo(lcAccount) << "ls col job" << subPath << "finished";
        promise->finish();
    });

    // The trailing slash makes the prefix match whole folder names. With the root /Photos the
    // prefix is Photos/, so Photos/2024 becomes 2024, while Photos2/a does not match and is kept
    // as it is.
    const QString rootPrefix = Utility::trailingSlashPath(Utility::noLeadingSlashPath(remoteSyncRootPath));
    const QString folderRelativePath =
        subPath.startsWith(rootPrefix) ? subPath.mid(rootPrefix.size()) : subPath;
    // Servers above 28.0.2 report mount roots as a property; for older or unknown versions the
    // permission letters are kept as sent.
    const auto algorithm = serverHasMountRootProperty()
        ? RemotePermissions::MountedPermissionAlgorithm::FromMountRootProperty
        : RemotePermissions::MountedPermissionAlgorithm::KeepServerLetters;

    connect(job, &LsColJob::directoryListingIterated, this,
        [promise, job, folderRelativePath, journalForFolder, algorithm](
            const QString &name, const QMap<QString, QString> &properties) {
            // The listed folder comes among its entries, at no fixed place: it is the one whose
            // path is the listing's own (after any redirect, the final request's).
            if (name == comparablePath(job->reply()->request().url().path(QUrl::FullyDecoded))) {
                qCDebug(lcAccount) << "skip the listed folder" << name;
                return;
            }
            qCInfo(lcAccount) << "ls col job" << folderRelativePath << "new file" << name
                              << properties.size();

            // An entry /dav/files/a/Photos/2024/x.jpg gives x.jpg, and with the folder 2024 the
            // relative path 2024/x.jpg. Without a slash lastIndexOf() returns -1, so the whole
            // name is kept.
            const QString fileName = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
            const QString relativePath = folderRelativePath.isEmpty()
                ? fileName
                : Utility::noTrailingSlashPath(folderRelativePath) + QLatin1Char('/') + fileName;

            SyncJournalFileRecord record;
            // The journal is asked by the path relative to the sync root, which is why the root
            // prefix was cut off above.
            if (journalForFolder->getFileRecord(relativePath.toUtf8(), &record) && record.isValid()) {
                qCWarning(lcAccount) << "skip existing item" << relativePath;
                return;
            }

            RemoteInfo remoteInfo;
            remoteInfo.name = fileName;
            // Set before the properties are read, so -1 remains for a file unless they supply a
            // size. Directories get 0 afterwards, whatever was read.
            remoteInfo.size = -1;
            LsColJob::propertyMapToRemoteInfo(properties, algorithm, remoteInfo);
            if (remoteInfo.isDirectory)
                remoteInfo.size = 0;
            // Null permissions do not count as unreadable: an entry is dropped only when
            // permissions are present and lack CanRead.
            if (!remoteInfo.remotePerm.isNull()
                && !remoteInfo.remotePerm.testPermission(RemotePermissions::CanRead)) {
                qCWarning(lcAccount) << "skip non-readable item" << relativePath;
                return;
            }
            promise->addResult(
                PlaceholderCreateInfo{fileName, fileName.toStdWString(), relativePath, remoteInfo, 0});
        });

    // The promise runs before the job starts, and all handlers are connected by then, so no result
    // can arrive too early.
    promise->start();
    job->start();
    qCInfo(lcAccount) << "ls col job started";
}

} // namespace HVC
