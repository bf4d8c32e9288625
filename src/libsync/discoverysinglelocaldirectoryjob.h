// The local side of one directory for discovery, read on a pool thread.
#pragma once

#include "account.h"
#include "localinfo.h"
#include "syncfileitemfwd.h"
#include "tolvarysynclib.h"

#include <QList>
#include <QObject>
#include <QRunnable>
#include <QSharedPointer>
#include <QString>

namespace HVC {

class Vfs;

// Reads one local directory. Built on the main thread without a parent and handed to the global
// thread pool, which runs it once and deletes it; it reports exactly one of finished,
// finishedFatalError and finishedNonFatalError. Its signals reach their receivers queued, their
// arguments copied, so delivery never needs the job alive. Shares nothing mutable while it runs.
class TOLVARYSYNC_EXPORT DiscoverySingleLocalDirectoryJob : public QObject, public QRunnable
{
    Q_OBJECT
public:
    // localPath: the directory's full path (a trailing "/" is ignored); vfs may be null and is
    // called from the pool thread. The job shares it: the run that started the job may end (and
    // drop its own options) while the listing still runs.
    explicit DiscoverySingleLocalDirectoryJob(const AccountPtr &account, const QString &localPath,
        const QSharedPointer<Vfs> &vfs, bool reportOthersWritable, QObject *parent = nullptr);

    // The directory relative to the sync root, for the items of undecodable names; set before
    // the job is handed to the pool.
    void setRelativePath(const QString &path) { _relativePath = path; }
    // The sync folder's root: the directory is then opened beneath its handle, and one reached
    // through a link on the way is not listed.
    void setSyncRoot(const QString &root) { _syncRoot = root; }

    void run() override;

signals:
    // In the order the directory returned them; nothing is sorted.
    void finished(const QList<HVC::LocalInfo> &result);
    // The run cannot go on.
    void finishedFatalError(const QString &errorString);
    // Only this directory is affected.
    void finishedNonFatalError(const QString &errorString);
    // An ignored item for an entry whose name is not valid UTF-8.
    void itemDiscovered(const HVC::SyncFileItemPtr &item);
    void childIgnored(bool b);

private:
    QString _directoryPath;
    QString _relativePath;
    QString _syncRoot;
    AccountPtr _account;
    QSharedPointer<Vfs> _vfs;
    bool _reportOthersWritable;
};

} // namespace HVC
