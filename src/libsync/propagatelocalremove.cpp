// The local remove job: a server-side deletion carried out on the disk and in the journal.
#include "propagatelocalremove.h"

#include "filesystem.h"
#include "halvanepropagator.h"
#include "logger.h"
#include "propagatedownloadfile.h"
#include "syncjournaldb.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace HVC {

Q_LOGGING_CATEGORY(lcPropagateLocalRemove, "brevora.sync.propagator.localremove", QtInfoMsg)

namespace {

    bool entryExists(const QFileInfo &info)
    {
        // A dangling link is an entry too.
        return info.exists() || info.isSymLink();
    }

} // namespace

PropagateLocalRemove::PropagateLocalRemove(HalvanePropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
    // A folder removal runs after the tree: by then the job of a folder moved here in this run
    // has dropped the rows of its old place. What the folder holds is judged by them as they are
    // now, before anything runs.
    if (!item->isDirectory() || item->_originalFile.isEmpty() || item->_originalFile == item->_file)
        return;
    const QString oldPlace = item->_originalFile;
    const QString newPlace = item->_file;
    propagator->_journalDb->getFilesBelowPath(
        oldPlace.toUtf8(), [this, &oldPlace, &newPlace](const SyncJournalFileRecord &record) {
            const QString path = QString::fromUtf8(record._path);
            if (path.startsWith(oldPlace + QLatin1Char('/')))
                _recordsBeforeMove.insert(newPlace + path.mid(oldPlace.size()), record);
        });
}

void PropagateLocalRemove::start()
{
    qCInfo(lcPropagateLocalRemove) << "Start propagate local remove job";
    qCInfo(lcPermanentLog) << "delete" << _item->_file << _item->_discoveryResult;

    HalvanePropagator *const p = propagator();
    // Honoured in every mode: the user asked that nothing be deleted for good.
    _toTrash = p->syncOptions()._moveFilesToTrash
        || _item->_wantsSpecificActions == SyncFileItem::MoveToClientTrashBin;
    if (p->_aborting)
        return;

    const QString filename = p->fullLocalPath(_item->_file);
    qCInfo(lcPropagateLocalRemove) << "Going to delete:" << filename;

    if (p->localFileNameClash(_item->_file)) {
        done(SyncFileItem::FileNameClash,
            tr("Could not remove %1 because of a local file name clash")
                .arg(QDir::toNativeSeparators(filename)),
            ErrorCategory::GenericError);
        return;
    }

    const bool exists = entryExists(QFileInfo(filename));
    bool removed = true;
    if (_toTrash) {
        removed = moveEntryToTrash(filename);
    } else if (exists) {
        removed = _item->isDirectory() ? removeRecursively(QString()) : removeFile(filename);
    }
    if (!removed) {
        if (!_kept.isEmpty() && _failures == 0) {
            finishKept();
            return;
        }
        done(SyncFileItem::NormalError, tr("Temporary error when removing local item removed from server."),
            ErrorCategory::GenericError);
        return;
    }

    p->reportProgress(*_item, 0);

    // Below a folder the server moved, the local move of that folder has already taken the rows
    // to the new place, where the entry was removed; elsewhere they are still at the old one.
    QStringList recorded{_item->_originalFile};
    if (_item->_file != _item->_originalFile)
        recorded << _item->_file;
    for (const QString &path : std::as_const(recorded)) {
        if (!p->_journalDb->deleteFileRecord(path, _item->isDirectory())) {
            qCWarning(lcPropagateLocalRemove) << "could not delete file from local DB" << path;
            done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(path),
                ErrorCategory::GenericError);
            return;
        }
    }
    p->commitJournalGrouped(QStringLiteral("Local remove"));
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

bool PropagateLocalRemove::moveEntryToTrash(const QString &filename)
{
    const QFileInfo info(filename);
    if (!entryExists(info)) {
        qCWarning(lcPropagateLocalRemove) << "move to trash failed" << filename << "was already deleted";
        return true;
    }
    // Through handles from the root: a folder above swapped for a link since the look never
    // gives an outside entry to the trash.
    const QString root = propagator()->localPath();
    const QString relative = filename.mid(root.size());
    // Discovery never enters a folder that goes to the trash whole, so the clean-up of
    // unclaimed temporaries cannot have seen those below it.
    if (info.isDir() && !info.isSymLink())
        removeDownloadTemporariesBelow(root, relative);
    // The item's file goes only while it is the one the journal knows as synced: one saved anew
    // since discovery looked, or a folder put at its name, is kept and uploaded, as a removal
    // without the trash keeps it. An entry discovery chose for the trash although unsynced goes
    // while it is the one discovery saw. A folder goes whole, and so do the entries of a folder
    // that discovery named for the trash by path alone.
    HalvanePropagator *const p = propagator();
    std::function<bool(const struct stat &)> judge;
    if (relative == _item->_file && !_item->isDirectory()) {
        if (_item->_wantsSpecificActions == SyncFileItem::MoveToClientTrashBin) {
            judge = FileSystem::isEntryOf(_item->_device, _item->_inode);
        } else {
            judge = [p, &relative, this](const struct stat &entry) {
                return p->localEntryIsSynced(relative, entry, _item->_originalFile)
                    || p->localEntryIsAsMovedRecord(entry, _recordsBeforeMove.value(relative));
            };
        }
    }
    QString error;
    bool kept = false;
    if (!filename.startsWith(root)
        || !FileSystem::moveToTrashBelow(root, QFile::encodeName(relative), judge, &error, &kept)) {
        if (kept) {
            qCWarning(lcPropagateLocalRemove)
                << "keeping" << filename << "out of the trash: it differs from its journal record";
            _kept.append(filename);
            forgetKeptEntry(filename);
            return false;
        }
        qCWarning(lcPropagateLocalRemove) << "move to trash failed" << filename << error;
        ++_failures;
        return false;
    }
    return true;
}

bool PropagateLocalRemove::removeFile(const QString &filename)
{
    HalvanePropagator *const p = propagator();
    // Judged and removed through handles from the root: a folder above swapped for a link since
    // the job looked never leads the removal to an outside file of the name. In a folder moved
    // here in this run, the file's record is still at its old place.
    bool kept = false;
    QString error;
    if (p->removeSyncedFile(_item->_file, _item->_originalFile, &kept, &error))
        return true;
    if (kept) {
        qCWarning(lcPropagateLocalRemove) << "keeping" << filename << "it differs from its journal record";
        _kept.append(filename);
        forgetKeptEntry(filename);
        return false;
    }
    qCWarning(lcPropagateLocalRemove) << "remove failed" << filename << error;
    ++_failures;
    return false;
}

bool PropagateLocalRemove::removeRecursively(const QString &path)
{
    HalvanePropagator *const p = propagator();
    const QString absolute = p->fullLocalPath(_item->_file + path);
    const QString root = p->localPath();
    // Newest removal first, so a folder stands before its contents.
    QList<QPair<QString, bool>> deleted;

    qCInfo(lcPropagateLocalRemove) << "delete" << absolute;
    emit p->touchedFile(absolute);

    // What goes to the trash goes first, so that a folder among it is taken there whole rather
    // than entered and its files kept as unsynced. Sorted, a folder comes before its contents.
    // Without a usable trash such an entry is kept, as an edit in the folder would be: the
    // folder comes back on the server with it, rather than failing again at every run.
    QStringList toTrash = _filesToMoveToTrash.values();
    toTrash.sort();
    for (const QString &entry : std::as_const(toTrash)) {
        const qsizetype keptBefore = _kept.size();
        if (!entry.startsWith(absolute + QLatin1Char('/')) || moveEntryToTrash(entry)
            || _kept.size() > keptBefore)
            continue;
        --_failures;
        _trashRefused = true;
        _kept.append(entry);
    }

    FileSystem::RemovalHooks hooks;
    hooks.removed = [&deleted, &root](const QByteArray &entry, bool isDirectory) {
        deleted.prepend({root + QFile::decodeName(entry), isDirectory});
    };
    // Each file is judged by what stands in its folder's handle, which a folder swapped for a
    // link since cannot change: only what the journal knows as synced goes.
    hooks.mayRemove = [this, p, &root](const QByteArray &entryBytes, const struct stat &info) {
        const QString relative = QFile::decodeName(entryBytes);
        const QString entry = root + relative;
        if (_filesToMoveToTrash.contains(entry)) {
            // Still here, so its move to the trash failed: kept above, never deleted instead.
            return false;
        }
        // A partial download this engine left behind: no user's content, and nowhere worth keeping.
        const bool temporary = S_ISREG(info.st_mode)
            && isDownloadTemporaryName(relative.mid(relative.lastIndexOf(QLatin1Char('/')) + 1));
        if (!temporary && !p->localEntryIsSynced(relative, info)
            && !p->localEntryIsAsMovedRecord(info, _recordsBeforeMove.value(relative))) {
            qCWarning(lcPropagateLocalRemove) << "keeping" << entry << "its content is not on the server";
            _kept.append(entry);
            return false;
        }
        return true;
    };

    QString error;
    if (FileSystem::removeBelow(root, QFile::encodeName(_item->_file + path), hooks, &error))
        return true;
    if (!error.isEmpty()) {
        qCWarning(lcPropagateLocalRemove) << "remove failed" << absolute << error;
        ++_failures;
    }

    // The journal forgets what is gone; what is left keeps its records.
    QString lastFolder;
    for (const auto &[entry, isDirectory] : std::as_const(deleted)) {
        if (!entry.startsWith(root))
            continue;
        if (!lastFolder.isEmpty() && entry.size() > lastFolder.size()
            && entry.at(lastFolder.size()) == QLatin1Char('/') && entry.startsWith(lastFolder)) {
            continue;
        }
        if (isDirectory)
            lastFolder = entry;
        const QString relative = entry.mid(root.size());
        if (!p->_journalDb->deleteFileRecord(relative, isDirectory))
            qCWarning(lcPropagateLocalRemove) << "Failed to delete file record from local DB" << relative;
    }
    for (const QString &entry : std::as_const(_kept))
        forgetKeptEntry(entry);
    return false;
}

void PropagateLocalRemove::forgetKeptEntry(const QString &fullPath)
{
    // Without records the next run finds the file and its folders new here, and uploads them.
    HalvanePropagator *const p = propagator();
    QString relative = fullPath.mid(p->localPath().size());
    p->_journalDb->deleteFileRecord(relative);
    while (relative.size() > _item->_file.size()) {
        const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            break;
        relative.truncate(slash);
        p->_journalDb->deleteFileRecord(relative);
    }
}

void PropagateLocalRemove::finishKept()
{
    HalvanePropagator *const p = propagator();
    p->_followUpSyncNeeded = true;
    p->_journalDb->commit(QStringLiteral("Local remove"));
    const QString folder = QDir::toNativeSeparators(p->fullLocalPath(_item->_file));
    done(SyncFileItem::SoftError,
        _trashRefused
            ? tr(
                "%1 was removed on the server, but the trash could not take what is new in it: it is kept, and the "
                "folder will be restored on the server with it.")
                  .arg(folder)
            : tr(
                "%1 was removed on the server, but it holds changes that are not on the server: they are kept and "
                "will be uploaded.")
                  .arg(folder),
        ErrorCategory::GenericError);
}

} // namespace HVC
