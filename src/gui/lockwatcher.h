// Polls files that another program held locked during a run and reports each once it is free.
#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

namespace HVC {

Q_DECLARE_LOGGING_CATEGORY(lcLockWatcher)

// One per process, owned by the folder registry. Main thread only. A path leaves the watched set
// only by being reported; the poll timer runs for the watcher's whole life.
class LockWatcher : public QObject
{
    Q_OBJECT
public:
    explicit LockWatcher(QObject *parent = nullptr);

    // An absolute local path; a path already watched stays once.
    void addFile(const QString &path);
    // Restarts the poll timer: the next poll comes one interval after the call.
    void setCheckInterval(int milliseconds);
    [[nodiscard]] bool contains(const QString &path) const { return _watchedPaths.contains(path); }

signals:
    void fileUnlocked(const QString &path);

private slots:
    void checkFiles();

private:
    QSet<QString> _watchedPaths;
    QTimer _timer;
};

} // namespace HVC
