// Test server with an account.
#include "serveraccount.h"

#include <QSslConfiguration>

namespace TestSupport {

// Sets up a server and an account that agree with each other from one set of options. The
// constructor finishes the server's users, TLS and threads before start(), and only then copies
// the server's URL into the account. User, password and version go to both sides, so a login works
// without further setup.
ServerAccount::ServerAccount(const ServerAccountOptions &options)
    : _server(std::make_unique<HVC::TestServer::FileServer>())
{
    _server->addUser(options.user, options.password);
    if (!options.basePath.isEmpty())
        _server->setBasePath(options.basePath);
    if (!options.serverVersion.isEmpty())
        _server->setVersion(options.serverVersion);
    if (options.tls) {
        _certificate = HVC::TestServer::ServerCertificate::create();
        _server->setTlsConfiguration(_certificate.serverConfiguration());
        _server->requireClientCertificate(options.clientCertificateAuthorities);
    }
    _server->setWorkerThreads(options.workerThreads);
    _server->start();

    _account = HVC::Account::create();
    _account->setUrl(_server->url());
    _account->setId(QStringLiteral("0"));
    if (!options.davUser.isEmpty())
        _account->setDavUser(options.davUser);
    _account->setServerVersion(options.serverVersion);
    _account->setCredentials(new TestCredentials(options.user, options.password));
    // With trustCertificate off, the server still speaks TLS but the account is not told of its
    // certificate.
    if (options.tls && options.trustCertificate) {
        auto configuration = _account->getOrCreateSslConfig();
        configuration.addCaCertificate(_certificate.certificate);
        _account->setSslConfiguration(configuration);
    }
}

ServerAccount::~ServerAccount() = default;

TestCredentials *ServerAccount::credentials() const
{
    // Null after releaseAccount(). The cast relies on the account still holding the constructor's
    // TestCredentials.
    return _account ? static_cast<TestCredentials *>(_account->credentials()) : nullptr;
}

QUrl ServerAccount::url(const QString &path) const
{
    return QUrl(_server->url().toString() + path);
}

} // namespace TestSupport
