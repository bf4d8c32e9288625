// The identity's own keychain entries: their keys, the writes of key, certificate and mnemonic,
// and forgetting the identity.
#include "clientsideencryption.h"

#include "abstractcredentials.h"
#include "account.h"
#include "theme.h"

#include <qt6keychain/keychain.h>

namespace HVC {

namespace {

    // These suffixes are part of the stored entry names. Changing one would leave existing entries
    // unread and undeleted.
    const QString privateKeySuffix = QStringLiteral("_e2e-private");
    const QString certificateSuffix = QStringLiteral("_e2e-certificate");
    const QString mnemonicSuffix = QStringLiteral("_e2e-mnemonic");

    bool deletionSucceeded(const QKeychain::Job *job)
    {
        // An entry that is already gone is as good as deleted.
        return job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound;
    }

} // namespace

// Null once the account has been destroyed, so callers test the result. Holding the returned
// pointer keeps the account alive for the rest of their work.
AccountPtr ClientSideEncryption::account() const
{
    return _account.toStrongRef();
}

// The entry name combines server address, user plus suffix, and account id, so that several
// accounts do not share entries. For user "ann" the private key's user part is "ann_e2e-private".
// Without account or credentials the key is empty.
QString ClientSideEncryption::keychainKey(const QString &suffix) const
{
    const AccountPtr account = this->account();
    if (!account || !account->credentials())
        return {};
    return AbstractCredentials::keychainKey(
        account->url().toString(), account->credentials()->user() + suffix, account->id(), QString());
}

void ClientSideEncryption::startKeychainRead(
    const QString &suffix, void (ClientSideEncryption::*slot)(QKeychain::Job *))
{
    auto *job = new QKeychain::ReadPasswordJob(Theme::instance()->appName());
    // The property holds a strong reference, so the account lives at least as long as the read
    // job.
    job->setProperty("account", QVariant::fromValue(account()));
    job->setInsecureFallback(false);
    job->setKey(keychainKey(suffix));
    connect(job, &QKeychain::Job::finished, this, slot);
    job->start();
}

// Separates "nothing stored" from "could not look". The caller passes whether the data was empty:
// no error with empty data is Missing, but an access error is Failed whatever empty says, so a
// locked keychain is not mistaken for an absent key.
ClientSideEncryption::ReadOutcome ClientSideEncryption::readOutcome(const QKeychain::Job *job, bool empty)
{
    if (job->error() == QKeychain::EntryNotFound)
        return ReadOutcome::Missing;
    if (job->error() != QKeychain::NoError)
        return ReadOutcome::Failed;
    return empty ? ReadOutcome::Missing : ReadOutcome::Present;
}

void ClientSideEncryption::endOnUnreadableKeychain(const QKeychain::Job *job)
{
    // A locked or refusing keychain says nothing about what it holds: deleting now could throw
    // away the only copy of the key. Try again at the next set-up.
    qCWarning(lcCse) << "The keychain could not be read; keeping the identity as it is:"
                     << job->errorString();
    finishInitialization(false);
}

// The write runs on its own: its completion only logs, and the set-up does not wait for it.
void ClientSideEncryption::writePrivateKey()
{
    auto *job = new QKeychain::WritePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(keychainKey(privateKeySuffix));
    job->setBinaryData(_encryptionCertificate.getPrivateKeyData());
    connect(job, &QKeychain::Job::finished, this, [](QKeychain::Job *incoming) {
        if (incoming->error() == QKeychain::NoError)
            qCInfo(lcCse) << "Private key stored in keychain";
    });
    job->start();
}

void ClientSideEncryption::writeCertificate()
{
    auto *job = new QKeychain::WritePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(keychainKey(certificateSuffix));
    job->setBinaryData(_encryptionCertificate.getCertificate().toPem());
    connect(job, &QKeychain::Job::finished, this, [](QKeychain::Job *incoming) {
        if (incoming->error() == QKeychain::NoError)
            qCInfo(lcCse) << "Certificate stored in keychain";
    });
    job->start();
}

// Calls onSuccess after the entry is stored, and failedToInitialize otherwise, so a step passed in
// here never runs without a saved mnemonic. onSuccess must not be empty, since calling an empty
// std::function throws.
void ClientSideEncryption::writeMnemonic(std::function<void()> onSuccess)
{
    auto *job = new QKeychain::WritePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(keychainKey(mnemonicSuffix));
    job->setTextData(_mnemonic);
    connect(job, &QKeychain::Job::finished, this,
        [this, onSuccess = std::move(onSuccess)](QKeychain::Job *incoming) {
            if (incoming->error() != QKeychain::NoError) {
                failedToInitialize();
                return;
            }
            onSuccess();
        });
    job->start();
}

// One remaining piece is enough for true. The mnemonic outlives the others during forgetting,
// because it is cleared only when its keychain entry is gone.
bool ClientSideEncryption::sensitiveDataRemaining() const
{
    return !_encryptionCertificate.getPrivateKeyData().isEmpty()
        || !_encryptionCertificate.getCertificate().isNull() || !_mnemonic.isEmpty()
        || !_usbTokenInformation.sha256Fingerprint().isEmpty();
}

// Deletes the three keychain entries and clears the memory at once, except for the mnemonic, which
// waits for handleMnemonicDeleted. With nothing held, it goes straight to the check, which then
// emits sensitiveDataForgotten before this returns.
void ClientSideEncryption::forgetSensitiveData()
{
    if (!sensitiveDataRemaining()) {
        checkAllSensitiveDataDeleted();
        return;
    }
    const AccountPtr account = this->account();
    if (!account || !account->credentials())
        return;

    // Remembered so that the late completion can tell this mnemonic from one entered in the
    // meantime.
    _forgottenMnemonic = _mnemonic;
    const auto startDeletion = [this](const QString &suffix,
                                   void (ClientSideEncryption::*slot)(const QKeychain::Job *)) {
        auto *job = new QKeychain::DeletePasswordJob(Theme::instance()->appName());
        job->setInsecureFallback(false);
        job->setKey(keychainKey(suffix));
        connect(job, &QKeychain::Job::finished, this, slot);
        // Counted when the job is prepared, not when it starts. All three are counted before the
        // first start below, so an early completion cannot bring the count to zero while others
        // are still to come.
        ++_pendingDeletions;
        return job;
    };
    QKeychain::Job *const privateKeyJob =
        startDeletion(privateKeySuffix, &ClientSideEncryption::handlePrivateKeyDeleted);
    QKeychain::Job *const certificateJob =
        startDeletion(certificateSuffix, &ClientSideEncryption::handleCertificateDeleted);
    QKeychain::Job *const mnemonicJob =
        startDeletion(mnemonicSuffix, &ClientSideEncryption::handleMnemonicDeleted);
    privateKeyJob->start();
    certificateJob->start();
    mnemonicJob->start();

    // The fingerprint also counts as remaining data, so sensitiveDataRemaining could not turn
    // false without this.
    _usbTokenInformation.setSha256Fingerprint(QByteArray());
    account->setEncryptionCertificateFingerprint(QByteArray());
    releaseTokenSlots();
    _encryptionCertificate.clear();
    _otherCertificates.clear();
    _pkcs11Context.clear();

    // Emitted after the records are cleared, so that listeners who ask again see the new state.
    emit canDecryptChanged();
    emit canEncryptChanged();
    emit userCertificateNeedsMigrationChanged();
}

// The completions do not clear the certificate record again: forgetting did so already, and an
// identity loaded since (by the next set-up step) must survive a late completion.
void ClientSideEncryption::handlePrivateKeyDeleted(const QKeychain::Job *incoming)
{
    if (deletionSucceeded(incoming)) {
        qCDebug(lcCse) << "Private key successfully deleted from keychain. Clearing.";
        emit privateKeyDeleted();
        checkAllSensitiveDataDeleted();
    } else {
        qCWarning(lcCse) << "Private key could not be deleted:" << incoming->errorString();
    }
    // Called on failure too, or a step waiting in afterDeletions would never run. It comes last,
    // so the signals above go out before that next step can load a new identity.
    deletionCompleted();
}

void ClientSideEncryption::handleCertificateDeleted(const QKeychain::Job *incoming)
{
    if (deletionSucceeded(incoming)) {
        qCDebug(lcCse) << "Certificate successfully deleted from keychain. Clearing.";
        emit certificateDeleted();
        checkAllSensitiveDataDeleted();
    } else {
        qCWarning(lcCse) << "Certificate could not be deleted:" << incoming->errorString();
    }
    deletionCompleted();
}

void ClientSideEncryption::handleMnemonicDeleted(const QKeychain::Job *incoming)
{
    if (deletionSucceeded(incoming)) {
        qCDebug(lcCse) << "Mnemonic successfully deleted from keychain. Clearing.";
        // Only the mnemonic that was forgotten: one entered since belongs to the new identity.
        if (!_mnemonic.isEmpty() && _mnemonic == _forgottenMnemonic) {
            _mnemonic.clear();
            emit canEncryptChanged();
            emit canDecryptChanged();
        }
        _forgottenMnemonic.clear();
        emit mnemonicDeleted();
        checkAllSensitiveDataDeleted();
    } else {
        qCWarning(lcCse) << "Mnemonic could not be deleted:" << incoming->errorString();
    }
    deletionCompleted();
}

void ClientSideEncryption::handlePublicKeyDeleted(const QKeychain::Job *incoming)
{
    if (deletionSucceeded(incoming)) {
        emit publicKeyDeleted();
        checkAllSensitiveDataDeleted();
    } else {
        qCWarning(lcCse) << "Public key could not be deleted:" << incoming->errorString();
    }
}

// Runs after each successful deletion. Until the mnemonic is cleared it normally logs what is
// left, without revealing the contents; once nothing is left it emits sensitiveDataForgotten.
void ClientSideEncryption::checkAllSensitiveDataDeleted()
{
    if (!sensitiveDataRemaining()) {
        emit sensitiveDataForgotten();
        return;
    }
    qCWarning(lcCse) << "Some sensitive data emaining:"
                     << "Private key:"
                     << (_encryptionCertificate.getPrivateKeyData().isEmpty() ? "is empty" : "is not empty")
                     << "Certificate is null:"
                     << (_encryptionCertificate.getCertificate().isNull() ? "true" : "false")
                     << "Mnemonic:" << (_mnemonic.isEmpty() ? "is empty" : "is not empty");
}

// Runs next at once if no deletion is pending, otherwise after the last one. There is room for one
// waiting step: a second call before then replaces the first.
void ClientSideEncryption::afterDeletions(std::function<void()> next)
{
    if (_pendingDeletions == 0) {
        next();
        return;
    }
    _afterDeletions = std::move(next);
}

void ClientSideEncryption::deletionCompleted()
{
    // With three deletions the count goes 3, 2, 1, 0, and only the last completion gets past the
    // test below. The guard keeps the count from going negative.
    if (_pendingDeletions > 0)
        --_pendingDeletions;
    if (_pendingDeletions > 0 || !_afterDeletions)
        return;
    // The member is emptied before the call, because next may itself forget an identity and
    // register a new step; clearing afterwards would erase that step. The explicit nullptr is
    // needed since a moved-from std::function has an unspecified state.
    const std::function<void()> next = std::move(_afterDeletions);
    _afterDeletions = nullptr;
    next();
}

void ClientSideEncryption::saveCertificateIdentification() const
{
    if (const AccountPtr account = this->account())
        account->setEncryptionCertificateFingerprint(_usbTokenInformation.sha256Fingerprint());
}

void ClientSideEncryption::migrateCertificate()
{
    _usbTokenInformation.clear();
}

} // namespace HVC
