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
#include "networkjobs.h"
#include "theme.h"
#include "utility.h"

#include <QDir>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QWidget>

#include <memory>

namespace HVC {

Q_LOGGING_CATEGORY(lcWizard, "brevora.gui.wizard", QtInfoMsg)

namespace {
    constexpr qint64 httpCheckTimeoutMsC = 10 * 1000;
    constexpr qint64 httpsCheckTimeoutMsC = 30 * 1000;
    constexpr qint64 redirectProbeTimeoutMsC = 2 * 1000;

    QPointer<HalvaneSetupWizard> &runningWizard()
    {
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
    connect(_halvaneWizard, &HalvaneWizard::basicSetupFinished, this,
        &HalvaneSetupWizard::slotAssistantFinished, Qt::QueuedConnection);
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
    const auto serverUrl = theme->multipleOverrideServers() ? QString() : theme->overrideServerUrl();
    account->setUrl(QUrl(serverUrl, QUrl::TolerantMode));
    _halvaneWizard->setAccount(account);
    _halvaneWizard->setHVUrl(account->url().toString());

    _remoteFolder = theme->defaultServerFolder();

    auto localFolder = theme->defaultClientFolder();
    if (!QDir(localFolder).isAbsolute())
        localFolder = QDir::homePath() + QLatin1Char('/') + localFolder;
    _halvaneWizard->setProperty("localFolder", localFolder);
    const auto overrideLocalDir = ConfigFile().overrideLocalDir();
    if (!overrideLocalDir.isEmpty())
        _halvaneWizard->setProperty("localFolder", overrideLocalDir);

    _halvaneWizard->setRemoteFolder(_remoteFolder);

    _halvaneWizard->setStartId(WizardCommon::Page_ServerSetup);
    _halvaneWizard->restart();
    _halvaneWizard->adjustWizardSize();
    _halvaneWizard->open();
    _halvaneWizard->raise();
}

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
        auto caCertificates = QSslConfiguration::systemCaCertificates();
        caCertificates += _halvaneWizard->_clientSslCaCertificates;
        sslConfiguration.setCaCertificates(caCertificates);
    }
    account->setSslConfiguration(sslConfiguration);
    account->networkAccessManager()->clearAccessCache();

    if (manualProxy) {
        // The proxy the user entered carries the check; a system lookup would replace it.
        account->networkAccessManager()->setProxy(QNetworkProxy(proxySettings.type, proxySettings.host,
            proxySettings.port, account->proxyNeedsAuth() ? proxySettings.user : QString(),
            account->proxyNeedsAuth() ? proxySettings.password : QString()));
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
    job->setTimeout(
        account->url().scheme() == QLatin1String("https") ? httpsCheckTimeoutMsC : httpCheckTimeoutMsC);
    job->start();
}

void HalvaneSetupWizard::slotFindServer()
{
    startCheckServerJob(false);
}

void HalvaneSetupWizard::slotFindServerBehindRedirect()
{
    auto account = _halvaneWizard->account();
    auto *probe = account->sendRequest(QByteArrayLiteral("GET"), account->url());
    probe->setParent(this);
    probe->setTimeout(qMin(redirectProbeTimeoutMsC, probe->timeoutMsec()));

    // Only an unbroken chain of permanent redirects from the start moves the account.
    auto permanentRedirects = std::make_shared<int>(0);
    connect(probe, &AbstractNetworkJob::redirected, this,
        [this, permanentRedirects](QNetworkReply *reply, const QUrl &targetUrl, int redirectCount) {
            const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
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

    if (url != account->url()) {
        account->setUrl(url);
        qCInfo(lcWizard) << " was redirected to" << displayUrl(url);
    }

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
        message = tr("Failed to connect to %1 at %2:<br/>%3")
                      .arg(Utility::escape(Theme::instance()->appNameGUI()),
                          Utility::escape(displayUrl(account->url())),
                          Utility::escape(job ? job->errorString() : reply->errorString()));
    } else {
        message = tr("Invalid URL");
    }
    _halvaneWizard->displayError(message, checkDowngradeAdvised(reply));
    // The user is asked again about a certificate refused during this attempt.
    account->resetRejectedCertificates();
}

void HalvaneSetupWizard::slotNoServerFoundTimeout(const QUrl &url)
{
    _halvaneWizard->displayError(
        tr("Timeout while trying to connect to %1 at %2.")
            .arg(Utility::escape(Theme::instance()->appNameGUI()), Utility::escape(displayUrl(url))),
        false);
}

void HalvaneSetupWizard::slotDetermineAuthType()
{
    auto *job = new DetermineAuthTypeJob(_halvaneWizard->account(), this);
    connect(job, &DetermineAuthTypeJob::authType, _halvaneWizard, &HalvaneWizard::setAuthType);
    job->start();
}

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

// The login comes with its pages; until then each request is logged and the wizard stays where
// it is.

void HalvaneSetupWizard::slotConnectToHVUrl(const QString &url)
{
    qCInfo(lcWizard) << "Testing the login at" << displayUrl(QUrl(url)) << "is not available yet";
}

} // namespace HVC
