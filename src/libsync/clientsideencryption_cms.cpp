// Detached CMS signatures of folder metadata: made with the identity, checked against the
// certificates of the folder's users.
#include "clientsideencryption.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace HVC {

namespace {
    struct X509Free
    {
        void operator()(X509 *certificate) const { X509_free(certificate); }
    };
    struct CmsFree
    {
        void operator()(CMS_ContentInfo *cms) const { CMS_ContentInfo_free(cms); }
    };
    // Frees the certificates along with the stack, for stacks that own their elements.
    struct X509StackFree
    {
        void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
    };
    // A stack that only points at certificates owned elsewhere.
    struct X509StackShallowFree
    {
        void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
    };
    using X509Ptr = std::unique_ptr<X509, X509Free>;
    using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsFree>;
    using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;
    using X509ShallowStackPtr = std::unique_ptr<STACK_OF(X509), X509StackShallowFree>;

    // Returns null when the text holds no readable PEM certificate, which both callers check.
    X509Ptr readCertificate(const QByteArray &pem)
    {
        Bio bio;
        BIO_write(bio, pem.constData(), static_cast<int>(pem.size()));
        return X509Ptr(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    }
}

// Returns the signature in DER form, or an empty array if any step fails. The data is not
// embedded, so whoever verifies must supply it again.
QByteArray ClientSideEncryption::generateSignatureCryptographicMessageSyntax(const QByteArray &data) const
{
    const auto certificate = readCertificate(_encryptionCertificate.getCertificate().toPem());
    if (!certificate)
        return {};
    const auto privateKey = _encryptionCertificate.getEvpPrivateKey();
    if (!privateKey)
        return {};
    Bio dataBio;
    BIO_write(dataBio, data.constData(), static_cast<int>(data.size()));
    // OpenSSL refuses a private key that does not belong to the certificate, which ends in a null
    // result here.
    const CmsPtr cms(CMS_sign(certificate.get(), privateKey, nullptr, dataBio, CMS_DETACHED));
    if (!cms)
        return {};
    Bio signatureBio;
    if (i2d_CMS_bio(signatureBio, cms.get()) != 1)
        return {};
    return BIO2ByteArray(signatureBio);
}

bool ClientSideEncryption::verifySignatureCryptographicMessageSyntax(const QByteArray &cmsContent,
    const QByteArray &data, const QList<QByteArray> &certificatePems, qsizetype *signerIndex) const
{
    // Set at the start so that every false return leaves -1 behind.
    if (signerIndex)
        *signerIndex = -1;
    Bio cmsBio;
    BIO_write(cmsBio, cmsContent.constData(), static_cast<int>(cmsContent.size()));
    const CmsPtr cms(d2i_CMS_bio(cmsBio, nullptr));
    if (!cms)
        return false;

    // Only the listed certificates may have signed: a certificate carried in the signature
    // proves nothing, since anyone can copy a member's issuer and serial number into one.
    X509StackPtr signers(sk_X509_new_null());
    if (!signers)
        return false;
    // Maps stack positions to positions in certificatePems, which drift apart when an unreadable
    // entry is skipped. If the second of three is unreadable, this holds 0 and 2, and a match at
    // stack position 1 is reported as 2.
    QList<qsizetype> listIndexOf;
    for (qsizetype i = 0; i < certificatePems.size(); ++i) {
        auto certificate = readCertificate(certificatePems.at(i));
        if (!certificate)
            continue;
        if (sk_X509_push(signers.get(), certificate.get()) <= 0)
            return false;
        // Ownership passes to the stack only after a successful push. Releasing earlier would leak
        // the certificate on failure, and not releasing would free it twice.
        certificate.release();
        listIndexOf.append(i);
    }
    if (sk_X509_num(signers.get()) == 0)
        return false;

    Bio dataBio;
    BIO_write(dataBio, data.constData(), static_cast<int>(data.size()));
    // Trust comes from the caller's list, so no store is given and chain checking is off, while
    // CMS_NOINTERN keeps OpenSSL from looking for signers among the embedded certificates.
    const int verified = CMS_verify(cms.get(), signers.get(), nullptr, dataBio, nullptr,
        CMS_DETACHED | CMS_NO_SIGNER_CERT_VERIFY | CMS_NOINTERN);
    // Unreadable certificates and failed checks leave entries in the thread's OpenSSL error queue,
    // where later code could take them for its own.
    ERR_clear_error();
    if (verified != 1)
        return false;
    if (signerIndex) {
        // The verification matched each signer with one of the listed certificates.
        const X509ShallowStackPtr found(CMS_get0_signers(cms.get()));
        // With several signers the first one is reported. The pointer is borrowed from cms, which
        // outlives this block.
        X509 *signer = found && sk_X509_num(found.get()) > 0 ? sk_X509_value(found.get(), 0) : nullptr;
        for (int i = 0; signer && i < sk_X509_num(signers.get()); ++i) {
            // If the same certificate is listed twice, the earlier position is reported.
            if (X509_cmp(signer, sk_X509_value(signers.get(), i)) == 0) {
                *signerIndex = listIndexOf.at(i);
                break;
            }
        }
    }
    return true;
}

} // namespace HVC
