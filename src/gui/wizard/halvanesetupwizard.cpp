// The account setup wizard's controller and its server check.
#include "halvanesetupwizard.h"

#include "accountmanager.h"
#include "checkserverjob.h"
#include "clientproxy.h"
#include "configfile.h"
#include "credentialsfactory.h"
#include "determineauthtypejob.h"
#include "folderman.h"
#include "halvanegui.h"
#include "halvanewizard.h"
#include "jsonapijob.h"
#include "networkjobs.h"
#include "propfindjob.h"
#include "theme.h"
#include "transfererrors.h"
#include "utility.h"
#include "wizardcommon.h"

#include <QDir>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QNetworkReply>
#include <QWidget>

#include <memory>

namespace HVC {

// Runs one account setup wizard at a time and does the network work behind its pages. The server
// page's signal starts slotCheckServer, which prepares proxy and TLS on the wizard's account; the
// server lookup follows, tried a second time after a redirect probe, and then the login method is
// determined. A login starts slotConnectToHVUrl: the credentials are stored in the keychain, the
// user's id is fetched and a PROPFIND tests the access. These steps share the wizard's account,
// whose URL redirects may rewrite on the way. Results go back to the pages through setAuthType,
// successfulStep or displayError.
Q_LOGGING_CATEGORY(lcWizard, "brevora.gui.wizard", QtInfoMsg)

namespace {
    constexpr qint64 httpCheckTimeoutMsC = 10 * 1000;
    constexpr qint64 httpsCheckTimeoutMsC = 30 * 1000;
    constexpr qint64 redirectProbeTimeoutMsC = 2 * 1000;
    // Rewrites of the account URL after authenticated redirects, per credential test.
    constexpr int maxAuthRedirectsC = 5;
    // Compared byte for byte with the exception name in a refused reply; the doubled backslashes
    // stand for single ones in the text.
    const QByteArray termsNotSignedExceptionC =
        QByteArrayLiteral("HVA\\TermsOfService\\TermsNotSignedException");

    QPointer<HalvaneSetupWizard> &runningWizard()
    {
        // The pointer empties itself when the controller is destroyed, so a test for null is
        // enough to learn whether a wizard is running. It is returned by reference so that
        // runWizard can set and clear it.
        static QPointer<HalvaneSetupWizard> wizard;
        return wizard;
    }

    // An address as logged or shown: never with the user info it may have been typed with.
    QString displayUrl(const QUrl &url)
    {
        return url.toString(QUrl::RemoveUserInfo);
    }
} // namespace

HalvaneSetupWizard::HalvaneSetupWizard(QObject *parent)
    : QObject(parent)
    , _halvaneWizard(new HalvaneWizard)
    , _remoteFolder()
{
    connect(_halvaneWizard, &HalvaneWizard::determineAuthType, this, &HalvaneSetupWizard::slotCheckServer);
    connect(_halvaneWizard, &HalvaneWizard::connectToHVUrl, this, &HalvaneSetupWizard::slotConnectToHVUrl);
    connect(_halvaneWizard, &HalvaneWizard::createLocalAndRemoteFolders, this,
        &HalvaneSetupWizard::slotCreateLocalAndRemoteFolders);
    // Queued, so the slot runs from the event loop after the wizard has returned from emitting the
    // signal.
    connect(_halvaneWizard, &HalvaneWizard::basicSetupFinished, this,
        &HalvaneSetupWizard::slotAssistantFinished, Qt::QueuedConnection);
    // The controller ends with its dialog, whether that was accepted or rejected. Its destructor
    // then takes the wizard along, which was made without a parent to delete it.
    connect(_halvaneWizard, &QDialog::finished, this, &QObject::deleteLater);
    connect(_halvaneWizard, &HalvaneWizard::skipFolderConfiguration, this,
        &HalvaneSetupWizard::slotSkipFolderConfiguration);
}

HalvaneSetupWizard::~HalvaneSetupWizard()
{
    _halvaneWizard->deleteLater();
}

void HalvaneSetupWizard::runWizard(QObject *receiver, const char *slot, QWidget *parent)
{
    ConfigFile cfg;
    // A configured override replaces the brand's address and is forced. It goes into the theme
    // before the wizard is made, because the server page reads the theme while it is being built.
    const auto overrideUrl = cfg.overrideServerUrl();
    if (!overrideUrl.isEmpty()) {
        auto *theme = Theme::instance();
        theme->setOverrideServerUrl(overrideUrl);
        theme->setForceOverrideServerUrl(true);
        theme->setVfsEnabled(cfg.isVfsEnabled());
        theme->setStartLoginFlowAutomatically(true);
    }

    if (runningWizard()) {
        halvaneGui::raiseDialog(runningWizard()->_halvaneWizard);
        return;
    }

    auto *controller = new HalvaneSetupWizard(parent);
    runningWizard() = controller;
    if (receiver && slot)
        connect(controller, SIGNAL(halvaneWizardDone(int)), receiver, slot);
    // Clears the pointer when the wizard closes, without waiting for the deferred deletion of the
    // controller, so a new wizard can be started at once. With a receiver, this connection ends
    // when that object dies; the controller's destruction then still clears the pointer.
    connect(controller->_halvaneWizard, &HalvaneWizard::wizardClosed, receiver ? receiver : controller,
        [] { runningWizard().clear(); });

    if (auto *folderMan = FolderMan::instance())
        folderMan->setSyncEnabled(false);
    controller->startWizard();
}

bool HalvaneSetupWizard::bringWizardToFrontIfVisible()
{
    if (!runningWizard())
        return false;
    halvaneGui::raiseDialog(runningWizard()->_halvaneWizard);
    return true;
}

HalvaneSetupWizard *HalvaneSetupWizard::running()
{
    return runningWizard();
}

void HalvaneSetupWizard::startWizard()
{
    auto account = AccountManager::createAccount();
    account->setCredentials(CredentialsFactory::create(QStringLiteral("dummy")));

    const auto *theme = Theme::instance();
    // With several platforms the preset is a JSON list rather than an address, so the account
    // starts without a URL and the server page's chooser supplies one.
    const auto serverUrl = theme->multipleOverrideServers() ? QString() : theme->overrideServerUrl();
    const QUrl givenUrl(serverUrl, QUrl::TolerantMode);
    account->setUrl(givenUrl);
    _halvaneWizard->setAccount(account);
    // The account drops a user name and password given with the address; the server page takes
    // them out of its field for the credentials page.
    _halvaneWizard->setHVUrl(givenUrl.userInfo().isEmpty() ? account->url().toString() : givenUrl.toString());

    _remoteFolder = theme->defaultServerFolder();

    auto localFolder = theme->defaultClientFolder();
    // A relative default such as "Files" is placed in the home folder; otherwise it would be taken
    // relative to the working directory of the process.
    if (!QDir(localFolder).isAbsolute())
        localFolder = QDir::homePath() + QLatin1Char('/') + localFolder;
    _halvaneWizard->setProperty("localFolder", localFolder);
    const auto overrideLocalDir = ConfigFile().overrideLocalDir();
    if (!overrideLocalDir.isEmpty())
        _halvaneWizard->setProperty("localFolder", overrideLocalDir);

    _halvaneWizard->setRemoteFolder(_remoteFolder);

    _halvaneWizard->setStartId(WizardCommon::Page_ServerSetup);
    // restart initializes the server page, which checks a fixed address at once; the account, the
    // address and the folders must therefore be set before this call.
    _halvaneWizard->restart();
    _halvaneWizard->adjustWizardSize();
    _halvaneWizard->open();
    _halvaneWizard->raise();
}

// Puts the address, proxy and TLS settings of this attempt on the shared account, then starts the
// lookup. A new attempt after an error runs through here again with the same account, so the proxy
// type, the manager's proxy and the TLS configuration are set anew each time.
void HalvaneSetupWizard::slotCheckServer(
    const QUrl &serverURL, const WizardProxySettingsDialog::WizardProxySettings &proxySettings)
{
    auto account = _halvaneWizard->account();
    account->setUrl(serverURL);
    account->setProxyType(proxySettings.type);

    const bool manualProxy =
        proxySettings.type == QNetworkProxy::HttpProxy || proxySettings.type == QNetworkProxy::Socks5Proxy;
    if (manualProxy) {
        account->setProxyHostName(proxySettings.host);
        account->setProxyPort(proxySettings.port);
        account->setProxyNeedsAuth(proxySettings.authNotRequired == 0);
        if (account->proxyNeedsAuth()) {
            account->setProxyUser(proxySettings.user);
            account->setProxyPassword(proxySettings.password);
        }
    } else {
        account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }

    account->setSslConfiguration(QSslConfiguration::defaultConfiguration());
    auto sslConfiguration = account->getOrCreateSslConfig();
    if (!_halvaneWizard->_clientSslCertificate.isNull()) {
        sslConfiguration.setLocalCertificate(_halvaneWizard->_clientSslCertificate);
        sslConfiguration.setPrivateKey(_halvaneWizard->_clientSslKey);
        // The bundle's CAs are added to the system's. Setting them alone would replace the system
        // list, and a server with an ordinary public certificate would be refused.
        auto caCertificates = QSslConfiguration::systemCaCertificates();
        caCertificates += _halvaneWizard->_clientSslCaCertificates;
        sslConfiguration.setCaCertificates(caCertificates);
    }
    account->setSslConfiguration(sslConfiguration);
    // Drops kept connections and cached authentication data, so the check opens new connections
    // with the proxy and TLS settings of this attempt.
    account->networkAccessManager()->clearAccessCache();

    if (manualProxy) {
        // The proxy the user entered carries the check; a system lookup would replace it.
        account->networkAccessManager()->setProxy(QNetworkProxy(proxySettings.type, proxySettings.host,
            proxySettings.port, account->proxyNeedsAuth() ? proxySettings.user : QString(),
            account->proxyNeedsAuth() ? proxySettings.password : QString()));
        // Queued, since this slot may still be running inside the page's validatePage, which
        // should return false before the lookup begins.
        QMetaObject::invokeMethod(this, &HalvaneSetupWizard::slotFindServer, Qt::QueuedConnection);
    } else if (ClientProxy::isUsingSystemDefault() || account->proxyType() == QNetworkProxy::DefaultProxy) {
        qCInfo(lcWizard) << "Trying to look up system proxy";
        ClientProxy::lookupSystemProxyAsync(
            account->url(), this, SLOT(slotSystemProxyLookupDone(QNetworkProxy)));
    } else {
        account->networkAccessManager()->setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        QMetaObject::invokeMethod(this, &HalvaneSetupWizard::slotFindServer, Qt::QueuedConnection);
    }
}

void HalvaneSetupWizard::slotSystemProxyLookupDone(const QNetworkProxy &proxy)
{
    if (proxy.type() == QNetworkProxy::NoProxy)
        qCInfo(lcWizard) << "No system proxy set by OS";
    else
        qCInfo(lcWizard) << "Setting QNAM proxy to be system proxy" << ClientProxy::printQNetworkProxy(proxy);
    _halvaneWizard->account()->networkAccessManager()->setProxy(proxy);
    slotFindServer();
}

// The two rounds differ only in what a miss leads to: the first goes on to the redirect probe, the
// second reports the error, so one attempt makes at most two checks. A timeout is reported at once
// in either round.
void HalvaneSetupWizard::startCheckServerJob(bool secondCheck)
{
    auto account = _halvaneWizard->account();
    account->setCredentials(CredentialsFactory::create(QStringLiteral("dummy")));

    auto *job = new CheckServerJob(account, this);
    job->setIgnoreCredentialFailure(true);
    connect(job, &CheckServerJob::instanceFound, this, &HalvaneSetupWizard::slotFoundServer);
    if (secondCheck)
        connect(job, &CheckServerJob::instanceNotFound, this, &HalvaneSetupWizard::slotNoServerFound);
    else
        connect(
            job, &CheckServerJob::instanceNotFound, this, &HalvaneSetupWizard::slotFindServerBehindRedirect);
    connect(job, &CheckServerJob::timeout, this, &HalvaneSetupWizard::slotNoServerFoundTimeout);
    // Milliseconds: 30 s for https, 10 s for http. The scheme is read anew in each round, since a
    // redirect may have changed it in between.
    job->setTimeout(
        account->url().scheme() == QLatin1String("https") ? httpsCheckTimeoutMsC : httpCheckTimeoutMsC);
    job->start();
}

void HalvaneSetupWizard::slotFindServer()
{
    startCheckServerJob(false);
}

// Requests the bare address only to watch where it redirects. Accepted redirects move the account,
// and the second check then looks there. It starts when the probe finishes, whatever the probe
// itself returned.
void HalvaneSetupWizard::slotFindServerBehindRedirect()
{
    auto account = _halvaneWizard->account();
    auto *probe = account->sendRequest(QByteArrayLiteral("GET"), account->url());
    probe->setParent(this);
    // At most 2 s, or the job's own limit if that is shorter, as the user still has the second
    // check to wait for.
    probe->setTimeout(qMin(redirectProbeTimeoutMsC, probe->timeoutMsec()));

    // Only an unbroken chain of permanent redirects from the start moves the account.
    auto permanentRedirects = std::make_shared<int>(0);
    connect(probe, &AbstractNetworkJob::redirected, this,
        [this, permanentRedirects](QNetworkReply *reply, const QUrl &targetUrl, int redirectCount) {
            const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // The counter equals redirectCount only while every earlier hop was permanent. A 301
            // and then a 308 come with 0 and 1, and both move the account. With a 302 first, the
            // counter stays 0, so a 301 after it, which comes with 1, no longer matches.
            if (redirectCount != *permanentRedirects || (status != 301 && status != 308))
                return;
            auto account = _halvaneWizard->account();
            qCInfo(lcWizard) << displayUrl(account->url()) << " was redirected to" << displayUrl(targetUrl);
            account->setUrl(targetUrl);
            ++*permanentRedirects;
        });
    connect(probe, &SimpleNetworkJob::finishedSignal, this, [this] { startCheckServerJob(true); });
}

void HalvaneSetupWizard::slotFoundServer(const QUrl &url, const QJsonObject &info)
{
    auto account = _halvaneWizard->account();
    const auto serverVersion = CheckServerJob::version(info);
    _halvaneWizard->appendToConfigurationLog(
        tr("<font color=\"green\">Successfully connected to %1: %2 version %3 (%4)</font><br/><br/>")
            .arg(Utility::escape(displayUrl(url)), Utility::escape(Theme::instance()->appNameGUI()),
                Utility::escape(CheckServerJob::versionString(info)), Utility::escape(serverVersion)));
    account->setServerVersion(serverVersion);

    // The server may have been found at another address than the one asked for; the account takes
    // that one, so the login method is determined there.
    if (url != account->url()) {
        account->setUrl(url);
        qCInfo(lcWizard) << " was redirected to" << displayUrl(url);
    }

    // For a share link the login method is not asked for: Basic is set directly, which leads to
    // the page for user name and password.
    if (account->isPublicShareLink()) {
        _halvaneWizard->setAuthType(DetermineAuthTypeJob::Basic);
        return;
    }
    slotDetermineAuthType();
}

void HalvaneSetupWizard::slotNoServerFound(QNetworkReply *reply)
{
    auto *job = qobject_cast<CheckServerJob *>(sender());
    auto account = _halvaneWizard->account();
    QString message;
    if (account->url().isValid()) {
        // Without an HTTP answer the job has only a general text; the network's own reason
        // (host not found, connection refused, TLS) is what the user can act on.
        const bool noAnswer = reply->error() != QNetworkReply::NoError
            && !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()
            && !AbstractNetworkJob::hstsErrorStringFromReply(reply);
        const auto reason = job && !noAnswer ? job->errorString() : reply->errorString();
        message = tr("Failed to connect to %1 at %2:<br/>%3")
                      .arg(Utility::escape(Theme::instance()->appNameGUI()),
                          WizardCommon::unbreakable(displayUrl(account->url())), Utility::escape(reason));
    } else {
        message = tr("Invalid URL");
    }
    _halvaneWizard->displayError(message, checkDowngradeAdvised(reply));
    // The user is asked again about a certificate refused during this attempt.
    account->resetRejectedCertificates();
}

void HalvaneSetupWizard::slotNoServerFoundTimeout(const QUrl &url)
{
    _halvaneWizard->displayError(tr("Timeout while trying to connect to %1 at %2.")
                                     .arg(Utility::escape(Theme::instance()->appNameGUI()),
                                         WizardCommon::unbreakable(displayUrl(url))),
        false);
}

void HalvaneSetupWizard::slotDetermineAuthType()
{
    auto *job = new DetermineAuthTypeJob(_halvaneWizard->account(), this);
    connect(job, &DetermineAuthTypeJob::authType, _halvaneWizard, &HalvaneWizard::setAuthType);
    job->start();
}

// True when an https attempt failed in a way that plain http might avoid, such as a failed TLS
// handshake. An unknown host, a missing page or a demand for a login would most likely be the same
// over http, and NoError is no connection failure. A server that sends Strict-Transport-Security
// wants https alone, so http is not suggested for it.
bool HalvaneSetupWizard::checkDowngradeAdvised(QNetworkReply *reply)
{
    if (reply->url().scheme() != QLatin1String("https"))
        return false;
    switch (reply->error()) {
    case QNetworkReply::NoError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
        return false;
    default:
        break;
    }
    return !reply->hasRawHeader(QByteArrayLiteral("Strict-Transport-Security"));
}

void HalvaneSetupWizard::slotConnectToHVUrl(const QString &url)
{
    // The address may carry the password the user typed into it.
    qCInfo(lcWizard) << "Connect to url: " << displayUrl(QUrl(url));
    // Starts the count for this login. The repeated tests in slotAuthError do not come through
    // here, so the limit holds for the whole series.
    _authRedirects = 0;
    auto *credentials = _halvaneWizard->getCredentials();
    if (!credentials) {
        testCredentials(url);
        return;
    }
    _halvaneWizard->account()->setCredentials(credentials);
    // Stored before the test, so the login survives whatever the test reports; and the test
    // waits for the keychain, since an account whose password it did not keep would be signed
    // out at every start. Exactly one answer comes; the other connection goes with it. A login
    // replaced meanwhile takes both along; one whose page the user has left is not tested.
    auto *waitingForKeychain = new QObject(this);
    // Remembered now, as the keychain may take its time, for instance while the user is asked to
    // unlock it.
    const auto page = _halvaneWizard->currentId();
    const auto pageLeft = [this, page] {
        if (_halvaneWizard->currentId() == page)
            return false;
        qCInfo(lcWizard) << "Ignoring the stored login of page" << page;
        return true;
    };
    connect(
        credentials, &AbstractCredentials::credentialsPersisted, waitingForKeychain,
        [this, url, waitingForKeychain, pageLeft] {
            waitingForKeychain->deleteLater();
            if (!pageLeft())
                testCredentials(url);
        },
        Qt::SingleShotConnection);
    connect(
        credentials, &AbstractCredentials::persistFailed, waitingForKeychain,
        [this, waitingForKeychain, pageLeft](const QStringList &errors) {
            waitingForKeychain->deleteLater();
            if (!pageLeft())
                slotKeychainWriteFailed(errors);
        },
        Qt::SingleShotConnection);
    // Called after both connections exist, so that even an immediate answer is not missed.
    credentials->persist();
}

void HalvaneSetupWizard::slotKeychainWriteFailed(const QStringList &errors)
{
    qCWarning(lcWizard) << "The new login could not be stored:" << errors;
    QStringList reasons;
    // Escaped one by one: the message is shown as rich text, and only the line breaks added here
    // are meant to work as markup.
    for (const auto &error : errors)
        reasons << Utility::escape(error);
    const QString message = tr("This login could not be stored, so %1 would be signed out at every start:")
                                .arg(Utility::escape(Theme::instance()->appNameGUI()))
        + QStringLiteral("<br/>") + reasons.join(QStringLiteral("<br/>")) + QStringLiteral("<br/>")
        + tr("Make sure the system keychain (Secret Service) is running and unlocked, then log in again.");
    _halvaneWizard->appendToConfigurationLog(message);
    _halvaneWizard->bringToTop();
    const auto page = _halvaneWizard->currentId();
    if (page == WizardCommon::Page_HttpCreds || page == WizardCommon::Page_Flow2AuthCreds) {
        _halvaneWizard->displayError(message, false);
        return;
    }
    // The embedded login page has no line for errors.
    auto *box = new QMessageBox(
        QMessageBox::Warning, tr("Login not stored"), message, QMessageBox::Ok, _halvaneWizard);
    box->setTextFormat(Qt::RichText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// Fetches the user's id and display name first, since the account's DAV user is the id the server
// reports, not the name typed at login. Only then does the PROPFIND start, which decides whether
// the login works.
void HalvaneSetupWizard::testCredentials(const QString &url)
{
    auto account = _halvaneWizard->account();
    const auto page = _halvaneWizard->currentId();
    const auto appendTrying = [this, url] {
        _halvaneWizard->setField(QStringLiteral("HVUrl"), url);
        _halvaneWizard->appendToConfigurationLog(
            tr("Trying to connect to %1 at %2 …")
                .arg(Theme::instance()->appNameGUI(), displayUrl(QUrl(url))));
    };

    if (account->isPublicShareLink()) {
        // A share link skips the user lookup; the user name of its credentials, or an empty one
        // without credentials, serves as both id and display name.
        const auto user = account->credentials() ? account->credentials()->user() : QString();
        account->setDavUser(user);
        account->setDavDisplayName(user);
        appendTrying();
        testHalvaneConnect(page);
        return;
    }

    auto *job = new JsonApiJob(account, QStringLiteral("/ocs/v1.php/cloud/user"));
    connect(job, &JsonApiJob::jsonReceived, this,
        [this, appendTrying, job, page](const QJsonDocument &json, int statusCode) {
            job->deleteLater();
            // The login of a page the wizard has left (Next pressed again) is tested no more.
            if (_halvaneWizard->currentId() != page) {
                qCInfo(lcWizard) << "Ignoring the answer of a connection test started on page" << page;
                return;
            }
            // 100 is the success code of OCS version 1. Another code is only logged: missing
            // values read as empty strings, and the PROPFIND still runs and gives the verdict.
            if (statusCode != 100)
                qCWarning(lcWizard) << "Could not fetch username.";
            const auto data =
                json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
            auto account = _halvaneWizard->account();
            account->setDavUser(data.value(QLatin1String("id")).toString());
            account->setDavDisplayName(data.value(QLatin1String("display-name")).toString());
            appendTrying();
            testHalvaneConnect(page);
        });
    job->start();
}

void HalvaneSetupWizard::testHalvaneConnect(int page)
{
    auto *job = new PropfindJob(_halvaneWizard->account(), QStringLiteral("/"), this);
    // A refused test must not mark the new credentials as invalid.
    job->setIgnoreCredentialFailure(true);
    // Following a redirect silently would hide the new address; unfollowed, it ends in
    // slotAuthError, which can move the account there.
    job->setFollowRedirects(false);
    job->setProperties({QByteArrayLiteral("getlastmodified")});
    // A second test (Next pressed again while one ran) answers once the first has stepped the
    // wizard on: stepping again from the page after would finish the wizard by itself.
    const auto stale = [this, page] {
        if (_halvaneWizard->currentId() == page)
            return false;
        qCInfo(lcWizard) << "Ignoring the answer of a connection test started on page" << page;
        return true;
    };
    connect(job, &PropfindJob::result, this, [this, stale] {
        if (!stale())
            _halvaneWizard->successfulStep();
    });
    connect(job, &PropfindJob::finishedWithError, this, [this, stale](QNetworkReply *reply) {
        if (stale())
            return;
        // A 403 can also mean that the login is fine but the terms of service are unsigned. Only
        // that exception counts as a step forward; other refusals go on to slotAuthError.
        if (reply && reply->error() == QNetworkReply::ContentAccessDenied) {
            const auto exception = getExceptionFromReply(reply).first;
            if (!exception.isEmpty() && exception == termsNotSignedExceptionC) {
                qCInfo(lcWizard)
                    << "Terms of service not accepted yet!  Will prompt the user in the next step";
                _halvaneWizard->setNeedsToAcceptTermsOfService(true);
                _halvaneWizard->successfulStep();
                return;
            }
        }
        // Called directly from a lambda whose context object is this controller, so sender() in
        // slotAuthError still yields the job.
        slotAuthError();
    });
    job->start();
}

void HalvaneSetupWizard::slotAuthError()
{
    auto *job = qobject_cast<PropfindJob *>(sender());
    if (!job) {
        qCWarning(lcWizard)
            << "Cannot check for authed redirects. This slot should be invoked from PropfindJob!";
        return;
    }
    auto *reply = job->reply();
    if (!reply)
        return;
    auto account = _halvaneWizard->account();
    QString errorMsg;

    const auto redirectUrl = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (!redirectUrl.isEmpty()) {
        const auto target = reply->url().resolved(redirectUrl);
        qCInfo(lcWizard) << "Authed request was redirected to" << displayUrl(target);
        auto path = target.path(QUrl::FullyDecoded);
        const auto expectedPath = account->davPath();
        // A server that sends the client back where it was, or round in circles, must not
        // keep the test going for ever.
        if (path.endsWith(expectedPath) && target != reply->url() && _authRedirects < maxAuthRedirectsC) {
            // An accepted redirect ends in the account's DAV path. With a davPath of "/dav/anna/"
            // and a target path of "/cloud/dav/anna/", the last ten characters go, "/cloud"
            // becomes the path of the account URL and the test runs again. After five such
            // rewrites a sixth redirect is reported as an error.
            ++_authRedirects;
            path.chop(expectedPath.size());
            auto redirectedUrl = target;
            redirectedUrl.setPath(path);
            redirectedUrl.setQuery(QString());
            qCInfo(lcWizard) << "Setting account url to" << displayUrl(redirectedUrl);
            account->setUrl(redirectedUrl);
            testHalvaneConnect(_halvaneWizard->currentId());
            return;
        }
        errorMsg = tr("The authenticated request to the server was redirected to \"%1\". The URL is bad, the "
                      "server is misconfigured.")
                       .arg(Utility::escape(displayUrl(target)));
    } else if (reply->error() == QNetworkReply::ContentNotFoundError) {
        // Servers may create the home folder on first use; the folder page checks the path.
        _halvaneWizard->successfulStep();
        return;
    } else if (reply->error() != QNetworkReply::NoError) {
        auto *credentials = account->credentials();
        // Without credentials, or when they count as still valid for this reply, the message is
        // taken from the reply. Otherwise the login itself was refused, and the user gets a link
        // to try the service in the browser.
        if (!credentials || credentials->stillValid(reply)) {
            // The pages show rich text and open links: the server's own words are only text.
            errorMsg = Utility::escape(job->errorStringParsingBody());
        } else {
            errorMsg = tr("Access forbidden by server. To verify that you have proper access, "
                          "<a href=\"%1\">click here</a> to access the service with your browser.")
                           .arg(Utility::escape(displayUrl(account->url())));
        }
    } else {
        // Reached when the network layer saw no error but the PROPFIND job still reported one, so
        // there is no error text to quote.
        errorMsg = tr("There was an invalid response to an authenticated WebDAV request");
    }

    _halvaneWizard->bringToTop();
    // The Flow2 page is left before the error is shown. currentId is read again after back(), so
    // the http fallback is considered only if the server page is now the current one.
    if (_halvaneWizard->currentId() == WizardCommon::Page_Flow2AuthCreds)
        _halvaneWizard->back();
    _halvaneWizard->displayError(errorMsg,
        _halvaneWizard->currentId() == WizardCommon::Page_ServerSetup && checkDowngradeAdvised(reply));
}

} // namespace HVC
