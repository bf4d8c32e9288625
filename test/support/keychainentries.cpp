// Keychain entries for tests.
#include "keychainentries.h"

#include "theme.h"

#include <QEventLoop>

#include <qt6keychain/keychain.h>

namespace TestSupport {

namespace {
    // Starts the job and waits for it; the caller reads the result before the job goes.
    void run(QKeychain::Job *job, const QString &key)
    {
        job->setAutoDelete(false);
        job->setInsecureFallback(false);
        job->setKey(key);
        QEventLoop loop;
        QObject::connect(job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
        job->start();
        loop.exec();
    }
} // namespace

bool writeKeychainEntry(const QString &key, const QByteArray &data)
{
    QKeychain::WritePasswordJob job(HVC::Theme::instance()->appName());
    job.setBinaryData(data);
    run(&job, key);
    return job.error() == QKeychain::NoError;
}

std::optional<QByteArray> readKeychainEntry(const QString &key)
{
    QKeychain::ReadPasswordJob job(HVC::Theme::instance()->appName());
    run(&job, key);
    if (job.error() != QKeychain::NoError)
        return std::nullopt;
    return job.binaryData();
}

void deleteKeychainEntry(const QString &key)
{
    QKeychain::DeletePasswordJob job(HVC::Theme::instance()->appName());
    run(&job, key);
}

} // namespace TestSupport
