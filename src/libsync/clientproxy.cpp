// Application-wide proxy set-up.
#include "clientproxy.h"

#include "addressuserinfo.h"
#include "configfile.h"

#include <QLoggingCategory>
#include <QNetworkProxyFactory>
#include <QSettings>
#include <QThreadPool>

namespace HVC {

Q_LOGGING_CATEGORY(lcClientProxy, "brevora.sync.clientproxy", QtInfoMsg)

namespace {
    QNetworkProxy proxyFromConfig(const ConfigFile &cfg)
    {
        QNetworkProxy proxy;
        if (cfg.proxyHostName().isEmpty())
            return QNetworkProxy();

        proxy.setHostName(cfg.proxyHostName());
        proxy.setPort(static_cast<quint16>(cfg.proxyPort()));
        if (cfg.proxyNeedsAuth()) {
            proxy.setUser(cfg.proxyUser());
            proxy.setPassword(cfg.proxyPassword());
        }
        return proxy;
    }

    QNetworkProxy noProxy()
    {
        return QNetworkProxy(QNetworkProxy::NoProxy);
    }
}

ClientProxy::ClientProxy(QObject *parent)
    : QObject(parent)
{
}

ClientProxy::~ClientProxy() = default;

bool ClientProxy::isUsingSystemDefault()
{
    if (!ConfigFile::exists())
        return true;
    return ConfigFile().proxyType() == QNetworkProxy::DefaultProxy;
}

const char *ClientProxy::proxyTypeToCStr(QNetworkProxy::ProxyType type)
{
    switch (static_cast<unsigned>(type)) {
    case QNetworkProxy::DefaultProxy:
        return "DefaultProxy";
    case QNetworkProxy::Socks5Proxy:
        return "Socks5Proxy";
    case QNetworkProxy::NoProxy:
        return "NoProxy";
    case QNetworkProxy::HttpProxy:
        return "HttpProxy";
    case QNetworkProxy::HttpCachingProxy:
        return "HttpCachingProxy";
    case QNetworkProxy::FtpCachingProxy:
        return "FtpCachingProxy";
    default:
        return "NoProxy";
    }
}

QString ClientProxy::printQNetworkProxy(const QNetworkProxy &proxy)
{
    // A host edited by hand as "user:pw@proxy" is logged without the login.
    return QStringLiteral("%1://%2:%3")
        .arg(QString::fromLatin1(proxyTypeToCStr(proxy.type())), maskedUserInfo(proxy.hostName()),
            QString::number(proxy.port()));
}

void ClientProxy::setupQtProxyFromConfig()
{
    int proxyType = QNetworkProxy::DefaultProxy;
    QNetworkProxy proxy;

    if (ConfigFile::exists()) {
        const ConfigFile cfg;
        proxyType = cfg.proxyType();
        proxy = proxyFromConfig(cfg);
    }

    switch (proxyType) {
    case QNetworkProxy::NoProxy:
        qCInfo(lcClientProxy) << "Set proxy configuration to use NO proxy";
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        QNetworkProxy::setApplicationProxy(noProxy());
        return;
    case QNetworkProxy::DefaultProxy: {
        qCInfo(lcClientProxy)
            << "Set proxy configuration to use the preferred system proxy for http tcp connections";
        // Ask the operating system itself: the application factory would only hand back the
        // proxy installed the last time these settings were applied.
        const QNetworkProxyQuery query(QStringLiteral("http"), QNetworkProxyQuery::TcpSocket);
        const auto proxies = QNetworkProxyFactory::systemProxyForQuery(query);
        proxy = proxies.isEmpty() ? noProxy() : proxies.first();
        break;
    }
    case QNetworkProxy::Socks5Proxy:
        proxy.setType(QNetworkProxy::Socks5Proxy);
        qCInfo(lcClientProxy).noquote() << "Set proxy configuration to SOCKS5" << printQNetworkProxy(proxy);
        break;
    case QNetworkProxy::HttpProxy:
        proxy.setType(QNetworkProxy::HttpProxy);
        qCInfo(lcClientProxy).noquote() << "Set proxy configuration to HTTP" << printQNetworkProxy(proxy);
        break;
    default:
        return;
    }

    QNetworkProxyFactory::setUseSystemConfiguration(false);
    QNetworkProxy::setApplicationProxy(proxy);
}

void ClientProxy::saveProxyConfigurationFromSettings(const QSettings &settings)
{
    if (!settings.contains(QLatin1String(proxyTypeC))) {
        qCDebug(lcClientProxy) << "No Proxy settings found.";
        return;
    }

    ConfigFile configFile;
    configFile.setProxyType(settings.value(QLatin1String(proxyTypeC)).toInt(),
        settings.value(QLatin1String(proxyHostC)).toString(),
        settings.value(QLatin1String(proxyPortC)).toInt(),
        settings.value(QLatin1String(proxyNeedsAuthC)).toBool(),
        settings.value(QLatin1String(proxyUserC)).toString(),
        settings.value(QLatin1String(proxyPassC)).toString());
}

void ClientProxy::cleanupGlobalNetworkConfiguration()
{
    QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
    for (const char *key : {proxyTypeC, proxyHostC, proxyPortC, proxyUserC, proxyPassC, proxyNeedsAuthC})
        settings.remove(QLatin1String(key));
    settings.sync();
}

void ClientProxy::lookupSystemProxyAsync(const QUrl &url, QObject *dst, const char *slot)
{
    auto *runnable = new SystemProxyRunnable(url);
    QObject::connect(runnable, SIGNAL(systemProxyLookedUp(QNetworkProxy)), dst, slot);
    QThreadPool::globalInstance()->start(runnable, 0);
}

SystemProxyRunnable::SystemProxyRunnable(const QUrl &url)
    : _url(url)
{
    setAutoDelete(true);
}

SystemProxyRunnable::~SystemProxyRunnable() = default;

void SystemProxyRunnable::run()
{
    qRegisterMetaType<QNetworkProxy>("QNetworkProxy");
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(_url, QNetworkProxyQuery::UrlRequest));

    if (proxies.isEmpty())
        emit systemProxyLookedUp(noProxy());
    else
        emit systemProxyLookedUp(proxies.first());
}

} // namespace HVC
