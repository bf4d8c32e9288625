// Other users' certificates: the keychain cache and the server's answer, each certificate
// accepted only when the server's key signed it for that user.
#include "clientsideencryption.h"

#include "abstractcredentials.h"
#include "account.h"
#include "clientsideencryptionjobs.h"
#include "jsonapijob.h"
#include "theme.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrlQuery>

#include <qt6keychain/keychain.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

namespace HVC {

namespace {

    // The user id is part of both the entry name and the user argument, so each user's certificate
    // has its own entry per account URL. Reading and writing must both build the key here, or a
    // stored certificate would not be found again.
    QString othersKeychainKey(const AccountPtr &account, const QString &userId)
    {
        return AbstractCredentials::keychainKey(
            account->url().toString(), userId + QStringLiteral("_e2e-certificate"), userId, QString());
    }

} // namespace

// Needs three things at once: a parsed certificate, a server key, and a common name equal to the
// user id, before the signature is looked at. The name check matters because the server key signs
// certificates for many users: one issued for u2 is genuine, yet must not pass for u1. An empty
// server key gives false, which is how callers end up accepting nothing when no key could be had.
bool ClientSideEncryption::isIssuedByServerKey(
    const QSslCertificate &certificate, const QString &userId, const QByteArray &serverKeyPem)
{
    // The whole list is compared, so a subject with no common name, or with two of which one
    // matches, is refused as well.
    if (certificate.isNull() || serverKeyPem.isEmpty()
        || certificate.subjectInfo(QSslCertificate::CommonName) != QStringList{userId})
        return false;
    Bio keyBio;
    BIO_write(keyBio, serverKeyPem.constData(), int(serverKeyPem.size()));
    EVP_PKEY *serverKey = PEM_read_bio_PUBKEY(keyBio, nullptr, nullptr, nullptr);
    Bio certificateBio;
    const QByteArray pem = certificate.toPem();
    BIO_write(certificateBio, pem.constData(), int(pem.size()));
    X509 *x509 = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
    // X509_verify returns 1 for a good signature, 0 for a bad one and a negative value on error,
    // so a plain truth test would take an error for success.
    const bool valid = serverKey && x509 && X509_verify(x509, serverKey) == 1;
    handleErrors();
    // Both free functions accept null, so a failed parse needs no branch of its own.
    X509_free(x509);
    EVP_PKEY_free(serverKey);
    return valid;
}

// Hands done the server key, or an empty array when none can be relied on. With a cached key or no
// account, done runs before this method returns; otherwise it runs when the answer arrives, and
// not at all if context is destroyed first. Callers must therefore work with both orders.
void ClientSideEncryption::withPinnedServerKey(
    QObject *context, std::function<void(const QByteArray &serverKey)> done)
{
    const AccountPtr account = this->account();
    if (!_serverPublicKey.isEmpty() || !account) {
        done(_serverPublicKey);
        return;
    }
    auto *job = new JsonApiJob(account, e2eeBaseUrl(account) + QStringLiteral("server-key"), this);
    connect(job, &JsonApiJob::jsonReceived, context,
        [this, done = std::move(done)](const QJsonDocument &json, int statusCode) {
            const QByteArray serverKey = statusCode != 200 ? QByteArray()
                                                           : json.object()
                                                                 .value(QStringLiteral("ocs"))
                                                                 .toObject()
                                                                 .value(QStringLiteral("data"))
                                                                 .toObject()
                                                                 .value(QStringLiteral("public-key"))
                                                                 .toString()
                                                                 .toLatin1();
            // A key that did not sign this identity's own certificate is not the key of the
            // server the identity was set up with: whoever answers could have made it.
            if (serverKey.isEmpty() || !checkServerPublicKeyValidity(serverKey)) {
                qCWarning(lcCse) << "The server's key could not be had or did not sign this identity's"
                                 << "certificate; no other certificate can be trusted:" << statusCode;
                done({});
                return;
            }
            // Cached only after the check has passed, so a refused key is asked for again on the
            // next call.
            _serverPublicKey = serverKey;
            done(serverKey);
        });
    job->start();
}

void ClientSideEncryption::fetchCertificateFromKeyChain(const QString &userId)
{
    const AccountPtr account = this->account();
    if (!account) {
        emit certificateFetchedFromKeychain(userId, QSslCertificate());
        return;
    }
    auto *job = new QKeychain::ReadPasswordJob(Theme::instance()->appName());
    // The finished slot receives nothing but the job, so the user id travels as a property and
    // publicKeyFetchedForUserId reads it back from there.
    job->setProperty("account", QVariant::fromValue(account));
    job->setProperty("userId", userId);
    // Without this, QtKeychain could fall back to plain-text storage where no secure backend is
    // available; now the job ends in an error instead.
    job->setInsecureFallback(false);
    job->setKey(othersKeychainKey(account, userId));
    connect(job, &QKeychain::Job::finished, this, &ClientSideEncryption::publicKeyFetchedForUserId);
    job->start();
}

// A read error, an empty entry and data that is not PEM all reach the receiver as a null
// certificate, so one isNull test covers them.
void ClientSideEncryption::publicKeyFetchedForUserId(QKeychain::Job *incoming)
{
    const auto *job = static_cast<QKeychain::ReadPasswordJob *>(incoming);
    const QString userId = job->property("userId").toString();
    if (job->error() != QKeychain::NoError || job->binaryData().isEmpty()) {
        emit certificateFetchedFromKeychain(userId, QSslCertificate());
        return;
    }
    emit certificateFetchedFromKeychain(userId, QSslCertificate(job->binaryData(), QSsl::Pem));
}

// The completion signal is emitted with the same certificate whether the write worked, failed or
// was never started for want of an account. It tells a waiting caller to go on, not that the entry
// exists.
void ClientSideEncryption::writeCertificate(const QString &userId, const QSslCertificate &certificate)
{
    const AccountPtr account = this->account();
    if (!account) {
        emit certificateWriteComplete(userId, certificate);
        return;
    }
    auto *job = new QKeychain::WritePasswordJob(Theme::instance()->appName());
    job->setInsecureFallback(false);
    job->setKey(othersKeychainKey(account, userId));
    job->setBinaryData(certificate.toPem());
    connect(job, &QKeychain::Job::finished, this, [this, userId, certificate](QKeychain::Job *incoming) {
        if (incoming->error() == QKeychain::NoError)
            qCInfo(lcCse) << "Certificate stored in keychain";
        emit certificateWriteComplete(userId, certificate);
    });
    job->start();
}

// Each request is answered by one certificatesFetchedFromServer carrying the ids that were asked
// for. A missing account, a 404 and other failures give an empty result, so a receiver cannot tell
// them apart by the signal.
void ClientSideEncryption::getUsersPublicKeyFromServer(const QStringList &userIds)
{
    qCInfo(lcCse) << "Retrieving public keys from server, for users:" << userIds;
    const AccountPtr account = this->account();
    if (!account) {
        emit certificatesFetchedFromServer(userIds, {});
        return;
    }
    auto *job = new JsonApiJob(account, e2eeBaseUrl(account) + QStringLiteral("public-key"), this);
    connect(job, &JsonApiJob::jsonReceived, this, [this, userIds](const QJsonDocument &json, int statusCode) {
        if (statusCode == 404) {
            qCInfo(lcCse) << "No public key on the server";
            emit certificatesFetchedFromServer(userIds, {});
            return;
        }
        if (statusCode != 200) {
            qCInfo(lcCse) << "Error while requesting public keys for users: " << statusCode;
            emit certificatesFetchedFromServer(userIds, {});
            return;
        }
        const QJsonObject publicKeys = json.object()
                                           .value(QStringLiteral("ocs"))
                                           .toObject()
                                           .value(QStringLiteral("data"))
                                           .toObject()
                                           .value(QStringLiteral("public-keys"))
                                           .toObject();
        verifyAndEmitServerCertificates(userIds, publicKeys);
    });
    // The ids go out as one compact JSON array, percent-encoded beforehand because QUrlQuery
    // leaves characters such as a plus sign as they are. For u1 and u2 the array is ["u1","u2"]
    // and the value becomes %5B%22u1%22%2C%22u2%22%5D.
    const QByteArray users = QJsonDocument::fromVariant(userIds).toJson(QJsonDocument::Compact);
    QUrlQuery query;
    query.addQueryItem(
        QStringLiteral("users"), QString::fromUtf8(QUrl::toPercentEncoding(QString::fromUtf8(users))));
    job->addQueryParams(query);
    job->start();
}

void ClientSideEncryption::verifyAndEmitServerCertificates(
    const QStringList &userIds, const QJsonObject &publicKeys)
{
    // Ids and answer are captured by value, since the lambda may run long after this method has
    // returned.
    const auto verifyWith = [this, userIds, publicKeys](const QByteArray &serverKey) {
        QHash<QString, BrevoraSslCertificate> results;
        for (auto it = publicKeys.begin(); it != publicKeys.end(); ++it) {
            // Entries nobody asked for are dropped. If u1 and u2 were requested and the answer
            // holds u1 and u3, u3 is skipped, u1 is checked, and u2 is simply absent from the
            // results.
            if (!userIds.contains(it.key()))
                continue;
            const QSslCertificate certificate(it.value().toString().toLocal8Bit(), QSsl::Pem);
            // A certificate the server's key did not issue for this user would let whoever
            // planted it read everything shared with that user.
            if (!isIssuedByServerKey(certificate, it.key(), serverKey)) {
                qCWarning(lcCse) << "The server's certificate for" << it.key()
                                 << "is not issued by the server's key for that user; left out";
                continue;
            }
            results.insert(it.key(), BrevoraSslCertificate(certificate));
        }
        // Emitted even when the server key is empty: each certificate then fails the check and the
        // receiver gets an empty hash instead of waiting forever.
        emit certificatesFetchedFromServer(userIds, results);
    };
    // Only the key that issued this identity's own certificate can vouch for another user's.
    withPinnedServerKey(this, verifyWith);
}

} // namespace HVC
