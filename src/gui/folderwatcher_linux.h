// The platform part of the folder watcher: inotify, one watch per directory of the sync folder.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

class QSocketNotifier;

namespace HVC {

class FolderWatcher;

// Owned by its FolderWatcher. Reads the inotify descriptor through a socket notifier on the
// thread that created it; every read of the descriptor becomes one batch for the watcher's
// changeDetected. Directories created or moved in get watches of their own as they appear.
// Invariant: _watches and _watchedPaths map the same watches both ways.
class FolderWatcherPrivate
{
public:
    // path: the folder's local path, watched whole (":" and every other byte included).
    FolderWatcherPrivate(FolderWatcher *parent, const QString &path);
    ~FolderWatcherPrivate();
    FolderWatcherPrivate(const FolderWatcherPrivate &) = delete;
    FolderWatcherPrivate &operator=(const FolderWatcherPrivate &) = delete;

    [[nodiscard]] int watchCount() const { return static_cast<int>(_watches.size()); }

    // Handles a buffer of inotify events as one batch, as if read from the descriptor.
    void handleEvents(QByteArrayView events);

    // At most this many watches per watcher from now on, as if the system had no more; -1 lifts it.
    static void setWatchLimitForTesting(int limit);

private:
    void startWatching();
    void readEvents();
    // Watches dir and every directory below it; appends the non-hidden entries below dir to
    // subPaths when given.
    void addWatchesBelow(const QByteArray &dir, QStringList *subPaths);
    bool addWatch(const QByteArray &dir);
    void removeWatchesBelow(const QByteArray &dir);
    void forgetWatch(int wd);

    FolderWatcher *_parent;
    QString _folder;
    QByteArray _root;
    int _fd = -1;
    int _rootWatch = -1;
    bool _outOfWatches = false;
    std::unique_ptr<QSocketNotifier> _notifier;
    QHash<int, QByteArray> _watches;
    QHash<QByteArray, int> _watchedPaths;
};

} // namespace HVC
