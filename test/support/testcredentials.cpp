// Test credentials.
#include "testcredentials.h"

#include "account.h"

#include <QNetworkReply>

namespace TestSupport {

// Supplies a fixed login to an account and signs its requests. The credentials create the access
// manager, which keeps a guarded pointer back to them and reads user and password anew for each
// request, so a changed user takes effect at once.
TestCredentials::TestCredentials(const QString &user, const QString &password)
    : _user(user)
    , _password(password)
{
}

QNetworkAccessManager *TestCredentials::createQNAM() const
{
    ++_createdManagers;
    return new TestCredentialsAccessManager(this);
}

void TestCredentials::fetchFromKeychain(const QString &)
{
    _wasFetched = true;
    // Emitted before the call returns, so a listener must be connected beforehand.
    emit fetched();
}

bool TestCredentials::stillValid(QNetworkReply *reply)
{
    return reply->error() != QNetworkReply::AuthenticationRequiredError;
}

bool TestCredentials::retryIfNeeded(HVC::AbstractNetworkJob *job)
{
    return retryIfNeededHook ? retryIfNeededHook(job) : false;
}

TestCredentialsAccessManager::TestCredentialsAccessManager(const TestCredentials *credentials)
    : _credentials(credentials)
{
}

QNetworkReply *TestCredentialsAccessManager::createRequest(
    Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    QNetworkRequest req(request);
    const bool skip = req.attribute(HVC::SkipCredentialsAttribute).toBool();
    // The guarded pointer turns null once the credentials are gone; the request then goes out
    // without the header added here.
    if (_credentials && _credentials->account() && !skip
        && _credentials->account()->isAccountOrigin(req.url())) {
        req.setRawHeader("Authorization",
            "Basic "
                + (_credentials->user() + QLatin1Char(':') + _credentials->password()).toUtf8().toBase64());
    }
    return AccessManager::createRequest(op, req, outgoingData);
}

} // namespace TestSupport
