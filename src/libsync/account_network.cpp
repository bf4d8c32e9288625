// The account's network access: credentials, the access manager and its cookie jar, and the
// requests sent on its behalf, which carry its credentials only to its own origin.
#include "account.h"

#include "abstractcredentials.h"
#include "abstractnetworkjob.h"
#include "accessmanager.h"
#include "asserts.h"
#include "configfile.h"
#include "cookiejar.h"
#include "networkjobs.h"

#include <QDir>
#include <QHttpMultiPart>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPointer>
#include <QSslKey>

namespace HVC {

// Keeps one shared access manager, created by the credentials, and sends raw requests through it.
// setCredentials() has to run first: it binds the credentials, obtains the manager, then applies
// the proxy and connects the manager's signals. When the manager is replaced, its cookie jar moves
// to the new one, so cookies survive the swap. The sendRawRequest() overloads compare the target
// with the account's own URL, prepare the request accordingly and pick the manager call that fits
// the verb and body.
Q_DECLARE_LOGGING_CATEGORY(lcAccount)

namespace {
    // Lets a URL without a port equal one that spells out the default port. The scheme must
    // already be in lower case.
    int defaultPort(const QString &scheme)
    {
        if (scheme == QLatin1String("https"))
            return 443;
        if (scheme == QLatin1String("http"))
            return 80;
        return -1;
    }

    // certificate.
    void prepareRequest(
        QNetworkRequest &req, const QUrl &url, QSslConfiguration sslConfiguration, bool accountOrigin)
    {
        req.setUrl(url);
        // The SSL configuration is a by-value copy, so dropping the client certificate and key
        // leaves the account's own configuration intact. Qt removes a header that is set to a null
        // QByteArray, so an Authorization header supplied by the caller goes too.
        if (!accountOrigin) {
            req.setAttribute(SkipCredentialsAttribute, true);
            req.setRawHeader("Authorization", QByteArray());
            sslConfiguration.setLocalCertificate(QSslCertificate());
            sslConfiguration.setPrivateKey(QSslKey());
        }
        req.setSslConfiguration(sslConfiguration);
    }
} // namespace

// Accepts either new credentials or the object already held; a fresh manager is created in both
// cases.
void Account::setCredentials(AbstractCredentials *cred)
{
    ENFORCE(cred, "an account needs credentials");
    QNetworkCookieJar *jar = nullptr;
    if (_networkAccessManager) {
        // The jar outlives the manager, which goes once no job holds it.
        jar = _networkAccessManager->cookieJar();
        // Without a parent, the jar is not destroyed together with the old manager; setCookieJar()
        // on the new one adopts it.
        jar->setParent(nullptr);
        _networkAccessManager.reset();
    }

    const bool newCredentials = cred != _credentials.get();
    if (newCredentials) {
        _credentials.reset(cred);
        // Bound once: the same object given again keeps its account and connections.
        _credentials->setAccount(this);
        connect(_credentials.get(), &AbstractCredentials::fetched, this, &Account::slotCredentialsFetched);
        connect(_credentials.get(), &AbstractCredentials::asked, this, &Account::slotCredentialsAsked);
    }

    // The deleter is deleteLater(), so a manager released from inside one of its own signals is
    // destroyed later by the event loop, not under the running code.
    _networkAccessManager =
        QSharedPointer<QNetworkAccessManager>(_credentials->createQNAM(), &QObject::deleteLater);
    if (jar)
        _networkAccessManager->setCookieJar(jar);
    // Proxy and signal connections belong to the manager object, so they are set up again for each
    // new one.
    applyProxyToManager();
    connectManagerSignals();

    trySetupPushNotifications();
}

// Call this once per manager: connecting the same one twice would deliver each signal twice.
void Account::connectManagerSignals()
{
    connect(
        _networkAccessManager.data(), &QNetworkAccessManager::sslErrors, this, &Account::slotHandleSslErrors);
    connect(_networkAccessManager.data(), &QNetworkAccessManager::proxyAuthenticationRequired, this,
        &Account::proxyAuthenticationRequired);
}

// The result carries no share in ownership. It is null before credentials are set and can dangle
// after the manager is replaced, so fetch it anew instead of storing it.
QNetworkAccessManager *Account::networkAccessManager() const
{
    return _networkAccessManager.data();
}

void Account::resetNetworkAccessManager()
{
    if (!_credentials || !_networkAccessManager)
        return;

    qCDebug(lcAccount) << "Resetting QNAM";
    QNetworkCookieJar *jar = _networkAccessManager->cookieJar();

    // The old manager's deletion waits for the event loop at the earliest, so its jar is still
    // alive when setCookieJar() moves it to the new manager.
    _networkAccessManager =
        QSharedPointer<QNetworkAccessManager>(_credentials->createQNAM(), &QObject::deleteLater);
    _networkAccessManager->setCookieJar(jar);
    applyProxyToManager();
    connectManagerSignals();
}

// Drops cached connections and authentication data, but keeps the manager and its cookies.
void Account::clearQNAMCache()
{
    if (_networkAccessManager)
        _networkAccessManager->clearAccessCache();
}

void Account::handleInvalidCredentials()
{
    retrieveAppPassword();
    emit invalidCredentials();
}

// An id of 2 gives cookies2.db in the configuration folder.
QString Account::cookieJarPath()
{
    return QDir(ConfigFile().configPath()).filePath(QStringLiteral("cookies") + id() + QStringLiteral(".db"));
}

// Empties the jar in place, so a manager it was lent to sees the cookies go as well. The cast
// gives null for a jar that is not a CookieJar.
void Account::clearCookieJar()
{
    const auto jar =
        _networkAccessManager ? qobject_cast<CookieJar *>(_networkAccessManager->cookieJar()) : nullptr;
    ASSERT(jar);
    if (jar)
        jar->setAllCookies({});
}

// Shares the jar itself, not a copy: cookies received through either manager are visible to both.
void Account::lendCookieJarTo(QNetworkAccessManager *guiQnam)
{
    if (!_networkAccessManager || !guiQnam)
        return;
    QNetworkCookieJar *jar = _networkAccessManager->cookieJar();
    QObject *oldParent = jar->parent();
    // setCookieJar() makes guiQnam the jar's parent, which is why the old parent was read
    // beforehand. Left that way, deleting guiQnam would delete the account's jar.
    guiQnam->setCookieJar(jar);
    // Keep the account's manager the owner.
    jar->setParent(oldParent);

    // The borrower keeps a plain pointer: give it a jar of its own once this one goes.
    QPointer<QNetworkAccessManager> borrower(guiQnam);
    connect(jar, &QObject::destroyed, guiQnam, [borrower, jar] {
        // A borrower that has been given another jar in the meantime is left alone.
        if (borrower && borrower->cookieJar() == jar)
            borrower->setCookieJar(new QNetworkCookieJar(borrower));
    });
}

// Path and user info do not count. For an https account without an explicit port, port 443 on the
// same host matches because both sides yield 443, while port 8443 or plain http does not. An
// account URL without a host matches nothing.
bool Account::isAccountOrigin(const QUrl &url) const
{
    if (!_url.isValid() || _url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == _url.scheme().toLower()
        && url.host(QUrl::FullyDecoded).compare(_url.host(QUrl::FullyDecoded), Qt::CaseInsensitive) == 0
        && url.port(defaultPort(scheme)) == _url.port(defaultPort(scheme));
}

// The request is a by-value copy, so the caller's object stays unchanged. HEAD, GET and DELETE
// with a body go out as custom requests, because the direct calls used here take none. Qt reads
// the device while sending, so it must stay valid until the reply has finished.
QNetworkReply *Account::sendRawRequest(
    const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *data)
{
    ENFORCE(_networkAccessManager, "requests need credentials set first");
    prepareRequest(req, url, getOrCreateSslConfig(), isAccountOrigin(url));
    auto qnam = _networkAccessManager.data();
    if (verb == "HEAD" && !data)
        return qnam->head(req);
    if (verb == "GET" && !data)
        return qnam->get(req);
    if (verb == "PUT")
        return qnam->put(req, data);
    if (verb == "POST")
        return qnam->post(req, data);
    if (verb == "DELETE" && !data)
        return qnam->deleteResource(req);
    return qnam->sendCustomRequest(req, verb, data);
}

// An empty array counts as no body, as a null device does in the overload above.
QNetworkReply *Account::sendRawRequest(
    const QByteArray &verb, const QUrl &url, QNetworkRequest req, const QByteArray &data)
{
    ENFORCE(_networkAccessManager, "requests need credentials set first");
    prepareRequest(req, url, getOrCreateSslConfig(), isAccountOrigin(url));
    auto qnam = _networkAccessManager.data();
    if (verb == "HEAD" && data.isEmpty())
        return qnam->head(req);
    if (verb == "GET" && data.isEmpty())
        return qnam->get(req);
    if (verb == "PUT")
        return qnam->put(req, data);
    if (verb == "POST")
        return qnam->post(req, data);
    if (verb == "DELETE" && data.isEmpty())
        return qnam->deleteResource(req);
    return qnam->sendCustomRequest(req, verb, data);
}

// There is no bodiless shortcut here: verbs other than PUT and POST go out as custom requests with
// the multipart body, which must stay alive until the reply has finished.
QNetworkReply *Account::sendRawRequest(
    const QByteArray &verb, const QUrl &url, QNetworkRequest req, QHttpMultiPart *data)
{
    ENFORCE(_networkAccessManager, "requests need credentials set first");
    prepareRequest(req, url, getOrCreateSslConfig(), isAccountOrigin(url));
    auto qnam = _networkAccessManager.data();
    if (verb == "PUT")
        return qnam->put(req, data);
    if (verb == "POST")
        return qnam->post(req, data);
    return qnam->sendCustomRequest(req, verb, data);
}

// The job is already started when it is returned, so connect to its signals before going back to
// the event loop.
SimpleNetworkJob *Account::sendRequest(
    const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *data)
{
    auto job = new SimpleNetworkJob(sharedFromThis());
    job->startRequest(verb, url, req, data);
    return job;
}

} // namespace HVC
