// The propagator: turning a run's sorted items into the job tree.
#include "halvanepropagator.h"

#include "propagateitemjob.h"
#include "propagateremotedelete.h"
#include "propagaterootdirectory.h"
#include "syncjournaldb.h"
#include "updatee2eefoldermetadatajob.h"
#include "updatemigratede2eemetadatajob.h"

#include <QHash>
#include <QRegularExpression>

namespace HVC {

namespace {

    bool isNewDirectory(const SyncFileItem &item)
    {
        return item.isDirectory()
            && (item._instruction == REZOD_INSTRUCTION_NEW
                || item._instruction == REZOD_INSTRUCTION_TYPE_CHANGE);
    }

    bool isRemovedDownDirectory(const SyncFileItem &item)
    {
        return item.isDirectory() && item._direction == SyncFileItem::Down
            && item._instruction == REZOD_INSTRUCTION_REMOVE;
    }

    // What the server deleted below a folder about to be set aside as a conflict copy, unchanged
    // here: the copy keeps what changed locally, not what a user already gave up.
    bool isRemovedBeforeSetAside(const SyncFileItem &item)
    {
        return item._instruction == REZOD_INSTRUCTION_REMOVE && item._direction == SyncFileItem::Down
            && item._wantsSpecificActions != SyncFileItem::MoveToClientTrashBin;
    }

    // What goes up in the place of the sources of encrypted moves the removal takes with it (the
    // removed item itself and any below it): each target and all below it, with the source path
    // each one stands in for.
    QList<PropagateRemoteDelete::MovedCopy> replacementOf(
        const SyncFileItem &removed, const SyncFileItemVector &items)
    {
        QHash<QString, QString> sourceByTarget;
        const QString below = removed._file + QLatin1Char('/');
        for (const SyncFileItemPtr &item : items) {
            if (item->_instruction == REZOD_INSTRUCTION_REMOVE && !item->_movedTo.isEmpty()
                && (item->_file == removed._file || item->_file.startsWith(below)))
                sourceByTarget.insert(item->_movedTo, item->_file);
        }
        QList<PropagateRemoteDelete::MovedCopy> replacement;
        if (sourceByTarget.isEmpty())
            return replacement;
        for (const SyncFileItemPtr &other : items) {
            if (other->_instruction == REZOD_INSTRUCTION_REMOVE)
                continue;
            // The nearest target at or above it.
            const QString destination = other->destination();
            for (qsizetype end = destination.size(); end > 0;
                 end = destination.lastIndexOf(QLatin1Char('/'), end - 1)) {
                const auto source = sourceByTarget.constFind(destination.left(end));
                if (source != sourceByTarget.constEnd()) {
                    replacement.append({*source + destination.mid(end), other});
                    break;
                }
            }
        }
        return replacement;
    }

} // namespace

void HalvanePropagator::start(SyncFileItemVector &&items)
{
    _aborting = false;

    const QRegularExpression filter = _runOptions.fileRegex();
    if (filter.isValid())
        applyFileFilter(items, filter);

    adjustDeletedFoldersWithNewChildren(items);
    resetDelayedUploadTasks();

    _treeRoot = std::make_unique<PropagateRootDirectory>(this);

    DirectoryStack directories;
    directories.append({QString(), _treeRoot.get()});
    // Newest first: a deletion found later (deeper or later in order) runs earlier.
    QList<PropagatorJob *> deletions;
    QString removedDirectory;
    QString conflictDirectory;

    for (qsizetype index = 0; index < items.size(); ++index) {
        const SyncFileItemPtr &item = items.at(index);
        if (!removedDirectory.isEmpty() && item->_file.startsWith(removedDirectory)) {
            auto *deletedDirectory =
                deletions.isEmpty() ? nullptr : qobject_cast<PropagateDirectory *>(deletions.first());
            if (item->_instruction == REZOD_INSTRUCTION_REMOVE || isNewDirectory(*item)) {
                if (item->_wantsSpecificActions == SyncFileItem::MoveToClientTrashBin) {
                    qCInfo(lcPropagator) << "special handling for delete/new conflict" << item->_file;
                    if (deletedDirectory)
                        deletedDirectory->willDeleteItemToClientTrashBin(item);
                }
                // The folder's own removal takes this entry with it.
                if (deletedDirectory) {
                    if (auto *ownJob =
                            qobject_cast<PropagateItemJob *>(deletedDirectory->_directoryOwnJob.data()))
                        ++ownJob->_item->_affectedItems;
                }
                continue;
            }
            if (item->_instruction == REZOD_INSTRUCTION_IGNORE
                || item->_instruction == REZOD_INSTRUCTION_NONE)
                continue;
            if (item->_instruction != REZOD_INSTRUCTION_RENAME) {
                qCWarning(lcPropagator)
                    << "WARNING:  Job within a removed directory?  This should not happen!" << item->_file
                    << item->_instruction;
            }
        }

        if (!conflictDirectory.isEmpty()) {
            if (item->destination().startsWith(conflictDirectory)) {
                // Carried out before the folder was set aside.
                if (isRemovedBeforeSetAside(*item))
                    continue;
                qCInfo(lcPropagator) << "Skipping job inside CONFLICT directory" << item->_file
                                     << item->_instruction;
                // A move into the folder set aside comes from elsewhere, and that place stays as it
                // was on the server. Listed again next run, it cannot pass for unchanged there and
                // lose, as a local deletion, what the server changed below it.
                if (!item->_file.startsWith(conflictDirectory))
                    _journalDb->schedulePathForRemoteDiscovery(item->_file.toUtf8());
                item->_instruction = REZOD_INSTRUCTION_NONE;
                continue;
            }
            conflictDirectory.clear();
        }

        while (!item->destination().startsWith(directories.last().first))
            directories.removeLast();

        replaceEncryptedInTwoRuns(item, items);

        if (item->isDirectory()) {
            startDirectoryPropagation(item, directories, deletions, removedDirectory, items);
        } else if (!directories.last().second->_item->_isFileDropDetected) {
            // A file drop is handled by its folder's metadata job, and another run follows.
            startFilePropagation(item, directories, deletions, removedDirectory, conflictDirectory, items);
            if (item->_instruction == REZOD_INSTRUCTION_CONFLICT)
                setAsideAfterRemovals(items, index, directories.last().second->_contentJobs);
        }
    }

    for (PropagatorJob *job : std::as_const(deletions))
        _treeRoot->appendDirDeletionJob(job);

    connect(_treeRoot.get(), &PropagatorJob::finished, this, &HalvanePropagator::emitFinished);
    scheduleNextJob();
}

void HalvanePropagator::applyFileFilter(SyncFileItemVector &items, const QRegularExpression &filter)
{
    // A matching item keeps the directories above it.
    QSet<QString> kept;
    for (const SyncFileItemPtr &item : std::as_const(items)) {
        if (!filter.match(item->_file).hasMatch())
            continue;
        QString path = item->_file;
        kept.insert(path);
        qsizetype slash = 0;
        while ((slash = path.lastIndexOf(QLatin1Char('/'))) > 0) {
            path.truncate(slash);
            kept.insert(path);
        }
    }
    items.removeIf([&kept](const SyncFileItemPtr &item) { return !kept.contains(item->_file); });
}

void HalvanePropagator::adjustDeletedFoldersWithNewChildren(SyncFileItemVector &items)
{
    // Only a folder the server deleted can hold a new local folder that must survive.
    if (std::none_of(items.cbegin(), items.cend(),
            [](const SyncFileItemPtr &item) { return isRemovedDownDirectory(*item); }))
        return;

    for (qsizetype i = items.size() - 1; i >= 0; --i) {
        const SyncFileItemPtr &newDirectory = items.at(i);
        if (!newDirectory->isDirectory() || newDirectory->_instruction != REZOD_INSTRUCTION_NEW
            || newDirectory->_direction != SyncFileItem::Up || newDirectory->_file == QLatin1String("/")) {
            continue;
        }
        const QStringList parts = newDirectory->_file.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (parts.isEmpty() || parts.first().isEmpty())
            continue;
        const QString &topLevel = parts.first();

        qsizetype start = i;
        while (start >= 0 && items.at(start)->_file != topLevel)
            --start;
        if (start < 0)
            continue;

        for (qsizetype k = start; k < items.size(); ++k) {
            const SyncFileItemPtr &candidate = items.at(k);
            if (candidate->_file == newDirectory->_file)
                break;
            if (isRemovedDownDirectory(*candidate)
                && newDirectory->_file.startsWith(candidate->_file + QLatin1Char('/'))) {
                qCWarning(lcPropagator)
                    << "WARNING: New directory to upload " << newDirectory->_file
                    << "is in the removed directories tree " << candidate->_file
                    << " This should not happen! But, we are going to reupload the entire folder structure.";
                candidate->_instruction = REZOD_INSTRUCTION_NEW;
                candidate->_direction = SyncFileItem::Up;
            }
        }
    }
}

void HalvanePropagator::replaceEncryptedInTwoRuns(
    const SyncFileItemPtr &item, const SyncFileItemVector &items)
{
    if (item->_instruction != REZOD_INSTRUCTION_TYPE_CHANGE || item->_direction != SyncFileItem::Up
        || item->_encryptedFileName.isEmpty())
        return;
    // Inside an encrypted folder the server's entry of the other type goes first, with its entry
    // in the folder's metadata; the local one goes up as new in the run that follows, with what a
    // local folder holds.
    qCInfo(lcPropagator) << "removing the server's entry of another type first" << item->_file;
    const QString prefix = item->destination() + QLatin1Char('/');
    for (const SyncFileItemPtr &other : items) {
        if (other->destination().startsWith(prefix))
            other->_instruction = REZOD_INSTRUCTION_NONE;
    }
    item->_instruction = REZOD_INSTRUCTION_REMOVE;
    _followUpSyncNeeded = true;
}

void HalvanePropagator::startDirectoryPropagation(const SyncFileItemPtr &item, DirectoryStack &directories,
    QList<PropagatorJob *> &deletions, QString &removedDirectory, const SyncFileItemVector &items)
{
    auto *directoryJob = new PropagateDirectory(this, item);

    if (item->_instruction == REZOD_INSTRUCTION_TYPE_CHANGE && item->_direction == SyncFileItem::Up) {
        // A local folder replaces a server file: its contents go up with the next run.
        const QString prefix = item->destination() + QLatin1Char('/');
        for (const SyncFileItemPtr &other : items) {
            if (other->destination().startsWith(prefix)) {
                other->_instruction = REZOD_INSTRUCTION_NONE;
                _followUpSyncNeeded = true;
            }
        }
    }

    if (item->_instruction == REZOD_INSTRUCTION_REMOVE) {
        if (auto *removal = qobject_cast<PropagateRemoteDelete *>(directoryJob->_directoryOwnJob.data()))
            removal->setReplacement(replacementOf(*item, items));
        deletions.prepend(directoryJob);
        removedDirectory = item->_file + QLatin1Char('/');
        // The folders above lose their metadata update in this run.
        for (const auto &entry : std::as_const(directories)) {
            if (entry.second->_item->_instruction == REZOD_INSTRUCTION_UPDATE_METADATA)
                entry.second->_item->_instruction = REZOD_INSTRUCTION_NONE;
        }
    } else {
        directories.last().second->_contentJobs.appendJob(directoryJob);
    }

    directories.append({item->destination() + QLatin1Char('/'), directoryJob});

    // The folder's metadata is rewritten before anything else of the folder runs.
    const QString metadataPath = item->_encryptedFileName.isEmpty() ? item->_file : item->_encryptedFileName;
    bool rewritten = false;
    if (item->_isFileDropDetected) {
        directoryJob->_contentJobs.appendJob(new UpdateE2eeFolderMetadataJob(this, item, item->_file));
        item->_instruction = REZOD_INSTRUCTION_UPDATE_METADATA;
        _followUpSyncNeeded = true;
        rewritten = true;
    } else if (item->_isEncryptedMetadataNeedUpdate) {
        if (item->_e2eEncryptionServerCapability
            < EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0) {
            directoryJob->_contentJobs.appendJob(new UpdateE2eeFolderMetadataJob(this, item, metadataPath));
            rewritten = true;
        } else {
            queueMetadataMigration(item, directoryJob, directories);
        }
        item->_instruction = REZOD_INSTRUCTION_UPDATE_METADATA;
    } else if (item->_isEncryptedMetadataIncomplete
        && (item->_instruction == REZOD_INSTRUCTION_NONE
            || item->_instruction == REZOD_INSTRUCTION_UPDATE_METADATA
            || (item->_instruction == REZOD_INSTRUCTION_NEW && item->_direction == SyncFileItem::Down))) {
        // Completed before anything else of the folder runs, as above. A folder made here for one
        // the server holds without a document (its creation was cut off after the parent's
        // document listed it) gets it in the same run: once its record has the server's ETag, it
        // is not listed again, and would stay without one.
        const QString path = item->_encryptedFileName.isEmpty() ? item->_file : item->_encryptedFileName;
        auto *job = new UpdateE2eeFolderMetadataJob(this, item, path);
        job->setCompletesDocument(true);
        directoryJob->_contentJobs.appendJob(job);
        if (item->_instruction != REZOD_INSTRUCTION_NEW)
            item->_instruction = REZOD_INSTRUCTION_UPDATE_METADATA;
        // It lists the folders the metadata lost too.
        rewritten = true;
    }
    // Folders the metadata lost are listed again before their own jobs run; a folder that goes or
    // changes otherwise in this run is left to the next.
    if (!item->_e2eFoldersToList.isEmpty() && !rewritten
        && (item->_instruction == REZOD_INSTRUCTION_NONE
            || item->_instruction == REZOD_INSTRUCTION_UPDATE_METADATA)) {
        directoryJob->_contentJobs.appendJob(new UpdateE2eeFolderMetadataJob(this, item, metadataPath));
        item->_instruction = REZOD_INSTRUCTION_UPDATE_METADATA;
        _followUpSyncNeeded = true;
    }
}

void HalvanePropagator::queueMetadataMigration(
    const SyncFileItemPtr &item, PropagateDirectory *directoryJob, const DirectoryStack &directories)
{
    // A tree moving to the 2.0 format is rewritten under its top-level folder's lock: one job per
    // top-level folder, which the nested folders' items join.
    const QString topLevel = item->_file.section(QLatin1Char('/'), 0, 0);
    PropagateDirectory *topDirectory = nullptr;
    for (auto it = directories.crbegin(); it != directories.crend(); ++it) {
        if (it->first == topLevel + QLatin1Char('/')) {
            topDirectory = it->second;
            break;
        }
    }
    const auto isOwnItem = [&item](PropagateDirectory *directory) {
        return directory && directory->_item == item;
    };
    if (topDirectory) {
        for (auto *job : std::as_const(topDirectory->_contentJobs._pendingJobs)) {
            if (auto *migration = qobject_cast<UpdateMigratedE2eeMetadataJob *>(job)) {
                if (!isOwnItem(topDirectory))
                    migration->addSubJobItem(item->_encryptedFileName, item);
                return;
            }
        }
    }
    auto *migration = new UpdateMigratedE2eeMetadataJob(
        this, topDirectory ? topDirectory->_item : item, fullRemotePath(topLevel), remotePath());
    if (topDirectory && !isOwnItem(topDirectory))
        migration->addSubJobItem(item->_encryptedFileName, item);
    directoryJob->_contentJobs.appendJob(migration);
}

void HalvanePropagator::startFilePropagation(const SyncFileItemPtr &item, DirectoryStack &directories,
    QList<PropagatorJob *> &deletions, QString &removedDirectory, QString &conflictDirectory,
    const SyncFileItemVector &items)
{
    if (item->_instruction == REZOD_INSTRUCTION_TYPE_CHANGE) {
        // It may replace a directory, so it runs after the tree like the folder deletions. The
        // folders above record themselves before it runs: without their new ETags, the next run
        // lists them again and finds the change should this run end first.
        for (const auto &entry : std::as_const(directories)) {
            if (!entry.first.isEmpty())
                entry.second->_item->_etag = "_invalid_";
        }
        if (PropagateItemJob *job = createJob(item))
            deletions.prepend(job);
        removedDirectory = item->_file + QLatin1Char('/');
        return;
    }

    if (item->_instruction == REZOD_INSTRUCTION_CONFLICT) {
        conflictDirectory = item->_file + QLatin1Char('/');
        return; // queued by setAsideAfterRemovals
    }
    // The source of an encrypted move goes after the tree, once its new copy is up.
    if (item->_instruction == REZOD_INSTRUCTION_REMOVE && !item->_movedTo.isEmpty()) {
        if (auto *removal = qobject_cast<PropagateRemoteDelete *>(createJob(item))) {
            removal->setReplacement(replacementOf(*item, items));
            deletions.prepend(removal);
            return;
        }
    }
    directories.last().second->_contentJobs.queueItem(item);
}

void HalvanePropagator::setAsideAfterRemovals(
    const SyncFileItemVector &items, qsizetype conflictIndex, PropagatorCompositeJob &contents)
{
    const SyncFileItemPtr &conflict = items.at(conflictIndex);
    const QString prefix = conflict->_file + QLatin1Char('/');
    QString removedFolder;
    SyncFileItemVector removals;
    // Sorted, the entries below the folder follow it; a removed folder takes what is below it.
    for (qsizetype k = conflictIndex + 1; k < items.size(); ++k) {
        const SyncFileItemPtr &item = items.at(k);
        if (!item->destination().startsWith(prefix))
            break;
        if (!isRemovedBeforeSetAside(*item)
            || (!removedFolder.isEmpty() && item->_file.startsWith(removedFolder)))
            continue;
        removals.append(item);
        removedFolder = item->isDirectory() ? item->_file + QLatin1Char('/') : QString();
    }
    if (removals.isEmpty()) {
        contents.queueItem(conflict);
        return;
    }
    // Local removals work inside start(): each has ended before the composite starts the next
    // job, the one that renames the folder.
    for (const SyncFileItemPtr &item : std::as_const(removals)) {
        qCInfo(lcPropagator) << "Removing" << item->_file << "before its folder is set aside";
        if (PropagatorJob *job = createJob(item))
            contents.appendJob(job);
    }
    if (PropagatorJob *job = createJob(conflict))
        contents.appendJob(job);
}

} // namespace HVC
