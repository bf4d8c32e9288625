// Test accounts with an encryption identity.
#include "encryptionaccount.h"

#include "clientsideencryption.h"
#include "encryptionreference.h"

#include <QMetaObject>
#include <QSslCertificate>
#include <QVariantMap>

namespace TestSupport {

namespace Reference = EncryptionReference;

// Gives an account the mnemonic, key and certificate of a test user, and the capabilities that
// switch end-to-end encryption on. makeEncryptionAccount() applies both steps to a new account;
// code that already has an account calls the two steps itself.
QString testMnemonic()
{
    return QStringLiteral(
        "abandon ability able about above absent absorb abstract absurd abuse access accident");
}

void installEncryptionIdentity(const HVC::AccountPtr &account, const QString &name)
{
    account->setDavUser(name);
    auto *identity = account->e2e();
    // The mnemonic arrives from the keychain in the program; its setter is not public.
    QMetaObject::invokeMethod(identity, "setMnemonic", Q_ARG(QString, testMnemonic()));
    // The name selects the files: "bob" reads bob-key.pem and bob.pem. dataFile() aborts the test
    // program if one is missing, so a wrong name does not go unnoticed.
    identity->setPrivateKey(Reference::dataFile(name + QStringLiteral("-key.pem")));
    identity->setCertificate(QSslCertificate(Reference::dataFile(name + QStringLiteral(".pem"))));
}

void setEncryptionApiVersion(const HVC::AccountPtr &account, const QString &apiVersion)
{
    QVariantMap capabilities;
    capabilities.insert(QStringLiteral("end-to-end-encryption"),
        QVariantMap{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), apiVersion}});
    account->setCapabilities(capabilities);
}

HVC::AccountPtr makeEncryptionAccount(const QString &name, const QString &apiVersion)
{
    auto account = HVC::Account::create();
    installEncryptionIdentity(account, name);
    setEncryptionApiVersion(account, apiVersion);
    return account;
}

} // namespace TestSupport
