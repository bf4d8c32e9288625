// The socket API's commands on conflicts and on items a read-only directory refused: resolve,
// delete the local changes, move elsewhere. They open modal windows and so run queued.
#include "socketapi.h"
#include "plaintextmessagebox.h"

#include "conflictdialog.h"
#include "conflictsolver.h"
#include "filesystem.h"
#include "folder.h"
#include "sandboxaccess.h"
#include "utility.h"

#include <QDir>
#include <QFileDialog>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>

#include <optional>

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
    // Both versions are opened, moved or deleted: neither through a link below the folder.
    if (!isChangeableItem(fileData, localFile, "RESOLVE_CONFLICT")
        || !isChangeableItem(FileData::get(remoteVersion), remoteVersion, "RESOLVE_CONFLICT"))
        return;

    ConflictDialog dialog;
    dialog.setFolderPath(folder->cleanPath());
    dialog.setBaseFilename(QFileInfo(remoteVersion).fileName());
    dialog.setLocalVersionFilename(localVersion);
    dialog.setRemoteVersionFilename(remoteVersion);
    if (dialog.exec() == QDialog::Accepted)
        folder->scheduleThisFolderSoon();
}

namespace {

    // Asked here rather than by the solver, which names only the last component: "victim.txt"
    // alone does not say which one, and a trailing "/" would leave it naming nothing.
    bool confirmDeletion(const SocketApi::FileData &fileData)
    {
        const QString name = Utility::escape(fileData.folderRelativePath);
        const QString text = FileSystem::isDir(fileData.localPath)
            ? SocketApi::tr("Do you want to delete the directory <i>%1</i> and all its contents permanently?")
                  .arg(name)
            : SocketApi::tr("Do you want to delete the file <i>%1</i> permanently?").arg(name);
        // The file manager asked: no window of ours to stand above, so above all of them.
        return PlainTextMessageBox::ask({}, QMessageBox::Question, SocketApi::tr("Confirm deletion"), text,
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton, Qt::RichText)
            == QMessageBox::Yes;
    }

} // namespace

void SocketApi::command_DELETE_ITEM(const QString &localFile, SocketListener *)
{
    // Only what the menu offers it for: a conflict copy or an item no server folder took, never
    // the folder's root or a synced file; and only the cleaned path that was checked.
    const auto deletable = [&localFile]() -> std::optional<FileData> {
        const auto fileData = FileData::get(localFile);
        if (!fileData.folder) {
            qCWarning(lcSocketApi) << "Ignoring DELETE_ITEM request for path outside sync root:" << localFile;
            return std::nullopt;
        }
        if (!menuOffersDeleteItem(fileData)) {
            qCWarning(lcSocketApi)
                << "Ignoring DELETE_ITEM request for an item the menu offers no deletion for:" << localFile;
            return std::nullopt;
        }
        if (!isChangeableItem(fileData, localFile, "DELETE_ITEM"))
            return std::nullopt;
        return fileData;
    };
    const auto asked = deletable();
    if (!asked || !confirmDeletion(*asked))
        return;
    // The question waited for the user: what the path names now is checked again.
    const auto fileData = deletable();
    if (!fileData || fileData->localPath != asked->localPath)
        return;
    ConflictSolver solver;
    solver.setFolderPath(fileData->folder->cleanPath());
    solver.setLocalVersionFilename(fileData->localPath);
    // The user has answered the question above.
    solver.setYesToAllRequested(true);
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
    if (!isChangeableItem(fileData, localFile, "MOVE_ITEM"))
        return;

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

    const QPointer<Folder> folderGuard(folder);
    const QUrl target = QFileDialog::getSaveFileUrl(nullptr, tr("Select new location …"),
        QUrl::fromLocalFile(defaultPath), QString(), nullptr, QFileDialog::HideNameFilterDetails);
    if (target.isEmpty())
        return;
    // The dialog waited for the user: what the path names now is checked again.
    const auto now = FileData::get(localFile);
    if (!folderGuard || now.folder != folder || !isChangeableItem(now, localFile, "MOVE_ITEM"))
        return;
    const auto access = Utility::MacSandboxSecurityScopedAccess::create(target);
    if (!access->isValid()) {
        qCWarning(lcSocketApi) << "Could not access security-scoped resource for conflict resolution:"
                               << target;
        return;
    }
    // The chosen name takes the local version; the dialog has asked before replacing a file.
    ConflictSolver solver;
    solver.setFolderPath(folder->cleanPath());
    solver.setLocalVersionFilename(fileData.localPath);
    solver.setRemoteVersionFilename(target.toLocalFile());
    if (solver.exec(ConflictSolver::KeepLocalVersion) && folderGuard)
        folderGuard->scheduleThisFolderSoon();
}

} // namespace HVC
