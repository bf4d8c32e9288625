// Proxy authentication.
#include "proxyauthhandler.h"

#include "account.h"
#include "proxyauthdialog.h"
#include "theme.h"

#include <QAuthenticator>
#include <QEventLoop>
#include <QLoggingCategory>

#include <qt6keychain/keychain.h>

namespace HVC {

// Answers a proxy's request for credentials synchronously: the slot fills in the authenticator
// before it returns, and so waits in nested event loops. Credentials come from memory, then from
// the keychain, then from the dialog; typed ones are stored before the answer is given. Because
// those loops can deliver further requests to the same slot, the wait counters and
// _readingKeychain tell a re-entered call which wait to join, and the calls share _proxy,
// _username and _password.
Q_LOGGING_CATEGORY(lcProxy, "brevora.gui.credentials.proxy", QtInfoMsg)

ProxyAuthHandler *ProxyAuthHandler::instance()
{
    static ProxyAuthHandler handler;
    return &handler;
}

ProxyAuthHandler::ProxyAuthHandler()
    : _dialog(new ProxyAuthDialog)
    , _settings(std::make_unique<QSettings>(_configFile.configFile(), QSettings::IniFormat))
{
    // Both groups stay open for the life of the settings object, so a key such as
    // "proxy:3128/username" needs no prefix.
    _settings->beginGroup(QStringLiteral("Proxy"));
    _settings->beginGroup(QStringLiteral("Credentials"));
}

ProxyAuthHandler::~ProxyAuthHandler()
{
    // The dialog has no parent and a QPointer does not own its object.
    delete _dialog;
}

void ProxyAuthHandler::handleProxyAuthenticationRequired(
    const QNetworkProxy &proxy, QAuthenticator *authenticator)
{
    if (!_dialog)
        return;

    // Null when the sender is no Account; then the configuration file alone decides whether the
    // proxy is explicit, and no manager is remembered.
    auto *account = qobject_cast<Account *>(sender());
    const QString key = proxy.hostName() + QLatin1Char(':') + QString::number(proxy.port());

    if (key != _proxy) {
        _proxy = key;
        _username.clear();
        _password.clear();
        _blocked = false;
        _gaveCredentialsTo.clear();

        const auto isExplicit = [](int type) {
            return type == QNetworkProxy::HttpProxy || type == QNetworkProxy::Socks5Proxy;
        };
        if (account && isExplicit(account->proxyType()))
            _blocked = true;
        else if (isExplicit(_configFile.proxyType()))
            _blocked = true;
    }
    if (_blocked)
        return;

    // Only a guarded pointer: the waits below may see the manager go.
    QPointer<QNetworkAccessManager> sendingManager;
    if (account)
        sendingManager = account->sharedNetworkAccessManager().data();
    if (!sendingManager)
        qCWarning(lcProxy) << "Could not get the sending QNAM for" << sender();

    qCInfo(lcProxy) << "Proxy auth required for" << key << proxy.type();

    bool invalidated = false;
    // Only with no wait in progress: a request from inside a nested loop would otherwise wipe the
    // credentials an outer call is still fetching or storing.
    if (_waitingForDialog == 0 && _waitingForKeychain == 0
        && (!authenticator->user().isEmpty()
            || (sendingManager && _gaveCredentialsTo.contains(sendingManager)))) {
        qCInfo(lcProxy) << "invalidating old creds" << key;
        _username.clear();
        _password.clear();
        invalidated = true;
        _gaveCredentialsTo.clear();
    }

    // A request that arrives while the typed credentials are being stored takes them as they are.
    if (_username.isEmpty() || _readingKeychain) {
        // After a rejection the keychain is skipped, because its entry may be the very answer that
        // failed. While the dialog is open the keychain call returns false, which leads a
        // re-entered request to the same dialog.
        if (invalidated || !getCredsFromKeychain()) {
            if (getCredsFromDialog()) {
                storeCredsInKeychain();
            } else {
                _blocked = true;
                return;
            }
        }
    }

    qCInfo(lcProxy) << "got creds for" << _proxy;
    authenticator->setUser(_username);
    authenticator->setPassword(_password);
    // Tested again because the manager may have been destroyed during the waits above; the guarded
    // pointer is null then.
    if (sendingManager) {
        _gaveCredentialsTo.insert(sendingManager);
        connect(sendingManager, &QObject::destroyed, this, &ProxyAuthHandler::slotSenderDestroyed);
    }
}

void ProxyAuthHandler::slotSenderDestroyed(QObject *object)
{
    // The object is already being destroyed, so only its address is used. Left in the set, that
    // address could make a new manager placed there look like one already answered.
    _gaveCredentialsTo.remove(object);
}

bool ProxyAuthHandler::getCredsFromDialog()
{
    if (_waitingForDialog == 0) {
        _dialog->reset();
        _dialog->setProxyAddress(_proxy);
        _dialog->open();
    }
    // Only a question still open is waited for: a call that comes after the user answered, but
    // before the first wait has returned, would wait for a signal already sent, and hold the
    // first wait beneath it for good.
    if (_dialog && _dialog->isVisible())
        execAwait(_dialog.data(), &QDialog::finished, _waitingForDialog, QEventLoop::ExcludeSocketNotifiers);

    // The result outlasts the closing of the dialog, so each call that shared the question reads
    // the same answer.
    if (_dialog && _dialog->result() == QDialog::Accepted) {
        qCInfo(lcProxy) << "got creds for" << _proxy << "from dialog";
        _username = _dialog->username();
        _password = _dialog->password();
        return true;
    }
    return false;
}

bool ProxyAuthHandler::getCredsFromKeychain()
{
    if (_waitingForDialog > 0)
        return false;
    qCDebug(lcProxy) << "trying to load" << _proxy;

    if (!_readingKeychain) {
        // The name is set before the password has arrived, which is why the slot tests
        // _readingKeychain beside an empty name.
        _username = _settings->value(keychainUsernameKey()).toString();
        if (_username.isEmpty())
            return false;
        _readPasswordJob = std::make_unique<QKeychain::ReadPasswordJob>(Theme::instance()->appName());
        _readPasswordJob->setSettings(_settings.get());
        // Without a usable keychain the job fails rather than falling back to plain text in the
        // settings.
        _readPasswordJob->setInsecureFallback(false);
        _readPasswordJob->setKey(keychainPasswordKey());
        // The unique_ptr owns the job, and its error and text are read after it has finished.
        _readPasswordJob->setAutoDelete(false);
        connect(
            _readPasswordJob.get(), &QKeychain::Job::finished, this, [this] { _readingKeychain = false; });
        // Raised before start(), with the handler above already connected: a job that finishes
        // inside start() lowers it again. Raised afterwards, it would stay true and the wait below
        // would never end.
        _readingKeychain = true;
        _readPasswordJob->start();
    }

    // A re-entered call waits on the same read; a read that ended within start() is not waited on.
    if (_readingKeychain)
        execAwait(_readPasswordJob.get(), &QKeychain::Job::finished, _waitingForKeychain);

    if (_readPasswordJob->error() == QKeychain::NoError) {
        qCInfo(lcProxy) << "got creds for" << _proxy << "from keychain";
        _password = _readPasswordJob->textData();
        return true;
    }
    // Without its password the name is useless; left in place, it would pass for complete
    // credentials on the next request.
    _username.clear();
    if (_readPasswordJob->error() != QKeychain::EntryNotFound)
        qCWarning(lcProxy) << "ReadPasswordJob failed with" << _readPasswordJob->errorString();
    return false;
}

void ProxyAuthHandler::storeCredsInKeychain()
{
    if (_readingKeychain)
        return;
    qCInfo(lcProxy) << "storing" << _proxy;
    // getCredsFromKeychain() starts no read for a proxy without this name.
    _settings->setValue(keychainUsernameKey(), _username);

    auto *job = new QKeychain::WritePasswordJob(Theme::instance()->appName(), this);
    job->setSettings(_settings.get());
    job->setInsecureFallback(false);
    job->setKey(keychainPasswordKey());
    job->setTextData(_password);
    job->setAutoDelete(false);
    bool written = false;
    // Catches a job that finishes inside start(), whose signal the wait would miss. The lambda
    // refers to a local variable, so it is disconnected before the function returns.
    const auto noteWritten = connect(job, &QKeychain::Job::finished, this, [&written] { written = true; });
    job->start();
    if (!written)
        execAwait(job, &QKeychain::Job::finished, _waitingForKeychain);
    disconnect(noteWritten);
    // Deletion waits for the event loop, so the job's error can still be read below.
    job->deleteLater();

    if (job->error() != QKeychain::NoError)
        qCWarning(lcProxy) << "WritePasswordJob failed with" << job->errorString();
}

// The signal must still be to come, or the loop never quits; callers check that first. Nested
// waits unwind innermost first: with two requests on one dialog the counter goes 1, 2, 1, 0, and
// the first request continues only after the second has returned.
template <typename Sender, typename Signal>
void ProxyAuthHandler::execAwait(
    const Sender *sender, const Signal &signal, int &counter, QEventLoop::ProcessEventsFlags flags)
{
    if (!sender)
        return;
    QEventLoop waitLoop;
    connect(sender, signal, &waitLoop, &QEventLoop::quit);
    ++counter;
    waitLoop.exec(flags);
    --counter;
}

QString ProxyAuthHandler::keychainUsernameKey() const
{
    return QStringLiteral("%1/username").arg(_proxy);
}

QString ProxyAuthHandler::keychainPasswordKey() const
{
    return QStringLiteral("%1/password").arg(_proxy);
}

} // namespace HVC
