// Answers a proxy's demand for credentials: from what it holds, from the keychain, or from the
// user, and remembers what the user typed.
#pragma once

#include "configfile.h"

#include <QEventLoop>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSettings>

#include <memory>

class QAuthenticator;

namespace QKeychain {
class ReadPasswordJob;
}

namespace HVC {

class ProxyAuthDialog;

// One per process (instance()), alive until exit. Holds the credentials of one proxy (host and
// port) at a time. Stays silent for a proxy the user configured explicitly, and for a proxy
// whose question the user cancelled, until another proxy asks. A second request from a manager
// that was answered already means the answer was wrong: the user is asked again.
//
// The user name is kept in the configuration file ("Proxy/Credentials/<host>:<port>/username"),
// the password in the keychain ("<host>:<port>/password", service Theme::appName()); nothing
// else is stored and no secret is logged.
//
// Main thread only. It answers inside the access manager's signal and waits for the keychain or
// the dialog in nested event loops; requests arriving meanwhile share the wait in progress.
class ProxyAuthHandler : public QObject
{
    Q_OBJECT
public:
    static ProxyAuthHandler *instance();
    ~ProxyAuthHandler() override;

public slots:
    // Reached from an Account's proxyAuthenticationRequired (it reads sender()).
    void handleProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);

private slots:
    void slotSenderDestroyed(QObject *object);

private:
    ProxyAuthHandler();

    bool getCredsFromKeychain();
    bool getCredsFromDialog();
    void storeCredsInKeychain();
    // Runs a local event loop until the sender emits the signal; the counter tells how many
    // such waits are in progress.
    template <typename Sender, typename Signal>
    void execAwait(const Sender *sender, const Signal &signal, int &counter,
        QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);

    [[nodiscard]] QString keychainUsernameKey() const;
    [[nodiscard]] QString keychainPasswordKey() const;

    QString _proxy;
    QString _username;
    QString _password;
    bool _blocked = false;
    int _waitingForDialog = 0;
    int _waitingForKeychain = 0;
    // True from the start of a keychain read until its job finished: only such a read is
    // shared with a re-entered call. The keychain wait may be a write, or a read already over,
    // whose job never signals again.
    bool _readingKeychain = false;
    QPointer<ProxyAuthDialog> _dialog;
    std::unique_ptr<QSettings> _settings;
    std::unique_ptr<QKeychain::ReadPasswordJob> _readPasswordJob;
    ConfigFile _configFile;
    QSet<QObject *> _gaveCredentialsTo;
};

} // namespace HVC
