// The local mkdir job: a folder created on the server, created on the disk and in the journal.
#include "propagatelocalmkdir.h"

#include "filesystem.h"
#include "halvanepropagator.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <optional>
#include <sys/stat.h>

namespace HVC {

Q_LOGGING_CATEGORY(lcPropagateLocalMkdir, "brevora.sync.propagator.localmkdir", QtInfoMsg)

void PropagateLocalMkdir::start()
{
    if (propagator()->_aborting)
        return;
    startLocalMkdir();
}

bool PropagateLocalMkdir::clearFileInTheWay(const QString &newFolderPath)
{
    if (!FileSystem::fileExists(newFolderPath) || !FileSystem::isFile(newFolderPath))
        return true;

    HalvanePropagator *const p = propagator();
    // A file whose content is not on the server is never deleted: it becomes a conflict copy. In a
    // folder moved here in this run, the file's record is still at its old place.
    if (_deleteExistingFile) {
        // Judged and removed through handles from the root: a folder above swapped for a link
        // since the job looked never leads to an outside file of the name.
        bool unsynced = false;
        QString removeError;
        if (p->removeSyncedFile(_item->_file, _item->_originalFile, &unsynced, &removeError))
            return true;
        if (!unsynced) {
            done(SyncFileItem::NormalError,
                tr("could not delete file %1, error: %2").arg(newFolderPath, removeError),
                ErrorCategory::GenericError);
            return false;
        }
    }
    if (_deleteExistingFile || _item->_instruction == REZOD_INSTRUCTION_CONFLICT) {
        QString error;
        if (!p->createConflict(_item, _ownerComposite, &error)) {
            done(SyncFileItem::SoftError, error, ErrorCategory::GenericError);
            return false;
        }
        _madeConflictCopy = true;
    }
    // Otherwise the creation below fails and says so.
    return true;
}

void PropagateLocalMkdir::startLocalMkdir()
{
    HalvanePropagator *const p = propagator();
    const QString newFolderPath = QDir::toNativeSeparators(QDir(p->fullLocalPath(_item->_file)).path());

    if (!clearFileInTheWay(newFolderPath))
        return;

    if (Utility::fsCasePreserving() && p->localFileNameClash(_item->_file)) {
        qCWarning(lcPropagateLocalMkdir)
            << "New folder to create locally already exists with different case:" << _item->_file;
        done(SyncFileItem::FileNameClash,
            tr("Folder %1 cannot be created because of a local file or folder name clash!")
                .arg(newFolderPath),
            ErrorCategory::GenericError);
        return;
    }

    // The parent made writable, the folder made and checked all through the folders' handles:
    // a folder swapped for a link since discovery looked refuses the step, and the parent given
    // back its mode is the one made writable.
    const QString root = p->localPath();
    const QByteArray relative = QFile::encodeName(_item->_file);
    const qsizetype slash = relative.lastIndexOf('/');
    const QString parent = QFileInfo(newFolderPath).absolutePath();
    std::optional<FileSystem::FilePermissionsRestore> parentWritable;
    parentWritable.emplace(root, slash < 0 ? QByteArray() : relative.left(slash), FileSystem::ReadWrite);
    if (parentWritable->changed())
        emit p->touchedFile(parent);
    const auto restoreParent = [&] {
        if (!parentWritable)
            return;
        const bool changed = parentWritable->changed();
        parentWritable.reset();
        if (changed)
            emit p->touchedFile(parent);
    };

    emit p->touchedFile(newFolderPath);
    QString unreachable;
    if (!FileSystem::makeDirectoryBelow(root, relative, true, 0777, &unreachable)) {
        const int error = errno;
        restoreParent();
        // A link on the way, or one standing where the folder goes (made since discovery looked),
        // would lead the folder's contents, its mode and its record to wherever it points.
        struct stat inTheWay;
        const bool plainFile = FileSystem::statBelow(root, relative, &inTheWay) && S_ISREG(inTheWay.st_mode);
        if ((error == ELOOP || error == ENOTDIR) && !plainFile) {
            qCWarning(lcPropagateLocalMkdir)
                << "Not using" << newFolderPath << "as the folder:" << unreachable;
            done(SyncFileItem::SoftError,
                tr("The folder \"%1\" was replaced by a link or a file; nothing is written through it.")
                    .arg(_item->_file),
                ErrorCategory::GenericError);
            return;
        }
        qCWarning(lcPropagateLocalMkdir) << "Could not create" << newFolderPath << ":" << unreachable;
        done(SyncFileItem::NormalError, tr("Could not create folder %1").arg(newFolderPath),
            ErrorCategory::GenericError);
        return;
    }

    if (folderPermissionsAreReadOnly(_item->_remotePerm)) {
        QString error;
        if (!FileSystem::setFolderPermissionsBelow(
                p->localPath(), _item->_file, FileSystem::ReadOnly, nullptr, &error))
            qCWarning(lcPropagateLocalMkdir) << "Could not make" << newFolderPath << "read-only:" << error;
    }
    restoreParent();

    // The folder's contents are not known yet: the next run lists it.
    SyncFileItem newItem(*_item);
    newItem._etag = "_invalid_";
    const auto result = p->updateMetadata(newItem, Vfs::AllMetadata);
    if (!metadataUpdateSucceeded(result, newItem._file))
        return;

    p->commitJournalGrouped(QStringLiteral("localMkdir"));
    const bool conflict = _item->_instruction == REZOD_INSTRUCTION_CONFLICT || _madeConflictCopy;
    done(conflict ? SyncFileItem::Conflict : SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

} // namespace HVC
