// The local rename job: a server-side rename carried out on the disk and in the journal.
#include "propagatelocalrename.h"

#include "filesystem.h"
#include "filesystembase.h"
#include "halvanepropagator.h"
#include "propagateremotemove.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <optional>

#include <sys/stat.h>

namespace HVC {

Q_LOGGING_CATEGORY(lcPropagateLocalRename, "brevora.sync.propagator.localrename", QtInfoMsg)

namespace {

    // The folder that holds a folder-relative entry; empty for the root.
    QString parentOf(const QString &relative)
    {
        const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
        return slash < 0 ? QString() : relative.left(slash);
    }

    QString onDisk(const HalvanePropagator *propagator, const QString &relative)
    {
        return relative.isEmpty() ? QDir::cleanPath(propagator->localPath())
                                  : propagator->fullLocalPath(relative);
    }

    // Makes a read-only folder writable until restore() puts it back, reporting each change. A
    // folder below the root changes through handles from the root: one swapped for a link since
    // discovery looked keeps the link's target as it was.
    class WritableForRename
    {
    public:
        WritableForRename(HalvanePropagator *propagator, const QString &relative)
            : _propagator(propagator)
            , _relative(relative)
            , _wasReadOnly(
                  FileSystem::isFolderReadOnly(QFile::encodeName(onDisk(propagator, relative)).constData()))
        {
            if (!_wasReadOnly)
                return;
            _wasReadOnly = change(_relative, FileSystem::ReadWrite);
        }

        // Puts it back at relative, where the folder is after the step.
        void restore(const QString &relative)
        {
            if (!_wasReadOnly)
                return;
            _wasReadOnly = false;
            change(relative, FileSystem::ReadOnly);
        }
        void restore() { restore(_relative); }

    private:
        bool change(const QString &relative, FileSystem::FolderPermissions permissions)
        {
            const QString path = onDisk(_propagator, relative);
            QString error;
            const bool changed = relative.isEmpty()
                ? FileSystem::setFolderPermissions(path, permissions)
                : FileSystem::setFolderPermissionsBelow(
                    _propagator->localPath(), relative, permissions, nullptr, &error);
            if (!changed)
                qCWarning(lcPropagateLocalRename)
                    << "The folder" << path << "keeps its permissions:" << error;
            emit _propagator->touchedFile(path);
            return changed;
        }

        HalvanePropagator *_propagator;
        QString _relative;
        bool _wasReadOnly;
    };

} // namespace

PropagateLocalRename::PropagateLocalRename(HalvanePropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
    qCDebug(lcPropagateLocalRename) << _item->_file << _item->_renameTarget << _item->_originalFile;
}

void PropagateLocalRename::start()
{
    HalvanePropagator *const p = propagator();
    if (p->_aborting)
        return;
    Vfs *const vfs = p->syncOptions()._vfs.data();

    const QString oldPath = p->adjustRenamedPath(_item->_file);
    const QString existingFile = p->fullLocalPath(oldPath);
    const QString targetFile = p->fullLocalPath(_item->_renameTarget);
    const QString originalFullPath = p->fullLocalPath(_item->_originalFile);
    const bool alreadyMoved =
        !(FileSystem::fileExists(originalFullPath) && FileSystem::fileExists(existingFile))
        && FileSystem::fileExists(targetFile);

    PinState oldPinState = PinState::Unspecified;
    if (!alreadyMoved && vfs) {
        if (const auto state = vfs->pinState(oldPath))
            oldPinState = *state;
    }
    qCDebug(lcPropagateLocalRename) << _item->_file << _item->_renameTarget << _item->_originalFile << oldPath
                                    << (alreadyMoved ? "original file has already moved"
                                                     : "original file is still there");

    // An entry that is already at its target is not renamed again.
    if (_item->_file != _item->_renameTarget && !alreadyMoved) {
        p->reportProgress(*_item, 0);
        qCDebug(lcPropagateLocalRename) << "MOVE " << existingFile << " => " << targetFile;

        if (_item->_file.compare(_item->_renameTarget, Qt::CaseInsensitive) != 0
            && p->localFileNameClash(_item->_renameTarget)) {
            qCInfo(lcPropagateLocalRename)
                << "renaming a case clashed item" << _item->_file << _item->_renameTarget;
            if (_item->isDirectory()) {
                done(SyncFileItem::FileNameClash,
                    tr("Folder %1 cannot be renamed because of a local file or folder name clash!")
                        .arg(_item->_file),
                    ErrorCategory::GenericError);
                return;
            }
            const auto error = p->createCaseClashConflict(_item, existingFile);
            if (error) {
                done(SyncFileItem::SoftError, *error, ErrorCategory::GenericError);
            } else {
                done(SyncFileItem::FileNameClash,
                    tr("File %1 downloaded but it resulted in a local file name clash!")
                        .arg(QDir::toNativeSeparators(_item->_file)),
                    ErrorCategory::GenericError);
            }
            return;
        }
        if (!renameOnDisk(oldPath, existingFile, targetFile))
            return;
    }
    // Inside a folder moved earlier in the run, an entry an earlier removal took is not there:
    // a row at the target would tell the next run it was deleted here, and it would go on the
    // server too. Without the row the next run fetches it again.
    if (!FileSystem::fileExists(targetFile)) {
        qCWarning(lcPropagateLocalRename)
            << "Nothing to move at" << targetFile << "for" << _item->_originalFile;
        done(SyncFileItem::SoftError,
            tr("%1 could not be moved: it is no longer on the disk")
                .arg(QDir::toNativeSeparators(_item->_renameTarget)),
            ErrorCategory::GenericError);
        return;
    }

    SyncJournalFileRecord oldRecord;
    if (!p->_journalDb->getFileRecord(alreadyMoved ? oldPath : _item->_originalFile, &oldRecord)) {
        qCWarning(lcPropagateLocalRename) << "Could not get file from local DB" << _item->_originalFile;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(_item->_originalFile),
            ErrorCategory::GenericError);
        return;
    }
    if (!deleteOldDbRecord(oldPath)) {
        qCWarning(lcPropagateLocalRename) << "Could not delete file from local DB" << _item->_originalFile;
        return;
    }

    if (vfs && !vfs->setPinState(_item->_renameTarget, oldPinState)) {
        qCWarning(lcPropagateLocalRename)
            << "Could not set pin state of" << _item->_renameTarget << "to old value" << oldPinState;
        done(SyncFileItem::NormalError, tr("Error setting pin state"), ErrorCategory::GenericError);
        return;
    }

    if (_item->isDirectory()) {
        if (!alreadyMoved) {
            qCDebug(lcPropagateLocalRename)
                << "propagate child items after move from" << existingFile << "to" << targetFile;
            if (!moveChildRecords(oldPath)) {
                done(SyncFileItem::FatalError, tr("Failed to propagate directory rename in hierarchy"),
                    ErrorCategory::GenericError);
                return;
            }
            p->_movedDirectories.insert(_item->_file, _item->_renameTarget);
            if (!PropagateRemoteMove::adjustSelectiveSync(
                    p->_journalDb, _item->_file, _item->_renameTarget)) {
                done(SyncFileItem::FatalError, tr("Failed to rename file"), ErrorCategory::GenericError);
                return;
            }
        }
        // The folder's own row comes with its contents, once the directory job is done. Should
        // the run end inside it first, the rows moved or written below would stand under no
        // folder row and go as unreachable, leaving what was synced there looking new on both
        // sides; the invalid ETag has the next run list the folder again.
        SyncFileItem folder(*_item);
        folder._etag = "_invalid_";
        const auto result = p->updateMetadata(folder, Vfs::AllMetadata);
        if (!metadataUpdateSucceeded(result, folder.destination()))
            return;
    } else {
        SyncFileItem newItem(*_item);
        if (oldRecord.isValid())
            newItem._checksumHeader = oldRecord._checksumHeader;
        const auto result = p->updateMetadata(newItem, Vfs::AllMetadata);
        if (!metadataUpdateSucceeded(result, newItem._file))
            return;
    }

    if (oldPinState != PinState::Inherited && vfs && !vfs->setPinState(_item->_renameTarget, oldPinState)) {
        done(SyncFileItem::NormalError, tr("Error setting pin state"), ErrorCategory::GenericError);
        return;
    }

    // A folder's move rewrites the rows below it: they go in at once.
    if (_item->isDirectory())
        p->commitJournal(QStringLiteral("localRename"));
    else
        p->commitJournalGrouped(QStringLiteral("localRename"));
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

bool PropagateLocalRename::renameOnDisk(
    const QString &oldPath, const QString &existingFile, const QString &targetFile)
{
    HalvanePropagator *const p = propagator();
    const QString &newPath = _item->_renameTarget;
    WritableForRename targetParent(p, parentOf(newPath));
    WritableForRename oldParent(p, parentOf(oldPath));
    // Moving a folder rewrites its ".." entry, which needs the folder itself writable.
    const bool isFolder = QFileInfo(existingFile).isDir();
    std::optional<WritableForRename> entry;
    if (isFolder)
        entry.emplace(p, oldPath);

    emit p->touchedFile(existingFile);
    emit p->touchedFile(targetFile);

    QString renameError;
    // Through handles from the root, so a folder on either side swapped for a link since the job
    // looked never takes an outside file in nor puts one there; an entry that stands at the
    // target is not replaced. Only the entry discovery knew moves: another put at the old name
    // since, or one a folder exchanged meanwhile brought there, goes back and stays.
    const bool renamed = FileSystem::renameBelow(p->localPath(), QFile::encodeName(oldPath), p->localPath(),
        QFile::encodeName(newPath), &renameError, FileSystem::RenameTarget::KeepExisting,
        FileSystem::isEntryOf(_item->_device, _item->_inode));
    const int error = errno;
    if (entry)
        entry->restore(renamed ? newPath : oldPath);
    targetParent.restore();
    oldParent.restore();
    if (!renamed) {
        if (error == ESTALE)
            p->_followUpSyncNeeded = true;
        done(error == ESTALE ? SyncFileItem::SoftError : SyncFileItem::NormalError, renameError,
            ErrorCategory::GenericError);
        return false;
    }
    return true;
}

bool PropagateLocalRename::moveChildRecords(const QString &oldPath)
{
    HalvanePropagator *const p = propagator();
    SyncJournalDb *const journal = p->_journalDb;
    // Read first, change afterwards: the walk must not see its own writes.
    QList<SyncJournalFileRecord> children;
    const bool listed = journal->getFilesBelowPath(
        oldPath.toUtf8(), [&children](const SyncJournalFileRecord &record) { children.append(record); });
    if (!listed)
        return false;

    for (const SyncJournalFileRecord &record : std::as_const(children)) {
        const QString childOld = p->adjustRenamedPath(record.path());
        const QString childNew = _item->_renameTarget + childOld.mid(oldPath.size());
        qCDebug(lcPropagateLocalRename) << "child rename from" << childOld << "to" << childNew;
        if (childOld == childNew)
            continue;
        SyncJournalFileRecord oldChild;
        if (!journal->getFileRecord(childOld, &oldChild)) {
            qCWarning(lcPropagateLocalRename) << "Could not get file from local DB" << childOld;
            continue;
        }
        if (!journal->deleteFileRecord(childOld)) {
            qCWarning(lcPropagateLocalRename) << "could not delete file from local DB" << childOld;
            continue;
        }
        const SyncFileItemPtr child = SyncFileItem::fromSyncJournalFileRecord(record);
        child->_file = childNew;
        // Inside a moved top-level encrypted folder the server path of each item moved too.
        if (child->_encryptedFileName.startsWith(oldPath + QLatin1Char('/')))
            child->_encryptedFileName = _item->_renameTarget + child->_encryptedFileName.mid(oldPath.size());
        child->_lockToken.clear();
        child->_locked = SyncFileItemEnums::LockStatus::UnlockedItem;
        p->updateMetadata(*child, Vfs::AllMetadata);
    }
    return true;
}

bool PropagateLocalRename::deleteOldDbRecord(const QString &fileName)
{
    SyncJournalFileRecord record;
    SyncJournalDb *const journal = propagator()->_journalDb;
    if (!journal->getFileRecord(fileName, &record)) {
        qCWarning(lcPropagateLocalRename) << "Could not get file from local DB" << fileName;
        done(SyncFileItem::NormalError, tr("Could not get file %1 from local DB").arg(fileName),
            ErrorCategory::GenericError);
        return false;
    }
    if (!journal->deleteFileRecord(fileName)) {
        qCWarning(lcPropagateLocalRename) << "could not delete file from local DB" << fileName;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(fileName),
            ErrorCategory::GenericError);
        return false;
    }
    return true;
}

} // namespace HVC
