// An implementation of the encrypted formats independent of the client's: AES-GCM and RSA
// through OpenSSL's EVP calls directly, the openssl and gzip commands, and the tests' keys and
// certificates in test/data/encryption (made by python3-cryptography).
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace TestSupport::EncryptionReference {

// AES-GCM (key of 16 or 32 bytes, any IV) without additional data: ciphertext followed by the tag.
QByteArray aesGcmSeal(
    const QByteArray &key, const QByteArray &iv, const QByteArray &plain, int tagLength = 16);
// Nothing unless the tag (the last tagLength bytes) matches.
std::optional<QByteArray> aesGcmOpen(
    const QByteArray &key, const QByteArray &iv, const QByteArray &sealed, int tagLength = 16);

// A file of test/data/encryption, and its path.
QString dataPath(const QString &name);
QByteArray dataFile(const QString &name);
// test/data/encryption/vectors.json.
QJsonObject vectors();

struct CommandRun
{
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};
// Runs a program with the input on its standard input; waits at most 60 s.
CommandRun run(const QString &program, const QStringList &arguments, const QByteArray &input = QByteArray());

} // namespace TestSupport::EncryptionReference
