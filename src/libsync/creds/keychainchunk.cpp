// Keychain write, read and delete jobs on QtKeychain, with blocking forms for start-up code.
#include "keychainchunk.h"

#include "abstractcredentials.h"
#include "account.h"
#include "theme.h"

#include <QCoreApplication>
#include <QLoggingCategory>

namespace HVC {

// Runs at most one QtKeychain job per operation and copies its outcome into the wrapper's own
// fields, which stay readable once that inner job is gone. Control passes from start() through
// entryKey() and setupKeychainJob() to a done slot, which takes the result, releases the inner
// job, calls markFinished() and emits finished. exec() sends the same path through runBlocking(),
// so both forms share their slots. Two flags tie them together: _finished tells whether the local
// loop must still be entered, and _inExec postpones self-deletion until endExec().
Q_LOGGING_CATEGORY(lcKeychainChunk, "brevora.sync.credentials.keychainchunk", QtInfoMsg)

namespace KeychainChunk {

    namespace {
        // Every value fits into one entry here; the numbering only bounds a runaway write.
        constexpr int maxChunks = 10;
    } // namespace

    Job::Job(QObject *parent)
        : QObject(parent)
        , _serviceName(Theme::instance()->appName())
        , _appName(QCoreApplication::applicationName())
    {
    }

    Job::~Job()
    {
        _chunkCount = 0;
        _chunkBuffer.clear();
    }

    QString Job::entryKey(int index, const QString &appName) const
    {
        // The number is appended before the key is qualified, so key "a" with index 2 becomes
        // "a.2" first and the account's URL and id are combined with that.
        auto key = _key;
        if (index > 0)
            key += QLatin1Char('.') + QString::number(index);
        // Without an account the plain key is used as it is, and appName has no effect.
        if (!_account)
            return key;
        // An empty id selects the older location; everything else about the key is built the same
        // way for both locations.
        return AbstractCredentials::keychainKey(
            _account->url().toString(), key, _keychainMigration ? QString() : _account->id(), appName);
    }

    void Job::setupKeychainJob(QKeychain::Job *job, const QString &key) const
    {
        // The done slots release the QtKeychain job themselves with deleteLater(), after they have
        // copied its error and data.
        job->setAutoDelete(false);
        job->setInsecureFallback(_insecureFallback);
        job->setKey(key);
    }

    void Job::recordError(const QKeychain::Job *job)
    {
        _error = job->error();
        _errorString = job->errorString();
    }

    void Job::recordStepFailure(const QKeychain::Job *job, const char *what)
    {
        // Past the first entry, a missing one just ends the value.
        if (job->error() == QKeychain::EntryNotFound && _chunkCount > 0)
            return;
        recordError(job);
        qCWarning(lcKeychainChunk) << what << job->key() << "chunk" << _chunkCount << job->errorString();
    }

    void Job::markFinished()
    {
        // Must be set before finished is emitted: a job that ends inside start() has emitted
        // before the local loop runs, and runBlocking() would then wait for a signal that has
        // already passed.
        _finished = true;
        // Inside exec() the deletion waits until the caller has read the results.
        if (_autoDelete && !_inExec)
            deleteLater();
    }

    bool Job::endExec()
    {
        _inExec = false;
        if (_autoDelete)
            deleteLater();
        return _error == QKeychain::NoError;
    }

    // WriteJob

    WriteJob::WriteJob(const QString &key, const QByteArray &data, QObject *parent)
        : Job(parent)
    {
        _key = key;
        _chunkBuffer = data;
    }

    WriteJob::WriteJob(Account *account, const QString &key, const QByteArray &data, QObject *parent)
        : WriteJob(key, data, parent)
    {
        _account = account;
    }

    void WriteJob::start()
    {
        _error = QKeychain::NoError;
        // A null job means that nothing has been written yet, so the slot goes straight to the
        // first entry. With empty data it finishes at once, without touching the keychain and with
        // NoError.
        slotWriteJobDone(nullptr);
    }

    bool WriteJob::exec()
    {
        const bool ok = runBlocking(this);
        if (!ok)
            qCWarning(lcKeychainChunk) << "WritePasswordJob failed with" << _errorString;
        return ok;
    }

    void WriteJob::slotWriteJobDone(QKeychain::Job *incomingJob)
    {
        if (incomingJob) {
            recordError(incomingJob);
            if (incomingJob->error() != QKeychain::NoError) {
                qCWarning(lcKeychainChunk)
                    << "Error while writing" << incomingJob->key() << "chunk" << incomingJob->errorString();
                _chunkBuffer.clear();
            }
            incomingJob->deleteLater();
        }

        if (!_chunkBuffer.isEmpty()) {
            const auto chunk = _chunkBuffer;
            // Emptying the buffer before the write starts is what ends the sequence. For the value
            // "abc", the first call takes the three bytes as index 0 and starts the job; the
            // second call, carrying that job's result, finds the buffer empty and finishes. After
            // a write, binaryData() is therefore empty.
            _chunkBuffer.clear();
            const int index = _chunkCount++;
            if (index >= maxChunks) {
                qCWarning(lcKeychainChunk) << "Maximum chunk count exceeded while writing chunk" << index
                                           << "cutting off after" << maxChunks << "chunks";
                markFinished();
                emit finished(this);
                return;
            }
            auto *job = new QKeychain::WritePasswordJob(_serviceName, this);
            setupKeychainJob(job, entryKey(index));
            job->setBinaryData(chunk);
            connect(job, &QKeychain::Job::finished, this, &WriteJob::slotWriteJobDone);
            job->start();
            return;
        }

        markFinished();
        emit finished(this);
    }

    // ReadJob

    ReadJob::ReadJob(const QString &key, QObject *parent)
        : Job(parent)
    {
        _key = key;
    }

    ReadJob::ReadJob(Account *account, const QString &key, bool keychainMigration, QObject *parent)
        : ReadJob(key, parent)
    {
        _account = account;
        _keychainMigration = keychainMigration;
    }

    void ReadJob::start()
    {
        // The count has to be 0 here, because recordStepFailure() ignores a missing entry once the
        // count is above 0.
        _chunkCount = 0;
        _chunkBuffer.clear();
        _error = QKeychain::NoError;
        auto *job = new QKeychain::ReadPasswordJob(_serviceName, this);
        setupKeychainJob(job, entryKey(0, _appName));
        connect(job, &QKeychain::Job::finished, this, &ReadJob::slotReadJobDone);
        job->start();
    }

    bool ReadJob::exec()
    {
        const bool ok = runBlocking(this);
        if (!ok) {
            _chunkCount = 0;
            _chunkBuffer.clear();
            // A missing entry gets no second warning here, since recordStepFailure() has already
            // logged it; callers tell it from a real failure by error().
            if (_error != QKeychain::EntryNotFound)
                qCWarning(lcKeychainChunk) << "ReadPasswordJob failed with" << _errorString;
        }
        return ok;
    }

    void ReadJob::slotReadJobDone(QKeychain::Job *incomingJob)
    {
        // The signal carries the base job type, which has no data accessor, hence the cast.
        auto *readJob = qobject_cast<QKeychain::ReadPasswordJob *>(incomingJob);
        const auto data = readJob ? readJob->binaryData() : QByteArray();
        // An entry that exists but is empty takes the else branch too. Its recorded error is
        // NoError, so exec() still returns true, with an empty buffer.
        if (incomingJob->error() == QKeychain::NoError && !data.isEmpty()) {
            _chunkBuffer.append(data);
            ++_chunkCount;
        } else {
            recordStepFailure(incomingJob, "Unable to read");
        }
        incomingJob->deleteLater();
        markFinished();
        emit finished(this);
    }

    // DeleteJob

    DeleteJob::DeleteJob(const QString &key, QObject *parent)
        : Job(parent)
    {
        _key = key;
    }

    DeleteJob::DeleteJob(Account *account, const QString &key, bool keychainMigration, QObject *parent)
        : DeleteJob(key, parent)
    {
        _account = account;
        _keychainMigration = keychainMigration;
    }

    void DeleteJob::start()
    {
        _chunkCount = 0;
        _error = QKeychain::NoError;
        auto *job = new QKeychain::DeletePasswordJob(_serviceName, this);
        setupKeychainJob(job, entryKey(0));
        connect(job, &QKeychain::Job::finished, this, &DeleteJob::slotDeleteJobDone);
        job->start();
    }

    bool DeleteJob::exec()
    {
        const bool ok = runBlocking(this);
        if (!ok) {
            _chunkCount = 0;
            if (_error != QKeychain::EntryNotFound)
                qCWarning(lcKeychainChunk) << "DeletePasswordJob failed with" << _errorString;
        }
        return ok;
    }

    void DeleteJob::slotDeleteJobDone(QKeychain::Job *incomingJob)
    {
        if (incomingJob->error() == QKeychain::NoError) {
            // For a delete, the count holds the number of entries removed: 1 after success, 0 when
            // the entry was missing or the keychain refused.
            ++_chunkCount;
        } else {
            recordStepFailure(incomingJob, "Unable to delete");
        }
        incomingJob->deleteLater();
        markFinished();
        emit finished(this);
    }

} // namespace KeychainChunk
} // namespace HVC
