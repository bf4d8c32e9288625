// inotify behind the folder watcher.
#include "folderwatcher_linux.h"

#include "folderwatcher.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace HVC {

namespace {
    // Content, names and metadata of entries; the directory itself going away or moving.
    constexpr uint32_t watchMask = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_MOVE | IN_CREATE | IN_DELETE
        | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
    // Large enough for a few hundred events per read; the loop reads until the queue is empty.
    constexpr size_t readBufferSize = 64 * 1024;

    // Shared by all watchers in the process but compared with each one's own number of watches;
    // any negative value means no limit.
    int watchLimitForTesting = -1;

    bool isHiddenName(const char *name)
    {
        return name[0] == '.';
    }

    // Works on raw bytes, so a name that doesn't decode cleanly still reaches the kernel
    // unchanged. A dir of "/" gives "/a", not "//a".
    QByteArray joined(const QByteArray &dir, const char *name)
    {
        QByteArray path;
        const auto nameLength = qsizetype(std::strlen(name));
        path.reserve(dir.size() + 1 + nameLength);
        path.append(dir);
        if (!dir.endsWith('/'))
            path.append('/');
        path.append(name, nameLength);
        return path;
    }

    // The entry's type without following a link; DT_UNKNOWN on file systems that give none.
    bool isRealDirectory(const struct dirent *entry, const QByteArray &path)
    {
        // Saves an lstat per entry where the file system fills in d_type; a link has a type of its
        // own and so counts as no directory.
        if (entry->d_type != DT_UNKNOWN)
            return entry->d_type == DT_DIR;
        struct stat st
        {
        };
        return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
    }
}

FolderWatcherPrivate::FolderWatcherPrivate(FolderWatcher *parent, const QString &path)
    : _parent(parent)
    , _folder(path)
{
    // Event names arrive as bytes, so paths are kept encoded. Trailing slashes go because paths
    // are compared as exact hash keys: "/home/a//" becomes "/home/a", while "/" stays.
    _root = QFile::encodeName(path);
    while (_root.size() > 1 && _root.endsWith('/'))
        _root.chop(1);
    // May call markUnreliable on the parent before this constructor has returned.
    startWatching();
}

FolderWatcherPrivate::~FolderWatcherPrivate()
{
    // The notifier goes first so that it never observes a closed descriptor. Closing the
    // descriptor releases all its watches.
    _notifier.reset();
    if (_fd >= 0)
        ::close(_fd);
}

void FolderWatcherPrivate::setWatchLimitForTesting(int limit)
{
    watchLimitForTesting = limit;
}

void FolderWatcherPrivate::startWatching()
{
    qCDebug(lcFolderWatcher) << "FolderWatcherPrivate::startWatching()" << _folder;
    // IN_NONBLOCK is what lets the loop in readEvents end: once the queue is empty, read fails
    // instead of waiting.
    _fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (_fd < 0) {
        // Saved at once, since the logging calls may change errno.
        const int error = errno;
        qCWarning(lcFolderWatcher) << "Could not create an inotify instance for" << _folder << ":"
                                   << std::strerror(error);
        _parent->markUnreliable(QCoreApplication::translate("FolderWatcher",
            "The system refused to watch another folder for changes (fs.inotify.max_user_instances "
            "may be too low)."));
        return;
    }
    _notifier = std::make_unique<QSocketNotifier>(_fd, QSocketNotifier::Read);
    QObject::connect(_notifier.get(), &QSocketNotifier::activated, _notifier.get(), [this] { readEvents(); });
    addWatchesBelow(_root, nullptr);
    // Stays -1 if the root could not be watched; no real watch descriptor has that value.
    _rootWatch = _watchedPaths.value(_root, -1);
}

bool FolderWatcherPrivate::addWatch(const QByteArray &dir)
{
    if (_outOfWatches)
        return false;
    int wd = -1;
    // Preset so that reaching the testing limit takes the same path as a refusal by the kernel.
    int error = ENOSPC;
    if (watchLimitForTesting < 0 || _watches.size() < watchLimitForTesting) {
        wd = inotify_add_watch(_fd, dir.constData(), watchMask);
        error = errno;
    }
    if (wd < 0) {
        if (error == ENOSPC) {
            // Never reset, so the parent is told once and later calls return at the top without
            // asking the kernel.
            _outOfWatches = true;
            qCWarning(lcFolderWatcher) << "Out of inotify watches at" << QFile::decodeName(dir);
            _parent->markUnreliable(QCoreApplication::translate("FolderWatcher",
                "Not every folder can be watched for changes: the system's limit of inotify watches "
                "(fs.inotify.max_user_watches) is reached. Changes are found by a full scan instead."));
        } else {
            // Gone again, or not ours to read: its changes reach the next full scan.
            qCDebug(lcFolderWatcher) << "Could not watch" << QFile::decodeName(dir) << std::strerror(error);
        }
        return false;
    }
    // The same directory reached twice (a rescan) keeps its one watch.
    const QByteArray previous = _watches.value(wd);
    // inotify returns the existing descriptor for a directory it already watches. If 5 stood for
    // "/s/a" and the directory is now found at "/s/b", the old key must go or both paths would map
    // to 5.
    if (!previous.isNull() && previous != dir)
        _watchedPaths.remove(previous);
    _watches.insert(wd, dir);
    _watchedPaths.insert(dir, wd);
    return true;
}

void FolderWatcherPrivate::addWatchesBelow(const QByteArray &dir, QStringList *subPaths)
{
    // Watch before listing: an entry made meanwhile is then either listed or reported.
    if (!addWatch(dir))
        return;
    DIR *handle = ::opendir(dir.constData());
    if (!handle)
        return;
    while (const struct dirent *entry = ::readdir(handle)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        const QByteArray path = joined(dir, name);
        const bool hidden = isHiddenName(name);
        if (subPaths && !hidden)
            subPaths->append(QFile::decodeName(path));
        // A hidden directory is still watched, but passing null keeps everything below it out of
        // subPaths.
        if (isRealDirectory(entry, path))
            addWatchesBelow(path, hidden ? nullptr : subPaths);
    }
    ::closedir(handle);
}

void FolderWatcherPrivate::removeWatchesBelow(const QByteArray &dir)
{
    // With the slash, removing "/s/a" leaves "/s/ab" alone.
    const QByteArray prefix = dir + '/';
    // Collected first, because forgetWatch erases from the hash being iterated.
    QList<int> gone;
    for (auto it = _watchedPaths.cbegin(); it != _watchedPaths.cend(); ++it) {
        if (it.key() == dir || it.key().startsWith(prefix))
            gone.append(it.value());
    }
    for (const int wd : gone) {
        inotify_rm_watch(_fd, wd);
        forgetWatch(wd);
    }
}

void FolderWatcherPrivate::forgetWatch(int wd)
{
    const auto it = _watches.find(wd);
    if (it == _watches.end())
        return;
    const auto path = _watchedPaths.find(it.value());
    // The path may already belong to a newer watch, for example when a directory was deleted and
    // made again before the old watch's IN_IGNORED was handled. Only the entry that still points
    // to wd is erased.
    if (path != _watchedPaths.end() && path.value() == wd)
        _watchedPaths.erase(path);
    _watches.erase(it);
}

void FolderWatcherPrivate::readEvents()
{
    QByteArray events;
    char buffer[readBufferSize];
    for (;;) {
        // The kernel hands out whole events only, so the chunks can be appended and parsed as one
        // run.
        const ssize_t got = ::read(_fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        events.append(buffer, qsizetype(got));
    }
    if (!events.isEmpty())
        handleEvents(events);
}

void FolderWatcherPrivate::handleEvents(QByteArrayView events)
{
    QStringList paths;
    bool overflow = false;
    qsizetype offset = 0;
    while (offset + qsizetype(sizeof(inotify_event)) <= events.size()) {
        inotify_event event{};
        // Copied out because an event in the byte array need not be aligned for the struct.
        std::memcpy(&event, events.data() + offset, sizeof event);
        const char *name = events.data() + offset + sizeof(inotify_event);
        // len counts the name with its zero padding: a 16-byte header with len 16 puts the next
        // event 32 bytes on. If that passes the end, the event is cut short and its name is not
        // read.
        offset += qsizetype(sizeof(inotify_event)) + event.len;
        if (offset > events.size())
            break;

        // Must come before the lookup, as an overflow event belongs to no watch.
        if (event.mask & IN_Q_OVERFLOW) {
            overflow = true;
            continue;
        }
        // The kernel has already dropped this watch. After removeWatchesBelow the entry is gone
        // and forgetWatch does nothing.
        if (event.mask & IN_IGNORED) {
            forgetWatch(event.wd);
            continue;
        }
        // Events queued before a watch was removed can still arrive and are skipped here.
        const auto dir = _watches.constFind(event.wd);
        if (dir == _watches.cend())
            continue;
        if (event.len == 0 || name[0] == 0) {
            // The directory itself: its parent's watch reports it, except for the root.
            if (event.wd == _rootWatch)
                paths.append(_folder);
            continue;
        }
        const QByteArray path = joined(dir.value(), name);
        paths.append(QFile::decodeName(path));
        if (event.mask & IN_ISDIR) {
            // Entries made before the new watch existed cause no event, so they are listed into
            // paths. A rename inside the folder comes as IN_MOVED_FROM, which drops the watches
            // under the old path, then IN_MOVED_TO, which adds them under the new one.
            if (event.mask & (IN_CREATE | IN_MOVED_TO))
                addWatchesBelow(path, isHiddenName(name) ? nullptr : &paths);
            else if (event.mask & IN_MOVED_FROM)
                removeWatchesBelow(path);
        }
    }

    if (overflow) {
        qCWarning(lcFolderWatcher) << "The inotify queue overflowed for" << _folder << ", changes were lost";
        // Directories made meanwhile may lack a watch; reporting the root hands the rest to a full scan.
        addWatchesBelow(_root, nullptr);
        emit _parent->lostChanges();
        // Replaces the paths gathered so far, since the root covers them.
        paths = QStringList{_folder};
    }
    _parent->changeDetected(paths);
}

} // namespace HVC
