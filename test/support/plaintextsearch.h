// What a server could read of a device's plaintext in bytes it received or keeps: the names and
// paths of the plaintext tree, the sizes of its files in headers, and the digests of their
// contents. The encrypted-folder tests look for them in requests and in what the server stores.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace HVC::TestServer {
struct JournalEntry;
}

namespace TestSupport {

// Bytes are read where a value could stand: as they are, percent-decoded (also form-encoded),
// with JSON's escapes undone, and as what each base64 run in them decodes to, so a name put into
// base64 shows too. A needle
// shorter than 12 bytes counts only outside base64 blobs, and only where it stands on its own
// (no letter or digit right before or after it), as a name in a path, a field or a header does:
// text made of random bytes holds a short name now and then by chance. Longer needles count
// anywhere; chance does not make them.
class PlaintextSearch
{
public:
    // A name or a path of the plaintext tree.
    void addName(const QString &name);
    // Every name of a path below its first part ("enc/a/b": "a", "b"), and every path of it from
    // there and from below, whole or cut ("a/b", "enc/a", "enc/a/b", ...). The first part is the
    // encrypted folder, whose own name is plain on the server.
    void addPathBelowFirst(const QString &path);
    // A version of a file: its SHA1, MD5, SHA256 and SHA3-256 digests (hex in any case, base64,
    // the raw bytes) and its size, the latter only as a number of its own (no letter or digit
    // beside it) in a header value.
    void addContent(const QString &what, const QByteArray &content);

    // What the bytes show, one description each; empty when nothing.
    [[nodiscard]] QStringList findIn(const QByteArray &bytes) const;
    // The same for a header's value, sizes included. Content-Length is left out: it counts the
    // bytes of the body, which for an encrypted file are the ciphertext's.
    [[nodiscard]] QStringList findInHeader(const QByteArray &name, const QByteArray &value) const;
    // Path, query, every header and the body of a request, each finding saying where it is.
    [[nodiscard]] QStringList findInRequest(const HVC::TestServer::JournalEntry &request) const;

private:
    struct Needle
    {
        QByteArray bytes;
        QString what;
        // Hex digits match in either case.
        bool caseless = false;
    };
    QList<Needle> _needles;
    QList<std::pair<QByteArray, QString>> _sizes;
};

} // namespace TestSupport
