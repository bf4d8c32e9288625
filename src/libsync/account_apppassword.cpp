// The account's app password in the keychain.
#include "account.h"

#include "abstractcredentials.h"
#include "theme.h"

#include <QLoggingCategory>

#include <qt6keychain/keychain.h>

namespace HVC {

// Keeps one secret per account in the system keychain, using asynchronous QtKeychain jobs to
// write, read and delete it. The three operations build the entry name with the same helper, so
// they meet at the same entry only while user, URL and account id stay unchanged. They return
// before the job has run, and the outcome arrives in a finished handler bound to the account's
// lifetime. Writing and deleting share a flag that blocks further writes once a write has
// finished, until a delete finishes.
Q_DECLARE_LOGGING_CATEGORY(lcAccount)

QString Account::appPasswordKeychainKey() const
{
    // The user comes from the credentials when there are any, else from _davUser. The suffix turns
    // "anna" into "anna_app-password", which keeps this entry apart from one keyed by the plain
    // user name.
    const QString user = _credentials ? _credentials->user() : _davUser;
    return AbstractCredentials::keychainKey(url().toString(), user + QStringLiteral("_app-password"), id());
}

void Account::writeAppPasswordOnce(const QString &appPassword)
{
    if (_wroteAppPassword || id().isEmpty() || appPassword.isEmpty())
        return;
    const QString key = appPasswordKeychainKey();
    if (key.isEmpty())
        return;

    auto *job = new QKeychain::WritePasswordJob(Theme::instance()->appName());
    // Without the fallback the job ends in an error where no keychain is available, instead of
    // storing the password in plain text.
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setBinaryData(appPassword.toUtf8());
    connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job *incoming) {
        if (incoming->error() == QKeychain::NoError)
            qCInfo(lcAccount) << "appPassword stored in keychain";
        else
            qCWarning(lcAccount) << "Unable to store appPassword in keychain" << incoming->errorString();
        // A failed write is not retried.
        _wroteAppPassword = true;
    });
    job->start();
}

void Account::retrieveAppPassword()
{
    auto *job = new QKeychain::ReadPasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(appPasswordKeychainKey());
    connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job *incoming) {
        const auto *readJob = static_cast<QKeychain::ReadPasswordJob *>(incoming);
        const QByteArray data = readJob->binaryData();
        if (incoming->error() == QKeychain::NoError && !data.isEmpty())
            qCDebug(lcAccount) << "Found appPassword";
        // Emitted after errors too, so a listener gets an answer either way; empty data arrives as
        // an empty string.
        emit appPasswordRetrieved(QString::fromUtf8(data));
    });
    job->start();
}

void Account::deleteAppPassword()
{
    const QString key = appPasswordKeychainKey();
    if (key.isEmpty()) {
        qCDebug(lcAccount) << "appPassword is empty";
        return;
    }

    auto *job = new QKeychain::DeletePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(key);
    connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job *incoming) {
        switch (incoming->error()) {
        case QKeychain::NoError:
            qCInfo(lcAccount) << "appPassword deleted from keychain";
            break;
        case QKeychain::EntryNotFound:
            qCInfo(lcAccount) << "no appPassword entry found";
            break;
        default:
            qCWarning(lcAccount) << "Unable to delete appPassword from keychain" << incoming->errorString();
            break;
        }
        // Reset whatever the result was, which lets writeAppPasswordOnce store a password again.
        _wroteAppPassword = false;
    });
    job->start();
}

} // namespace HVC
