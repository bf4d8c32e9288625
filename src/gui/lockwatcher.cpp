// The lock watcher: one poll of every watched file per interval.
#include "lockwatcher.h"

#include "filesystembase.h"

namespace HVC {

Q_LOGGING_CATEGORY(lcLockWatcher, "brevora.gui.lockwatcher", QtInfoMsg)

namespace {
    constexpr int defaultCheckIntervalMs = 20 * 1000;
}

LockWatcher::LockWatcher(QObject *parent)
    : QObject(parent)
{
    connect(&_timer, &QTimer::timeout, this, &LockWatcher::checkFiles);
    _timer.start(defaultCheckIntervalMs);
}

void LockWatcher::addFile(const QString &path)
{
    qCInfo(lcLockWatcher) << "Watching for lock of" << path << "being released";
    _watchedPaths.insert(path);
}

void LockWatcher::setCheckInterval(int milliseconds)
{
    _timer.start(milliseconds);
}

void LockWatcher::checkFiles()
{
    // A receiver may add files while we report: walk a copy.
    const QSet<QString> watched = _watchedPaths;
    QList<QString> released;
    for (const QString &path : watched) {
        if (!FileSystem::isFileLocked(path, FileSystem::LockMode::SharedRead)) {
            qCInfo(lcLockWatcher) << "Lock of" << path << "was released";
            emit fileUnlocked(path);
            released.append(path);
        }
    }
    for (const QString &path : std::as_const(released))
        _watchedPaths.remove(path);
}

} // namespace HVC
