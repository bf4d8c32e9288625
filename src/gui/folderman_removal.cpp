// Giving local or shared data up at the user's or the server's request: moving a folder aside to
// start from scratch, wiping an account's folders for a remote wipe, and leaving a share.
#include "folderman.h"

#include "account.h"
#include "filesystem.h"
#include "jsonapijob.h"
#include "socketapi.h"
#include "utility.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

namespace {
    // A run asked to stop ends with its current request; this is far beyond any of them.
    constexpr int terminatedRunEndMs = 60000;

    QString withoutOneTrailingSlash(QString path)
    {
        if (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        return path;
    }

    // The path below the folder's root, the folder's own prefix taken off once; empty for the
    // root itself and for a path that is not below the folder.
    QString relativePathInFolder(const Folder *folder, const QString &localFile)
    {
        const QString root = folder->cleanPath() + QLatin1Char('/');
        const QString file = QDir::cleanPath(localFile);
        if (!file.startsWith(root))
            return {};
        return Utility::noLeadingSlashPath(file.mid(root.size()));
    }

    // Terminates the folder's run and waits in the event loop for its syncFinished; false when it
    // did not come or the folder went meanwhile. The wait is armed first: the end may be reported
    // while the run is being stopped.
    bool terminateAndWait(Folder *folder)
    {
        QEventLoop loop;
        bool finished = false;
        QObject::connect(folder, &Folder::syncFinished, &loop, [&] {
            finished = true;
            loop.quit();
        });
        QObject::connect(folder, &QObject::destroyed, &loop, &QEventLoop::quit);
        const QPointer<Folder> guard(folder);
        folder->slotTerminateSync();
        if (!finished && guard) {
            QTimer::singleShot(terminatedRunEndMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return finished && guard;
    }
} // namespace

QString FolderMan::getBackupName(QString path) const
{
    path = withoutOneTrailingSlash(path);
    if (path.isEmpty())
        return {};
    QString candidate = path + tr(" (backup)");
    for (int number = 2; QFileInfo::exists(candidate); ++number)
        candidate = path + tr(" (backup %1)").arg(number);
    return candidate;
}

bool FolderMan::startFromScratch(const QString &localFolder)
{
    if (localFolder.isEmpty())
        return false;
    const QString folderPath = withoutOneTrailingSlash(QFileInfo(localFolder).absoluteFilePath());
    const QFileInfo info(folderPath);

    if (info.exists()) {
        if (info.isDir()
            && QDir(folderPath)
                   .isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            qCDebug(lcFolderMan) << "startFromScratch: Directory is empty!";
            return true;
        }
        if (auto *folder = folderForPath(localFolder)) {
            if (localFolder.startsWith(folder->path()))
                _socketApi->slotUnregisterPath(folder->alias());
            // A run still writes its journal and its downloads into the folder: the folder is
            // moved only once the run has ended.
            const QString alias = folder->alias();
            if (folder->isSyncRunning()) {
                if (!terminateAndWait(folder)) {
                    qCWarning(lcFolderMan) << "startFromScratch: the run of" << alias << "did not end";
                    return false;
                }
            } else {
                folder->slotTerminateSync();
            }
            if (auto *stillThere = folderForPath(localFolder))
                stillThere->journalDb().close();
        }
        const QString backup = getBackupName(folderPath);
        QString error;
        if (!FileSystem::rename(folderPath, backup, &error)) {
            qCWarning(lcFolderMan) << "startFromScratch: Could not rename" << folderPath << "to" << backup
                                   << "error:" << error;
            return false;
        }
    }

    if (!info.dir().mkdir(info.fileName())) {
        qCWarning(lcFolderMan) << "startFromScratch: Could not mkdir" << folderPath;
        return false;
    }
    return true;
}

void FolderMan::slotWipeFolderForAccount(AccountState *accountState)
{
    QList<Folder *> folders;
    for (auto *folder : std::as_const(_folderMap)) {
        if (folder->accountState() == accountState)
            folders.append(folder);
    }

    // Only an account whose every directory is gone counts as wiped; one without folders has
    // nothing left on this device.
    bool success = true;
    for (auto *folder : std::as_const(folders)) {
        qCInfo(lcFolderMan) << "Removing " + folder->alias();
        const bool wasRunning = folder->isSyncRunning();
        if (wasRunning)
            folder->slotTerminateSync();
        if (_scheduledFolders.removeAll(folder) > 0)
            emit scheduleQueueChanged();

        folder->wipeForRemoval();

        const QString path = folder->path();
        if (QDir(path).exists()) {
            if (FileSystem::removeRecursively(path)) {
                qCInfo(lcFolderMan) << "wipe: Removed  file " + path;
            } else {
                qCWarning(lcFolderMan) << "Failed to remove existing folder " + path;
                success = false;
            }
        } else {
            qCWarning(lcFolderMan) << "folder does not exist, can not remove.";
        }

        folder->setSyncPaused(true);
        folder->removeFromSettings();
        unloadFolder(folder);
        deleteFolderWhenDone(folder, wasRunning);
    }

    emit folderListChanged(_folderMap);
    // The account's own remote wipe removes the account on this signal; the other accounts'
    // look at it after that, so it stays alive until every receiver is done.
    const AccountStatePtr keepAlive(accountState);
    emit wipeDone(accountState, success);
}

void FolderMan::deleteFolderWhenDone(Folder *folder, bool wasRunning)
{
    if (wasRunning) {
        // The run ends on its own; the folder goes once it has said so.
        connect(folder, &Folder::syncFinished, this, &FolderMan::slotFolderSyncFinished);
        connect(folder, &Folder::syncFinished, folder, &QObject::deleteLater);
        return;
    }
    // Its engine may have stopped with the finished signal still to come, which the folder takes
    // with it: the queue must not wait for that signal.
    const bool wasCurrent = _currentSyncFolder == folder;
    if (wasCurrent)
        _currentSyncFolder = nullptr;
    delete folder;
    if (wasCurrent)
        startScheduledSyncSoon();
}

void FolderMan::leaveShare(const QString &localFile)
{
    const QString file = withoutOneTrailingSlash(localFile);
    auto *folder = folderForPath(file);
    if (!folder)
        return;
    const QString relative = relativePathInFolder(folder, file);
    SyncJournalFileRecord record;
    if (!relative.isEmpty() && folder->journalDb().getFileRecord(relative, &record) && record.isValid()
        && record.isE2eEncrypted()) {
        qCWarning(lcFolderMan) << "You cannot remove yourself from an encrypted share";
        return;
    }
    slotLeaveShare(file, {});
}

void FolderMan::slotLeaveShare(const QString &localFile, const QByteArray &folderToken)
{
    auto *folder = folderForPath(localFile);
    if (!folder) {
        qCWarning(lcFolderMan) << "Could not find a folder for localFile:" << localFile;
        return;
    }
    // Nothing but an item below the folder's root is left: an empty rest would be the DELETE of
    // the folder's whole remote tree.
    const QString relative = relativePathInFolder(folder, localFile);
    if (relative.isEmpty()) {
        qCWarning(lcFolderMan) << "Not leaving a share at the root of" << folder->alias() << ":" << localFile;
        return;
    }

    const auto serverPath = folder->serverPathOf(relative);
    if (!serverPath) {
        qCWarning(lcFolderMan) << "Not leaving a share the server does not know by this name:" << localFile;
        return;
    }
    const auto account = folder->accountState()->account();
    const QString davPath = account->davPath() + serverPath->mid(1);
    auto *job = new SimpleApiJob(account, davPath);
    job->setVerb(SimpleApiJob::Delete);
    if (!folderToken.isEmpty())
        job->addRawHeader("e2e-token", folderToken);
    const QPointer<Folder> guard(folder);
    connect(job, &SimpleApiJob::resultReceived, this, [this, guard](int statusCode) {
        qCDebug(lcFolderMan) << "slotLeaveShare callback statusCode" << statusCode;
        if (guard)
            scheduleFolder(guard);
    });
    job->start();
}

} // namespace HVC
