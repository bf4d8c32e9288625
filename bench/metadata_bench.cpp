// Writing and reading a top-level folder's metadata document of 1,000 entries for 5 users: each
// write wraps the key for every user, compresses, encrypts and signs the whole document. The
// floor is the independent writer's share of the same work with OpenSSL EVP, CMS and zlib
// directly, on the same JSON bytes. Entries from the first argument or
// TOLVARY_BENCH_METADATA_ENTRIES (default 1000).
#include "benchmark.h"
#include "clientsideencryption.h"
#include "encryptionaccount.h"
#include "encryptionreference.h"
#include "foldermetadata.h"
#include "metadatareference.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QSslCertificate>

#include <openssl/cms.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>

using namespace HVC;
namespace Ref = TestSupport::MetadataReference;

namespace {

// The order matters: alice comes first, and identities.constFirst() is used below as the signer
// and the reader.
const QStringList Users{QStringLiteral("alice"), QStringLiteral("bob"), QStringLiteral("expired"),
    QStringLiteral("noeku"), QStringLiteral("serverauth")};

// Turns an OpenSSL free function into a deleter type. The function is a template argument, so the
// deleter holds no state, and unique_ptr doesn't call it for a null pointer.
template <typename T, void (*Free)(T *)>
struct Freer
{
    void operator()(T *pointer) const { Free(pointer); }
};
using BioPtr = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Freer<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Freer<CMS_ContentInfo, CMS_ContentInfo_free>>;

// The BIO reads the caller's bytes in place without copying them, so the array must outlive it and
// stay unmodified. Passing a temporary would leave the BIO pointing at freed memory.
BioPtr memory(const QByteArray &data)
{
    return BioPtr(BIO_new_mem_buf(data.constData(), int(data.size())));
}

// A detached CMS signature with OpenSSL's CMS calls alone.
bool cmsSignDirect(const Ref::Identity &signer, const QByteArray &data)
{
    auto certificateBio = memory(signer.certificatePem);
    auto keyBio = memory(signer.keyPem);
    X509Ptr certificate(PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr));
    KeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    auto dataBio = memory(data);
    // CMS_DETACHED keeps the content out of the signature, and CMS_BINARY stops OpenSSL from
    // translating line endings, so the bytes are signed exactly as given. The verifying side needs
    // the same two flags.
    CmsPtr cms(CMS_sign(certificate.get(), key.get(), nullptr, dataBio.get(), CMS_DETACHED | CMS_BINARY));
    if (!cms)
        return false;
    BioPtr out(BIO_new(BIO_s_mem()));
    return i2d_CMS_bio(out.get(), cms.get()) == 1;
}

// Checks the signature against the one given certificate. CMS_NOINTERN ignores certificates
// carried in the message when looking for the signer, and CMS_NO_SIGNER_CERT_VERIFY leaves out the
// chain check, which is why no store is passed.
bool cmsVerifyDirect(const QByteArray &signatureDer, const QByteArray &data, const QByteArray &certificatePem)
{
    auto signatureBio = memory(signatureDer);
    CmsPtr cms(d2i_CMS_bio(signatureBio.get(), nullptr));
    auto certificateBio = memory(certificatePem);
    X509Ptr certificate(PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr));
    if (!cms || !certificate)
        return false;
    STACK_OF(X509) *signers = sk_X509_new_null();
    sk_X509_push(signers, certificate.get());
    auto dataBio = memory(data);
    const int verified = CMS_verify(cms.get(), signers, nullptr, dataBio.get(), nullptr,
        CMS_DETACHED | CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY | CMS_NOINTERN);
    // Frees the stack alone. The push took no reference and the certificate still belongs to its
    // X509Ptr, so freeing the elements here as well would release it twice.
    sk_X509_free(signers);
    return verified == 1;
}

// Takes ownership, runs an event loop until setupComplete and hands the same object back. The
// connection is made after construction, so the signal has to arrive from the event loop; one
// emitted inside the constructor would be missed and the loop would not end.
std::unique_ptr<FolderMetadata> waitForSetup(std::unique_ptr<FolderMetadata> metadata)
{
    QEventLoop loop;
    QObject::connect(metadata.get(), &FolderMetadata::setupComplete, &loop, &QEventLoop::quit);
    loop.exec();
    return metadata;
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const auto entries = TestSupport::sizeArgument(argc, argv, "TOLVARY_BENCH_METADATA_ENTRIES", 1000);
    if (entries <= 0) {
        std::fprintf(stderr, "usage: metadata_bench [entries]\n");
        return 2;
    }

    const auto account = TestSupport::makeEncryptionAccount(QStringLiteral("alice"));
    auto metadata = waitForSetup(std::make_unique<FolderMetadata>(account, QStringLiteral("/"), QByteArray(),
        RootEncryptedFolderInfo::makeDefault(), QByteArray(), FolderMetadata::FolderType::Root));
    QList<Ref::Identity> identities;
    for (const auto &user : Users) {
        // Only alice reads; the others need a certificate alone.
        identities.append(user == QLatin1String("alice")
                ? Ref::identity(user)
                : Ref::Identity{
                    user, TestSupport::EncryptionReference::dataFile(user + QStringLiteral(".pem")), {}});
        if (user != QLatin1String("alice"))
            metadata->addUser(user, QSslCertificate(identities.constLast().certificatePem),
                FolderMetadata::CertificateType::SoftwareBrevoraCertificate);
    }
    // Each entry gets its own random name, key, vector and tag, so this part of the JSON
    // compresses poorly, unlike the repeated field names. No file is encrypted; the tag is just
    // random bytes of the right shape.
    for (qint64 i = 0; i < entries; ++i) {
        FolderMetadata::EncryptedFile file;
        file.encryptedFilename = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
        file.originalFilename = QStringLiteral("document %1.odt").arg(i);
        file.mimetype = "application/vnd.oasis.opendocument.text";
        file.encryptionKey = EncryptionHelper::generateRandom(16);
        file.initializationVector = EncryptionHelper::generateRandom(16);
        file.authenticationTag = EncryptionHelper::generateRandom(16);
        metadata->addEncryptedFile(file);
    }

    QByteArray written = metadata->encryptedMetadata();
    // The document and signature the reads take; later writes make new ones.
    const QByteArray firstSignature = metadata->metadataSignature();
    const auto outer = QJsonDocument::fromJson(written).object();
    // The independent reader opens the client's document as alice. This checks the first write and
    // also yields the metadata key and inner JSON from which both floors are built.
    const auto read = Ref::readDocument2(outer, identities.constFirst());
    if (written.isEmpty() || !read.error.isEmpty()) {
        std::fprintf(stderr, "the document could not be written: %s\n", qPrintable(read.error));
        return 1;
    }
    const auto innerJson = QJsonDocument(read.inner).toJson(QJsonDocument::Compact);
    const auto signedText = Ref::signatureInput(outer).toBase64();
    const auto reply = Ref::ocsReply(outer);

    // The writer's floor: wrap the key for each user, compress and encrypt the inner bytes, sign.
    const auto floorWrite = [&] {
        // One RSA wrap per user, five in all; as_const keeps the range loop from detaching the
        // list.
        for (const auto &identity : std::as_const(identities)) {
            if (Ref::rsaOaepEncrypt(identity.certificatePem, read.metadataKey).isEmpty())
                return false;
        }
        const auto sealed = TestSupport::EncryptionReference::aesGcmSeal(
            read.metadataKey, QByteArray(16, 'n'), Ref::gzip(innerJson));
        return !sealed.isEmpty() && cmsSignDirect(identities.constFirst(), signedText);
    };
    const auto clientWrite = [&] {
        // Replaces written in each pass, which is harmless to the reads: outer, reply and
        // firstSignature were all taken from the first document.
        written = metadata->encryptedMetadata();
        return !written.isEmpty() && !metadata->metadataSignature().isEmpty();
    };

    // The floor reader's input is prepared once, outside the timing. Key and nonce must match
    // those given to aesGcmOpen below, or GCM authentication fails.
    const auto sealed = TestSupport::EncryptionReference::aesGcmSeal(
        read.metadataKey, QByteArray(16, 'n'), Ref::gzip(innerJson));
    const auto wrapped = Ref::rsaOaepEncrypt(identities.constFirst().certificatePem, read.metadataKey);
    // The client's signature is base64 text, while d2i_CMS_bio expects DER.
    const auto signatureDer = QByteArray::fromBase64(firstSignature);
    // The reader's floor: unwrap the own key, check the signature, decrypt and inflate.
    const auto floorRead = [&] {
        const auto key = Ref::rsaOaepDecrypt(identities.constFirst().keyPem, wrapped);
        const auto opened =
            TestSupport::EncryptionReference::aesGcmOpen(read.metadataKey, QByteArray(16, 'n'), sealed);
        // The order of the tests matters: opened is dereferenced only once it is known to hold a
        // value.
        return key && opened && Ref::gunzip(*opened)
            && cmsVerifyDirect(signatureDer, signedText, identities.constFirst().certificatePem);
    };
    const auto clientRead = [&] {
        // A new object is built for each pass, so nothing parsed earlier is reused, and the time
        // includes the event loop's wait for the set-up.
        const auto readBack = waitForSetup(std::make_unique<FolderMetadata>(account, QStringLiteral("/"),
            reply, RootEncryptedFolderInfo::makeDefault(), firstSignature, FolderMetadata::FolderType::Root));
        return readBack->isValid() && readBack->files().size() == entries;
    };

    // The figures come back in the order of this list, and the rows below pick client and floor by
    // index: 0 and 1 for writing, 2 and 3 for reading.
    const auto figures = TestSupport::bestSecondsInTurns({clientWrite, floorWrite, clientRead, floorRead});
    const auto label = [entries](const char *what) -> QByteArray {
        return QByteArray(what) + ' ' + QByteArray::number(entries) + " entries 5 users";
    };
    TestSupport::printFigure(label("metadata write"), figures.at(0), figures.at(1));
    TestSupport::printFigure(label("metadata read "), figures.at(2), figures.at(3));
    // A -1 marks a failed measurement; the exit code reports it after both rows are printed.
    return figures.contains(-1) ? 1 : 0;
}
