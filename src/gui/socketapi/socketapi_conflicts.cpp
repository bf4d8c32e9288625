// The socket API's commands on conflicts and on items a read-only directory refused: resolve,
// delete the local changes, move elsewhere. They open modal windows and so run queued.
#include "socketapi.h"

#include "conflictdialog.h"
#include "conflictsolver.h"
#include "filesystem.h"
#include "folder.h"
#include "sandboxaccess.h"
#include "utility.h"

#include <QDir>
#include <QFileDialog>
#include <QLoggingCategory>

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcSocketApi)

void SocketApi::command_RESOLVE_CONFLICT(const QString &localFile, SocketListener *)
{
    const auto fileData = FileData::get(localFile);
    auto *folder = fileData.folder;
    if (!folder || !Utility::isConflictFile(fileData.folderRelativePath))
        return;
    const QString baseName =
        QString::fromUtf8(folder->journalDb().conflictFileBaseName(fileData.folderRelativePath.toUtf8()));
    // Without a base the "server version" would be the folder itself.
    if (baseName.isEmpty()) {
        qCWarning(lcSocketApi) << "Ignoring RESOLVE_CONFLICT request for a conflict without a base file:"
                               << localFile;
        return;
    }
    const QDir localDir(folder->path());
    const QString localVersion = localDir.filePath(fileData.folderRelativePath);
    const QString remoteVersion = localDir.filePath(baseName);

    ConflictDialog dialog;
    dialog.setBaseFilename(QFileInfo(remoteVersion).fileName());
    dialog.setLocalVersionFilename(localVersion);
    dialog.setRemoteVersionFilename(remoteVersion);
    if (dialog.exec() == QDialog::Accepted)
        folder->scheduleThisFolderSoon();
}

void SocketApi::command_DELETE_ITEM(const QString &localFile, SocketListener *)
{
    const auto fileData = FileData::get(localFile);
    if (!fileData.folder) {
        qCWarning(lcSocketApi) << "Ignoring DELETE_ITEM request for path outside sync root:" << localFile;
        return;
    }
    // Only what the menu offers it for: a conflict copy or an item no server folder took, never
    // the folder's root or a synced file.
    if (!menuOffersDeleteItem(fileData)) {
        qCWarning(lcSocketApi) << "Ignoring DELETE_ITEM request for an item the menu offers no deletion for:"
                               << localFile;
        return;
    }
    ConflictSolver solver;
    solver.setLocalVersionFilename(localFile);
    solver.exec(ConflictSolver::KeepRemoteVersion);
}

void SocketApi::command_MOVE_ITEM(const QString &localFile, SocketListener *)
{
    const auto fileData = FileData::get(localFile);
    auto *folder = fileData.folder;
    if (!folder)
        return;
    if (fileData.folderRelativePath.isEmpty()) {
        qCWarning(lcSocketApi) << "Ignoring MOVE_ITEM request for the root of a sync folder:" << localFile;
        return;
    }

    QString defaultTarget = fileData.folderRelativePath;
    if (Utility::isConflictFile(fileData.folderRelativePath))
        defaultTarget =
            QString::fromUtf8(folder->journalDb().conflictFileBaseName(fileData.folderRelativePath.toUtf8()));
    const auto parentRecord = fileData.parentFolder().journalRecord();
    const auto permissions = parentRecord.isValid() ? parentRecord._remotePerm : RemotePermissions();
    const bool parentRefuses =
        (FileSystem::isFile(fileData.localPath) && !permissions.testPermission(RemotePermissions::CanAddFile))
        || (FileSystem::isDir(fileData.localPath)
            && !permissions.testPermission(RemotePermissions::CanAddSubDirectories));
    if (parentRefuses)
        defaultTarget = QFileInfo(defaultTarget).fileName();
    const QString defaultPath = QDir(folder->path()).filePath(defaultTarget);

    const QUrl target = QFileDialog::getSaveFileUrl(nullptr, tr("Select new location …"),
        QUrl::fromLocalFile(defaultPath), QString(), nullptr, QFileDialog::HideNameFilterDetails);
    if (target.isEmpty())
        return;
    const auto access = Utility::MacSandboxSecurityScopedAccess::create(target);
    if (!access->isValid()) {
        qCWarning(lcSocketApi) << "Could not access security-scoped resource for conflict resolution:"
                               << target;
        return;
    }
    // The chosen name takes the local version; the dialog has asked before replacing a file.
    ConflictSolver solver;
    solver.setLocalVersionFilename(localFile);
    solver.setRemoteVersionFilename(target.toLocalFile());
    if (solver.exec(ConflictSolver::KeepLocalVersion))
        folder->scheduleThisFolderSoon();
}

} // namespace HVC
