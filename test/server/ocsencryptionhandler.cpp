// The end-to-end-encryption app of the test server.
#include "ocsencryptionhandler.h"

#include "davnamespaces.h"
#include "ocsrequestbody.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QUrl>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace HVC::TestServer {

namespace {

    // Plays the server side of end-to-end encryption: it issues certificates and stores keys,
    // folder metadata and folder locks in maps under one mutex. answer() cuts the endpoint to the
    // part below its version and hands it to one method per kind. A client locks a folder, sends
    // the returned token with its metadata changes, then unlocks; remember() notes the earlier
    // metadata so that an aborting unlock can put it back. EncryptedFolderTokenGuard applies the
    // same locks to file requests. holdsLock(), coveringLock() and remember() expect the mutex to
    // be held already.
    const QByteArray apiPrefix = "apps/end_to_end_encryption/api/";
    const QByteArray signatureHeader = "X-BV-E2EE-SIGNATURE";
    const QByteArray counterHeader = "X-BV-E2EE-COUNTER";

    // Makes a deep copy, because the memory belongs to the BIO and the callers free it right
    // afterwards.
    QByteArray bioBytes(BIO *bio)
    {
        char *data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        return QByteArray(data, int(length));
    }

    // The endpoint below the versioned prefix: "public-key", "meta-data/12", ...
    QByteArray apiEndpoint(const QByteArray &endpoint)
    {
        if (!endpoint.startsWith(apiPrefix))
            return {};
        const QByteArray rest = endpoint.mid(apiPrefix.size());
        if (!rest.startsWith("v1/") && !rest.startsWith("v2/"))
            return {};
        // Both version prefixes are three bytes long, so "v2/lock/12" becomes "lock/12". A version
        // with a longer name would need its own length here.
        return rest.mid(3);
    }

    // Gives nothing both when the body is not a form and when the field is missing, so callers
    // answer the two cases alike. The first field of that name wins.
    std::optional<QString> formField(const HttpRequest &request, const QString &name)
    {
        const auto fields = formBody(request);
        if (!fields)
            return std::nullopt;
        for (const auto &field : *fields) {
            if (field.first == name)
                return field.second;
        }
        return std::nullopt;
    }

    QByteArray randomToken()
    {
        // The 16 bytes are filled as four 32-bit numbers, so size and count must change together.
        // The token is 32 hex digits long.
        QByteArray bytes(16, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), 4);
        return bytes.toHex();
    }

    // The header wins over the query item. The result is empty when the request has neither, and
    // holdsLock() refuses an empty token.
    QByteArray requestToken(const OcsCall &call)
    {
        QByteArray token = call.request.headers.value("e2e-token");
        if (token.isEmpty())
            token = call.request.queryItem(QStringLiteral("e2e-token")).toUtf8();
        return token;
    }

    // Clients name a folder by its numeric file id or by its "id" property (the padded number
    // and the instance id): both mean the same folder.
    QByteArray canonicalId(const QByteArray &fileId)
    {
        // With the instance id "abc", both "00000012abc" and "12" become "12", the form used as
        // key in the maps. An id that is not a number is returned as it came, so it can still
        // serve as a key.
        QByteArray digits = fileId;
        if (digits.endsWith(ServerTree::instanceId()))
            digits.chop(ServerTree::instanceId().size());
        bool ok = false;
        const qint64 number = digits.toLongLong(&ok);
        return ok ? QByteArray::number(number) : fileId;
    }

    // Searches depth first through the whole subtree, so the cost grows with the size of the
    // user's tree. The node passed in must not be null.
    ServerNode *findById(ServerNode *node, qint64 fileId)
    {
        if (node->fileId == fileId)
            return node;
        for (const auto &child : node->children) {
            if (ServerNode *found = findById(child.second.get(), fileId))
                return found;
        }
        return nullptr;
    }

} // namespace

// The signing key and a self-signed authority certificate for it, so "openssl verify" can check
// the certificates the server issues.
struct OcsEncryptionHandler::ServerKey
{
    // Each ServerKey owns one reference to the key and the certificate itself; the destructor
    // gives both back.
    EVP_PKEY *key = sharedKey();
    X509 *authority = X509_new();

    // One key per process: generating one per server made every test start slow.
    static EVP_PKEY *sharedKey()
    {
        static EVP_PKEY *const key = EVP_RSA_gen(2048);
        // The static pointer keeps a reference of its own, and this adds one for the caller.
        // Without it the first destroyed ServerKey would free the key that the others still use.
        EVP_PKEY_up_ref(key);
        return key;
    }

    ServerKey()
    {
        // The field counts from zero, so 2 means X.509 version 3, the first version that may carry
        // extensions.
        X509_set_version(authority, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(authority), 1);
        // Valid from an hour ago, so a checker whose clock runs a little behind still accepts it,
        // and for 3650 days from now.
        X509_gmtime_adj(X509_getm_notBefore(authority), -3600);
        X509_gmtime_adj(X509_getm_notAfter(authority), 3650L * 24 * 3600);
        X509_NAME *name = X509_get_subject_name(authority);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, issuerName(), -1, -1, 0);
        // Issuer and subject are the same name, which makes the certificate self-signed. The
        // subject must be complete before it is copied here.
        X509_set_issuer_name(authority, name);
        X509_set_pubkey(authority, key);
        addExtension(NID_basic_constraints, "critical,CA:TRUE");
        addExtension(NID_key_usage, "critical,keyCertSign");
        // Signing comes last because the signature covers all the fields above; a later change
        // would make it invalid.
        X509_sign(authority, key, EVP_sha256());
    }
    ~ServerKey()
    {
        X509_free(authority);
        EVP_PKEY_free(key);
    }
    ServerKey(const ServerKey &) = delete;
    ServerKey &operator=(const ServerKey &) = delete;

    static const unsigned char *issuerName()
    {
        return reinterpret_cast<const unsigned char *>("Tolvary test server");
    }
    void addExtension(int nid, const char *value)
    {
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        // The certificate is passed as both issuer and subject, since it is its own authority.
        X509V3_set_ctx(&context, authority, authority, nullptr, nullptr, 0);
        X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        // The certificate takes a copy, placed after the extensions it has, so the extension is
        // freed here.
        X509_add_ext(authority, extension, -1);
        X509_EXTENSION_free(extension);
    }
};

// Creating the key needs the complete type, so this has to stay below the definition of ServerKey.
OcsEncryptionHandler::OcsEncryptionHandler()
    : _key(std::make_unique<ServerKey>())
{
}

OcsEncryptionHandler::~OcsEncryptionHandler() = default;

QJsonObject OcsEncryptionHandler::capabilities(const QString &apiVersion)
{
    return QJsonObject{{QStringLiteral("end-to-end-encryption"),
        QJsonObject{{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), apiVersion},
            {QStringLiteral("keys-exist"), true}}}};
}

OcsEncryptionHandler *OcsEncryptionHandler::install(FileServer &server, const QString &apiVersion)
{
    auto handler = std::make_unique<OcsEncryptionHandler>();
    // Fetched before the move, which leaves the unique pointer empty. The server owns the handler
    // from then on, so the returned pointer is good only as long as the server keeps it.
    OcsEncryptionHandler *api = handler.get();
    server.addHandler(std::move(handler));
    // Put in front of the other handlers, so a file request that lacks the token is refused before
    // one of them changes the tree. The guard reads the locks through the raw pointer, so the
    // handler must live as long as the guard is used.
    server.prependHandler(std::make_unique<EncryptedFolderTokenGuard>(api));
    server.mergeCapabilities(capabilities(apiVersion));
    return api;
}

QByteArray OcsEncryptionHandler::serverPublicKeyPem() const
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, _key->key);
    const QByteArray pem = bioBytes(bio);
    BIO_free(bio);
    return pem;
}

QByteArray OcsEncryptionHandler::serverCertificatePem() const
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, _key->authority);
    const QByteArray pem = bioBytes(bio);
    BIO_free(bio);
    return pem;
}

// An empty value goes back to announcing the real key. Certificates are signed with the real key
// whatever is announced.
void OcsEncryptionHandler::setAnnouncedServerKey(const QByteArray &pem)
{
    QMutexLocker locker(&_mutex);
    _announcedServerKey = pem;
}

// Returns an empty array when the request cannot be read, names another user or is not signed with
// its own key. It takes no lock, which answerPublicKey() relies on when it calls this with the
// mutex held.
QByteArray OcsEncryptionHandler::signCertificateRequest(
    const QByteArray &csrPem, const QString &commonName) const
{
    // The BIO reads straight from csrPem without copying it, so the array has to stay unchanged
    // until the request is parsed.
    BIO *in = BIO_new_mem_buf(csrPem.constData(), int(csrPem.size()));
    X509_REQ *request = PEM_read_bio_X509_REQ(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    if (!request)
        return {};
    QByteArray result;
    EVP_PKEY *requestKey = X509_REQ_get_pubkey(request);
    X509_NAME *subject = X509_REQ_get_subject_name(request);
    // Room for 255 bytes and the closing zero. A longer common name is cut off, and then does not
    // equal the user's full name.
    char cn[256] = {};
    const bool namesUser = subject && X509_NAME_get_text_by_NID(subject, NID_commonName, cn, sizeof(cn)) > 0
        && QString::fromUtf8(cn) == commonName;
    // The request is signed with the key it contains, so this check shows that the sender holds
    // the private half.
    if (requestKey && namesUser && X509_REQ_verify(request, requestKey) == 1) {
        X509 *certificate = X509_new();
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(
            X509_get_serialNumber(certificate), long(QRandomGenerator::global()->bounded(1 << 30)));
        X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 365L * 24 * 3600);
        X509_set_subject_name(certificate, subject);
        X509_set_issuer_name(certificate, X509_get_subject_name(_key->authority));
        X509_set_pubkey(certificate, requestKey);
        if (X509_sign(certificate, _key->key, EVP_sha256()) > 0) {
            BIO *out = BIO_new(BIO_s_mem());
            PEM_write_bio_X509(out, certificate);
            result = bioBytes(out);
            BIO_free(out);
        }
        X509_free(certificate);
    }
    // The key is a reference of its own and has to be freed. The subject belongs to the request,
    // which is why the request is freed only after the certificate is built.
    EVP_PKEY_free(requestKey);
    X509_REQ_free(request);
    return result;
}

QByteArray OcsEncryptionHandler::publicKey(const QString &user) const
{
    QMutexLocker locker(&_mutex);
    const auto it = _publicKeys.find(user);
    return it == _publicKeys.end() ? QByteArray() : it->second;
}

void OcsEncryptionHandler::setPublicKey(const QString &user, const QByteArray &certificatePem)
{
    QMutexLocker locker(&_mutex);
    // An empty value removes the entry instead of storing it, so an empty result of publicKey()
    // means that the user has none and a client may register a new one.
    if (certificatePem.isEmpty())
        _publicKeys.erase(user);
    else
        _publicKeys[user] = certificatePem;
}

QByteArray OcsEncryptionHandler::privateKey(const QString &user) const
{
    QMutexLocker locker(&_mutex);
    const auto it = _privateKeys.find(user);
    return it == _privateKeys.end() ? QByteArray() : it->second;
}

// Works like setPublicKey(): an empty value removes the key, after which a POST is accepted again
// instead of getting 409.
void OcsEncryptionHandler::setPrivateKey(const QString &user, const QByteArray &wrappedKey)
{
    QMutexLocker locker(&_mutex);
    if (wrappedKey.isEmpty())
        _privateKeys.erase(user);
    else
        _privateKeys[user] = wrappedKey;
}

std::optional<OcsEncryptionHandler::Metadata> OcsEncryptionHandler::metadata(const QByteArray &anyId) const
{
    const QByteArray fileId = canonicalId(anyId);
    QMutexLocker locker(&_mutex);
    const auto it = _metadata.find(fileId);
    if (it == _metadata.end())
        return std::nullopt;
    // Returned as a copy, so a test can look at it after the lock is released while requests go on
    // changing the map.
    return it->second;
}

void OcsEncryptionHandler::setMetadata(const QByteArray &anyId, const Metadata &metadata)
{
    const QByteArray fileId = canonicalId(anyId);
    QMutexLocker locker(&_mutex);
    _metadata[fileId] = metadata;
}

QByteArray OcsEncryptionHandler::lockToken(const QByteArray &anyId) const
{
    const QByteArray fileId = canonicalId(anyId);
    QMutexLocker locker(&_mutex);
    const auto it = _locks.find(fileId);
    return it == _locks.end() ? QByteArray() : it->second.token;
}

// Replaces a lock that is already there, together with the metadata remembered under it, so a
// later abort no longer undoes what was changed before this call.
void OcsEncryptionHandler::setLock(const QByteArray &anyId, const QByteArray &token)
{
    const QByteArray fileId = canonicalId(anyId);
    QMutexLocker locker(&_mutex);
    if (token.isEmpty())
        _locks.erase(fileId);
    else
        _locks[fileId] = Lock{token, {}};
}

QList<quint64> OcsEncryptionHandler::counters(const QByteArray &anyId) const
{
    const QByteArray fileId = canonicalId(anyId);
    QMutexLocker locker(&_mutex);
    const auto it = _counters.find(fileId);
    return it == _counters.end() ? QList<quint64>() : it->second;
}

// Not tied to the unlocking of this folder: the next aborting unlock of any folder applies all
// entries set here and then forgets them.
void OcsEncryptionHandler::setRestoreOnAbort(const QByteArray &anyId, const Metadata &metadata)
{
    QMutexLocker locker(&_mutex);
    _restoreOnAbort[canonicalId(anyId)] = metadata;
}

// With this off, counters that stay equal or fall are accepted and still recorded, so a test can
// inspect them with counters().
void OcsEncryptionHandler::setRequireRisingCounter(bool on)
{
    QMutexLocker locker(&_mutex);
    _requireRisingCounter = on;
}

bool OcsEncryptionHandler::accepts(const QByteArray &endpoint, const QByteArray &method) const
{
    // Empty for an endpoint outside this app or with another version, which then falls through to
    // the refusal at the end. The answering methods rely on the pairs below: a public-key request
    // that is neither GET nor POST, for example, is taken to be PUT.
    const QByteArray api = apiEndpoint(endpoint);
    if (api == "public-key")
        return method == "GET" || method == "POST" || method == "PUT";
    if (api == "private-key")
        return method == "GET" || method == "POST";
    if (api == "server-key")
        return method == "GET";
    if (api.startsWith("meta-data/"))
        return method == "GET" || method == "POST" || method == "PUT" || method == "DELETE";
    if (api.startsWith("lock/"))
        return method == "POST" || method == "DELETE";
    if (api.startsWith("encrypted/"))
        return method == "PUT" || method == "DELETE";
    return false;
}

void OcsEncryptionHandler::answer(const OcsCall &call, OcsReply &reply, FileServer &server)
{
    const QByteArray api = apiEndpoint(call.endpoint);
    // For "meta-data/12" the slash is at 9 and the id is "12"; "public-key" has no slash and
    // leaves the id empty. An endpoint such as "lock/" with nothing behind it gets 404.
    const qsizetype slash = api.indexOf('/');
    const QByteArray fileId = slash < 0 ? QByteArray() : canonicalId(api.mid(slash + 1));
    if (slash >= 0 && fileId.isEmpty()) {
        reply.status = 404;
        return;
    }
    if (api == "public-key") {
        answerPublicKey(call, reply);
    } else if (api == "private-key") {
        answerPrivateKey(call, reply);
    } else if (api == "server-key") {
        QMutexLocker locker(&_mutex);
        // Copied under the lock, which is released before the PEM text is produced, as that needs
        // only the key pair.
        const QByteArray announced = _announcedServerKey;
        locker.unlock();
        reply.data = QJsonObject{{QStringLiteral("public-key"),
            QString::fromLatin1(announced.isEmpty() ? serverPublicKeyPem() : announced)}};
    } else if (api.startsWith("meta-data/")) {
        answerMetadata(call, fileId, reply, server);
    } else if (api.startsWith("lock/")) {
        answerLock(call, fileId, reply);
    } else {
        answerFlag(call, fileId, reply, server);
    }
}

void OcsEncryptionHandler::answerPublicKey(const OcsCall &call, OcsReply &reply)
{
    const QString user = call.auth->user;
    if (call.request.method == "GET") {
        // Without "users" the caller asks for their own key. With it, only the listed names count,
        // so the caller is left out unless named.
        QStringList users{user};
        if (call.request.hasQueryItem(QStringLiteral("users"))) {
            const QJsonDocument list =
                QJsonDocument::fromJson(call.request.queryItem(QStringLiteral("users")).toUtf8());
            if (!list.isArray()) {
                reply.status = 400;
                reply.message = QStringLiteral("users must be a JSON array");
                return;
            }
            users.clear();
            for (const auto &value : list.array())
                users.append(value.toString());
        }
        QJsonObject keys;
        QMutexLocker locker(&_mutex);
        for (const QString &name : users) {
            const auto it = _publicKeys.find(name);
            if (it != _publicKeys.end())
                keys.insert(name, QString::fromLatin1(it->second));
        }
        // Users without a key are simply missing from the answer: if only the first of two has
        // one, the reply holds one entry. It is 404 only when none is found.
        if (keys.isEmpty()) {
            reply.status = 404;
            reply.message = QStringLiteral("Could not find the public key belonging to the user");
            return;
        }
        reply.data = QJsonObject{{QStringLiteral("public-keys"), keys}};
        return;
    }

    // POST sends a signing request that is turned into a certificate here; PUT sends a finished
    // certificate, which is stored as it is.
    const bool signing = call.request.method == "POST";
    const auto value = formField(call.request, signing ? QStringLiteral("csr") : QStringLiteral("publicKey"));
    if (!value || value->isEmpty()) {
        reply.status = 400;
        reply.message = QStringLiteral("The request carries no key");
        return;
    }
    // Held from the check for an existing key until the new one is stored, so of two requests for
    // the same user only one can succeed.
    QMutexLocker locker(&_mutex);
    if (_publicKeys.count(user)) {
        reply.status = 409;
        reply.message = QStringLiteral("A public key already exists");
        return;
    }
    const QByteArray certificate =
        signing ? signCertificateRequest(value->toLatin1(), user) : value->toLatin1();
    if (certificate.isEmpty()) {
        reply.status = 400;
        reply.message = QStringLiteral("The certificate signing request is invalid");
        return;
    }
    _publicKeys[user] = certificate;
    reply.data = QJsonObject{{QStringLiteral("public-key"), QString::fromLatin1(certificate)}};
}

void OcsEncryptionHandler::answerPrivateKey(const OcsCall &call, OcsReply &reply)
{
    const QString user = call.auth->user;
    QMutexLocker locker(&_mutex);
    if (call.request.method == "GET") {
        const auto it = _privateKeys.find(user);
        if (it == _privateKeys.end()) {
            reply.status = 404;
            reply.message = QStringLiteral("Could not find the private key of the user");
            return;
        }
        reply.data = QJsonObject{{QStringLiteral("private-key"), QString::fromLatin1(it->second)}};
        return;
    }
    const auto value = formField(call.request, QStringLiteral("privateKey"));
    if (!value || value->isEmpty()) {
        reply.status = 400;
        reply.message = QStringLiteral("The request carries no key");
        return;
    }
    // A stored key is never overwritten by a request. Replacing it would leave the user unable to
    // read what depends on the old one.
    if (_privateKeys.count(user)) {
        reply.status = 409;
        reply.message = QStringLiteral("A private key already exists");
        return;
    }
    _privateKeys[user] = value->toLatin1();
    reply.data = QJsonObject{{QStringLiteral("private-key"), *value}};
}

// Fills in the 403 reply itself, so a caller only has to return on false. A folder that nobody has
// locked is refused as well: changing metadata needs a lock, not just the absence of someone
// else's.
bool OcsEncryptionHandler::holdsLock(const OcsCall &call, const QByteArray &fileId, OcsReply &reply)
{
    const auto lock = _locks.find(fileId);
    const QByteArray token = requestToken(call);
    if (lock == _locks.end() || token.isEmpty() || token != lock->second.token) {
        reply.status = 403;
        reply.message = QStringLiteral("You are not allowed to edit the file, make sure to first lock it");
        return false;
    }
    return true;
}

// Finds the lock that applies to a folder inside a locked one. If 30 lies in 20 and 20 in the
// locked 10, the walk up from 30 returns 10. When nothing is locked it returns the folder's own
// id, for which holdsLock() then fails.
QByteArray OcsEncryptionHandler::coveringLock(
    const OcsCall &call, const QByteArray &fileId, FileServer &server) const
{
    if (_locks.count(fileId))
        return fileId;
    bool ok = false;
    const qint64 id = fileId.toLongLong(&ok);
    const ServerNode *node = ok ? findById(server.tree(call.auth->user).root(), id) : nullptr;
    for (node = node ? node->parent : nullptr; node; node = node->parent) {
        const QByteArray parentId = QByteArray::number(node->fileId);
        if (_locks.count(parentId))
            return parentId;
    }
    return fileId;
}

// Must run before the metadata is changed. Only the first call for a folder under one lock has an
// effect: after changes from A to B to C, the abort goes back to A. An empty entry means that
// there was no metadata, so the abort removes it.
void OcsEncryptionHandler::remember(const QByteArray &lockId, const QByteArray &fileId)
{
    Lock &lock = _locks[lockId];
    if (lock.before.count(fileId))
        return;
    const auto it = _metadata.find(fileId);
    lock.before[fileId] = it == _metadata.end() ? std::nullopt : std::optional<Metadata>(it->second);
}

void OcsEncryptionHandler::answerMetadata(
    const OcsCall &call, const QByteArray &fileId, OcsReply &reply, FileServer &server)
{
    const QByteArray method = call.request.method;
    const auto document = formField(call.request, QStringLiteral("metaData"));
    QMutexLocker locker(&_mutex);
    const auto existing = _metadata.find(fileId);
    // Reading needs no lock token; the requests below do.
    if (method == "GET") {
        if (existing == _metadata.end()) {
            reply.status = 404;
            reply.message = QStringLiteral("Could not find metadata");
            return;
        }
        reply.data =
            QJsonObject{{QStringLiteral("meta-data"), QString::fromLatin1(existing->second.document)}};
        if (!existing->second.signature.isEmpty())
            reply.headers.set(signatureHeader, existing->second.signature);
        return;
    }
    // Checked before anything else about the change, so a request without the right token gets 403
    // even where 404 or 409 would apply too.
    const QByteArray lockId = coveringLock(call, fileId, server);
    if (!holdsLock(call, lockId, reply))
        return;
    if (method == "DELETE") {
        if (existing == _metadata.end()) {
            reply.status = 404;
            return;
        }
        remember(lockId, fileId);
        _metadata.erase(fileId);
        reply.data = QJsonArray();
        return;
    }
    if (!document || document->isEmpty()) {
        reply.status = 400;
        reply.message = QStringLiteral("The request carries no metadata");
        return;
    }
    // POST only creates and PUT only replaces, so neither can silently do the work of the other.
    if (method == "POST" && existing != _metadata.end()) {
        reply.status = 409;
        reply.message = QStringLiteral("Metadata already exists");
        return;
    }
    if (method == "PUT" && existing == _metadata.end()) {
        reply.status = 404;
        reply.message = QStringLiteral("Could not find metadata");
        return;
    }
    // Noted under the covering lock, which may be that of a parent folder, because that is the
    // lock whose abort has to undo the change.
    remember(lockId, fileId);
    _metadata[fileId] = Metadata{document->toLatin1(), call.request.headers.value(signatureHeader)};
    reply.data = QJsonObject{{QStringLiteral("meta-data"), *document}};
}

void OcsEncryptionHandler::answerLock(const OcsCall &call, const QByteArray &fileId, OcsReply &reply)
{
    const QByteArray token = requestToken(call);
    QMutexLocker locker(&_mutex);
    const auto lock = _locks.find(fileId);
    if (call.request.method == "POST") {
        // The holder may lock again by sending its token and gets the same token back. A request
        // with no token or another one gets 423.
        if (lock != _locks.end() && lock->second.token != token) {
            reply.status = 423;
            reply.message = QStringLiteral("File already locked");
            return;
        }
        if (call.request.headers.contains(counterHeader)) {
            bool ok = false;
            const quint64 counter = call.request.headers.value(counterHeader).toULongLong(&ok);
            QList<quint64> &seen = _counters[fileId];
            // Compared with the last accepted counter only: after 5, another 5 is refused and 6
            // passes. A refused request returns before a lock is made, so the folder stays
            // unlocked if it was.
            if (!ok || (_requireRisingCounter && !seen.isEmpty() && counter <= seen.last())) {
                reply.status = 403;
                reply.message = QStringLiteral("The metadata counter must rise");
                return;
            }
            seen.append(counter);
        }
        if (lock == _locks.end())
            _locks[fileId] = Lock{randomToken(), {}};
        // Looked up again because the iterator from above still points to the end when the lock
        // has just been created.
        reply.data = QJsonObject{{QStringLiteral("e2e-token"), QString::fromLatin1(_locks[fileId].token)}};
        return;
    }
    if (lock == _locks.end()) {
        reply.status = 404;
        reply.message = QStringLiteral("The folder is not locked");
        return;
    }
    if (token != lock->second.token) {
        reply.status = 403;
        reply.message = QStringLiteral("The token does not hold the lock");
        return;
    }
    // Only an abort undoes the changes; a plain unlock keeps them.
    if (call.request.queryItem(QStringLiteral("abort")) == QLatin1String("true")) {
        for (const auto &[id, before] : lock->second.before) {
            if (before)
                _metadata[id] = *before;
            else
                _metadata.erase(id);
        }
        // A server that "restores" what it likes.
        for (const auto &[id, instead] : _restoreOnAbort)
            _metadata[id] = instead;
        _restoreOnAbort.clear();
    }
    // Has to follow the restoring, since the remembered metadata is stored in the lock itself.
    _locks.erase(lock);
    reply.data = QJsonArray();
}

void OcsEncryptionHandler::answerFlag(
    const OcsCall &call, const QByteArray &fileId, OcsReply &reply, FileServer &server)
{
    bool ok = false;
    const qint64 id = fileId.toLongLong(&ok);
    ServerTree &tree = server.tree(call.auth->user);
    ServerNode *node = ok ? findById(tree.root(), id) : nullptr;
    // The id is searched in the caller's own tree, so a file, an id that is no number and a folder
    // of another user all end in the same 404.
    if (!node || !node->isDirectory) {
        reply.status = 404;
        reply.message = QStringLiteral("Could not find the folder");
        return;
    }
    if (call.request.method == "PUT") {
        tree.setTextProperty(node, bvNamespaceC, "is-encrypted", QStringLiteral("1"));
    } else {
        // Here the property is taken off the node directly, so the tree has to be told about the
        // change in a separate call.
        node->properties.remove(ServerTree::propertyKey(bvNamespaceC, "is-encrypted"));
        tree.metadataChanged(node);
    }
    reply.data = QJsonArray();
}

// Returns true only when it has answered the request itself, with 423. False means that it has no
// objection and the request goes on to the next handler.
bool EncryptedFolderTokenGuard::handle(const HttpRequest &request, HttpResponse &response, FileServer &server)
{
    static const QByteArray filesPrefix = "/remote.php/dav/files/";
    const QByteArray &method = request.method;
    if (method != "PUT" && method != "MKCOL" && method != "DELETE" && method != "MOVE" && method != "COPY"
        && method != "PROPPATCH")
        return false;

    // A move or copy touches two places, so the destination is checked as well as the source. The
    // header may hold a full URL, of which only the decoded path matters.
    QList<QByteArray> paths{request.path};
    const QByteArray destination = request.headers.value("Destination");
    if (!destination.isEmpty()) {
        const QUrl url = QUrl::fromEncoded(destination);
        paths.append(url.path(QUrl::FullyDecoded).toUtf8());
    }
    const QByteArray token = request.headers.value("e2e-token");
    for (const QByteArray &path : std::as_const(paths)) {
        if (!path.startsWith(filesPrefix))
            continue;
        const QByteArray rest = path.mid(filesPrefix.size());
        const qsizetype slash = rest.indexOf('/');
        const QString user = QString::fromUtf8(slash < 0 ? rest : rest.left(slash));
        // Behind the prefix, "ann/docs/a.txt" gives the user "ann" and the path "docs/a.txt". A
        // path without a slash after the name, or with an unknown user, is left to the other
        // handlers.
        if (slash < 0 || !server.user(user))
            continue;
        // The nearest existing node, then every folder above it.
        QByteArray below = rest.mid(slash + 1);
        while (below.endsWith('/'))
            below.chop(1);
        ServerTree &tree = server.tree(user);
        const ServerNode *node = tree.find(below);
        // A new file has no node yet. For "docs/new/a.txt" with only "docs" present, this tries
        // the full path, then "docs/new", then stops at "docs". An empty path ends the loop even
        // if nothing is found.
        while (!node && !below.isEmpty()) {
            const qsizetype cut = below.lastIndexOf('/');
            below = cut < 0 ? QByteArray() : below.left(cut);
            node = tree.find(below);
        }
        // Goes on up to the root after an encrypted folder that raises no objection, because the
        // lock may be held on a folder further up.
        for (; node; node = node->parent) {
            if (node->properties.value(ServerTree::propertyKey(bvNamespaceC, "is-encrypted")) != "1")
                continue;
            const QByteArray lockToken = _api->lockToken(QByteArray::number(node->fileId));
            // An encrypted folder without a lock does not stop the request. With a lock, a missing
            // token counts as a wrong one, since it is empty and the lock's token is not.
            if (!lockToken.isEmpty() && token != lockToken) {
                server.davError(response, 423, "OCA\\DAV\\Connector\\Sabre\\Exception\\FileLocked",
                    QStringLiteral("The encrypted folder is locked"));
                return true;
            }
        }
    }
    return false;
}

} // namespace HVC::TestServer
