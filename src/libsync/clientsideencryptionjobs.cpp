// The encryption API's base path and its key-upload jobs.
#include "clientsideencryptionjobs.h"

#include "clientsideencryptionjobs_p.h"
#include "clientsideencryptionprimitives.h"
#include "utility.h"

#include <QNetworkReply>
#include <QUrlQuery>

namespace HVC {

// Builds the addresses, headers and form bodies for the end-to-end-encryption API and uses them in
// three jobs that upload key material. Each job turns its input into a form body in its setter,
// which has to run before start(), and start() sends that body to the JSON variant of the job's
// path. When the reply arrives, finished() passes the parsed body and the status on whatever the
// status is, so receivers must check it themselves. The helpers in CseJobs hold no state and also
// serve the folder lock jobs.
Q_LOGGING_CATEGORY(lcSignPublicKeyApiJobCategory, "brevora.sync.networkjob.sendcsr", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStorePublicKeyApiJobCategory, "brevora.sync.networkjob.storepublickey", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStorePrivateKeyApiJobCategory, "brevora.sync.networkjob.storeprivatekey", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCseJobCategory, "brevora.sync.networkjob.clientsideencrypt", QtInfoMsg)

const QLoggingCategory &lcSignPublicKeyApiJob()
{
    // The category starts at info level, so the debug lines of these jobs stay silent until a
    // logging rule enables them.
    return lcSignPublicKeyApiJobCategory();
}

const QLoggingCategory &lcStorePublicKeyApiJob()
{
    return lcStorePublicKeyApiJobCategory();
}

const QLoggingCategory &lcStorePrivateKeyApiJob()
{
    return lcStorePrivateKeyApiJobCategory();
}

const QLoggingCategory &lcCseJob()
{
    return lcCseJobCategory();
}

QString e2eeBaseUrl(const AccountPtr &account)
{
    QString version = QStringLiteral("v1");
    if (!account)
        qCWarning(lcCse) << "Account must be not null!";
    else if (CseJobs::isApiV2(account))
        version = QStringLiteral("v2");
    // Only the last segment follows the API version; "v2.php" is part of the OCS entry point and
    // stays for v1 too. The trailing slash lets callers append directly, as in "lock/" plus the
    // file id.
    return QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/%1/").arg(version);
}

namespace CseJobs {

    QUrl url(const AccountPtr &account, const QString &path)
    {
        return Utility::concatUrlPath(account->url(), path, {});
    }

    QUrl jsonUrl(const AccountPtr &account, const QString &path)
    {
        QUrl result = url(account, path);
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
        // Replaces the whole query. OCS answers in XML unless JSON is requested, and the jobs
        // parse JSON only.
        result.setQuery(query);
        return result;
    }

    QNetworkRequest ocsRequest(bool formEncoded)
    {
        QNetworkRequest request;
        // OCS endpoints expect this header on requests from API clients.
        request.setRawHeader("OCS-APIREQUEST", "true");
        if (formEncoded)
            request.setHeader(
                QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        return request;
    }

    QByteArray formField(const QByteArray &name, const QByteArray &value)
    {
        // Base64 text contains "+", "/" and "=", which have a meaning of their own in a form body,
        // where a bare "+" reads as a space. For example, "a+b=" under "csr" becomes
        // "csr=a%2Bb%3D". The name is not encoded, so it must be plain.
        return name + '=' + QUrl::toPercentEncoding(QString::fromUtf8(value));
    }

    int httpStatus(const QNetworkReply *reply)
    {
        // Without an HTTP answer the attribute is an invalid variant, which converts to 0.
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    bool isApiV2(const AccountPtr &account)
    {
        // The account must not be null, so e2eeBaseUrl tests for that first. An announced 1.2
        // stays on v1, while 2.0 and 2.1 select v2.
        return account->capabilities().clientSideEncryptionVersion() >= 2.0;
    }

} // namespace CseJobs

using namespace CseJobs;

StorePublicKeyApiJob::StorePublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void StorePublicKeyApiJob::setPublicKey(const QByteArray &publicKey)
{
    _publicKeyBody = formField("publicKey", publicKey);
}

void StorePublicKeyApiJob::start()
{
    qCDebug(lcStorePublicKeyApiJob) << "Sending the public key";
    sendRequest("PUT", jsonUrl(account(), path()), ocsRequest(true), _publicKeyBody);
    AbstractNetworkJob::start();
}

bool StorePublicKeyApiJob::finished()
{
    const int status = httpStatus(reply());
    if (status != 200)
        qCWarning(lcStorePublicKeyApiJob)
            << "Sending public key ended with" << path() << errorString() << status;
    // readAll empties the reply, so the body can be taken only once.
    emit jsonReceived(QJsonDocument::fromJson(reply()->readAll()), status);
    // True lets the job be deleted now; the lock job returns false where it has to outlive its
    // reply.
    return true;
}

StorePrivateKeyApiJob::StorePrivateKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void StorePrivateKeyApiJob::setPrivateKey(const QByteArray &privateKey)
{
    _privateKeyBody = formField("privateKey", privateKey);
}

void StorePrivateKeyApiJob::start()
{
    qCDebug(lcStorePrivateKeyApiJob) << "Sending the private key";
    sendRequest("POST", jsonUrl(account(), path()), ocsRequest(false), _privateKeyBody);
    AbstractNetworkJob::start();
}

bool StorePrivateKeyApiJob::finished()
{
    const int status = httpStatus(reply());
    if (status != 200)
        qCWarning(lcStorePrivateKeyApiJob)
            << "Sending private key ended with" << path() << errorString() << status;
    // An error reply's body is passed on as well, and one that is not JSON arrives as a null
    // document.
    emit jsonReceived(QJsonDocument::fromJson(reply()->readAll()), status);
    return true;
}

SignPublicKeyApiJob::SignPublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void SignPublicKeyApiJob::setCsr(const QByteArray &csr)
{
    _csrBody = formField("csr", csr);
}

void SignPublicKeyApiJob::start()
{
    qCDebug(lcSignPublicKeyApiJob) << "Sending the CSR";
    sendRequest("POST", jsonUrl(account(), path()), ocsRequest(true), _csrBody);
    AbstractNetworkJob::start();
}

bool SignPublicKeyApiJob::finished()
{
    const int status = httpStatus(reply());
    // Logged for every status and at debug level, so a failed signing request shows up mainly
    // through the status in the signal.
    qCDebug(lcSignPublicKeyApiJob) << "Sending CSR ended with" << path() << errorString() << status;
    emit jsonReceived(QJsonDocument::fromJson(reply()->readAll()), status);
    return true;
}

} // namespace HVC
