// A new identity: the RSA key pair (made on a worker thread), the signing request the server
// signs, the mnemonic, and the private key wrapped under the mnemonic on the server.
#include "clientsideencryption.h"

#include "account.h"
#include "clientsideencryptionjobs.h"
#include "theme.h"
#include "wordlist.h"

#include <QFutureWatcher>
#include <QJsonObject>
#include <QtConcurrent>

#include <qt6keychain/keychain.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

namespace HVC {

namespace {

    constexpr int KeyBits = 2048;
    constexpr int SaltLength = 40;
    // Must equal the length of the key that EncryptionHelper::generatePassword derives, 32 bytes.
    // The worker in encryptPrivateKey compares against it to tell a real key from the empty array
    // of a failed derivation.
    constexpr int WrappingKeyLength = 32;
    constexpr int MnemonicWords = 12;

    // The fixed place names of the signing request's subject.
    constexpr const char *CsrCountry = "DE";
    constexpr const char *CsrState = "Berlin";
    constexpr const char *CsrLocality = "Berlin";
    constexpr const char *CsrOrganization = "Brevora";

    // Gives the key as PEM without a cipher or passphrase, so the result is the bare private key
    // and must stay out of the log. An empty array means the write failed, and both callers test
    // for it.
    QByteArray privateKeyPem(EVP_PKEY *key)
    {
        Bio bio;
        if (PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) <= 0)
            return {};
        return BIO2ByteArray(bio);
    }

    // Runs on a worker thread: 2048-bit RSA takes long enough to stall the windows.
    std::shared_ptr<PKey> generateRsaKey()
    {
        PKeyCtx context(EVP_PKEY_RSA);
        // OpenSSL fixes this order: the context has to be initialised for key generation before
        // the size can be set, and both must precede the generation itself.
        if (EVP_PKEY_keygen_init(context) <= 0) {
            qCInfo(lcCse) << "Couldn't initialize the key generator";
            return {};
        }
        if (EVP_PKEY_CTX_set_rsa_keygen_bits(context, KeyBits) <= 0) {
            qCInfo(lcCse) << "Couldn't initialize the key generator bits";
            return {};
        }
        PKey key = PKey::generate(context);
        // The cast exposes the raw pointer, which is null if generation failed. Each failure here
        // becomes a null shared_ptr, the one sign the completion in generateKeyPair looks at.
        if (!static_cast<EVP_PKEY *>(key)) {
            qCInfo(lcCse) << "Could not generate the key";
            return {};
        }
        // QFutureWatcher::result() returns a copy; with a shared_ptr that copy refers to the same
        // key rather than needing a second one.
        return std::make_shared<PKey>(std::move(key));
    }

    // The mnemonic as the key derivation takes it: without blanks, lower case.
    QString passphraseOf(const QString &mnemonic)
    {
        // Blanks and capitals never reach the derivation: "Able Baker cat" and "able baker cat"
        // both become "ablebakercat". Changing this normalisation would change the derived key and
        // lock out every private key wrapped before.
        QString passphrase = mnemonic;
        passphrase.remove(QLatin1Char(' '));
        return passphrase.toLower();
    }

} // namespace

// Starts the set-up chain and returns at once. The result comes back through the watcher on this
// object's thread, where continueWithKeyPair goes on; a null key ends in failedToInitialize.
void ClientSideEncryption::generateKeyPair()
{
    qCInfo(lcCse) << "No public key, generating a pair.";
    auto *watcher = new QFutureWatcher<std::shared_ptr<PKey>>(this);
    // Connected before setFuture, so that a quickly finished future cannot signal before anyone
    // listens. With this as context and parent, the completion is not run once the object is gone.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const std::shared_ptr<PKey> key = watcher->result();
        watcher->deleteLater();
        if (!key) {
            failedToInitialize();
            return;
        }
        // The shared_ptr is const but the key it points to is not, so the key can be moved out.
        // Nothing else uses it afterwards.
        continueWithKeyPair(std::move(*key));
    });
    watcher->setFuture(QtConcurrent::run(generateRsaKey));
}

// Takes over the fresh pair, makes the request and the mnemonic, then starts the keychain writes.
// The order from here is mnemonic, private key, public key, signing request; each step starts only
// after the one before succeeded.
void ClientSideEncryption::continueWithKeyPair(PKey keyPair)
{
    const QByteArray pem = privateKeyPem(keyPair);
    if (pem.isEmpty()) {
        qCWarning(lcCse) << "Could not read private key from bio.";
        failedToInitialize();
        return;
    }
    setPrivateKey(pem);

    // generateCSR takes two key objects, one for the public half and one to sign with. The second
    // is made by writing the pair to PEM and reading it back, which must happen before keyPair is
    // moved away.
    Bio readBack;
    if (PEM_write_bio_PrivateKey(readBack, keyPair, nullptr, nullptr, 0, nullptr, nullptr) <= 0) {
        qCInfo(lcCse) << "Could not read private key from bio.";
        failedToInitialize();
        return;
    }
    qCDebug(lcCse) << "Key correctly generated";

    // The call also fills _mnemonic if it was empty, so the test of _mnemonic below makes sense
    // only after it. The pair comes back in the result because it was moved in.
    auto [csrContent, pair] = generateCSR(std::move(keyPair), PKey::readPrivateKey(readBack));
    // Without a request the server signs nothing usable, and without words nobody could ever
    // unwrap the key: stop before anything is stored.
    if (csrContent.isEmpty() || _mnemonic.isEmpty()) {
        qCWarning(lcCse) << "The certificate signing request or the mnemonic could not be made";
        failedToInitialize();
        return;
    }
    // A std::function must be copyable, so the callback holds the pair through a shared_ptr. The
    // callback moves the key out and can therefore run only once.
    auto heldPair = std::make_shared<PKey>(std::move(pair));
    writeMnemonic([this, heldPair, csrContent = std::move(csrContent)] {
        writeKeyPair(std::move(*heldPair), csrContent);
    });
}

// Returns the PEM request together with the pair it was given; on failure the bytes are empty but
// the pair is still handed back. The public half comes from keyPair and the signature from
// privateKey, so both must be the same key.
std::pair<QByteArray, PKey> ClientSideEncryption::generateCSR(PKey keyPair, PKey privateKey)
{
    const AccountPtr account = this->account();
    const QByteArray commonName = account ? account->davUser().toLocal8Bit() : QByteArray();
    const QList<QPair<const char *, QByteArray>> subject{
        {"C", CsrCountry},
        {"ST", CsrState},
        {"L", CsrLocality},
        {"O", CsrOrganization},
        {"CN", commonName},
    };

    X509_REQ *request = X509_REQ_new();
    X509_NAME *name = X509_NAME_new();
    // Each return after this point has to go through this lambda: it frees the name and the
    // request and moves keyPair out, so it may be called just once, as the last step.
    const auto result = [&](QByteArray bytes) {
        X509_NAME_free(name);
        X509_REQ_free(request);
        return std::pair<QByteArray, PKey>(std::move(bytes), std::move(keyPair));
    };

    // Version numbers in a request count from zero, so 0 stands for version 1.
    const int versionResult = X509_REQ_set_version(request, 0);
    if (versionResult != 1) {
        const unsigned long error = ERR_get_error();
        qCWarning(lcCse) << "Error setting the version on the certificate signing request" << 0
                         << versionResult << ERR_lib_error_string(error) << ERR_reason_error_string(error);
        return result({});
    }
    // The length -1 lets OpenSSL measure the text up to its terminating zero, the next -1 appends
    // the entry at the end, and the final 0 puts it in a component of its own. The subject thus
    // keeps the order of the list.
    for (const auto &[field, value] : subject) {
        if (X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC,
                reinterpret_cast<const unsigned char *>(value.constData()), -1, -1, 0)
            != 1) {
            qCWarning(lcCse) << "Error Generating the Certificate while adding" << field << value;
            return result({});
        }
    }
    // OpenSSL copies the name into the request, which is why the lambda above still frees name
    // separately.
    if (X509_REQ_set_subject_name(request, name) != 1) {
        qCWarning(lcCse) << "Error setting the subject name on the certificate signing request";
        return result({});
    }
    if (X509_REQ_set_pubkey(request, keyPair) != 1) {
        qCWarning(lcCse) << "Error setting the public key on the csr";
        return result({});
    }
    // The signature covers the version, subject and public key, so it must come after all of them
    // are set. On success the call returns the signature's length, not 1, hence the test for zero
    // or less.
    if (X509_REQ_sign(request, privateKey, EVP_sha256()) <= 0) {
        qCWarning(lcCse) << "Error signing the csr with the private key";
        return result({});
    }
    Bio out;
    if (PEM_write_bio_X509_REQ(out, request) <= 0) {
        qCWarning(lcCse) << "Error exporting the csr to the BIO";
        return result({});
    }
    qCDebug(lcCse) << "CSR generated";
    // A mnemonic that already exists is kept, since a private key may later be wrapped under it.
    if (_mnemonic.isEmpty())
        generateMnemonic();
    return result(BIO2ByteArray(out));
}

// Writes the private key to the keychain, then the public key, then sends the request. The jobs
// are nested so that the server is asked to sign only a key whose both halves are stored locally.
void ClientSideEncryption::writeKeyPair(PKey keyPair, const QByteArray &csrContent)
{
    const QByteArray privatePem = privateKeyPem(keyPair);
    if (privatePem.isEmpty()) {
        qCWarning(lcCse) << "Could not read private key from bio.";
        failedToInitialize();
        return;
    }
    // Both nested completions need the pair after this function has returned. They share it, and
    // the inner one finally moves it on to sendSignRequestCSR.
    auto heldPair = std::make_shared<PKey>(std::move(keyPair));
    auto *privateJob = new QKeychain::WritePasswordJob(Theme::instance()->appName());
    // Without a usable system keychain the job then fails instead of falling back to plain text
    // storage.
    privateJob->setInsecureFallback(false);
    // The suffix must stay equal to privateKeySuffix in the keychain code, or forgetSensitiveData
    // would delete a different entry.
    privateJob->setKey(keychainKey(QStringLiteral("_e2e-private")));
    privateJob->setBinaryData(privatePem);
    connect(
        privateJob, &QKeychain::Job::finished, this, [this, heldPair, csrContent](QKeychain::Job *incoming) {
            if (incoming->error() != QKeychain::NoError) {
                failedToInitialize();
                return;
            }
            Bio publicBio;
            if (PEM_write_bio_PUBKEY(publicBio, *heldPair) <= 0) {
                qCWarning(lcCse) << "Could not read public key from bio.";
                failedToInitialize();
                return;
            }
            auto *publicJob = new QKeychain::WritePasswordJob(Theme::instance()->appName());
            publicJob->setInsecureFallback(false);
            publicJob->setKey(keychainKey(QStringLiteral("_e2e-public")));
            publicJob->setBinaryData(BIO2ByteArray(publicBio));
            connect(publicJob, &QKeychain::Job::finished, this,
                [this, heldPair, csrContent](QKeychain::Job *written) {
                    if (written->error() != QKeychain::NoError) {
                        failedToInitialize();
                        return;
                    }
                    sendSignRequestCSR(std::move(*heldPair), csrContent);
                });
            publicJob->start();
        });
    privateJob->start();
}

// Sends the request and accepts the returned certificate only if it belongs to the key pair made
// here.
void ClientSideEncryption::sendSignRequestCSR(PKey keyPair, const QByteArray &csrContent)
{
    const AccountPtr account = this->account();
    if (!account) {
        finishInitialization(false);
        return;
    }
    auto heldPair = std::make_shared<PKey>(std::move(keyPair));
    auto *job = new SignPublicKeyApiJob(account, e2eeBaseUrl(account) + QStringLiteral("public-key"), this);
    job->setCsr(csrContent);
    connect(job, &SignPublicKeyApiJob::jsonReceived, this,
        [this, heldPair](const QJsonDocument &json, int statusCode) {
            if (statusCode != 200) {
                qCWarning(lcCse) << statusCode;
                failedToInitialize();
                return;
            }
            // A missing level in the reply yields an empty object and at last an empty string.
            // That gives a null certificate, the PEM read below fails, and the reply ends in
            // failedToInitialize like a mismatch.
            const QString certificateText = json.object()
                                                .value(QStringLiteral("ocs"))
                                                .toObject()
                                                .value(QStringLiteral("data"))
                                                .toObject()
                                                .value(QStringLiteral("public-key"))
                                                .toString();
            const auto type = useTokenBasedEncryption() ? CertificateInformation::HardwareCertificate
                                                        : CertificateInformation::SoftwareBrevoraCertificate;
            // The record is rebuilt with the new certificate, so the private key data is carried
            // over from the old one; leaving it out would lose the key.
            _encryptionCertificate = CertificateInformation(type, _encryptionCertificate.getPrivateKeyData(),
                QSslCertificate(certificateText.toLocal8Bit(), QSsl::Pem));

            // The check needs OpenSSL's own certificate type, so the Qt certificate is written out
            // as PEM and parsed again.
            Bio certificateBio;
            const QByteArray certificatePem = getCertificate().toPem();
            BIO_write(certificateBio, certificatePem.constData(), int(certificatePem.size()));
            X509 *certificate = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
            // Compares the certificate's public key with the pair; without this, data could be
            // encrypted to a key that the private key here cannot open.
            const bool matches = certificate && X509_check_private_key(certificate, *heldPair) == 1;
            X509_free(certificate);
            if (matches) {
                fetchAndValidatePublicKeyFromServer();
                return;
            }
            // Reading until zero also empties this thread's OpenSSL error queue, so these entries
            // do not turn up in a later report.
            while (const unsigned long error = ERR_get_error())
                qCWarning(lcCse) << ERR_lib_error_string(error);
            failedToInitialize();
        });
    job->start();
}

// Wraps the private key under the mnemonic and uploads it. The salt is new on each call and
// travels inside the envelope, so the same mnemonic gives a different wrapping key each time.
void ClientSideEncryption::encryptPrivateKey()
{
    if (_mnemonic.isEmpty())
        generateMnemonic();
    const QString passphrase = passphraseOf(_mnemonic);
    qCDebug(lcCse) << "Passphrase Generated";
    const QByteArray salt = EncryptionHelper::generateRandom(SaltLength);
    const QByteArray pem = EncryptionHelper::privateKeyToPem(getPrivateKey());
    // Each part is checked: a wrapped key made of an empty salt, key or text would be stored on
    // the server as if it were the user's key.
    if (passphrase.isEmpty() || salt.size() != SaltLength || pem.isEmpty()) {
        qCWarning(lcCse) << "The private key cannot be wrapped: no mnemonic, salt or key";
        failedToInitialize();
        return;
    }

    auto *watcher = new QFutureWatcher<QByteArray>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const QByteArray wrapped = watcher->result();
        watcher->deleteLater();
        if (wrapped.isEmpty()) {
            qCWarning(lcCse) << "The private key could not be wrapped with the mnemonic";
            failedToInitialize();
            return;
        }
        storeWrappedPrivateKey(wrapped);
    });
    // The derivation's 600,000 rounds run beside the event loop.
    watcher->setFuture(QtConcurrent::run([passphrase, salt, pem] {
        // The worker uses only its captured copies and never touches this object. A failed
        // derivation gives an empty key, and the empty result is reported by the completion above.
        const QByteArray wrappingKey = EncryptionHelper::generatePassword(passphrase, salt);
        if (wrappingKey.size() != WrappingKeyLength)
            return QByteArray();
        return EncryptionHelper::encryptPrivateKey(wrappingKey, pem, salt);
    }));
}

void ClientSideEncryption::storeWrappedPrivateKey(const QByteArray &wrappedKey)
{
    const AccountPtr account = this->account();
    if (!account) {
        finishInitialization(false);
        return;
    }
    auto *job =
        new StorePrivateKeyApiJob(account, e2eeBaseUrl(account) + QStringLiteral("private-key"), this);
    job->setPrivateKey(wrappedKey);
    // The local copies are written only once the server has accepted the wrapped key. The mnemonic
    // goes last because its success callback is what ends the set-up, with true where the other
    // endings here pass false.
    connect(job, &StorePrivateKeyApiJob::jsonReceived, this, [this](const QJsonDocument &, int statusCode) {
        if (statusCode != 200) {
            qCWarning(lcCse) << "Store private key failed, return code:" << statusCode;
            failedToInitialize();
            return;
        }
        writePrivateKey();
        writeCertificate();
        writeMnemonic([this] { finishInitialization(true); });
    });
    job->start();
}

// Uploads the certificate as PEM; on success the token's fingerprint is remembered in the account.
void ClientSideEncryption::sendPublicKey()
{
    const AccountPtr account = this->account();
    if (!account) {
        finishInitialization(false);
        return;
    }
    auto *job = new StorePublicKeyApiJob(account, e2eeBaseUrl(account) + QStringLiteral("public-key"), this);
    job->setPublicKey(getCertificate().toPem());
    connect(job, &StorePublicKeyApiJob::jsonReceived, this, [this](const QJsonDocument &, int statusCode) {
        // 409 is HTTP's Conflict; it is taken as success here, so repeating the upload does not
        // fail the set-up.
        if (statusCode != 200 && statusCode != 409) {
            qCWarning(lcCse) << "Store certificate failed, return code:" << statusCode;
            failedToInitialize();
            return;
        }
        // Looked up again because the account may have gone away while the request was under way.
        if (const AccountPtr account = this->account())
            account->setEncryptionCertificateFingerprint(_usbTokenInformation.sha256Fingerprint());
        finishInitialization(false);
    });
    job->start();
}

void ClientSideEncryption::generateMnemonic()
{
    const QString mnemonic = WordList::getRandomWords(MnemonicWords).join(QLatin1Char(' '));
    setMnemonic(mnemonic);
}

} // namespace HVC
