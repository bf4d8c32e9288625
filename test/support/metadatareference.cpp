// Independent implementation of the folder metadata formats, for the metadata tests.
#include "metadatareference.h"

#include "encryptionreference.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

namespace TestSupport::MetadataReference {

namespace Reference = TestSupport::EncryptionReference;

namespace {
    // These deleters let unique_ptr release the OpenSSL objects on every early return of the
    // functions below.
    struct PKeyFree
    {
        void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
    };
    struct PKeyCtxFree
    {
        void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
    };
    struct BioFree
    {
        void operator()(BIO *bio) const { BIO_free(bio); }
    };
    struct X509Free
    {
        void operator()(X509 *certificate) const { X509_free(certificate); }
    };
    using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;
    using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, PKeyCtxFree>;

    // The BIO reads straight from the array's memory without copying it, so data has to outlive
    // the BIO.
    std::unique_ptr<BIO, BioFree> memoryBio(const QByteArray &data)
    {
        return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(data.constData(), int(data.size())));
    }

    // The context has to be initialised for encryption or decryption before this call. SHA-256 is
    // set for both the OAEP digest and the mask function; a side that used another digest could
    // not unwrap the result.
    bool oaep(EVP_PKEY_CTX *ctx)
    {
        return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) > 0
            && EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) > 0
            && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) > 0;
    }

    // Gives each sealed text a fresh nonce, so writing the same document twice yields different
    // ciphertexts.
    QByteArray randomBytes(int count)
    {
        QByteArray out(count, '\0');
        RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), count);
        return out;
    }

    // For base64 and hex only: these are ASCII, so one byte becomes one character and nothing is
    // lost.
    QString text(const QByteArray &bytes)
    {
        return QString::fromLatin1(bytes);
    }
}

// Reads a pair of PEM data files: the name "alice" stands for alice.pem, the certificate, and
// alice-key.pem, the private key.
Identity identity(const QString &name)
{
    return {name, Reference::dataFile(name + QStringLiteral(".pem")),
        Reference::dataFile(name + QStringLiteral("-key.pem"))};
}

QByteArray gzip(const QByteArray &data)
{
    z_stream stream{};
    // Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer instead of its own.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY)
        != Z_OK)
        return {};
    // The buffer is sized from deflateBound, the worst case for this input, so the single deflate
    // call with Z_FINISH can complete. Any other outcome than Z_STREAM_END gives an empty array.
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}

std::optional<QByteArray> gunzip(const QByteArray &data)
{
    z_stream stream{};
    // With 16 added, only the gzip format is accepted; a bare zlib stream ends in an error.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    QByteArray out;
    char buffer[16384];
    int result = Z_OK;
    // Each round adds up to 16384 bytes: 40000 bytes of plaintext come as 16384, 16384 and 7232.
    // Truncated input makes no more progress, so inflate stops returning Z_OK, the loop ends and
    // the result is nullopt.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof(buffer);
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, qsizetype(sizeof(buffer) - stream.avail_out));
    }
    inflateEnd(&stream);
    if (result != Z_STREAM_END)
        return std::nullopt;
    return out;
}

// Encrypts to the public key inside the certificate, so the matching private key is what
// rsaOaepDecrypt needs. Returns an empty array when the certificate does not parse or a step
// fails.
QByteArray rsaOaepEncrypt(const QByteArray &certificatePem, const QByteArray &plain)
{
    auto bio = memoryBio(certificatePem);
    std::unique_ptr<X509, X509Free> certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!certificate)
        return {};
    PKey key(X509_get_pubkey(certificate.get()));
    PKeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 || !oaep(ctx.get()))
        return {};
    // The first call, without an output buffer, only asks for the size; the second encrypts. With
    // a 2048-bit key that is 256 bytes, however short the plaintext.
    size_t length = 0;
    const auto *in = reinterpret_cast<const unsigned char *>(plain.constData());
    if (EVP_PKEY_encrypt(ctx.get(), nullptr, &length, in, size_t(plain.size())) <= 0)
        return {};
    QByteArray out(qsizetype(length), '\0');
    if (EVP_PKEY_encrypt(
            ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &length, in, size_t(plain.size()))
        <= 0)
        return {};
    out.resize(qsizetype(length));
    return out;
}

std::optional<QByteArray> rsaOaepDecrypt(const QByteArray &keyPem, const QByteArray &cipherText)
{
    auto bio = memoryBio(keyPem);
    PKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    // A key that does not parse leaves the context null, and the next check turns that into
    // nullopt.
    PKeyCtx ctx(key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 || !oaep(ctx.get()))
        return std::nullopt;
    size_t length = 0;
    const auto *in = reinterpret_cast<const unsigned char *>(cipherText.constData());
    // This size is only an upper bound. The second call sets the real length, so the resize below
    // matters: a wrapped 16-byte key would otherwise keep trailing zero bytes.
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &length, in, size_t(cipherText.size())) <= 0)
        return std::nullopt;
    QByteArray out(qsizetype(length), '\0');
    if (EVP_PKEY_decrypt(
            ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &length, in, size_t(cipherText.size()))
        <= 0)
        return std::nullopt;
    out.resize(qsizetype(length));
    return out;
}

// Gives 64 lower-case hex digits as text, not the 32 raw bytes.
QByteArray sha256Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// Makes a detached signature: the DER output holds the signer's certificate but not the data, so
// cmsVerify has to be given the data again. Empty when openssl reports failure.
QByteArray cmsSign(const Identity &signer, const QByteArray &data)
{
    QTemporaryDir dir;
    // The file is closed when the lambda returns, so its content is on disk before openssl opens
    // it. The folder goes away with dir at the end of the function.
    const auto write = [&dir](const QString &name, const QByteArray &contents) {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(contents);
        return file.fileName();
    };
    const auto certificate = write(QStringLiteral("signer.pem"), signer.certificatePem);
    const auto key = write(QStringLiteral("signer-key.pem"), signer.keyPem);
    // No -in is given, so openssl reads the content from its standard input. -binary keeps it from
    // translating line ends, which would change the signed bytes.
    const auto result = Reference::run(QStringLiteral("openssl"),
        {QStringLiteral("cms"), QStringLiteral("-sign"), QStringLiteral("-binary"), QStringLiteral("-signer"),
            certificate, QStringLiteral("-inkey"), key, QStringLiteral("-outform"), QStringLiteral("DER")},
        data);
    return result.exitCode == 0 ? result.output : QByteArray();
}

bool cmsVerify(const QByteArray &signatureDer, const QByteArray &data, const QByteArray &certificatePem)
{
    QTemporaryDir dir;
    const auto write = [&dir](const QString &name, const QByteArray &contents) {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(contents);
        return file.fileName();
    };
    // The command takes its signature, content and certificate by path. -nointern makes it ignore
    // certificates embedded in the signature, so only the one passed here can match the signer.
    const auto signature = write(QStringLiteral("signature.der"), signatureDer);
    const auto content = write(QStringLiteral("content"), data);
    const auto certificate = write(QStringLiteral("certificate.pem"), certificatePem);
    // -noverify: the test certificates chain to no trusted CA; the signer must still be this one.
    const auto result = Reference::run(QStringLiteral("openssl"),
        {QStringLiteral("cms"), QStringLiteral("-verify"), QStringLiteral("-binary"),
            QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"), signature,
            QStringLiteral("-content"), content, QStringLiteral("-certfile"), certificate,
            QStringLiteral("-nointern"), QStringLiteral("-noverify"), QStringLiteral("-out"),
            dir.filePath(QStringLiteral("out"))});
    return result.exitCode == 0;
}

// The file's real name and key stand here in clear, because writeDocument2 encrypts the whole
// inner object at once. The iv is written under the name "nonce".
QJsonObject fileObject2(const File &file)
{
    return {
        {QStringLiteral("key"), text(file.key.toBase64())},
        {QStringLiteral("filename"), file.name},
        {QStringLiteral("mimetype"), QString::fromUtf8(file.mimetype)},
        {QStringLiteral("nonce"), text(file.iv.toBase64())},
        {QStringLiteral("authenticationTag"), text(file.tag.toBase64())},
    };
}

QJsonObject writeDocument2(const Document2 &document)
{
    QJsonObject files;
    // Files are keyed by encrypted name, so of two files with the same one the later replaces the
    // earlier.
    for (const auto &file : document.files)
        files.insert(file.encryptedName, fileObject2(file));
    QJsonObject folders;
    for (auto it = document.folders.constBegin(); it != document.folders.constEnd(); ++it)
        folders.insert(it.key(), it.value());

    QJsonObject inner{{QStringLiteral("files"), files}, {QStringLiteral("folders"), folders}};
    // counterValue wins over counter, so a test can put a JSON value of its own choice there. With
    // neither set, the member is left out.
    if (document.counterValue)
        inner.insert(QStringLiteral("counter"), *document.counterValue);
    else if (document.counter)
        inner.insert(QStringLiteral("counter"), qint64(*document.counter));
    // Users mark a top-level document. One without users gets no users array and no default
    // checksum; its reader must already have the key, as in readNestedDocument2.
    const bool topLevel = !document.users.isEmpty();
    auto checksums = document.keyChecksums;
    // The default is the checksum of the document's own key. Checksums that a test supplies are
    // written as they are, even when they do not match that key.
    if (checksums.isEmpty() && topLevel)
        checksums.append(QString::fromLatin1(sha256Hex(document.metadataKey)));
    if (!checksums.isEmpty())
        inner.insert(QStringLiteral("keyChecksums"), QJsonArray::fromStringList(checksums));

    const auto nonce = randomBytes(16);
    // The order is JSON, then gzip, then encryption; readNestedDocument2 undoes these steps in
    // reverse.
    const auto sealed = Reference::aesGcmSeal(
        document.metadataKey, nonce, gzip(QJsonDocument(inner).toJson(QJsonDocument::Compact)));
    // Nonce and tag each appear twice: the ciphertext member is the sealed bytes, whose last 16
    // are the tag, then "|" and the nonce, both in base64. The reader compares the copies.
    QJsonObject outer{
        {QStringLiteral("metadata"),
            QJsonObject{
                {QStringLiteral("ciphertext"), text(sealed.toBase64() + '|' + nonce.toBase64())},
                {QStringLiteral("nonce"), text(nonce.toBase64())},
                {QStringLiteral("authenticationTag"), text(sealed.right(16).toBase64())},
            }},
        {QStringLiteral("version"), document.version},
    };
    if (topLevel) {
        QJsonArray users;
        for (const auto &user : document.users) {
            // Starts from the extra members, so the three set below replace extras of the same
            // name.
            auto element = document.extraUserMembers;
            element.insert(QStringLiteral("userId"), user.userId);
            element.insert(QStringLiteral("certificate"), QString::fromUtf8(user.certificatePem));
            // Each user gets the same metadata key, encrypted to that user's own certificate.
            element.insert(QStringLiteral("encryptedMetadataKey"),
                text(rsaOaepEncrypt(user.certificatePem, document.metadataKey).toBase64()));
            users.append(element);
        }
        outer.insert(QStringLiteral("users"), users);
    }
    // The file drop lies outside the encrypted part, and signatureInput leaves it out.
    if (!document.fileDrop.isEmpty())
        outer.insert(QStringLiteral("filedrop"), document.fileDrop);
    return outer;
}

// Leaves out what may change without a new signature: the file drop and each user's
// encryptedFiledropKey. QJsonObject keeps its keys sorted, so the compact text does not depend on
// the order in which members were inserted.
QByteArray signatureInput(const QJsonObject &outer)
{
    auto document = outer;
    document.remove(QStringLiteral("filedrop"));
    if (document.contains(QStringLiteral("users"))) {
        QJsonArray users;
        for (const auto &user : document.value(QStringLiteral("users")).toArray()) {
            auto element = user.toObject();
            element.remove(QStringLiteral("encryptedFiledropKey"));
            users.append(element);
        }
        // The loop changed copies, so the new array has to replace the old one.
        document.insert(QStringLiteral("users"), users);
    }
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

QByteArray signDocument2(const QJsonObject &outer, const Identity &signer)
{
    // What is signed is the base64 text of the JSON, not the JSON itself, so a check with
    // cmsVerify needs the same encoding. The DER signature is then encoded as well.
    return cmsSign(signer, signatureInput(outer).toBase64()).toBase64();
}

Read2 readDocument2(const QJsonObject &outer, const Identity &reader)
{
    Read2 read;
    for (const auto &user : outer.value(QStringLiteral("users")).toArray()) {
        const auto element = user.toObject();
        // The loop goes on after a match, so with two entries for the same user the later key is
        // used. A matching entry that does not unwrap ends the reading at once.
        if (element.value(QStringLiteral("userId")).toString() != reader.userId)
            continue;
        const auto key = rsaOaepDecrypt(reader.keyPem,
            QByteArray::fromBase64(
                element.value(QStringLiteral("encryptedMetadataKey")).toString().toLatin1()));
        if (!key) {
            read.error = QStringLiteral("the metadata key does not unwrap");
            return read;
        }
        read.metadataKey = *key;
    }
    // Reached with an empty key when no entry names the reader, or the document has no users at
    // all.
    if (read.metadataKey.isEmpty()) {
        read.error = QStringLiteral("no metadata key for ") + reader.userId;
        return read;
    }
    return readNestedDocument2(outer, read.metadataKey);
}

// Takes the key from the caller, as a nested document lists no users. The checks run from the
// outside in, and the first that fails sets error and leaves inner empty.
Read2 readNestedDocument2(const QJsonObject &outer, const QByteArray &metadataKey)
{
    Read2 read;
    read.metadataKey = metadataKey;
    const auto metadata = outer.value(QStringLiteral("metadata")).toObject();
    const auto nonce = QByteArray::fromBase64(metadata.value(QStringLiteral("nonce")).toString().toLatin1());
    const auto cipherText = metadata.value(QStringLiteral("ciphertext")).toString().toLatin1();
    const auto parts = cipherText.split('|');
    // "A|B" splits into two parts; "A" gives one and "A|B|C" three, and both are refused. The
    // nonces are compared as decoded bytes.
    if (parts.size() != 2 || QByteArray::fromBase64(parts.at(1)) != nonce) {
        read.error = QStringLiteral("the ciphertext does not end in its nonce");
        return read;
    }
    const auto sealed = QByteArray::fromBase64(parts.at(0));
    // The tag is checked against the end of the sealed bytes before decryption, so a wrong tag
    // member gets its own error message.
    if (sealed.right(16).toBase64()
        != metadata.value(QStringLiteral("authenticationTag")).toString().toLatin1()) {
        read.error = QStringLiteral("the tag differs from the ciphertext's");
        return read;
    }
    const auto compressed = Reference::aesGcmOpen(read.metadataKey, nonce, sealed);
    if (!compressed) {
        read.error = QStringLiteral("the ciphertext does not decrypt");
        return read;
    }
    const auto plain = gunzip(*compressed);
    if (!plain) {
        read.error = QStringLiteral("the plaintext is no gzip stream");
        return read;
    }
    QJsonParseError parseError;
    read.inner = QJsonDocument::fromJson(*plain, &parseError).object();
    if (parseError.error != QJsonParseError::NoError)
        read.error = QStringLiteral("the inner object is no JSON: ") + parseError.errorString();
    return read;
}

// The document goes in as a string, so the reply is JSON that holds JSON text, and documentOfReply
// has to parse twice.
QByteArray ocsReply(const QJsonObject &document)
{
    const QJsonObject reply{{QStringLiteral("ocs"),
        QJsonObject{
            {QStringLiteral("meta"),
                QJsonObject{
                    {QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("statuscode"), 200}}},
            {QStringLiteral("data"),
                QJsonObject{{QStringLiteral("meta-data"),
                    QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Compact))}}},
        }}};
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

QJsonObject documentOfReply(const QByteArray &reply)
{
    // A missing level reads as an empty object or string, so a reply of another shape ends as an
    // empty document, not as an error.
    const auto text = QJsonDocument::fromJson(reply)
                          .object()
                          .value(QStringLiteral("ocs"))
                          .toObject()
                          .value(QStringLiteral("data"))
                          .toObject()
                          .value(QStringLiteral("meta-data"))
                          .toString();
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// The plaintext is base64-encoded before it is sealed: "{}" is encrypted as "e30=". The result is
// the sealed bytes, "|" and the iv, each in base64.
QByteArray encryptString1(const QByteArray &key, const QByteArray &plain)
{
    const auto iv = randomBytes(16);
    return Reference::aesGcmSeal(key, iv, plain.toBase64()).toBase64() + '|' + iv.toBase64();
}

std::optional<QByteArray> decryptString1(const QByteArray &key, const QByteArray &text)
{
    const auto parts = text.split('|');
    if (parts.size() != 2)
        return std::nullopt;
    // The iv is the second part and the sealed bytes the first, in the order encryptString1 writes
    // them.
    const auto opened =
        Reference::aesGcmOpen(key, QByteArray::fromBase64(parts.at(1)), QByteArray::fromBase64(parts.at(0)));
    if (!opened)
        return std::nullopt;
    return QByteArray::fromBase64(*opened);
}

QJsonObject writeDocument1(const Document1 &document)
{
    QJsonObject metadata{{QStringLiteral("version"), document.version}};
    // Kept for the checksum below, which covers this exact text; it stays empty when the document
    // has no metadataKey member.
    QByteArray metadataKeyText;
    if (document.withMetadataKey) {
        // The key is base64-encoded twice before encryption: 16 bytes become 24 characters, then
        // 32. The entries of metadataKeys below are encoded once.
        metadataKeyText =
            rsaOaepEncrypt(document.owner.certificatePem, document.metadataKey.toBase64().toBase64())
                .toBase64();
        metadata.insert(QStringLiteral("metadataKey"), text(metadataKeyText));
    }
    if (!document.metadataKeys.isEmpty()) {
        QJsonObject keys;
        for (auto it = document.metadataKeys.constBegin(); it != document.metadataKeys.constEnd(); ++it)
            keys.insert(it.key(),
                text(rsaOaepEncrypt(document.owner.certificatePem, it.value().toBase64()).toBase64()));
        metadata.insert(QStringLiteral("metadataKeys"), keys);
    }

    QJsonObject files;
    QStringList names;
    for (const auto &file : document.files) {
        // Only key, name and type are encrypted, under metadataKey even when metadataKeys holds
        // others; the iv and the tag stand in clear beside them.
        const QJsonObject payload{
            {QStringLiteral("key"), text(file.key.toBase64())},
            {QStringLiteral("filename"), file.name},
            {QStringLiteral("mimetype"), QString::fromUtf8(file.mimetype)},
        };
        files.insert(file.encryptedName,
            QJsonObject{
                {QStringLiteral("encrypted"),
                    text(encryptString1(
                        document.metadataKey, QJsonDocument(payload).toJson(QJsonDocument::Compact)))},
                {QStringLiteral("initializationVector"), text(file.iv.toBase64())},
                {QStringLiteral("authenticationTag"), text(file.tag.toBase64())},
            });
        names.append(file.encryptedName);
    }
    if (!document.mnemonic.isEmpty()) {
        // Sorted, so that the checksum does not depend on the order in which the test listed its
        // files.
        std::sort(names.begin(), names.end());
        auto mnemonic = document.mnemonic;
        mnemonic.remove(QLatin1Char(' '));
        // Joins the mnemonic without spaces, the sorted names and the encrypted key's text: "one
        // two" with files "b" and "a" gives "onetwoab" followed by that text. Without a mnemonic
        // no checksum is written.
        QByteArray covered = mnemonic.toUtf8();
        for (const auto &name : std::as_const(names))
            covered += name.toUtf8();
        covered += metadataKeyText;
        metadata.insert(QStringLiteral("checksum"), text(sha256Hex(covered)));
    }

    QJsonObject outer{{QStringLiteral("metadata"), metadata}};
    // An empty list leaves the member out, whereas writeDocument2 writes an empty files object.
    if (!files.isEmpty())
        outer.insert(QStringLiteral("files"), files);
    if (!document.fileDrop.isEmpty())
        outer.insert(QStringLiteral("filedrop"), document.fileDrop);
    return outer;
}

// Seals one dropped file's description with a key of its own, so whoever drops it needs only the
// recipients' certificates and not the metadata key.
QJsonObject fileDropItem(
    const QJsonObject &description, const QByteArray &dropKey, const QList<Identity> &recipients)
{
    const auto nonce = randomBytes(16);
    const auto sealed = Reference::aesGcmSeal(
        dropKey, nonce, gzip(QJsonDocument(description).toJson(QJsonDocument::Compact)));
    QJsonArray users;
    // The drop key is encrypted once for each recipient; an empty list gives an empty users array.
    for (const auto &recipient : recipients) {
        users.append(QJsonObject{
            {QStringLiteral("userId"), recipient.userId},
            {QStringLiteral("encryptedFiledropKey"),
                text(rsaOaepEncrypt(recipient.certificatePem, dropKey).toBase64())},
        });
    }
    // Here the ciphertext member holds the sealed bytes alone, without the "|" and nonce that
    // writeDocument2 appends, so the nonce member is its only copy.
    return {
        {QStringLiteral("ciphertext"), text(sealed.toBase64())},
        {QStringLiteral("nonce"), text(nonce.toBase64())},
        {QStringLiteral("authenticationTag"), text(sealed.right(16).toBase64())},
        {QStringLiteral("users"), users},
    };
}

} // namespace TestSupport::MetadataReference
