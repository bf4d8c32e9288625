// An encryption-ready account on the test server.
#include "encryptionserveraccount.h"

#include "capabilitiesbuilder.h"
#include "encryptionreference.h"
#include "keychainentries.h"
#include "testcredentials.h"

#include <QSignalSpy>
#include <QTest>

namespace TestSupport {

namespace {
    // Keeps the keychain, the scripted prompt and the server's encryption handler in step for one
    // test. Construction installs the handler, prepares the account, clears its entries and then
    // sets the prompt; destruction takes the prompt back and clears the entries of the account and
    // its profiles. Entry keys contain the account's URL and id, so profiles on the same server
    // have entries of their own. A test plants or writes entries first, and runSetup then drives
    // the identity from them to its final signal.
    const QStringList identitySuffixes{QStringLiteral("_e2e-private"), QStringLiteral("_e2e-certificate"),
        QStringLiteral("_e2e-public"), QStringLiteral("_e2e-mnemonic")};

    void prepare(const HVC::AccountPtr &account)
    {
        account->setCapabilities(
            CapabilitiesBuilder(HVC::TestServer::OcsEncryptionHandler::capabilities(QStringLiteral("2.0")))
                .map());
        account->setE2eEncryptionKeysGenerationAllowed(true);
        account->setAskUserForMnemonic(true);
    }
} // namespace

EncryptionServerAccount::EncryptionServerAccount()
    : _fixture(std::make_unique<ServerAccount>())
{
    _api = HVC::TestServer::OcsEncryptionHandler::install(_fixture->server());
    prepare(account());
    removeEntries();
    // The prompt is a static setting and the lambda captures this object, so it must not outlive
    // it, and two of these objects at once would compete for it.
    HVC::ClientSideEncryption::setMnemonicPrompt([this](const QString &, const QString &previousEntry) {
        _promptsShown.append(previousEntry);
        // A null answer stays at the front, so it cancels the later prompts too: with "a", null,
        // "b" the first prompt gets "a" and "b" is not reached. An empty string that is not null
        // is given as an answer.
        if (answers.isEmpty() || answers.first().isNull())
            return std::optional<QString>();
        return std::optional<QString>(answers.takeFirst());
    });
}

EncryptionServerAccount::~EncryptionServerAccount()
{
    HVC::ClientSideEncryption::setMnemonicPrompt({});
    removeEntries();
}

HVC::AccountPtr EncryptionServerAccount::addProfile()
{
    HVC::AccountPtr profile = HVC::Account::create();
    profile->setUrl(server().url());
    // Profiles are not removed from the list, so the ids "1", "2", ... do not repeat, nor meet the
    // main account's "0".
    profile->setId(QString::number(_profiles.size() + 1));
    profile->setDavUser(QStringLiteral("alice"));
    profile->setCredentials(new TestCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
    prepare(profile);
    _profiles.append(profile);
    // The constructor cleared the main account only. This must come after the URL and id are set,
    // since the key is built from them.
    for (const QString &suffix : identitySuffixes)
        deleteKeychainEntry(keychainKey(suffix, profile));
    return profile;
}

QString EncryptionServerAccount::keychainKey(const QString &suffix, const HVC::AccountPtr &account) const
{
    const HVC::AccountPtr owner = account ? account : this->account();
    return QStringLiteral("alice") + suffix + QLatin1Char(':') + owner->url().toString()
        + QStringLiteral("/:") + owner->id();
}

std::optional<QByteArray> EncryptionServerAccount::entry(
    const QString &suffix, const HVC::AccountPtr &account) const
{
    return readKeychainEntry(keychainKey(suffix, account));
}

bool EncryptionServerAccount::writeEntry(
    const QString &suffix, const QByteArray &data, const HVC::AccountPtr &account)
{
    return writeKeychainEntry(keychainKey(suffix, account), data);
}

void EncryptionServerAccount::plantIdentity(const QString &mnemonic, bool onServer)
{
    const QByteArray certificate = EncryptionReference::dataFile(QStringLiteral("alice.pem"));
    writeEntry(QStringLiteral("_e2e-certificate"), certificate);
    writeEntry(
        QStringLiteral("_e2e-private"), EncryptionReference::dataFile(QStringLiteral("alice-key.pem")));
    // Derived from the certificate, so that the two entries belong to the same key pair.
    writeEntry(QStringLiteral("_e2e-public"), QSslCertificate(certificate).publicKey().toPem());
    writeEntry(QStringLiteral("_e2e-mnemonic"), mnemonic.toUtf8());
    if (onServer) {
        _api->setPublicKey(QStringLiteral("alice"), certificate);
        _api->setPrivateKey(QStringLiteral("alice"), "wrapped");
    }
}

std::optional<bool> EncryptionServerAccount::runSetup(const HVC::AccountPtr &account, int timeoutMs)
{
    HVC::ClientSideEncryption &identity = *(account ? account : this->account())->e2e();
    // The spy is in place before the start, because initialize may finish before it returns; the
    // wait is then skipped.
    QSignalSpy finished(&identity, &HVC::ClientSideEncryption::initializationFinished);
    identity.initialize(nullptr);
    if (finished.isEmpty() && !finished.wait(timeoutMs))
        return std::nullopt;
    // Anything that would come after the end (a second end, a late job) has a moment to show.
    QTest::qWait(100);
    // At least one signal has come by now, so this refuses a second one.
    if (finished.count() != 1)
        return std::nullopt;
    return finished.first().first().toBool();
}

void EncryptionServerAccount::removeEntries()
{
    QList<HVC::AccountPtr> accounts = _profiles;
    accounts.prepend(account());
    for (const auto &owner : std::as_const(accounts)) {
        for (const QString &suffix : identitySuffixes)
            deleteKeychainEntry(keychainKey(suffix, owner));
    }
}

} // namespace TestSupport
