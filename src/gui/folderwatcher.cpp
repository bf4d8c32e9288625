// The folder watcher: batches of changed paths, office lock files and the permissions test.
#include "folderwatcher.h"

#include "accountstate.h"
#include "capabilities.h"
#include "filesystem.h"
#include "folder.h"
#include "folderwatcher_linux.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HVC {

Q_LOGGING_CATEGORY(lcFolderWatcher, "brevora.gui.folderwatcher", QtInfoMsg)

namespace {
    // A batch equal to the last one and younger than this is the same notification again.
    constexpr qint64 duplicateBatchWindowMs = 1000;
    constexpr int lockChangeDebounceMs = 500;

    qint64 monotonicMs()
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
}

FolderWatcher::FolderWatcher(Folder *folder)
    : QObject(folder)
    , _folder(folder)
    , _clock(monotonicMs)
{
    _lockChangeDebouncingTimer.setInterval(lockChangeDebounceMs);
    _lockChangeDebouncingTimer.setSingleShot(true);
    connect(&_lockChangeDebouncingTimer, &QTimer::timeout, this,
        &FolderWatcher::lockChangeDebouncingTimerTimedOut);

    if (_folder && _folder->accountState() && _folder->accountState()->account()) {
        connect(_folder->accountState()->account().data(), &Account::capabilitiesChanged, this,
            &FolderWatcher::folderAccountCapabilitiesChanged);
        folderAccountCapabilitiesChanged();
    }
}

FolderWatcher::~FolderWatcher() = default;

void FolderWatcher::init(const QString &path)
{
    _d.reset();
    _d = std::make_unique<FolderWatcherPrivate>(this, path);
    _lastBatchTime = _clock();
    _batchClockStarted = true;
}

void FolderWatcher::setClock(Clock clock)
{
    _clock = std::move(clock);
}

int FolderWatcher::testLinuxWatchCount() const
{
    return _d ? _d->watchCount() : -1;
}

void FolderWatcher::startNotificatonTest(const QString &path)
{
    Q_UNUSED(path)
}

void FolderWatcher::performSetPermissionsTest(const QString &path)
{
    _canSetPermissions = true;
    // The bits are changed and read through the test file's own descriptor, on a file without a
    // name where the file system makes one: another program can put no link in its place, nor
    // another file under its name for the test to remove. Elsewhere the file is made anew beneath
    // the folder's handle at path; a file of that name already there belongs to the user and is
    // never changed or removed.
    const QFileInfo info(path);
    const QString root = info.path();
    const QByteArray name = QFile::encodeName(info.fileName());
    QString error;
    int fd = FileSystem::openUnnamedFileBelow(root, {}, 0644, &error);
    const bool named = fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL);
    if (named)
        fd = FileSystem::openBelow(root, name, O_WRONLY | O_CREAT | O_EXCL, 0644, &error);
    if (fd < 0) {
        if (named && (errno == EEXIST || errno == ELOOP))
            qCInfo(lcFolderWatcher) << "Permissions test skipped, a file is already at" << path;
        else
            qCWarning(lcFolderWatcher) << "Failed to create test file: " << path << error;
        return;
    }
    struct stat made = {};
    const bool known = ::fstat(fd, &made) == 0;
    // The owner's write bit is what the file system keeps; access checks say yes to root anyway.
    const auto ownerWritable = [fd] {
        struct stat now = {};
        return ::fstat(fd, &now) == 0 && (now.st_mode & S_IWUSR) != 0;
    };
    if (known && ::write(fd, "test", 4) == 4) {
        const mode_t mode = made.st_mode & 07777;
        (void)::fchmod(fd, mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH));
        if (ownerWritable()) {
            qCWarning(lcFolderWatcher) << "Cannot make file read-only: " << path;
            _canSetPermissions = false;
        }
        (void)::fchmod(fd, mode | S_IWUSR);
        if (!ownerWritable()) {
            qCWarning(lcFolderWatcher) << "Cannot make file readable: " << path;
            _canSetPermissions = false;
        }
        qCInfo(lcFolderWatcher) << "Permissions in file system for" << path
                                << (_canSetPermissions ? "works as expected" : "are not reliable");
    }
    ::close(fd);
    // A named file goes only while its name still holds it.
    struct stat there = {};
    if (named && known && FileSystem::statBelow(root, name, &there) && there.st_dev == made.st_dev
        && there.st_ino == made.st_ino)
        (void)FileSystem::removeFileBelow(root, name);
}

void FolderWatcher::appendSubPaths(const QString &dir, QStringList &subPaths)
{
    const QStringList names =
        QDir(dir).entryList(QDir::Files | QDir::Dirs | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &name : names) {
        const QString path = dir + QLatin1Char('/') + name;
        subPaths.append(path);
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink())
            appendSubPaths(path, subPaths);
    }
}

void FolderWatcher::changeDetected(const QString &path)
{
    QStringList paths{path};
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        appendSubPaths(QDir::cleanPath(path), paths);
    changeDetected(paths);
}

void FolderWatcher::changeDetected(const QStringList &paths)
{
    // Lock files are read from disk as they are now, so a repeated batch costs nothing here;
    // skipping it would lose the removal of a lock file made within the window, and with it the
    // release of the document's lock on the server.
    for (const QString &path : paths)
        noteLockFile(path);
    if (!_lockedFiles.isEmpty() || !_unlockedFiles.isEmpty())
        _lockChangeDebouncingTimer.start();

    // A repeated batch is a second save just after the first: it starts no run of its own, but
    // a run that began in between read the first, so the path is recorded again all the same.
    QStringList reported;
    QSet<QString> seen;
    reported.reserve(paths.size());
    seen.reserve(paths.size());
    for (const QString &path : paths) {
        if (seen.contains(path) || pathIsIgnored(path))
            continue;
        seen.insert(path);
        reported.append(path);
        emit pathTouched(path);
    }

    const QSet<QString> pathSet(paths.cbegin(), paths.cend());
    const qint64 now = _clock();
    if (_batchClockStarted && pathSet == _lastPaths && now - _lastBatchTime < duplicateBatchWindowMs)
        return;
    _lastPaths = pathSet;
    _lastBatchTime = now;
    _batchClockStarted = true;

    for (const QString &path : std::as_const(reported)) {
        qCInfo(lcFolderWatcher) << "change on path" << path;
        emit pathChanged(path);
    }
}

void FolderWatcher::noteLockFile(const QString &path)
{
    // Both lock-file prefixes (".~lock." and "~$") hold a "~": most paths stop here.
    if (!path.contains(QLatin1Char('~')))
        return;
    const QString prefix = FileSystem::filePathLockFilePatternMatch(path);
    if (prefix.isEmpty())
        return;
    const auto info = FileSystem::lockFileTargetFilePath(path, prefix);
    if (info.path.isEmpty())
        return;
    if (_shouldWatchForFileUnlocking && info.type == FileSystem::FileLockingInfo::Unlocked) {
        _lockedFiles.remove(info.path);
        _unlockedFiles.insert(info.path);
    }
    if (info.type == FileSystem::FileLockingInfo::Locked) {
        _unlockedFiles.remove(info.path);
        _lockedFiles.insert(info.path);
    }
}

void FolderWatcher::lockChangeDebouncingTimerTimedOut()
{
    if (!_unlockedFiles.isEmpty()) {
        const QSet<QString> unlocked = std::exchange(_unlockedFiles, {});
        emit filesLockReleased(unlocked);
    }
    if (!_lockedFiles.isEmpty()) {
        const QSet<QString> locked = std::exchange(_lockedFiles, {});
        emit filesLockImposed(locked);
        emit lockedFilesFound(locked);
    }
}

void FolderWatcher::folderAccountCapabilitiesChanged()
{
    if (!_folder || !_folder->accountState() || !_folder->accountState()->account())
        return;
    _shouldWatchForFileUnlocking = _folder->accountState()->account()->capabilities().filesLockAvailable();
}

void FolderWatcher::slotLockFileDetectedExternally(const QString &path)
{
    qCInfo(lcFolderWatcher) << "Lock file detected externally, probably a newly-uploaded office file: "
                            << path;
    changeDetected(path);
}

void FolderWatcher::markUnreliable(const QString &message)
{
    _isReliable = false;
    emit becameUnreliable(message);
}

} // namespace HVC
