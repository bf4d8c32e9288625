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
#include <QHash>
#include <QIODevice>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWeakPointer>

#include <functional>
#include <optional>
#include <utility>

class QFile;
class QWidget;

namespace QKeychain {
class Job;
}

namespace HVC {

class Account;
using AccountPtr = QSharedPointer<Account>;

// One certificate as a value of maps that travel through signals (user id to certificate).
class TOLVARYSYNC_EXPORT BrevoraSslCertificate
{
public:
    BrevoraSslCertificate();
    BrevoraSslCertificate(const BrevoraSslCertificate &other);
    BrevoraSslCertificate(const QSslCertificate &certificate);
    BrevoraSslCertificate(QSslCertificate &&certificate);
    BrevoraSslCertificate &operator=(const BrevoraSslCertificate &other);
    // Exchanges the two certificates.
    BrevoraSslCertificate &operator=(BrevoraSslCertificate &&other);
    ~BrevoraSslCertificate() = default;

    QSslCertificate &get() { return _certificate; }
    [[nodiscard]] const QSslCertificate &get() const { return _certificate; }
    operator QSslCertificate() const { return _certificate; }
    operator QSslCertificate() { return _certificate; }

private:
    QSslCertificate _certificate;
};

// A member of its Account, living exactly as long as it. It refers to the account weakly: a
// strong reference from a member would keep its own account alive forever. Main thread only;
// the token answers are asked of the token library afresh on every call.
//
// initialize() runs one set-up at a time through keychain and server steps; every run ends in
// exactly one initializationFinished(), true only after a new mnemonic was stored (the user must
// see it). The identity is forgotten (keychain entries deleted) only where the server or the
// keychain says plainly that a part is gone; a time-out, an error status or a keychain that
// cannot be read ends the run and keeps everything. Keys, the mnemonic and the token PIN never
// reach the log and are stored only in the keychain.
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

    // Asks the user for the mnemonic (the label is rich text) with the previous entry filled in;
    // nothing when the user cancels. The default shows a modal input dialog.
    using MnemonicPrompt =
        std::function<std::optional<QString>(const QString &label, const QString &previousEntry)>;
    // An empty prompt restores the dialog. For programs without a screen and for tests.
    static void setMnemonicPrompt(MnemonicPrompt prompt);

    // Asks for the token's user PIN (parented to the widget, which may be null); nothing when
    // the user cancels. The notice tells the user that the token refused a PIN. The defaults
    // are a modal input dialog and a modal warning box; empty functions restore them.
    using TokenPinPrompt = std::function<std::optional<QString>(QWidget *parent)>;
    using TokenPinRefusedNotice = std::function<void(QWidget *parent)>;
    static void setTokenPinPrompts(TokenPinPrompt prompt, TokenPinRefusedNotice refusedNotice);

    // A re-cached token PIN is forgotten this long after its last caching.
    static constexpr int TokenPinLifetimeMsec = 24 * 60 * 60 * 1000;
    // How often a set-up run fetches the certificate again after the server's key refused it.
    static constexpr int MaxServerKeyRestarts = 1;

    ClientSideEncryption();
    ~ClientSideEncryption() override;

    void setAccount(const AccountPtr &account);

    // Ready: a token whose key is found for the certificate, or a mnemonic.
    [[nodiscard]] bool isInitialized() const;
    // A set-up run is under way.
    [[nodiscard]] bool isInitializing() const { return _initializing; }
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
    // The server's public key PEM as last validated by a set-up run; empty before.
    [[nodiscard]] const QByteArray &serverPublicKey() const { return _serverPublicKey; }

    // Whether an OpenSSL error text says the token session was lost (worth one re-opening).
    [[nodiscard]] static bool checkEncryptionErrorForHardwareTokenResetState(const QByteArray &errorString);
    // Opens the token again after a lost session, as the set-up does but without publishing;
    // a failure fails only the operation that asked: the identity is not forgotten and the
    // chosen certificate stays stored, so the next set-up opens the token by it. Refused for an
    // account that keeps its identity in software, and while the token is being opened (the
    // set-up's own self-check).
    bool reopenHardwareToken();

    void setPrivateKey(const QByteArray &privateKey);
    void setCertificate(const QSslCertificate &certificate);
    // Installs a whole record (token handle included) and announces what changed; a record of
    // the same certificate changes nothing.
    void setEncryptionCertificate(CertificateInformation certificateInfo);

    // Encrypts and decrypts 64 random bytes with the record: whether the identity works.
    [[nodiscard]] bool checkEncryptionIsWorking(const CertificateInformation &certificateInfo);
    // Whether the identity's certificate is signed by the server's key (PEM).
    [[nodiscard]] bool checkServerPublicKeyValidity(const QByteArray &serverPublicKeyString) const;
    // Private key data, a certificate, a mnemonic or a chosen token certificate is held.
    [[nodiscard]] bool sensitiveDataRemaining() const;
    // Stores the chosen token certificate's fingerprint in the account's settings.
    void saveCertificateIdentification() const;
    // Keeps the PIN for TokenPinLifetimeMsec after the last call.
    void cacheTokenPin(const QString &pin);
    [[nodiscard]] const QString &cachedTokenPin() const { return _cachedTokenPin; }

    // A detached DER CMS signature of data with the identity's certificate and key; empty on failure.
    [[nodiscard]] QByteArray generateSignatureCryptographicMessageSyntax(const QByteArray &data) const;
    // True when the signature is valid for data and its signer is one of the listed PEM
    // certificates; signerIndex, when given, receives that certificate's index (-1 when false).
    [[nodiscard]] bool verifySignatureCryptographicMessageSyntax(const QByteArray &cmsContent,
        const QByteArray &data, const QList<QByteArray> &certificatePems,
        qsizetype *signerIndex = nullptr) const;

    // Whether the certificate names the user (its only common name) and carries the signature of
    // the server key (PEM).
    [[nodiscard]] static bool isIssuedByServerKey(
        const QSslCertificate &certificate, const QString &userId, const QByteArray &serverKeyPem);
    // Calls done with the server key this identity trusts: the one a set-up run checked, else
    // the server's answer once it is found to have signed this identity's own certificate (then
    // kept); empty when there is none. done runs at once when the key is known, else later in
    // the context, and not at all when the context is gone first.
    void withPinnedServerKey(QObject *context, std::function<void(const QByteArray &serverKey)> done);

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
    // Answers to other users' certificates. Each names what it answers, so a caller takes its
    // own answer and ignores the others': the user id of a keychain read or write, the user ids
    // of a server request (as requested).
    void certificateFetchedFromKeychain(const QString &userId, const QSslCertificate &certificate);
    void certificateWriteComplete(const QString &userId, const QSslCertificate &certificate);
    void certificatesFetchedFromServer(
        const QStringList &userIds, const QHash<QString, HVC::BrevoraSslCertificate> &results);

public slots:
    // Starts a set-up run; one runs at a time, so a call during a run is logged and dropped (its
    // caller hears the running one's initializationFinished). The dialog parents the token
    // set-up's dialogs and may be null.
    void initialize(QWidget *settingsDialog);
    // Makes the certificate the token selector chose (the first one found when it chose none)
    // the identity: loads the account's token module, logs in to every token with the PIN
    // (asked through the PIN prompt, cached for a day), checks that encryption works and
    // publishes the certificate. A failure forgets the identity, a cancelled PIN does not; both
    // end with initializationFinished(false). The widget parents the dialogs and may be null.
    void initializeHardwareTokenEncryption(QWidget *settingsDialog);
    // Logs the CA certificates of the default SSL configuration.
    void addExtraRootCertificates();
    // Deletes the private-key, certificate and mnemonic entries and clears the identity in
    // memory; the mnemonic goes when its entry has been deleted.
    void forgetSensitiveData();
    // Drops the token selection, so the next set-up chooses again.
    void migrateCertificate();
    // Another user's certificate from the keychain cache; a null one when there is none.
    void fetchCertificateFromKeyChain(const QString &userId);
    void writeCertificate(const QString &userId, const QSslCertificate &certificate);
    // The certificates the server holds for these users, each signed by the server's key and
    // naming its user; others are left out.
    void getUsersPublicKeyFromServer(const QStringList &userIds);

private slots:
    void setMnemonic(const QString &mnemonic);

    void fetchCertificateFromKeyChain();
    void publicCertificateFetched(QKeychain::Job *incoming);
    void fetchPublicKeyFromKeyChain();
    void publicKeyFetched(QKeychain::Job *incoming);
    void privateKeyFetched(QKeychain::Job *incoming);
    void mnemonicKeyFetched(QKeychain::Job *incoming);
    void getPublicKeyFromServer();
    void getPrivateKeyFromServer();
    void fetchAndValidatePublicKeyFromServer();
    void completeHardwareTokenInitialization(QWidget *settingsDialog);

    void generateKeyPair();
    void encryptPrivateKey();
    void decryptPrivateKey(const QByteArray &key);

    void writePrivateKey();
    void writeCertificate();
    void handlePrivateKeyDeleted(const QKeychain::Job *incoming);
    void handleCertificateDeleted(const QKeychain::Job *incoming);
    void handleMnemonicDeleted(const QKeychain::Job *incoming);
    void handlePublicKeyDeleted(const QKeychain::Job *incoming);
    void checkAllSensitiveDataDeleted();

    void publicKeyFetchedForUserId(QKeychain::Job *incoming);

private:
    [[nodiscard]] bool isTokenIdentity() const;
    // The token walk behind initializeHardwareTokenEncryption and reopenHardwareToken.
    bool openHardwareToken(QWidget *settingsDialog, bool reopening);
    bool endTokenOpening(bool reopening);
    // Releases the token slots and everything that points into them.
    void releaseTokenSlots();
    [[nodiscard]] AccountPtr account() const;
    // The key of an own entry ("_e2e-private", ...); empty without an account or credentials.
    [[nodiscard]] QString keychainKey(const QString &suffix) const;
    void startKeychainRead(const QString &suffix, void (ClientSideEncryption::*slot)(QKeychain::Job *));

    // Ends the run.
    void finishInitialization(bool isNewMnemonicGenerated);
    // Forgets the identity and ends the run with false.
    void failedToInitialize();
    // Runs next once every deletion of the last forgetting has completed (at once when none is
    // pending), so a late completion cannot undo what next loads.
    void afterDeletions(std::function<void()> next);
    void deletionCompleted();
    // Which keychain reads count as "not there": the entry is missing or empty. Other failures
    // (a locked keychain) are no proof of anything.
    enum class ReadOutcome { Present, Missing, Failed };
    [[nodiscard]] static ReadOutcome readOutcome(const QKeychain::Job *job, bool empty);
    void endOnUnreadableKeychain(const QKeychain::Job *job);

    void checkServerHasSavedKeys();
    void checkUserKeyOnServer(const QString &keyType, std::function<void()> present,
        std::function<void()> missing, std::function<void(int)> failed);
    void restartAfterInvalidServerKey();

    // Key generation (the pair comes from a worker thread).
    void continueWithKeyPair(PKey keyPair);
    [[nodiscard]] std::pair<QByteArray, PKey> generateCSR(PKey keyPair, PKey privateKey);
    void writeMnemonic(std::function<void()> onSuccess);
    void writeKeyPair(PKey keyPair, const QByteArray &csrContent);
    void sendSignRequestCSR(PKey keyPair, const QByteArray &csrContent);
    void storeWrappedPrivateKey(const QByteArray &wrappedKey);
    void generateMnemonic();
    void sendPublicKey();

    // Recovery: one prompt, then the derivations on a worker thread.
    void promptForMnemonic(const QByteArray &key, const QString &previousEntry);
    void tryUnwrappedKey(const QByteArray &key, const QString &entry, const QByteArray &privateKey);

    void verifyAndEmitServerCertificates(const QStringList &userIds, const QJsonObject &publicKeys);

    QWeakPointer<Account> _account;
    QString _mnemonic;
    QString _cachedTokenPin;
    QTimer _tokenPinTimer;
    ClientSideEncryptionTokenSelector _usbTokenInformation;
    CertificateInformation _encryptionCertificate;
    QList<CertificateInformation> _otherCertificates;
    Pkcs11Context _pkcs11Context{Pkcs11Context::EmptyContext};
    Pkcs11SlotList _tokenSlots;
    // The token key of the current certificate, looked up once per opened session: every query
    // asks for it. Valid while _tokenKeyCertificate is the current record's handle; dropped with
    // the slots.
    mutable PKCS11_key_st *_tokenKey = nullptr;
    mutable PKCS11_cert_st *_tokenKeyCertificate = nullptr;
    bool _openingToken = false;

    bool _initializing = false;
    int _serverKeyRestarts = 0;
    QByteArray _serverPublicKey;
    // Deletions of the last forgetting still under way, what waits for them, and the mnemonic
    // they delete (a mnemonic set meanwhile stays).
    int _pendingDeletions = 0;
    std::function<void()> _afterDeletions;
    QString _forgottenMnemonic;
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
    // the caller discards. The files come open (input for reading, output for writing): which
    // file is read and where the bytes go is the caller's choice, made on its handles.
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

Q_DECLARE_METATYPE(HVC::BrevoraSslCertificate)
