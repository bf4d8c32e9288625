// Dummy credentials.
#include "dummycredentials.h"

#include "accessmanager.h"

namespace HVC {

QString DummyCredentials::authType() const
{
    return QStringLiteral("dummy");
}

QString DummyCredentials::user() const
{
    return _user;
}

QString DummyCredentials::password() const
{
    // Nothing asks; the stored text is the honest answer if something does.
    return _password;
}

QNetworkAccessManager *DummyCredentials::createQNAM() const
{
    return new AccessManager;
}

bool DummyCredentials::ready() const
{
    return true;
}

bool DummyCredentials::stillValid(QNetworkReply *)
{
    return true;
}

void DummyCredentials::fetchFromKeychain(const QString &)
{
    _wasFetched = true;
    emit fetched();
}

void DummyCredentials::askFromUser()
{
    emit asked();
}

void DummyCredentials::persist() { }

void DummyCredentials::invalidateToken() { }

void DummyCredentials::forgetSensitiveData() { }

} // namespace HVC
