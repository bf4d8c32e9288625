// The set-up run of an account's identity: keychain first, then what the server holds, and the
// checks that the identity works and belongs to the server.
#include "clientsideencryption.h"

#include "account.h"
#include "clientsideencryptionjobs.h"
#include "jsonapijob.h"

#include <QFutureWatcher>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>
#include <QSslConfiguration>

#include <qt6keychain/keychain.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

namespace HVC {

namespace {

    // A missing or mistyped level yields an empty object, so callers see an absent field as an
    // empty string and need no checks on the way down.
    QJsonObject ocsData(const QJsonDocument &json)
    {
        return json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    }

    // One GET of the encryption API below the account's base; the handler gets the document
    // and the status (200 success, 404 absent, 0 no answer).
    void requestApi(ClientSideEncryption *identity, const AccountPtr &account, const QString &name,
        std::function<void(const QJsonDocument &, int)> handler)
    {
        // The job is a child of the identity and also the context of the connection, so destroying
        // the identity removes the handler that captured it.
        auto *job = new JsonApiJob(account, e2eeBaseUrl(account) + name, identity);
        QObject::connect(job, &JsonApiJob::jsonReceived, job, std::move(handler));
        job->start();
    }

} // namespace

// Starts one run, which either follows the keychain chain or looks for a hardware token. Exits
// after the guard below lead, at once or later, to initializationFinished, and a caller turned
// away by the guard relies on that same signal.
void ClientSideEncryption::initialize(QWidget *settingsDialog)
{
    if (_initializing) {
        qCInfo(lcCse) << "A set-up run is under way already; this request waits for its end";
        return;
    }
    const AccountPtr account = this->account();
    _initializing = true;
    // Reset per run, so restarts used up by an earlier run do not count against this one.
    _serverKeyRestarts = 0;
    qCInfo(lcCse) << "Initializing";
    if (!account || !account->capabilities().clientSideEncryptionAvailable()) {
        qCInfo(lcCse) << "No Client side encryption available on server.";
        finishInitialization(false);
        return;
    }
    if (!account->enforceUseHardwareTokenEncryption()) {
        fetchCertificateFromKeyChain();
        return;
    }

    addExtraRootCertificates();
    // A known fingerprint means the token's certificate has already been chosen, so no search is
    // needed.
    if (!_usbTokenInformation.sha256Fingerprint().isEmpty()) {
        initializeHardwareTokenEncryption(settingsDialog);
        return;
    }
    // Searching needs both permissions; if either is missing, the run ends without touching stored
    // data.
    if (!account->e2eEncryptionKeysGenerationAllowed() || !account->askUserForMnemonic()) {
        finishInitialization(false);
        return;
    }
    emit startingDiscoveryEncryptionUsbToken();
    // The dialog may be closed while the token is searched.
    const QPointer<QWidget> dialog(settingsDialog);
    auto *watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, dialog] {
        completeHardwareTokenInitialization(dialog);
        watcher->deleteLater();
        emit finishedDiscoveryEncryptionUsbToken();
    });
    watcher->setFuture(_usbTokenInformation.searchForCertificates(account));
}

// The search reports through _usbTokenInformation: a fingerprint that is still empty afterwards
// means no usable certificate was found.
void ClientSideEncryption::completeHardwareTokenInitialization(QWidget *settingsDialog)
{
    if (!_usbTokenInformation.sha256Fingerprint().isEmpty()) {
        initializeHardwareTokenEncryption(settingsDialog);
        return;
    }
    finishInitialization(false);
}

void ClientSideEncryption::finishInitialization(bool isNewMnemonicGenerated)
{
    // Cleared before the signal, so that a slot connected to it can call initialize again directly
    // without being turned away.
    _initializing = false;
    emit initializationFinished(isNewMnemonicGenerated);
}

// For endings that make the local identity useless, such as a definite 404 or a cancelled prompt.
// Passing failures like a time-out call finishInitialization(false) instead, which forgets
// nothing.
void ClientSideEncryption::failedToInitialize()
{
    forgetSensitiveData();
    finishInitialization(false);
}

// Writes subject and issuer of the default CA certificates to the debug log; it changes no
// configuration.
void ClientSideEncryption::addExtraRootCertificates()
{
    qCDebug(lcCse) << "existing CA certificates";
    for (const auto &certificate : QSslConfiguration::defaultConfiguration().caCertificates())
        qCDebug(lcCse) << certificate.subjectDisplayName() << certificate.issuerDisplayName();
}

// First link of the keychain chain: certificate, private key, mnemonic, then the check against the
// server. Each slot starts the next read, so at most one of these reads is under way in a run.
void ClientSideEncryption::fetchCertificateFromKeyChain()
{
    startKeychainRead(QStringLiteral("_e2e-certificate"), &ClientSideEncryption::publicCertificateFetched);
}

void ClientSideEncryption::publicCertificateFetched(QKeychain::Job *incoming)
{
    const auto *job = static_cast<QKeychain::ReadPasswordJob *>(incoming);
    const QByteArray data = job->binaryData();
    switch (readOutcome(job, data.isEmpty())) {
    // A keychain that cannot be read is kept apart from one that has no entry. Treating a locked
    // keychain as empty would send the run to the server and might replace an identity that still
    // exists.
    case ReadOutcome::Failed:
        endOnUnreadableKeychain(job);
        return;
    case ReadOutcome::Missing:
        fetchPublicKeyFromKeyChain();
        return;
    case ReadOutcome::Present:
        break;
    }
    setCertificate(QSslCertificate(data, QSsl::Pem));
    // An entry that does not parse as PEM gives a null certificate and is handled like a missing
    // one.
    if (getCertificate().isNull()) {
        fetchPublicKeyFromKeyChain();
        return;
    }
    qCInfo(lcCse) << "Public key fetched from keychain";
    startKeychainRead(QStringLiteral("_e2e-private"), &ClientSideEncryption::privateKeyFetched);
}

void ClientSideEncryption::fetchPublicKeyFromKeyChain()
{
    startKeychainRead(QStringLiteral("_e2e-public"), &ClientSideEncryption::publicKeyFetched);
}

void ClientSideEncryption::publicKeyFetched(QKeychain::Job *incoming)
{
    const auto *job = static_cast<QKeychain::ReadPasswordJob *>(incoming);
    const QByteArray data = job->binaryData();
    switch (readOutcome(job, data.isEmpty())) {
    case ReadOutcome::Failed:
        endOnUnreadableKeychain(job);
        return;
    case ReadOutcome::Missing:
        getPublicKeyFromServer();
        return;
    case ReadOutcome::Present:
        break;
    }
    // Only a check that the entry holds a key; the certificate comes from the server.
    if (QSslKey(data, QSsl::Rsa, QSsl::Pem, QSsl::PublicKey).isNull()) {
        getPublicKeyFromServer();
        return;
    }
    startKeychainRead(QStringLiteral("_e2e-private"), &ClientSideEncryption::privateKeyFetched);
}

void ClientSideEncryption::privateKeyFetched(QKeychain::Job *incoming)
{
    const auto *job = static_cast<QKeychain::ReadPasswordJob *>(incoming);
    const QByteArray data = job->binaryData();
    switch (readOutcome(job, data.isEmpty())) {
    case ReadOutcome::Failed:
        endOnUnreadableKeychain(job);
        return;
    // A certificate without its private key is of no use, so the rest is dropped and the run goes
    // on with what the server holds. The next step is handed to afterDeletions because that path
    // can end in new keychain writes, which a late deletion must not hit.
    case ReadOutcome::Missing:
        forgetSensitiveData();
        afterDeletions([this] { getPublicKeyFromServer(); });
        return;
    case ReadOutcome::Present:
        break;
    }
    setPrivateKey(data);
    qCInfo(lcCse) << "Private key fetched from keychain";
    startKeychainRead(QStringLiteral("_e2e-mnemonic"), &ClientSideEncryption::mnemonicKeyFetched);
}

void ClientSideEncryption::mnemonicKeyFetched(QKeychain::Job *incoming)
{
    const auto *job = static_cast<QKeychain::ReadPasswordJob *>(incoming);
    const QString text = job->textData();
    switch (readOutcome(job, text.isEmpty())) {
    case ReadOutcome::Failed:
        endOnUnreadableKeychain(job);
        return;
    // The private key was already set by privateKeyFetched; a missing mnemonic discards it again,
    // so the identity is loaded whole or not at all.
    case ReadOutcome::Missing:
        forgetSensitiveData();
        afterDeletions([this] { getPublicKeyFromServer(); });
        return;
    case ReadOutcome::Present:
        break;
    }
    setMnemonic(text);
    qCInfo(lcCse) << "Mnemonic key fetched from keychain";
    checkServerHasSavedKeys();
}

// Exactly one of the three callbacks runs per answer, chosen by the status alone; the document is
// ignored. Status 0, meaning no answer, goes to failed together with server errors.
void ClientSideEncryption::checkUserKeyOnServer(const QString &keyType, std::function<void()> present,
    std::function<void()> missing, std::function<void(int)> failed)
{
    requestApi(this, account(), keyType,
        [present = std::move(present), missing = std::move(missing), failed = std::move(failed)](
            const QJsonDocument &, int statusCode) {
            if (statusCode == 200)
                present();
            else if (statusCode == 404)
                missing();
            else
                failed(statusCode);
        });
}

void ClientSideEncryption::checkServerHasSavedKeys()
{
    // Only a definite "not there" makes the local keys stale; a time-out or a server error
    // says nothing about them.
    const auto missing = [this] {
        qCInfo(lcCse) << "server is missing keys. deleting local keys";
        failedToInitialize();
    };
    const auto failed = [this](int statusCode) {
        qCWarning(lcCse) << "The keys on the server could not be checked; keeping the local ones. Status:"
                         << statusCode;
        finishInitialization(false);
    };
    // The private key is asked for only once the public one is known to be there. With 200 and
    // then 404 the local keys are dropped; with 200 and then 503 they are kept; only 200 twice
    // ends the run with both confirmed.
    checkUserKeyOnServer(
        QStringLiteral("public-key"),
        [this, missing, failed] {
            checkUserKeyOnServer(
                QStringLiteral("private-key"), [this] { finishInitialization(false); }, missing, failed);
        },
        missing, failed);
}

void ClientSideEncryption::getPublicKeyFromServer()
{
    const AccountPtr account = this->account();
    if (!account) {
        finishInitialization(false);
        return;
    }
    requestApi(
        this, account, QStringLiteral("public-key"), [this](const QJsonDocument &json, int statusCode) {
            // Looked up again because the account may have gone away between request and answer.
            const AccountPtr account = this->account();
            if (!account) {
                finishInitialization(false);
                return;
            }
            // Only a definite 404 may lead to a new key pair. Generating one after a mere server
            // error could compete with an identity that is still stored there.
            if (statusCode == 404) {
                qCDebug(lcCse) << "No public key on the server";
                if (account->e2eEncryptionKeysGenerationAllowed()) {
                    generateKeyPair();
                    return;
                }
                qCDebug(lcCse) << "User did not allow E2E keys generation.";
                failedToInitialize();
                return;
            }
            if (statusCode != 200) {
                qCWarning(lcCse) << "Error while requesting public key: " << statusCode;
                finishInitialization(false);
                return;
            }
            const QString pem = ocsData(json)
                                    .value(QStringLiteral("public-keys"))
                                    .toObject()
                                    .value(account->davUser())
                                    .toString();
            // If the answer has no entry for this user, the string is empty and the certificate
            // null. Nothing is reported here: checkServerPublicKeyValidity then refuses it, and
            // the run goes through restartAfterInvalidServerKey.
            setCertificate(QSslCertificate(pem.toLatin1(), QSsl::Pem));
            fetchAndValidatePublicKeyFromServer();
        });
}

// Expects the certificate to be set already, since the server key is judged by whether it signed
// that certificate.
void ClientSideEncryption::fetchAndValidatePublicKeyFromServer()
{
    requestApi(
        this, account(), QStringLiteral("server-key"), [this](const QJsonDocument &json, int statusCode) {
            if (statusCode != 200) {
                qCWarning(lcCse) << "Error while requesting server public key: " << statusCode;
                // With 404 the server has no key to check against, so the identity is forgotten;
                // other statuses say nothing about it and leave it alone.
                if (statusCode == 404)
                    failedToInitialize();
                else
                    finishInitialization(false);
                return;
            }
            const QByteArray serverKey =
                ocsData(json).value(QStringLiteral("public-key")).toString().toLatin1();
            if (!checkServerPublicKeyValidity(serverKey)) {
                qCWarning(lcCse) << "Error invalid server public key";
                restartAfterInvalidServerKey();
                return;
            }
            _serverPublicKey = serverKey;
            // With a private key already in memory there is nothing to restore, so it goes on to
            // encryptPrivateKey. Otherwise the wrapped copy is fetched and the user is asked for
            // the passphrase.
            if (!getPrivateKey().isEmpty()) {
                encryptPrivateKey();
                return;
            }
            getPrivateKeyFromServer();
        });
}

void ClientSideEncryption::restartAfterInvalidServerKey()
{
    // A server whose key never signed what it hands out would send the run round forever.
    if (_serverKeyRestarts >= MaxServerKeyRestarts) {
        qCWarning(lcCse) << "The server's key refused the certificate again; ending the set-up";
        failedToInitialize();
        return;
    }
    // Counted across the whole run, as only initialize sets it back to 0. Were the limit 1, the
    // first refusal would restart the run and the second would end it.
    ++_serverKeyRestarts;
    forgetSensitiveData();
    afterDeletions([this] { getPublicKeyFromServer(); });
}

void ClientSideEncryption::getPrivateKeyFromServer()
{
    requestApi(
        this, account(), QStringLiteral("private-key"), [this](const QJsonDocument &json, int statusCode) {
            if (statusCode == 404) {
                qCWarning(lcCse) << "No private key on the server: setup is incomplete.";
                finishInitialization(false);
                return;
            }
            if (statusCode != 200) {
                qCWarning(lcCse) << "Error while requesting the private key from the server: " << statusCode;
                finishInitialization(false);
                return;
            }
            // What arrives is still wrapped; the prompt and the derivations behind
            // decryptPrivateKey turn it into a usable key.
            decryptPrivateKey(ocsData(json).value(QStringLiteral("private-key")).toString().toLatin1());
        });
}

// Tests the given key against the certificate currently held, so the answer changes with
// setCertificate. Both the set-up run and withPinnedServerKey depend on it before they store a
// server key.
bool ClientSideEncryption::checkServerPublicKeyValidity(const QByteArray &serverPublicKeyString) const
{
    Bio serverKeyBio;
    BIO_write(serverKeyBio, serverPublicKeyString.constData(), int(serverPublicKeyString.size()));
    EVP_PKEY *serverKey = PEM_read_bio_PUBKEY(serverKeyBio, nullptr, nullptr, nullptr);

    Bio certificateBio;
    const QByteArray certificatePem = getCertificate().toPem();
    BIO_write(certificateBio, certificatePem.constData(), int(certificatePem.size()));
    X509 *certificate = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
    bool valid = false;
    // The certificate is tested first so that the log tells a missing certificate from a failed
    // signature. An unreadable server key ends in the last branch, as null never reaches
    // X509_verify.
    if (!certificate) {
        qCInfo(lcCse) << "Client certificate is invalid. Could not check it against the server public key";
    } else if (serverKey && X509_verify(certificate, serverKey) == 1) {
        qCDebug(lcCse) << "Client certificate is valid against server public key";
        valid = true;
    } else {
        qCInfo(lcCse) << "Client certificate is not valid against the server public key";
    }
    // Failed parsing or verifying leaves entries in OpenSSL's per-thread error queue, so this is
    // called after the last check whatever the result.
    handleErrors();
    X509_free(certificate);
    EVP_PKEY_free(serverKey);
    return valid;
}

// A full round trip with fresh random data: encrypting uses the certificate and decrypting the
// matching private key, so success shows that the two belong together. The private key must be in
// place beforehand, as tryUnwrappedKey sees to.
bool ClientSideEncryption::checkEncryptionIsWorking(const CertificateInformation &certificateInfo)
{
    qCInfo(lcCse) << "check encryption is working before enabling end-to-end encryption feature";
    const QByteArray data = EncryptionHelper::generateRandom(64);
    const auto encrypted =
        EncryptionHelper::encryptStringAsymmetric(certificateInfo, paddingMode(), *this, data);
    if (!encrypted) {
        qCWarning(lcCse) << "encryption error";
        return false;
    }
    const QByteArray fingerprint = certificateInfo.sha256Fingerprint();
    qCDebug(lcCse) << "encryption is working with" << fingerprint;
    const auto decrypted =
        EncryptionHelper::decryptStringAsymmetric(certificateInfo, paddingMode(), *this, *encrypted);
    if (!decrypted) {
        qCWarning(lcCse) << "encryption error";
        return false;
    }
    qCDebug(lcCse) << "decryption is working with" << fingerprint;
    // What comes back is base64 text, so it is decoded before the comparison: 64 random bytes
    // correspond to 88 characters. Comparing contents also catches a decryption that reports
    // success but yields other data.
    if (QByteArray::fromBase64(*decrypted) != data) {
        qCInfo(lcCse)
            << "recovered data does not match the initial data after encryption and decryption of it";
        return false;
    }
    qCInfo(lcCse) << "end-to-end encryption is working with" << fingerprint;
    return true;
}

void ClientSideEncryption::cacheTokenPin(const QString &pin)
{
    // One timer, restarted: a PIN cached again lives its full time from now.
    _cachedTokenPin = pin;
    _tokenPinTimer.start();
}

} // namespace HVC
