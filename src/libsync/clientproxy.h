// The application-wide proxy: applied from the configuration file, copied from a legacy
// configuration, removed once the accounts carry their own, and the system proxy looked up
// on a worker thread.
#pragma once

#include "tolvarysynclib.h"

#include <QNetworkProxy>
#include <QObject>
#include <QRunnable>
#include <QUrl>

class QSettings;

namespace HVC {

// Stateless; create one where needed. Main thread only.
class TOLVARYSYNC_EXPORT ClientProxy : public QObject
{
    Q_OBJECT
public:
    static constexpr auto proxyTypeC = "Proxy/type";
    static constexpr auto proxyHostC = "Proxy/host";
    static constexpr auto proxyPortC = "Proxy/port";
    static constexpr auto proxyNeedsAuthC = "Proxy/needsAuth";
    static constexpr auto proxyUserC = "Proxy/user";
    static constexpr auto proxyPassC = "Proxy/pass";

    explicit ClientProxy(QObject *parent = nullptr);
    ~ClientProxy() override;

    // True without a configuration file, or when it asks for the system proxy (type 0).
    static bool isUsingSystemDefault();
    // The type's name for logs; values outside 0 to 5 give "NoProxy".
    static const char *proxyTypeToCStr(QNetworkProxy::ProxyType type);
    // "<type name>://<host>:<port>", a login typed into the host masked.
    static QString printQNetworkProxy(const QNetworkProxy &proxy);

    // Starts the lookup of the system's proxy for the URL on the global thread pool; the
    // answer arrives once, queued, in `slot` of `dst` (a SLOT() signature taking a QNetworkProxy).
    static void lookupSystemProxyAsync(const QUrl &url, QObject *dst, const char *slot);

public slots:
    // Installs the configured global proxy (or the system's, resolved now) as the application proxy.
    void setupQtProxyFromConfig();
    // Copies the proxy group of a legacy configuration into the current one.
    void saveProxyConfigurationFromSettings(const QSettings &settings);
    // Removes the global proxy keys; the keychain entry of the password stays.
    void cleanupGlobalNetworkConfiguration();
};

// Looks up the system proxy for one URL; deleted by the pool after run(). Emits exactly once.
class TOLVARYSYNC_EXPORT SystemProxyRunnable : public QObject, public QRunnable
{
    Q_OBJECT
public:
    explicit SystemProxyRunnable(const QUrl &url);
    ~SystemProxyRunnable() override;
    void run() override;

signals:
    void systemProxyLookedUp(const QNetworkProxy &proxy);

private:
    QUrl _url;
};

} // namespace HVC
