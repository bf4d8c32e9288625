// An independent writer and reader of encrypted folder metadata (formats 2.x and 1.x, file-drop
// items): OpenSSL EVP and zlib directly, Qt JSON, the openssl command for CMS; no client code.
// The tests read the client's documents with it and feed it the documents it writes.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace TestSupport::MetadataReference {

// A test identity of test/data/encryption ("alice", "bob"): certificate and key PEM.
struct Identity
{
    QString userId;
    QByteArray certificatePem;
    QByteArray keyPem;
};
Identity identity(const QString &name);

// gzip (RFC 1952) by zlib.
QByteArray gzip(const QByteArray &data);
std::optional<QByteArray> gunzip(const QByteArray &data);

// RSA-OAEP with SHA-256 and MGF1 SHA-256, raw bytes in and out.
QByteArray rsaOaepEncrypt(const QByteArray &certificatePem, const QByteArray &plain);
std::optional<QByteArray> rsaOaepDecrypt(const QByteArray &keyPem, const QByteArray &cipherText);

// Lower-case hex SHA-256.
QByteArray sha256Hex(const QByteArray &data);

// A detached DER CMS signature by the openssl command, and its check with "openssl cms -verify"
// against the signer's certificate.
QByteArray cmsSign(const Identity &signer, const QByteArray &data);
bool cmsVerify(const QByteArray &signatureDer, const QByteArray &data, const QByteArray &certificatePem);

struct File
{
    QString encryptedName;
    QString name;
    QByteArray mimetype = "text/plain";
    QByteArray key = QByteArray(16, 'k');
    QByteArray iv = QByteArray(16, 'i');
    QByteArray tag = QByteArray(16, 't');
};

struct Document2
{
    QByteArray metadataKey = QByteArray(16, 'm');
    // Empty for a nested folder.
    QList<Identity> users;
    std::optional<quint64> counter = 1;
    // The counter as written instead, when set: any JSON value (a numeric text, say).
    std::optional<QJsonValue> counterValue;
    QList<File> files;
    // Encrypted name to plain name.
    QMap<QString, QString> folders;
    // Empty: the checksum of metadataKey for a top-level folder, none for a nested one.
    QStringList keyChecksums;
    QString version = QStringLiteral("2.0");
    QJsonObject fileDrop;
    // Extra members of each user element (such as "encryptedFiledropKey").
    QJsonObject extraUserMembers;
};

// One member of a 2.x "files" object, with "filename": also the description a dropped item carries.
QJsonObject fileObject2(const File &file);
// The outer document of a 2.x folder.
QJsonObject writeDocument2(const Document2 &document);
// Members removed, users' "encryptedFiledropKey" removed, compact: the text whose base64 is signed.
QByteArray signatureInput(const QJsonObject &outer);
// Base64 of the CMS signature of base64(signatureInput(outer)).
QByteArray signDocument2(const QJsonObject &outer, const Identity &signer);

struct Read2
{
    QByteArray metadataKey;
    QJsonObject inner;
    QString error;
};
// Unwraps the key for reader, decrypts and gunzips the inner object.
Read2 readDocument2(const QJsonObject &outer, const Identity &reader);
// A nested folder's document, with the metadata key of its top-level folder.
Read2 readNestedDocument2(const QJsonObject &outer, const QByteArray &metadataKey);

// {"ocs":{"meta":...,"data":{"meta-data": the document as text}}}, compact.
QByteArray ocsReply(const QJsonObject &document);
// The document inside such a reply.
QJsonObject documentOfReply(const QByteArray &reply);

struct Document1
{
    QJsonValue version = 1.2;
    QByteArray metadataKey = QByteArray(16, 'l');
    Identity owner;
    QList<File> files;
    // Without "metadataKey": the 1.0 "metadataKeys" under these names (each the key of its value).
    QMap<QString, QByteArray> metadataKeys;
    bool withMetadataKey = true;
    // The mnemonic the 1.2 checksum covers; empty writes no checksum.
    QString mnemonic;
    QJsonObject fileDrop;
};
QJsonObject writeDocument1(const Document1 &document);
// The 1.x string cipher: base64(AES-GCM(base64(plain)) + tag) "|" base64(iv).
QByteArray encryptString1(const QByteArray &key, const QByteArray &plain);
std::optional<QByteArray> decryptString1(const QByteArray &key, const QByteArray &text);

// One "filedrop" member: the description (a 2.x file object with "filename") gzipped and
// encrypted with dropKey, the key wrapped for each recipient.
QJsonObject fileDropItem(
    const QJsonObject &description, const QByteArray &dropKey, const QList<Identity> &recipients);

} // namespace TestSupport::MetadataReference
