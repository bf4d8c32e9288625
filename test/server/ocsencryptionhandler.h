// The end-to-end-encryption app of the test server: users' certificates and wrapped private keys,
// the server's signing key, encrypted folders' metadata, folder locks and the encryption flag.
#pragma once

#include "ocshandler.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace HVC::TestServer {

// Below "apps/end_to_end_encryption/api/v1/" and ".../v2/":
// - "public-key": GET the own certificate or, with "users" (a JSON array), those of the listed
//   users that have one ({"public-keys": {user: PEM}}; 404 when none has); POST "csr" signs the
//   request with the server's key (CN must be the user; 409 when the user has a certificate);
//   PUT "publicKey" stores a certificate as it is (409 when there is one);
// - "private-key": GET ({"private-key": ...}, 404 when none), POST "privateKey" (409 when stored);
// - "server-key": the server's public key ({"public-key": PEM});
// - "meta-data/<id>": GET ({"meta-data": ...} with the stored "X-BV-E2EE-SIGNATURE"), POST
//   (new; 409 when there is some), PUT (replace; 404 when none), DELETE; every change needs the
//   lock token of the folder or of a locked folder above it ("e2e-token" header, on v1 also the
//   query), else 403;
// - "lock/<id>": POST takes the lock (423 while another token holds it; "X-BV-E2EE-COUNTER" is
//   recorded and, when asked, refused with 403 unless it rises); DELETE with the token releases
//   it (404 when not locked, 403 for another token), "abort=true" first restores every metadata
//   document changed under the token (or what setRestoreOnAbort gives);
// - "encrypted/<id>": PUT sets, DELETE clears the folder's "is-encrypted" property.
// File ids are the decimal ids of the server's nodes. State is guarded by a mutex of its own.
class OcsEncryptionHandler : public OcsHandler
{
public:
    OcsEncryptionHandler();
    ~OcsEncryptionHandler() override;

    // Registers the app, the guard of locked folders (see EncryptedFolderTokenGuard) and the
    // capability with the given API version ("1.2", "2.0"). The pointer stays the server's.
    static OcsEncryptionHandler *install(
        FileServer &server, const QString &apiVersion = QStringLiteral("2.0"));
    static QJsonObject capabilities(const QString &apiVersion);

    // The key the server signs with, and what "server-key" hands out (by default its public
    // half; a test may hand out another key).
    QByteArray serverPublicKeyPem() const;
    // The key's self-signed authority certificate, the issuer of every signed certificate.
    QByteArray serverCertificatePem() const;
    void setAnnouncedServerKey(const QByteArray &pem);
    // A certificate for the user signed by the server's key, for certificates a test plants.
    QByteArray signCertificateRequest(const QByteArray &csrPem, const QString &commonName) const;

    QByteArray publicKey(const QString &user) const;
    void setPublicKey(const QString &user, const QByteArray &certificatePem);
    QByteArray privateKey(const QString &user) const;
    void setPrivateKey(const QString &user, const QByteArray &wrappedKey);

    struct Metadata
    {
        QByteArray document;
        QByteArray signature;
    };
    std::optional<Metadata> metadata(const QByteArray &fileId) const;
    void setMetadata(const QByteArray &fileId, const Metadata &metadata);

    // The token that holds the folder's lock, empty when it is not locked.
    QByteArray lockToken(const QByteArray &fileId) const;
    void setLock(const QByteArray &fileId, const QByteArray &token);
    // Every counter a lock request announced for the folder, in order.
    QList<quint64> counters(const QByteArray &fileId) const;
    void setRequireRisingCounter(bool on);
    // The next unlock with "abort=true" puts this document in place of the folder's, whatever
    // was stored under the lock.
    void setRestoreOnAbort(const QByteArray &fileId, const Metadata &metadata);

protected:
    bool accepts(const QByteArray &endpoint, const QByteArray &method) const override;
    void answer(const OcsCall &call, OcsReply &reply, FileServer &server) override;

private:
    struct Lock
    {
        QByteArray token;
        // What each document changed under the token looked like before, to restore on abort.
        std::map<QByteArray, std::optional<Metadata>> before;
    };

    void answerPublicKey(const OcsCall &call, OcsReply &reply);
    void answerPrivateKey(const OcsCall &call, OcsReply &reply);
    void answerMetadata(const OcsCall &call, const QByteArray &fileId, OcsReply &reply, FileServer &server);
    void answerLock(const OcsCall &call, const QByteArray &fileId, OcsReply &reply);
    void answerFlag(const OcsCall &call, const QByteArray &fileId, OcsReply &reply, FileServer &server);
    // Whether the request carries the token of the folder's lock; fills a 403 when not.
    bool holdsLock(const OcsCall &call, const QByteArray &fileId, OcsReply &reply);
    // The lock that covers the folder's document: its own, else that of the nearest locked
    // folder above it (one lock covers a whole encrypted tree).
    QByteArray coveringLock(const OcsCall &call, const QByteArray &fileId, FileServer &server) const;
    // Keeps the document as it was before its first change under the lock, for an abort.
    void remember(const QByteArray &lockId, const QByteArray &fileId);

    struct ServerKey;
    std::unique_ptr<ServerKey> _key;
    mutable QMutex _mutex;
    QByteArray _announcedServerKey;
    std::map<QString, QByteArray> _publicKeys;
    std::map<QString, QByteArray> _privateKeys;
    std::map<QByteArray, Metadata> _metadata;
    std::map<QByteArray, Lock> _locks;
    std::map<QByteArray, QList<quint64>> _counters;
    std::map<QByteArray, Metadata> _restoreOnAbort;
    bool _requireRisingCounter = false;
};

// WebDAV writes (PUT, MKCOL, DELETE, MOVE, COPY, PROPPATCH) at or below a locked encrypted
// folder need the lock's token in "e2e-token"; otherwise 423. Prepended by install().
class EncryptedFolderTokenGuard : public RequestHandler
{
public:
    explicit EncryptedFolderTokenGuard(const OcsEncryptionHandler *api)
        : _api(api)
    {
    }
    bool handle(const HttpRequest &request, HttpResponse &response, FileServer &server) override;

private:
    const OcsEncryptionHandler *_api;
};

} // namespace HVC::TestServer
