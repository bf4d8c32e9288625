// An account on the in-process test server: the server with one user, the account pointing at
// it with test credentials, for every test of code that goes through an Account.
#pragma once

#include "account.h"
#include "fileserver.h"
#include "servercertificate.h"
#include "testcredentials.h"

#include <memory>

namespace TestSupport {

struct ServerAccountOptions
{
    QString user = QStringLiteral("alice");
    QString password = QStringLiteral("secret");
    // Serve over TLS with a certificate made for 127.0.0.1.
    bool tls = false;
    // With TLS: add the server's certificate to the account's trusted CAs, so that no SSL error
    // arises. Tests of SSL errors switch it off.
    bool trustCertificate = true;
    // With TLS: the server refuses clients without a certificate issued by one of these.
    QList<QSslCertificate> clientCertificateAuthorities;
    // Empty leaves the account's DAV user unset (it falls back to the credentials' user).
    QString davUser = QStringLiteral("alice");
    QString serverVersion = QStringLiteral("30.0.2");
    QByteArray basePath;
    // Serve connections on this many threads of the server's own (FileServer::setWorkerThreads):
    // it then sends as fast as a server of its own would, whatever the test's thread is doing.
    // A test that changes a tree of such a running server takes its treeLock() for writing.
    int workerThreads = 0;
};

// Owns the server and one strong reference to the account. The server is started; check
// isValid() in the test.
class ServerAccount
{
public:
    explicit ServerAccount(const ServerAccountOptions &options = {});
    ~ServerAccount();
    ServerAccount(const ServerAccount &) = delete;
    ServerAccount &operator=(const ServerAccount &) = delete;

    [[nodiscard]] bool isValid() const { return _server->isListening(); }
    HVC::TestServer::FileServer &server() { return *_server; }
    HVC::AccountPtr account() const { return _account; }
    TestCredentials *credentials() const;
    const HVC::TestServer::ServerCertificate &certificate() const { return _certificate; }

    // The server's URL with the path appended ("/status.php").
    [[nodiscard]] QUrl url(const QString &path) const;

    // Drops this fixture's reference: the account goes when nothing else holds it.
    void releaseAccount() { _account.reset(); }

private:
    std::unique_ptr<HVC::TestServer::FileServer> _server;
    HVC::TestServer::ServerCertificate _certificate;
    HVC::AccountPtr _account;
};

} // namespace TestSupport
