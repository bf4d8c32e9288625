// Watches one sync folder on disk: reports changed paths, office lock files that appear and
// disappear beside documents, and whether the file system keeps the read-only permission.
#pragma once

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcFolderWatcher)

class Folder;
class FolderWatcherPrivate;

// A child of its folder (which may be null in tests). Reports nothing before init(). Main thread
// only: the platform part delivers its batches on the event loop of the thread that created it.
// Invariant: each batch of paths is reported at most once within the duplicate-batch window.
class FolderWatcher : public QObject
{
    Q_OBJECT
public:
    // Milliseconds on a monotonic clock; tests drive the duplicate-batch window with their own.
    using Clock = std::function<qint64()>;

    explicit FolderWatcher(Folder *folder = nullptr);
    ~FolderWatcher() override;

    // Starts watching path (the folder's local path, ending in "/"), replacing an earlier watch.
    void init(const QString &path);

    // False once the watcher knows it misses changes (out of watches, no inotify instance).
    [[nodiscard]] bool isReliable() const { return _isReliable; }
    // The result of the last permissions test.
    [[nodiscard]] bool canSetPermissions() const { return _canSetPermissions; }
    // Only an empty path: exclusion rules are the folder's business.
    [[nodiscard]] bool pathIsIgnored(const QString &path) const { return path.isEmpty(); }

    // The platform keeps no notification test file here: it writes nothing.
    void startNotificatonTest(const QString &path);
    // Whether the file system keeps a file's read-only permission, tried on the test file at
    // path; a file already there is the user's and stays untouched (the test is skipped).
    void performSetPermissionsTest(const QString &path);
    // The number of directories watched; -1 before init.
    [[nodiscard]] int testLinuxWatchCount() const;

    void setShouldWatchForFileUnlocking(bool shouldWatch) { _shouldWatchForFileUnlocking = shouldWatch; }
    [[nodiscard]] int lockChangeDebouncingTimout() const { return _lockChangeDebouncingTimer.interval(); }

    void setClock(Clock clock);

    // Appends every entry below dir (hidden ones left out), depth first, links not followed.
    static void appendSubPaths(const QString &dir, QStringList &subPaths);

signals:
    // Every changed path that is not ignored, repeated batches too: what the next run reads.
    void pathTouched(const QString &path);
    // A changed path that asks for a run; a batch repeated within a second asks nothing.
    void pathChanged(const QString &path);
    void filesLockReleased(const QSet<QString> &files);
    void filesLockImposed(const QSet<QString> &files);
    void lockedFilesFound(const QSet<QString> &files);
    // Changes were dropped (the event queue overflowed): the next run must read the whole tree.
    void lostChanges();
    void becameUnreliable(const QString &message);

public slots:
    // One changed path; a directory brings every entry below it.
    void changeDetected(const QString &path);
    // One batch of changed paths, as the platform delivered it.
    void changeDetected(const QStringList &paths);
    void folderAccountCapabilitiesChanged();
    void slotLockFileDetectedExternally(const QString &path);

private slots:
    void lockChangeDebouncingTimerTimedOut();

private:
    friend class FolderWatcherPrivate;
    void markUnreliable(const QString &message);
    void noteLockFile(const QString &path);

    Folder *_folder;
    std::unique_ptr<FolderWatcherPrivate> _d;
    Clock _clock;
    qint64 _lastBatchTime = 0;
    bool _batchClockStarted = false;
    QSet<QString> _lastPaths;
    bool _isReliable = true;
    bool _canSetPermissions = true;
    bool _shouldWatchForFileUnlocking = false;
    QSet<QString> _unlockedFiles;
    QSet<QString> _lockedFiles;
    QTimer _lockChangeDebouncingTimer;
};

} // namespace HVC
