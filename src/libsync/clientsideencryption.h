// The end-to-end-encryption identity of an account, and the stateless ciphers every encrypted
// step uses: key derivation, the wrapped-key and symmetric-string envelopes, RSA strings, the
// AES-GCM file, buffer and streaming ciphers, gzip-then-encrypt and CMS signatures.
#pragma once

#include "certificateinformation.h"
#include "clientsideencryptionprimitives.h"
#include "clientsideencryptiontokenselector.h"
#include "result.h"
#include "tolvarysynclib.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QWeakPointer>

#include <functional>
#include <optional>

class QFile;
class QWidget;

namespace HVC {

class Account;
using AccountPtr = QSharedPointer<Account>;

// A member of its Account, living exactly as long as it. It refers to the account weakly: a
// strong reference from a member would keep its own account alive forever. Main thread only;
// the token answers are asked of the token library afresh on every call.
class TOLVARYSYNC_EXPORT ClientSideEncryption : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canEncrypt READ canEncrypt NOTIFY canEncryptChanged FINAL)
    Q_PROPERTY(bool canDecrypt READ canDecrypt NOTIFY canDecryptChanged FINAL)
    Q_PROPERTY(bool userCertificateNeedsMigration READ userCertificateNeedsMigration NOTIFY
            userCertificateNeedsMigrationChanged FINAL)
public:
    enum EncryptionErrorType {
        RetryOnError = 0,
        FatalError = 1,
    };
    Q_ENUM(EncryptionErrorType)

    ClientSideEncryption();
    ~ClientSideEncryption() override;

    void setAccount(const AccountPtr &account);

    // Ready: a token whose key is found for the certificate, or a mnemonic.
    [[nodiscard]] bool isInitialized() const;
    [[nodiscard]] bool useTokenBasedEncryption() const;
    [[nodiscard]] bool canEncrypt() const;
    [[nodiscard]] bool canDecrypt() const;
    [[nodiscard]] bool userCertificateNeedsMigration() const;
    // RSA padding of asymmetric operations: PKCS #1 v1.5 (1) on a token, OAEP (4) otherwise.
    [[nodiscard]] int paddingMode() const;

    [[nodiscard]] const QString &getMnemonic() const;
    [[nodiscard]] QSslKey getPublicKey() const;
    [[nodiscard]] const QByteArray &getPrivateKey() const;
    [[nodiscard]] const QSslCertificate &getCertificate() const;
    [[nodiscard]] const CertificateInformation &getCertificateInformation() const;
    [[nodiscard]] CertificateInformation getCertificateInformationByFingerprint(
        const QByteArray &certificateFingerprint) const;
    [[nodiscard]] CertificateInformation getTokenCertificateByFingerprint(
        const QByteArray &certificateFingerprint) const;
    [[nodiscard]] QByteArray certificateSha256Fingerprint() const;
    [[nodiscard]] ClientSideEncryptionTokenSelector *usbTokenInformation();
    // Always null: OpenSSL 3 picks RSA through its providers.
    [[nodiscard]] ENGINE *sslEngine() const;

    // Whether an OpenSSL error text says the token session was lost (worth one re-opening).
    [[nodiscard]] static bool checkEncryptionErrorForHardwareTokenResetState(const QByteArray &errorString);

    void setPrivateKey(const QByteArray &privateKey);
    void setCertificate(const QSslCertificate &certificate);
    // Installs a whole record (token handle included) and announces what changed.
    void setEncryptionCertificate(CertificateInformation certificateInfo);

    // A detached DER CMS signature of data with the identity's certificate and key; empty on failure.
    [[nodiscard]] QByteArray generateSignatureCryptographicMessageSyntax(const QByteArray &data) const;
    // True when the signature is valid for data and its signer is one of the listed PEM certificates.
    [[nodiscard]] bool verifySignatureCryptographicMessageSyntax(
        const QByteArray &cmsContent, const QByteArray &data, const QList<QByteArray> &certificatePems) const;

signals:
    void initializationFinished(bool isNewMnemonicGenerated = false);
    void sensitiveDataForgotten();
    void privateKeyDeleted();
    void certificateDeleted();
    void mnemonicDeleted();
    void publicKeyDeleted();
    void startingDiscoveryEncryptionUsbToken();
    void finishedDiscoveryEncryptionUsbToken();
    void canEncryptChanged();
    void canDecryptChanged();
    void userCertificateNeedsMigrationChanged();

public slots:
    // Re-opens the account's hardware token. Without a token module configured it only logs.
    void initializeHardwareTokenEncryption(QWidget *settingsDialog);

private slots:
    void setMnemonic(const QString &mnemonic);

private:
    [[nodiscard]] bool isTokenIdentity() const;

    QWeakPointer<Account> _account;
    QString _mnemonic;
    QString _cachedTokenPin;
    ClientSideEncryptionTokenSelector _usbTokenInformation;
    CertificateInformation _encryptionCertificate;
    QList<CertificateInformation> _otherCertificates;
    Pkcs11Context _pkcs11Context{Pkcs11Context::EmptyContext};
    Pkcs11SlotList _tokenSlots;
};

namespace EncryptionHelper {

    // Owned EVP cipher context; null when OpenSSL could not make one.
    class TOLVARYSYNC_EXPORT CipherCtx
    {
    public:
        CipherCtx();
        ~CipherCtx();
        CipherCtx(const CipherCtx &) = delete;
        CipherCtx &operator=(const CipherCtx &) = delete;
        operator EVP_CIPHER_CTX *() { return _ctx; }

    private:
        EVP_CIPHER_CTX *_ctx;
    };

    // Where random bytes come from; replaceable so tests can make it fail or fix its bytes.
    // Fills the buffer and answers true, or answers false.
    using RandomSource = std::function<bool(unsigned char *buffer, int count)>;
    TOLVARYSYNC_EXPORT void setRandomSource(RandomSource source);
    TOLVARYSYNC_EXPORT bool randomBytes(unsigned char *buffer, int count);

    // count bytes from the cryptographic generator; empty when it fails.
    TOLVARYSYNC_EXPORT QByteArray generateRandom(int count);
    // 32 lower-case hex digits of a random UUID.
    TOLVARYSYNC_EXPORT QByteArray generateRandomFilename();
    // PBKDF2 over the UTF-8 passphrase: HMAC-SHA-256 with 600,000 rounds for new keys, and the
    // two SHA-1 forms older keys were sealed with. 32 bytes, or empty on failure.
    TOLVARYSYNC_EXPORT QByteArray generatePassword(const QString &wordlist, const QByteArray &salt);
    TOLVARYSYNC_EXPORT QByteArray deprecatedSha1GeneratePassword(
        const QString &wordlist, const QByteArray &salt);
    TOLVARYSYNC_EXPORT QByteArray deprecatedGeneratePassword(const QString &wordlist, const QByteArray &salt);
    // Any readable unencrypted PEM private key as unencrypted PKCS#8 PEM; empty when unreadable.
    TOLVARYSYNC_EXPORT QByteArray privateKeyToPem(QByteArray key);
    TOLVARYSYNC_EXPORT void debugOpenssl();

    // "cipher+tag|iv|salt" in Base64 under AES-256-GCM with a 32-byte key; empty on failure.
    TOLVARYSYNC_EXPORT QByteArray encryptPrivateKey(
        const QByteArray &key, const QByteArray &privateKey, const QByteArray &salt);
    TOLVARYSYNC_EXPORT QByteArray decryptPrivateKey(const QByteArray &key, const QByteArray &data);
    TOLVARYSYNC_EXPORT QByteArray extractPrivateKeySalt(const QByteArray &data);
    // "cipher+tag|iv" in Base64 under AES-128-GCM with a 16-byte key and a 16-byte IV.
    TOLVARYSYNC_EXPORT QByteArray encryptStringSymmetric(const QByteArray &key, const QByteArray &data);
    TOLVARYSYNC_EXPORT QByteArray decryptStringSymmetric(const QByteArray &key, const QByteArray &data);

    // RSA over short strings with the certificate's key: Base64 ciphertext out, Base64 plaintext
    // back. One more attempt after a lost token session; nothing on any other failure.
    TOLVARYSYNC_EXPORT std::optional<QByteArray> encryptStringAsymmetric(
        const CertificateInformation &selectedCertificate, int paddingMode,
        ClientSideEncryption &encryptionEngine, const QByteArray &binaryData);
    TOLVARYSYNC_EXPORT std::optional<QByteArray> decryptStringAsymmetric(
        const CertificateInformation &selectedCertificate, int paddingMode,
        ClientSideEncryption &encryptionEngine, const QByteArray &base64Data);

    // The encrypted form of n bytes is n bytes of AES-128-GCM ciphertext and the 16-byte tag.
    // Keys must be 16 bytes and the IV not empty. A failed call may leave a partial output, which
    // the caller discards.
    TOLVARYSYNC_EXPORT bool fileEncryption(
        const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output, QByteArray &returnTag);
    TOLVARYSYNC_EXPORT bool fileDecryption(
        const QByteArray &key, const QByteArray &iv, QFile *input, QFile *output);
    TOLVARYSYNC_EXPORT bool dataEncryption(const QByteArray &key, const QByteArray &iv,
        const QByteArray &input, QByteArray &output, QByteArray &returnTag);
    TOLVARYSYNC_EXPORT bool dataDecryption(
        const QByteArray &key, const QByteArray &iv, const QByteArray &input, QByteArray &output);
    // A gzip stream (RFC 1952) of the data, encrypted as above; empty on failure.
    TOLVARYSYNC_EXPORT QByteArray gzipThenEncryptData(
        const QByteArray &key, const QByteArray &inputData, const QByteArray &iv, QByteArray &returnTag);
    // Empty on failure, also when the stream inflates beyond MaxInflatedSize.
    TOLVARYSYNC_EXPORT QByteArray decryptThenUnGzipData(
        const QByteArray &key, const QByteArray &inputData, const QByteArray &iv);
    // Folder metadata is small; a stream inflating beyond this is refused.
    inline constexpr qint64 MaxInflatedSize = 64 * 1024 * 1024;

    // Decrypts one download as it arrives, in chunks of any size. It holds back the last 16
    // bytes it has seen, so tag bytes never come out as plaintext; isFinished() after the last
    // chunk is the only proof that the whole stream was authentic. One thread at a time.
    class TOLVARYSYNC_EXPORT StreamingDecryptor
    {
    public:
        StreamingDecryptor(const QByteArray &key, const QByteArray &iv, quint64 totalSize);
        StreamingDecryptor(const StreamingDecryptor &) = delete;
        StreamingDecryptor &operator=(const StreamingDecryptor &) = delete;

        // The plaintext this chunk releases; empty on failure (and for chunks that release
        // nothing yet, such as a final one that only completes the tag: see isFinished()).
        QByteArray chunkDecryption(const char *input, quint64 chunkSize);

        [[nodiscard]] bool isInitialized() const { return _isInitialized; }
        [[nodiscard]] bool isFinished() const { return _isFinished; }

    private:
        bool decryptPieces(const char *data, qint64 size, QByteArray &out);

        CipherCtx _ctx;
        bool _isInitialized = false;
        bool _isFinished = false;
        quint64 _decryptedSoFar = 0;
        quint64 _totalSize = 0;
        // The last bytes received, at most 16: the tag once the stream is complete.
        QByteArray _heldBack;
    };

    namespace internals {
        // PBKDF2-HMAC over the passphrase's UTF-8 bytes with SHA-256 or SHA-1; empty on failure.
        TOLVARYSYNC_EXPORT QByteArray pbkdf2(
            const QString &passphrase, const QByteArray &salt, bool sha256, int iterations, int length);

        using AsymmetricResult = Result<QByteArray, ClientSideEncryption::EncryptionErrorType>;

        TOLVARYSYNC_EXPORT AsymmetricResult encryptStringAsymmetric(ClientSideEncryption &encryptionEngine,
            EVP_PKEY *publicKey, int pad, const QByteArray &binaryData);
        TOLVARYSYNC_EXPORT AsymmetricResult decryptStringAsymmetric(ClientSideEncryption &encryptionEngine,
            EVP_PKEY *privateKey, int pad, const QByteArray &binaryData);

        // The record the attempt after a token re-opening uses: a software record as it is; for
        // a token record, the identity's renewed record of the same fingerprint (the re-opening
        // freed the old handle), or an empty record when the token no longer has it.
        TOLVARYSYNC_EXPORT CertificateInformation recordAfterReopening(
            const ClientSideEncryption &encryptionEngine, const CertificateInformation &selectedCertificate);
        // At most two attempts, re-opening the token before the second; encryption picks the
        // texts. An attempt answering RetryOnError asks for the second.
        TOLVARYSYNC_EXPORT std::optional<QByteArray> runWithTokenRetry(ClientSideEncryption &encryptionEngine,
            const CertificateInformation &selectedCertificate, bool encryption,
            const std::function<AsymmetricResult(const CertificateInformation &)> &attempt);
    }

} // namespace EncryptionHelper

} // namespace HVC
