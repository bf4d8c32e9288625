// Keychain jobs that write, read and delete one value in the system keychain, each either as an
// asynchronous job (start(), one finished signal) or blocking in a local event loop (exec()).
#pragma once

#include "tolvarysynclib.h"

#include <QByteArray>
#include <QEventLoop>
#include <QObject>
#include <QString>

#include <qt6keychain/keychain.h>

namespace HVC {

class Account;

namespace KeychainChunk {

    // A value may span numbered entries (the key, then key + ".1" ... up to 10); this platform stores
    // the whole value in the first one. The service is Theme::appName(); the insecure plain-text
    // fallback of QtKeychain stays off. Main thread only.
    //
    // Bound to an account (not owned; read when the job starts), a key is qualified with
    // AbstractCredentials::keychainKey: the account's URL and id, or no id for the older location
    // that the keychain-migration flag of a read or delete job asks for.
    //
    // Start a job once. It emits its finished signal exactly once and, with auto-delete on (the
    // default), deletes itself later. exec() blocks in a nested event loop (other events are
    // processed meanwhile); after it returns the results stay readable until control returns to
    // the caller's event loop.
    class TOLVARYSYNC_EXPORT Job : public QObject
    {
        Q_OBJECT

    public:
        explicit Job(QObject *parent = nullptr);
        ~Job() override;

        QKeychain::Error error() const { return _error; }
        QString errorString() const { return _errorString; }

        QByteArray binaryData() const { return _chunkBuffer; }
        QString textData() const { return QString::fromUtf8(_chunkBuffer); }

        bool insecureFallback() const { return _insecureFallback; }

        bool autoDelete() const { return _autoDelete; }
        void setAutoDelete(bool autoDelete) { _autoDelete = autoDelete; }

        void setAppName(const QString &appName) { _appName = appName; }

    protected:
        // The key handed to QtKeychain for the entry of that index (0 is the key itself).
        QString entryKey(int index, const QString &appName = QString()) const;
        // Starts the job and, unless it finished inside start() already (an empty write), waits for
        // its finished signal in a local event loop. False when the job failed.
        template <typename JobType>
        bool runBlocking(JobType *job)
        {
            QEventLoop loop;
            connect(job, &JobType::finished, &loop, &QEventLoop::quit);
            _inExec = true;
            job->start();
            if (!_finished)
                loop.exec();
            return endExec();
        }
        // Ends a blocking run: schedules the deferred self-deletion.
        bool endExec();
        // Records and logs a failed read or delete step.
        void recordStepFailure(const QKeychain::Job *job, const char *what);
        void setupKeychainJob(QKeychain::Job *job, const QString &key) const;
        void recordError(const QKeychain::Job *job);
        // Marks the job done and schedules the self-deletion when asked for.
        void markFinished();

        QString _serviceName;
        // Not owned; null for a plain key.
        Account *_account = nullptr;
        QString _key;
        QString _appName;
        bool _insecureFallback = false;
        bool _autoDelete = true;
        bool _keychainMigration = false;
        bool _finished = false;
        bool _inExec = false;
        QKeychain::Error _error = QKeychain::NoError;
        QString _errorString;
        int _chunkCount = 0;
        QByteArray _chunkBuffer;
    };

    class TOLVARYSYNC_EXPORT WriteJob : public Job
    {
        Q_OBJECT

    public:
        WriteJob(const QString &key, const QByteArray &data, QObject *parent = nullptr);
        // Always at the account's current location (with its id).
        WriteJob(Account *account, const QString &key, const QByteArray &data, QObject *parent = nullptr);

        void start();
        // True when the keychain accepted the value.
        bool exec();

    signals:
        void finished(HVC::KeychainChunk::WriteJob *incomingJob);

    private slots:
        void slotWriteJobDone(QKeychain::Job *incomingJob);
    };

    class TOLVARYSYNC_EXPORT ReadJob : public Job
    {
        Q_OBJECT

    public:
        explicit ReadJob(const QString &key, QObject *parent = nullptr);
        // keychainMigration: read the older location, the key without the account id.
        ReadJob(Account *account, const QString &key, bool keychainMigration, QObject *parent = nullptr);

        void start();
        // True when the entry was found and read; the value is then in binaryData() / textData().
        bool exec();

    signals:
        void finished(HVC::KeychainChunk::ReadJob *incomingJob);

    private slots:
        void slotReadJobDone(QKeychain::Job *incomingJob);
    };

    class TOLVARYSYNC_EXPORT DeleteJob : public Job
    {
        Q_OBJECT

    public:
        explicit DeleteJob(const QString &key, QObject *parent = nullptr);
        // keychainMigration: delete at the older location, the key without the account id.
        DeleteJob(Account *account, const QString &key, bool keychainMigration, QObject *parent = nullptr);

        void start();
        // True when the entry was deleted; a missing entry gives false.
        bool exec();

    signals:
        void finished(HVC::KeychainChunk::DeleteJob *incomingJob);

    private slots:
        void slotDeleteJobDone(QKeychain::Job *incomingJob);
    };

} // namespace KeychainChunk
} // namespace HVC
