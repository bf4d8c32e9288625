// The suffix virtual-files mode: placeholders, their recognition in directory listings, pin
// states in the journal, and the journal's start-up clean-up.
#include "vfs_suffix.h"

#include "filesystem.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"

#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HVC {

Q_LOGGING_CATEGORY(lcVfsSuffix, "brevora.sync.vfs.suffix", QtInfoMsg)

namespace {

    const char kSuffix[] = ".tolvf";
    // A placeholder's whole content.
    const char kPlaceholderByte = ' ';

    // What lies at a path below the sync folder, the entry itself: a final link is not
    // followed, and the entry is reached through handles from the folder, never through a link
    // on the way. An entry that cannot be reached so counts as none.
    struct DiskEntry
    {
        bool exists = false;
        bool regular = false;
        qint64 size = 0;
        qint64 modtime = 0;
        struct stat seen = {};
        // A regular file whose one byte is the placeholder's: it holds nothing of the user's.
        bool placeholderContent = false;
    };

    DiskEntry examine(const QString &root, const QByteArray &relative)
    {
        DiskEntry entry;
        struct stat sb;
        if (!FileSystem::statBelow(root, relative, &sb))
            return entry;
        entry.exists = true;
        entry.seen = sb;
        entry.regular = S_ISREG(sb.st_mode);
        entry.size = sb.st_size;
        entry.modtime = sb.st_mtime;
        if (!entry.regular || entry.size != 1)
            return entry;
        // Whatever stands there by now, a FIFO too, is read only as a regular file, never waited for.
        const int fd = FileSystem::openFileBelow(root, relative);
        if (fd < 0)
            return entry;
        char byte = 0;
        entry.placeholderContent = ::read(fd, &byte, 1) == 1 && byte == kPlaceholderByte;
        ::close(fd);
        return entry;
    }

    // As the file system's verifyFileUnchanged judges a regular file: an unknown time is no
    // evidence of a change.
    bool unchangedAgainst(const DiskEntry &entry, qint64 size, qint64 modtime)
    {
        const bool sizeChanged = entry.size != size && entry.modtime > 0;
        const bool timeChanged = entry.modtime > 0 && modtime > 0 && entry.modtime != modtime;
        return !sizeChanged && !timeChanged;
    }

    // The entry an examination saw, unchanged: no other file saved at its name since.
    bool isExamined(const DiskEntry &entry, const struct stat &standing)
    {
        return entry.exists && standing.st_dev == entry.seen.st_dev && standing.st_ino == entry.seen.st_ino
            && standing.st_size == entry.seen.st_size && standing.st_mtim.tv_sec == entry.seen.st_mtim.tv_sec
            && standing.st_mtim.tv_nsec == entry.seen.st_mtim.tv_nsec;
    }

    QString placeNameTakenError()
    {
        return QStringLiteral(
            "Cannot create a placeholder because a file with the placeholder name already exist");
    }

    QString invalidModtimeError()
    {
        return VfsSuffix::tr("Error updating metadata due to invalid modification time");
    }

} // namespace

VfsSuffix::VfsSuffix(QObject *parent)
    : Vfs(parent)
{
}

VfsSuffix::~VfsSuffix() = default;

QString VfsSuffix::fileSuffix() const
{
    return QString::fromLatin1(kSuffix);
}

// Rows under a placeholder's name that are not placeholders' rows: files synced under such a
// name before the folder used this mode, or left by an interrupted run. Such a row goes only
// when a placeholder lies on the disk and the row does not describe that one-byte file as a
// real one: a user's own file under the name keeps its row, and with it discovery keeps the file.
void VfsSuffix::startImpl(const VfsSetupParams &params)
{
    if (!params.journal) {
        qCWarning(lcVfsSuffix) << "Started without a journal for" << params.localPath;
        return;
    }

    struct Candidate
    {
        QByteArray path;
        ItemType type;
        qint64 size;
    };
    QList<Candidate> candidates;
    const bool ok = params.journal->getNonVirtualFilesWithSuffix(
        QByteArray(kSuffix), [&candidates](const SyncJournalFileRecord &record) {
            candidates.append({record._path, record._type, record._fileSize});
        });
    if (!ok)
        qWarning() << "Could not get files below path \"\" from local DB";

    for (const Candidate &candidate : std::as_const(candidates)) {
        const DiskEntry onDisk = examine(params.localPath, candidate.path);
        if (!onDisk.placeholderContent)
            continue;
        if (candidate.type == ItemTypeFile && candidate.size == onDisk.size) {
            qCInfo(lcVfsSuffix) << "Keeping the record of a real one-byte file" << candidate.path;
            continue;
        }
        const QString path = QString::fromUtf8(candidate.path);
        qCInfo(lcVfsSuffix) << "Deleting the record of" << path << "of type" << int(candidate.type)
                            << ": a placeholder lies there";
        if (!params.journal->deleteFileRecord(path, false))
            qWarning() << "Failed to delete file record from local DB" << path;
    }
}

Result<void, QString> VfsSuffix::updateMetadata(
    const SyncFileItem &item, const QString &filePath, const QString &)
{
    if (item._modtime <= 0)
        return invalidModtimeError();
    qCDebug(lcVfsSuffix) << "setModTime" << filePath << item._modtime;
    // Through handles from the sync folder: a folder swapped for a link keeps the outside time.
    const auto relative = FileSystem::relativeBelow(_setupParams.localPath, filePath);
    if (!relative)
        return QStringLiteral("%1 is not inside the sync folder").arg(filePath);
    QString error;
    if (!FileSystem::setModTimeBelow(
            _setupParams.localPath, QFile::decodeName(*relative), time_t(item._modtime), &error))
        return error;
    return {};
}

Result<void, QString> VfsSuffix::createPlaceholder(const SyncFileItem &item)
{
    if (item._modtime <= 0)
        return invalidModtimeError();

    const QString target = _setupParams.localPath + item._file;
    if (!target.endsWith(fileSuffix())) {
        ASSERT(false, "vfs file isn't ending with suffix");
        return QStringLiteral("vfs file isn't ending with suffix");
    }

    // A folder, a link or a file with data under the placeholder's name belongs to the user,
    // unless it is the very file this placeholder stands for (a dehydration in place). A link
    // is never opened: its target may lie anywhere.
    const DiskEntry existing = examine(_setupParams.localPath, QFile::encodeName(item._file));
    if (existing.exists) {
        const bool holdsData = !existing.regular || (existing.size > 0 && !existing.placeholderContent);
        if (holdsData && (!existing.regular || !unchangedAgainst(existing, item._size, item._modtime))) {
            qCWarning(lcVfsSuffix) << "Not replacing" << target << "by a placeholder: it holds other data";
            return QStringLiteral(
                "Cannot create a placeholder because a file with the placeholder name already exist");
        }
    }

    // Through handles from the root: a folder swapped for a link never takes the placeholder out.
    // What stands at the name is replaced only while it is the entry examined above: the
    // placeholder is written beside it and takes the name from that very entry, so a file saved
    // there since is never truncated or replaced.
    const QByteArray relative = QFile::encodeName(item._file);
    QString error;
    if (existing.exists) {
        const auto examined = [&existing](
                                  const struct stat &standing) { return isExamined(existing, standing); };
        if (FileSystem::replaceFileBelow(_setupParams.localPath, relative, QByteArray(1, kPlaceholderByte),
                0666, &error, nullptr, FileSystem::ReplaceExisting::RegularFileOnly, examined,
                time_t(item._modtime)))
            return {};
        qCWarning(lcVfsSuffix) << "Not writing a placeholder into" << target << ":" << error;
        return errno == ESTALE || errno == ELOOP || errno == EISDIR || errno == EINVAL ? placeNameTakenError()
                                                                                       : error;
    }
    const int fd = FileSystem::openBelow(
        _setupParams.localPath, relative, O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_NOCTTY, 0666, &error);
    if (fd < 0) {
        // Something was put at the name since the look: it stays as it is.
        if (errno == EEXIST) {
            qCWarning(lcVfsSuffix) << "Not writing a placeholder into" << target << ": it is taken since";
            return placeNameTakenError();
        }
        return error;
    }
    const bool written = ::write(fd, &kPlaceholderByte, 1) == 1;
    const int writeErrno = errno;
    // The time goes onto the file just written, never onto what a link swapped in would name.
    qCDebug(lcVfsSuffix) << "setModTime" << target << item._modtime;
    const struct timespec times[2] = {{time_t(item._modtime), 0}, {time_t(item._modtime), 0}};
    if (written && ::futimens(fd, times) != 0)
        qCWarning(lcVfsSuffix) << "Could not set the modification time of" << target << errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed)
        return qt_error_string(written ? errno : writeErrno);
    return {};
}

Result<void, QString> VfsSuffix::createPlaceholders(const QList<SyncFileItemPtr> &items)
{
    for (const SyncFileItemPtr &item : items) {
        const auto result = createPlaceholder(*item);
        if (!result)
            return result;
    }
    return {};
}

Result<void, QString> VfsSuffix::dehydratePlaceholder(const SyncFileItem &item)
{
    SyncFileItem placeholder(item);
    placeholder._file = item._renameTarget;
    const auto created = createPlaceholder(placeholder);
    if (!created)
        return created;

    // Through handles from the root: a folder swapped for a link never leads to an outside file.
    // The hydrated file goes only while it is the one discovery saw unchanged: one saved at its
    // name since stays, and so the placeholder just made goes again.
    if (item._file != item._renameTarget) {
        FileSystem::RemovalHooks hooks;
        hooks.folders = FileSystem::RemovalHooks::Folders::Refused;
        hooks.mayRemove = [&item](const QByteArray &, const struct stat &info) {
            DiskEntry entry;
            entry.size = info.st_size;
            entry.modtime = info.st_mtime;
            return S_ISREG(info.st_mode)
                && unchangedAgainst(entry, item._previousSize, item._previousModtime);
        };
        QString removeError;
        const bool removed = FileSystem::removeBelow(
            _setupParams.localPath, QFile::encodeName(item._file), hooks, &removeError);
        if (!removed && !removeError.isEmpty()) {
            qCWarning(lcVfsSuffix) << "Could not remove the hydrated" << item._file << ":" << removeError;
        } else if (!removed) {
            hooks.mayRemove = [&item](const QByteArray &, const struct stat &info) {
                return S_ISREG(info.st_mode) && info.st_size == 1 && info.st_mtime == time_t(item._modtime);
            };
            FileSystem::removeBelow(_setupParams.localPath, QFile::encodeName(item._renameTarget), hooks);
            qCWarning(lcVfsSuffix) << "Not dehydrating" << item._file << ": it changed since discovery";
            return tr("File has changed since discovery");
        }
    }

    if (!_setupParams.journal)
        return {};
    // The hydrated name's own pin state moves to the placeholder's name.
    const Optional<PinState> stored =
        _setupParams.journal->internalPinStates().rawForPath(item._file.toUtf8());
    if (stored && *stored != PinState::Inherited) {
        setPinState(item._renameTarget, *stored);
        setPinState(item._file, PinState::Inherited);
    }
    // A freed file is no longer to be kept local, whatever it inherits.
    const Optional<PinState> effective = pinState(item._renameTarget);
    if (effective && *effective == PinState::AlwaysLocal)
        setPinState(item._renameTarget, PinState::Unspecified);
    return {};
}

bool VfsSuffix::isDehydratedPlaceholder(const QString &filePath)
{
    if (!filePath.endsWith(fileSuffix()))
        return false;
    const auto relative = FileSystem::relativeBelow(_setupParams.localPath, filePath);
    return relative && examine(_setupParams.localPath, *relative).placeholderContent;
}

bool VfsSuffix::statTypeVirtualFile(rezod_file_stat_t *stat, void *)
{
    // Only a regular file can be a placeholder; the reader gives the entry's own type.
    if (stat->type != ItemTypeFile)
        return false;
    if (!stat->path.endsWith(kSuffix))
        return false;
    stat->type = ItemTypeVirtualFile;
    return true;
}

bool VfsSuffix::setPinState(const QString &folderPath, PinState state)
{
    qCDebug(lcVfsSuffix) << "setPinState" << folderPath << state;
    return setPinStateInDb(folderPath, state);
}

Optional<PinState> VfsSuffix::pinState(const QString &folderPath)
{
    return pinStateInDb(folderPath);
}

Result<VfsItemAvailability, Vfs::AvailabilityError> VfsSuffix::availability(
    const QString &folderPath, AvailabilityRecursivity)
{
    return availabilityInDb(folderPath);
}

} // namespace HVC
