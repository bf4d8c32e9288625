// RSA over short strings (metadata keys, lock tokens, the identity's self-check), with one more
// attempt after a lost token session.
#include "clientsideencryption.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>

namespace HVC {

namespace EncryptionHelper {

    namespace {
        using internals::AsymmetricResult;

        // Prepares ctx for the chosen RSA padding. It has to run after the encrypt or decrypt
        // init, since OpenSSL rejects these settings on a context that has no operation yet. Both
        // directions go through it, which keeps padding and digests equal on the two sides.
        bool installPadding(EVP_PKEY_CTX *ctx, int pad)
        {
            if (EVP_PKEY_CTX_set_rsa_padding(ctx, pad) <= 0) {
                qCInfo(lcCse) << "Error setting the encryption padding." << handleErrors();
                return false;
            }
            // PKCS#1 v1.5 takes no digest settings, and OpenSSL refuses the OAEP calls below
            // unless OAEP padding is in force, so this mode is complete here.
            if (pad == RSA_PKCS1_PADDING)
                return true;
            if (EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) <= 0) {
                qCInfo(lcCse) << "Error setting OAEP SHA 256" << handleErrors();
                return false;
            }
            // OAEP uses one digest for the label and one for the mask generation; both must match
            // the other side's, or decryption fails although the key is right. SHA-256 also costs
            // room: a 2048-bit key takes messages of at most 256 - 2 * 32 - 2 = 190 bytes.
            if (EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) <= 0) {
                qCInfo(lcCse) << "Error setting MGF1 padding" << handleErrors();
                return false;
            }
            return true;
        }
    }

    namespace internals {

        // Makes a single attempt and returns Base64 ciphertext or an error kind that tells
        // runWithTokenRetry whether to go on. Setup failures are final; failures of
        // EVP_PKEY_encrypt are first compared with the signs of a lost token session.
        AsymmetricResult encryptStringAsymmetric(ClientSideEncryption &encryptionEngine, EVP_PKEY *publicKey,
            int pad, const QByteArray &binaryData)
        {
            auto ctx = PKeyCtx::forKey(publicKey, encryptionEngine.sslEngine());
            if (!ctx) {
                qCInfo(lcCseEncryption) << "Could not initialize the pkey context."
                                        << static_cast<void *>(publicKey) << handleErrors();
                return ClientSideEncryption::FatalError;
            }
            if (EVP_PKEY_encrypt_init(ctx) != 1) {
                qCInfo(lcCseEncryption) << "Error initilaizing the encryption." << handleErrors();
                return ClientSideEncryption::FatalError;
            }
            if (!installPadding(ctx, pad))
                return ClientSideEncryption::FatalError;

            const auto *in = reinterpret_cast<const unsigned char *>(binaryData.constData());
            const auto inLength = static_cast<size_t>(binaryData.size());
            size_t outLength = 0;
            // A null output buffer makes OpenSSL report the space needed without encrypting
            // anything. This call can already fail on a lost token session, hence the same check
            // as after the real call.
            if (EVP_PKEY_encrypt(ctx, nullptr, &outLength, in, inLength) != 1) {
                const auto errorText = handleErrors();
                if (ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(errorText)) {
                    encryptionEngine.reopenHardwareToken();
                    return ClientSideEncryption::RetryOnError;
                }
                qCCritical(lcCseDecryption) << "Error retrieving the size of the encrypted data" << errorText;
                return ClientSideEncryption::FatalError;
            }
            // outLength goes into the next call as the capacity of this buffer and comes back as
            // the number of bytes written.
            QByteArray out(static_cast<qsizetype>(outLength), '\0');
            if (EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char *>(out.data()), &outLength, in, inLength)
                != 1) {
                const auto errorText = handleErrors();
                if (ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(errorText)) {
                    encryptionEngine.reopenHardwareToken();
                    return ClientSideEncryption::RetryOnError;
                }
                qCCritical(lcCseEncryption) << "Could not encrypt key." << errorText;
                return ClientSideEncryption::FatalError;
            }
            out.resize(static_cast<qsizetype>(outLength));
            return out.toBase64();
        }

        // Takes raw ciphertext, already decoded from Base64, and returns the plaintext encoded as
        // Base64. A decrypted 16-byte key thus comes back as 24 characters, which the caller has
        // to decode.
        AsymmetricResult decryptStringAsymmetric(ClientSideEncryption &encryptionEngine, EVP_PKEY *privateKey,
            int pad, const QByteArray &binaryData)
        {
            auto ctx = PKeyCtx::forKey(privateKey, encryptionEngine.sslEngine());
            if (!ctx) {
                qCInfo(lcCseDecryption) << "Could not create the PKEY context." << handleErrors();
                return ClientSideEncryption::FatalError;
            }
            if (EVP_PKEY_decrypt_init(ctx) <= 0) {
                qCInfo(lcCseDecryption) << "Could not init the decryption of the metadata" << handleErrors();
                return ClientSideEncryption::FatalError;
            }
            if (!installPadding(ctx, pad))
                return ClientSideEncryption::FatalError;

            const auto *in = reinterpret_cast<const unsigned char *>(binaryData.constData());
            const auto inLength = static_cast<size_t>(binaryData.size());
            size_t outLength = 0;
            if (EVP_PKEY_decrypt(ctx, nullptr, &outLength, in, inLength) <= 0) {
                qCInfo(lcCseDecryption) << "Could not determine the buffer length" << handleErrors();
                return ClientSideEncryption::FatalError;
            }
            QByteArray out(static_cast<qsizetype>(outLength), '\0');
            if (EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char *>(out.data()), &outLength, in, inLength)
                <= 0) {
                const auto errorText = handleErrors();
                // A lost session is only reported from here; runWithTokenRetry reopens the token
                // before it makes the next attempt.
                if (ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(errorText))
                    return ClientSideEncryption::RetryOnError;
                qCCritical(lcCseDecryption) << "Could not decrypt the data." << errorText;
                return ClientSideEncryption::FatalError;
            }
            // The size query gave an upper bound, and the plaintext is shorter because padding is
            // removed. With a 2048-bit key and a 16-byte message the buffer shrinks from 256 bytes
            // to 16; without this the zero filler would be encoded too.
            out.resize(static_cast<qsizetype>(outLength));
            return out.toBase64();
        }

        // Finds the record to use for the second attempt. A certificate without a PKCS#11 handle
        // does not depend on the token and is returned as it is; one from the token is looked up
        // again by its SHA-256 fingerprint, which stays the same across sessions while the handle
        // does not.
        CertificateInformation recordAfterReopening(
            const ClientSideEncryption &encryptionEngine, const CertificateInformation &selectedCertificate)
        {
            if (!selectedCertificate.pkcs11Certificate())
                return selectedCertificate;
            return encryptionEngine.getTokenCertificateByFingerprint(selectedCertificate.sha256Fingerprint());
        }

        // Runs attempt with the selected certificate and, if that asks for a retry, once more
        // after reopening the token. The callback must take its key from the certificate it is
        // given, not from a captured one. The result is either a non-empty value or nullopt.
        std::optional<QByteArray> runWithTokenRetry(ClientSideEncryption &encryptionEngine,
            const CertificateInformation &selectedCertificate, bool encryption,
            const std::function<AsymmetricResult(const CertificateInformation &)> &attempt)
        {
            // A QLoggingCategory can be called to yield itself, so this reference works in the
            // logging macros like the category functions do.
            const auto &category = encryption ? lcCseEncryption() : lcCseDecryption();
            constexpr int MaxAttempts = 2;
            std::optional<QByteArray> value;
            for (int attemptNumber = 0; attemptNumber < MaxAttempts; ++attemptNumber) {
                AsymmetricResult result = ClientSideEncryption::FatalError;
                if (attemptNumber == 0) {
                    result = attempt(selectedCertificate);
                } else {
                    encryptionEngine.reopenHardwareToken();
                    // The re-opening released the slots the old record's handle pointed into.
                    const auto renewed = recordAfterReopening(encryptionEngine, selectedCertificate);
                    // The selected record came from the token but the lookup found none there, for
                    // instance because another token is inserted. Leaving the loop with value
                    // unset leads to the common failure below.
                    if (selectedCertificate.pkcs11Certificate() && !renewed.pkcs11Certificate()) {
                        qCWarning(category) << "the token no longer holds certificate"
                                            << selectedCertificate.sha256Fingerprint();
                        break;
                    }
                    result = attempt(renewed);
                }
                if (result.isValid()) {
                    value = *result;
                    break;
                }
                // A final error would repeat with the same input, so the token is not reopened for
                // it.
                if (result.error() == ClientSideEncryption::FatalError) {
                    qCWarning(category) << (encryption ? "encrypt failed" : "decrypt failed");
                    return std::nullopt;
                }
                qCInfo(category) << (encryption ? "retry encryption after error"
                                                : "retry decryption after error");
            }
            // Reached without a value when both attempts asked for a retry or the certificate is
            // gone. An empty value counts as failure too, so decrypting a zero-length message
            // gives nullopt.
            if (!value || value->isEmpty()) {
                qCWarning(category) << (encryption ? "ERROR. Could not encrypt data"
                                                   : "ERROR. Could not decrypt data");
                return std::nullopt;
            }
            return value;
        }

    } // namespace internals

    // Encrypts with the public key of selectedCertificate and returns Base64 text. Callers have to
    // check for nullopt, which covers a disabled engine as well as a failed operation.
    std::optional<QByteArray> encryptStringAsymmetric(const CertificateInformation &selectedCertificate,
        int paddingMode, ClientSideEncryption &encryptionEngine, const QByteArray &binaryData)
    {
        if (!encryptionEngine.isInitialized()) {
            qCWarning(lcCseEncryption) << "end-to-end encryption is disabled";
            return std::nullopt;
        }
        qCDebug(lcCseEncryption) << (encryptionEngine.useTokenBasedEncryption()
                ? "use certificate on hardware token"
                : "use certificate on software storage")
                                 << selectedCertificate.sha256Fingerprint();
        return internals::runWithTokenRetry(encryptionEngine, selectedCertificate, true,
            [&](const CertificateInformation &certificate) -> internals::AsymmetricResult {
                // Fetched inside the callback so that the second attempt gets its key from the
                // renewed record.
                const auto publicKey = certificate.getEvpPublicKey();
                if (!publicKey)
                    return ClientSideEncryption::FatalError;
                return internals::encryptStringAsymmetric(
                    encryptionEngine, publicKey, paddingMode, binaryData);
            });
    }

    // Reverses encryptStringAsymmetric when given the same paddingMode, except that the plaintext
    // comes back Base64-encoded rather than raw.
    std::optional<QByteArray> decryptStringAsymmetric(const CertificateInformation &selectedCertificate,
        int paddingMode, ClientSideEncryption &encryptionEngine, const QByteArray &base64Data)
    {
        if (!encryptionEngine.isInitialized()) {
            qCWarning(lcCseDecryption) << "end-to-end encryption is disabled";
            return std::nullopt;
        }
        qCDebug(lcCseDecryption) << (encryptionEngine.useTokenBasedEncryption()
                ? "use certificate on hardware token"
                : "use certificate on software storage")
                                 << selectedCertificate.sha256Fingerprint();
        return internals::runWithTokenRetry(encryptionEngine, selectedCertificate, false,
            [&](const CertificateInformation &certificate) -> internals::AsymmetricResult {
                const auto privateKey = certificate.getEvpPrivateKey();
                if (!privateKey) {
                    qCWarning(lcCseDecryption) << "invalid private key handle";
                    return ClientSideEncryption::FatalError;
                }
                // By default fromBase64 skips characters outside the alphabet instead of failing,
                // so damaged text shows up as an RSA error and not here.
                return internals::decryptStringAsymmetric(
                    encryptionEngine, privateKey, paddingMode, QByteArray::fromBase64(base64Data));
            });
    }

} // namespace EncryptionHelper

} // namespace HVC
